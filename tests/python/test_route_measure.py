"""_route_length and _route_collisions checked against shapely."""

import re

import pytest
import shapely
from shapely.ops import unary_union

import veltrane as vt

ext = vt.extension


@pytest.fixture
def technology():
    return vt.basic_technology()


def shape(polygons):
    return unary_union([shapely.Polygon(p.vertices).buffer(0) for p in polygons])


def route(technology, points, width=0.5, layer=(2, 0)):
    path = vt.Path(points[0], width).segment(points[1:])
    component = vt.Component("route", technology)
    component.add(layer, path)
    strip = technology.ports["Strip"]
    component.add_port(vt.Port(points[0], 0, strip))
    component.add_port(vt.Port(points[-1], 180, strip))
    return component, path


def test_length_equals_the_centre_line(technology):
    points = [(0, 0), (10, 0), (10, 7.5), (3, 7.5)]
    component, _ = route(technology, points)
    expected = shapely.LineString(points).length
    # On the layer of the port specification's central profile ((2, 0) for Strip).
    assert ext._route_length(component, None, None) == pytest.approx(expected, abs=1e-9)
    assert ext._route_length(component, (2, 0), "ignored") == pytest.approx(expected, abs=1e-9)
    assert ext._route_length(component, "WG_CORE", None) == pytest.approx(expected, abs=1e-9)
    assert ext._route_length(component, (1, 0), None) == 0.0


def test_paths_sharing_both_ends_count_once(technology):
    component, path = route(technology, [(0, 0), (20, 0)])
    component.add((2, 0), vt.Path((0, 0), 2.0).segment((20, 0)))
    component.add((1, 0), vt.Path((0, 0), 2.0).segment((50, 0)))
    assert ext._route_length(component, (2, 0), None) == pytest.approx(20.0)
    # A specification argument picks the layer; three optical ports give no specification, and
    # then the longest layer counts.
    assert ext._route_length(component, None, technology.ports["Strip"]) == pytest.approx(20.0)
    component.add_port(vt.Port((5, 5), 90, technology.ports["Strip"]))
    assert ext._route_length(component, None, None) == pytest.approx(50.0)


def test_length_argument_errors(technology):
    component, _ = route(technology, [(0, 0), (1, 0)])
    with pytest.raises(TypeError, match="Argument 'component' must be a Component instance."):
        ext._route_length(3, None, None)
    with pytest.raises(TypeError, match="Argument 'port_spec' must be a PortSpec instance."):
        ext._route_length(component, None, 3)


def test_collisions_equal_grown_routes_intersected_with_obstacles(technology):
    a, _ = route(technology, [(0, 0), (20, 0)])
    b, _ = route(technology, [(0, 1.2), (20, 1.2)])
    c, _ = route(technology, [(0, 6), (20, 6)])
    block = vt.Rectangle((8, 2), (12, 4))
    holder = vt.Component("holder", technology)
    holder.add((2, 0), vt.Rectangle((30, -1), (31, 1)))
    obstacles = [block, [vt.Reference(holder, (-25, 5))]]
    offset = 1.0
    hits, crossings = ext._route_collisions([a, b, c], obstacles, [(2, 0)], offset)
    routes = [shape([s.to_polygon() for s in r.get_structures((2, 0))]) for r in (a, b, c)]
    grown = [r.buffer(offset, join_style="mitre") for r in routes]
    obstacle_shape = unary_union(
        [shapely.box(8, 2, 12, 4), shapely.box(5, 4, 6, 6)]
    )
    expected_hits = unary_union([g.intersection(obstacle_shape) for g in grown])
    expected_crossings = unary_union(
        [grown[i].intersection(routes[j]) for i in range(3) for j in range(i)]
    )
    assert shape(hits).symmetric_difference(expected_hits).area < 1e-6
    assert shape(crossings).symmetric_difference(expected_crossings).area < 1e-6
    assert expected_hits.area > 0 and expected_crossings.area > 0
    # A single route overlaps no other route; no routes give two empty lists.
    assert ext._route_collisions([a], [], None, 5.0)[1] == []
    assert ext._route_collisions([], [block], None, 1.0) == ([], [])


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((3, [], None, 1.0), TypeError, "'routes' must be a sequence of components."),
        (([3], [], None, 1.0), TypeError, "Each route must be a Component instance."),
        (([], [], 3, 1.0), TypeError, "'collision_layers' must be a sequence."),
        (([], [3], None, 1.0), TypeError, "Obstacles must be 2D structures, components, "
         "references, or sequences of those."),
        (([], "ab", None, 1.0), TypeError, "Obstacles must be 2D structures, components, "
         "references, or sequences of those."),
    ],
)
def test_collision_argument_errors(args, error, message):
    with pytest.raises(error, match=message):
        ext._route_collisions(*args)


@pytest.mark.parametrize(
    "offset, message",
    [
        (-0.5, "Argument 'collision_offset' may not be negative."),
        (float("nan"), "Argument 'collision_offset' must be finite and within the coordinate range."),
        (float("inf"), "Argument 'collision_offset' must be finite and within the coordinate range."),
        (1e300, "Argument 'collision_offset' must be finite and within the coordinate range."),
        (2e13, "Argument 'collision_offset' must be finite and within the coordinate range."),
    ],
)
def test_collision_offsets_that_would_shrink_or_overflow_shapes_are_refused(
    technology, offset, message
):
    # A negative offset would shrink the shapes until their overlaps vanish; a huge one leaves the
    # range of the polygon engine.
    a, _ = route(technology, [(0, 0), (20, 0)])
    b, _ = route(technology, [(0, 0.2), (20, 0.2)])
    with pytest.raises(ValueError, match=re.escape(message)):
        ext._route_collisions([a, b], [vt.Rectangle((8, -1), (12, 1))], [(2, 0)], offset)


def test_self_containing_obstacle_list_is_refused():
    nested = []
    nested.append(nested)
    with pytest.raises(
        RecursionError, match=r"^maximum recursion depth exceeded while reading obstacles$"
    ):
        ext._route_collisions([], nested, None, 1.0)
