"""The asset packet of a viewport scene, decoded from its bytes and checked against the layout."""

import math
import pathlib
from collections import defaultdict

import gdstk
import klayout.db as kdb
import numpy as np
import pytest
import shapely

import veltrane
from conftest import unknown_keyword
from veltrane import extension as ext
from viewport_packet_decoder import decode_assets, decode_packet

Scene = ext._ViewportScene
REPAIRED = (
    r"^Viewport overlay string is not valid UTF-8; invalid bytes were replaced with U\+FFFD\.$"
)


pytestmark = pytest.mark.usefixtures("quiet_default_technology")


# ------------------------------------------------------------------ layouts


@pytest.fixture
def gdstk_layout(tmp_path):
    """Three levels: TOP places MID (rotated, magnified, mirrored, arrayed) which arrays LEAF."""
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    leaf = lib.new_cell("LEAF")
    leaf.add(gdstk.rectangle((0, 0), (10, 6), layer=1))
    leaf.add(gdstk.Polygon([(0, 0), (4, 0), (2, 3)], layer=2, datatype=3))
    leaf.add(gdstk.FlexPath([(0, 0), (20, 0), (20, 20)], 2, layer=3, simple_path=True))
    leaf.add(gdstk.Polygon([(0, 0), (8, 0), (8, 8), (0, 8)], layer=4).fillet(2))
    leaf.add(gdstk.rectangle((2, 2), (3, 3), layer=1))
    leaf.add(gdstk.Label("leaf-α", (1, 1), layer=5))
    mid = lib.new_cell("MID")
    mid.add(gdstk.Reference(leaf, (5, 5), columns=3, rows=2, spacing=(30, 40)))
    mid.add(gdstk.Reference(leaf, (0, 100), rotation=math.pi / 2, magnification=1.5,
                            x_reflection=True))  # fmt: skip
    mid.add(gdstk.Label("mid", (0, 0), layer=5, anchor="n"))
    top = lib.new_cell("TOP")
    top.add(gdstk.Reference(mid, (100, 0), rotation=math.pi / 6))
    top.add(gdstk.Reference(leaf, (-100, -100)))
    top.add(gdstk.rectangle((-50, -50), (-40, -30), layer=1))
    top.add(gdstk.Label("top", (-45, -45), layer=5))
    path = tmp_path / "gdstk_layout.gds"
    lib.write_gds(str(path))
    return path


@pytest.fixture
def klayout_layout(tmp_path):
    """Written by KLayout: an arrayed child, a turned one, and a flat cell too heavy for a slot."""
    layout = kdb.Layout()
    layout.dbu = 0.001
    top = layout.create_cell("KTOP")
    child = layout.create_cell("KCHILD")
    heavy = layout.create_cell("KHEAVY")
    one = layout.layer(1, 0)
    two = layout.layer(7, 2)
    child.shapes(one).insert(kdb.Box(0, 0, 4000, 2000))
    child.shapes(two).insert(kdb.Polygon([kdb.Point(0, 0), kdb.Point(3000, 0), kdb.Point(0, 5000)]))
    child.shapes(two).insert(kdb.Text("k-label", kdb.Trans(1000, 1000)))
    for k in range(5000):
        x, y = (k % 100) * 3000, (k // 100) * 3000
        heavy.shapes(one if k % 3 else two).insert(kdb.Box(x, y, x + 1500 + k % 7, y + 1000))
    top.insert(kdb.CellInstArray(child.cell_index(), kdb.Trans(kdb.Point(0, 0)),
                                 kdb.Vector(10000, 0), kdb.Vector(0, 8000), 4, 3))  # fmt: skip
    top.insert(kdb.CellInstArray(child.cell_index(), kdb.ICplxTrans(2.0, 45.0, True, 50000, 0)))
    top.insert(kdb.CellInstArray(heavy.cell_index(), kdb.Trans(kdb.Point(0, -400000))))
    top.shapes(one).insert(kdb.Box(-5000, -5000, -1000, -1000))
    path = tmp_path / "klayout_layout.gds"
    layout.write(str(path))
    return path


def own_polygons(path):
    """Per cell name and (layer, datatype): the cell's own polygons (no references), in µm."""
    lib = gdstk.read_gds(str(path), unit=1e-6)
    result = {}
    for cell in lib.cells:
        by_layer = defaultdict(list)
        for polygon in cell.get_polygons(depth=0):
            by_layer[(polygon.layer, polygon.datatype)].append(polygon.points)
        result[cell.name] = by_layer
    return result


def triangle_areas(vertices):
    a, b, c = (vertices[k::3].astype(float) for k in range(3))
    u, v = b - a, c - a
    return np.abs(u[:, 0] * v[:, 1] - u[:, 1] * v[:, 0]) / 2


def ring_perimeter(points):
    return float(np.sum(np.hypot(*(np.roll(points, -1, axis=0) - points).T)))


def split_runs(slot):
    """Triangle and edge vertices of a slot per (layer, datatype), following its runs."""
    triangles, edges = defaultdict(list), defaultdict(list)
    t = e = 0
    for layer, datatype, tv, ev in slot["runs"]:
        triangles[(layer, datatype)].append(slot["triangles"][t : t + tv])
        edges[(layer, datatype)].append(slot["edges"][e : e + ev])
        t, e = t + tv, e + ev
    join = lambda parts: {k: np.concatenate(v) for k, v in parts.items()}  # noqa: E731
    return join(triangles), join(edges)


# ------------------------------------------------------------------ geometry and framing


DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "gdsii"
# Round path ends are approximated by arcs of different resolution here and in gdstk.
ROUND_ENDS = {("basic.gds", (4, 2))}


@pytest.mark.parametrize(
    "layout", ["gdstk_layout", "klayout_layout", "basic.gds", "klayout_mix.gds", "long_ring.gds"]
)
def test_slot_meshes_cover_each_cells_own_polygons(layout, request):
    path = DATA / layout if layout.endswith(".gds") else request.getfixturevalue(layout)
    scene = Scene.open(str(path), cache_dir="")
    assets = decode_assets(scene.assets(generation=77))
    assert assets["generation"] == 77
    cells = scene.cells()
    layers = scene.layers()
    expected = own_polygons(path)
    slotted = [c for c in cells if c["geometry_slot"] >= 0]
    assert [c["geometry_slot"] for c in slotted] == list(range(len(assets["slots"])))
    assert [c["name"] for c in assets["overlay"]["cells"]] == [c["name"] for c in cells]
    colours = {layer["layer"]: np.array(layer["color"][:3]) / 255 for layer in layers}
    for cell, slot in zip(slotted, assets["slots"]):
        (x0, y0), (x1, y1) = cell["bounds"]
        anchor = ((x0 + x1) / 2, (y0 + y1) / 2)
        assert slot["anchor"] == pytest.approx(anchor, abs=1e-9)
        assert slot["bounds"] == pytest.approx(
            (x0 - anchor[0], y0 - anchor[1], x1 - anchor[0], y1 - anchor[1]), rel=1e-6
        )
        triangles, edges = split_runs(slot)
        polygons = expected[cell["name"]]
        assert set(triangles) == set(polygons)
        for key, rings in polygons.items():
            rel = 5e-3 if (layout, key) in ROUND_ENDS else 1e-5
            area = sum(shapely.Polygon(ring).area for ring in rings)
            assert triangle_areas(triangles[key]).sum() == pytest.approx(area, rel=rel)
            segments = edges[key].reshape(-1, 4).astype(float)
            length = np.hypot(segments[:, 2] - segments[:, 0], segments[:, 3] - segments[:, 1])
            assert length.sum() == pytest.approx(sum(map(ring_perimeter, rings)), rel=rel)
            # World positions: the union of the triangles is the union of the polygons.
            world = triangles[key].astype(float) + anchor
            mesh = shapely.union_all([shapely.Polygon(t) for t in world.reshape(-1, 3, 2)])
            outline = shapely.union_all([shapely.Polygon(r) for r in rings])
            assert mesh.symmetric_difference(outline).area <= rel * max(outline.area, 1)
        runs_at = np.cumsum([0] + [run[2] for run in slot["runs"]])
        for (layer, datatype, tv, _), start in zip(slot["runs"], runs_at):
            block = slot["triangle_colours"][start : start + tv]
            assert np.allclose(block, colours[(layer, datatype)], atol=1e-7)
        first_layer = slot["runs"][0][:2]
        assert np.allclose(slot["colour"], colours[first_layer], atol=1e-7)


@pytest.mark.parametrize(
    "layout", ["gdstk_layout", "klayout_layout", "basic.gds", "klayout_mix.gds"]
)
def test_overlay_labels_match_the_file(layout, request):
    path = DATA / layout if layout.endswith(".gds") else request.getfixturevalue(layout)
    overlay = decode_assets(Scene.open(str(path), cache_dir="").assets())["overlay"]
    lib = gdstk.read_gds(str(path), unit=1e-6)
    for index, cell in enumerate(overlay["cells"]):
        first, count = cell["labels"]
        ours = overlay["labels"][first : first + count]
        assert all(label["cell"] == index for label in ours)
        theirs = lib[cell["name"]].labels
        assert sorted((l["text"], *np.round(l["origin"], 6)) for l in ours) == sorted(
            (l.text, *np.round(l.origin, 6)) for l in theirs
        )
        for label in ours:
            match = next(l for l in theirs if l.text == label["text"])
            assert label["rotation"] == pytest.approx(math.degrees(match.rotation))
            assert label["scaling"] == pytest.approx(match.magnification)
            assert label["x_reflection"] == match.x_reflection
    assert sum(len(c.labels) for c in lib.cells) == len(overlay["labels"]) > 0


def test_heavy_cell_is_sent_as_nonresident_outline_edges(klayout_layout):
    scene = Scene.open(str(klayout_layout), cache_dir="")
    assets = decode_assets(scene.assets())
    cells = scene.cells()
    heavy = next(c for c in cells if c["name"] == "KHEAVY")
    assert heavy["geometry_slot"] == -1
    (entry,) = [c for c in assets["nonresident"]["cells"] if c["cell"] == heavy["id"]]
    (x0, y0), (x1, y1) = heavy["bounds"]
    assert entry["anchor"] == pytest.approx(((x0 + x1) / 2, (y0 + y1) / 2))
    ours = entry["edges"].astype(float) + np.tile(entry["anchor"], 2)
    # Every rectangle side of the file, as an undirected segment.
    layout = kdb.Layout()
    layout.read(str(klayout_layout))
    cell = layout.cell("KHEAVY")
    theirs = []
    for index in layout.layer_indexes():
        for shape in cell.shapes(index).each():
            box = shape.dbox
            corners = [(box.left, box.bottom), (box.right, box.bottom), (box.right, box.top),
                       (box.left, box.top)]  # fmt: skip
            theirs += [corners[k] + corners[(k + 1) % 4] for k in range(4)]
    canonical = lambda s: tuple(np.round(sorted([s[:2], s[2:]]), 4).ravel())  # noqa: E731
    assert sorted(map(canonical, ours.tolist())) == sorted(map(canonical, theirs))
    layer_keys = {(r[0], r[1]) for r in entry["runs"]}
    assert layer_keys == {(1, 0), (7, 2)}


def test_atlas_recipes_follow_the_hierarchy(gdstk_layout):
    scene = Scene.open(str(gdstk_layout), cache_dir="")
    atlas = decode_assets(scene.assets())["atlas"]
    cells = {c["name"]: c for c in scene.cells()}
    recipes = atlas["recipes"]
    flags = {name: recipes[c["id"]]["flags"] for name, c in cells.items()}
    assert flags["TOP"] & 16 == 0  # the top cell with placements is never a recipe
    assert flags["MID"] & 16 and flags["LEAF"] & 16
    mid = recipes[cells["MID"]["id"]]
    assert mid["placement_count"] == 2
    lib = gdstk.read_gds(str(gdstk_layout), unit=1e-6)
    references = {
        (r.repetition.columns or 1, r.repetition.rows or 1): r for r in lib["MID"].references
    }
    for entry in atlas["placements"][mid["first_placement"] : mid["first_placement"] + 2]:
        assert entry["child"] == cells["LEAF"]["id"] and entry["kind"] == 0 and entry["flags"] == 1
        ref = references[(entry["columns"], entry["rows"])]
        m = ref.magnification
        t = -m if ref.x_reflection else m
        expected = (m * math.cos(ref.rotation), m * math.sin(ref.rotation),
                    -t * math.sin(ref.rotation), t * math.cos(ref.rotation))  # fmt: skip
        assert entry["matrix"] == pytest.approx(expected, abs=1e-12)
        assert entry["translation"] == pytest.approx(tuple(ref.origin), abs=1e-9)
        if ref.repetition.columns:
            assert entry["column_step"] == pytest.approx((ref.repetition.spacing[0], 0))
            assert entry["row_step"] == pytest.approx((0, ref.repetition.spacing[1]))
    # Bounds of every recipe in µm, and the leaf's summary names its largest layer.
    for name, c in cells.items():
        (x0, y0), (x1, y1) = c["bounds"]
        assert recipes[c["id"]]["bounds"] == pytest.approx((x0, y0, x1, y1), abs=1e-9)
    assert recipes[cells["LEAF"]["id"]]["layer"] == (3, 0)  # the 2 µm wide path has most area


# ------------------------------------------------------------------ overlays


def test_overlay_labels_ports_and_cell_ranges():
    SPEC = veltrane.PortSpec("strip", 1.5, (-1, 1), default_radius=10)
    component = veltrane.Component("OVERLAY")
    component.add((1, 0), veltrane.Rectangle((0, 0), (4, 2)))
    component.add(veltrane.Label("first", (1.5, -2.25), rotation=30, anchor="S"))
    component.add(veltrane.Label("OVERLAY", (0, 0)))  # same text as the cell name
    component.add_port(veltrane.Port((0, 1), 0, SPEC), "P0")
    component.add_port(veltrane.Port((4, 1), 180, SPEC), "P1")
    scene = Scene.from_component(component)
    overlay = decode_assets(scene.assets())["overlay"]
    assert overlay["strings"].count("OVERLAY") == 1
    (cell,) = overlay["cells"]
    assert cell["labels"] == (0, 2) and cell["ports"] == (0, 2) and cell["slot"] == 0
    for ours, theirs in zip(overlay["labels"], scene.labels(), strict=True):
        assert ours["text"] == theirs["text"]
        assert ours["origin"] == pytest.approx(theirs["origin"])
        assert ours["rotation"] == theirs["rotation"] and ours["scaling"] == theirs["scaling"]
        assert ours["source"] == 0
    codes = {"NW": 0, "N": 1, "NE": 2, "W": 4, "O": 5, "E": 6, "SW": 8, "S": 9, "SE": 10}
    assert [label["anchor"] for label in overlay["labels"]] == [
        codes[label["anchor"]] for label in scene.labels()
    ]
    assert overlay["labels"][0]["anchor"] == 9
    for ours, theirs in zip(overlay["ports"], scene.ports(), strict=True):
        assert ours["name"] == theirs["name"]
        assert ours["center"] == pytest.approx(theirs["center"])
        assert ours["input_vector"] == pytest.approx(theirs["input_vector"])
        assert (ours["width"], ours["bend_radius"]) == pytest.approx(
            (theirs["width"], theirs["bend_radius"])
        )


def replace_in_file(path, old, new):
    data = path.read_bytes()
    assert data.count(old) == 1 and len(old) == len(new)
    path.write_bytes(data.replace(old, new))


@pytest.mark.parametrize(
    "label_bytes",
    [b"\xc0\x80AAAA", b"\xed\xa0\x80AAA", b"\xf4\x90\x80\x80AA", b"A\x80AAAA", b"AAAA\xe2\x82"],
)
def test_invalid_utf8_names_are_replaced_with_a_warning(tmp_path, label_bytes):
    lib = gdstk.Library()
    cell = lib.new_cell("CELL_Q")
    cell.add(gdstk.rectangle((0, 0), (1, 1)))
    cell.add(gdstk.Label("L" * len(label_bytes), (0, 0)))
    path = tmp_path / "legacy.gds"
    lib.write_gds(str(path))
    replace_in_file(path, b"L" * len(label_bytes), label_bytes)
    replace_in_file(path, b"CELL_Q", b"CELL\xff\xfe")
    scene = Scene.open(str(path), cache_dir="")
    with pytest.warns(RuntimeWarning, match=REPAIRED):
        data = scene.assets()
    overlay = decode_assets(data)["overlay"]
    assert [label["text"] for label in overlay["labels"]] == [
        label_bytes.decode("utf-8", "replace")
    ]
    assert overlay["cells"][0]["name"] == "CELL\ufffd\ufffd"
    # The inspection methods read such names as the loader does instead of failing.
    loaded = veltrane.load_layout(str(path))
    assert [c["name"] for c in scene.cells()] == list(loaded) == ["CELL\udcff\udcfe"]
    assert [label["text"] for label in scene.labels()] == [
        label.text for labels in loaded["CELL\udcff\udcfe"].labels.values() for label in labels
    ]


# ------------------------------------------------------------------ arguments and failures


def test_generation_wraps_and_is_echoed():
    component = veltrane.Component("G")
    component.add((1, 0), veltrane.Rectangle((0, 0), (1, 1)))
    scene = Scene.from_component(component)
    for generation, echoed in [(0, 0), (5, 5), (-1, 2**64 - 1), (2**64 - 1, 2**64 - 1)]:
        assert decode_packet(scene.assets(generation=generation), 1)["generation"] == echoed
    assert decode_packet(scene.assets(9), 1)["generation"] == 9
    assert scene.assets(3) == scene.assets(generation=3)
    with pytest.raises(TypeError, match=r"^assets\(\) argument 1 must be int, not str$"):
        scene.assets("1")
    with pytest.raises(TypeError, match=f"^{unknown_keyword('assets', 'depth')}$"):
        scene.assets(depth=1)


def test_layout_without_slots_has_an_empty_geometry_section(tmp_path):
    lib = gdstk.Library()
    cell = lib.new_cell("FLAT")
    for k in range(4100):
        cell.add(gdstk.rectangle((2 * k, 0), (2 * k + 1, 1)))
    path = tmp_path / "flat.gds"
    lib.write_gds(str(path))
    scene = Scene.open(str(path), cache_dir="")
    data = scene.assets()
    sections = dict(decode_packet(data, 1)["sections"])
    assert len(sections[1]) == 16 and bytes(sections[1]) == bytes(16)
    assets = decode_assets(data)
    (entry,) = assets["nonresident"]["cells"]
    assert len(entry["edges"]) == 4 * 4100


def test_damaged_sidecar_is_reported(tmp_path, gdstk_layout):
    import struct

    cache = tmp_path / "cache"
    Scene.open(str(gdstk_layout), cache_dir=str(cache))
    (sidecar,) = cache.iterdir()
    data = bytearray(sidecar.read_bytes())
    offset, size = struct.unpack_from("<QQ", data, 40 + 24 * 8 + 8)  # coordinates
    assert size > 0
    data[offset + 3] ^= 0xFF
    sidecar.write_bytes(bytes(data))
    scene = Scene.open(str(gdstk_layout), cache_dir=str(cache))
    assert scene.metadata()["cache_hit"] is True
    with pytest.raises(RuntimeError, match=r"^Viewport scene sidecar validation failed\.$"):
        scene.assets()


@pytest.mark.parametrize("layout", ["gdstk_layout", "klayout_layout"])
def test_reopened_scene_sends_the_same_packet(tmp_path, layout, request):
    path = str(request.getfixturevalue(layout))
    cache = tmp_path / "cache"
    in_memory = Scene.open(path, cache_dir="").assets(generation=4)
    assert Scene.open(path, cache_dir=str(cache)).assets(generation=4) == in_memory
    reopened = Scene.open(path, cache_dir=str(cache))
    assert reopened.metadata()["cache_hit"] is True
    assert reopened.assets(generation=4) == in_memory


def test_deep_hierarchy_is_planned_within_its_budgets(deep_chain_gds):
    path, depth = deep_chain_gds
    scene = Scene.open(str(path), cache_dir="")
    assets = decode_assets(scene.assets())
    names = [c["name"] for c in assets["overlay"]["cells"]]
    recipes = {name: r for name, r in zip(names, assets["atlas"]["recipes"], strict=True)}
    assert recipes["C0"]["flags"] & 16 and not recipes[f"C{depth - 1}"]["flags"] & 16
    eligible = [name for name, r in recipes.items() if r["flags"] & 16 and name != "C0"]
    assert len(assets["atlas"]["placements"]) == len(eligible)
    # Planning walks down from the first cell that places something. Walking down from the top,
    # the step budget (65536) runs out long before C0 is reached, so no chain cell is eligible;
    # walking up from C0, each cell costs one step and one placement of the plan's 65536.
    top_down = names.index(f"C{depth - 2}") < names.index("C1")
    expected = [] if top_down else [f"C{i}" for i in range(1, 65537)]
    assert sorted(eligible) == sorted(expected)
