"""Automatic routing of 10, 100 and 1,000 nets between two port arrays around obstacles, of one
net across an open field at three grids, and of a bus through a wall of blocks.

Each net joins port i of a column of ports on the left of the chip to port i of a row of ports
along its bottom, so the nets nest as L shapes; blocks in the corner between the arrays and beyond
the outermost route are obstacles. S-bend moves are off (their Euclidean estimate widens every
search).
Prints the routing time (processor time, best of a few runs), the peak memory (and for the
many-net rows how far the call raised it), the routed fraction, the total route length against
the sum of the Manhattan lower bounds, and the log-log slopes of time and memory between 100 and
1,000 nets next to that of the routed length.

The open field joins two ports 1 mm apart along x and 300 µm apart along y, with S-bends on,
at grids 0.5, 1 and 2 µm: a coarser grid should take no more work. The bus joins port i to port
i of two devices at a 4 µm pitch through a wall of 10 × 4 µm blocks every 12 µm (8 µm gaps),
where every net can be drawn by hand.

Run with the extension on the path:
    PYTHONPATH=build/dev/pkg python bench/bench_routing.py
"""

import ctypes
import math
import os
import random
import sys
import time

import veltrane as vt
from bench_support import best_cpu_of, peak_growth_mib, peak_memory_mib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python"))
import routing_sections  # noqa: E402

PITCH = 6.0
RADIUS = 5.0
USE_S_BENDS = False
MAX_ITERATIONS = 100000


def scene(count, technology):
    strip = technology.ports["Strip"]
    span = count * PITCH
    column = vt.Component("COLUMN", technology)
    column.add((2, 0), vt.Rectangle((-20, 0), (0, span)))
    for i in range(count):
        column.add_port(vt.Port((0, i * PITCH + PITCH / 2), 180, strip), f"P{i}")
    row = vt.Component("ROW", technology)
    row.add((2, 0), vt.Rectangle((0, -20), (span, 0)))
    for i in range(count):
        row.add_port(vt.Port((i * PITCH + PITCH / 2, 0), 270, strip), f"P{i}")
    top = vt.Component("CHIP", technology)
    left = vt.Reference(column, (0, 100))
    bottom = vt.Reference(row, (100, 0))
    top.add(left, bottom)
    rng = random.Random(count)
    blocks = []
    for _ in range(max(4, count // 10)):
        # Blocks in the free area above and right of every L, away from the ports.
        x = rng.uniform(150 + span, 250 + span)
        y = rng.uniform(150 + span, 250 + span)
        blocks.append(vt.Rectangle((x, y), (x + 15, y + 15)))
    # And blocks in the inner corner between the two arrays, which the first routes pass around.
    for k in range(4):
        blocks.append(vt.Rectangle((30 + 15 * k, 30 + 15 * k), (40 + 15 * k, 40 + 15 * k)))
    nets = [((left, f"P{i}", 0), (bottom, f"P{i}", 0)) for i in range(count)]
    bound = 0.0
    for i in range(count):
        a = (0, 100 + i * PITCH + PITCH / 2)
        b = (100 + i * PITCH + PITCH / 2, 0)
        bound += abs(a[0] - b[0]) + abs(a[1] - b[1])
    return top, nets, blocks + [left, bottom], bound


def release_freed_memory():
    """Hands the heap memory that earlier rows freed back to the system (glibc only), so that it
    cannot hide the next row's memory rise."""
    try:
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except (OSError, AttributeError):
        pass


def route(count, technology):
    top, nets, obstacles, bound = scene(count, technology)
    strip = technology.ports["Strip"]
    bend = routing_sections.bend(RADIUS, strip)
    args = (
        top, nets, bend, None, None, routing_sections.straight, {}, routing_sections.s_bend, {},
        strip, obstacles, 0, False, RADIUS, 2.0, MAX_ITERATIONS, 1.0, 10.0, 0.0, 0.0, 0.0, 0, 0.0,
        [(2, 0)], 1.0, None, -1.0, 3, 1.0, USE_S_BENDS, True, False, None,
    )
    result = vt.extension._route_auto(*args)
    length = sum(
        vt.extension._route_length(reference.component, (2, 0), None)
        for reference in top.references
        if reference.component.name.startswith("route_auto_")
    )
    return result, length, bound


def arguments(top, nets, bend, strip, obstacles, grid, use_s_bends):
    return (
        top, nets, bend, None, None, routing_sections.straight, {}, routing_sections.s_bend, {},
        strip, obstacles, 0, False, RADIUS, grid, 2000000, 1.0, 10.0, 0.0, 0.0, 0.0, 0, 0.0,
        [(2, 0)], 1.0, None, -1.0, 3, 1.0, use_s_bends, True, False, None,
    )


def open_field(grid, technology):
    strip = technology.ports["Strip"]
    source = vt.Component("SOURCE", technology)
    source.add_port(vt.Port((0, 0), 180, strip), "P")
    target = vt.Component("TARGET", technology)
    target.add_port(vt.Port((0, 0), 0, strip), "P")
    top = vt.Component("CHIP", technology)
    a, b = vt.Reference(source, (0, 0)), vt.Reference(target, (1000, 300))
    top.add(a, b)
    bend = routing_sections.bend(RADIUS, strip)
    nets = [((a, "P", 0), (b, "P", 0))]
    return vt.extension._route_auto(*arguments(top, nets, bend, strip, [], grid, True))


def bus(count, technology):
    strip = technology.ports["Strip"]
    pitch, gap = 4.0, 120.0
    devices = []
    for name, side in (("LEFT", 1), ("RIGHT", -1)):
        device = vt.Component(name, technology)
        device.add((2, 0), vt.Rectangle((0, -5), (10, pitch * count + 5)))
        for i in range(count):
            x = 10 if side > 0 else 0
            device.add_port(vt.Port((x, i * pitch), 180 if side > 0 else 0, strip), f"P{i}")
        devices.append(device)
    top = vt.Component("CHIP", technology)
    a, b = vt.Reference(devices[0], (0, 0)), vt.Reference(devices[1], (gap, 0))
    top.add(a, b)
    middle = gap / 2 + 5
    wall = [vt.Rectangle((middle - 5, 12 * k), (middle + 5, 12 * k + 4))
            for k in range(-2, int(pitch * count / 12) + 3)]
    bend = routing_sections.bend(RADIUS, strip)
    nets = [((a, f"P{i}", 0), (b, f"P{i}", 0)) for i in range(count)]
    return vt.extension._route_auto(*arguments(top, nets, bend, strip, [a, b] + wall, 1.0, True))


def bench():
    technology = vt.basic_technology()
    for grid in (0.5, 1.0, 2.0):
        seconds, result = best_cpu_of(lambda: open_field(grid, technology), 3)
        (found,) = result["routes"]
        print(
            f"open field, grid {grid:3.1f} µm: {seconds:8.3f} s cpu   peak {peak_memory_mib():8.1f} MiB"
            f"   routed {found['success']!s:5}   iterations {found['iterations']}"
        )
    for count in (8, 16, 32):
        seconds, result = best_cpu_of(lambda: bus(count, technology), 1)
        print(
            f"bus of {count:>3} through a wall: {seconds:8.3f} s cpu   peak "
            f"{peak_memory_mib():8.1f} MiB   routed {result['successful_nets']}/{count}"
        )
    times, rises, bounds = {}, {}, {}
    for count in (10, 100, 1000):
        repeats = 3 if count < 1000 else 1
        seconds, rise = float("inf"), 0.0
        for _ in range(repeats):
            release_freed_memory()
            start = time.process_time()
            (result, length, bound), grown = peak_growth_mib(lambda: route(count, technology))
            seconds = min(seconds, time.process_time() - start)
            rise = max(rise, grown)
        times[count], rises[count], bounds[count] = seconds, rise, bound
        routed = result["successful_nets"] / max(1, result["total_nets"])
        print(
            f"{count:>5} nets: {seconds:8.3f} s cpu   peak {peak_memory_mib():8.1f} MiB"
            f" (rise {rise:7.1f} MiB)   routed {routed:6.1%}"
            f"   length / Manhattan bound {length / bound:6.3f}"
        )
    print(f"time growth from 10 to 1,000 nets: {times[1000] / times[10]:.1f}x (nets: 100x)")
    # Route i is about 100 + 6 i grid cells long, so the routed length grows faster than the net
    # count; the slopes say how time and memory grow against each.
    def slope(values):
        return math.log(values[1000] / values[100]) / math.log(10)

    print(
        f"log-log slope from 100 to 1,000 nets: time {slope(times):.2f}, memory rise"
        f" {slope(rises):.2f}, Manhattan route length {slope(bounds):.2f}"
    )


if __name__ == "__main__":
    bench()
