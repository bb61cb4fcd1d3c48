"""Raster a 1920 x 1080 view of a layout as viewport tiles, against KLayout's LayoutView rendering
the same view to an image, for the full layout and for a zoomed window. The layouts are the rows
of the viewport scene benchmark: the triangles of 2000 cells, then rectangles, octagons, 32-gons,
paths and a mix of them, flat and hierarchical. Three views: the whole layout, and two windows in
which the shapes are a few pixels across.

Each side runs in its own process, the two taking turns: it opens the layout (the scene from its
sidecar cache, published before), renders each view once to warm up, then takes the least CPU
time of several renders. Rows print the least of the processes' times, the peak RSS of the
processes and the ratio of the raster's CPU time over KLayout's. The hierarchical query packet a
viewer asks for first is timed beside the raster (cells smaller than MIN_CELL_PIXELS on screen
are summarised).

Run by hand: PYTHONPATH=build/dev/pkg .venv/bin/python bench/bench_viewport_raster.py [polygons]
[processes] [layout name ...]. The shape sets hold 300 000 shapes, the triangle layout 10^6.
"""

import os
import subprocess
import sys
import tempfile

from bench_viewport_scene import CHILD_ENV, layouts, write_layout

WIDTH, HEIGHT = 1920, 1080
RENDERS = 3

MEASURE = """
import resource, sys, warnings
warnings.simplefilter("ignore")
kind, path, cache = sys.argv[1:4]
width, height, tile, renders, min_cell_pixels = 1920, 1080, 512, int(sys.argv[4]), 2.0
boxes = [tuple(map(float, b.split(","))) for b in sys.argv[5:]]

from bench_support import best_cpu_of

def best_cpu(function):
    return best_cpu_of(function, renders)[0]

if kind == "klayout":
    import klayout.db as kdb
    import klayout.lay as lay
    view = lay.LayoutView()
    view.load_layout(path, True)
    view.max_hier()
    view.set_config("grid-visible", "false")
    def render(box):
        view.get_pixels_with_options(width, height, 1, 1, 1.0, kdb.DBox(*box))
elif kind == "publish":
    from veltrane import extension
    extension._ViewportScene.open(path, cache_dir=cache)
    sys.exit(0)
else:
    from veltrane import extension
    scene = extension._ViewportScene.open(path, cache_dir=cache)
    assert scene.metadata()["cache_hit"]
    def render(box):
        # Every tile of the canvas.
        for y in range(0, height, tile):
            for x in range(0, width, tile):
                scene.raster(
                    *box, generation=0, content_width=min(tile, width - x),
                    content_height=min(tile, height - y), viewport_width=width,
                    viewport_height=height, viewport_pixel_x=x, viewport_pixel_y=y,
                    effective_dpr=1.0, display_mode="filled", max_depth=0, hidden_layers=None)
    def query(box):
        scene.query(*box, viewport_width=width, viewport_height=height,
                    min_cell_pixels=min_cell_pixels)
results = []
for box in boxes:
    render(box)
    results.append(best_cpu(lambda: render(box)))
    if kind == "veltrane":
        results.append(best_cpu(lambda: query(box)))
print(*results, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024)
"""


# The children also import this folder's helpers.
ENV = dict(CHILD_ENV, PYTHONPATH=os.pathsep.join(
    entry for entry in (CHILD_ENV["PYTHONPATH"], os.path.dirname(os.path.abspath(__file__)))
    if entry))


def child(kind, path, cache, boxes):
    output = subprocess.run(
        [sys.executable, "-c", MEASURE, kind, path, cache, str(RENDERS)]
        + [",".join(map(repr, box)) for box in boxes],
        check=True, capture_output=True, text=True, cwd=os.path.dirname(path), env=ENV,
    ).stdout.split()
    return [float(value) for value in output]


def views(bounds):
    """The full view (the bounds centred in a box of the canvas's aspect ratio, as KLayout fits a
    box into its image) and windows of 1/10 and 1/50 of its width at the bottom of the layout,
    40% of the way across: in the shape sets the shapes are below a pixel in the full view, one or
    two pixels across in the tenth and five to nine in the fiftieth."""
    (x0, y0), (x1, y1) = bounds
    width, height = x1 - x0, y1 - y0
    if width * HEIGHT >= height * WIDTH:
        height = width * HEIGHT / WIDTH
    else:
        width = height * WIDTH / HEIGHT
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    full = (cx - width / 2, cy - height / 2, cx + width / 2, cy + height / 2)
    zx = x0 + 0.4 * (x1 - x0)
    window = (zx, y0, zx + width / 10, y0 + height / 10)
    zoomed = (zx, y0, zx + width / 50, y0 + height / 50)
    return (("full", full), ("1/10", window), ("zoomed", zoomed))


BOUNDS = """
import sys
from veltrane import extension
print(*[v for p in extension._ViewportScene.open(sys.argv[1], cache_dir=sys.argv[2]).metadata()["bounds"] for v in p])
"""


def main(arguments):
    total = int(arguments[0]) or None if arguments else None  # 0: the default counts
    processes = int(arguments[1]) if len(arguments) > 1 else 3
    print(f"CPU seconds: least of {RENDERS} warm renders in each of {processes} processes per "
          f"side; peak RSS of the processes")
    print(f"{'layout':<31} {'view':<7} | {'KLayout view':>18} | {'scene raster':>18} | "
          f"{'query':>7} | raster / KLayout")
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "layout.gds")
        cache = os.path.join(directory, "cache")
        for name, kind, hierarchical, count in layouts(total, arguments[2:]):
            if os.path.isdir(cache):
                for entry in os.listdir(cache):
                    os.remove(os.path.join(cache, entry))
            write_layout(path, kind, hierarchical, count)
            child("publish", path, cache, [])
            values = subprocess.run(
                [sys.executable, "-c", BOUNDS, path, cache], check=True, capture_output=True,
                text=True, cwd=directory, env=CHILD_ENV).stdout.split()
            (x0, y0, x1, y1) = map(float, values)
            boxes = views(((x0, y0), (x1, y1)))
            theirs, ours = None, None
            for _ in range(processes):
                t = child("klayout", path, cache, [box for _, box in boxes])
                o = child("veltrane", path, cache, [box for _, box in boxes])
                theirs = t if theirs is None else [min(a, b) for a, b in zip(theirs, t)]
                ours = o if ours is None else [min(a, b) for a, b in zip(ours, o)]
                theirs[-1], ours[-1] = max(theirs[-1], t[-1]), max(ours[-1], o[-1])
            for i, (label, _) in enumerate(boxes):
                raster, query = ours[2 * i], ours[2 * i + 1]
                print(f"{name:<31} {label:<7} | {theirs[i]:6.3f} s {theirs[-1]:6.0f} MiB | "
                      f"{raster:6.3f} s {ours[-1]:6.0f} MiB | {query:5.3f} s | "
                      f"{raster / theirs[i]:5.2f}x", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
