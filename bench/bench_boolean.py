"""Booleans of small polygon sets, per call, against gdstk in the same run: the union of k + k
polygons (rectangles, octagons, 32-gons and a mix of them) for k = 2, 20 and 200, with the two
operands apart, touching the neighbours of their own set, or overlapping heavily. Prints the CPU
time per call (least of 5 runs of many calls) of each and their ratio, one row per case.

Run by hand: PYTHONPATH=build/dev/pkg .venv/bin/python bench/bench_boolean.py
"""

import math
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # idle BLAS threads would count as CPU time

import gdstk

import veltrane as vt
from bench_support import cpu_best_of
from layout_shapes import regular_ring

SHAPES = ("rectangles", "octagons", "32-gons", "mix")
# Pitch of the polygons of one operand and shift of the second operand, in units of the polygon
# size: apart (no polygon meets another), neighbours overlapping within each operand, and the
# second operand lying across the first.
OVERLAPS = {"apart": (3.0, 1.5), "neighbours": (0.8, 40.0), "heavy": (0.8, 0.4)}


def shape_points(kind, i, x, y):
    if kind == "mix":
        kind = SHAPES[i % 3]
    if kind == "rectangles":
        return [(x - 1, y - 0.7), (x + 1, y - 0.7), (x + 1, y + 0.7), (x - 1, y + 0.7)]
    if kind == "octagons":
        return regular_ring(x, y, 1.0, 8, math.pi / 8)
    return regular_ring(x, y, 1.0, 32)


def operands(kind, count, overlap):
    pitch, shift = OVERLAPS[overlap]
    columns = max(1, int(math.sqrt(count)))
    first = [shape_points(kind, i, 2 * pitch * (i % columns), 2 * pitch * (i // columns))
             for i in range(count)]
    second = [[(x + 2 * shift, y + 2 * shift * 0.7) for x, y in p] for p in first]
    return first, second


def per_call(function, calls):
    return cpu_best_of(lambda: [function() for _ in range(calls)], repeats=5) / calls


def main():
    print("union of k + k polygons, CPU time per call (least of 5):")
    for count in (2, 20, 200):
        calls = max(20, 20_000 // count)
        for kind in SHAPES:
            for overlap in OVERLAPS:
                first, second = operands(kind, count, overlap)
                ours_1 = [vt.Polygon(p) for p in first]
                ours_2 = [vt.Polygon(p) for p in second]
                theirs_1 = [gdstk.Polygon(p) for p in first]
                theirs_2 = [gdstk.Polygon(p) for p in second]
                ours = per_call(lambda: vt.boolean(ours_1, ours_2, "+"), calls)
                theirs = per_call(lambda: gdstk.boolean(theirs_1, theirs_2, "or",
                                                        precision=1e-3), calls)
                print(f"  {count:>3} + {count:<3} {kind:<10} {overlap:<10} veltrane "
                      f"{ours * 1e6:9.1f} µs   gdstk {theirs * 1e6:9.1f} µs   "
                      f"({ours / theirs:5.2f}x)")


if __name__ == "__main__":
    main()
