"""Micrometre values as the constructors store them, in exact integers: the oracle of the tests
at the edge of the coordinate range."""

import math
from fractions import Fraction

import veltrane as vt

RANGE = 2**63  # coordinates are signed 64-bit integers of database units: [-RANGE, RANGE)
EDGE = RANGE / 1e5  # the range's end in micrometres
COORDINATES = r"^Coordinates must be finite and within the coordinate range\.$"


def units(value):
    """Database units of a micrometre value: times 1e5 in doubles, rounded half away from 0."""
    scaled = Fraction(value * 1e5)
    return math.floor(abs(scaled) + Fraction(1, 2)) * (1 if scaled >= 0 else -1)


def grid_units(value):
    """Database units of a polygon's coordinate: rounded as above, then snapped to the grid
    (ties toward +∞)."""
    grid = round(vt.config.grid * 1e5)
    return math.floor(Fraction(units(value), grid) + Fraction(1, 2)) * grid


def micrometres(value):
    """A coordinate in database units as the getters return it."""
    return value / 1e5


# Moves (method name and arguments) of an object placed at the point (MID, 0), half way to the
# range's end, that keep the point within the range or take it past an end: translate, scale,
# rotate, mirror and transform, about (0, 0) and about points far from it.
MID = 0.5 * EDGE
POINT_MOVES = [
    ("scale", [1.8]),
    ("scale", [2.2]),
    ("scale", [-2.2]),
    ("scale", [3, (0.4 * EDGE, 0)]),
    ("scale", [7, (0.4 * EDGE, 0)]),
    ("translate", [(0.45 * EDGE, 0)]),
    ("translate", [(0.6 * EDGE, 0)]),
    ("translate", [(-0.5 * EDGE, -0.95 * EDGE)]),
    ("rotate", [90]),
    ("rotate", [30, (0.9 * EDGE, 0)]),
    ("rotate", [180, (-0.3 * EDGE, 0)]),
    ("mirror", [(0.2 * EDGE, 1), (0.2 * EDGE, 0)]),
    ("mirror", [(-0.3 * EDGE, 1), (-0.3 * EDGE, 0)]),
    ("mirror", [(1, 0.7 * EDGE), (0, 0.7 * EDGE)]),
    ("mirror", [(0.6 * EDGE, 0.2 * EDGE), (0.5 * EDGE, 0.1 * EDGE)]),
    ("mirror", [(0.6 * EDGE, -0.6 * EDGE), (0.5 * EDGE, -0.7 * EDGE)]),
    ("transform", [(0.3 * EDGE, 0), 90, 1.8, True]),
    ("transform", [(0.6 * EDGE, 0), 0, 1, False]),
]
