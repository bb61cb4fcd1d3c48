"""The grid router's search against networkx shortest paths on the same state graph."""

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


@pytest.mark.parametrize("seed", range(12))
def test_search_cost_equals_the_shortest_path(router_probe, seed):
    rng = random.Random(seed)
    size = 9
    wall = {(x, y) for x in range(-1, size + 1) for y in (-1, size)}
    wall |= {(x, y) for y in range(-1, size + 1) for x in (-1, size)}
    cells = [(x, y) for x in range(size) for y in range(size)]
    start, target = (0, rng.randrange(size)), (size - 1, rng.randrange(size))
    blocked = set(rng.sample([c for c in cells if c not in (start, target)], 14))
    # The distance estimate is the Manhattan distance times the length cost, so a bend (which
    # advances two cells each way) must cost at least two steps for the search to be optimal.
    length_cost, bend_cost = rng.choice([(1.0, 2.5), (1.0, 2.0), (2.0, 7.0)])
    graph = state_graph(size, blocked, length_cost, bend_cost)
    source = (*start, 0)
    goal = (*target, rng.choice([0, 90, 270]))
    success, cost, states = router_probe.search_grid(
        sorted(blocked | wall), source, goal, length_cost, bend_cost
    )
    try:
        expected = networkx.shortest_path_length(graph, source, goal, weight="weight")
    except (networkx.NetworkXNoPath, networkx.NodeNotFound):
        assert not success
        return
    assert success
    assert cost == pytest.approx(expected, abs=1e-9)
    assert states[0] == source and states[-1] == goal
    for a, b in zip(states, states[1:]):
        assert graph.has_edge(a, b)
