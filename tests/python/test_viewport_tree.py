"""Hierarchy listings and cell occurrence boxes of viewport scenes, checked against placement
transforms composed here from gdstk's reading of the same references."""

import math
import struct
import threading

import gdstk
import numpy as np
import pytest

import veltrane
from conftest import unknown_keyword
from lock_release import ctrl_c_once, needs_ctrl_c, run_beside_thread
from veltrane import extension as ext

Scene = ext._ViewportScene
LIMIT = 2000  # transforms, and boxes, per list

NODE_KEYS = ["cell_id", "name", "shared", "geometry_count", "effective_geometry_count",
             "references", "truncated"]
BOX_NODE_KEYS = NODE_KEYS[:5] + ["bboxes", "bboxes_truncated"] + NODE_KEYS[5:]
REFERENCE_KEYS = ["child", "placement_id", "reference_index", "columns", "rows"]
PLACEHOLDER_KEYS = ["name", "shared", "geometry_count", "effective_geometry_count",
                    "placeholder", "offset", "truncated", "references"]


pytestmark = pytest.mark.usefixtures("quiet_default_technology")


def write_gds(tmp_path, cells, name="tree.gds"):
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    lib.add(*cells)
    path = tmp_path / name
    lib.write_gds(str(path))
    return path


def file_scene(path, top="TOP"):
    return Scene.open(str(path), top_cell=top, cache_dir="")


# A hierarchy is described once, {name: (shapes, references)} with children before parents,
# shapes (layer, points) and references dicts of child, origin, rotation (degrees), scaling,
# x_reflection, columns, rows and spacing (columns along x, rows along y, in the parent's frame).
# It becomes a GDSII file through gdstk and a Component hierarchy through veltrane.


def gdstk_cells(description):
    cells = {}
    for name, (shapes, references) in description.items():
        cell = gdstk.Cell(name)
        for layer, points in shapes:
            cell.add(gdstk.Polygon(points, layer=layer))
        for r in references:
            ref = gdstk.Reference(cells[r["child"]], r.get("origin", (0, 0)),
                                  rotation=math.radians(r.get("rotation", 0)),
                                  magnification=r.get("scaling", 1),
                                  x_reflection=r.get("x_reflection", False))
            if r.get("columns", 1) * r.get("rows", 1) > 1:
                sx, sy = r["spacing"]
                ref.repetition = gdstk.Repetition(r.get("columns", 1), r.get("rows", 1),
                                                  v1=(sx, 0), v2=(0, sy))
            cell.add(ref)
        cells[name] = cell
    return list(cells.values())


def components(description):
    made = {}
    for name, (shapes, references) in description.items():
        component = veltrane.Component(name)
        for layer, points in shapes:
            component.add((layer, 0), veltrane.Polygon(points))
        for r in references:
            component.add(veltrane.Reference(
                made[r["child"]], r.get("origin", (0, 0)), rotation=r.get("rotation", 0),
                scaling=r.get("scaling", 1), x_reflection=r.get("x_reflection", False),
                columns=r.get("columns", 1), rows=r.get("rows", 1),
                spacing=r.get("spacing", (0, 0))))
        made[name] = component
    return made


def build(kind, description, tmp_path):
    """The scene of the description's TOP and, by name, the gdstk cells it mirrors placement by
    placement: gdstk's reading of the GDSII file (where gdstk writes an array at an angle that is
    not a multiple of 90 degrees as single references), or the cells gdstk was given."""
    cells = gdstk_cells(description)
    if kind == "component":
        return Scene.from_component(components(description)["TOP"]), {c.name: c for c in cells}
    path = write_gds(tmp_path, cells)
    return file_scene(path), {cell.name: cell for cell in gdstk.read_gds(str(path)).cells}


KINDS = ["file", "component"]


# ------------------------------------------------------------------ independent composition


def instance_offsets(ref):
    """Offsets of a gdstk reference's instances, row by row with the columns inner."""
    rep = ref.repetition
    if rep.size == 0:
        return [(0.0, 0.0)]
    if rep.columns:
        (ax, ay), (bx, by) = ((rep.spacing[0], 0), (0, rep.spacing[1])) if rep.spacing else (
            rep.v1, rep.v2)
        return [(c * ax + r * bx, c * ay + r * by) for r in range(rep.rows)
                for c in range(rep.columns)]
    return [tuple(o) for o in rep.get_offsets()]


def instance_matrix(ref, offset):
    """gdstk's map of one instance: reflect about x, magnify, rotate, then move."""
    c, s = math.cos(ref.rotation), math.sin(ref.rotation)
    m = ref.magnification
    f = -1.0 if ref.x_reflection else 1.0
    return np.array([[m * c, -f * m * s, ref.origin[0] + offset[0]],
                     [m * s, f * m * c, ref.origin[1] + offset[1]],
                     [0.0, 0.0, 1.0]])


def compose(parents, ref):
    """Every instance of `ref` under each parent, parent by parent, cut at the list limit."""
    return [p @ instance_matrix(ref, o) for p in parents for o in instance_offsets(ref)][:LIMIT]


def occurrences(cell, target, parents=None, found=None):
    """World maps of `target` below `cell`: placements in order, depth first, at most LIMIT."""
    parents = [np.eye(3)] if parents is None else parents
    found = [] if found is None else found
    if cell.name == target:
        found.extend(parents[: LIMIT - len(found)])
        return found
    for ref in cell.references:
        if len(found) >= LIMIT:
            break
        occurrences(ref.cell, target, compose(parents, ref), found)
    return found


def mapped_boxes(bounds, matrices):
    (x0, y0), (x1, y1) = bounds
    corners = np.array([(x0, y0, 1), (x1, y0, 1), (x1, y1, 1), (x0, y1, 1)]).T
    boxes = []
    for matrix in matrices:
        moved = matrix @ corners
        boxes.append((*moved[:2].min(axis=1), *moved[:2].max(axis=1)))
    return boxes


def assert_boxes(actual, expected):
    assert len(actual) == len(expected)
    for got in actual:
        assert type(got) is tuple and len(got) == 4 and all(type(v) is float for v in got)
    np.testing.assert_allclose(np.reshape(actual, (-1, 4)), np.reshape(expected, (-1, 4)),
                               rtol=0, atol=1e-9)


def cell_ids(scene):
    return {c["name"]: c["id"] for c in scene.cells()}


# ------------------------------------------------------------------ fixtures


def square(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


# Rotated, mirrored, magnified and arrayed placements on three levels, a cell placed twice
# (SHARED), a cell that cannot reach LEAF (SIDE) and an empty one (EMPTY).
HIERARCHY = {
    "LEAF": ([(1, square(0, 0, 2, 1)), (2, [(0.2, -0.3), (1.8, 0), (1.5, 1.3), (0.5, 1.2)])], []),
    "SHARED": ([(3, square(0, 0, 0.5, 3))], []),
    "MID": (
        [(2, square(-1, -1, 4, 3))],
        [
            {"child": "LEAF", "origin": (0.5, 0.5), "rotation": 30},
            {"child": "LEAF", "origin": (1.0, 0.2), "x_reflection": True, "scaling": 1.5},
            {"child": "LEAF", "origin": (-3, 1), "rotation": 90, "columns": 2, "rows": 3,
             "spacing": (3, 2.5)},
            {"child": "SHARED", "origin": (6, 0)},
        ],
    ),
    "SIDE": ([(4, square(0, 0, 1, 1))], []),
    "EMPTY": ([], []),
    "TOP": (
        [(1, square(0, 0, 1, 1))],
        [
            {"child": "MID", "origin": (2, 2), "rotation": 75, "columns": 3, "rows": 2,
             "spacing": (15.5, 14.5)},
            {"child": "MID", "origin": (7, -30), "rotation": 180, "x_reflection": True,
             "scaling": 0.5},
            {"child": "LEAF", "origin": (3, 9), "rotation": -40, "scaling": 2},
            {"child": "SIDE", "origin": (-20, 0)},
            {"child": "SHARED", "origin": (-10, -10), "rotation": 270},
            {"child": "EMPTY", "origin": (5, 5)},
        ],
    ),
}


def fan(count):
    """TOP placing LEAF `count` times along x."""
    leaf = gdstk.Cell("LEAF")
    leaf.add(gdstk.rectangle((0, 0), (1, 1)))
    top = gdstk.Cell("TOP")
    for i in range(count):
        top.add(gdstk.Reference(leaf, (2 * i, 0)))
    return [leaf, top]


# ------------------------------------------------------------------ occurrence boxes


@pytest.fixture
def hierarchy(tmp_path):
    """The file scene of HIERARCHY."""
    return build("file", HIERARCHY, tmp_path)[0]


@pytest.mark.parametrize("kind", KINDS)
def test_cell_bboxes_are_the_composed_occurrences(kind, tmp_path):
    scene, gds = build(kind, HIERARCHY, tmp_path)
    top = gds["TOP"]
    cells = {c["name"]: c for c in scene.cells()}
    assert np.allclose(cells["LEAF"]["bounds"], gds["LEAF"].bounding_box())  # its own shapes
    for name in ("LEAF", "SHARED", "MID", "SIDE", "TOP"):
        expected = mapped_boxes(cells[name]["bounds"], occurrences(top, name))
        assert_boxes(scene.cell_bboxes(cells[name]["id"]), expected)
    assert len(scene.cell_bboxes(cells["LEAF"]["id"])) == 7 * 8 + 1  # 8 in MID, 7 MIDs, 1 direct
    # The top cell is its own single occurrence; a cell without content has no box.
    ((x0, y0), (x1, y1)) = cells["TOP"]["bounds"]
    assert scene.cell_bboxes(cells["TOP"]["id"]) == [(x0, y0, x1, y1)]
    assert cells["EMPTY"]["bounds_valid"] is False
    assert scene.cell_bboxes(cell_id=cells["EMPTY"]["id"]) == []


def test_cell_bboxes_of_explicit_offsets_from_oasis(tmp_path):
    leaf = gdstk.Cell("LEAF")
    leaf.add(gdstk.rectangle((0, 0), (3, 1)))
    mid = gdstk.Cell("MID")
    ref = gdstk.Reference(leaf, (1, 2), rotation=math.radians(20), magnification=1.25)
    ref.repetition = gdstk.Repetition(offsets=[(7, 1), (-4, 9), (2, -6)])  # and (0, 0)
    mid.add(ref)
    top = gdstk.Cell("TOP")
    top.add(gdstk.Reference(mid, (10, 0), x_reflection=True, columns=2, rows=2, spacing=(40, 30)))
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    lib.add(leaf, mid, top)
    path = tmp_path / "offsets.oas"
    lib.write_oas(str(path))
    scene = file_scene(path)
    placements = {p["child_cell"]: p for p in scene.placements()}
    ids = cell_ids(scene)
    assert placements[ids["LEAF"]]["columns"] == 4 and placements[ids["LEAF"]]["rows"] == 1
    bounds = scene.cells()[ids["LEAF"]]["bounds"]
    read = {cell.name: cell for cell in gdstk.read_oas(str(path)).cells}
    expected = occurrences(read["TOP"], "LEAF")
    assert len(expected) == 16
    assert_boxes(scene.cell_bboxes(ids["LEAF"]), mapped_boxes(bounds, expected))


def test_cell_bboxes_refusals(hierarchy):
    scene = hierarchy
    count = len(scene.cells())
    for bad in (count, -1, 2**64 - 1):  # -1 wraps to 2**64 - 1
        with pytest.raises(ValueError, match=r"^'cell_id' is out of range\.$"):
            scene.cell_bboxes(bad)
    with pytest.raises(TypeError, match=r"^cell_bboxes\(\) argument 1 must be int, not str$"):
        scene.cell_bboxes("0")
    with pytest.raises(TypeError, match=r"^cell_bboxes\(\) missing required argument 'cell_id'"):
        scene.cell_bboxes()


@pytest.mark.parametrize("kind", KINDS)
def test_cell_bboxes_keep_the_first_occurrences_of_a_large_array(kind, tmp_path):
    # 30 x 30 arrays of 3 x 3 arrays: 8100 occurrences, of which the first 2000 are listed in
    # placement order: rows of the outer array outside, its columns, then the inner instances.
    description = {
        "LEAF": ([(1, square(0, 0, 1, 1))], []),
        "MID": ([], [{"child": "LEAF", "columns": 3, "rows": 3, "spacing": (2, 2)}]),
        "TOP": ([], [{"child": "MID", "rotation": 90, "columns": 30, "rows": 30,
                      "spacing": (10, 10)}]),
    }
    scene, gds = build(kind, description, tmp_path)
    boxes = scene.cell_bboxes(cell_ids(scene)["LEAF"])
    assert_boxes(boxes, mapped_boxes(((0, 0), (1, 1)), occurrences(gds["TOP"], "LEAF")))
    assert len(boxes) == LIMIT


def test_cell_bboxes_through_a_deep_chain(deep_chain_gds):
    path, depth = deep_chain_gds
    scene = Scene.open(str(path), cache_dir="")
    assert scene.metadata()["hierarchy_depth"] == depth - 1
    leaf = cell_ids(scene)["C0"]
    (box,) = scene.cell_bboxes(leaf)
    assert box == pytest.approx((depth - 1, 0, depth, 1))


# ------------------------------------------------------------------ the listing


def check_node(node, by_reference):
    if node.get("placeholder"):
        keys = PLACEHOLDER_KEYS + (["bboxes"] if by_reference else [])
        assert list(node) == keys
        return
    assert list(node) == (BOX_NODE_KEYS if by_reference else NODE_KEYS)
    for entry in node["references"]:
        if "placement_id" in entry:
            assert list(entry) == REFERENCE_KEYS
        else:
            assert list(entry) == ["child"]
        check_node(entry["child"], by_reference)


def walk_nodes(node, depth=0):
    yield node, depth
    for entry in node["references"]:
        yield from walk_nodes(entry["child"], depth + 1)


@pytest.mark.parametrize("kind", KINDS)
def test_by_reference_listing_carries_the_composed_boxes(kind, tmp_path):
    scene, gds_cells = build(kind, HIERARCHY, tmp_path)
    top = gds_cells["TOP"]
    cells = scene.cells()
    placements = scene.placements()
    tree = scene.tree(True)
    check_node(tree, True)

    def check(node, gds_cell, matrices):
        record = cells[node["cell_id"]]
        assert node["name"] == record["name"] == gds_cell.name
        assert node["shared"] is False and node["truncated"] is False
        assert node["geometry_count"] == record["geometry_range"][1]
        assert node["effective_geometry_count"] == record["effective_geometry_count"]
        expected = mapped_boxes(record["bounds"], matrices) if record["bounds_valid"] else []
        assert_boxes(node["bboxes"], expected)
        assert node["bboxes_truncated"] is False
        first, count = record["placement_range"]
        assert [e["placement_id"] for e in node["references"]] == list(range(first, first + count))
        for index, entry in enumerate(node["references"]):
            ref = gds_cell.references[index]
            placement = placements[entry["placement_id"]]
            assert entry["reference_index"] == index
            assert (entry["columns"], entry["rows"]) == (placement["columns"], placement["rows"])
            assert entry["child"]["cell_id"] == placement["child_cell"]
            check(entry["child"], gds_cells[ref.cell.name], compose(matrices, ref))

    check(tree, top, [np.eye(3)])
    # Every occurrence is expanded: SHARED under each MID placement (7 instances) and in TOP.
    shared = [n for n, _ in walk_nodes(tree) if n.get("name") == "SHARED"]
    assert len(shared) == (3 if kind == "component" else 8)
    assert sum(len(n["bboxes"]) for n in shared) == 8


@pytest.mark.parametrize("kind", KINDS)
def test_default_listing_expands_each_cell_once(kind, tmp_path):
    scene = build(kind, HIERARCHY, tmp_path)[0]
    tree = scene.tree()
    check_node(tree, False)
    first = {}
    for node, _ in walk_nodes(tree):
        if node["cell_id"] in first:
            assert node["shared"] is True
            assert node["references"] == [] and node["truncated"] is False
        else:
            first[node["cell_id"]] = node
            assert node["shared"] is False
            assert len(node["references"]) == scene.cells()[node["cell_id"]]["placement_range"][1]
    # MID is placed more than once by TOP: listed in full the first time, shared later.
    mids = [e["child"] for e in tree["references"] if e["child"]["name"] == "MID"]
    assert len(mids) == (2 if kind == "component" else 7)
    assert [m["shared"] for m in mids] == [False] + [True] * (len(mids) - 1)
    assert len(mids[0]["references"]) == 4 and mids[1]["references"] == []
    assert tree == scene.tree(False, None, 20000, 0, None)


def test_node_budget_ends_in_a_placeholder(tmp_path):
    scene = file_scene(write_gds(tmp_path, fan(10)))
    for by_reference in (False, True):
        tree = scene.tree(by_reference=by_reference, max_nodes=4)
        check_node(tree, by_reference)
        *listed, placeholder = tree["references"]
        assert [e["reference_index"] for e in listed] == [0, 1, 2]
        expected = {
            "name": "... +7 more references (not shown)",
            "shared": False,
            "geometry_count": 0,
            "effective_geometry_count": 0,
            "placeholder": True,
            "offset": 3,
            "truncated": True,
            "references": [],
        }
        if by_reference:
            expected["bboxes"] = []
        assert placeholder == {"child": expected}
        assert "cell_id" not in placeholder["child"]
        assert tree["truncated"] is True
    # The placeholder's offset lists the rest.
    rest = scene.tree(offset=3, max_nodes=8)
    assert [e["reference_index"] for e in rest["references"]] == list(range(3, 10))
    assert rest["truncated"] is False
    assert scene.tree(max_nodes=1)["references"][0]["child"]["name"] == (
        "... +10 more references (not shown)"
    )


def test_offset_bounds(tmp_path):
    scene = file_scene(write_gds(tmp_path, fan(10)))
    tree = scene.tree(offset=10)
    assert tree["references"] == [] and tree["truncated"] is False
    with pytest.raises(ValueError, match=r"^'offset' exceeds the cell's placement count\.$"):
        scene.tree(offset=11)


def test_reference_limit_without_a_depth_limit(tmp_path):
    scene = file_scene(write_gds(tmp_path, fan(6500)))
    tree = scene.tree(max_nodes=10**9)
    assert len(tree["references"]) == 6001
    assert tree["references"][-1]["child"]["name"] == "... +500 more references (not shown)"
    assert tree["references"][-1]["child"]["offset"] == 6000
    # A depth limit lifts the per-node limit; the node budget of 20000 remains.
    assert len(scene.tree(max_depth=1)["references"]) == 6500


def test_box_budget_of_a_listing(tmp_path):
    # 120 arrays of 100 x 100: every child would carry 2000 boxes; the listing stops at 200000.
    leaf = gdstk.Cell("LEAF")
    leaf.add(gdstk.rectangle((0, 0), (1, 1)))
    top = gdstk.Cell("TOP")
    for i in range(120):
        top.add(gdstk.Reference(leaf, (0, 300 * i), columns=100, rows=100, spacing=(2, 2)))
    scene = file_scene(write_gds(tmp_path, [leaf, top]))
    tree = scene.tree(by_reference=True)
    counts = [len(e["child"]["bboxes"]) for e in tree["references"]]
    assert len(tree["bboxes"]) == 1
    assert counts[:99] == [2000] * 99 and counts[99] == 1999 and counts[100:] == [0] * 20
    assert all(e["child"]["bboxes_truncated"] for e in tree["references"])
    assert sum(counts) + 1 == 200000


def test_array_under_the_root_is_cut_at_2000_boxes(tmp_path):
    leaf = gdstk.Cell("LEAF")
    leaf.add(gdstk.rectangle((0, 0), (1, 1)))
    top = gdstk.Cell("TOP")
    top.add(gdstk.Reference(leaf, (0, 0), columns=100, rows=100, spacing=(2, 3)))
    top.add(gdstk.Reference(leaf, (-5, 0)))
    scene = file_scene(write_gds(tmp_path, [leaf, top]))
    tree = scene.tree(by_reference=True)
    array, single = (e["child"] for e in tree["references"])
    assert (tree["references"][0]["columns"], tree["references"][0]["rows"]) == (100, 100)
    assert len(array["bboxes"]) == LIMIT and array["bboxes_truncated"] is True
    # The first 2000 instances: 20 rows of 100 columns.
    assert array["bboxes"][0] == (0.0, 0.0, 1.0, 1.0)
    assert array["bboxes"][101] == pytest.approx((2.0, 3.0, 3.0, 4.0))
    assert single["bboxes"] == [(-5.0, 0.0, -4.0, 1.0)] and single["bboxes_truncated"] is False
    # A root reached through the array inherits the cut.
    below = scene.tree(by_reference=True, path=[tree["references"][0]["placement_id"]])
    assert below["name"] == "LEAF" and len(below["bboxes"]) == LIMIT
    assert below["bboxes_truncated"] is True


@pytest.mark.parametrize("kind", KINDS)
def test_path_moves_the_root(kind, tmp_path):
    scene, gds = build(kind, HIERARCHY, tmp_path)
    top = gds["TOP"]
    tree = scene.tree(by_reference=True)
    mirrored = max(i for i, ref in enumerate(top.references) if ref.cell.name == "MID")
    mid_entry = tree["references"][mirrored]  # the mirrored, magnified MID
    leaf_entry = mid_entry["child"]["references"][2]  # its LEAF array
    below = scene.tree(by_reference=True, path=(mid_entry["placement_id"],))
    assert below == mid_entry["child"]
    below = scene.tree(True, [mid_entry["placement_id"], leaf_entry["placement_id"]])
    assert below == leaf_entry["child"]
    matrices = compose(compose([np.eye(3)], top.references[mirrored]),
                       top.references[mirrored].cell.references[2])
    leaf_bounds = scene.cells()[below["cell_id"]]["bounds"]
    assert_boxes(below["bboxes"], mapped_boxes(leaf_bounds, matrices))
    # Offsets apply to the root's references.
    listed = scene.tree(path=[mid_entry["placement_id"]], offset=2)
    assert [e["reference_index"] for e in listed["references"]] == [2, 3]
    assert scene.tree(path=[]) == scene.tree()


@pytest.mark.parametrize(
    "path, error, message",
    [
        (5, TypeError, r"^'path' must be a sequence of placement IDs\.$"),
        ([10**6], ValueError, r"^Tree path does not belong to the current cell\.$"),
        ([-1], OverflowError, r"^can't convert negative int to unsigned$"),
        (["0"], TypeError, r"^an integer is required$"),
        ([1.0], TypeError, r"^an integer is required$"),
    ],
)
def test_path_refusals(hierarchy, path, error, message):
    scene = hierarchy
    with pytest.raises(error, match=message):
        scene.tree(path=path)


def test_path_must_follow_the_hierarchy(hierarchy):
    scene = hierarchy
    tree = scene.tree()
    mid_id = tree["references"][0]["placement_id"]
    leaf_in_mid = tree["references"][0]["child"]["references"][0]["placement_id"]
    message = r"^Tree path does not belong to the current cell\.$"
    with pytest.raises(ValueError, match=message):
        scene.tree(path=[leaf_in_mid])  # a placement of MID, not of TOP
    with pytest.raises(ValueError, match=message):
        scene.tree(path=[mid_id, mid_id])
    with pytest.raises(ValueError, match=message):
        scene.tree(path=[mid_id, leaf_in_mid, leaf_in_mid])  # LEAF places nothing


def test_depth_limit(hierarchy):
    scene = hierarchy
    tree = scene.tree(max_depth=1)
    assert tree["references"]
    for entry in tree["references"]:
        child = entry["child"]
        assert child["references"] == [] and child["truncated"] is False
    boxed = scene.tree(by_reference=True, max_depth=1)
    assert boxed["bboxes"] == [] and boxed["bboxes_truncated"] is False
    full = scene.tree(by_reference=True)
    for entry, full_entry in zip(boxed["references"], full["references"]):
        assert entry["child"]["bboxes"] == full_entry["child"]["bboxes"]
    two = scene.tree(by_reference=True, max_depth=2)
    assert all(n["bboxes"] == [] for n, depth in walk_nodes(two) if depth != 2)
    assert any(n["bboxes"] for n, depth in walk_nodes(two) if depth == 2)
    assert scene.tree(max_depth=0) == scene.tree(max_depth=None) == scene.tree()
    assert scene.tree(True, max_depth=0) == full


def test_listing_of_a_deep_chain_stops_at_depth_eleven(deep_chain_gds):
    path, depth = deep_chain_gds
    scene = Scene.open(str(path), cache_dir="")
    nodes = list(walk_nodes(scene.tree()))
    assert len(nodes) == 13  # depths 0 to 11, and the placeholder below depth 11
    last, last_depth = nodes[11]
    assert last_depth == 11 and last["name"] == f"C{depth - 1 - 11}"
    assert last["truncated"] is True
    assert last["references"][0]["child"]["name"] == "... +1 more references (not shown)"
    limited = list(walk_nodes(scene.tree(max_depth=12)))
    assert len(limited) == 13 and limited[-1][0]["references"] == []
    assert limited[-1][0]["truncated"] is False


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"max_nodes": 0}, ValueError, r"^'max_nodes' must be greater than zero\.$"),
        ({"max_nodes": -5}, ValueError, r"^'max_nodes' must be greater than zero\.$"),
        ({"offset": -1}, ValueError, r"^'offset' must not be negative\.$"),
        ({"max_depth": 13}, ValueError, r"^'max_depth' exceeds the tree depth limit\.$"),
        ({"max_depth": 2**70}, OverflowError, r"^Python int too large to convert to C size_t$"),
        ({"max_depth": -1}, OverflowError, r"^can't convert negative value to size_t$"),
        ({"max_depth": 1.5}, TypeError, r"^an integer is required$"),
        ({"max_nodes": 1.5}, TypeError, r"^'float' object cannot be interpreted as an integer$"),
        ({"offset": "1"}, TypeError, r"^'str' object cannot be interpreted as an integer$"),
        ({"colour": 1}, TypeError, f"^{unknown_keyword('tree', 'colour')}$"),
    ],
)
def test_tree_argument_refusals(hierarchy, kwargs, error, message):
    scene = hierarchy
    with pytest.raises(error, match=message):
        scene.tree(**kwargs)


def test_tree_positional_arguments_and_truth_values(hierarchy):
    scene = hierarchy
    assert scene.tree(1, None, 20000, 0, 12) == scene.tree(by_reference=True, max_depth=12)
    assert scene.tree([]) == scene.tree()
    assert "bboxes" in scene.tree("yes")
    assert scene.tree(max_nodes=10**12) == scene.tree()


def test_damaged_placements_fail_the_listing(tmp_path):
    path = write_gds(tmp_path, gdstk_cells(HIERARCHY))
    cache = tmp_path / "cache"
    file_scene_cached = Scene.open(str(path), top_cell="TOP", cache_dir=str(cache))
    leaf = cell_ids(file_scene_cached)["LEAF"]
    (sidecar,) = cache.glob("*.vtvs")
    data = bytearray(sidecar.read_bytes())
    offset, size = struct.unpack_from("<QQ", data, 40 + 24 * 5 + 8)  # placements
    assert size > 0
    data[offset + 20] ^= 0xFF
    sidecar.write_bytes(bytes(data))
    message = r"^Viewport scene sidecar validation failed\.$"
    for call in (lambda s: s.tree(), lambda s: s.tree(True), lambda s: s.cell_bboxes(leaf)):
        scene = Scene.open(str(path), top_cell="TOP", cache_dir=str(cache))
        assert scene.metadata()["cache_hit"] is True
        with pytest.raises(RuntimeError, match=message):
            call(scene)
        with pytest.raises(RuntimeError, match=message):
            scene.tree(max_depth=1)


def test_listings_run_beside_other_threads(hierarchy):
    scene = hierarchy
    expected = (scene.tree(True), scene.cell_bboxes(0))
    results = []

    def work():
        for _ in range(20):
            results.append((scene.tree(True), scene.cell_bboxes(0)))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(results) == 80 and all(result == expected for result in results)


def long_walks(tmp_path):
    """A scene with a long cell_bboxes walk and a long by-reference listing, and the cell to ask
    for: a chain of pairs, from whose twelfth level down every cell is reached 2000 times, and
    beside it 130 arrays of 2000 instances of a cell placing LEAF 150 times (19500 nodes)."""
    cells = [gdstk.Cell("C0")]
    cells[0].add(gdstk.rectangle((0, 0), (1, 1)))
    for i in range(1, 3000):
        cell = gdstk.Cell(f"C{i}")
        cell.add(gdstk.Reference(cells[-1], (0, 0), columns=2, rows=1, spacing=(1e-3, 0)))
        cells.append(cell)
    mid = gdstk.Cell("MID")
    mid.add(*[gdstk.Reference(cells[0], (i, 0)) for i in range(150)])
    top = gdstk.Cell("TOP")
    top.add(gdstk.Reference(cells[-1]))
    top.add(*[gdstk.Reference(mid, (0, 10 * i), columns=20, rows=100, spacing=(200, 2000))
              for i in range(130)])
    scene = file_scene(write_gds(tmp_path, cells + [mid, top]))
    return scene, cell_ids(scene)["C0"]


def test_long_walks_release_the_interpreter_lock(tmp_path):
    scene, bottom = long_walks(tmp_path)
    for call in (lambda: scene.cell_bboxes(bottom), lambda: scene.tree(True)):
        _, steps, _ = run_beside_thread(call, lambda: None)
        assert steps > 0


@needs_ctrl_c
def test_ctrl_c_stops_a_long_walk(tmp_path):
    scene, bottom = long_walks(tmp_path)
    for call in (lambda: scene.cell_bboxes(bottom), lambda: scene.tree(True)):
        interrupt = ctrl_c_once()
        with pytest.raises(KeyboardInterrupt, match="^$"):
            run_beside_thread(call, interrupt)
        assert interrupt.sent
    assert len(scene.cell_bboxes(bottom)) == LIMIT  # later calls run normally
