"""Hierarchical viewport queries, decoded from their packet bytes."""

import math
import struct

import gdstk
import numpy as np
import pytest

import veltrane
from veltrane import extension as ext

Scene = ext._ViewportScene

SECTION_IDS = [2, 3, 5, 7, 8, 9]
STOPPED, STEP_BUDGET = 16, 32


pytestmark = pytest.mark.usefixtures("quiet_default_technology")


def _take(section, offset, fmt, count):
    """`count` records of struct format `fmt` from `offset`, and the offset after them."""
    size = struct.calcsize("<" + fmt)
    records = [struct.unpack_from("<" + fmt, section, offset + k * size) for k in range(count)]
    return records, offset + count * size


def _image(section):
    if not section:
        return None
    x0, y0, x1, y1, w, h, pixel_format, stride = struct.unpack_from("<4d4I", section, 0)
    assert pixel_format == 1 and stride == 4 * w
    assert len(section) == 48 + 4 * w * h
    pixels = np.frombuffer(section, np.uint8, offset=48).reshape(h, w, 4)
    return {"box": (x0, y0, x1, y1), "pixels": pixels}


def decode_query(data):
    """Every section of a query packet, checking the framing and each section's exact size."""
    assert data[:4] == b"VTLV"
    version, zero, kind, variant, count, generation, total = struct.unpack_from(
        "<BBBBIQQ", data, 4
    )
    assert (version, zero, kind, count) == (1, 0, 2, 6)
    assert total == len(data)
    offset = 28 + 24 * count
    sections = {}
    for k in range(count):
        section_id, reserved, start, size = struct.unpack_from("<IIQQ", data, 28 + 24 * k)
        assert reserved == 0 and start == offset and section_id == SECTION_IDS[k]
        sections[section_id] = data[start : start + size]
        offset += size
    assert offset == total
    packet = {"variant": variant, "generation": generation}

    s = sections[2]
    reserved, groups, boxes, represented, ox, oy = struct.unpack_from("<4I2d", s, 0)
    assert reserved == 0
    group_entries, at = _take(s, 32, "2I", groups)
    instances = {}
    for slot, n in group_entries:
        records, at = _take(s, at, "6f", n)
        instances[slot] = np.array(records, dtype=np.float64).reshape(n, 6)
    box_entries, at = _take(s, at, "2I8f", boxes)
    assert at == len(s) == 32 + 8 * groups + 24 * sum(len(v) for v in instances.values()) + 40 * boxes
    assert [slot for slot, _ in group_entries] == sorted(instances) and all(
        n > 0 for _, n in group_entries
    )
    packet.update(origin=(ox, oy), represented=represented, instances=instances, boxes=box_entries)

    s = sections[3]
    t, e, n, reserved, iox, ioy = struct.unpack_from("<4I2d", s, 0)
    assert reserved == 0 and (iox, ioy) == (ox, oy)
    assert len(s) == 32 + 20 * (t + e) + 40 * n
    batch_at = 32 + 20 * (t + e)
    batches, _ = _take(s, batch_at, "6I4f", n)
    assert sum(b[3] for b in batches) == t and sum(b[4] for b in batches) == e
    packet["inline"] = {
        "triangles": np.frombuffer(s, np.float32, count=2 * t, offset=32).reshape(t, 2),
        "edges": np.frombuffer(s, np.float32, count=2 * e, offset=32 + 20 * t).reshape(e, 2),
        "batches": batches,
    }

    s = sections[5]
    vox, voy, m, listed, r0, r1 = struct.unpack_from("<2d4I", s, 0)
    assert (r0, r1) == (0, 0) and (vox, voy) == (ox, oy)
    assert len(s) == 32 + 12 * m + 24 * listed
    groups5, at = _take(s, 32, "3I", m)
    overlays = {}
    first = 0
    for cell, start, n in groups5:
        assert start == first and n > 0
        records, at = _take(s, at, "6f", n)
        overlays[cell] = np.array(records, dtype=np.float64).reshape(n, 6)
        first += n
    assert first == listed and [g[0] for g in groups5] == sorted(overlays)
    packet["overlays"] = overlays

    s = sections[7]
    aox, aoy, proxies, blocks, proxy_size, block_size, r0, r1 = struct.unpack_from("<2d6I", s, 0)
    assert (aox, aoy) == (ox, oy) and (proxy_size, block_size, r0, r1) == (40, 64, 0, 0)
    assert len(s) == 40 + 40 * proxies + 64 * blocks
    packet["proxies"], at = _take(s, 40, "4I6f", proxies)
    packet["blocks"], at = _take(s, at, "6I10f", blocks)

    packet["density"] = _image(sections[8])
    packet["field"] = _image(sections[9])
    if packet["density"] is not None:
        assert 1 <= packet["density"]["pixels"].shape[1] <= 256
    assert bool(variant & 1) == bool(box_entries)
    assert bool(variant & 8) == (packet["field"] is not None)
    return packet


def apply(transform, x, y):
    a, c, b, d, tx, ty = transform
    return a * x + b * y + tx, c * x + d * y + ty


# ------------------------------------------------------------------ a layout written by gdstk


@pytest.fixture(scope="module")
def arrayed_gds(tmp_path_factory):
    """A leaf square arrayed, rotated, mirrored and magnified under a top cell with a label."""
    lib = gdstk.Library(unit=1e-6, precision=1e-11)
    leaf = lib.new_cell("LEAF")
    leaf.add(gdstk.rectangle((0, 0), (1, 0.5), layer=1))
    leaf.add(gdstk.Label("L", (0.5, 0.25), layer=1))
    mid = lib.new_cell("MID")
    mid.add(gdstk.rectangle((-0.5, -0.5), (0.25, 0.25), layer=2))
    mid.add(gdstk.Reference(leaf, (3, 1), rotation=math.pi / 2, magnification=2,
                            x_reflection=True))
    top = lib.new_cell("TOP")
    top.add(gdstk.rectangle((-2, -2), (-1, -1), layer=3))
    top.add(gdstk.Reference(leaf, (0, 0), columns=4, rows=3, spacing=(2, 1.5)))
    top.add(gdstk.Reference(mid, (10, 0), rotation=math.pi / 6, columns=2, rows=2,
                            spacing=(6, 5)))
    path = tmp_path_factory.mktemp("query") / "arrayed.gds"
    lib.write_gds(str(path))
    written = {c.name: c for c in gdstk.read_gds(str(path)).cells}
    flat = written["TOP"].copy("FLAT").flatten()
    boxes = {}
    for polygon in flat.polygons:
        boxes.setdefault(polygon.layer, []).append(polygon.bounding_box())
    return {"path": str(path), "boxes": boxes, "labels": flat.labels}


def open_scene(path):
    return Scene.open(path, cache_dir="")


@pytest.mark.parametrize("max_depth", [0, 3])
def test_cached_and_in_memory_scenes_send_the_same_query(tmp_path, max_depth):
    """Cells whose first shape lies on a higher layer than later ones: summary boxes take a
    cell's layer colour, which must not depend on whether the scene came from a sidecar."""
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    top = lib.new_cell("TOP")
    for c in range(40):
        cell = lib.new_cell(f"C{c}")
        for k, layer in enumerate((3, 1, 2)):
            cell.add(gdstk.rectangle((k, 0), (k + 0.5, 0.5 + c * 0.01), layer=layer))
        top.add(gdstk.Reference(cell, ((c % 8) * 4.0, (c // 8) * 4.0)))
    path = str(tmp_path / "layers.gds")
    lib.write_gds(path)
    cache = str(tmp_path / "cache")
    scenes = [Scene.open(path, cache_dir=""), Scene.open(path, cache_dir=cache),
              Scene.open(path, cache_dir=cache)]
    assert scenes[2].metadata()["cache_hit"] is True
    (x0, y0), (x1, y1) = scenes[0].metadata()["bounds"]
    packets = [scene.query(x0, y0, x1, y1, generation=1, max_depth=max_depth, max_instances=4,
                           viewport_width=800, viewport_height=600) for scene in scenes]
    assert decode_query(packets[0])["boxes"]
    assert packets[1] == packets[0] and packets[2] == packets[0]


def slot_boxes(scene, packet):
    """World boxes of the drawn slot instances, keyed by layer number."""
    cells = scene.cells()
    layers = scene.layers()
    records = scene.geometry()["records"]
    result = {}
    for cell in cells:
        slot = cell["geometry_slot"]
        if slot < 0 or slot not in packet["instances"]:
            continue
        (bx0, by0), (bx1, by1) = cell["bounds"]
        ax, ay = (bx0 + bx1) / 2, (by0 + by1) / 2
        first, count = cell["geometry_range"]
        for transform in packet["instances"][slot]:
            # The written translation places the anchor; the linear part maps anchor offsets.
            a, c, b, d, tx, ty = transform
            tx += packet["origin"][0]
            ty += packet["origin"][1]
            for record in records[first : first + count]:
                (x0, y0), (x1, y1) = record["bounds"]
                corners = [apply((a, c, b, d, tx, ty), x - ax, y - ay)
                           for x, y in ((x0, y0), (x1, y0), (x1, y1), (x0, y1))]
                xs, ys = zip(*corners)
                layer = layers[record["layer"]]["layer"][0]
                result.setdefault(layer, []).append((min(xs), min(ys), max(xs), max(ys)))
    return result


def same_boxes(got, expected, tolerance=2e-5):
    got = sorted(tuple(round(v, 3) for v in box) for box in got)
    want = sorted(tuple(round(v, 3) for v in np.ravel(box)) for box in expected)
    assert len(got) == len(want)
    assert np.allclose(np.array(got), np.array(want), atol=tolerance + 1e-3)


def test_full_detail_instances_reproduce_the_flattened_layout(arrayed_gds):
    scene = open_scene(arrayed_gds["path"])
    packet = decode_query(scene.query(-5, -5, 40, 30, generation=77))
    assert packet["generation"] == 77 and packet["variant"] == 0
    assert packet["boxes"] == [] and packet["proxies"] == [] and packet["blocks"] == []
    drawn = slot_boxes(scene, packet)
    assert sorted(drawn) == sorted(arrayed_gds["boxes"])
    for layer, boxes in arrayed_gds["boxes"].items():
        same_boxes(drawn[layer], boxes)
    total = sum(len(v) for v in arrayed_gds["boxes"].values())
    assert packet["represented"] == total
    # Labels: one overlay transform per leaf occurrence, placing the label where gdstk has it.
    leaf = next(c for c in scene.cells() if c["name"] == "LEAF")["id"]
    ox, oy = packet["origin"]
    placed = sorted(
        (round(x + ox, 4), round(y + oy, 4))
        for x, y in (apply(t, 0.5, 0.25) for t in packet["overlays"][leaf])
    )
    expected = sorted(tuple(round(v, 4) for v in label.origin) for label in arrayed_gds["labels"])
    assert placed == expected


def test_reversed_corners_give_the_same_packet(arrayed_gds):
    scene = open_scene(arrayed_gds["path"])
    assert scene.query(40, 30, -5, -5) == scene.query(-5, -5, 40, 30)


def test_zoomed_query_cuts_lattices_to_the_visible_instances(arrayed_gds):
    scene = open_scene(arrayed_gds["path"])
    box = (1.9, 1.4, 2.95, 1.95)  # meets only the leaf at column 1, row 1
    packet = decode_query(scene.query(*box))
    drawn = slot_boxes(scene, packet)
    visible = {
        layer: [b for b in boxes if b[0][0] <= box[2] and b[1][0] >= box[0]
                and b[0][1] <= box[3] and b[1][1] >= box[1]]
        for layer, boxes in arrayed_gds["boxes"].items()
    }
    assert len(visible[1]) == 1 and not visible[2] and not visible[3]
    same_boxes(drawn[1], visible[1])
    # A drawn slot instance is a whole cell: the top cell's own square comes with it.
    assert len(drawn[3]) == 1 and 2 not in drawn


def test_spent_instance_budget_becomes_summary_boxes(arrayed_gds):
    scene = open_scene(arrayed_gds["path"])
    full = decode_query(scene.query(-5, -5, 40, 30))
    packet = decode_query(scene.query(-5, -5, 40, 30, max_instances=1))
    assert sum(len(v) for v in packet["instances"].values()) == 1
    assert packet["variant"] & 1 and packet["boxes"]
    # The boxes stand for everything not drawn: together they cover every flattened shape.
    origin = packet["origin"]
    boxes = [(ox + origin[0], oy + origin[1], ox + origin[0] + w, oy + origin[1] + h)
             for _, kind, ox, oy, w, h, *_ in packet["boxes"]]
    drawn = slot_boxes(scene, packet)
    for layer, shapes in full_shapes(scene, full).items():
        for shape in shapes:
            covered = any(b[0] - 1e-4 <= shape[0] and b[1] - 1e-4 <= shape[1]
                          and shape[2] <= b[2] + 1e-4 and shape[3] <= b[3] + 1e-4
                          for b in boxes + drawn.get(layer, []))
            assert covered, (layer, shape)
    assert packet["represented"] == full["represented"]


def full_shapes(scene, packet):
    return slot_boxes(scene, packet)


def test_depth_limit_keeps_the_top_cell_content(arrayed_gds):
    scene = open_scene(arrayed_gds["path"])
    packet = decode_query(scene.query(-5, -5, 40, 30, max_depth=1))
    assert sorted(slot_boxes(scene, packet)) == [3]
    assert packet["overlays"] == {}


# ------------------------------------------------------------------ level of detail


def lattice_scene(columns, rows, pitch, size=1.0, rotation=0):
    leaf = veltrane.Component("LEAF")
    leaf.add((1, 0), veltrane.Rectangle((0, 0), (size, size)))
    top = veltrane.Component("TOP")
    top.add(veltrane.Reference(leaf, (0, 0), rotation=rotation, columns=columns, rows=rows,
                               spacing=(pitch, pitch)))
    return Scene.from_component(top)


def test_distant_lattice_is_painted_into_the_density_image():
    scene = lattice_scene(1000, 1000, 2.0)
    view = (-500.0, -250.0, 3500.0, 1750.0)  # 40 µm per pixel, an instance is 0.025 pixel
    packet = decode_query(scene.query(*view, viewport_width=100, viewport_height=50,
                                      min_cell_pixels=4))
    density = packet["density"]
    assert density["box"] == view and density["pixels"].shape == (50, 100, 4)
    assert packet["instances"] == {} and packet["boxes"] == []
    assert packet["represented"] == 1000 * 876  # rows above y = 1750 are outside
    # Reference: the exact fraction of each pixel covered by the squares, axis by axis.
    def axis(lo, step, n, pixels):
        edges = lo + step * np.arange(pixels + 1)
        starts = 2.0 * np.arange(n)
        overlap = np.clip(np.minimum(edges[1:, None], starts + 1.0)
                          - np.maximum(edges[:-1, None], starts), 0, None)
        return overlap.sum(axis=1) / step
    fx = axis(view[0], 40.0, 1000, 100)
    fy = axis(view[1], 40.0, 1000, 50)
    q = fy[:, None] * fx[None, :]
    [red, green, blue, alpha] = [layer["color"] for layer in scene.layers()
                                 if layer["layer"] == (1, 0)][0]
    o = np.where(q < 1 / 255, 1 / 255, np.minimum(q, 1.0)) * alpha / 255
    o = np.where(q > 0, o, 0)
    a = np.maximum(o, 1 / 255)
    expected_alpha = np.where(o > 0, np.rint(a * 255), 0)
    got = density["pixels"]
    assert np.array_equal(got[..., 3] > 0, q > 0)
    assert np.abs(got[..., 3].astype(int) - expected_alpha).max() <= 1
    assert np.abs(got[q > 0][:, 0].astype(int) - np.rint(red / 255 * a[q > 0] * 255)).max() <= 1


@pytest.mark.parametrize(
    "viewport, size", [((1920, 1080), (256, 144)), ((100, 50), (100, 50)), ((0.5, 0.5), (1, 1))]
)
def test_density_image_size_follows_the_viewport(viewport, size):
    scene = lattice_scene(1000, 1000, 2.0)
    packet = decode_query(scene.query(-10, -10, 40000, 40000, viewport_width=viewport[0],
                                      viewport_height=viewport[1], min_cell_pixels=4))
    assert packet["density"]["pixels"].shape[1::-1] == size


def test_lattice_below_the_minimum_size_becomes_an_atlas_block():
    scene = lattice_scene(1000, 1000, 2.0)
    # An instance is 0.5 pixel at most: tier 2, drawn from the leaf's atlas recipe.
    packet = decode_query(scene.query(-10, -10, 1990, 990, viewport_width=1000,
                                      viewport_height=500, min_cell_pixels=4))
    [block] = packet["blocks"]
    cell, tier, slot, flag, columns, rows, a, c, b, d, tx, ty, csx, csy, rsx, rsy = block
    assert (cell, tier, slot, flag) == (1, 2, scene.cells()[1]["geometry_slot"], 0)
    assert (columns, rows) == (996, 496)  # instances touching the box count
    assert (a, c, b, d) == (1, 0, 0, 1) and (tx, ty) == (10, 10)  # relative to (-10, -10)
    assert (csx, csy, rsx, rsy) == (2, 0, 0, 2)
    assert packet["represented"] == 996 * 496 and packet["instances"] == {}


def test_lattice_past_the_instance_budget_becomes_a_full_detail_block():
    scene = lattice_scene(1000, 1000, 2.0)
    # Instances are 5 pixels wide (full detail), but far more than the budget are visible.
    options = dict(viewport_width=1000, viewport_height=1000, min_cell_pixels=4, max_instances=100)
    packet = decode_query(scene.query(0.5, 0.5, 200.5, 200.5, **options))
    [block] = packet["blocks"]
    assert block[:6] == (1, 2, scene.cells()[1]["geometry_slot"], 0, 101, 101)
    assert packet["instances"] == {} and packet["represented"] == 101 * 101
    # With a hidden layer there is no atlas: one summary box instead.
    hidden = decode_query(scene.query(0.5, 0.5, 200.5, 200.5, hidden_layers=[(9, 9)], **options))
    assert hidden["blocks"] == [] and len(hidden["boxes"]) == 1


def test_hidden_layer_turns_density_into_a_summary_box():
    leaf = veltrane.Component("LEAF")
    leaf.add((1, 0), veltrane.Rectangle((0, 0), (1, 1)))
    leaf.add((2, 0), veltrane.Rectangle((0, 0), (0.5, 0.5)))
    top = veltrane.Component("TOP")
    top.add(veltrane.Reference(leaf, (0, 0), columns=1000, rows=1000, spacing=(2, 2)))
    scene = Scene.from_component(top)
    packet = decode_query(scene.query(-10, -10, 4000, 4000, viewport_width=100,
                                      viewport_height=100, min_cell_pixels=4,
                                      hidden_layers=[(2, 0)], max_instances=10))
    assert packet["density"] is None
    assert packet["boxes"] and packet["variant"] & 1


def test_zero_min_cell_pixels_draws_everything_in_detail():
    scene = lattice_scene(20, 10, 2.0)
    packet = decode_query(scene.query(-1, -1, 41, 21, viewport_width=10, viewport_height=10))
    assert sum(len(v) for v in packet["instances"].values()) == 200
    assert packet["density"] is None and packet["proxies"] == [] and packet["blocks"] == []


# ------------------------------------------------------------------ overlays


def test_overlays_of_one_visible_lattice_instance():
    leaf = veltrane.Component("LEAF")
    leaf.add((1, 0), veltrane.Rectangle((0, 0), (1, 1)))
    leaf.add(veltrane.Label("x", (0.5, 0.5)))
    top = veltrane.Component("TOP")
    top.add(veltrane.Reference(leaf, (0, 0), columns=10, rows=10, spacing=(2, 2)))
    scene = Scene.from_component(top)
    packet = decode_query(scene.query(4.2, 6.2, 4.8, 6.8))
    [(cell, transforms)] = packet["overlays"].items()
    assert cell == 1 and len(transforms) == 1
    x, y = apply(transforms[0], 0.5, 0.5)
    assert (x + packet["origin"][0], y + packet["origin"][1]) == pytest.approx((4.5, 6.5))
    limited = decode_query(scene.query(-1, -1, 21, 21, max_instances=1))
    assert limited["variant"] & 4
    assert sum(len(v) for v in limited["overlays"].values()) == 1


@pytest.fixture
def labelled_lattice():
    leaf = veltrane.Component("LEAF")
    leaf.add((1, 0), veltrane.Rectangle((0, 0), (1, 1)))
    leaf.add((3, 0), veltrane.Label("leaf", (0.5, 0.5)))
    top = veltrane.Component("TOP")
    top.add((2, 0), veltrane.Label("top", (-1, -1)))
    top.add(veltrane.Reference(leaf, (0, 0), columns=10, rows=10, spacing=(2, 2)))
    return Scene.from_component(top)


@pytest.mark.parametrize(
    "options, top_listed, leaf_listed",
    [
        ({}, 1, 100),
        ({"hidden_layers": [(3, 0)]}, 1, 0),  # the leaf's only label is hidden
        ({"max_depth": 1}, 1, 0),
        ({"hidden_references": [[0]]}, 1, 0),
        # The leaf is below the minimum size on screen: its overlays are not listed.
        ({"viewport_width": 40, "viewport_height": 40, "min_cell_pixels": 4}, 1, 0),
        ({"viewport_width": 400, "viewport_height": 400, "min_cell_pixels": 4}, 1, 100),
    ],
)
def test_overlay_filters(labelled_lattice, options, top_listed, leaf_listed):
    packet = decode_query(labelled_lattice.query(-2, -2, 20, 20, **options))
    overlays = packet["overlays"]
    assert len(overlays.get(0, [])) == top_listed
    assert len(overlays.get(1, [])) == leaf_listed


# ------------------------------------------------------------------ budgets


def huge_array(hidden_child=False, label=False):
    """10^5 × 10^5 instances of a rotated leaf."""
    leaf = veltrane.Component("LEAF")
    leaf.add((1, 0), veltrane.Rectangle((0, 0), (1, 1)))
    if label:
        leaf.add(veltrane.Label("x", (0.5, 0.5)))
    if hidden_child:
        extra = veltrane.Component("EXTRA")
        extra.add((2, 0), veltrane.Rectangle((0, 0), (0.5, 0.5)))
        leaf.add(veltrane.Reference(extra, (0.2, 0.2)))
    top = veltrane.Component("TOP")
    top.add(veltrane.Reference(leaf, (0, 0), rotation=30, columns=100000, rows=100000,
                               spacing=(2, 3)))
    return Scene.from_component(top)


@pytest.mark.parametrize(
    "hidden_child, view",
    [
        # Expanding this part of the array fits the largest instance budget, not the steps.
        (False, (50000, 50000, 100000, 100000)),
        # A hidden cell below the leaf makes every instance path-dependent, so all expand.
        (True, (-10, -10, 200010, 300010)),
    ],
)
def test_huge_array_ends_at_the_step_budget(hidden_child, view):
    scene = huge_array(hidden_child)
    options = {"max_instances": 2**32 - 1}
    if hidden_child:
        options["hidden_cells"] = [c["id"] for c in scene.cells() if c["name"] == "EXTRA"]
    packet = decode_query(scene.query(*view, **options))
    assert packet["variant"] & (STOPPED | STEP_BUDGET) == STOPPED | STEP_BUDGET
    assert 0 < sum(len(v) for v in packet["instances"].values()) < 4000000


def test_overlays_of_a_huge_array_end_at_the_step_budget():
    scene = huge_array(label=True)
    packet = decode_query(scene.query(-10, -10, 200010, 300010, max_instances=2**32 - 1))
    assert len(packet["boxes"]) == 1  # the geometry is summarised ...
    assert packet["variant"] & (STOPPED | STEP_BUDGET) == STOPPED | STEP_BUDGET
    listed = sum(len(v) for v in packet["overlays"].values())  # ... the overlays are cut
    assert 0 < listed < 4000000


def test_full_view_of_a_huge_array_is_one_box():
    scene = huge_array()
    packet = decode_query(scene.query(-10, -10, 200010, 300010))
    assert packet["variant"] & (STOPPED | STEP_BUDGET) == 0
    assert packet["represented"] == 0xFFFFFFFF and packet["variant"] & 2
    assert len(packet["boxes"]) == 1


@pytest.fixture(scope="module")
def chain_gds(tmp_path_factory):
    """A chain of 10^5 cells, each placing the next; the bottom one draws a square and places a
    small cell H."""
    depth = 100000
    lib = gdstk.Library()
    hidden = lib.new_cell("H")
    hidden.add(gdstk.rectangle((0.2, 0.2), (0.4, 0.4), layer=2))
    previous = lib.new_cell("C0")
    previous.add(gdstk.rectangle((0, 0), (1, 1), layer=1))
    previous.add(gdstk.Reference(hidden))
    for i in range(1, depth):
        cell = lib.new_cell(f"C{i}")
        cell.add(gdstk.Reference(previous, (1, 0)))
        previous = cell
    path = tmp_path_factory.mktemp("chain") / "chain.gds"
    lib.write_gds(str(path))
    return str(path), depth


@pytest.mark.parametrize(
    "options",
    [
        {},
        {"hidden_layers": [(7, 0)]},
        {"hidden_cells": ["H"]},  # every cell of the chain reaches it: no summary shortcut
        {"max_depth": 200000, "min_cell_pixels": 1, "viewport_width": 10,
         "viewport_height": 10},
    ],
)
def test_query_through_a_deep_hierarchy(chain_gds, options):
    path, depth = chain_gds
    scene = open_scene(path)
    cells = {c["name"]: c for c in scene.cells()}
    if "hidden_cells" in options:
        options = {"hidden_cells": [cells[name]["id"] for name in options["hidden_cells"]]}
    packet = decode_query(scene.query(depth - 2.5, -1.0, depth + 0.5, 2.0, **options))
    assert packet["variant"] & STEP_BUDGET == 0
    slot = cells["C0"]["geometry_slot"]
    [transform] = packet["instances"][slot]
    x, y = apply(transform, 0, 0)
    assert (x + packet["origin"][0], y + packet["origin"][1]) == pytest.approx((depth - 0.5, 0.5))
    # H is drawn as a slot instance, or as an atlas block once it is below 1.6 pixels.
    h = cells["H"]
    drawn_h = len(packet["instances"].get(h["geometry_slot"], [])) + sum(
        1 for block in packet["blocks"] if block[0] == h["id"]
    )
    assert drawn_h == (0 if "hidden_cells" in options else 1)


# ------------------------------------------------------------------ requests


@pytest.fixture
def small_scene():
    return lattice_scene(3, 2, 2.0)


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((0.0, 0.0, 1.0, 1.0, 5), {}, TypeError, "Viewport query options are keyword-only."),
        ((0.0, math.nan, 1.0, 1.0), {}, ValueError, "Viewport query bounds must be finite."),
        ((0.0, 0.0, math.inf, 1.0), {}, ValueError, "Viewport query bounds must be finite."),
        ((0.0, 0.0, 1.0, 1.0), {"viewport_width": -1.0}, ValueError,
         "Viewport dimensions and minimum cell pixels must be finite and non-negative."),
        ((0.0, 0.0, 1.0, 1.0), {"min_cell_pixels": math.nan}, ValueError,
         "Viewport dimensions and minimum cell pixels must be finite and non-negative."),
        ((0.0, 0.0, 1.0, 1.0), {"hidden_layers": [(1, 0, 0)]}, TypeError,
         "Each hidden layer must contain 2 integers."),
        ((0.0, 0.0, 1.0, 1.0), {"hidden_layers": [(2**32, 0)]}, ValueError,
         "Hidden layer values must fit uint32."),
        ((0.0, 0.0, 1.0, 1.0), {"max_instances": 2**32}, RuntimeError,
         "Viewport query instance budget exceeds the packet limit."),
        ((0.0, 0.0, 1.0, 1.0), {"hidden_cells": [9]}, RuntimeError,
         "Viewport visibility contains an invalid cell ID."),
        ((0.0, 0.0, 1.0, 1.0), {"hidden_references": [[]]}, RuntimeError,
         "Viewport visibility contains an empty reference path."),
    ],
)
def test_query_argument_errors(small_scene, args, kwargs, error, message):
    with pytest.raises(error, match=f"^{message.replace('.', '[.]')}$"):
        small_scene.query(*args, **kwargs)


def test_query_limits_accepted(small_scene):
    # The largest instance budget answers as the default one: the instance at the origin.
    widest = decode_query(small_scene.query(0.0, 0.0, 1.0, 1.0, max_instances=2**32 - 1))
    plain = decode_query(small_scene.query(0.0, 0.0, 1.0, 1.0))
    assert widest["represented"] == plain["represented"] == 1
    assert np.array_equal(widest["instances"][0], plain["instances"][0])
    # A width of -0.0 counts as zero, and 2000 copies of the only layer hide everything.
    hidden = decode_query(small_scene.query(x0=0.0, y0=0.0, x1=1.0, y1=1.0, viewport_width=-0.0,
                                            hidden_layers=[(1, 0)] * 2000))
    assert hidden["represented"] == 0 and hidden["instances"] == {}


def test_query_that_meets_nothing_has_every_section_header(small_scene):
    data = small_scene.query(100.0, 100.0, 101.0, 101.0, generation=2**64 - 1)
    packet = decode_query(data)
    assert packet["generation"] == 2**64 - 1 and packet["variant"] == 0
    assert len(data) == 28 + 6 * 24 + 32 + 32 + 32 + 40
    assert packet["represented"] == 0


# ------------------------------------------------------------------ inline geometry


@pytest.fixture(scope="module")
def heavy_flat_gds(tmp_path_factory):
    """A flat top cell of 400 × 200 unit squares at pitch 2 on two layers: heavy enough for a
    coverage field."""
    lib = gdstk.Library()
    top = lib.new_cell("FLAT")
    for j in range(200):
        for i in range(400):
            top.add(gdstk.rectangle((2 * i, 2 * j), (2 * i + 1, 2 * j + 1), layer=1 + (i + j) % 2))
    path = tmp_path_factory.mktemp("flat") / "flat.gds"
    lib.write_gds(str(path))
    return str(path)


def test_heavy_flat_cell_falls_back_to_its_coverage_field(heavy_flat_gds):
    scene = open_scene(heavy_flat_gds)
    assert scene.metadata()["direct_field_plane_count"] == 2
    packet = decode_query(scene.query(-100, -50, 900, 450, viewport_width=2000,
                                      viewport_height=1000, min_cell_pixels=2))
    field = packet["field"]
    assert packet["variant"] & 8
    assert field["box"] == pytest.approx((0.0, 0.0, 799.0, 399.0), abs=1e-9)
    h, w = field["pixels"].shape[:2]
    assert (w, h) == (818, 409)  # the region's share of a 1024 × 512 view
    assert packet["inline"]["batches"] == [] and packet["instances"] == {}
    # Premultiplied colours of the two layers, painted wherever a square lies.
    pixels = field["pixels"].astype(int)
    assert (pixels[..., :3] <= pixels[..., 3:]).all()
    assert (pixels[..., 3] > 0).mean() > 0.5


def test_zoomed_flat_cell_is_sent_inline_by_layer(heavy_flat_gds):
    scene = open_scene(heavy_flat_gds)
    view = (10.5, 10.5, 15.5, 13.5)  # meets the squares of columns 5 to 7, rows 5 and 6
    packet = decode_query(scene.query(*view, viewport_width=500, viewport_height=300,
                                      min_cell_pixels=2))
    inline = packet["inline"]
    assert packet["field"] is None and packet["represented"] == 6
    layers = {layer["layer"][0]: layer for layer in scene.layers()}
    batches = inline["batches"]
    assert [(b[1], b[2]) for b in batches] == [(1, 0), (2, 0)]  # one batch per layer, in order
    assert [b[3] for b in batches] == [18, 18] and [b[4] for b in batches] == [24, 24]
    # Triangles of the first batch: three squares of layer 1 (columns and rows of even sum).
    triangles = inline["triangles"][:18] + np.array(packet["origin"], np.float32)
    corners = {(round(float(x)), round(float(y))) for x, y in triangles}
    expected = set()
    for i, j in ((5, 5), (7, 5), (6, 6)):
        expected |= {(2 * i, 2 * j), (2 * i + 1, 2 * j), (2 * i + 1, 2 * j + 1), (2 * i, 2 * j + 1)}
    assert corners == expected
    assert layers[1]["layer"] == (1, 0)


def test_heavy_cell_without_level_of_detail_is_drawn_until_the_inline_budget(heavy_flat_gds):
    scene = open_scene(heavy_flat_gds)
    packet = decode_query(scene.query(-100, -50, 900, 450))  # min_cell_pixels 0: no field
    inline = packet["inline"]
    vertices = len(inline["triangles"]) + len(inline["edges"])
    assert 900000 < vertices <= 1000000 and packet["field"] is None
    # The rest of the cell becomes one box of its own geometry.
    [(cell, kind, x, y, w, h, *_)] = packet["boxes"]
    assert kind == 0 and (x + packet["origin"][0], y + packet["origin"][1]) == (0, 0)
    assert (w, h) == (799, 399)


# ------------------------------------------------------------------ summary box limit


@pytest.fixture(scope="module")
def many_placements_gds(tmp_path_factory):
    """70000 placements of a leaf square in a row, and an unrelated cell OTHER."""
    lib = gdstk.Library()
    leaf = lib.new_cell("LEAF")
    leaf.add(gdstk.rectangle((0, 0), (1, 1), layer=1))
    other = lib.new_cell("OTHER")
    other.add(gdstk.rectangle((0, 0), (1, 1), layer=1))
    top = lib.new_cell("TOP")
    for i in range(70000):
        top.add(gdstk.Reference(leaf, (2 * i, 0)))
    top.add(gdstk.Reference(other, (0, 10)))
    path = tmp_path_factory.mktemp("many") / "many.gds"
    lib.write_gds(str(path))
    return str(path)


def test_summary_boxes_merge_past_the_limit_or_stop_a_filtered_query(many_placements_gds):
    scene = open_scene(many_placements_gds)
    view = (-1.0, -1.0, 140001.0, 12.0)
    # No instance budget: every placement becomes a box.
    merged = decode_query(scene.query(*view, max_instances=0))
    assert merged["variant"] & (1 | STOPPED) == 1
    boxes = merged["boxes"]
    assert len(boxes) == 65536
    leaf = next(c["id"] for c in scene.cells() if c["name"] == "LEAF")
    assert boxes[65534][:6] == (leaf, 1, 2 * 65534 + 1, 1, 1, 1)  # relative to (-1, -1)
    cell, kind, x, y, w, h = boxes[65535][:6]
    assert (cell, kind) == (0xFFFFFFFF, 1)
    # Every later box merged: the rest of the row and OTHER, placed last, at (0, 10).
    assert (x, y, x + w, y + h) == (1, 1, 2 * 69999 + 2, 12)
    other = next(c["id"] for c in scene.cells() if c["name"] == "OTHER")
    stopped = decode_query(scene.query(*view, max_instances=0, hidden_cells=[other]))
    assert stopped["variant"] & (1 | STOPPED | STEP_BUDGET) == 1 | STOPPED
    assert len(stopped["boxes"]) == 65536
    assert all(box[0] == leaf for box in stopped["boxes"])


def test_damaged_sidecar_fails_the_query_with_its_sentence(arrayed_gds, tmp_path):
    cache = tmp_path / "cache"
    Scene.open(arrayed_gds["path"], cache_dir=str(cache))
    (sidecar,) = cache.iterdir()
    data = bytearray(sidecar.read_bytes())
    offset, size = struct.unpack_from("<QQ", data, 40 + 24 * 4 + 8)  # geometry records
    assert size > 0
    data[offset + 3] ^= 0xFF
    sidecar.write_bytes(bytes(data))
    scene = Scene.open(arrayed_gds["path"], cache_dir=str(cache))
    assert scene.metadata()["cache_hit"] is True
    message = r"^Viewport scene sidecar validation failed\.$"
    with pytest.raises(RuntimeError, match=message):
        # A hidden layer makes the query read the records for the visible bounds of each cell.
        scene.query(-5, -5, 40, 30, hidden_layers=[(9, 0)])
    with pytest.raises(RuntimeError, match=message):
        scene.query(-5, -5, 40, 30)
