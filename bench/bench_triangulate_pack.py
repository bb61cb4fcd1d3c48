"""Prints timings of the triangulation and rectangle packing module functions.

Run with the extension on the path:
    PYTHONPATH=build/dev/pkg python bench/bench_triangulate_pack.py
"""


import numpy

from veltrane import extension
from bench_support import best_of


def circle(count, radius=1.0, center=(0.0, 0.0)):
    angles = numpy.linspace(0, 2 * numpy.pi, count, endpoint=False)
    return numpy.column_stack((center[0] + radius * numpy.cos(angles),
                               center[1] + radius * numpy.sin(angles)))


def bench_triangulate():
    print("_triangulate")
    for count in (100, 1000, 10000, 100000):
        ring = circle(count)
        seconds = best_of(lambda: extension._triangulate(ring, [count]))
        print(f"  circle of {count:>6} vertices: {seconds * 1e3:9.3f} ms")
    for holes in (10, 100, 1000):
        side = int(numpy.ceil(numpy.sqrt(holes)))
        rings = [numpy.array([(0, 0), (side, 0), (side, side), (0, side)], dtype=float)]
        for k in range(holes):
            rings.append(circle(16, 0.3, (k % side + 0.5, k // side + 0.5)))
        vertices = numpy.concatenate(rings)
        ends = numpy.cumsum([len(r) for r in rings])
        seconds = best_of(lambda: extension._triangulate(vertices, ends))
        label = f"square with {holes:>4} holes ({len(vertices):>6} vertices)"
        print(f"  {label}: {seconds * 1e3:9.3f} ms")


def bench_pack():
    print("_pack_rectangles")
    rng = numpy.random.default_rng(1)
    for count in (100, 400):
        sizes = [tuple(s) for s in rng.uniform(1, 50, size=(count, 2))]
        for method in ("bssf", "blsf", "baf", "bl", "cp"):
            for sequential in (True, False):
                seconds = best_of(lambda: extension._pack_rectangles(
                    sizes, method, (0, 0), 1.0, 1.1, sequential, True), repeats=2)
                mode = "in order" if sequential else "best first"
                print(f"  {count:>4} rectangles, {method:>4}, {mode:>10}: {seconds * 1e3:9.3f} ms")


if __name__ == "__main__":
    bench_triangulate()
    bench_pack()
