"""Prints timings of path building and sampling, and the outline of many bent paths against
gdstk's FlexPath (CPU time per output vertex, at the same tolerance).

Run with the extension on the path:
    PYTHONPATH=build/dev/pkg python bench/bench_path.py
"""

import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # idle BLAS threads would count as CPU time

import gdstk

import veltrane
from veltrane import Path
from bench_support import best_of, cpu_best_of

BENT_PATHS = 100_000


def zigzag(count):
    path = Path((0, 0), 0.5)
    for k in range(count):
        path.segment((k + 1, (k % 2) * 0.5))
    return path


def meander(count):
    path = Path((0, 0), 0.5)
    for k in range(count):
        step = 10 if k % 2 == 0 else -10
        path.segment((step, 0), relative=True).turn(180 if k % 2 == 0 else -180, 5)
    return path


def bent_outlines():
    """Outlines of paths with two 90-degree bends of radius 5, as a router would draw them."""
    outlines = []
    for i in range(BENT_PATHS):
        y = i * 20.0
        path = Path((0, y), 0.5)
        path.segment((10, y)).turn(90, 5).segment((15, y + 10)).turn(-90, 5).segment((30, y + 15))
        outlines.append(path.to_polygon())
    return outlines


def gdstk_bent_outlines():
    tolerance = veltrane.config.tolerance
    outlines = []
    for i in range(BENT_PATHS):
        y = i * 20.0
        path = gdstk.FlexPath((0, y), 0.5, bend_radius=5, tolerance=tolerance)
        path.segment([(15, y), (15, y + 15), (30, y + 15)])
        outlines.extend(path.to_polygons())
    return outlines


def bench_bent_outlines():
    ours = sum(len(p.vertices) for p in bent_outlines())
    theirs = sum(len(p.points) for p in gdstk_bent_outlines())
    ours_seconds = cpu_best_of(bent_outlines)
    theirs_seconds = cpu_best_of(gdstk_bent_outlines)
    per_vertex = (ours_seconds / ours) / (theirs_seconds / theirs)
    print(f"outline of {BENT_PATHS} bent paths (build and outline, CPU):")
    print(f"  veltrane {ours_seconds:7.3f} s, {ours} vertices ({ours_seconds / ours * 1e9:6.1f} ns each)")
    print(f"  gdstk    {theirs_seconds:7.3f} s, {theirs} vertices "
          f"({theirs_seconds / theirs * 1e9:6.1f} ns each)")
    print(f"  ratio per output vertex {per_vertex:5.2f}x, per path {ours_seconds / theirs_seconds:5.2f}x")


def bench():
    for count in (100, 1000, 10000):
        seconds = best_of(lambda: zigzag(count), repeats=3)
        print(f"segment builder, {count:>5} single points: {seconds * 1e3:9.3f} ms")
        path = zigzag(count)
        seconds = best_of(path.left_vertices)
        print(f"  left side of {count:>5} joins:            {seconds * 1e3:9.3f} ms")
    for count in (10, 100, 1000):
        path = meander(count)
        seconds = best_of(lambda: (path.spine(), path.length()))
        print(f"meander of {count:>4} turns: spine and length {seconds * 1e3:9.3f} ms")
        seconds = best_of(lambda: (path.left_vertices(), path.right_vertices()))
        print(f"meander of {count:>4} turns: both sides       {seconds * 1e3:9.3f} ms")


if __name__ == "__main__":
    bench()
    bench_bent_outlines()
