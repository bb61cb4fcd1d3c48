"""Open layouts as viewport scenes: the first open (build and publish the sidecar) and the reopen
from the sidecar, against KLayout loading the same file into a LayoutView. One row per layout:
the triangles of 2000 cells this benchmark began with, then the shape sets of layout_shapes
(rectangles, octagons, 32-gons, paths and a mix of them; flat and hierarchical). Every measurement
runs in its own process, the three kinds taking turns, so the printed peak memory is that of one
process; times are the CPU seconds of the open or load call alone, the shortest of the repeats.
The ratio of a row is the first open's CPU time over KLayout's.

Run by hand: PYTHONPATH=build/dev/pkg .venv/bin/python bench/bench_viewport_scene.py [polygons]
[repeats] [layout name ...]. The shape sets hold 300 000 shapes, the triangle layout 10^6 (about
8 * 10^6 make the ~500 MB file of the layout benchmark); polygons sets both.
"""

import os
import subprocess
import sys
import tempfile

import gdstk

import layout_shapes
from bench_support import triangle

CELLS = 2000


def layouts(total=None, only=()):
    """(name, shape kind or "triangles", hierarchical, polygon count) of every row; total
    replaces the polygon counts, only keeps the rows of those names."""
    rows = [("triangles, 2000 cells", "triangles", True, total or 1_000_000)]
    for hierarchical in (False, True):
        for kind in layout_shapes.KINDS + MORE_KINDS:
            rows.append((f"{kind}, {'hierarchical' if hierarchical else 'flat'}", kind,
                         hierarchical, total or 300_000))
    return [row for row in rows if not only or row[0] in only]


def write_layout(path, kind, hierarchical, total):
    """Writes the layout of a row in a child process: the peak memory of a process survives exec,
    so the caller stays small for its measuring children."""
    subprocess.run([sys.executable, os.path.abspath(__file__), "--write", path, kind,
                    "hierarchical" if hierarchical else "flat", str(total)], check=True)


MEASURE = """
import resource, sys, time, warnings
warnings.simplefilter("ignore")
kind, path, cache = sys.argv[1:4]
if kind == "klayout":
    import klayout.lay as lay
    view = lay.LayoutView()
    start = time.process_time()
    view.load_layout(path, True)
else:
    import veltrane
    from veltrane import extension
    veltrane.config.default_technology
    start = time.process_time()
    scene = extension._ViewportScene.open(path, cache_dir=cache)
    assert scene.metadata()["cache_hit"] == (kind == "reopen")
seconds = time.process_time() - start
print(seconds, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)
"""


# Beside the shape sets: rectangles and octagons taking turns, and octagons as KLayout writes
# them (clockwise, as most layout tools write polygons; gdstk keeps them counter-clockwise).
MORE_KINDS = ("rectangles and octagons", "octagons, clockwise")


def write_file(path, kind, hierarchical, total):
    if kind == "octagons, clockwise":
        import klayout.db as kdb

        layout_shapes.library("octagons", total, hierarchical).write_gds(path)
        layout = kdb.Layout()
        layout.read(path)
        layout.write(path)
        return
    if kind != "triangles":
        layout_shapes.library(kind, total, hierarchical).write_gds(path)
        return
    per_cell = max(1, total // CELLS)
    library = gdstk.Library()
    top = library.new_cell("TOP")
    for c in range(CELLS):
        cell = library.new_cell(f"CELL{c}")
        cell.add(*[gdstk.Polygon(triangle(i), layer=1 + c % 5) for i in range(per_cell)])
        top.add(gdstk.Reference(cell, ((c % 50) * 400.0, (c // 50) * 400.0)))
    library.write_gds(path)


# The module path of the measuring children, whose current directory differs from this one's,
# and one BLAS thread: numpy's idle BLAS threads would otherwise spin on the CPU clock of an open
# that does no linear algebra.
CHILD_ENV = dict(os.environ, OPENBLAS_NUM_THREADS="1", PYTHONPATH=os.pathsep.join(
    os.path.abspath(entry) for entry in os.environ.get("PYTHONPATH", "").split(os.pathsep) if entry))


def measure_once(kind, path, cache):
    """(CPU seconds, peak MiB) of one open or load in a fresh process (a first open starts from
    an empty cache directory)."""
    if kind == "first" and os.path.isdir(cache):
        for name in os.listdir(cache):
            os.remove(os.path.join(cache, name))
    # Run beside the file: a child started from the source tree would import the package's
    # sources (the current directory comes first on its path) instead of the built module.
    output = subprocess.run(
        [sys.executable, "-c", MEASURE, kind, path, cache],
        check=True, capture_output=True, text=True, cwd=os.path.dirname(path), env=CHILD_ENV,
    ).stdout.split()
    return float(output[0]), float(output[1])


def measure_row(path, cache, repeats):
    """Kind -> the best (CPU seconds, peak MiB) of the repeats, the kinds taking turns."""
    best = {}
    for _ in range(repeats):
        for kind in ("klayout", "first", "reopen"):
            result = measure_once(kind, path, cache)
            if kind not in best or result[0] < best[kind][0]:
                best[kind] = result
    return best


def main(arguments):
    total = int(arguments[0]) or None if arguments else None  # 0: the default counts
    repeats = int(arguments[1]) if len(arguments) > 1 else 3
    print(f"CPU seconds (least of {repeats} fresh processes) and peak RSS of each process")
    print(f"{'layout':<31} {'polygons':>9} {'MiB':>6} | {'KLayout view':>18} | "
          f"{'first open':>18} | {'reopen':>7} | first / KLayout")
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "layout.gds")
        cache = os.path.join(directory, "cache")
        for name, kind, hierarchical, count in layouts(total, arguments[2:]):
            if os.path.isdir(cache):
                for entry in os.listdir(cache):
                    os.remove(os.path.join(cache, entry))
            write_layout(path, kind, hierarchical, count)
            best = measure_row(path, cache, repeats)
            (theirs, their_rss), (first, first_rss) = best["klayout"], best["first"]
            print(f"{name:<31} {count:>9} {os.path.getsize(path) / 2**20:6.1f} | "
                  f"{theirs:6.3f} s {their_rss:6.0f} MiB | {first:6.3f} s {first_rss:6.0f} MiB | "
                  f"{best['reopen'][0]:5.3f} s | {first / theirs:5.2f}x", flush=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--write":
        write_file(sys.argv[2], sys.argv[3], sys.argv[4] == "hierarchical", int(sys.argv[5]))
    else:
        main(sys.argv[1:])
