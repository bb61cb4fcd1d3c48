"""Writes the small GDSII files that the C++ reader tests read, with gdstk as an independent writer.

Run from anywhere: /path/to/python make_fixtures.py. The files are committed; rerun only to change
them (the tests check the exact events they produce).
"""

import datetime
import pathlib

import gdstk
import klayout.db as kdb

HERE = pathlib.Path(__file__).resolve().parent
STAMP = datetime.datetime(2024, 1, 2, 3, 4, 5)


def basic():
    """Every element kind the reader turns into events, in nanometre database units."""
    lib = gdstk.Library("FIXTURE", unit=1e-6, precision=1e-9)
    sub = lib.new_cell("SUB")
    sub.add(gdstk.rectangle((0, 0), (1, 2), layer=2, datatype=3))

    top = lib.new_cell("TOP")
    triangle = gdstk.Polygon([(0, 0), (10, 0), (10, 5)], layer=1, datatype=0)
    triangle.set_gds_property(1, "first")
    triangle.set_gds_property(7, "second")
    top.add(triangle)
    top.add(gdstk.FlexPath([(0, 0), (5, 0), (5, 5)], 0.5, ends="flush", layer=4, datatype=1,
                           simple_path=True))
    top.add(gdstk.FlexPath([(0, 10), (5, 10)], 0.25, ends="round", layer=4, datatype=2,
                           simple_path=True))
    top.add(gdstk.FlexPath([(0, 20), (5, 20)], 1.0, ends=(0.2, 0.3), layer=4, datatype=3,
                           simple_path=True))
    top.add(gdstk.Label("hello", (1.5, -2.5), anchor="se", rotation=0.5, magnification=2.0,
                        x_reflection=True, layer=5, texttype=6))
    top.add(gdstk.Reference(sub, (100, 200), rotation=1.5707963267948966, magnification=2.0,
                            x_reflection=True))
    top.add(gdstk.Reference(sub, (-50, 0), columns=3, rows=2, spacing=(10, 20)))
    lib.write_gds(HERE / "basic.gds", timestamp=STAMP)


def long_ring():
    """One polygon of 10000 vertices, longer than one XY record holds."""
    lib = gdstk.Library("RING", unit=1e-6, precision=1e-9)
    cell = lib.new_cell("RING")
    cell.add(gdstk.regular_polygon((0, 0), 100, 10000, layer=9))
    lib.write_gds(HERE / "long_ring.gds", max_points=0, timestamp=STAMP)


def klayout_mix():
    """Placements at quarter turns, a path with explicit extensions and a label, from klayout."""
    layout = kdb.Layout()
    layout.dbu = 0.001
    leaf = layout.create_cell("LEAF")
    leaf.shapes(layout.layer(7, 1)).insert(kdb.Box(0, 0, 200, 100))
    top = layout.create_cell("TOP")
    top.insert(kdb.CellInstArray(leaf.cell_index(), kdb.Trans(kdb.Trans.R90, kdb.Vector(1000, 0)),
                                 kdb.Vector(0, 500), kdb.Vector(300, 0), 2, 4))
    top.insert(kdb.CellInstArray(leaf.cell_index(), kdb.Trans(kdb.Trans.M0, kdb.Vector(-10, -20))))
    path = kdb.Path([kdb.Point(0, 0), kdb.Point(0, 3000)], 120, 15, 45, False)
    top.shapes(layout.layer(8, 0)).insert(path)
    text = kdb.Text("pin", kdb.Trans(kdb.Trans.R180, kdb.Vector(50, 60)))
    text.halign = kdb.HAlign.HAlignCenter
    text.valign = kdb.VAlign.VAlignTop
    top.shapes(layout.layer(9, 2)).insert(text)
    options = kdb.SaveLayoutOptions()
    options.gds2_write_timestamps = False
    layout.write(str(HERE / "klayout_mix.gds"), options)


if __name__ == "__main__":
    basic()
    long_ring()
    klayout_mix()
