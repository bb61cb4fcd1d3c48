"""Measures of grid-routed nets against their centre lines measured with shapely."""

import random

import pytest
import shapely

STEPS = {0: (1, 0), 90: (0, 1), 180: (-1, 0), 270: (0, -1)}
BEND_RADIUS = 1.0  # micrometres: the probe's bend reaches the diagonal cell


def centre_line(states):
    """The route's Manhattan centre line through its grid states, with each bend's corner."""
    points = [states[0][:2]]
    for a, b in zip(states, states[1:]):
        if a[2] != b[2]:
            dx, dy = STEPS[a[2]]
            points.append((a[0] + dx, a[1] + dy))
        points.append(b[:2])
    return shapely.LineString(points)


def expected_measure(line, bends, index_x, index_y, bend_measure):
    """Straight runs by axis times their index; each bend replaces one radius of straight along
    each axis by its own measure."""
    coords = list(line.coords)
    total = 0.0
    for a, b in zip(coords, coords[1:]):
        segment = shapely.LineString([a, b]).length
        total += segment * (index_x if a[1] == b[1] else index_y)
    return total + bends * (bend_measure - BEND_RADIUS * (index_x + index_y))


def corner_count(line):
    coords = list(line.coords)
    turns = 0
    for a, b, c in zip(coords, coords[1:], coords[2:]):
        if (a[0] == b[0]) != (b[0] == c[0]):
            turns += 1
    return turns


@pytest.mark.parametrize("seed", range(10))
def test_measure_equals_the_centre_line(router_probe, seed):
    rng = random.Random(seed)
    size = 10
    wall = {(x, y) for x in range(-1, size + 1) for y in (-1, size)}
    wall |= {(x, y) for y in range(-1, size + 1) for x in (-1, size)}
    cells = [(x, y) for x in range(size) for y in range(size)]
    start, target = (0, rng.randrange(size)), (size - 1, rng.randrange(size))
    blocked = set(rng.sample([c for c in cells if c not in (start, target)], 12))
    index_x, index_y = rng.choice([(1.0, 1.0), (2.5, 2.5), (1.0, 3.0), (4.0, 0.5)])
    bend_measure = rng.uniform(0.5, 20.0)
    try:
        states, total, bends, legs = router_probe.measure_grid(
            sorted(blocked | wall), (*start, 0), (*target, 0), index_x, index_y, bend_measure
        )
    except RuntimeError as failure:  # the random grid has no route
        assert "No path found" in str(failure)
        return
    line = centre_line(states)
    assert bends == corner_count(line)
    assert total == pytest.approx(
        expected_measure(line, bends, index_x, index_y, bend_measure), rel=1e-12, abs=1e-9
    )
    # Every leg is a straight piece of the centre line, measured by the index of its axis.
    for length, a, b in legs:
        leg = shapely.LineString([a, b])
        assert line.buffer(1e-6).contains(leg) or leg.length == 0
        assert length == pytest.approx(leg.length * (index_x if a[1] == b[1] else index_y))
    straight = sum(length for length, _, _ in legs)
    assert total == pytest.approx(straight + bends * bend_measure, abs=1e-9)


def test_a_straight_route_has_three_legs(router_probe):
    states, total, bends, legs = router_probe.measure_grid([], (0, 0, 0), (6, 0, 0), 2.0, 5.0, 9.0)
    assert bends == 0
    assert total == pytest.approx(12.0)
    ends = [(*a, *b) for _, a, b in legs]
    assert ends == [pytest.approx(e) for e in [(0, 0, 0, 0), (0, 0, 6, 0), (6, 0, 6, 0)]]
