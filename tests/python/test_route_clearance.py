"""Every net `_route_auto` reports as routed keeps the collision offset from the other routes and
the obstacles, measured with shapely between the built shapes; a net that cannot keep it fails
and says why."""

import os
import sys

import pytest
import shapely
from shapely.ops import unary_union

import veltrane as vt

sys.path.insert(0, os.path.dirname(__file__))
import routing_scenes  # noqa: E402
from routing_scenes import (  # noqa: E402
    outline, random_scene, route_pieces, route_scene, spacing_faults, wide_crossing_scene,
)

PREFIX = "Route would come closer than the collision offset to "


def assert_spacing_kept(seed, **drawn):
    top, values, blocks = random_scene(seed, **drawn)
    result = route_scene(values)
    assert spacing_faults(top, values, blocks) == [], seed
    for route in result["routes"]:
        assert route["success"] or route["failure_message"], (seed, route["net_key"])
    return result


# Scenes whose routes, before the built shapes were checked, came closer than the offset:
# staircases of bends beside each other on a 0.5 µm grid (down to touching), with S-bends among
# them (177), and runs at 45 degrees on a 1 µm grid (171), where the grid's sweep of a diagonal
# step saw only every other cell across the run.
@pytest.mark.parametrize("seed", [33, 141, 166, 171, 177, 220])
def test_scenes_that_broke_the_spacing_keep_it(seed):
    assert_spacing_kept(seed)


# Both grids, with S-bends and 45-degree bends on and off.
@pytest.mark.parametrize("grid", [0.5, 1.0])
@pytest.mark.parametrize("use_s_bends", [False, True])
@pytest.mark.parametrize("diagonal", [False, True])
def test_random_scenes_keep_the_spacing(grid, use_s_bends, diagonal):
    for seed in range(20):
        assert_spacing_kept(1000 + seed, grid=grid, use_s_bends=use_s_bends, diagonal=diagonal)


def test_routes_drawn_wider_than_the_grid_sees_fail_and_say_why():
    # Five straight nets at a 3 µm pitch: the grid keeps their centre lines apart, but the
    # straights are drawn 3.5 µm wide, so neighbours overlap along their whole length.
    top, values, blocks = random_scene(0)
    technology = vt.basic_technology()
    strip = technology.ports["Strip"]
    ys = [3.0 * k for k in range(5)]
    left, right = (routing_scenes.device(technology, name, side, ys)
                   for name, side in (("LEFT", 1), ("RIGHT", -1)))
    top = vt.Component("TOP", technology)
    a, b = vt.Reference(left, (0, 0)), vt.Reference(right, (70, 0))
    top.add(a, b)
    values.update(component=top, nets=[((a, f"P{k}", 0), (b, f"P{k}", 0)) for k in range(5)],
                  obstacles=[a, b], straight_kwargs={"width": 3.5}, grid_size=1.0,
                  collision_offset=1.0, bend45=None, crossing=None, max_crossings=0,
                  route_spec=strip)
    result = route_scene(values)
    failed = [r for r in result["routes"] if not r["success"]]
    assert 0 < len(failed) < 5
    for route in failed:
        assert route["failure_message"].startswith(PREFIX + "the route of net "), route
    assert spacing_faults(top, values, []) == []


def joined(shapes, p, q):
    """Whether one piece of the union of the shapes holds both points."""
    merged = unary_union([shape.buffer(1e-3) for shape in shapes])
    return any(part.distance(shapely.Point(p)) < 1e-6 and part.distance(shapely.Point(q)) < 1e-6
               for part in getattr(merged, "geoms", [merged]))


# A route too close to another fails, and takes its crossings out of the routes it crossed, which
# must be built again without them, and checked again. Every net reported as routed is drawn, from
# its one port to the other through the crossings it passes, and the routes keep the offset
# outside their crossings, even beside the ports, whose pitch is below the straights' width.
@pytest.mark.parametrize("seed", range(16))
def test_routes_that_lose_a_crossing_are_drawn_again(seed):
    top, values, ends = wide_crossing_scene(seed)
    result = route_scene(values)
    pieces = {key: outline(components) for key, components in route_pieces(top).items()}
    crossings = [outline([r]) for r in top.references if r.component.name == "CROSS"]
    routed = [r["net_key"] for r in result["routes"] if r["success"]]
    assert sorted(pieces) == routed, seed
    for key in routed:
        passed = [c for c in crossings if c.distance(pieces[key]) < 1e-3]
        assert joined([pieces[key], *passed], *ends[key]), (seed, key)
    for route in result["routes"]:
        assert route["success"] or route["failure_message"], (seed, route["net_key"])
    assert spacing_faults(top, values, []) == [], seed
