"""Writes the small GDSII files that the C++ reader tests read, with gdstk as an independent writer.

Run from anywhere: /path/to/python make_fixtures.py. The files are committed; rerun only to change
them (the tests check the exact events they produce).
"""

import datetime
import pathlib

import gdstk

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


if __name__ == "__main__":
    basic()
    long_ring()
