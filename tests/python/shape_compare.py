"""Conversion of veltrane polygons to shapely, the independent oracle of the shape tests."""

import numpy as np
import shapely


def to_shapely(polygon):
    """A shapely polygon of a veltrane Polygon (exterior and holes in micrometres), as given."""
    return shapely.Polygon(np.asarray(polygon.vertices), [np.asarray(h) for h in polygon.holes])
