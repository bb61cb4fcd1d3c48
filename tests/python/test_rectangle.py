from fractions import Fraction

import numpy as np
import pytest

import veltrane as vt
from exact_units import COORDINATES, EDGE, RANGE, units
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



# ------------------------------------------------------------------ the edge of the range

def expected_bounds(corner1=None, corner2=None, center=None, size=None):
    """The placement rules in exact integers: the rectangle's bounds (database units), or None
    where a corner or the size cannot be stored."""
    c1, c2, c, s = ([units(v) for v in p] if p else [0, 0] for p in (corner1, corner2, center, size))
    s = [abs(v) for v in s]
    if size and corner1:
        a, b = c1, [c1[i] + s[i] for i in range(2)]
    elif size and corner2:
        a, b = [c2[i] - s[i] for i in range(2)], c2
    elif size:
        a, b = [c[i] - (s[i] + 1) // 2 for i in range(2)], [c[i] + s[i] // 2 for i in range(2)]
    elif corner1 and corner2:
        a, b = c1, c2
    elif corner1:
        a, b = c1, [2 * c[i] - c1[i] for i in range(2)]
    else:
        a, b = [2 * c[i] - c2[i] for i in range(2)], c2
    low, high = [min(a[i], b[i]) for i in range(2)], [max(a[i], b[i]) for i in range(2)]
    if any(not -RANGE <= v < RANGE for v in low + high + [b - a for a, b in zip(low, high)]):
        return None
    # The centre truncates toward zero; an odd size puts its extra unit on the low side.
    mid = [int(Fraction(low[i] + high[i], 2)) for i in range(2)]
    width = [high[i] - low[i] for i in range(2)]
    return ([mid[i] - (width[i] + 1) // 2 for i in range(2)],
            [mid[i] + width[i] // 2 for i in range(2)])


@pytest.mark.parametrize(
    "kwargs",
    [
        dict(corner1=(-5.6e13, -5.6e13), corner2=(5.6e13, 5.6e13)),  # size past 2^63
        dict(corner1=(-4.6e13, -4.6e13), corner2=(4.6e13, 4.6e13)),  # size just below it
        dict(corner1=(-EDGE, -EDGE), corner2=(-1, 0)),
        dict(corner1=(-EDGE, 0), corner2=(0, 1)),  # a size of exactly 2^63
        dict(corner1=(-EDGE, 0), corner2=(-1e-5, 1)),  # the largest size
        dict(corner1=(-1, 0), size=(EDGE * 0.999, 1)),
        dict(corner1=(1e13, 0), size=(EDGE * 0.9, 1)),  # the far corner past the range
        dict(corner2=(-1e13, 0), size=(EDGE * 0.9, 1)),
        dict(corner2=(EDGE * 0.99, 0), size=(EDGE * 0.99, 1)),
        dict(center=(8e13, 0), size=(3e13, 1)),
        dict(center=(-8e13, 0), size=(1e13, 3e13)),
        dict(center=(0, 0), size=(-EDGE, 1)),  # −2^63 has no magnitude in range
        dict(corner1=(-8e13, 0), center=(5e13, 1)),
        dict(corner1=(8e13, 0), center=(1e13, 1)),
        dict(corner2=(-9e13, 0), center=(-4.5e13, 1)),
        dict(corner1=(-4e13, -3e13), center=(0.0000049, 0.000005)),
    ],
)
def test_corners_and_size_beyond_the_range_are_refused(kwargs):
    expected = expected_bounds(**kwargs)
    if expected is None:
        with pytest.raises(ValueError, match=COORDINATES):
            vt.Rectangle(**kwargs)
        return
    rectangle = vt.Rectangle(**kwargs)
    assert corners(rectangle) == ([v / 1e5 for v in expected[0]], [v / 1e5 for v in expected[1]])
    width, height = (expected[1][i] - expected[0][i] for i in range(2))
    assert rectangle.area() == width * height / 1e10


@pytest.mark.parametrize(
    "rotation, refused", [(0, False), (90, False), (180, False), (1, False), (30, True), (45, True)]
)
def test_rotated_corners_beyond_the_range_are_refused(rotation, refused):
    kwargs = dict(center=(4e13, 4e13), size=(9e13, 9e13), rotation=rotation)
    if refused:
        with pytest.raises(ValueError, match=COORDINATES):
            vt.Rectangle(**kwargs)
        return
    polygon = vt.Rectangle(**kwargs).to_polygon()
    assert to_shapely(polygon).area == pytest.approx(8.1e27, rel=1e-9)
    assert polygon.vertices.max() <= 8.6e13 and polygon.vertices.min() >= -0.6e13


@pytest.mark.parametrize(
    "name, value",
    [("center", (9e13, 8e13)), ("size", (2.6e13, 2.4e13)), ("size", (-EDGE, 1)), ("rotation", 45)],
)
def test_setters_refuse_values_that_take_corners_beyond_the_range(name, value):
    rectangle = vt.Rectangle(center=(8e13, 8e13), size=(2.4e13, 2.4e13))
    before = (rectangle.center.tolist(), rectangle.size.tolist(), rectangle.rotation)
    with pytest.raises(ValueError, match=COORDINATES):
        setattr(rectangle, name, value)
    assert (rectangle.center.tolist(), rectangle.size.tolist(), rectangle.rotation) == before
    assert corners(rectangle) == ([6.8e13, 6.8e13], [9.2e13, 9.2e13])
