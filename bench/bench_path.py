"""Prints timings of path building and sampling.

Run with the extension on the path:
    PYTHONPATH=build/dev/pkg python bench/bench_path.py
"""


from veltrane import Path
from bench_support import best_of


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
