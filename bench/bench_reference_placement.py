"""Prints the CPU time of placing references in a loop, as a script that builds a layout does:
add a reference to a cell, turn it, move it and set its origin. Placement reads only the
reference, so each row should cost what the one-rectangle row costs, whatever the cell holds.
Each row is set against the same loop in gdstk and against veltrane's one-rectangle cell at 90°.

Run with the package installed:
    .venv/bin/python bench/bench_reference_placement.py
"""

import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # idle BLAS threads would count as CPU time

import gdstk
import numpy as np

import veltrane as vt
from bench_support import cpu_best_of, peak_memory_mib, print_ratios

PLACEMENTS = 10_000


def ring(count, radius):
    angle = np.linspace(0, 2 * np.pi, count, endpoint=False)
    r = radius + 0.05 * radius * np.sin(37 * angle)
    return np.round(np.stack([r * np.cos(angle), r * np.sin(angle)], axis=1), 3)


def rectangles(count):
    """count rectangles on a 100-column grid, spread over three layers."""
    return [((i % 100) * 3.0, (i // 100) * 3.0, (i % 100) * 3.0 + 2.0, (i // 100) * 3.0 + 1.0,
             i % 3) for i in range(count)]


def cells(technology):
    """(name, veltrane cell, gdstk cell) for each kind of cell placed."""
    result = []

    def rect_cells(name, count):
        ours = vt.Component(name, technology)
        peer = gdstk.Cell(name)
        for x0, y0, x1, y1, layer in rectangles(count):
            ours.add((layer + 1, 0), vt.Rectangle((x0, y0), (x1, y1)))
            peer.add(gdstk.rectangle((x0, y0), (x1, y1), layer=layer + 1))
        return ours, peer

    result.append(("1 rectangle", *rect_cells("ONE", 1)))
    result.append(("10,000 rectangles", *rect_cells("FLAT", 10_000)))
    ours = vt.Component("RINGS", technology)
    peer = gdstk.Cell("RINGS")
    for radius in (100.0, 80.0):
        points = ring(8000, radius)
        ours.add((1, 0), vt.Polygon(points))
        peer.add(gdstk.Polygon(points, layer=1))
    result.append(("two 8,000-vertex rings", ours, peer))
    leaf, peer_leaf = rect_cells("LEAF", 1000)
    ours = vt.Component("TREE", technology)
    peer = gdstk.Cell("TREE")
    for i in range(100):
        ours.add_reference(leaf).translate(((i % 10) * 400.0, (i // 10) * 400.0))
        peer.add(gdstk.Reference(peer_leaf, ((i % 10) * 400.0, (i // 10) * 400.0)))
    result.append(("100 × 1,000-rectangle tree", ours, peer))
    return result


def place_ours(cell, angle, technology):
    top = vt.Component("TOP", technology)
    for i in range(PLACEMENTS):
        r = top.add_reference(cell)
        r.rotate(angle)
        r.translate((i * 10.0, 5.0))
        r.origin = (i * 20.0, -5.0)


def place_peer(cell, angle):
    top = gdstk.Cell("TOP")
    for i in range(PLACEMENTS):
        r = gdstk.Reference(cell)
        top.add(r)
        r.rotation = np.radians(angle)
        r.origin = (r.origin[0] + i * 10.0, r.origin[1] + 5.0)
        r.origin = (i * 20.0, -5.0)


def main():
    technology = vt.basic_technology()
    kinds = cells(technology)
    one = kinds[0][1]
    base = cpu_best_of(lambda: place_ours(one, 90, technology), repeats=5)
    print(f"{PLACEMENTS} placements: add_reference, rotate, translate, origin; best of 5 CPU runs")
    for name, ours, peer in kinds:
        for angle in (90, 30):
            mine = cpu_best_of(lambda: place_ours(ours, angle, technology), repeats=5)
            theirs = cpu_best_of(lambda: place_peer(peer, angle), repeats=5)
            print_ratios(f"{name} at {angle}°", mine,
                         {"gdstk": theirs, "1 rectangle at 90°": base})
    print(f"peak memory {peak_memory_mib():.1f} MiB")


if __name__ == "__main__":
    main()
