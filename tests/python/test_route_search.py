"""The grid router's search against networkx shortest paths on the same state graph."""

import math
import random

import networkx
import pytest

STEPS = {0: (1, 0), 90: (0, 1), 180: (-1, 0), 270: (0, -1)}


def state_graph(size, blocked, length_cost, bend_cost):
    """(x, y, direction) states of the free cells inside a walled square; straight steps and
    90-degree bends of radius one cell (the bend reaches the diagonal cell)."""
    free = {(x, y) for x in range(size) for y in range(size)} - blocked
    graph = networkx.DiGraph()
    for x, y in free:
        for d, (dx, dy) in STEPS.items():
            if (x + dx, y + dy) in free:
                graph.add_edge((x, y, d), (x + dx, y + dy, d), weight=length_cost)
            for turn in (90, -90):
                nd = (d + turn) % 360
                ex, ey = STEPS[nd]
                if (x + dx + ex, y + dy + ey) in free:
                    graph.add_edge((x, y, d), (x + dx + ex, y + dy + ey, nd), weight=bend_cost)
    return graph


SIZE = 9
WALL = {(x, y) for x in range(-1, SIZE + 1) for y in (-1, SIZE)} | {
    (x, y) for y in range(-1, SIZE + 1) for x in (-1, SIZE)
}


def random_scene(rng, blocked_count):
    """A start on the left side, a target on the right side and some blocked cells between."""
    cells = [(x, y) for x in range(SIZE) for y in range(SIZE)]
    start, target = (0, rng.randrange(SIZE)), (SIZE - 1, rng.randrange(SIZE))
    blocked = set(rng.sample([c for c in cells if c not in (start, target)], blocked_count))
    return start, target, blocked


def assert_shortest(graph, source, goal, found):
    """The search's (success, cost, states) against networkx on the reference graph."""
    success, cost, states = found
    try:
        expected = networkx.shortest_path_length(graph, source, goal, weight="weight")
    except (networkx.NetworkXNoPath, networkx.NodeNotFound):
        assert not success
        return
    assert success
    assert cost == pytest.approx(expected, abs=1e-9)
    assert states[0] == source and states[-1] == goal
    for a, b in zip(states, states[1:]):
        assert graph.has_edge(a, b), (a, b)


@pytest.mark.parametrize("seed", range(12))
def test_search_cost_equals_the_shortest_path(router_probe, seed):
    rng = random.Random(seed)
    start, target, blocked = random_scene(rng, 14)
    # The distance estimate is the Manhattan distance times the length cost, so a bend (which
    # advances two cells each way) must cost at least two steps for the search to be optimal.
    length_cost, bend_cost = rng.choice([(1.0, 2.5), (1.0, 2.0), (2.0, 7.0)])
    graph = state_graph(SIZE, blocked, length_cost, bend_cost)
    source = (*start, 0)
    goal = (*target, rng.choice([0, 90, 270]))
    found = router_probe.search_grid(sorted(blocked | WALL), source, goal, length_cost, bend_cost)
    assert_shortest(graph, source, goal, found)


STEPS8 = {0: (1, 0), 45: (1, 1), 90: (0, 1), 135: (-1, 1), 180: (-1, 0), 225: (-1, -1),
          270: (0, -1), 315: (1, -1)}


def octile_graph(size, blocked, length_cost, bend_cost, bend45_cost):
    """The same walled square with eight directions: a diagonal step sweeps the four cells around
    its line too, and a 45-degree bend of one cell moves one diagonal step while it turns."""
    free = {(x, y) for x in range(size) for y in range(size)} - blocked
    graph = networkx.DiGraph()
    for x, y in free:
        for d, (dx, dy) in STEPS8.items():
            swept = [(x + dx, y + dy)]
            if d % 90:
                swept += [(x + dx - dy, y + dy), (x + dx, y + dy + dx), (x + dx + dy, y + dy),
                          (x + dx, y + dy - dx)]
            if all(c in free for c in swept):
                cost = length_cost * (math.sqrt(2) if d % 90 else 1)
                graph.add_edge((x, y, d), (x + dx, y + dy, d), weight=cost)
            turns = [(45, bend45_cost), (-45, bend45_cost)]
            if d % 90 == 0:
                turns += [(90, bend_cost), (-90, bend_cost)]
            for turn, cost in turns:
                nd = (d + turn) % 360
                if abs(turn) == 90:
                    ex, ey = STEPS8[nd]
                    end = (x + dx + ex, y + dy + ey)
                else:
                    ex, ey = STEPS8[d if d % 90 else nd]
                    end = (x + ex, y + ey)
                if end in free:
                    graph.add_edge((x, y, d), (*end, nd), weight=cost)
    return graph


@pytest.mark.parametrize("seed", range(12))
def test_search_with_45_degree_bends_costs_the_shortest_path(router_probe, seed):
    rng = random.Random(seed)
    start, target, blocked = random_scene(rng, 12)
    # A bend must cost at least the octile distance it covers for the search to be optimal.
    length_cost, bend_cost, bend45_cost = rng.choice([(1.0, 2.5, 1.5), (1.0, 2.0, 2.0),
                                                      (2.0, 7.0, 3.0)])
    graph = octile_graph(SIZE, blocked, length_cost, bend_cost, bend45_cost)
    source = (*start, 0)
    goal = (*target, rng.choice([0, 45, 90, 270, 315]))
    found = router_probe.search_grid(
        sorted(blocked | WALL), source, goal, length_cost, bend_cost, bend45_cost
    )
    assert_shortest(graph, source, goal, found)
