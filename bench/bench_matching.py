"""Path-length matching of 8 groups of 16 routes each inside one automatic routing call.

Eight banks are stacked on a chip; in each, 16 ports on the left at a 40 um pitch are routed to
16 ports on the right at a 42 um pitch, so the routes of a bank fan out and differ in length by up
to 30 um.
Each bank is one matching group of its 16 nets (length objective, free bend contract, spacing
floor 2 um). The routing call runs once without groups and once with them; the matching time is
the difference of the two (processor time, best of a few runs each).
Prints the times, the groups matched, the inserts made and the largest residual, both as the
engine reports it and measured independently on the built route centre lines with shapely.

Run with the extension on the path:
    PYTHONPATH=build/dev/pkg python bench/bench_matching.py
"""

import os
import sys

import shapely

import veltrane as vt
from bench_support import best_cpu_of, peak_memory_mib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python"))
import routing_sections  # noqa: E402

GROUPS = 8
ROUTES = 16
RADIUS = 5.0
LAYER = (2, 0)
LEFT_PITCH = 40.0
RIGHT_PITCH = 42.0
BANK_HEIGHT = ROUTES * RIGHT_PITCH + 100.0
GAP = 300.0


def spine_length(component):
    return sum(
        shapely.LineString(s.spine()).length
        for s in component.get_structures(LAYER)
        if isinstance(s, vt.Path)
    )


def block(technology, name, side, pitch):
    strip = technology.ports["Strip"]
    component = vt.Component(name, technology)
    component.add(LAYER, vt.Rectangle((0, -10), (20, ROUTES * pitch + 10)))
    for i in range(ROUTES):
        component.add_port(vt.Port((20 if side > 0 else 0, i * pitch), 180 if side > 0 else 0,
                                   strip), f"P{i}")
    return component


def scene(technology):
    left = block(technology, "LEFT", +1, LEFT_PITCH)
    right = block(technology, "RIGHT", -1, RIGHT_PITCH)
    top = vt.Component("CHIP", technology)
    nets, obstacles = [], []
    for g in range(GROUPS):
        a = vt.Reference(left, (0, g * BANK_HEIGHT))
        b = vt.Reference(right, (20 + GAP, g * BANK_HEIGHT))
        top.add(a, b)
        obstacles += [a, b]
        nets += [((a, f"P{i}", 0), (b, f"P{i}", 0)) for i in range(ROUTES)]
    return top, nets, obstacles


def route(technology, matching):
    top, nets, obstacles = scene(technology)
    strip = technology.ports["Strip"]
    bend = routing_sections.bend(RADIUS, strip)
    groups = None
    if matching:
        groups = [
            (g, vt.PathLengthMatching(nets=range(g * ROUTES, (g + 1) * ROUTES), min_gap=2.0), 1.0,
             spine_length)
            for g in range(GROUPS)
        ]
    args = (
        top, nets, bend, None, None, routing_sections.straight, {}, routing_sections.s_bend, {},
        strip, obstacles, 0, False, RADIUS, 1.0, 200000, 1.0, 10.0, 0.0, 0.0, 0.0, 0, 0.0,
        [LAYER], 1.0, None, -1.0, 3, 1.0, True, True, False, groups,
    )
    return top, vt.extension._route_auto(*args)


def bench():
    technology = vt.basic_technology()
    plain_seconds, (plain_top, plain) = best_cpu_of(lambda: route(technology, False), 3)
    seconds, (top, result) = best_cpu_of(lambda: route(technology, True), 3)
    reports = result["matching"]
    routed = result["successful_nets"]
    handled = sum(r["handled"] for r in reports)
    built = {
        int(ref.component.name.split("_")[2]): ref.component
        for ref in top.references
        if ref.component.name.startswith("route_auto_")
    }
    before = {
        int(ref.component.name.split("_")[2]): ref.component
        for ref in plain_top.references
        if ref.component.name.startswith("route_auto_")
    }
    inserts = bends = 0
    worst_reported = worst_measured = 0.0
    for g, report in enumerate(reports):
        for k, (target, residual, added) in enumerate(
            zip(report["targets"], report["residuals"], report["added_bends"])
        ):
            net = g * ROUTES + k
            bends += added
            worst_reported = max(worst_reported, residual)
            if report["handled"]:
                worst_measured = max(worst_measured, abs(spine_length(built[net]) - target))
            if abs(spine_length(built[net]) - spine_length(before[net])) > 1e-9:
                inserts += 1
    print(f"routes: {routed} of {result['total_nets']} routed, {GROUPS} groups of {ROUTES}")
    print(f"routing alone:          {plain_seconds:8.3f} s cpu")
    print(f"routing and matching:   {seconds:8.3f} s cpu   peak {peak_memory_mib():8.1f} MiB")
    print(f"matching:               {seconds - plain_seconds:8.3f} s cpu")
    print(f"groups matched:         {handled} of {len(reports)}")
    print(f"routes given an insert: {inserts}   bends added: {bends}")
    print(f"largest residual:       {worst_reported:.6f} (reported)   "
          f"{worst_measured:.6f} (centre lines of matched groups)")
    for report in reports:
        if not report["handled"]:
            print(f"  group {report['group']}: {report['notes']}")


if __name__ == "__main__":
    bench()
