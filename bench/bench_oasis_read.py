"""Read an OASIS file of about 10^6 polygons in a few thousand cells, written by gdstk, with
veltrane and with gdstk in the same run; once plain and once with compressed blocks. Then the same
layout as KLayout writes it, plain and in CBLOCKs. Prints the times, their ratio and the peak
memory of the process, and the CPU times (least of 3) as ratios against the peers that read the
file whole (gdstk reads only part of KLayout's CBLOCK file, so it is left out there).

Run by hand: PYTHONPATH=build/dev/pkg .venv/bin/python bench/bench_oasis_read.py [polygons]
"""

import os
import random
import sys
import tempfile
import warnings

import gdstk
import klayout.db as kdb

import veltrane as vt
from bench_support import cpu_best_of, peak_memory_mib, print_ratios, timed

TOTAL = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
CELLS = 2000
PER_CELL = TOTAL // CELLS


def library():
    random.seed(7)
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    cells = []
    for c in range(CELLS):
        cell = lib.new_cell(f"CELL{c}")
        for _ in range(PER_CELL):
            x, y = random.uniform(0, 1000), random.uniform(0, 1000)
            cell.add(gdstk.Polygon([(x, y), (x + 1.5, y), (x + 0.7, y + 2.1)], layer=c % 5))
        cells.append(cell)
    top = lib.new_cell("TOP")
    for c, cell in enumerate(cells):
        top.add(gdstk.Reference(cell, (c * 1100.0, 0)))
    return lib


def polygon_count(lib):
    return sum(len(cell.polygons) for cell in lib.cells)


def klayout_files(lib, directory):
    """The library written by KLayout, plain and with CBLOCKs: (label, path) pairs."""
    source = os.path.join(directory, "source.gds")
    lib.write_gds(source)
    layout = kdb.Layout()
    layout.read(source)
    files = []
    for label, cblocks in (("KLayout plain", False), ("KLayout CBLOCK", True)):
        options = kdb.SaveLayoutOptions()
        options.format = "OASIS"
        options.oasis_write_cblocks = cblocks
        options.oasis_compression_level = 10 if cblocks else 0
        path = os.path.join(directory, f"klayout_{int(cblocks)}.oas")
        layout.write(path, options)
        files.append((label, path))
    return files


def main():
    warnings.simplefilter("ignore")
    lib = library()
    with tempfile.TemporaryDirectory() as directory:
        for label, path in klayout_files(lib, directory):
            print(f"{label} file: {os.path.getsize(path) / 2**20:.1f} MiB")
            peers = {"KLayout": cpu_best_of(lambda: kdb.Layout().read(path))}
            if polygon_count(gdstk.read_oas(path)) == TOTAL:
                peers["gdstk"] = cpu_best_of(lambda: gdstk.read_oas(path))
            else:
                print("  gdstk reads only part of the file: left out")
            print_ratios(f"read {label}, CPU least of 3",
                         cpu_best_of(lambda: vt.load_layout(path)), peers)
        for level in (0, 6):
            path = os.path.join(directory, f"bench_{level}.oas")
            lib.write_oas(path, compression_level=level)
            size = os.path.getsize(path) / 2**20
            print(f"file with compression level {level}: {size:.1f} MiB")
            _, ours = timed("veltrane load_layout", lambda: vt.load_layout(path))
            _, theirs = timed("gdstk read_oas", lambda: gdstk.read_oas(path))
            print(f"ratio veltrane / gdstk: {ours / theirs:.2f}")
            peers = {"gdstk": cpu_best_of(lambda: gdstk.read_oas(path))}
            try:
                peers["KLayout"] = cpu_best_of(lambda: kdb.Layout().read(path))
            except RuntimeError as error:  # KLayout refuses some of gdstk's files
                print(f"  KLayout cannot read the file: {error}")
            print_ratios("read, CPU time least of 3", cpu_best_of(lambda: vt.load_layout(path)),
                         peers)


if __name__ == "__main__":
    main()
