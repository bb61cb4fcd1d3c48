"""_route_auto on the scenes designers draw: open fields at every grid, and the ports of the routes
it builds."""

import math
import os
import sys

import pytest

import veltrane as vt

sys.path.insert(0, os.path.dirname(__file__))
import routing_sections  # noqa: E402
from test_route_auto import arguments, device  # noqa: E402

ext = vt.extension


def open_field(technology, dx, dy):
    """One net from a port facing -x at the origin to a port facing +x at (dx, dy), nothing else."""
    strip = technology.ports["Strip"]
    source = vt.Component("SOURCE", technology)
    source.add_port(vt.Port((0, 0), 180, strip), "P")
    target = vt.Component("TARGET", technology)
    target.add_port(vt.Port((0, 0), 0, strip), "P")
    top = vt.Component("TOP", technology)
    a, b = vt.Reference(source, (0, 0)), vt.Reference(target, (dx, dy))
    top.add(a, b)
    return top, [((a, "P", 0), (b, "P", 0))], routing_sections.bend(5.0, strip)


@pytest.mark.parametrize("dx, dy", [(1000, 300), (10000, 3000)])
def test_open_fields_route_at_every_grid_and_coarser_is_no_more_work(dx, dy):
    technology = vt.basic_technology()
    iterations = {}
    for grid in (0.5, 1.0, 2.0):
        top, nets, bend = open_field(technology, dx, dy)
        result = ext._route_auto(
            *arguments(top, nets, bend, grid_size=grid, max_iterations=50000)
        )
        (route,) = result["routes"]
        assert route["failure_message"] == "", (grid, route["failure_message"])
        iterations[grid] = route["iterations"]
        # The route is built end to end: its length is at least the straight distance.
        (piece,) = [r.component for r in top.references if r.component.name.startswith("route_")]
        assert ext._route_length(piece, (2, 0), None) >= math.hypot(dx, dy) - 1e-6
    assert iterations[2.0] <= iterations[1.0] <= iterations[0.5] * 1.01


def test_route_ports_face_in_directions_below_a_full_turn():
    technology = vt.basic_technology()
    strip = technology.ports["Strip"]
    top = vt.Component("TOP", technology)
    # Ports facing every axis direction, so that the route ends turn through 0, 90, 180 and 270.
    left = device(technology, "LEFT", +1, [0, 12])
    right = device(technology, "RIGHT", -1, [2, 20])
    lower = vt.Component("LOWER", technology)
    lower.add((2, 0), vt.Rectangle((0, -10), (10, 0)))
    lower.add_port(vt.Port((5, 0), 270, strip))
    a, b, c = vt.Reference(left, (0, 0)), vt.Reference(right, (80, 0)), vt.Reference(lower, (40, -60))
    top.add(a, b, c)
    nets = [((a, "P0", 0), (b, "P0", 0)), ((c, "P0", 0), (a, "P1", 0))]
    result = ext._route_auto(*arguments(top, nets, routing_sections.bend(5.0, strip), obstacles=[a, b, c]))
    assert result["successful_nets"] == 2, [r["failure_message"] for r in result["routes"]]
    directions = [
        port.input_direction
        for component in [top] + [r.component for r in top.references]
        for port in component.ports.values()
    ]
    assert directions and all(0 <= d < 360 for d in directions), directions
