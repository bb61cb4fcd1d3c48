"""vtz write and load against GDSII write and load through veltrane, on the same component tree:
a flat cell of 10^6 triangles, and a hierarchy of 200 cells sharing the same number of triangles
under one top cell. Prints the CPU time of each operation (least of 3) and the vtz/GDSII ratio,
the file sizes, and the peak memory of a fresh process that loads each file. In this long-lived
process the loads also free the previous result and find the heap as earlier runs left it, so the
loads are timed once more as the first load of fresh processes (least of 5), without freeing
the result.

Run by hand: PYTHONPATH=build/dev/pkg .venv/bin/python bench/bench_vtz.py [polygons]
"""

import os
import subprocess
import sys
import tempfile

import veltrane as vt
from bench_support import cpu_best_of, peak_memory_mib, print_ratios, triangle

TOTAL = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
CELLS = 200

# Peak memory of a fresh process that loads one file (or, for kind "none", only imports), in MiB.
LOAD_MEMORY = """
import sys
import veltrane as vt
if sys.argv[2] == "vtz":
    loaded = vt.load_vtz(sys.argv[1])
elif sys.argv[2] == "gds":
    loaded = vt.load_layout(sys.argv[1], compact=False)
# The high-water mark of this process alone (its resource usage counts its parent's peak too).
with open("/proc/self/status") as status:
    print(next(int(line.split()[1]) for line in status if line.startswith("VmHWM")) / 1024)
"""


# CPU time of one load of one file, the first in a fresh process. (A second load in the same
# process finds the heap as the first one left it: the memory a freed result leaves may or may
# not still be there, depending on what else stayed allocated above it.)
LOAD_TIME = """
import sys, time
import veltrane as vt
start = time.process_time()
loaded = (vt.load_vtz(sys.argv[1]) if sys.argv[2] == "vtz"
          else vt.load_layout(sys.argv[1], compact=False))
print(time.process_time() - start)
"""
FRESH_RUNS = 5


def build_flat():
    technology = vt.basic_technology()
    top = vt.Component("TOP", technology)
    top.add((1, 0), *[vt.Polygon(triangle(i)) for i in range(TOTAL)])
    return top


def build_hierarchy():
    technology = vt.basic_technology()
    top = vt.Component("TOP", technology)
    per_cell = TOTAL // CELLS
    for c in range(CELLS):
        cell = vt.Component(f"CELL{c}", technology)
        cell.add((1 + c % 5, 0), *[vt.Polygon(triangle(i)) for i in range(per_cell)])
        top.add(vt.Reference(cell, ((c % 20) * 400.0, (c // 20) * 400.0)))
    return top


def run_fresh(script, path, kind):
    # This process's module path, made absolute, and a working directory without the sources.
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(os.path.abspath(p)
                                                              for p in sys.path if p))
    result = subprocess.run([sys.executable, "-c", script, path, kind], check=True,
                            capture_output=True, text=True, env=environment,
                            cwd=os.path.dirname(path))
    return float(result.stdout.split()[-1])


def load_memory_mib(path, kind):
    return run_fresh(LOAD_MEMORY, path, kind)


def compare(title, top, directory):
    vtz = os.path.join(directory, f"{title}.vtz")
    gds = os.path.join(directory, f"{title}.gds")
    print(f"{title}:")
    print_ratios("  write", cpu_best_of(lambda: vt.write_vtz(vtz, top)),
                 {"GDSII": cpu_best_of(lambda: vt.write_layout(gds, top))})
    print_ratios("  load", cpu_best_of(lambda: vt.load_vtz(vtz)),
                 {"GDSII": cpu_best_of(lambda: vt.load_layout(gds, compact=False))})
    fresh = {"vtz": [], "gds": []}
    for _ in range(FRESH_RUNS):
        fresh["vtz"].append(run_fresh(LOAD_TIME, vtz, "vtz"))
        fresh["gds"].append(run_fresh(LOAD_TIME, gds, "gds"))
    print_ratios("  first load in fresh processes", min(fresh["vtz"]),
                 {"GDSII": min(fresh["gds"])})
    vtz_memory = load_memory_mib(vtz, "vtz")
    gds_memory = load_memory_mib(gds, "gds")
    bare = load_memory_mib(vtz, "none")
    print(f"  peak memory of a process that loads the file: vtz {vtz_memory:.1f} MiB, "
          f"GDSII {gds_memory:.1f} MiB ({vtz_memory / gds_memory:.2f}x; "
          f"{bare:.1f} MiB after the import alone)")
    print(f"  file sizes: vtz {os.path.getsize(vtz) / 2**20:.1f} MiB, "
          f"GDSII {os.path.getsize(gds) / 2**20:.1f} MiB")


def main():
    vt.config.default_technology = vt.basic_technology()
    print(f"{TOTAL} triangles; CPU time, least of 3")
    with tempfile.TemporaryDirectory() as directory:
        compare("flat", build_flat(), directory)
        compare(f"hierarchy of {CELLS} cells", build_hierarchy(), directory)
    print(f"peak memory of the run: {peak_memory_mib():.1f} MiB")


if __name__ == "__main__":
    main()
