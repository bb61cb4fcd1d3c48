"""Conversion of veltrane polygons to shapely, the independent oracle of the shape tests."""

import numpy as np
import shapely
import shapely.affinity


def to_shapely(polygon):
    """A shapely polygon of a veltrane Polygon (exterior and holes in micrometres), as given."""
    return shapely.Polygon(np.asarray(polygon.vertices), [np.asarray(h) for h in polygon.holes])


def moved_like(geometry, method, args):
    """A shapely geometry moved as veltrane's method of that name (translate, rotate, scale,
    mirror or transform) moves a shape with these arguments, in shapely's double arithmetic."""
    affinity = shapely.affinity
    if method == "translate":
        return affinity.translate(geometry, *args[0])
    if method in ("rotate", "scale"):
        center = args[1] if len(args) > 1 else (0, 0)
        if method == "rotate":
            return affinity.rotate(geometry, args[0], origin=center)
        return affinity.scale(geometry, args[0], args[0], origin=center)
    if method == "mirror":
        (ex, ey), (ox, oy) = args
        angle = np.arctan2(ey - oy, ex - ox)
        c, s = np.cos(2 * angle), np.sin(2 * angle)
        moved = affinity.translate(geometry, -ox, -oy)
        return affinity.translate(affinity.affine_transform(moved, [c, s, s, -c, 0, 0]), ox, oy)
    translation, rotation, scaling, x_reflection = args
    reflected = affinity.scale(geometry, scaling, -scaling if x_reflection else scaling,
                               origin=(0, 0))
    return affinity.translate(affinity.rotate(reflected, rotation, origin=(0, 0)), *translation)
