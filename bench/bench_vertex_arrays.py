"""Prints the CPU time of reading a large vertex array back in micrometres (Polygon.vertices, a
fresh float64 array of the database units converted to the nearest double) against gdstk's
Polygon.points and numpy's own conversion of the same integers.

Run with the extension on the path:
    PYTHONPATH=build/dev/pkg python bench/bench_vertex_arrays.py
"""

import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # idle BLAS threads would count as CPU time

import gdstk
import numpy as np

import veltrane
from bench_support import cpu_best_of, print_ratios

VERTICES = 2_000_000


def ring(count):
    """A star-shaped ring of count vertices on the 0.001 micrometre grid."""
    angle = np.linspace(0, 2 * np.pi, count, endpoint=False)
    radius = 1000 + 50 * np.sin(37 * angle)
    points = np.stack([radius * np.cos(angle), radius * np.sin(angle)], axis=1)
    return np.round(points, 3)


def main():
    points = ring(VERTICES)
    polygon = veltrane.Polygon(points)
    peer = gdstk.Polygon(points)
    units = np.round(points * 1e5).astype(np.int64)
    assert polygon.vertices.shape == points.shape
    ours = cpu_best_of(lambda: polygon.vertices, repeats=7)
    print_ratios(
        f"Polygon.vertices ({VERTICES} points)",
        ours,
        {
            "gdstk points": cpu_best_of(lambda: peer.points, repeats=7),
            "numpy units / 1e5": cpu_best_of(lambda: units / 1e5, repeats=7),
        },
    )


if __name__ == "__main__":
    main()
