"""Viewport scenes of layout files and components, checked against gdstk, KLayout and shapely."""

import math
import os
import pathlib
import struct
import warnings

import gdstk
import klayout.db as kdb
import numpy as np
import pytest
import shapely
from shapely.geometry import Polygon as ShapelyPolygon

import veltrane
from fresh_interpreter import run_python
from veltrane import extension as ext

Scene = ext._ViewportScene


pytestmark = pytest.mark.usefixtures("quiet_default_technology")


def open_scene(path, **kwargs):
    kwargs.setdefault("cache_dir", "")
    return Scene.open(str(path), **kwargs)


# ------------------------------------------------------------------ flattening helpers


def placement_transforms(scene):
    """World transforms (3x3 matrices, micrometres) of every cell occurrence, by cell id."""
    cells = scene.cells()
    placements = scene.placements()
    raw = {p["id"]: p for p in placements}
    occurrences = {c["id"]: [] for c in cells}
    top = scene.metadata()["top_cell"]
    stack = [(top, np.eye(3))]
    while stack:
        cell, matrix = stack.pop()
        occurrences[cell].append(matrix)
        first, count = cells[cell]["placement_range"]
        for k in range(first, first + count):
            p = raw[k]
            theta = math.radians(p["rotation"])
            s = p["scaling"]
            sy = -s if p["x_reflection"] else s
            local = np.array(
                [
                    [s * math.cos(theta), -sy * math.sin(theta), 0.0],
                    [s * math.sin(theta), sy * math.cos(theta), 0.0],
                    [0.0, 0.0, 1.0],
                ]
            )
            for column in range(p["columns"]):
                for row in range(p["rows"]):
                    shift = np.eye(3)
                    shift[0, 2] = p["origin"][0] + column * p["spacing"][0]
                    shift[1, 2] = p["origin"][1] + row * p["spacing"][1]
                    stack.append((p["child_cell"], matrix @ shift @ local))
    return occurrences


def flattened_polygons(scene):
    """Flattened outline polygons per (layer, datatype), in micrometres."""
    layers = {l["id"]: l["layer"] for l in scene.layers()}
    geometry = scene.geometry()
    coordinates = geometry["coordinates"]
    ring_ends = geometry["ring_ends"]
    occurrences = placement_transforms(scene)
    result = {}
    for record in geometry["records"]:
        first, count = record["ring_range"]
        start = record["coordinate_range"][0]
        rings = []
        for r in range(first, first + count):
            end = int(ring_ends[r])
            rings.append(coordinates[start:end])
            start = end
        for matrix in occurrences[record["cell"]]:
            moved = [ring @ matrix[:2, :2].T + matrix[:2, 2] for ring in rings]
            polygon = ShapelyPolygon(moved[0], moved[1:])
            result.setdefault(layers[record["layer"]], []).append(polygon)
    return result


def scene_areas(scene):
    return {
        key: shapely.union_all([shapely.make_valid(p) for p in polygons]).area
        for key, polygons in flattened_polygons(scene).items()
    }


def klayout_areas(path):
    layout = kdb.Layout()
    layout.read(str(path))
    top = layout.top_cell()
    areas = {}
    dbu2 = layout.dbu**2
    for index in layout.layer_indexes():
        info = layout.get_info(index)
        region = kdb.Region(top.begin_shapes_rec(index))
        area = region.merged().area() * dbu2
        if area:
            areas[(info.layer, info.datatype)] = area
    return areas


def assert_same_areas(scene, path, rel=1e-6):
    ours = {k: v for k, v in scene_areas(scene).items() if v}
    theirs = klayout_areas(path)
    assert set(ours) == set(theirs)
    for key in theirs:
        assert ours[key] == pytest.approx(theirs[key], rel=rel, abs=1e-6), key


# ------------------------------------------------------------------ fixtures


@pytest.fixture
def hierarchy_gds(tmp_path):
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    child = lib.new_cell("CHILD")
    child.add(gdstk.rectangle((0, 0), (10, 6), layer=1))
    child.add(gdstk.Polygon([(0, 0), (4, 0), (2, 3)], layer=2, datatype=3))
    child.add(gdstk.FlexPath([(0, 0), (20, 0), (20, 20)], 2, layer=3, simple_path=True))
    child.add(gdstk.Polygon([(0, 0), (8, 0), (8, 8), (0, 8)], layer=4).fillet(2))
    child.add(gdstk.Label("hi", (1, 1), layer=5))
    top = lib.new_cell("TOP")
    top.add(gdstk.Reference(child, (100, 0), rotation=math.pi / 2))
    top.add(gdstk.Reference(child, (0, 100), rotation=math.pi / 6, magnification=1.5))
    top.add(gdstk.Reference(child, (0, -100), columns=3, rows=2, spacing=(30, 40),
                            x_reflection=True))  # fmt: skip
    top.add(gdstk.rectangle((-50, -50), (-40, -30), layer=1))
    top.add(gdstk.Label("top", (-45, -45), layer=5))
    path = tmp_path / "hierarchy.gds"
    lib.write_gds(str(path))
    return path


# ------------------------------------------------------------------ layout scenes


def test_layout_scene_holds_cells_placements_and_labels(hierarchy_gds):
    scene = open_scene(hierarchy_gds)
    assert repr(scene) == "_ViewportScene(name='TOP', cells=2)"
    cells = scene.cells()
    assert [c["name"] for c in cells] == ["TOP", "CHILD"]
    assert cells[0]["placement_range"] == (0, 3)
    placements = scene.placements()
    assert [(p["columns"], p["rows"]) for p in placements] == [(1, 1), (1, 1), (3, 2)]
    assert placements[1]["rotation"] == pytest.approx(30.0)
    assert placements[1]["scaling"] == pytest.approx(1.5)
    assert placements[2]["x_reflection"] is True
    assert placements[2]["spacing"] == pytest.approx((30.0, 40.0)) or placements[2][
        "spacing"
    ] == pytest.approx((30.0, -40.0))
    labels = scene.labels()
    assert sorted((l["text"], l["origin"]) for l in labels) == [
        ("hi", (1.0, 1.0)),
        ("top", (-45.0, -45.0)),
    ]
    metadata = scene.metadata()
    assert metadata["instance_count"] == 8
    assert metadata["hierarchy_depth"] == 1
    assert metadata["effective_geometry_count"] == 1 + 8 * 4
    assert metadata["file_backed"] is False and metadata["sidecar_path"] == ""
    assert [l["layer"] for l in scene.layers()] == [(1, 0), (2, 3), (3, 0), (4, 0), (5, 0)]


def test_layout_scene_flattens_to_klayout_geometry(hierarchy_gds):
    # KLayout rounds the 30-degree instance onto its database grid.
    assert_same_areas(open_scene(hierarchy_gds), hierarchy_gds, rel=1e-4)


def test_top_bounds_cover_klayout_bounding_box(hierarchy_gds):
    layout = kdb.Layout()
    layout.read(str(hierarchy_gds))
    box = layout.top_cell().dbbox()
    (x0, y0), (x1, y1) = open_scene(hierarchy_gds).metadata()["bounds"]
    # KLayout rounds the rotated instance onto its 1 nm grid.
    assert (x0, y0) == pytest.approx((box.left, box.bottom), abs=1e-3)
    assert (x1, y1) == pytest.approx((box.right, box.top), abs=1e-3)


def test_mesh_covers_each_outline(hierarchy_gds):
    geometry = open_scene(hierarchy_gds).geometry()
    vertices = geometry["mesh_vertices"]
    coordinates = geometry["coordinates"]
    ring_ends = geometry["ring_ends"]
    for record in geometry["records"]:
        first, count = record["triangle_range"]
        corners = vertices[geometry["triangles"][first : first + count].astype(np.int64)]
        a, b, c = corners[:, 0], corners[:, 1], corners[:, 2]
        u, v = b - a, c - a
        area = 0.5 * np.abs(u[:, 0] * v[:, 1] - u[:, 1] * v[:, 0]).sum()
        start, n = record["coordinate_range"]
        ring = coordinates[start : start + n]
        assert ring_ends[record["ring_range"][0]] == start + n
        assert area == pytest.approx(ShapelyPolygon(ring).area, rel=1e-9)
        e0, e_count = record["edge_range"]
        m0, m_count = record["mesh_vertex_range"]
        edges = geometry["edges"][e0 : e0 + e_count]
        assert ((edges >= m0) & (edges < m0 + m_count)).all()


@pytest.mark.parametrize("cached", [False, True])
def test_meshes_of_convex_outlines_cover_them(tmp_path, cached):
    """Octagons, 32-gons (read back as circles) and triangles in both orientations, built in
    memory or served from a reopened sidecar: every record's triangles turn counter-clockwise and
    cover its outline, and its edges close the outline."""
    library = gdstk.Library()
    cell = library.new_cell("TOP")
    for k, (sides, radius) in enumerate([(3, 2.0), (8, 1.5), (8, 0.7), (32, 1.0), (5, 3.0)]):
        for clockwise in (False, True):
            angles = np.arange(sides) * (-1 if clockwise else 1) * 2 * np.pi / sides + 0.3
            points = np.stack([10 * k + radius * np.cos(angles), 10 * clockwise + radius *
                               np.sin(angles)], axis=1)
            cell.add(gdstk.Polygon(points, layer=1 + k))
    path = tmp_path / "convex.gds"
    library.write_gds(str(path))
    options = {"cache_dir": str(tmp_path / "cache")} if cached else {}
    open_scene(path, **options)
    scene = open_scene(path, **options)
    assert scene.metadata()["cache_hit"] == cached
    geometry = scene.geometry()
    vertices = geometry["mesh_vertices"]
    coordinates = geometry["coordinates"]
    source_types = set()
    for record in geometry["records"]:
        source_types.add(record["source_type"])
        first, count = record["triangle_range"]
        corners = vertices[geometry["triangles"][first : first + count].astype(np.int64)]
        u, v = corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0]
        doubled = u[:, 0] * v[:, 1] - u[:, 1] * v[:, 0]
        assert (doubled > 0).all()
        start, n = record["coordinate_range"]
        outline = ShapelyPolygon(coordinates[start : start + n])
        mesh = shapely.union_all([ShapelyPolygon(t) for t in corners])
        # A circle's mesh is its regenerated outline, within the tolerance of the one read.
        rel = 1e-2 if record["source_type"] == "circle" else 1e-9
        assert 0.5 * doubled.sum() == pytest.approx(outline.area, rel=rel)
        assert mesh.symmetric_difference(outline).area <= rel * outline.area
        e0, e_count = record["edge_range"]
        edges = geometry["edges"][e0 : e0 + e_count].astype(np.int64)
        assert (edges[:, 1] == np.roll(edges[:, 0], -1)).all()
        assert shapely.LinearRing(vertices[edges[:, 0]]).is_ccw
    assert source_types == {"polygon", "circle"}


def test_rectangle_records_are_rectangles(hierarchy_gds):
    records = open_scene(hierarchy_gds).geometry()["records"]
    assert sorted(r["source_type"] for r in records) == [
        "path",
        "polygon",
        "polygon",
        "rectangle",
        "rectangle",
    ]


def test_oasis_from_klayout_gives_the_same_scene(tmp_path):
    layout = kdb.Layout()
    layout.dbu = 0.001
    child = layout.create_cell("CHILD")
    child.shapes(layout.layer(1, 0)).insert(kdb.Box(0, 0, 10000, 6000))
    child.shapes(layout.layer(2, 0)).insert(kdb.Path([kdb.Point(0, 0), kdb.Point(8000, 0),
                                                      kdb.Point(8000, 9000)], 1000, 500, 500))  # fmt: skip
    child.shapes(layout.layer(3, 0)).insert(kdb.Text("hi", 1000, 1000))
    top = layout.create_cell("TOP")
    top.insert(kdb.CellInstArray(child.cell_index(), kdb.Trans(kdb.Trans.R90, 100000, 0)))
    top.insert(kdb.CellInstArray(child.cell_index(), kdb.Trans(kdb.Trans.M0, 0, -100000),
                                 kdb.Vector(30000, 0), kdb.Vector(0, 40000), 3, 2))  # fmt: skip
    scenes = []
    for suffix, format_name in (("gds", "GDS2"), ("oas", "OASIS")):
        path = tmp_path / f"hierarchy.{suffix}"
        options = kdb.SaveLayoutOptions()
        options.format = format_name
        layout.write(str(path), options)
        scene = open_scene(path)
        assert_same_areas(scene, path)
        scenes.append(scene)
    from_gds, from_oas = scenes
    for method in ("cells", "layers"):
        assert getattr(from_oas, method)() == getattr(from_gds, method)(), method
    assert [(l["text"], l["origin"]) for l in from_oas.labels()] == [
        (l["text"], l["origin"]) for l in from_gds.labels()
    ]
    assert from_oas.metadata()["instance_count"] == from_gds.metadata()["instance_count"] == 7


def test_repeated_oasis_shapes_become_synthetic_cells(tmp_path):
    layout = kdb.Layout()
    layout.dbu = 0.001
    top = layout.create_cell("TOP")
    layer = layout.layer(7, 0)
    for i in range(20):
        for j in range(3):
            top.shapes(layer).insert(kdb.Box(i * 5000, j * 7000, i * 5000 + 2000, j * 7000 + 1000))
    path = tmp_path / "repeated.oas"
    options = kdb.SaveLayoutOptions()
    options.format = "OASIS"
    options.oasis_compression_level = 10
    layout.write(str(path), options)
    scene = open_scene(path)
    names = [c["name"] for c in scene.cells()]
    assert names[0] == "TOP"
    assert any(n.startswith("_VELTRANE_VIEWPORT_") for n in names[1:])
    assert scene.metadata()["instance_count"] >= 1
    assert_same_areas(scene, path)


def test_explicit_offsets_and_label_repetitions(tmp_path):
    layout = kdb.Layout()
    layout.dbu = 0.001
    top = layout.create_cell("TOP")
    layer = layout.layer(2, 0)
    for x, y in [(0, 0), (3000, 1000), (9000, -4000), (1000, 7000)]:
        top.shapes(layer).insert(kdb.Polygon([kdb.Point(x, y), kdb.Point(x + 1000, y),
                                              kdb.Point(x, y + 3000)]))  # fmt: skip
        top.shapes(layout.layer(3, 0)).insert(kdb.Text("T", x, y))
    path = tmp_path / "offsets.oas"
    options = kdb.SaveLayoutOptions()
    options.format = "OASIS"
    options.oasis_compression_level = 10
    layout.write(str(path), options)
    scene = open_scene(path)
    names = [c["name"] for c in scene.cells()]
    assert names == ["TOP", "_VELTRANE_VIEWPORT_0", "_VELTRANE_VIEWPORT_LABEL_1"]
    assert [(p["child_cell"], p["columns"], p["rows"]) for p in scene.placements()] == [
        (1, 4, 1),
        (2, 4, 1),
    ]
    assert [(l["cell"], l["origin"]) for l in scene.labels()] == [(2, (0.0, 0.0))]
    assert scene.metadata()["instance_count"] == 8
    reference = kdb.Layout()
    reference.read(str(path))
    box = reference.top_cell().dbbox()
    (x0, y0), (x1, y1) = scene.metadata()["bounds"]
    assert (x0, y0, x1, y1) == pytest.approx((box.left, box.bottom, box.right, box.top))


def test_duplicate_and_missing_cells(tmp_path):
    lib = gdstk.Library()
    a1 = lib.new_cell("A")
    a1.add(gdstk.rectangle((0, 0), (1, 1)))
    a2 = lib.new_cell("A")
    a2.add(gdstk.rectangle((0, 0), (2, 2)))
    top = lib.new_cell("TOP")
    top.add(gdstk.Reference("A"))
    top.add(gdstk.Reference("MISSING", (5, 5)))
    top.add(gdstk.Reference("MISSING", (6, 6)))
    path = tmp_path / "dup.gds"
    lib.write_gds(str(path))
    with pytest.warns(RuntimeWarning, match="cell 'MISSING' missing in layout"):
        scene = open_scene(path, top_cell="TOP")
    assert [c["name"] for c in scene.cells()] == ["TOP", "A"]
    assert scene.cells()[1]["bounds"] == ((0.0, 0.0), (1.0, 1.0))
    second = open_scene(path, top_cell="A_DUPLICATE_1")
    assert second.metadata()["bounds"] == ((0.0, 0.0), (2.0, 2.0))


def test_deep_chain_opens(deep_chain_gds):
    path, depth = deep_chain_gds
    scene = open_scene(path)
    metadata = scene.metadata()
    assert metadata["name"] == f"C{depth - 1}"
    assert metadata["hierarchy_depth"] == depth - 1
    assert metadata["bounds"] == ((depth - 1.0, 0.0), (depth + 0.0, 1.0))


def test_cycle_is_refused(tmp_path):
    lib = gdstk.Library()
    a = lib.new_cell("A")
    b = lib.new_cell("B")
    a.add(gdstk.Reference("B"))
    b.add(gdstk.Reference("A"))
    a.add(gdstk.rectangle((0, 0), (1, 1)))
    path = tmp_path / "cycle.gds"
    lib.write_gds(str(path))
    with pytest.raises(
        RuntimeError, match=r"^Viewport scene component hierarchy contains a cycle\.$"
    ):
        open_scene(path)


@pytest.mark.parametrize(
    "top_cell, name, message",
    [
        ("NOPE", None, r"^Viewport top cell 'NOPE' was not found in the layout\.$"),
        (None, "TOP", None),
        ("CHILD", "CHILD", None),
    ],
)
def test_top_cell_requests(hierarchy_gds, top_cell, name, message):
    if message:
        with pytest.raises(RuntimeError, match=message):
            open_scene(hierarchy_gds, top_cell=top_cell)
    else:
        assert open_scene(hierarchy_gds, top_cell=top_cell).metadata()["name"] == name


def test_empty_layout_reports_no_cells(tmp_path):
    path = tmp_path / "empty.gds"
    gdstk.Library().write_gds(str(path))
    with pytest.raises(RuntimeError, match=r"^Viewport layout contains no cells\.$"):
        open_scene(path)


def test_degenerate_polygon_is_skipped_with_one_warning(tmp_path):
    lib = gdstk.Library()
    cell = lib.new_cell("TOP")
    for _ in range(3):
        cell.add(gdstk.Polygon([(0, 0), (1, 0), (0, 0)], layer=9))
    cell.add(gdstk.rectangle((0, 0), (1, 1)))
    path = tmp_path / "degenerate.gds"
    lib.write_gds(str(path))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        scene = open_scene(path)
    texts = [str(w.message) for w in caught if "fewer than three" in str(w.message)]
    assert texts == ["layout polygon with fewer than three vertices was skipped"]
    assert scene.metadata()["geometry_count"] == 1


@pytest.mark.parametrize("cache", [False, True])
def test_outline_doubling_back_along_a_side_opens(tmp_path, cache):
    # Four points on three corners of a box: not a rectangle, and not a reason to refuse the file.
    lib = gdstk.Library()
    cell = lib.new_cell("TOP")
    cell.add(gdstk.Polygon([(0, 0), (1, 0), (1, 0.5), (1, 0)], layer=1))
    cell.add(gdstk.rectangle((2, 2), (3, 3), layer=1))
    path = tmp_path / "doubling.gds"
    lib.write_gds(str(path))
    scene = open_scene(path, cache_dir=str(tmp_path / "cache") if cache else "")
    geometry = scene.geometry()
    records = geometry["records"]
    assert [r["source_type"] for r in records] == ["polygon", "rectangle"]
    assert geometry["coordinates"][:4].tolist() == [[0, 0], [1, 0], [1, 0.5], [1, 0]]
    # The mesh covers what each outline encloses: nothing, and the unit square.
    vertices, triangles = geometry["mesh_vertices"], geometry["triangles"]
    outlines = ([(0, 0), (1, 0), (1, 0.5), (1, 0)], [(2, 2), (3, 2), (3, 3), (2, 3)])
    for record, outline in zip(records, outlines):
        first, count = record["triangle_range"]
        corners = vertices[triangles[first : first + count]]
        u, v = corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0]
        area = np.abs(u[:, 0] * v[:, 1] - u[:, 1] * v[:, 0]).sum() / 2
        assert area == pytest.approx(ShapelyPolygon(outline).area, abs=1e-12)


def test_path_off_grid_is_an_error(tmp_path):
    lib = gdstk.Library(precision=1e-10)
    cell = lib.new_cell("TOP")
    cell.add(gdstk.FlexPath([(0, 0), (10, 0)], 0.0015, simple_path=True))
    path = tmp_path / "offgrid.gds"
    lib.write_gds(str(path))
    with pytest.raises(
        RuntimeError,
        match=r"layout path width or extension is not representable on the configured Path grid$",
    ):
        open_scene(path)


# ------------------------------------------------------------------ component scenes


def test_component_scene_equals_the_scene_of_its_gds(tmp_path):
    child = veltrane.Component("CHILD")
    child.add((1, 0), veltrane.Rectangle((0, 0), (10, 6)))
    child.add((2, 0), veltrane.Polygon([(0, 0), (4, 0), (2, 3)]))
    child.add((5, 0), veltrane.Label("hi", (1, 1)))
    top = veltrane.Component("TOP")
    top.add(veltrane.Reference(child, (100, 0), rotation=90))
    top.add(veltrane.Reference(child, (0, -100), columns=3, rows=2, spacing=(30, 40)))
    top.add((1, 0), veltrane.Rectangle((-50, -50), (-40, -30)))
    path = tmp_path / "component.gds"
    top.write_gds(str(path))
    built, opened = Scene.from_component(top), open_scene(path)
    for method in ("cells", "placements", "labels", "layers"):
        assert getattr(built, method)() == getattr(opened, method)(), method
    ours, theirs = scene_areas(built), scene_areas(opened)
    assert ours == pytest.approx(theirs)
    assert built.metadata()["file_backed"] is False
    assert built.metadata()["mapped_geometry_bytes"] == 0


def test_component_ports_and_empty_tables():
    component = veltrane.Component("P")
    component.add_port(veltrane.Port((0, 0), 270, veltrane.PortSpec("p", 0.5, (-1, 1))))
    scene = Scene.from_component(component)
    (port,) = scene.ports()
    assert port["kind"] == "planar"
    assert port["input_direction"] == pytest.approx(-90.0)
    assert port["width"] == pytest.approx(0.5)
    assert scene.cells()[0]["bounds_valid"] is True
    assert scene.labels() == [] and scene.connections() == []
    geometry = scene.geometry()
    assert geometry["records"] == []
    shapes = [geometry[k].shape for k in ("coordinates", "ring_ends", "mesh_vertices")]
    assert shapes == [(0, 2), (0,), (0, 2)]
    assert geometry["triangles"].shape == (0, 3) and geometry["edges"].shape == (0, 2)


# ------------------------------------------------------------------ the type


def test_type_cannot_be_made_or_subclassed():
    with pytest.raises(TypeError, match=r"^cannot create 'extension\._ViewportScene' instances$"):
        Scene()
    with pytest.raises(
        TypeError, match=r"^type 'extension\._ViewportScene' is not an acceptable base type$"
    ):
        type("Sub", (Scene,), {})
    assert (Scene.__module__, Scene.__qualname__) == ("extension", "_ViewportScene")


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"technology": "x", "top_cell": 3}, r"^Argument 'technology' must be a Technology instance or None\.$"),
        ({"top_cell": 3}, r"^Argument 'top_cell' must be a string or None\.$"),
    ],
)  # fmt: skip
def test_open_argument_errors(hierarchy_gds, kwargs, message):
    with pytest.raises(TypeError, match=message):
        Scene.open(str(hierarchy_gds), **kwargs)


def test_from_component_argument_errors():
    with pytest.raises(TypeError, match=r"^Argument 'component' must be a Component instance\.$"):
        Scene.from_component("x")
    with pytest.raises(
        TypeError, match=r"^Argument 'technology' must be a Technology instance or None\.$"
    ):
        Scene.from_component(veltrane.Component("A"), technology=1)


def test_missing_file_reports_the_reader_error(tmp_path):
    with pytest.raises(
        RuntimeError, match=r"^layout file .*absent\.gds at byte 0: No such file or directory$"
    ):
        open_scene(tmp_path / "absent.gds")


def test_staging_files_are_made_in_tmpdir(hierarchy_gds, tmp_path, monkeypatch):
    # The geometry is staged in unnamed files in $TMPDIR: one that does not exist fails the build.
    missing = tmp_path / "missing"
    monkeypatch.setenv("TMPDIR", str(missing))
    with pytest.raises(RuntimeError, match=r": Unable to create viewport geometry staging file\.$"):
        open_scene(hierarchy_gds)
    assert not missing.exists()


# ------------------------------------------------------------------ the sidecar cache


def scene_records(scene):
    geometry = scene.geometry()
    arrays = {k: geometry[k].tolist() for k in geometry if k != "records"}
    return (
        scene.cells(),
        scene.layers(),
        scene.placements(),
        scene.labels(),
        scene.ports(),
        scene.connections(),
        geometry["records"],
        arrays,
    )


def test_sidecar_reopen_equals_a_fresh_build(hierarchy_gds, tmp_path):
    cache = tmp_path / "cache"
    published = Scene.open(str(hierarchy_gds), cache_dir=str(cache))
    reopened = Scene.open(str(hierarchy_gds), cache_dir=str(cache))
    fresh = open_scene(hierarchy_gds)
    assert published.metadata()["file_backed"] is True
    assert published.metadata()["cache_hit"] is False
    assert reopened.metadata()["cache_hit"] is True
    assert scene_records(reopened) == scene_records(fresh) == scene_records(published)
    volatile = {"file_backed", "cache_hit", "sidecar_path"}
    volatile |= {k for k in fresh.metadata() if k.endswith("_bytes")}
    assert {k: v for k, v in reopened.metadata().items() if k not in volatile} == {
        k: v for k, v in fresh.metadata().items() if k not in volatile
    }
    (sidecar,) = cache.iterdir()
    assert sidecar.suffix == ".vtvs"
    assert reopened.metadata()["sidecar_path"] == str(sidecar)
    assert cache.stat().st_mode & 0o777 == 0o700
    assert sidecar.stat().st_mode & 0o777 == 0o600


def test_two_writes_are_byte_identical(hierarchy_gds, tmp_path):
    contents = []
    for name in ("a", "b"):
        cache = tmp_path / name
        Scene.open(str(hierarchy_gds), cache_dir=str(cache))
        (sidecar,) = cache.iterdir()
        contents.append(sidecar.read_bytes())
    assert contents[0] == contents[1]


def test_same_size_and_time_edit_builds_a_new_sidecar(tmp_path):
    def write(width):
        lib = gdstk.Library()
        lib.new_cell("TOP").add(gdstk.rectangle((0, 0), (width, 1)))
        lib.write_gds(str(path))

    path = tmp_path / "edit.gds"
    cache = tmp_path / "cache"
    write(1)
    stat = path.stat()
    assert open_scene(path, cache_dir=str(cache)).metadata()["bounds"][1] == (1.0, 1.0)
    write(2)  # same size
    os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns))  # same modification time
    assert path.stat().st_size == stat.st_size and path.stat().st_mtime_ns == stat.st_mtime_ns
    scene = open_scene(path, cache_dir=str(cache))
    assert scene.metadata()["cache_hit"] is False
    assert scene.metadata()["bounds"][1] == (2.0, 1.0)


def test_grid_change_builds_a_new_sidecar(hierarchy_gds, tmp_path):
    cache = tmp_path / "cache"
    Scene.open(str(hierarchy_gds), cache_dir=str(cache))
    grid = veltrane.config.grid
    try:
        veltrane.config.grid = grid / 2
        scene = Scene.open(str(hierarchy_gds), cache_dir=str(cache))
    finally:
        veltrane.config.grid = grid
    assert scene.metadata()["cache_hit"] is False
    assert len(list(cache.iterdir())) == 2
    assert Scene.open(str(hierarchy_gds), cache_dir=str(cache)).metadata()["cache_hit"] is True


def flip_byte(path, offset):
    data = bytearray(path.read_bytes())
    data[offset] ^= 0xFF
    path.write_bytes(bytes(data))


def section_offset(data, section):
    entry = 40 + 24 * (section - 1)
    return struct.unpack_from("<QQ", data, entry + 8)


def test_damaged_small_section_is_rebuilt(hierarchy_gds, tmp_path):
    cache = tmp_path / "cache"
    Scene.open(str(hierarchy_gds), cache_dir=str(cache))
    (sidecar,) = cache.iterdir()
    offset, _ = section_offset(sidecar.read_bytes(), 3)  # cells
    flip_byte(sidecar, offset + 12)
    scene = Scene.open(str(hierarchy_gds), cache_dir=str(cache))
    assert scene.metadata()["cache_hit"] is False
    assert scene_records(scene) == scene_records(open_scene(hierarchy_gds))
    assert Scene.open(str(hierarchy_gds), cache_dir=str(cache)).metadata()["cache_hit"] is True


FNV_BASIS, FNV_PRIME, MASK = 0xCBF29CE484222325, 0x100000001B3, (1 << 64) - 1


def chunk_digest(data):
    """Word-wise FNV-1a 64 in four interleaved lanes, folded with the byte count."""
    padded = data + bytes(-len(data) % 8)
    lanes = [FNV_BASIS] * 4
    for i, (word,) in enumerate(struct.iter_unpack("<Q", padded)):
        lanes[i % 4] = ((lanes[i % 4] ^ word) * FNV_PRIME) & MASK
    h = FNV_BASIS
    for value in lanes + [len(data)]:
        h = ((h ^ value) * FNV_PRIME) & MASK
    return h


def test_every_chunk_carries_its_digest(hierarchy_gds, tmp_path):
    cache = tmp_path / "cache"
    Scene.open(str(hierarchy_gds), cache_dir=str(cache))
    (sidecar,) = cache.iterdir()
    data = sidecar.read_bytes()
    assert data[:4] == b"VTVS" and struct.unpack_from("<HH", data, 4) == (3, 3)
    metadata, _ = section_offset(data, 16)
    chunks, cells, layer_entries = struct.unpack_from("<QQQ", data, metadata + 24)
    records = metadata + 176 + 136 * cells + 8 * layer_entries
    assert chunks > 0
    sections = set()
    for k in range(chunks):
        record = records + 144 * k
        section, _, start, size = struct.unpack_from("<IIQQ", data, record)
        (stored,) = struct.unpack_from("<Q", data, record + 136)
        payload, _ = section_offset(data, section)
        assert stored == chunk_digest(data[payload + start : payload + start + size])
        sections.add(section)
    assert {5, 6, 9, 12, 15} <= sections


RECORD = 120  # bytes of a geometry record


def rectangle_code_unfolds(code, record, geometry):
    """Whether a packed rectangle gives the record's outline, mesh, triangles and edges."""
    (x0, y0), (x1, y1) = record["bounds"]
    corners = [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
    c0, m0, t0, e0 = (record[k][0] for k in ("coordinate_range", "mesh_vertex_range",
                                              "triangle_range", "edge_range"))
    bits = [(code >> (2 * k)) & 3 for k in range(22)]
    return (code >> 44 == 0
            and geometry["coordinates"][c0:c0 + 4].tolist() == [list(corners[b]) for b in bits[:4]]
            and geometry["mesh_vertices"][m0:m0 + 4].tolist()
            == [list(corners[b]) for b in bits[4:8]]
            and (geometry["triangles"][t0:t0 + 2] - m0).tolist() == [bits[8:11], bits[11:14]]
            and (geometry["edges"][e0:e0 + 4] - m0).tolist() == [bits[14 + 2 * k:16 + 2 * k]
                                                                for k in range(4)])


def outline_mesh_records(geometry, implicit):
    """Per record: (mesh vertices are the outline coordinates and edges join them in a ring from
    some vertex, that and its n - 2 triangles fan out from its first vertex, that vertex, the ring
    walks backwards), from a scene's arrays; implicit rectangles are none of these."""
    records, result = geometry["records"], []
    coordinates, mesh = geometry["coordinates"], geometry["mesh_vertices"]
    triangles, edges = geometry["triangles"], geometry["edges"]
    for r, rectangle in zip(records, implicit):
        (c0, c), (m0, m), (t0, t), (e0, e) = (r[k] for k in ("coordinate_range", "mesh_vertex_range",
                                                            "triangle_range", "edge_range"))
        start = int(edges[e0][0]) - m0 if e > 0 else 0
        walk = (start + np.arange(m)) % max(m, 1)
        ring = np.stack([m0 + walk, m0 + (walk + 1) % max(m, 1)], axis=1)
        back = (start - np.arange(m)) % max(m, 1)
        reversed_ring = np.stack([m0 + back, m0 + (back - 1) % max(m, 1)], axis=1)
        mesh_outline = (not rectangle and m == c == e and 0 <= start < m
                        and np.array_equal(mesh[m0:m0 + m], coordinates[c0:c0 + c].astype(float)))
        forward = mesh_outline and np.array_equal(edges[e0:e0 + e], ring)
        backward = mesh_outline and not forward and np.array_equal(edges[e0:e0 + e],
                                                                   reversed_ring)
        outline = forward or backward
        steps = [(k + 2, k + 1) if backward else (k + 1, k + 2) for k in range(t)]
        fan = outline and c >= 3 and t == c - 2 and triangles[t0:t0 + t].tolist() == [
            [m0, m0 + a, m0 + b] for a, b in steps]
        result.append((outline, fan, start, backward))
    return result


def test_outline_meshes_and_fans_are_not_stored(tmp_path):
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    cell = lib.new_cell("TOP")
    cell.add(gdstk.Polygon([(0, 0), (4, 0), (2, 3)], layer=1))  # counter-clockwise
    cell.add(gdstk.Polygon([(0, 0), (2, 3), (4, 0)], layer=1))  # clockwise
    cell.add(gdstk.rectangle((0, 0), (5, 1), layer=2))
    cell.add(gdstk.Polygon([(0, 0), (4, 0), (0, 3), (4, 3)], layer=3))  # self-crossing
    cell.add(gdstk.FlexPath([(0, 0), (20, 0), (20, 20)], 2, layer=3, simple_path=True))
    cell.add(gdstk.ellipse((0, 0), 5, layer=4))
    cell.add(*(gdstk.Polygon([(i, 0), (i + 2, 0), (i + 1, 1)], layer=5) for i in range(30)))
    cell.add(gdstk.regular_polygon((0, 0), 3, 8, layer=6))  # an octagon: a fan
    cell.add(gdstk.Polygon([(0, 0), (20, 0), (20, 12), (18, 12), (18, 2), (0, 2)], layer=6))
    # A star of 90 vertices, too many to clip its ears: the triangulation walks its outline
    # from another vertex.
    angles = np.arange(90) * 2 * np.pi / 90
    radii = np.where(np.arange(90) % 2 == 0, 10.0, 6.0)
    cell.add(gdstk.Polygon(np.stack([radii * np.cos(angles), radii * np.sin(angles)], 1), layer=7))
    path = tmp_path / "shapes.gds"
    lib.write_gds(str(path))
    cache = tmp_path / "cache"
    published = Scene.open(str(path), cache_dir=str(cache))
    fresh = open_scene(path)
    assert scene_records(published) == scene_records(fresh)
    (sidecar,) = cache.iterdir()
    data = sidecar.read_bytes()
    start, _ = section_offset(data, 5)
    geometry = fresh.geometry()
    records = geometry["records"]
    flags = [struct.unpack_from("<I", data, start + RECORD * k + 12)[0]
             for k in range(len(records))]
    rectangles = [word & 1 for word in flags]
    kinds = outline_mesh_records(geometry, rectangles)
    assert {k[:2] for k in kinds} == {(True, True), (True, False), (False, False)}
    assert any(start > 0 for o, _, start, _ in kinds if o)
    assert any(backward for _, f, _, backward in kinds if f)  # the clockwise triangle
    implicit = sum(rectangles)
    assert implicit == 1
    outline = sum(r["coordinate_range"][1] for r, (o, *_) in zip(records, kinds) if o)
    fanned = sum(r["triangle_range"][1] for r, (_, f, *_) in zip(records, kinds) if f)
    sizes = {s: section_offset(data, s)[1] for s in (10, 11, 12, 13)}
    assert sizes == {
        10: 0,  # a record's ring ends where its coordinates do
        11: 16 * (len(geometry["mesh_vertices"]) - 4 * implicit - outline),
        12: 24 * (len(geometry["triangles"]) - 2 * implicit - fanned),
        13: 16 * (len(geometry["edges"]) - 4 * implicit - outline),
    }
    # Each record says what it leaves out and counts what the records before it left out.
    types = {"rectangle": 0, "circle": 1, "polygon": 2, "path": 3}
    left_out = [0, 0]
    for k, (o, t, ring_start, backward) in enumerate(kinds):
        (word,) = struct.unpack_from("<I", data, start + RECORD * k + 8)
        assert (bool(word & 0x100), bool(word & 0x200), bool(word & 0x400), word & 0xFF) == (
            o, t, backward, types[records[k]["source_type"]])
        assert list(struct.unpack_from("<QQ", data, start + RECORD * k + 56)) == left_out
        # An outline mesh holds where its edges start in place of its edge count; an implicit
        # rectangle its code in place of its counts, the last two count words 0.
        counts = struct.unpack_from("<4I", data, start + RECORD * k + 104)
        if rectangles[k]:
            assert counts[2:] == (0, 0)
            assert rectangle_code_unfolds(counts[0] | counts[1] << 32, records[k], geometry)
        else:
            assert counts == (records[k]["coordinate_range"][1], records[k]["mesh_vertex_range"][1],
                              records[k]["triangle_range"][1],
                              ring_start if o else records[k]["edge_range"][1])
        left_out[0] += records[k]["coordinate_range"][1] if o else 0
        left_out[1] += records[k]["triangle_range"][1] if t else 0
    assert published.metadata()["mapped_geometry_bytes"] == sum(
        section_offset(data, s)[1] for s in (5, 9, 10, 11, 12, 13, 15))


# The version that stored every outline mesh, the one whose rectangles could be split along
# either diagonal, the one with 144-byte geometry records and the one with 16-byte grid nodes.
@pytest.mark.parametrize("version", [(1, 2), (2, 2), (2, 3), (3, 0)])
def test_sidecar_of_an_older_version_is_rebuilt(hierarchy_gds, tmp_path, version):
    cache = tmp_path / "cache"
    Scene.open(str(hierarchy_gds), cache_dir=str(cache))
    (sidecar,) = cache.iterdir()
    data = bytearray(sidecar.read_bytes())
    struct.pack_into("<HH", data, 4, *version)
    sidecar.write_bytes(bytes(data))
    scene = Scene.open(str(hierarchy_gds), cache_dir=str(cache))
    assert scene.metadata()["cache_hit"] is False
    assert scene_records(scene) == scene_records(open_scene(hierarchy_gds))
    assert Scene.open(str(hierarchy_gds), cache_dir=str(cache)).metadata()["cache_hit"] is True


def sidecar_chunks(data):
    """(section, part, first element, element count) of every chunk of a sidecar."""
    metadata, _ = section_offset(data, 16)
    chunks, cells, layer_entries = struct.unpack_from("<QQQ", data, metadata + 24)
    records = metadata + 176 + 136 * cells + 8 * layer_entries
    return [struct.unpack_from("<II16xQQ", data, records + 144 * k) for k in range(chunks)]


def test_sidecar_spanning_several_chunks_equals_a_fresh_build(tmp_path):
    # Overlapping squares a little smaller than a grid bin, on a unit lattice: nearly every one
    # straddles a bin corner and gets four grid nodes. Every seventh is a plain triangle, so
    # triangles left out of the file come before each geometry chunk.
    side, width = 375, 7.964
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    shapes = []
    for j in range(side):
        for i in range(side):
            if (i + j * side) % 7 == 0:
                shapes.append(gdstk.Polygon([(i, j), (i + width, j), (i, j + width)]))
            else:
                shapes.append(gdstk.rectangle((i, j), (i + width, j + width)))
    lib.new_cell("TOP").add(*shapes)
    path = tmp_path / "lattice.gds"
    lib.write_gds(str(path))
    cache = tmp_path / "cache"
    published = Scene.open(str(path), cache_dir=str(cache))
    reopened = Scene.open(str(path), cache_dir=str(cache))
    fresh = open_scene(path)
    assert (published.metadata()["cache_hit"], reopened.metadata()["cache_hit"]) == (False, True)
    (sidecar,) = cache.glob("*.vtvs")
    data = sidecar.read_bytes()
    chunks = sidecar_chunks(data)
    geometry_chunks = [c for c in chunks if c[:2] == (5, 0)]
    node_chunks = [c for c in chunks if c[:2] == (15, 2)]
    assert len(geometry_chunks) == 5 and len(node_chunks) == 2
    records, _ = section_offset(data, 5)
    for _, _, first, _ in geometry_chunks[1:]:
        (triangles_before,) = struct.unpack_from("<Q", data, records + RECORD * first + 64)
        assert triangles_before > 0
    # Picks near the top reach nodes of the second node chunk, whose check reads the last node
    # of the first one.
    points = [(t + 0.5, t + 0.5) for t in (3, 120, 250, 360, 370, 380)]
    expected = [fresh.pick(x, y) for x, y in points]
    assert all(expected)
    for scene in (published, reopened):
        assert [scene.pick(x, y) for x, y in points] == expected
    assert scene_records(reopened) == scene_records(fresh) == scene_records(published)


def test_damaged_geometry_chunk_is_refused_when_read(hierarchy_gds, tmp_path):
    cache = tmp_path / "cache"
    Scene.open(str(hierarchy_gds), cache_dir=str(cache))
    (sidecar,) = cache.iterdir()
    offset, size = section_offset(sidecar.read_bytes(), 9)  # coordinates, also of the meshes
    assert size > 0
    flip_byte(sidecar, offset + 3)
    scene = Scene.open(str(hierarchy_gds), cache_dir=str(cache))
    assert scene.metadata()["cache_hit"] is True
    message = r"^Viewport scene sidecar validation failed\.$"
    with pytest.raises(RuntimeError, match=message):
        scene.geometry()
    for method in ("metadata", "cells", "layers", "placements", "labels"):
        with pytest.raises(RuntimeError, match=message):
            getattr(scene, method)()


def test_unsafe_cache_directory_is_not_used(hierarchy_gds, tmp_path):
    cache = tmp_path / "shared"
    cache.mkdir(mode=0o777)
    os.chmod(cache, 0o777)
    scene = Scene.open(str(hierarchy_gds), cache_dir=str(cache))
    assert scene.metadata()["file_backed"] is False
    assert list(cache.iterdir()) == []


def test_explicit_technology_and_empty_cache_dir_write_nothing(hierarchy_gds, tmp_path):
    cache = tmp_path / "cache"
    technology = veltrane.config.default_technology
    scene = Scene.open(str(hierarchy_gds), technology=technology, cache_dir=str(cache))
    assert scene.metadata()["file_backed"] is False
    assert not cache.exists()
    assert Scene.open(str(hierarchy_gds), cache_dir="").metadata()["sidecar_path"] == ""


def test_default_cache_directory_ignores_relative_values(hierarchy_gds, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    code = (
        "import warnings; warnings.simplefilter('ignore');"
        "from veltrane import extension as e;"
        f"s = e._ViewportScene.open({str(hierarchy_gds)!r});"
        "print(s.metadata()['sidecar_path'])"
    )
    result = run_python(code, cwd=tmp_path, HOME=str(home), XDG_CACHE_HOME="relative/cache")
    assert result.returncode == 0, result.stderr
    sidecar = pathlib.Path(result.stdout.strip())
    assert sidecar.parent == home / ".cache" / "veltrane" / "live-viewer"
    assert not (tmp_path / "relative").exists()


def test_special_file_in_place_of_the_sidecar_is_rebuilt_over(hierarchy_gds, tmp_path,
                                                              monkeypatch):
    # A named pipe where the sidecar belongs has no writer: opening it must not wait for one.
    # The sidecar's name depends on the default technology, which earlier tests of this process
    # may have changed: this process takes the one the fresh interpreter below starts with.
    monkeypatch.setattr(veltrane.config, "default_technology", veltrane.basic_technology())
    cache = tmp_path / "cache"
    Scene.open(str(hierarchy_gds), cache_dir=str(cache))
    (sidecar,) = cache.iterdir()
    sidecar.unlink()
    os.mkfifo(sidecar, 0o600)
    code = (
        "import warnings; warnings.simplefilter('ignore');"
        "from veltrane import extension as e;"
        f"m = e._ViewportScene.open({str(hierarchy_gds)!r}, cache_dir={str(cache)!r}).metadata();"
        "print(m['file_backed'], m['cache_hit'])"
    )
    result = run_python(code, cwd=tmp_path, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True", "False"]
    assert sidecar.is_file()
    reopened = Scene.open(str(hierarchy_gds), cache_dir=str(cache))
    assert reopened.metadata()["cache_hit"] is True
    assert scene_records(reopened) == scene_records(open_scene(hierarchy_gds))


def test_oasis_scene_reopens_from_its_sidecar(tmp_path):
    layout = kdb.Layout()
    layout.dbu = 0.001
    top = layout.create_cell("TOP")
    for i in range(40):
        top.shapes(layout.layer(1, 0)).insert(kdb.Box(i * 3000, 0, i * 3000 + 1000, 500))
    path = tmp_path / "array.oas"
    options = kdb.SaveLayoutOptions()
    options.format = "OASIS"
    options.oasis_compression_level = 10
    layout.write(str(path), options)
    cache = tmp_path / "cache"
    Scene.open(str(path), cache_dir=str(cache))
    reopened = Scene.open(str(path), cache_dir=str(cache))
    assert reopened.metadata()["cache_hit"] is True
    assert scene_records(reopened) == scene_records(open_scene(path))


def test_heavy_flat_top_cell_gets_a_cached_direct_field(tmp_path):
    # 120000 triangles weigh 9 each (3 per triangle, 2 per edge): just above the threshold.
    lib = gdstk.Library()
    cell = lib.new_cell("FLAT")
    cell.add(*[gdstk.Polygon([(i % 400, i // 400), (i % 400 + 0.5, i // 400), (i % 400, i // 400 + 0.5)],
                             layer=i % 2) for i in range(120000)])  # fmt: skip
    path = tmp_path / "flat.gds"
    lib.write_gds(str(path))
    memory = open_scene(path).metadata()
    assert memory["direct_field_plane_count"] == 2
    assert memory["direct_field_width"] == 1040 and memory["direct_field_height"] == 780
    assert memory["retained_direct_field_bytes"] >= 4 * 2 * 1040 * 780
    assert memory["direct_field_path"] == ""
    cache = tmp_path / "cache"
    first = Scene.open(str(path), cache_dir=str(cache)).metadata()
    again = Scene.open(str(path), cache_dir=str(cache)).metadata()
    field_file = pathlib.Path(first["direct_field_path"])
    assert field_file.suffix == ".vtvl" and field_file.stat().st_mode & 0o777 == 0o600
    assert (first["direct_field_cache_hit"], again["direct_field_cache_hit"]) == (False, True)
    assert again["mapped_direct_field_bytes"] == 4 * 2 * 1040 * 780
    assert again["retained_direct_field_bytes"] == 0
    data = bytearray(field_file.read_bytes())
    struct.pack_into("<f", data, len(data) - 4, -1.0)  # a negative value is refused
    field_file.write_bytes(bytes(data))
    rebuilt = Scene.open(str(path), cache_dir=str(cache)).metadata()
    assert rebuilt["cache_hit"] is True and rebuilt["direct_field_cache_hit"] is False
    assert not [p for p in cache.iterdir() if ".tmp." in p.name]


def test_cache_inside_a_foreign_writable_directory_is_not_used(hierarchy_gds, tmp_path):
    shared = tmp_path / "shared"
    shared.mkdir()
    os.chmod(shared, 0o777)  # anyone could swap the cache directory underneath
    scene = Scene.open(str(hierarchy_gds), cache_dir=str(shared / "live-viewer"))
    assert scene.metadata()["file_backed"] is False


def test_damaged_sidecars_are_never_served(hierarchy_gds, tmp_path):
    # One flipped bit anywhere: the sidecar is rebuilt, refused when read, or still exact (a bit
    # of the grid index, which these methods do not read).
    cache = tmp_path / "cache"
    Scene.open(str(hierarchy_gds), cache_dir=str(cache))
    (sidecar,) = cache.iterdir()
    original = sidecar.read_bytes()
    expected = scene_records(open_scene(hierarchy_gds))
    rng = np.random.default_rng(20)
    for offset in rng.choice(len(original), size=60, replace=False):
        data = bytearray(original)
        data[offset] ^= 1 << int(rng.integers(8))
        sidecar.write_bytes(bytes(data))
        os.chmod(sidecar, 0o600)
        scene = Scene.open(str(hierarchy_gds), cache_dir=str(cache))
        try:
            records = scene_records(scene)
        except RuntimeError as error:
            assert str(error) == "Viewport scene sidecar validation failed.", offset
            continue
        assert records == expected, offset
