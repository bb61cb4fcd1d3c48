"""Picking geometry of a viewport scene at a world position."""

import math

import gdstk
import numpy as np
import pytest
import shapely
from shapely.geometry import Point
from shapely.geometry import Polygon as ShapelyPolygon

import veltrane
from veltrane import extension as ext

Scene = ext._ViewportScene


pytestmark = pytest.mark.usefixtures("quiet_default_technology")


def open_scene(path):
    return Scene.open(str(path), cache_dir="")


def occurrences(scene):
    """Every cell occurrence: (cell, 3x3 world matrix, [(placement, instance), ...])."""
    cells = scene.cells()
    placements = scene.placements()
    result = []
    stack = [(scene.metadata()["top_cell"], np.eye(3), [])]
    while stack:
        cell, matrix, path = stack.pop()
        result.append((cell, matrix, path))
        first, count = cells[cell]["placement_range"]
        for k in range(first, first + count):
            p = placements[k]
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
            for row in range(p["rows"]):
                for column in range(p["columns"]):
                    shift = np.eye(3)
                    shift[0, 2] = p["origin"][0] + column * p["spacing"][0]
                    shift[1, 2] = p["origin"][1] + row * p["spacing"][1]
                    q = column + p["columns"] * row
                    stack.append((p["child_cell"], matrix @ shift @ local, path + [(k, q)]))
    return result


def flattened(scene):
    """(order key, cell, geometry id, layer id, path, world polygon, world box of the record's
    bounds) of every flattened record.

    The key orders hits as the viewer stacks them: at each level any placed child above the
    cell's own geometry, later placements and instances above earlier ones, and a larger
    geometry index above a smaller one."""
    geometry = scene.geometry()
    coordinates = geometry["coordinates"]
    ring_ends = geometry["ring_ends"]
    by_cell = {}
    for g, record in enumerate(geometry["records"]):
        first, count = record["ring_range"]
        start = record["coordinate_range"][0]
        rings = []
        for r in range(first, first + count):
            end = int(ring_ends[r])
            rings.append(coordinates[start:end])
            start = end
        (x0, y0), (x1, y1) = record["bounds"]
        corners = np.array([(x0, y0), (x1, y0), (x1, y1), (x0, y1)])
        by_cell.setdefault(record["cell"], []).append((g, record["layer"], rings, corners))
    items = []
    for cell, matrix, path in occurrences(scene):
        for g, layer, rings, corners in by_cell.get(cell, []):
            moved = [ring @ matrix[:2, :2].T + matrix[:2, 2] for ring in rings]
            key = tuple((1, p, q) for p, q in path) + ((0, g, 0),)
            box = corners @ matrix[:2, :2].T + matrix[:2, 2]
            box = [*box.min(axis=0), *box.max(axis=0)]
            items.append((key, cell, g, layer, path, ShapelyPolygon(moved[0], moved[1:]), box))
    return items


def expected_pick(items, x, y, keep=lambda item: True):
    point = Point(x, y)
    hits = [item for item in items if keep(item) and item[5].covers(point)]
    return max(hits, key=lambda item: item[0]) if hits else None


@pytest.fixture
def stacked_gds(tmp_path):
    """Overlapping shapes on three levels: rotated, mirrored, magnified and arrayed placements."""
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    leaf = lib.new_cell("LEAF")
    leaf.add(gdstk.rectangle((0, 0), (2, 1), layer=3))
    leaf.add(gdstk.regular_polygon((1, 0.5), 0.8, 5, layer=4))
    mid = lib.new_cell("MID")
    mid.add(gdstk.rectangle((-1, -1), (4, 3), layer=2))
    mid.add(gdstk.Reference(leaf, (0.5, 0.5), rotation=math.radians(30)))
    mid.add(gdstk.Reference(leaf, (1.0, 0.2), x_reflection=True, magnification=1.5))
    top = lib.new_cell("TOP")
    ring = gdstk.Polygon([(0, 0), (20, 0), (20, 12), (0, 12)], layer=1)
    hole = gdstk.rectangle((8, 4), (12, 8))
    top.add(*gdstk.boolean(ring, hole, "not", layer=1))
    top.add(gdstk.rectangle((5, 5), (15, 7), layer=2))
    top.add(gdstk.Reference(mid, (2, 2), columns=3, rows=2, spacing=(5.5, 4.5)))
    top.add(gdstk.Reference(mid, (7, 3), rotation=math.radians(75)))
    top.add(gdstk.Reference(leaf, (3, 9), rotation=math.radians(-40), magnification=2))
    path = tmp_path / "stacked.gds"
    lib.write_gds(str(path))
    return path


def describe(result):
    return (result["cell_id"], result["geometry_id"], result["placement_path"],
            result["repetition_path"])


@pytest.mark.parametrize(
    "options, keep",
    [
        ({}, lambda item: True),
        ({"hidden_layers": [(3, 0), (1, 0)]}, "layers"),
        ({"max_depth": 1}, lambda item: len(item[4]) == 0),
        ({"max_depth": 2}, lambda item: len(item[4]) <= 1),
        ({"hidden_cells": "LEAF"}, "cells"),
        ({"hidden_references": [[0]]}, "reference"),
    ],
)
def test_pick_is_the_topmost_shapely_hit(stacked_gds, options, keep):
    scene = open_scene(stacked_gds)
    items = flattened(scene)
    layers = {l["layer"]: l["id"] for l in scene.layers()}
    names = {c["name"]: c["id"] for c in scene.cells()}
    top_placements = scene.cells()[scene.metadata()["top_cell"]]["placement_range"]
    if keep == "layers":
        hidden = {layers[(3, 0)], layers[(1, 0)]}
        keep = lambda item: item[3] not in hidden  # noqa: E731
    elif keep == "cells":
        leaf = names["LEAF"]
        options = {"hidden_cells": [leaf]}
        children = {p["id"]: p["child_cell"] for p in scene.placements()}
        keep = lambda item: item[1] != leaf and all(  # noqa: E731
            children[p] != leaf for p, _ in item[4]
        )
    elif keep == "reference":
        first = top_placements[0]
        options = {"hidden_references": [[first]]}
        keep = lambda item: not item[4] or item[4][0][0] != first  # noqa: E731
    rng = np.random.default_rng(7)
    points = rng.uniform((-2, -2), (22, 14), size=(400, 2))
    hits = 0
    for x, y in points:
        expected = expected_pick(items, x, y, keep)
        result = scene.pick(x, y, **options)
        if expected is None:
            assert result is None, (x, y)
            continue
        hits += 1
        _, cell, g, layer, path, _, box = expected
        assert describe(result) == (cell, g, [p for p, _ in path], [q for _, q in path]), (x, y)
        assert result["depth"] == len(path)
        assert result["layer_id"] == layer
        assert result["aabb"] == pytest.approx(box, abs=1e-9)
    assert hits > 100


def test_pick_result_fields_and_closed_boundaries(stacked_gds):
    scene = open_scene(stacked_gds)
    # A corner and an edge of the top cell's frame count as inside.
    for x, y in [(0.0, 0.0), (20.0, 6.0), (10.0, 12.0)]:
        result = scene.pick(x, y)
        assert result is not None and result["cell_name"] == "TOP"
    result = scene.pick(0.5, 0.5)
    assert list(result) == [
        "cell_id", "cell_name", "geometry_id", "layer_id", "layer", "layer_name", "depth",
        "aabb", "placement_path", "repetition_path",
    ]
    assert result["layer"] == (1, 0)
    assert result["depth"] == 0 and result["placement_path"] == []
    assert result["aabb"] == pytest.approx([0.0, 0.0, 20.0, 12.0], abs=1e-12)
    assert scene.pick(1000.0, 1000.0) is None


def test_pick_through_a_deep_hierarchy(deep_chain_gds):
    path, depth = deep_chain_gds
    scene = open_scene(path)
    result = scene.pick(depth - 0.5, 0.5)
    assert result["cell_name"] == "C0"
    assert result["depth"] == depth - 1
    assert len(result["placement_path"]) == depth - 1
    assert scene.pick(depth - 0.5, 0.5, max_depth=10) is None


def test_pick_in_a_huge_array_is_immediate():
    leaf = veltrane.Component("LEAF")
    leaf.add((1, 0), veltrane.Rectangle((0, 0), (1, 1)))
    top = veltrane.Component("TOP")
    top.add(veltrane.Reference(leaf, (0, 0), rotation=90, columns=100000, rows=100000,
                               spacing=(2, 3)))
    scene = Scene.from_component(top)
    result = scene.pick(2 * 54321 - 0.5, 3 * 12345 + 0.5)
    assert result["repetition_path"] == [54321 + 100000 * 12345]
    assert scene.pick(2 * 54321 + 0.5, 3 * 12345 + 0.5) is None


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((1.0, 2.0, 0), {}, TypeError, "Viewport pick options are keyword-only."),
        ((math.inf, 2.0), {}, ValueError, "Viewport pick position must be finite."),
        ((1.0, math.nan), {}, ValueError, "Viewport pick position must be finite."),
        ((0.0, 0.0), {"hidden_layers": [(1, 0, 0)]}, TypeError,
         "Each hidden layer must contain 2 integers."),
        ((0.0, 0.0), {"hidden_layers": [(1,)]}, TypeError,
         "Each hidden layer must contain 2 integers."),
        ((0.0, 0.0), {"hidden_layers": [(2**32, 0)]}, ValueError,
         "Hidden layer values must fit uint32."),
        ((0.0, 0.0), {"hidden_layers": [(-1, 0)]}, OverflowError,
         "can't convert negative int to unsigned"),
        ((0.0, 0.0), {"hidden_cells": "0"}, TypeError,
         "Hidden cells must be a sequence of unsigned integers."),
        ((0.0, 0.0), {"hidden_cells": list(range(1025))}, ValueError,
         "Hidden cells must not contain more than 1024 items."),
        ((0.0, 0.0), {"hidden_references": b"x"}, TypeError,
         "Hidden references must be a sequence of placement paths."),
        ((0.0, 0.0), {"hidden_references": [[0]] * 1025}, ValueError,
         "Hidden references must not contain more than 1024 paths."),
        ((0.0, 0.0), {"hidden_references": [[0] * 1024] * 64 + [[0]]}, ValueError,
         "Hidden references must not contain more than 65536 total IDs."),
        ((0.0, 0.0), {"hidden_references": [bytearray(b"1")]}, TypeError,
         "Hidden reference paths must be a sequence of unsigned integers."),
        ((0.0, 0.0), {"hidden_cells": [99]}, RuntimeError,
         "Viewport visibility contains an invalid cell ID."),
        ((0.0, 0.0), {"hidden_references": [[]]}, RuntimeError,
         "Viewport visibility contains an empty reference path."),
        ((0.0, 0.0), {"hidden_references": [[0] * 1024] * 64}, RuntimeError,
         "Viewport visibility contains an invalid reference path."),
    ],
)
def test_pick_argument_errors(stacked_gds, args, kwargs, error, message):
    scene = open_scene(stacked_gds)
    with pytest.raises(error, match=message):
        scene.pick(*args, **kwargs)


def test_many_hidden_layers_pass_to_the_pick(stacked_gds):
    scene = open_scene(stacked_gds)
    hidden = [(k, 0) for k in range(1025)]
    assert scene.pick(0.5, 0.5, hidden_layers=hidden) is None
    assert scene.pick(0.5, 0.5, hidden_layers=[(7, 9)])["layer"] == (1, 0)
