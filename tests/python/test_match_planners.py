"""Planners of path-length matching: targets, insert sizing, corner polylines and bend census."""

import math

import numpy as np
import pytest
import shapely

import veltrane as vt
from veltrane import extension as ext

OUT_OF_RANGE = r"^Coordinates must be finite and within the coordinate range\.$"


@pytest.fixture
def fine_grid():
    saved = vt.config.grid
    vt.config.grid = 0.001
    yield
    vt.config.grid = saved


@pytest.mark.parametrize(
    "lengths, target, offsets, expected",
    [
        ([10, 12], None, None, (12.0, 12.0)),
        ([10, 12], None, [3, 0], (10.0, 13.0)),
        ([10, 12], 20, [1, -1], (19.0, 21.0)),
        ([10, 12], [5, 6], None, (5.0, 6.0)),
        ([10], 5, None, (5.0,)),
        ([], None, None, ()),
    ],
)
def test_resolve_targets(lengths, target, offsets, expected):
    assert ext._match_resolve_targets(lengths, target, offsets) == expected


@pytest.mark.parametrize(
    "target, offsets, message",
    [
        ([1, 2, 3], None, r"^Matching targets must be a single value or one value per net\.$"),
        ([1, 2, 3], [1], r"^Matching offsets must have one value per net\.$"),
    ],
)
def test_resolve_targets_refusals(target, offsets, message):
    with pytest.raises(ValueError, match=message):
        ext._match_resolve_targets([1, 2], target, offsets)


BEND = (15.0, 5.0, 2.0)  # bend measure, bend size, straight index


@pytest.mark.parametrize("kind, count", [("trombone", 1), ("trombone", 3), ("staircase", 1)])
def test_insert_gain_and_depth_are_inverse(kind, count):
    for depth in (10.0, 12.5, 40.0):
        gain = ext._match_insert(kind, "delta", depth, count, *BEND)
        assert ext._match_insert(kind, "depth", gain, count, *BEND) == pytest.approx(depth)
    # A gain below that of the shallowest insert gives twice the bend size.
    assert ext._match_insert(kind, "depth", -1000.0, count, *BEND) == 10.0


def centre_line_length(points, radius, samples=4096):
    """Length of the centre line of a route through the corner points whose corners are circular
    arcs of `radius`, drawn as a line with finely sampled arcs and measured by shapely."""
    p = np.asarray(points, float)
    line = [p[0]]
    for a, b, c in zip(p, p[1:], p[2:]):
        u, v = (b - a) / np.linalg.norm(b - a), (c - b) / np.linalg.norm(c - b)
        turn = math.atan2(u[0] * v[1] - u[1] * v[0], u @ v)
        trim = radius * math.tan(abs(turn) / 2)
        # The arc fits between its neighbours' arcs.
        assert trim <= np.linalg.norm(b - a) / 2 + 1e-9 and trim <= np.linalg.norm(c - b) / 2 + 1e-9
        normal = np.array([-u[1], u[0]]) * math.copysign(1, turn)
        centre = b - u * trim + normal * radius
        start = math.atan2(*(b - u * trim - centre)[::-1])
        angles = start + np.linspace(0, turn, samples)
        line += list(centre + radius * np.column_stack([np.cos(angles), np.sin(angles)]))
    line.append(p[-1])
    return shapely.LineString(line).length


@pytest.mark.parametrize(
    "kind, loops, axis, depth",
    [("trombone", 1, 0, 12.0), ("trombone", 2, 0, 12.0), ("trombone", 1, 1, 30.0),
     ("trombone", 0, 0, 12.0), ("trombone", 1, 0, -12.0), ("staircase", 0, 0, 12.0),
     ("staircase", 0, 1, 15.0), ("staircase", 3, 0, -12.0)],
)
def test_insert_gain_is_the_measured_gain_of_the_route(fine_grid, kind, loops, axis, depth):
    # Bends are circular arcs of the waveguide itself: the bend measure is the straight index
    # times the arc length, and the bend size is the radius.
    radius, index = 5.0, 2.0
    bend_measure = index * math.pi * radius / 2
    start, end = (0.0, 0.0), (200.0, 0.0) if axis == 0 else (0.0, 200.0)
    corners = ext._match_corners(kind, start, end, 100.0, 90.0, depth, axis, loops, 12.0)
    gain = index * (centre_line_length(corners, radius) - 200.0)
    predicted = ext._match_insert(kind, "delta", depth, loops, bend_measure, radius, index)
    assert predicted == pytest.approx(gain, rel=1e-7)


@pytest.mark.parametrize(
    "args, message",
    [
        (("zigzag", "delta", 1.0, 1, 1.0, 1.0, 1.0), r"^Argument 'kind' must be 'trombone' or 'staircase'\.$"),
        (("zigzag", "size", 1.0, 1, 1.0, 1.0, 1.0), r"^Argument 'kind' must be"),
        (("trombone", "size", 1.0, 1, 1.0, 1.0, 1.0), r"^Argument 'quantity' must be 'depth' or 'delta'\.$"),
        (("trombone", "depth", 1.0, 1, 1.0, 1.0, 0.0), r"^Argument 'straight index' must be a positive finite number\.$"),
        (("trombone", "depth", 1.0, 1, 1.0, 1.0, -2.0), r"^Argument 'straight index' must be"),
        (("trombone", "depth", 1.0, 1, 1.0, 1.0, math.nan), r"^Argument 'straight index' must be"),
        (("trombone", "depth", 1.0, 1, 1.0, 1.0, math.inf), r"^Argument 'straight index' must be"),
    ],
)
def test_insert_refusals(args, message):
    with pytest.raises(ValueError, match=message):
        ext._match_insert(*args)


def assert_axis_parallel(points):
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        assert x0 == pytest.approx(x1, abs=1e-9) or y0 == pytest.approx(y1, abs=1e-9)


@pytest.mark.parametrize("axis", [0, 1])
@pytest.mark.parametrize("loops", [1, 2, 3])
def test_trombone_polyline(fine_grid, axis, loops):
    start, end = ((0.0, 0.0), (200.0, 0.0)) if axis == 0 else ((0.0, 0.0), (0.0, 200.0))
    depth, width, spacing = 12.0, 90.0, 6.0
    points = ext._match_corners("trombone", start, end, 100.0, width, depth, axis, loops, spacing)
    assert len(points) == 4 * loops + 2
    assert points[0] == pytest.approx(start) and points[-1] == pytest.approx(end)
    assert_axis_parallel(points)
    line = shapely.LineString(points)
    assert line.is_simple
    # Each loop adds twice its depth to the straight run.
    assert line.length == pytest.approx(200.0 + 2 * loops * depth, abs=1e-6)
    # The loops fill the width: the outer edges lie width / 2 from the centre.
    along = [p[axis] for p in points[1:-1]]
    assert min(along) == pytest.approx(100.0 - width / 2) and max(along) == pytest.approx(100.0 + width / 2)


def test_trombone_loop_depths_add_up_on_the_grid(fine_grid):
    points = ext._match_corners("trombone", (0, 0), (300, 0), 150, 200, 1.0004, 0, 3, 10)
    depths = [round(points[2 + 4 * i][1], 6) for i in range(3)]
    assert depths == [1.0, 1.001, 1.0] and sum(depths) == pytest.approx(3.001)


def test_staircase_polyline(fine_grid):
    points = ext._match_corners("staircase", (0, 0), (100, 0), 50, 40, 0.0015, 0, 0, 0)
    assert len(points) == 8
    assert [round(p[1], 6) for p in points] == [0, 0, 0.002, 0.002, 0.003, 0.003, 0, 0]
    assert_axis_parallel(points)
    line = shapely.LineString(points)
    assert line.length == pytest.approx(100 + 2 * 0.003)
    # Reversed direction and a sloped leg carry the insert along the leg.
    reverse = ext._match_corners("staircase", (100, 0), (0, 0), 50, 40, 5, 0, 0, 0)
    assert [round(p[0], 9) for p in reverse] == [100, 70, 70, 50, 50, 30, 30, 0]
    equal = ext._match_corners("staircase", (0, 3), (0, 3), 50, 40, 5, 0, 0, 0)
    assert [p[1] for p in equal[1:2] + equal[-2:-1]] == pytest.approx([3.0, 3.0])


@pytest.mark.parametrize(
    "args, error, message",
    [
        (("trombone", (0, 0), (1, 0), 0, 1, 1, -1, 1, 0), ValueError, r"^Argument 'axis' must be 0 or 1\.$"),
        (("zigzag", (0, 0), (1, 0), 0, 1, 1, 2, 1, 0), ValueError, r"^Argument 'axis' must be 0 or 1\.$"),
        (("zigzag", (0, 0), (1, 0), 0, 1, 1, 0, 1, 0), ValueError, r"^Argument 'kind' must be"),
        (("trombone", (0, 0), (1, 0), 0, 1, 1, 0, 2**31 - 1, 0), ValueError, r"^Argument 'count' must not exceed 100000\.$"),
        (("trombone", (0, 0), (1, 0), 0, 1, math.nan, 0, 1, 0), ValueError, r"^Argument 'depth' must be finite\.$"),
        (("staircase", (0, 0), (1, 0), math.inf, 1, 1, 0, 1, 0), ValueError, r"^Argument 'center' must be finite\.$"),
        (("trombone", None, (1, 0), 0, 1, 1, 0, 1, 0), TypeError, r"^'from' cannot be 'None'\.$"),
        # Sizes and points beyond the coordinate range cannot become corners.
        (("trombone", (0, 0), (100, 0), 50, 20, 1e15, 0, 1, 5), ValueError, OUT_OF_RANGE),
        (("staircase", (0, 0), (1e15, 0), 50, 20, 10, 0, 1, 5), ValueError, OUT_OF_RANGE),
        (("staircase", (0, -1e300), (100, 0), 50, 20, 10, 0, 1, 5), ValueError, OUT_OF_RANGE),
        (("trombone", (0, 0), (100, 0), 50, 1e300, 10, 0, 1, 5), ValueError, OUT_OF_RANGE),
    ],
)
def test_corner_refusals(args, error, message):
    with pytest.raises(error, match=message):
        ext._match_corners(*args)


def minimum_gain(bends, measure, size, index):
    excess = measure - 2 * size * index
    if bends == 0:
        return 0.0
    if bends > 0 and bends % 4 == 0:
        return bends / 4 * (4 * excess + 4 * abs(size) * index)
    if bends == 6:
        return 6 * excess + 8 * abs(size) * index
    return None


def test_census_plan_cases():
    model = (15.0, 5.0, 1.0)
    plan = ext._match_census_plan([123.25], [2], *model, 0.001)
    assert plan == {"handled": True, "notes": "bend_count K=2 T=123.25", "bend_count": 2,
                    "target": 123.25, "added_bends": (0,)}
    plan = ext._match_census_plan([100.0, 100.0005], [0, 0], *model, 0.001)
    assert (plan["bend_count"], plan["target"], plan["added_bends"]) == (0, 100.0005, (0, 0))
    plan = ext._match_census_plan([100.0, 101.0], [0, 0], *model, 0.001)
    assert plan["bend_count"] == 4 and plan["added_bends"] == (4, 4)
    assert plan["target"] == pytest.approx(101 + minimum_gain(4, *model) + 0.05)
    plan = ext._match_census_plan([50.0, 60.0], [2, 4], *model, 0.001)
    assert plan["bend_count"] == 8 and plan["added_bends"] == (6, 4)
    expected = max(50 + minimum_gain(6, *model), 60 + minimum_gain(4, *model)) + 0.05
    assert plan["target"] == pytest.approx(expected)
    plan = ext._match_census_plan([1234.5678 - 0.05 - minimum_gain(4, *model), 0], [0, 0], *model, 0.001)
    assert plan["notes"] == "bend_count K=4 T=1234.57"
    # Every member reaches the target with inserts of exactly its added bends.
    for length, added in zip([50.0, 60.0], (6, 4)):
        assert length + minimum_gain(added, *model) <= expected


@pytest.mark.parametrize(
    "lengths, bends, notes",
    [
        ([], [], "bend_count: empty group"),
        ([1, 2], [1, 2], "bend_count: mixed 90-parity group needs 45-degree movers (S-jog/wedge/corner-cut)"),
        ([1, 2], [-1, 1], "bend_count: mixed 90-parity group needs 45-degree movers (S-jog/wedge/corner-cut)"),
        ([1, 2], [0, 0], "bend_count: no representable K ladder rung"),
    ],
)
def test_census_plan_failures(lengths, bends, notes):
    # A bend measure of 0 makes every insert's minimum gain negative.
    plan = ext._match_census_plan(lengths, bends, 0.0, 5.0, 1.0, 0.001)
    assert plan == {"handled": False, "notes": notes, "bend_count": 0, "target": 0.0, "added_bends": ()}


def test_census_plan_argument_refusals():
    with pytest.raises(RuntimeError, match=r"^Error parsing item 'bend_counts\[0\]'\.$"):
        ext._match_census_plan([1.0], [1.5], 1, 1, 1, 1)
    with pytest.raises(RuntimeError, match=r"^Cannot convert array 'bend_counts\[0\]' to number\.$"):
        ext._match_census_plan([1.0], [np.array([1])], 1, 1, 1, 1)
    with pytest.raises(ValueError, match=r"^'lengths' and 'bend_counts' must have the same size\.$"):
        ext._match_census_plan([1.0, 2.0], [0], 1, 1, 1, 1)
    with pytest.raises(TypeError, match=r"^'lengths' cannot be 'None'\.$"):
        ext._match_census_plan(None, [0], 1, 1, 1, 1)


def fan_nets(levels_source, levels_goal, x0=0.0, x1=200.0):
    return [((x0, s), (x1, g)) for s, g in zip(levels_source, levels_goal)]


def test_ride_bus_recognition():
    assert ext._match_ride_bus(fan_nets([0, 10], [5, 15]), 0, 5, 10, 5) is None
    assert ext._match_ride_bus(fan_nets([0, 10, 20], [20, 10, 0]), 0, 5, 10, 5) is None
    assert ext._match_ride_bus(fan_nets([0, 0, 20], [1, 10, 30]), 0, 5, 10, 5) is None
    nets = [((0.0009 * (i == 1), 10.0 * i), (200, 10.0 * i + 3)) for i in range(3)]
    assert ext._match_ride_bus(nets, 0, 5, 10, 5)["axis"] == 0
    nets = [((0.0011 * (i == 1), 10.0 * i), (200, 10.0 * i + 3)) for i in range(3)]
    assert ext._match_ride_bus(nets, 0, 5, 10, 5) is None
    # Goals to the left of the sources: tried along y instead.
    swapped = [((s, 0.0), (g, 300.0)) for s, g in ((0, 5), (10, 15), (20, 25))]
    assert ext._match_ride_bus(swapped, 0, 5, 10, 5)["axis"] == 1
    with pytest.raises(TypeError, match=r"^'nets' must be a sequence\.$"):
        ext._match_ride_bus(3, 0, 5, 10, 5)
    with pytest.raises(TypeError, match=r"^'nets' items must be \(source, goal\) tuples\.$"):
        ext._match_ride_bus([[(0, 0), (1, 1)]] * 3, 0, 5, 10, 5)


def test_ride_bus_arms_reach_the_common_target(fine_grid):
    measure, size, index = 12.0, 5.0, 1.0
    nets = fan_nets([0, 10, 20], [30, 45, 60], 0.0, 400.0)
    plan = ext._match_ride_bus(nets, 0, 5, measure, size, index)
    assert plan["handled"] and plan["notes"] == ""
    assert plan["source_levels"] == (0, 10, 20) and plan["goal_levels"] == (30, 45, 60)
    rides, src, dst = plan["rides"], plan["source_risers"], plan["goal_risers"]
    arms = []
    for i, ((a, b)) in enumerate(nets):
        ride = round(rides[i] / 0.001) * 0.001
        arm = shapely.LineString([a, (src[i], a[1]), (src[i], ride), (dst[i], ride), (dst[i], b[1]), b])
        arms.append(arm)
        # The arm's centre line with the four bends counted by their excess reaches the target
        # within the grid error of its ride.
        excess = 4 * (measure - 2 * size * index)
        assert arm.length + excess == pytest.approx(plan["target"], abs=2 * 0.001)
        assert ride >= max(60, 0) + 5 + 1.0 - 1e-9
    # Arms are nested: none crosses another and neighbours keep the spacing.
    for i in range(3):
        for j in range(i + 1, 3):
            assert not arms[i].crosses(arms[j])
            assert arms[i].distance(arms[j]) >= 5 - 1e-9


@pytest.mark.parametrize("bad", [math.nan, math.inf, 1e15])
def test_ride_bus_refuses_points_beyond_the_coordinate_range(bad):
    nets = fan_nets([0, 10, 20], [30, 45, 60], 0.0, 40.0)
    nets[0] = ((0.0, bad), nets[0][1])
    with pytest.raises(ValueError, match=OUT_OF_RANGE):
        ext._match_ride_bus(nets, 200.0, 5.0, 7.85, 5.0)


def test_ride_bus_refusals():
    nets = fan_nets([0, 10, 20], [30, 45, 60], 0.0, 40.0)
    plan = ext._match_ride_bus(nets, 0, 5, 12.0, 5.0)
    assert not plan["handled"] and plan["notes"] == "ride_bus: x budget exhausted (riser blocks overlap)"
    assert plan["rides"] == () and plan["source_risers"] == () and plan["target"] > 0
    assert plan["source_levels"] == (0, 10, 20)
    mixed = fan_nets([0, 10, 20], [5, 8, 25], 0.0, 400.0)
    plan = ext._match_ride_bus(mixed, 0, 5, 12.0, 5.0)
    assert plan["notes"] == "ride_bus: up/down groups share a transverse band"
