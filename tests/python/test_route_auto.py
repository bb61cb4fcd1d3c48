"""_route_auto end to end: routes checked with shapely against obstacles, each other and ports."""

import itertools
import math
import os
import sys

import pytest
import shapely
from shapely.ops import unary_union

import veltrane as vt

sys.path.insert(0, os.path.dirname(__file__))
import routing_sections  # noqa: E402
from lock_release import run_beside_thread  # noqa: E402

ext = vt.extension


@pytest.fixture
def technology():
    return vt.basic_technology()


def device(technology, name, side, ys, size=(10, 30)):
    """A block with ports on its right (side +1) or left (side -1) edge at the given heights."""
    component = vt.Component(name, technology)
    component.add((2, 0), vt.Rectangle((0, -5), size))
    strip = technology.ports["Strip"]
    x = size[0] if side > 0 else 0
    for y in ys:
        component.add_port(vt.Port((x, y), 180 if side > 0 else 0, strip))
    return component


def argument_values(component, nets, bend, **overrides):
    """The `_route_auto` arguments by name, in their order."""
    strip = vt.basic_technology().ports["Strip"]
    values = dict(
        component=component, nets=nets, bend=bend, bend45=None, crossing=None,
        straight_fn=routing_sections.straight, straight_kwargs={},
        s_bend_fn=routing_sections.s_bend, s_bend_kwargs={}, route_spec=strip, obstacles=[],
        max_crossings=0, net_reorder=False, radius=5.0, grid_size=1.0, max_iterations=200000,
        length_cost=1.0, bend90_cost=10.0, bend45_cost=0.0, crossing_cost=0.0,
        proximity_cost=0.0, proximity_range=0, parallel_cost=0.0, collision_layers=[(2, 0)],
        collision_offset=1.0, inner_model=None, search_margin=-1.0, max_reroute_rounds=3,
        reroute_history_cost=1.0, use_s_bends=True, refine_routes=True, show_progress=False,
        matching=None,
    )
    values.update(overrides)
    return values


def arguments(component, nets, bend, **overrides):
    return tuple(argument_values(component, nets, bend, **overrides).values())


def polygons_of(component):
    return unary_union(
        [
            shapely.Polygon(s.to_polygon().vertices).buffer(0)
            for s in component.get_structures((2, 0))
        ]
    )


def make_scene(technology):
    strip = technology.ports["Strip"]
    left = device(technology, "LEFT", +1, [0, 6, 12])
    right = device(technology, "RIGHT", -1, [2, 10, 18])
    top = vt.Component("TOP", technology)
    a = vt.Reference(left, (0, 0))
    b = vt.Reference(right, (80, 0))
    top.add(a, b)
    block = vt.Rectangle((35, -4), (45, 9))
    nets = [((a, f"P{i}", 0), (b, f"P{i}", 0)) for i in range(3)]
    bend = routing_sections.bend(5.0, strip)
    return top, nets, bend, [block, a, b], block


@pytest.fixture
def scene(technology):
    return make_scene(technology)


# Offsets that are not a whole number of grid cells too: the search keeps them rounded up to
# whole cells, and the way into each port is cleared that wide.
@pytest.mark.parametrize("offset", [1.0, 0.5, 1.5])
def test_routes_keep_clear_and_end_on_their_ports(scene, offset):
    top, nets, bend, obstacles, block = scene
    result = ext._route_auto(
        *arguments(top, nets, bend, obstacles=obstacles, collision_offset=offset)
    )
    assert result["total_nets"] == 3
    assert result["successful_nets"] == 3, [r["failure_message"] for r in result["routes"]]
    assert [r["net_key"] for r in result["routes"]] == [0, 1, 2]
    for r in result["routes"]:
        assert r["candidates_generated"] == sum(
            r[f"candidate_{k}"] for k in
            ("straight", "long_straight", "bend90", "bend45", "crossing", "s_bend")
        )
    routes = {}
    for reference in top.references:
        name = reference.component.name
        if name.startswith("route_auto_"):
            routes[name] = polygons_of(reference.component)
    assert sorted(routes) == ["route_auto_0", "route_auto_1", "route_auto_2"]
    obstacle = shapely.box(35, -4, 45, 9)
    for shape in routes.values():
        grown = shape.buffer(offset - 1e-3, join_style="mitre")
        assert grown.intersection(obstacle).area < 1e-9
    for first, second in itertools.combinations(routes.values(), 2):
        assert first.buffer(offset - 1e-3, join_style="mitre").intersection(second).area < 1e-9
    # Every route component ends exactly on the device ports, facing them.
    device_ports = [
        port
        for reference in top.references[:2]
        for ports in reference.get_ports().values()
        for port in ports
    ]
    for reference in top.references:
        if not reference.component.name.startswith("route_auto_"):
            continue
        for port in reference.component.ports.values():
            assert any(
                math.isclose(port.center[0], p.center[0], abs_tol=1e-6)
                and math.isclose(port.center[1], p.center[1], abs_tol=1e-6)
                and math.isclose((port.input_direction - p.input_direction) % 360, 180, abs_tol=1e-6)
                for p in device_ports
            )


def test_no_nets_reports_empty_totals(scene):
    top, _, bend, _, _ = scene
    result = ext._route_auto(*arguments(top, [], bend))
    assert result["total_nets"] == 0 and result["routes"] == []


@pytest.mark.parametrize(
    "override, error, message",
    [
        (dict(component=3), TypeError, "Argument 'component' must be a Component instance."),
        (dict(nets=[[1, 2]]), TypeError, r"'nets\[0\]' must be a tuple with 2 reference ports."),
        (dict(bend=None), TypeError, "Argument 'bend' must be a Component instance."),
        (dict(bend45=3), TypeError, "Argument 'bend45' must be None or a Component."),
        (dict(straight_fn=3), TypeError, "Argument 'straight_fn' must be callable."),
        (dict(s_bend_kwargs=3), TypeError, "Argument 's_bend_kwargs' must be a dictionary."),
        (dict(route_spec=3), TypeError, "Argument 'route_spec' must be a PortSpec instance."),
        (dict(collision_offset=-0.00001), ValueError,
         "Argument 'collision_offset' may not be negative."),
        (dict(obstacles=[3]), TypeError,
         r"'obstacles\[0\]' must be a 2D structure, Component, or Reference."),
        (dict(radius=0.000004), ValueError, "Argument 'radius' must be positive."),
        (dict(grid_size=0.0), ValueError, "Argument 'grid_size' must be positive."),
        (dict(max_reroute_rounds=2147483648), ValueError,
         "Argument 'max_reroute_rounds' must be between 0 and 2147483647."),
        (dict(reroute_history_cost=-1.0), ValueError,
         "Argument 'reroute_history_cost' may not be negative."),
        (dict(length_cost=-1.0), ValueError, "Argument 'length_cost' must be finite and not negative."),
        (dict(bend90_cost=float("nan")), ValueError,
         "Argument 'bend90_cost' must be finite and not negative."),
        (dict(inner_model=3), TypeError, "Argument 'inner_model' must be None or a Model."),
    ],
)
def test_argument_errors(scene, override, error, message):
    top, nets, bend, _, _ = scene
    given = dict(component=top, nets=nets, bend=bend)
    given.update(override)
    with pytest.raises(error, match=message):
        ext._route_auto(*arguments(**given))


def test_reference_port_errors(scene):
    top, nets, bend, _, _ = scene
    a = nets[0][0][0]
    with pytest.raises(ValueError, match=r"'nets\[0\]\[1\]\[2\]' may not be negative."):
        ext._route_auto(*arguments(top, [((a, "P0", 0), (a, "P1", -1))], bend))
    with pytest.raises(RuntimeError, match="Reference port may only appear in one routed net."):
        ext._route_auto(*arguments(top, [((a, "P0", 0), (a, "P0", 0))], bend))
    with pytest.raises(RuntimeError, match="Reference port repetition index is out of range."):
        ext._route_auto(*arguments(top, [((a, "P0", 0), (a, "P9", 0))], bend))
    with pytest.raises(RuntimeError, match="Expected 33 arguments."):
        ext._route_auto(1, 2)


def test_factory_returning_something_else_raises(scene):
    top, nets, bend, _, _ = scene
    with pytest.raises(TypeError, match="Route section factory must return a Component instance."):
        ext._route_auto(*arguments(top, nets, bend, straight_fn=lambda **kw: None))


def test_each_distinct_section_is_requested_once(scene):
    top, nets, bend, obstacles, _ = scene
    seen = []

    def straight(**kwargs):
        seen.append((tuple(kwargs["endpoint"]), id(kwargs["port_spec"])))
        return routing_sections.straight(**kwargs)

    result = ext._route_auto(*arguments(top, nets, bend, obstacles=obstacles, straight_fn=straight))
    assert result["successful_nets"] == 3
    endpoints = [endpoint for endpoint, _ in seen]
    assert len(endpoints) == len(set(endpoints))


def test_progress_line_is_silent_for_a_quick_run(scene, capfd):
    top, nets, bend, obstacles, _ = scene
    ext._route_auto(*arguments(top, nets, bend, obstacles=obstacles, show_progress=True))
    assert "Routing:" not in capfd.readouterr().out


@pytest.mark.parametrize(
    "override, message",
    [
        # At 0.001 µm the 5 µm bend alone covers tens of millions of cells, each kept about 34
        # times in its footprints.
        (dict(grid_size=0.001), r"Routing grid of 0\.001 µm is too fine for the 90° bend stamp: "
         r"its area of [0-9.]+ × [0-9.]+ µm covers \d+ grid cells \(at most 4194304\)\. "
         r"Use a coarser grid_size\."),
        (dict(grid_size=0.1, obstacles=[vt.Rectangle((-1000, -1000), (1000, 1000))]),
         r"Routing grid of 0\.1 µm is too fine for the obstacle at \(-1000, -1000\): its area of "
         r"2000 × 2000 µm covers 400040001 grid cells \(at most 268435456\)\."),
    ],
)
def test_grids_far_finer_than_the_shapes_are_refused_before_they_take_all_memory(
    scene, override, message
):
    top, nets, bend, _, _ = scene
    with pytest.raises(RuntimeError, match=message):
        ext._route_auto(*arguments(top, nets, bend, **override))
    assert not any(r.component.name.startswith("route_auto_") for r in top.references)


def test_python_threads_run_while_nets_are_searched(technology):
    # The searches give up the interpreter lock; the thread beside them changes the tolerance,
    # which the call does not see: it routes as it does alone.
    def route():
        top, nets, bend, obstacles, _ = make_scene(technology)
        result = ext._route_auto(*arguments(top, nets, bend, obstacles=obstacles, grid_size=0.1))
        return [{k: v for k, v in r.items() if not k.endswith("_time_us")} for r in result["routes"]]

    alone = route()
    beside, steps, tolerance = run_beside_thread(route)
    assert steps > 0 and tolerance == 0.002
    assert beside == alone
    assert all(r["success"] for r in alone)
