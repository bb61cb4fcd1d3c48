"""Write a layout of about 10^6 polygons in a few thousand cells as OASIS with veltrane and with
gdstk in the same run, plain and with compressed cells. Prints the times, the CPU-time ratio per
level, the file sizes and the peak memory of the process. Ends with the shape sets of layout_shapes
(rectangles, octagons, 32-gons, paths, a mix; flat and hierarchical, 300 000 shapes each): the
CPU time of writing what each tool read from the same GDSII file as OASIS at levels 0 and 6.

Run by hand: PYTHONPATH=build/dev/pkg .venv/bin/python bench/bench_oasis_write.py [polygons]
(--shapes [count] runs only the shape sets.)
"""

import os
import sys
import tempfile

import gdstk

import layout_shapes
import veltrane as vt
from bench_support import cpu_best_of, peak_memory_mib, print_ratios, timed, triangle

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
        cell.add((9, 0), vt.Rectangle((0, 0), (1, 1)))
        top.add(vt.Reference(cell, ((c % 50) * 400.0, (c // 50) * 400.0), columns=2,
                             spacing=(200, 0)))
    return top


def build_gdstk():
    library = gdstk.Library(unit=1e-6, precision=1e-9)
    top = library.new_cell("TOP")
    for c in range(CELLS):
        cell = library.new_cell(f"CELL{c}")
        cell.add(*[gdstk.Polygon(triangle(i), layer=1 + c % 5) for i in range(PER_CELL)])
        cell.add(gdstk.rectangle((0, 0), (1, 1), layer=9))
        top.add(gdstk.Reference(cell, ((c % 50) * 400.0, (c // 50) * 400.0), columns=2, rows=1,
                                spacing=(200, 0)))
    return library


def main():
    print(f"{CELLS} cells × {PER_CELL} polygons = {CELLS * PER_CELL} polygons")
    with tempfile.TemporaryDirectory() as directory:
        top, _ = timed("veltrane build", build_veltrane)
        for level in (0, 6):
            path = os.path.join(directory, f"veltrane{level}.oas")
            timed(f"veltrane write_layout level {level}",
                  lambda: vt.write_layout(path, top, compression_level=level))
            print(f"  file size {os.path.getsize(path) / 2**20:.1f} MiB")
        cpu = {level: cpu_best_of(lambda: vt.write_layout(os.path.join(directory, "again.oas"),
                                                          top, compression_level=level))
               for level in (0, 6)}
        del top
        library, _ = timed("gdstk build", build_gdstk)
        for level in (0, 6):
            print_ratios(f"write level {level}, CPU least of 3", cpu[level],
                         {"gdstk": cpu_best_of(lambda: library.write_oas(
                             os.path.join(directory, "again_gdstk.oas"),
                             compression_level=level))})
        for level in (0, 6):
            path = os.path.join(directory, f"gdstk{level}.oas")
            timed(f"gdstk write_oas level {level}",
                  lambda: library.write_oas(path, compression_level=level))
            print(f"  file size {os.path.getsize(path) / 2**20:.1f} MiB")
        shape_sets(directory)
    print(f"peak memory of the run: {peak_memory_mib():.1f} MiB")


def shape_sets(directory):
    """Per shape set: CPU time (least of 3) of writing as OASIS what each tool read from one
    GDSII file, at levels 0 and 6, as ratios against gdstk."""
    print(f"shape sets of {SHAPE_TOTAL} shapes, OASIS write of what was read, CPU least of 3:")
    path = os.path.join(directory, "shapes.gds")
    ours, theirs = (os.path.join(directory, name) for name in ("ours.oas", "theirs.oas"))
    for hierarchical in (False, True):
        for kind in layout_shapes.KINDS:
            layout_shapes.library(kind, SHAPE_TOTAL, hierarchical).write_gds(path)
            top = vt.load_layout(path, compact=False)["TOP"]
            library = gdstk.read_gds(path)
            for level in (0, 6):
                title = f"{kind}, {'hierarchical' if hierarchical else 'flat'}, level {level}"
                print_ratios(title, cpu_best_of(lambda: vt.write_layout(
                                 ours, top, compression_level=level)),
                             {"gdstk": cpu_best_of(lambda: library.write_oas(
                                 theirs, compression_level=level))})
            del top, library


if __name__ == "__main__":
    if SHAPES_ONLY:
        with tempfile.TemporaryDirectory() as directory:
            shape_sets(directory)
    else:
        main()
