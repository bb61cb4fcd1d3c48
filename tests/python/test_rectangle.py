import numpy as np
import pytest

import veltrane as vt
from shape_compare import to_shapely


def corners(rectangle):
    return rectangle.bounds()[0].tolist(), rectangle.bounds()[1].tolist()


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        (dict(corner1=(0, 0), corner2=(2, 1)), ([0, 0], [2, 1])),
        (dict(corner1=(2, 1), corner2=(0, 0)), ([0, 0], [2, 1])),
        (dict(center=(1, 0.5), size=(2, 1)), ([0, 0], [2, 1])),
        (dict(size=(2, 1)), ([-1, -0.5], [1, 0.5])),
        (dict(corner1=(0, 0), center=(1, 1)), ([0, 0], [2, 2])),
        (dict(corner2=(0, 0), center=(1, 1)), ([0, 0], [2, 2])),
        (dict(corner1=(0, 0), corner2=(5, 5), size=(1, 1)), ([0, 0], [1, 1])),
        (dict(corner2=(5, 5), size=(1, 1), center=(9, 9)), ([4, 4], [5, 5])),
        (dict(corner1=(0, 0), size=(-2, -1)), ([0, 0], [2, 1])),
    ],
)
def test_placement_rules(kwargs, expected):
    assert corners(vt.Rectangle(**kwargs)) == expected


def test_centre_alone_is_not_enough():
    with pytest.raises(ValueError, match="Not enough arguments for 'Rectangle'"):
        vt.Rectangle(center=(1, 1))


def test_area_against_shapely_at_any_rotation():
    for rotation in (0, 30, 45, 90, 123.4):
        rectangle = vt.Rectangle(center=(3, -2), size=(4, 1.5), rotation=rotation)
        assert rectangle.area() == pytest.approx(6)
        shape = to_shapely(rectangle.to_polygon())
        assert shape.is_valid and shape.exterior.is_ccw
        # Corners snap to the grid: the area moves by at most half a grid step along the outline.
        assert shape.area == pytest.approx(6, abs=shape.length * vt.config.grid)
        assert shape.centroid.x == pytest.approx(3, abs=1e-4)


def test_equality_modulo_half_turn(same_shape):
    assert vt.Rectangle(size=(2, 1)) == vt.Rectangle(size=(2, 1), rotation=180)
    assert vt.Rectangle(size=(2, 1)) != vt.Rectangle(size=(1, 2), rotation=90)
    same_shape(vt.Rectangle(size=(2, 1)), vt.Rectangle(size=(1, 2), rotation=90))


def test_setters():
    rectangle = vt.Rectangle(size=(2, 1))
    rectangle.size = (-3, 4)
    assert np.allclose(rectangle.size, [3, 4])
    rectangle.x_mid = 2
    assert np.allclose(rectangle.center, [2, 0])
    with pytest.raises(TypeError, match="'x_mid' must be a number."):
        rectangle.x_mid = "a"
    with pytest.raises(TypeError, match="'size' cannot be 'None'."):
        rectangle.size = None
    rectangle.x_min = 0
    assert rectangle.x_min == 0 and rectangle.x_max == 3


@pytest.mark.parametrize(
    "rotation, scaling, x_reflection",
    [(90, 1, False), (0, -1, False), (0, -1, True), (33, 1.5, True), (180, 1, True)],
)
def test_transform_then_polygon_equals_polygon_then_transform(
    rotation, scaling, x_reflection, same_shape
):
    rectangle = vt.Rectangle(center=(1, 2), size=(3, 1), rotation=20)
    polygon = rectangle.to_polygon()
    polygon.transform((0.5, -0.7), rotation, scaling, x_reflection)
    rectangle.transform((0.5, -0.7), rotation, scaling, x_reflection)
    same_shape(rectangle, polygon, 1e-3 * rectangle.area())


def test_text_forms():
    rectangle = vt.Rectangle(center=(1, 0.5), size=(2, 1))
    assert str(rectangle) == "Rectangle at (1, 0.5)"
    assert repr(rectangle) == "Rectangle(center=(1, 0.5), size=(2, 1), rotation=0)"
    assert '<rect class="" x="0.000000" y="0.000000"' in rectangle._repr_svg_()
