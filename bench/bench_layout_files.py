"""Write and read back a layout of about 10^6 polygons in a few thousand cells, with veltrane and
with gdstk in the same run. Prints both times, their ratio and the peak memory of the process, and
the time of a compact load of the same file (which spills its instance origins to temporary files
once they pass the 1 MiB workspace), with anonymous and with named spill files. Then the CPU
times (least of 3) of reads and writes against gdstk and KLayout, as ratios, for that file and for
one flat cell of as many triangles. Then an array-heavy layout of about 5 x 10^6 elements
(310 MB) and a layout of 5 x 10^6 distinct triangles (280 MB): their plain, compact and "auto"
loads, CPU time and peak memory in fresh processes, and their ratios. Ends with the shape sets of
layout_shapes (rectangles, octagons, 32-gons, paths, a mix; flat and hierarchical, 300 000
shapes each): CPU time of reading gdstk's file and of writing what was read, against gdstk and
KLayout, each tool in fresh processes taking turns, and the peak memory each adds.

Run by hand: PYTHONPATH=build/dev/pkg .venv/bin/python bench/bench_layout_files.py [polygons]
(OPENBLAS_NUM_THREADS=1 on a shared machine.) With --shapes [count] only the shape sets run.
"""

import os
import subprocess
import sys
import tempfile

import gdstk
import klayout.db as kdb
import numpy

import veltrane as vt
import layout_shapes
from bench_support import (cpu_best_of, peak_memory_mib, print_ratios, timed,
                           triangle)

SHAPES_ONLY = len(sys.argv) > 1 and sys.argv[1] == "--shapes"
ARGUMENTS = sys.argv[2:] if SHAPES_ONLY else sys.argv[1:]
TOTAL = int(ARGUMENTS[0]) if ARGUMENTS and not SHAPES_ONLY else 1_000_000
SHAPE_TOTAL = int(ARGUMENTS[0]) if ARGUMENTS and SHAPES_ONLY else 300_000
CELLS = 2000
PER_CELL = TOTAL // CELLS


def build_veltrane():
    technology = vt.basic_technology()
    top = vt.Component("TOP", technology)
    for c in range(CELLS):
        cell = vt.Component(f"CELL{c}", technology)
        cell.add((1 + c % 5, 0), *[vt.Polygon(triangle(i)) for i in range(PER_CELL)])
        top.add(vt.Reference(cell, ((c % 50) * 400.0, (c // 50) * 400.0)))
    return top


def build_gdstk():
    library = gdstk.Library()
    top = library.new_cell("TOP")
    for c in range(CELLS):
        cell = library.new_cell(f"CELL{c}")
        cell.add(*[gdstk.Polygon(triangle(i), layer=1 + c % 5) for i in range(PER_CELL)])
        top.add(gdstk.Reference(cell, ((c % 50) * 400.0, (c // 50) * 400.0)))
    return library


def main():
    print(f"{CELLS} cells × {PER_CELL} polygons = {CELLS * PER_CELL} polygons")
    with tempfile.TemporaryDirectory() as directory:
        ours = os.path.join(directory, "veltrane.gds")
        theirs = os.path.join(directory, "gdstk.gds")
        top, _ = timed("veltrane build", build_veltrane)
        timed("veltrane write_layout", lambda: vt.write_layout(ours, top))
        loaded, _ = timed("veltrane load_layout", lambda: vt.load_layout(ours))
        assert len(loaded) == CELLS + 1
        del loaded
        compacted, _ = timed("veltrane load_layout compact",
                             lambda: vt.load_layout(ours, compact=True))
        shared = sum(name.startswith("_VELTRANE_COMPACT_") for name in compacted)
        print(f"compact load: {shared} compact components, "
              f"{sum(len(c.references) for c in compacted.values())} references")
        del compacted
        spill_dir = os.path.join(directory, "spill")
        os.mkdir(spill_dir)
        compacted, _ = timed("veltrane compact, named spills",
                             lambda: vt.load_layout(ours, compact=True, temp_dir=spill_dir))
        assert not os.listdir(spill_dir)
        del compacted, top
        library, _ = timed("gdstk build", build_gdstk)
        timed("gdstk write_gds", lambda: library.write_gds(theirs))
        timed("gdstk read_gds", lambda: gdstk.read_gds(theirs))
        print(f"file sizes: veltrane {os.path.getsize(ours) / 2**20:.1f} MiB, "
              f"gdstk {os.path.getsize(theirs) / 2**20:.1f} MiB")
        cpu_ratios(ours, theirs, directory)
        read_memory(theirs)
        flat_read(directory)
        array_heavy_loads(directory)
        shape_sets(directory)
    print(f"peak memory of the run: {peak_memory_mib():.1f} MiB")


# Peak resident memory of a fresh process that imports a reader and reads one file: printed as
# the peak after the imports alone and after the read, in MiB.
READ_IN_FRESH_PROCESS = """
import sys, warnings
warnings.simplefilter("ignore")
def peak():  # VmHWM: this process image's own peak (ru_maxrss would include the parent's)
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024
reader, path = sys.argv[1], sys.argv[2]
if reader == "veltrane":
    import veltrane
    before = peak()
    result = veltrane.load_layout(path, compact=False)
elif reader == "gdstk":
    import gdstk
    before = peak()
    result = gdstk.read_gds(path)
else:
    import klayout.db
    before = peak()
    result = klayout.db.Layout()
    result.read(path)
print(before, peak())
"""


def read_memory(path):
    """Peak RSS of reading path in a fresh process, per reader: (after imports, after the read)."""
    figures = {}
    for reader in ("veltrane", "gdstk", "KLayout"):
        output = subprocess.run([sys.executable, "-c", READ_IN_FRESH_PROCESS, reader, path],
                                capture_output=True, text=True, check=True, env=os.environ)
        figures[reader] = tuple(float(x) for x in output.stdout.split())
    print("peak RSS of a read in a fresh process (imports alone -> after the read):")
    for reader, (before, after) in figures.items():
        print(f"  {reader:<9} {before:7.1f} -> {after:7.1f} MiB   (the read: {after - before:7.1f} MiB)")


def klayout_read(path):
    layout = kdb.Layout()
    layout.read(path)
    return layout


def cpu_ratios(ours, theirs, directory):
    """CPU time of reading the same file and writing what was read, against gdstk and KLayout."""
    print("CPU time, least of 3:")
    for label, path in (("veltrane's file", ours), ("gdstk's file", theirs)):
        print_ratios(f"read {label}", cpu_best_of(lambda: vt.load_layout(path, compact=False)),
                     {"gdstk": cpu_best_of(lambda: gdstk.read_gds(path)),
                      "KLayout": cpu_best_of(lambda: klayout_read(path))})
    loaded = vt.load_layout(theirs, compact=False)
    top = loaded["TOP"]
    library = gdstk.read_gds(theirs)
    layout = klayout_read(theirs)
    out = os.path.join(directory, "again.gds")
    print_ratios("write", cpu_best_of(lambda: vt.write_layout(out, top)),
                 {"gdstk": cpu_best_of(lambda: library.write_gds(out)),
                  "KLayout": cpu_best_of(lambda: layout.write(out))})


def flat_read(directory):
    """CPU time of reading one cell of TOTAL triangles written by veltrane, against the peers."""
    cell = vt.Component("FLAT", vt.basic_technology())
    cell.add((1, 0), *[vt.Polygon(triangle(i)) for i in range(TOTAL)])
    path = os.path.join(directory, "flat.gds")
    vt.write_layout(path, cell)
    del cell
    print_ratios(f"read a flat cell of {TOTAL} triangles",
                 cpu_best_of(lambda: vt.load_layout(path, compact=False)),
                 {"gdstk": cpu_best_of(lambda: gdstk.read_gds(path)),
                  "KLayout": cpu_best_of(lambda: klayout_read(path))})


def write_array_heavy(path, cells=40):
    """Cells of four shapes on 250 x 125 lattices each, written flat (one element per instance)."""
    library = gdstk.Library()
    top = library.new_cell("TOP")
    for c in range(cells):
        cell = library.new_cell(f"ARRAY{c}")
        shapes = [gdstk.rectangle((0, 0), (0.5, 0.3), layer=1),
                  gdstk.rectangle((0.1, 0.4), (0.4, 0.9), layer=2),
                  gdstk.Polygon([(0, 0), (0.3, 0), (0.15, 0.2 + 0.01 * (c % 9))], layer=3),
                  gdstk.rectangle((0.6, 0), (0.7, 1.0), layer=4)]
        for shape in shapes:
            shape.repetition = gdstk.Repetition(250, 125, spacing=(1.0, 1.2))
        cell.add(*shapes)
        top.add(gdstk.Reference(cell, (c % 8 * 300.0, c // 8 * 200.0)))
    library.write_gds(path)


# Loads a file in a fresh process with the given compaction: prints the least CPU time of three
# loads and the peak resident memory that the first load added (MiB).
LOAD_IN_FRESH_PROCESS = """
import sys, time, warnings
warnings.simplefilter("ignore")
import veltrane
def peak():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024
path, compact = sys.argv[1], {"plain": False, "compact": True, "auto": "auto"}[sys.argv[2]]
before, best = peak(), float("inf")
for run in range(3):
    start = time.process_time()
    result = veltrane.load_layout(path, compact=compact)
    best = min(best, time.process_time() - start)
    if run == 0:
        grown = peak() - before
    del result
print(best, grown)
"""


def write_little_repetition(path, cells=50, per_cell=100_000):
    """Cells of distinct random triangles: a file of 280 MB in which almost nothing repeats."""
    random = numpy.random.default_rng(5)
    library = gdstk.Library()
    top = library.new_cell("TOP")
    for c in range(cells):
        cell = library.new_cell(f"C{c}")
        corners = random.integers(0, 100_000, size=(per_cell, 2)) * 0.001
        sizes = random.integers(1, 2000, size=(per_cell, 3)) * 0.001
        cell.add(*[gdstk.Polygon([(x, y), (x + a, y), (x + b, y + h)], layer=1 + c % 3)
                   for (x, y), (a, b, h) in zip(corners, sizes)])
        top.add(gdstk.Reference(cell, (c * 200.0, 0)))
    library.write_gds(path)


def array_heavy_loads(directory):
    path = os.path.join(directory, "arrays.gds")
    write_array_heavy(path)
    compare_loads(path, "array-heavy layout", ("plain", "compact", "auto"))
    os.remove(path)
    path = os.path.join(directory, "distinct.gds")
    write_little_repetition(path)
    compare_loads(path, "layout with little repetition", ("plain", "auto"))
    os.remove(path)


def compare_loads(path, title, modes):
    print(f"{title}: {os.path.getsize(path) / 1e6:.0f} MB, CPU least of 3 and the "
          "peak memory the load adds, each in a fresh process:")
    figures = {}
    for mode in modes:
        output = subprocess.run([sys.executable, "-c", LOAD_IN_FRESH_PROCESS, path, mode],
                                capture_output=True, text=True, check=True, env=os.environ)
        figures[mode] = tuple(float(x) for x in output.stdout.split())
    plain_time, plain_memory = figures["plain"]
    for mode, (seconds, memory) in figures.items():
        print(f"  {mode:<8} {seconds:7.3f} s ({seconds / plain_time:4.2f}x plain)   "
              f"+{memory:7.1f} MiB ({memory / plain_memory:5.3f}x plain)")


# Reads, or reads and then writes, a file in a fresh process with one tool: prints the least CPU
# time of the timed runs and how far the peak resident memory rose during them (MiB; for writes,
# above the memory the loaded layout holds).
SHAPE_RUN_IN_FRESH_PROCESS = """
import sys, time, warnings
warnings.simplefilter("ignore")
def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1]) / 1024
tool, operation, path, out, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
if tool == "veltrane":
    import veltrane
    read = lambda: veltrane.load_layout(path, compact=False)
    write = lambda layout: veltrane.write_layout(out, layout["TOP"])
elif tool == "gdstk":
    import gdstk
    read = lambda: gdstk.read_gds(path)
    write = lambda layout: layout.write_gds(out)
else:
    import klayout.db
    def read():
        layout = klayout.db.Layout()
        layout.read(path)
        return layout
    write = lambda layout: layout.write(out)
layout = read() if operation == "write" else None
with open("/proc/self/clear_refs", "w") as clear:
    clear.write("5")
before, best = status("VmRSS"), float("inf")
for run in range(runs):
    start = time.process_time()
    result = write(layout) if layout is not None else read()
    best = min(best, time.process_time() - start)
    del result
print(best, status("VmHWM") - before)
"""

SHAPE_TOOLS = ("veltrane", "gdstk", "KLayout")


def shape_run(tool, operation, path, out, runs=3):
    output = subprocess.run([sys.executable, "-c", SHAPE_RUN_IN_FRESH_PROCESS, tool, operation,
                             path, out, str(runs)],
                            capture_output=True, text=True, check=True, env=os.environ)
    return tuple(float(x) for x in output.stdout.split())


def shape_sets(directory, rounds=3):
    """Per shape set: CPU time of reading gdstk's file and of writing what each tool read, as
    ratios against gdstk and KLayout, each tool in fresh processes taking turns (the least of
    rounds x 3 runs), with the peak memory each run added; and the circles that veltrane
    recognised."""
    print(f"shape sets of {SHAPE_TOTAL} shapes, CPU least of {rounds} fresh processes x 3 runs, "
          "tools taking turns; +MiB: peak memory the runs added:")
    path = os.path.join(directory, "shapes.gds")
    out = os.path.join(directory, "shapes_again.gds")
    for hierarchical in (False, True):
        for kind in layout_shapes.KINDS:
            layout_shapes.library(kind, SHAPE_TOTAL, hierarchical).write_gds(path)
            title = f"{kind}, {'hierarchical' if hierarchical else 'flat'}"
            for operation in ("read", "write"):
                best = {tool: (float("inf"), 0.0) for tool in SHAPE_TOOLS}
                for _ in range(rounds):
                    for tool in SHAPE_TOOLS:
                        seconds, grown = shape_run(tool, operation, path, out)
                        best[tool] = (min(best[tool][0], seconds), max(best[tool][1], grown))
                print_ratios(f"{operation} {title}", best["veltrane"][0],
                             {tool: best[tool][0] for tool in SHAPE_TOOLS[1:]})
                print("  +MiB " + "   ".join(f"{tool} {grown:.1f}"
                                              for tool, (_, grown) in best.items()))
            loaded = vt.load_layout(path, compact=False)
            circles = sum(isinstance(s, vt.Circle) for c in loaded.values()
                          for shapes in c.get_structures(depth=0).values() for s in shapes)
            print(f"  {circles} circles recognised")
            del loaded


if __name__ == "__main__":
    if SHAPES_ONLY:
        with tempfile.TemporaryDirectory() as directory:
            shape_sets(directory)
    else:
        main()
