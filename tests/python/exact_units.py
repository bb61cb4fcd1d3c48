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
