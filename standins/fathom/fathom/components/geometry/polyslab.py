"""Slab geometries."""

from ..base import Geometry


class PolySlab(Geometry):
    """Extruded polygon."""


class ComplexPolySlabBase(Geometry):
    """Extruded polygon that may self-intersect after dilation."""
