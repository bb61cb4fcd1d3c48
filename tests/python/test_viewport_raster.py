"""Software rasters of a viewport scene, decoded from their packet bytes."""

import math
import re

import gdstk
import numpy as np
import pytest

import veltrane
from veltrane import extension as ext
from viewport_packet_decoder import decode_raster

Scene = ext._ViewportScene


pytestmark = pytest.mark.usefixtures("quiet_default_technology")


VIEW = dict(
    generation=12345,
    content_width=16,
    content_height=12,
    viewport_width=40,
    viewport_height=20,
    viewport_pixel_x=10,
    viewport_pixel_y=4,
    effective_dpr=1.0,
    display_mode="filled",
    max_depth=0,
    hidden_layers=None,
)
WORLD = (-1.0, -0.5, 11.0, 5.5)
BOXES = {(1, 0): [(2.13, 0.71, 5.37, 2.96)], (2, 0): [(6.02, 1.37, 8.81, 4.23), (3.3, 3.4, 4.9, 4.6)]}


@pytest.fixture
def box_scene():
    component = veltrane.Component("BOXES")
    for layer, boxes in BOXES.items():
        for x0, y0, x1, y1 in boxes:
            component.add(layer, veltrane.Rectangle((x0, y0), (x1, y1)))
    return Scene.from_component(component)


def sample_grid(raster, view):
    """Sample-centre coordinates in sample space and the world-to-sample map of a raster."""
    width, height = 2 * raster["width"], 2 * raster["height"]
    pixel_x = (WORLD[2] - WORLD[0]) / view["viewport_width"]
    pixel_y = (WORLD[3] - WORLD[1]) / view["viewport_height"]
    to_x = lambda x: (x - raster["x0"]) * (2 / pixel_x)  # noqa: E731
    to_y = lambda y: (y - raster["y0"]) * (2 / pixel_y)  # noqa: E731
    columns = np.arange(width) + 0.5
    rows = np.arange(height) + 0.5
    return columns, rows, to_x, to_y


def reference_samples(raster, view, boxes):
    """Samples whose centres a box covers (lower edges included, upper edges excluded)."""
    columns, rows, to_x, to_y = sample_grid(raster, view)
    covered = np.zeros((rows.size, columns.size), bool)
    for x0, y0, x1, y1 in boxes:
        inside_x = (columns >= to_x(x0)) & (columns < to_x(x1))
        inside_y = (rows >= to_y(y0)) & (rows < to_y(y1))
        covered |= inside_y[:, None] & inside_x[None, :]
    return covered


def pixel_band(raster, view, boxes):
    """Pixels within one pixel of a box boundary, where outlines add to the fill."""
    columns, rows, to_x, to_y = sample_grid(raster, view)
    near = np.zeros((raster["height"], raster["width"]), bool)
    px = np.arange(raster["width"]) * 2.0
    py = np.arange(raster["height"]) * 2.0
    for x0, y0, x1, y1 in boxes:
        for edges, coords, axis in (((to_x(x0), to_x(x1)), px, 1), ((to_y(y0), to_y(y1)), py, 0)):
            for e in edges:
                hit = (coords - 2 <= e) & (e <= coords + 4)
                near |= hit[None, :] if axis == 1 else hit[:, None]
    return near


def div255(x):
    return (x + 127) // 255


def test_raster_box_fills_match_a_supersampled_reference(box_scene):
    raster = decode_raster(box_scene.raster(*WORLD, **VIEW))
    assert raster["status"] == 1 and raster["generation"] == 12345
    assert (raster["width"], raster["height"], raster["mode"]) == (18, 14, 1)
    pixel_x = (WORLD[2] - WORLD[0]) / 40
    assert raster["x0"] == pytest.approx(WORLD[0] + 9 * pixel_x)
    image = raster["image"].astype(int)
    expected = np.zeros_like(image)
    band = np.zeros(image.shape[:2], bool)
    colours = {l["layer"]: l["color"] for l in box_scene.layers()}
    for layer, boxes in BOXES.items():
        red, green, blue, opacity = colours[layer]
        alpha = int(math.floor(255 * (opacity / 255) ** 0.3 + 0.5))
        sample = np.array([div255(red * alpha), div255(green * alpha), div255(blue * alpha), alpha])
        covered = reference_samples(raster, VIEW, boxes)
        count = covered.reshape(raster["height"], 2, raster["width"], 2).sum(axis=(1, 3))
        expected += (count[..., None] * sample + 2) // 4
        band |= pixel_band(raster, VIEW, boxes)
    assert band.any() and (~band).any()
    assert (expected[~band] > 0).any()
    np.testing.assert_array_equal(image[~band], expected[~band])
    assert (image[band][:, 3] >= expected[band][:, 3]).all()


def test_outline_mode_leaves_interiors_empty(box_scene):
    raster = decode_raster(box_scene.raster(*WORLD, **{**VIEW, "display_mode": "outline"}))
    band = pixel_band(raster, VIEW, [b for boxes in BOXES.values() for b in boxes])
    assert (raster["image"][~band][:, 3] == 0).all()
    assert (raster["image"][band][:, 3] > 0).any()


def test_hidden_layers_and_empty_views(box_scene):
    hidden = decode_raster(box_scene.raster(*WORLD, **{**VIEW, "hidden_layers": [(2, 0)]}))
    only = decode_raster(
        Scene.from_component(_boxes_component({(1, 0): BOXES[(1, 0)]})).raster(*WORLD, **VIEW)
    )
    np.testing.assert_array_equal(hidden["image"], only["image"])
    far = box_scene.raster(100.0, 100.0, 112.0, 106.0, **VIEW)
    assert len(far) == 52 + 80
    assert decode_raster(far)["status"] == 3
    hidden_cell = decode_raster(box_scene.raster(*WORLD, **{**VIEW, "hidden_cells": [0]}))
    assert hidden_cell["status"] == 3


def _boxes_component(boxes_by_layer):
    component = veltrane.Component("BOXES")
    for layer, boxes in boxes_by_layer.items():
        for x0, y0, x1, y1 in boxes:
            component.add(layer, veltrane.Rectangle((x0, y0), (x1, y1)))
    return component


def test_raster_through_a_deep_hierarchy(deep_chain_gds):
    path, depth = deep_chain_gds
    scene = Scene.open(str(path), cache_dir="")
    view = {**VIEW, "viewport_pixel_x": 0, "viewport_pixel_y": 0, "viewport_width": 16,
            "viewport_height": 12}
    raster = decode_raster(scene.raster(depth - 4.0, -1.0, depth + 2.0, 2.0, **view))
    assert raster["status"] == 1
    assert raster["image"][..., 3].any()
    # The only shape sits at the bottom of the chain, below any shallower depth limit.
    limited = scene.raster(depth - 4.0, -1.0, depth + 2.0, 2.0, **{**view, "max_depth": 10})
    assert decode_raster(limited)["status"] == 3


DIMENSIONS = re.escape(
    "Viewport raster dimensions are outside the supported range: content width and height 1 to "
    "512 pixels, viewport width and height 1 to 16384 pixels, and the content inside the viewport "
    "at its pixel offset."
)


@pytest.mark.parametrize(
    "change, error, message",
    [
        ({"args": (0.0, 0.0, 1.0, 1.0, 5)}, TypeError, "Viewport raster options are keyword-only."),
        ({"args": (0.0, math.nan, 1.0, 1.0)}, ValueError,
         "Viewport raster bounds and DPR must be finite."),
        ({"effective_dpr": math.inf}, ValueError, "Viewport raster bounds and DPR must be finite."),
        ({"content_width": 513, "viewport_width": 1000}, ValueError, DIMENSIONS),
        ({"viewport_pixel_x": 25}, ValueError, DIMENSIONS),
        ({"content_width": 0}, ValueError, DIMENSIONS),
        ({"content_height": 513, "viewport_height": 1000}, ValueError, DIMENSIONS),
        ({"viewport_width": 16385}, ValueError, DIMENSIONS),
        ({"max_depth": 2**31}, ValueError, "Viewport raster depth exceeds the supported range."),
        ({"display_mode": "Outline"}, ValueError,
         "Viewport raster display mode must be outline, filled, or hatched."),
        ({"hidden_layers": [(1, 0)] * 1025}, ValueError,
         "Hidden layers must not contain more than 1024 items."),
        ({"generation": -1}, OverflowError, "can't convert negative int to unsigned"),
        ({"content_height": 1.5}, TypeError, "an integer is required|'float' object"),
        ({"effective_dpr": 2.0000000000000004}, RuntimeError,
         r"Viewport raster DPR must be finite and in \(0, 2\]\."),
        ({"effective_dpr": -0.0}, RuntimeError,
         r"Viewport raster DPR must be finite and in \(0, 2\]\."),
        ({"args": (1.0, 0.0, 1.0, 1.0)}, RuntimeError,
         "Viewport raster bounds must be finite and ordered."),
        ({"args": (-1e308, 0.0, 1e308, 1.0)}, RuntimeError,
         "Viewport raster transform exceeds the finite range."),
        ({"hidden_cells": [5]}, RuntimeError, "Viewport visibility contains an invalid cell ID."),
    ],
)
def test_raster_argument_errors(box_scene, change, error, message):
    args = change.pop("args", WORLD)
    with pytest.raises(error, match=message):
        box_scene.raster(*args, **{**VIEW, **change})


def test_raster_limits_accepted(box_scene):
    edge = {**VIEW, "content_width": 512, "viewport_width": 512, "viewport_pixel_x": 0,
            "effective_dpr": 2.0, "max_depth": 2**31 - 1, "hidden_layers": [(9, 9)] * 1024}
    assert decode_raster(box_scene.raster(*WORLD, **edge))["status"] == 1
    tiny = {**VIEW, "effective_dpr": 5e-324}
    assert decode_raster(box_scene.raster(*WORLD, **tiny))["status"] == 1


def test_shape_reaching_around_the_tile_leaves_no_dot_at_its_centre():
    # An L whose bounding-box centre (5, 5) lies in empty space inside the tile.
    component = veltrane.Component("L")
    component.add((1, 0), veltrane.Polygon([(0, 0), (10, 0), (10, 10), (9, 10), (9, 1), (0, 1)]))
    scene = Scene.from_component(component)
    view = {**VIEW, "viewport_pixel_x": 0, "viewport_pixel_y": 0, "viewport_width": 16,
            "viewport_height": 12}
    assert decode_raster(scene.raster(3.0, 3.0, 7.0, 6.0, **view))["status"] == 3
    # A sliver thinner than a sample inside the tile still shows.
    sliver = veltrane.Component("SLIVER")
    sliver.add((1, 0), veltrane.Polygon([(4, 4), (6, 4), (6, 4.001)]))
    raster = decode_raster(Scene.from_component(sliver).raster(3.0, 3.0, 7.0, 6.0, **view))
    assert raster["status"] == 1


@pytest.fixture
def coloured_scene():
    technology = veltrane.config.default_technology.copy()
    technology.layers = {
        "A": veltrane.LayerSpec((1, 0), "a", (255, 0, 0, 128), "solid"),
        "B": veltrane.LayerSpec((2, 0), "b", (0, 0, 255, 255), "hollow"),
    }
    component = veltrane.Component("COLOURS")
    component.add((1, 0), veltrane.Rectangle((0, 0), (3, 2)))
    component.add((2, 0), veltrane.Rectangle((1.05, 0.55), (2.05, 1.55)))
    return Scene.from_component(component, technology)


@pytest.mark.parametrize(
    "mode, inside_a, inside_b",
    [
        # Fill alpha 255·(128/255)^0.3 = 207; the opaque layer B lies on top of A.
        ("filled", (div255(255 * 207), 0, 0, 207), (0, 0, 255, 255)),
        # A solid pattern hatches uniformly at alpha 77; a hollow layer shows its outline only.
        ("hatched", (77, 0, 0, 77), (77, 0, 0, 77)),
        ("outline", (0, 0, 0, 0), (0, 0, 0, 0)),
    ],
)
def test_layer_colours_patterns_and_order(coloured_scene, mode, inside_a, inside_b):
    view = {**VIEW, "viewport_pixel_x": 0, "viewport_pixel_y": 0, "viewport_width": 50,
            "viewport_height": 40, "content_width": 50, "content_height": 40,
            "display_mode": mode}
    raster = decode_raster(coloured_scene.raster(-1.0, -1.0, 4.0, 3.0, **view))
    assert raster["status"] == 1
    image = raster["image"]
    # Raster column x covers canvas column x - 1, i.e. world x from -1 + (x - 1)·0.1.
    assert tuple(image[21, 16]) == inside_a
    assert tuple(image[21, 26]) == inside_b
    assert tuple(image[21, 21]) == (0, 0, 255, 255)  # on the outline of B at x = 1.05


@pytest.mark.parametrize("cache", [False, True])
def test_records_below_one_pixel_become_dots_at_their_centres(tmp_path, cache):
    # A gridded cell of tiny triangles wholly in view, placed by a reference: every record is
    # one dot in the sample under its bounding-box centre.
    rng = np.random.default_rng(5)
    corners = rng.uniform(0.0, 59.0, size=(400, 2))
    library = gdstk.Library()
    dots = library.new_cell("DOTS")
    for x, y in corners:
        dots.add(gdstk.Polygon([(x, y), (x + 0.2, y), (x + 0.1, y + 0.15)], layer=1 + int(x) % 2))
    library.new_cell("TOP").add(gdstk.Reference(dots, (3.0, 2.0)))
    path = tmp_path / "dots.gds"
    library.write_gds(str(path))
    directory = str(tmp_path / "cache") if cache else ""
    scene = Scene.open(str(path), cache_dir=directory)
    if cache:
        scene = Scene.open(str(path), cache_dir=directory)
        assert scene.metadata()["cache_hit"] is True
    world = (0.0, 0.0, 64.0, 64.0)
    view = {**VIEW, "content_width": 64, "content_height": 64, "viewport_width": 64,
            "viewport_height": 64, "viewport_pixel_x": 0, "viewport_pixel_y": 0}
    raster = decode_raster(scene.raster(*world, **view))
    assert raster["status"] == 1
    # Bounds in database units (snapped by the grid), centre in micrometres, two samples a pixel.
    geometry = scene.geometry()
    painted = np.zeros((66, 66), bool)
    for record in geometry["records"]:
        (x0, y0), (x1, y1) = record["bounds"]
        column = math.floor((x0 + x1) / 2 + 3.0) + 1
        row = math.floor((y0 + y1) / 2 + 2.0) + 1
        painted[row, column] = True
    assert painted.sum() > 300
    assert np.array_equal(raster["image"][:, :, 3] > 0, painted)


@pytest.mark.parametrize("mode", ["filled", "outline"])
def test_small_shapes_raster_alike_from_the_sidecar_and_from_memory(tmp_path, mode):
    # Octagons, 32-gons, circles, paths and slivers a few pixels across, flat and placed with a
    # rotation, at zooms from below a pixel to tens of pixels a shape: the reopened scene reads
    # its meshes straight from the mapped sidecar, the memory scene through its tables, and every
    # packet byte (pixels, status and work counters) agrees.
    rng = np.random.default_rng(17)
    library = gdstk.Library()
    cell = library.new_cell("SHAPES")
    for i in range(300):
        x, y = rng.uniform(0.0, 40.0, 2)
        radius = rng.uniform(0.2, 1.5)
        kind = i % 5
        if kind == 0:
            cell.add(gdstk.regular_polygon((x, y), radius, 8, rng.uniform(0, 1), layer=1))
        elif kind == 1:
            points = [(x + radius * math.cos(a), y + radius * math.sin(a))
                      for a in np.linspace(0, 2 * math.pi, 32, endpoint=False)]
            cell.add(gdstk.Polygon(points, layer=2))
        elif kind == 2:
            # Some with hundreds of vertices.
            tolerance = 0.01 if i % 2 else 1e-4
            cell.add(gdstk.ellipse((x, y), radius, tolerance=tolerance, layer=2))
        elif kind == 3:
            cell.add(*gdstk.FlexPath([(x, y), (x + 2 * radius, y), (x + 2 * radius, y + radius)],
                                     0.2, simple_path=True, layer=3).to_polygons())
        else:
            sliver = [(x, y), (x + radius, y + 0.05), (x + 0.3, y + radius)]
            cell.add(gdstk.Polygon(sliver, layer=1))
    top = library.new_cell("TOP")
    top.add(gdstk.Reference(cell), gdstk.Reference(cell, (50.0, 0.0), rotation=0.3))
    path = tmp_path / "small.gds"
    library.write_gds(str(path))
    cache = str(tmp_path / "cache")
    Scene.open(str(path), cache_dir=cache)
    mapped = Scene.open(str(path), cache_dir=cache)
    assert mapped.metadata()["cache_hit"] is True
    memory = Scene.open(str(path), cache_dir="")
    view = {**VIEW, "content_width": 96, "content_height": 64, "viewport_width": 128,
            "viewport_height": 96, "viewport_pixel_x": 16, "viewport_pixel_y": 16,
            "display_mode": mode}
    drawn = 0
    for width in (200.0, 90.0, 40.0, 15.0, 6.0):
        for x0 in (-5.0, 10.3, 52.1):
            box = (x0, 1.7, x0 + width, 1.7 + width * 0.75)
            packet = mapped.raster(*box, **view)
            assert packet == memory.raster(*box, **view)
            raster = decode_raster(packet)
            assert raster["status"] in (1, 3)  # 3: nothing in view
            if raster["status"] == 1:
                drawn += int((raster["image"][:, :, 3] > 0).sum())
    assert drawn > 10000
