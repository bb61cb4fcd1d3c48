"""_route and _manhatan_path: axis-parallel chains through their waypoints."""

import math
import os
import sys
import warnings

import numpy as np
import pytest
import shapely

import veltrane as vt

sys.path.insert(0, os.path.dirname(__file__))
import routing_sections as sections  # noqa: E402

ext = vt.extension


def route_component(p0, d0, p1, d1):
    technology = vt.basic_technology()
    strip = technology.ports["Strip"]
    component = vt.Component("route", technology)
    component.add_port(vt.Port(p0, d0, strip), "P0")
    component.add_port(vt.Port(p1, d1, strip), "P1")
    return component


def build(component, radius=5.0, waypoints=(), bend_kwargs=None):
    return ext._route(
        component, radius, list(waypoints), sections.named_straight, {},
        sections.named_bend, dict(radius=radius) if bend_kwargs is None else bend_kwargs,
        sections.named_s_bend, {},
    )


def chain(component):
    """Section names in placement order, and the centre line through the section ports."""
    names = [reference.component.name for reference in component.references]
    points = []
    for reference in component.references:
        ports = reference.get_ports()
        points.append(tuple(np.round(ports["P0"][0].center, 6)))
        points.append(tuple(np.round(ports["P1"][0].center, 6)))
    return names, points


def assert_connected(component):
    """Every section port meets another section port or one of the route's own ports."""
    ends = [tuple(np.round(p.center, 6)) for p in component.ports.values()]
    _, points = chain(component)
    for point in points:
        assert points.count(point) + ends.count(point) >= 2, point


@pytest.mark.parametrize(
    "p0, d0, p1, d1, names, length",
    [
        # Facing each other on one line: one straight of exactly the distance.
        ((0, 0), 0, (40, 0), 180, ["straight"], 40.0),
        # Continuing into each other on parallel lines with room: S-bend and straight.
        ((0, 0), 0, (60, 4), 180, ["s_bend", "straight"], None),
        # One quarter turn: straight, bend, straight.
        ((0, 0), 0, (30, 30), 270, ["straight", "bend", "straight"], None),
        # Reverse: the route comes back the way it left.
        ((0, 0), 0, (0, 30), 0, None, None),
    ],
)
def test_case_table(p0, d0, p1, d1, names, length):
    component = route_component(p0, d0, p1, d1)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert build(component) is component
    got, points = chain(component)
    if names is not None:
        assert got == names
    if length is not None:
        assert shapely.LineString([points[0], points[-1]]).length == pytest.approx(length)
    assert_connected(component)
    for reference in component.references:
        if reference.component.name == "straight":
            a, b = (reference.get_ports()[n][0].center for n in ("P0", "P1"))
            assert math.isclose(a[0], b[0], abs_tol=1e-9) or math.isclose(a[1], b[1], abs_tol=1e-9)


def test_waypoints_are_passed_through():
    component = route_component((0, 0), 0, (100, 60), 180)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        build(component, waypoints=[(50, 30, -1)])
    _, points = chain(component)
    assert (50.0, 30.0) in points
    assert_connected(component)


def test_oblique_start_port_gets_an_alignment_bend():
    component = route_component((0, 0), 30, (60, 40), 180)
    calls = []

    def bend(angle, **kwargs):
        calls.append(angle)
        return sections.named_bend(angle, **kwargs)

    ext._route(component, 5.0, [], sections.named_straight, {}, bend, dict(radius=5.0),
               sections.named_s_bend, {})
    assert calls[0] == pytest.approx(-30.0)
    assert component.references[0].component.name == "bend"


def test_same_straight_is_requested_once():
    component = route_component((0, 0), 0, (40, 0), 180)
    kwargs = {}
    calls = []

    def straight(**kw):
        calls.append(kw["length"])
        return sections.named_straight(**kw)

    ext._route(component, 5.0, [], straight, kwargs, sections.named_bend, dict(radius=5.0),
               sections.named_s_bend, {})
    assert calls == [40.0] and kwargs["length"] == 40.0


def test_gap_warning_names_the_loose_ends():
    component = route_component((0, 0), 0, (30, 30), 270)
    with pytest.warns(RuntimeWarning, match="Routing unable to connect the required ports. "
                                            r"Disconnection between ports at \("):
        build(component, bend_kwargs=dict(radius=4.0))


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((3,), RuntimeError, "Expected 9 arguments."),
        ((3, 5.0, []), RuntimeError, "Expected 9 arguments."),
    ],
)
def test_argument_count(args, error, message):
    with pytest.raises(error, match=message):
        ext._route(*args)


def test_argument_errors():
    component = route_component((0, 0), 0, (40, 0), 180)
    rest = [sections.named_straight, {}, sections.named_bend, {}, sections.named_s_bend, {}]
    with pytest.raises(TypeError, match="Argument 'component' must be a Component instance."):
        ext._route(3, 5.0, [], *rest)
    with pytest.raises(ValueError, match="Argument 'radius' cannot be negative."):
        ext._route(component, -1.0, [], *rest)
    with pytest.raises(TypeError, match="Argument 'radius' must be a float."):
        ext._route(component, "x", [], *rest)
    with pytest.raises(ValueError, match="Argument 'bend_fn' must be callable."):
        ext._route(component, 5.0, [], sections.named_straight, {}, 3, {}, sections.named_s_bend, {})
    with pytest.raises(ValueError, match="Internal routing received non-manhattan port direction."):
        build(component, waypoints=[(20, 0, 45)])
    one_port = vt.Component("one", vt.basic_technology())
    with pytest.raises(TypeError, match="Component expected to have 2 ports."):
        ext._route(one_port, 5.0, [], *rest)
    with pytest.raises(TypeError, match="Expected Component instance from 'straight_fn' call."):
        ext._route(component, 5.0, [], lambda **kw: 3, {}, sections.named_bend, {},
                   sections.named_s_bend, {})


def test_bend_without_exit_port_raises_and_keeps_placed_sections():
    component = route_component((0, 0), 0, (30, 30), 270)

    def bend(angle, **kwargs):
        return sections.named_bend(angle, names=("P0", "X"), **kwargs)

    with pytest.raises(RuntimeError, match="Expected a port with name 'P1' in route section."):
        ext._route(component, 5.0, [], sections.named_straight, {}, bend, dict(radius=5.0),
                   sections.named_s_bend, {})
    assert len(component.references) >= 1


def test_coincident_ends_that_do_not_continue_end_with_an_error():
    # A waypoint on the start port with a crossing direction never finishes by the case table.
    component = route_component((0, 0), 0, (40, 0), 180)
    with pytest.raises(RuntimeError, match="Routing could not connect the ports"):
        build(component, waypoints=[(0, 0, 90)])


def test_coarse_grid_s_bend_is_refused():
    saved = vt.config.grid
    component = route_component((0, 0), 0, (0, 0.1), 0)
    try:
        vt.config.grid = 1.0
        with pytest.raises(ValueError, match="too coarse for the bend radius"):
            build(component, radius=0.1)
    finally:
        vt.config.grid = saved


@pytest.mark.parametrize(
    "start_axis, end_axis, waypoints, expected",
    [
        (-1, -1, [], [(0, 0), (10, 0), (10, 5)]),
        (1, -1, [], [(0, 0), (0, 5), (10, 5)]),
        (-1, 0, [], [(0, 0), (0, 5), (10, 5)]),
        (0, 0, [], [(0, 0), (10, 0), (10, 5)]),
        (0, 0, [(0, 0)], [(0, 0), (5, 0), (5, 5), (10, 5)]),
        (-1, -1, [4, 3], [(0, 0), (4, 0), (4, 3), (10, 3), (10, 5)]),
    ],
)
def test_manhatan_path_table(start_axis, end_axis, waypoints, expected):
    points = ext._manhatan_path((0, 0), (10, 5), start_axis, end_axis, waypoints)
    assert points.shape == (len(expected), 2)
    assert np.allclose(points, expected)
    for a, b in zip(points, points[1:]):
        assert a[0] == b[0] or a[1] == b[1]


def test_manhatan_path_skipped_point_warning():
    with pytest.warns(RuntimeWarning, match=r"Skipped point \(6, 0\) from route"):
        points = ext._manhatan_path((0, 0), (10, 0), 0, -1, [(6, 0), (3, 0)])
    assert points[0].tolist() == [0, 0] and points[-1].tolist() == [10, 0]


def test_manhatan_path_argument_count():
    with pytest.raises(RuntimeError, match="Expected 5 arguments."):
        ext._manhatan_path((0, 0), (1, 1))
