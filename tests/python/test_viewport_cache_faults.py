"""The viewport serves what it can when its cache fails it: a sidecar cut short under an open
scene, a cache that takes no sidecar, temporary files left by killed writers, and polygons that
cross themselves."""

import os
import subprocess
import sys
import textwrap

import gdstk
import pytest
import shapely

import veltrane
from fresh_interpreter import run_python
from test_viewport_raster import VIEW

Scene = veltrane.extension._ViewportScene


@pytest.fixture
def many_gds(tmp_path):
    """A layout whose sidecar spans many pages."""
    library = gdstk.Library()
    cell = library.new_cell("TOP")
    cell.add(*[gdstk.Polygon([(i % 100, i // 100), (i % 100 + 0.5, i // 100), (i % 100, i // 100 + 0.7)])
               for i in range(20_000)])
    path = tmp_path / "many.gds"
    library.write_gds(str(path))
    return path


# The raster view of the raster tests, over the whole layout.
RASTER = {**VIEW, "generation": 1}


@pytest.mark.parametrize("call", ["scene.geometry()", f"scene.raster(0.0, 0.0, 100.0, 200.0, **{RASTER!r})"])
def test_sidecar_cut_short_under_an_open_scene_fails_the_read(many_gds, tmp_path, call):
    cache = tmp_path / "cache"
    code = textwrap.dedent(f"""
        import os
        import veltrane
        Scene = veltrane.extension._ViewportScene
        Scene.open({str(many_gds)!r}, cache_dir={str(cache)!r})
        scene = Scene.open({str(many_gds)!r}, cache_dir={str(cache)!r})
        assert scene.metadata()["cache_hit"]
        os.truncate(scene.metadata()["sidecar_path"], 8192)
        try:
            {call}
        except RuntimeError as e:
            print(e)
    """)
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "Viewport scene sidecar validation failed."


def sidecar_name(path, tmp_path):
    scene = Scene.open(str(path), cache_dir=str(tmp_path / "probe"))
    return os.path.basename(scene.metadata()["sidecar_path"])


def test_directory_at_the_sidecar_name_serves_from_memory(many_gds, tmp_path):
    cache = tmp_path / "cache"
    (cache / sidecar_name(many_gds, tmp_path)).mkdir(parents=True)
    cache.chmod(0o700)
    with pytest.warns(RuntimeWarning, match="served from memory"):
        scene = Scene.open(str(many_gds), cache_dir=str(cache))
    assert scene.metadata()["file_backed"] is False
    assert scene.metadata()["geometry_count"] == 20_000


@pytest.mark.skipif(os.geteuid() == 0, reason="the administrator writes into read-only folders")
def test_read_only_cache_serves_from_memory(many_gds, tmp_path):
    cache = tmp_path / "cache"
    cache.mkdir(mode=0o500)
    with pytest.warns(RuntimeWarning, match="served from memory"):
        scene = Scene.open(str(many_gds), cache_dir=str(cache))
    assert scene.metadata()["file_backed"] is False
    assert list(cache.iterdir()) == []


def test_sidecar_write_failure_serves_from_memory(many_gds, tmp_path):
    # The file size limit stands for a full disk: the sidecar fails while it is written.
    cache = tmp_path / "cache"
    code = textwrap.dedent(f"""
        import os, resource, signal, warnings
        import veltrane
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1_500_000, 1_500_000))
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            scene = veltrane.extension._ViewportScene.open({str(many_gds)!r},
                                                           cache_dir={str(cache)!r})
        print([str(w.message) for w in caught if "sidecar" in str(w.message)])
        print(scene.metadata()["file_backed"], scene.metadata()["geometry_count"])
        print(len(scene.geometry()["records"]))
        print(os.listdir({str(cache)!r}))
    """)
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "['Unable to publish the viewport sidecar: the scene is served from memory.']",
        "False 20000",
        "20000",
        "[]",
    ]


def test_stale_temporary_sidecars_are_removed_on_the_next_write(many_gds, tmp_path):
    cache = tmp_path / "cache"
    cache.mkdir(mode=0o700)
    ended = subprocess.run([sys.executable, "-c", "import os; print(os.getpid())"],
                           capture_output=True, text=True, check=True)
    gone = int(ended.stdout)
    stale = cache / f"0123abcd.vtvs.tmp.{gone}.0"
    running = cache / f"0123abcd.vtvs.tmp.{os.getppid()}.1"
    for path in (stale, running):
        path.write_bytes(b"partial")
    scene = Scene.open(str(many_gds), cache_dir=str(cache))
    assert scene.metadata()["file_backed"] is True
    assert not stale.exists()
    assert running.exists()


def even_odd_area(points):
    """Area of the faces of the ring's noded outline that a ray leaves an odd number of times."""
    ring = shapely.LineString(points + points[:1])
    faces = shapely.polygonize(list(shapely.unary_union(ring).geoms)).geoms

    def inside(p):
        crossings = 0
        for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]):
            if (y0 > p.y) != (y1 > p.y) and p.x < x0 + (p.y - y0) * (x1 - x0) / (y1 - y0):
                crossings += 1
        return crossings % 2 == 1

    return sum(face.area for face in faces if inside(face.representative_point()))


@pytest.mark.parametrize("points", [
    [(0, 0), (10, 10), (10, 0), (0, 10)],  # a bow tie
    [(5, 3), (5, 5), (5, 1), (1, 2), (3, 5), (3, 1), (5, 3), (2, 4), (4, 5), (5, 2), (5, 1),
     (0, 0), (4, 5), (2, 1), (4, 1), (2, 2), (5, 2), (4, 2), (1, 5), (5, 5)],
    [(2, 1), (3, 2), (3, 1), (3, 4), (0, 2), (4, 0), (5, 4), (3, 0), (2, 0), (5, 3), (0, 1),
     (4, 5), (1, 5), (0, 3), (5, 5), (2, 4), (2, 1), (4, 1), (1, 2), (2, 0), (0, 5)],
])
def test_self_intersecting_polygon_is_shown_with_its_even_odd_area(tmp_path, points):
    library = gdstk.Library()
    library.new_cell("TOP").add(gdstk.Polygon(points, layer=1),
                                gdstk.rectangle((20, 20), (21, 21), layer=2))
    path = tmp_path / "crossing.gds"
    library.write_gds(str(path))
    assert "TOP" in veltrane.load_layout(str(path))
    geometry = Scene.open(str(path), cache_dir="").geometry()
    assert len(geometry["records"]) == 2
    first, last = geometry["records"][0]["triangle_range"]
    corners = geometry["mesh_vertices"][geometry["triangles"][first:last]]
    (ax, ay), (bx, by), (cx, cy) = corners[:, 0].T, corners[:, 1].T, corners[:, 2].T
    areas = ((bx - ax) * (cy - ay) - (by - ay) * (cx - ax)) / 2
    assert (areas > 0).all()
    assert areas.sum() == pytest.approx(even_odd_area(points), rel=1e-6)
