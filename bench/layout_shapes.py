"""Shape sets that designers' layouts are made of, for the layout benchmarks: rectangles, octagons,
32-gons (circles as layout files carry them), paths and a mix of the four, in one flat cell or
in a hierarchy of cells under a top cell. Built with gdstk, so every reader and writer of a
benchmark gets the same file. Lengths in micrometres.
"""

import math

import gdstk

KINDS = ("rectangles", "octagons", "32-gons", "paths", "mix")
CELLS = 200


def regular_ring(cx, cy, radius, count, phase=0.0):
    """A ring of count vertices on a circle, the first at angle phase."""
    step = 2 * math.pi / count
    return [(cx + radius * math.cos(phase + k * step), cy + radius * math.sin(phase + k * step))
            for k in range(count)]


def shape(kind, i, layer=1):
    """The i-th shape of a kind (or of "rectangles and octagons", taking turns) on a 100-column
    grid of 4 µm pitch; sizes vary with i. The 32-gons have radii of 0.6 to 1 µm, small enough
    that 32 vertices sample them within the default tolerance, as a layout tool writes circles."""
    if kind == "mix":
        kind = KINDS[i % 4]
    elif kind == "rectangles and octagons":
        kind = KINDS[i % 2]
    x, y = (i % 100) * 4.0, (i // 100) * 4.0
    size = (i % 5) * 0.1
    if kind == "rectangles":
        return gdstk.rectangle((x, y), (x + 1.0 + size, y + 0.5 + size), layer=layer)
    if kind == "octagons":
        return gdstk.Polygon(regular_ring(x, y, 0.6 + size, 8, math.pi / 8), layer=layer)
    if kind == "32-gons":
        return gdstk.Polygon(regular_ring(x, y, 0.6 + size, 32), layer=layer)
    if kind == "paths":
        return gdstk.FlexPath([(x, y), (x + 2.0, y), (x + 2.0, y + 1.0 + size)], 0.2,
                              simple_path=True, layer=layer)
    raise ValueError(kind)


def library(kind, total, hierarchical):
    """A gdstk library of about total shapes of a kind: one flat cell "TOP", or CELLS cells of
    total / CELLS shapes each (on five layers) placed once each by "TOP"."""
    result = gdstk.Library(unit=1e-6, precision=1e-9)
    top = result.new_cell("TOP")
    if not hierarchical:
        top.add(*[shape(kind, i) for i in range(total)])
        return result
    per_cell = max(1, total // CELLS)
    for c in range(CELLS):
        cell = result.new_cell(f"CELL{c}")
        cell.add(*[shape(kind, i, 1 + c % 5) for i in range(per_cell)])
        top.add(gdstk.Reference(cell, ((c % 20) * 400.0, (c // 20) * 400.0)))
    return result
