"""Open a large GDSII file as a viewport scene: the first open (build and publish the sidecar)
and the reopen from the sidecar, against KLayout reading the same file. Each measurement runs in
its own process, so the printed peak memory is that of one process; times are the CPU seconds of
the open or read call alone, the shortest of the repeats.

Run by hand: PYTHONPATH=build/dev/pkg .venv/bin/python bench/bench_viewport_scene.py [polygons]
[repeats]. About 8 * 10^6 polygons make the ~500 MB file of the layout benchmark.
"""

import os
import subprocess
import sys
import tempfile

import gdstk

from bench_support import triangle

WRITING = len(sys.argv) > 1 and sys.argv[1] == "--write"
ARGUMENTS = sys.argv[3:] if WRITING else sys.argv[1:]
TOTAL = int(ARGUMENTS[0]) if ARGUMENTS else 1_000_000
REPEATS = int(ARGUMENTS[1]) if len(ARGUMENTS) > 1 else 3
CELLS = 2000
PER_CELL = max(1, TOTAL // CELLS)

MEASURE = """
import resource, sys, time, warnings
warnings.simplefilter("ignore")
kind, path, cache = sys.argv[1:4]
if kind == "klayout":
    import klayout.db as kdb
    layout = kdb.Layout()
    start = time.process_time()
    layout.read(path)
else:
    import veltrane
    from veltrane import extension
    veltrane.config.default_technology
    start = time.process_time()
    if kind != "baseline":
        scene = extension._ViewportScene.open(path, cache_dir=cache)
        assert scene.metadata()["cache_hit"] == (kind == "reopen")
seconds = time.process_time() - start
print(seconds, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)
"""


def write_file(path):
    library = gdstk.Library()
    top = library.new_cell("TOP")
    for c in range(CELLS):
        cell = library.new_cell(f"CELL{c}")
        cell.add(*[gdstk.Polygon(triangle(i), layer=1 + c % 5) for i in range(PER_CELL)])
        top.add(gdstk.Reference(cell, ((c % 50) * 400.0, (c // 50) * 400.0)))
    library.write_gds(path)


# The module path of the measuring children, whose current directory differs from this one's.
CHILD_ENV = dict(os.environ, PYTHONPATH=os.pathsep.join(
    os.path.abspath(entry) for entry in os.environ.get("PYTHONPATH", "").split(os.pathsep) if entry))


def measure(kind, path, cache):
    """(CPU seconds, peak MiB) of one open in a fresh process; the best of the repeats (a first
    open starts each time from an empty cache directory)."""
    best = None
    for _ in range(REPEATS):
        if kind == "first" and os.path.isdir(cache):
            for name in os.listdir(cache):
                os.remove(os.path.join(cache, name))
        # Run beside the file: a child started from the source tree would import the package's
        # sources (the current directory comes first on its path) instead of the built module.
        output = subprocess.run(
            [sys.executable, "-c", MEASURE, kind, path, cache],
            check=True, capture_output=True, text=True, cwd=os.path.dirname(path), env=CHILD_ENV,
        ).stdout.split()
        result = (float(output[0]), float(output[1]))
        best = result if best is None or result[0] < best[0] else best
    return best


def main():
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "layout.gds")
        cache = os.path.join(directory, "cache")
        # Written by a child process: the peak memory of a process survives exec, so this one stays
        # small for the measuring children.
        subprocess.run([sys.executable, __file__, "--write", path, str(TOTAL)], check=True)
        size = os.path.getsize(path) / 2**20
        print(f"{CELLS} cells x {PER_CELL} polygons, file {size:.1f} MiB")
        baseline = measure("baseline", path, cache)
        klayout = measure("klayout", path, cache)
        first = measure("first", path, cache)
        reopen = measure("reopen", path, cache)
        sidecar = sum(os.path.getsize(os.path.join(cache, n)) for n in os.listdir(cache)) / 2**20
        print(f"{'veltrane imported':<20} {baseline[0]:8.2f} s CPU   peak {baseline[1]:8.1f} MiB")
        for label, (seconds, rss) in (("KLayout read", klayout), ("scene first open", first),
                                      ("scene reopen", reopen)):
            print(f"{label:<20} {seconds:8.2f} s CPU   peak {rss:8.1f} MiB")
        extra = (first[1] - baseline[1], reopen[1] - baseline[1])
        print(f"peak memory above the imported module: first open {extra[0]:.1f} MiB, "
              f"reopen {extra[1]:.1f} MiB")
        print(f"sidecar size {sidecar:.1f} MiB")
        print(f"first open / KLayout read: time {first[0] / klayout[0]:.2f}, "
              f"peak RSS {first[1] / klayout[1]:.2f}")
        print(f"first open / reopen: time {first[0] / max(reopen[0], 1e-6):.1f}")


if __name__ == "__main__":
    if WRITING:
        write_file(sys.argv[2])
    else:
        main()
