"""Raster a 1920 x 1080 view of a large layout as viewport tiles, against KLayout's LayoutView
rendering the same view to an image, for the full layout and for a zoomed window. Times are the
CPU seconds of the rendering alone (the layout is open and loaded before), the shortest of the
repeats; the scene is opened from its sidecar cache. For the same views it also prints the time
and size of the hierarchical query packet a viewer asks for first (cells smaller than
MIN_CELL_PIXELS on screen are summarised).

Run by hand: PYTHONPATH=build/dev/pkg .venv/bin/python bench/bench_viewport_raster.py [polygons]
[repeats]. About 8 * 10^6 polygons make the ~500 MB file of the layout benchmark.
"""

import os
import subprocess
import sys
import tempfile
import warnings

import klayout.db as kdb
import klayout.lay as lay

from bench_support import best_cpu_of, peak_memory_mib

TOTAL = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
REPEATS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
WIDTH, HEIGHT, TILE = 1920, 1080, 512
MIN_CELL_PIXELS = 2.0


def raster_view(scene, box):
    """Every tile of the canvas; returns the number of bytes received."""
    received = 0
    for y in range(0, HEIGHT, TILE):
        for x in range(0, WIDTH, TILE):
            received += len(
                scene.raster(
                    *box, generation=0, content_width=min(TILE, WIDTH - x),
                    content_height=min(TILE, HEIGHT - y), viewport_width=WIDTH,
                    viewport_height=HEIGHT, viewport_pixel_x=x, viewport_pixel_y=y,
                    effective_dpr=1.0, display_mode="filled", max_depth=0, hidden_layers=None,
                )
            )
    return received


def main():
    warnings.simplefilter("ignore")
    from veltrane import extension

    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "layout.gds")
        cache = os.path.join(directory, "cache")
        here = os.path.dirname(os.path.abspath(__file__))
        subprocess.run(
            [sys.executable, os.path.join(here, "bench_viewport_scene.py"), "--write", path,
             str(TOTAL)],
            check=True,
        )
        print(f"file {os.path.getsize(path) / 2**20:.1f} MiB")
        extension._ViewportScene.open(path, cache_dir=cache)  # publish the sidecar
        scene = extension._ViewportScene.open(path, cache_dir=cache)
        (x0, y0), (x1, y1) = scene.metadata()["bounds"]
        # The canvas keeps the view's aspect ratio, as KLayout fits its box into the image.
        height = (x1 - x0) * HEIGHT / WIDTH
        full = (x0, y0, x1, y0 + max(height, y1 - y0))
        zx, zy = x0 + 0.4 * (x1 - x0), y0 + 0.4 * (y1 - y0)
        zoomed = (zx, zy, zx + (x1 - x0) / 50, zy + (x1 - x0) / 50 * HEIGHT / WIDTH)

        view = lay.LayoutView()
        view.load_layout(path, True)
        view.max_hier()
        view.set_config("grid-visible", "false")

        for label, box in (("full view", full), ("zoomed view", zoomed)):
            ours, received = best_cpu_of(lambda: raster_view(scene, box), REPEATS)
            theirs, _ = best_cpu_of(
                lambda: view.get_pixels_with_options(WIDTH, HEIGHT, 1, 1, 1.0, kdb.DBox(*box)),
                REPEATS,
            )
            print(f"{label:<12} scene raster {ours:8.3f} s CPU ({received / 2**20:.1f} MiB of "
                  f"packets)   KLayout LayoutView {theirs:8.3f} s CPU   "
                  f"KLayout / raster {theirs / max(ours, 1e-9):.2f}")
            asked, packet = best_cpu_of(
                lambda: scene.query(*box, viewport_width=WIDTH, viewport_height=HEIGHT,
                                    min_cell_pixels=MIN_CELL_PIXELS),
                REPEATS,
            )
            print(f"{label:<12} scene query  {asked:8.3f} s CPU ({len(packet) / 2**20:.2f} MiB "
                  f"packet, variant {packet[7]})")
        print(f"peak memory {peak_memory_mib():.1f} MiB")


if __name__ == "__main__":
    main()
