"""Comparison of planar shapes through shapely, the independent oracle of the shape tests."""

import numpy as np
import shapely


def to_shapely(polygon):
    """A shapely polygon of a veltrane Polygon (exterior and holes in micrometres)."""
    return shapely.Polygon(np.asarray(polygon.vertices), [np.asarray(h) for h in polygon.holes])


def symmetric_difference_area(a, b):
    """Area (square micrometres) covered by exactly one of two veltrane structures."""
    return to_shapely(a.to_polygon()).symmetric_difference(to_shapely(b.to_polygon())).area


def assert_same_region(a, b, tolerance=1e-6):
    """Both structures cover the same region, up to `tolerance` square micrometres."""
    assert symmetric_difference_area(a, b) <= tolerance
