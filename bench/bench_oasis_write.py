"""Write a layout of about 10^6 polygons in a few thousand cells as OASIS with veltrane and with
gdstk in the same run, plain and with compressed cells. Prints the times, their ratio, the file
sizes and the peak memory of the process.

Run by hand: PYTHONPATH=build/dev/pkg .venv/bin/python bench/bench_oasis_write.py [polygons]
"""

import os
import sys
import tempfile

import gdstk

import veltrane as vt
from bench_support import cpu_best_of, peak_memory_mib, print_ratios, timed, triangle

TOTAL = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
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
        times = {}
        for level in (0, 6):
            path = os.path.join(directory, f"veltrane{level}.oas")
            _, times[("veltrane", level)] = timed(
                f"veltrane write_layout level {level}",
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
            _, times[("gdstk", level)] = timed(
                f"gdstk write_oas level {level}",
                lambda: library.write_oas(path, compression_level=level))
            print(f"  file size {os.path.getsize(path) / 2**20:.1f} MiB")
    for level in (0, 6):
        ratio = times[("veltrane", level)] / times[("gdstk", level)]
        print(f"write ratio veltrane/gdstk at level {level}: {ratio:.2f}")
    print(f"peak memory of the run: {peak_memory_mib():.1f} MiB")


if __name__ == "__main__":
    main()
