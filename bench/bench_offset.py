"""Offset with round joins against Clipper2 (through the pyclipr binding) at equal arc tolerance,
in one run: CPU time of each (min of 3), output vertex counts and their ratio. Also a boolean
difference of the same polygons, timed alone. Then one row per shape set (rectangles, octagons,
32-gons and a mix, overlapping their neighbours, 2 x 10^4 and 10^5 of each): the CPU ratio of the
round-join offset against Clipper2's.

Run by hand: PYTHONPATH=build/dev/pkg .venv/bin/python bench/bench_offset.py [polygons]
Peer: pyclipr, from bench/requirements.txt (its rows are skipped without it).
"""

import math
import sys

import veltrane as vt
from bench_support import best_cpu_of, optional_peer, peak_memory_mib
from layout_shapes import regular_ring

pyclipr = optional_peer("pyclipr")

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 20_000
DISTANCE = 0.5
DATABASE_UNITS = 1e5  # per micrometre


def star(i):
    """The i-th 12-pointed star of a 100-column grid, radii from 1 to 3 micrometres."""
    cx, cy = (i % 100) * 10.0, (i // 100) * 10.0
    points = []
    for k in range(12):
        angle = 2 * math.pi * k / 12 + 0.01 * (i % 13)
        radius = 1.0 + 2.0 * (((i * 7 + k * 5) % 11) / 10)
        points.append((cx + radius * math.cos(angle), cy + radius * math.sin(angle)))
    return points


def clipper_offset(points):
    offsetter = pyclipr.ClipperOffset()
    offsetter.scaleFactor = DATABASE_UNITS
    offsetter.arcTolerance = vt.config.tolerance * DATABASE_UNITS
    offsetter.addPaths(points, pyclipr.JoinType.Round, pyclipr.EndType.Polygon)
    return offsetter.execute(DISTANCE)


def main():
    points = [star(i) for i in range(COUNT)]
    polygons = [vt.Polygon(p) for p in points]
    print(f"{COUNT} stars of 12 vertices, offset {DISTANCE} µm with round joins, "
          f"arc tolerance {vt.config.tolerance} µm")
    ours, result = best_cpu_of(lambda: vt.offset(polygons, DISTANCE, round_joins=True))
    our_vertices = sum(len(p.vertices) for p in result)
    print(f"veltrane offset  {ours:8.3f} s  {len(result)} polygons, {our_vertices} vertices")
    if pyclipr is not None:
        theirs, peer = best_cpu_of(lambda: clipper_offset(points))
        peer_vertices = sum(len(p) for p in peer)
        print(f"Clipper2 offset  {theirs:8.3f} s  {len(peer)} polygons, {peer_vertices} vertices")
        print(f"offset ratio veltrane/Clipper2: {ours / theirs:.2f} "
              f"(per output vertex {ours / our_vertices / (theirs / peer_vertices):.2f})")
    cutter = [vt.Polygon([(0, 0), (500, 0), (500, 10 * COUNT / 100), (0, 10 * COUNT / 100)])]
    seconds, _ = best_cpu_of(lambda: vt.boolean(polygons, cutter, "-"))
    print(f"veltrane boolean difference {seconds:8.3f} s")
    shape_sets()
    print(f"peak memory of the run: {peak_memory_mib():.1f} MiB")


def shape(kind, i):
    """The i-th shape of a 300-column grid of 1.5 µm pitch: each overlaps its neighbours."""
    if kind == "mix":
        kind = ("rectangles", "octagons", "32-gons")[i % 3]
    cx, cy = (i % 300) * 1.5, (i // 300) * 1.5
    if kind == "rectangles":
        return [(cx - 1, cy - 0.6), (cx + 1, cy - 0.6), (cx + 1, cy + 0.6), (cx - 1, cy + 0.6)]
    if kind == "octagons":
        return regular_ring(cx, cy, 1.0, 8, math.pi / 8)
    return regular_ring(cx, cy, 1.0, 32)


def shape_sets():
    if pyclipr is None:
        return
    print("round-join offset of overlapping shapes, CPU least of 3:")
    for count in (20_000, 100_000):
        for kind in ("rectangles", "octagons", "32-gons", "mix"):
            points = [shape(kind, i) for i in range(count)]
            polygons = [vt.Polygon(p) for p in points]
            ours, result = best_cpu_of(lambda: vt.offset(polygons, DISTANCE, round_joins=True))
            theirs, peer = best_cpu_of(lambda: clipper_offset(points))
            print(f"  {count:>6} {kind:<10} veltrane {ours:7.3f} s ({len(result)} polygons)   "
                  f"Clipper2 {theirs:7.3f} s ({len(peer)} polygons)   ({ours / theirs:5.2f}x)")


if __name__ == "__main__":
    main()
