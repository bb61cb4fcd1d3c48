from fractions import Fraction

import numpy as np
import pytest

import veltrane as vt
from exact_units import COORDINATES, EDGE, RANGE, units
from shape_compare import moved_like, to_shapely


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


# ------------------------------------------------------------------ moves near the range's ends


def expected_move(shape, method, args):
    """The shape moved as the method moves it, by the shapely oracle."""
    return moved_like(to_shapely(shape.to_polygon()), method, args)


def shapes_between(low, high):
    """A rectangle and a pentagon spanning x from low to high and y from -0.1 to 0.1 (fractions of
    the range)."""
    x0, x1, y0, y1 = low * EDGE, high * EDGE, -0.1 * EDGE, 0.1 * EDGE
    return [
        vt.Rectangle((x0, y0), (x1, y1)),
        vt.Polygon([(x0, y0), (x1, y0), (x1, y1), ((x0 + x1) / 2, 1.5 * y1), (x0, y1)]),
    ]


E = EDGE


@pytest.mark.parametrize(
    "low, high, method, args",
    [
        (0.3, 0.5, "translate", [(0.45 * E, 0)]),
        (0.3, 0.5, "translate", [(0.6 * E, 0)]),
        (-0.5, -0.3, "translate", [(-0.6 * E, 0.1 * E)]),
        (0.3, 0.5, "translate", [(0, 0.95 * E)]),
        (0.3, 0.5, "scale", [1.8]),
        (0.3, 0.5, "scale", [2.2]),
        (0.3, 0.5, "scale", [-2.2]),
        (0.3, 0.5, "scale", [3, (0.4 * E, 0)]),
        (0.3, 0.5, "scale", [4, (0.4 * E, 0)]),
        (0.3, 0.5, "scale", [7, (0.4 * E, 0)]),
        (0.3, 0.5, "rotate", [90]),
        (0.3, 0.5, "rotate", [30, (0.9 * E, 0)]),
        (0.3, 0.5, "rotate", [180, (0.8 * E, 0)]),
        (0.3, 0.5, "rotate", [-45, (-0.2 * E, 0.3 * E)]),
        (0.3, 0.5, "mirror", [(1, 0.8 * E), (0, 0.8 * E)]),
        (0.3, 0.5, "mirror", [(0.7 * E, 1), (0.7 * E, 0)]),
        (0.3, 0.5, "mirror", [(0.6 * E, 0.2 * E), (0.5 * E, 0.1 * E)]),
        (0.3, 0.5, "mirror", [(-0.2 * E, 0.3 * E), (0.2 * E, 0.1 * E)]),
        (0.3, 0.5, "mirror", [(-0.9 * E, 0.05 * E), (0.3 * E, 0.3 * E)]),  # a 65-bit direction
        (0.3, 0.5, "transform", [(0.3 * E, 0), 90, 1.8, True]),
        (0.3, 0.5, "transform", [(0.3 * E, 0), 90, 2.2, True]),
        (0.3, 0.5, "transform", [(0.3 * E, 0), 0, 1.5, False]),
        (0.3, 0.5, "transform", [(-0.3 * E, 0.1 * E), 60, 1.2, True]),
        (-0.95, -0.6, "transform", [(0, 0), 180, 1, False]),
        (-0.95, -0.6, "transform", [(-0.1 * E, 0), 0, 1, True]),
    ],
)
def test_moves_past_the_range_are_refused(low, high, method, args):
    for shape in shapes_between(low, high):
        expected = expected_move(shape, method, args)
        before = shape.to_polygon().vertices.tolist()
        if not all(-E <= v < E for v in expected.bounds):
            with pytest.raises(ValueError, match=COORDINATES):
                getattr(shape, method)(*args)
            assert shape.to_polygon().vertices.tolist() == before
            continue
        assert getattr(shape, method)(*args) is shape
        got = to_shapely(shape.to_polygon())
        assert got.symmetric_difference(expected).area <= 1e-9 * expected.area


def test_a_move_about_the_range_end_is_refused():
    # A quarter turn about (-E, 0) first moves the shape by the centre's negation, 2^63 units,
    # which is no coordinate; the shape would land at y = x + E, past the end.
    for shape in (vt.Rectangle((0, -2), (1, -1)), vt.Polygon([(0, -2), (1, -2), (0, -1)])):
        assert expected_move(shape, "rotate", [90, (-E, 0)]).bounds[3] >= E
        with pytest.raises(ValueError, match=COORDINATES):
            shape.rotate(90, (-E, 0))
        assert shape.bounds()[0].tolist() == [0, -2]


@pytest.mark.parametrize(
    "name, value",
    [("x_min", 0.2), ("x_max", -0.2), ("x_mid", 0.6), ("y_min", 0.6), ("y_max", -0.6),
     ("y_mid", -0.6), ("x_min", 0.05), ("x_mid", -0.5), ("y_max", 0.999), ("y_min", -0.999)],
)
def test_bound_setters_past_the_range_are_refused(name, value):
    x0, y0, x1, y1 = -0.5 * E, -0.45 * E, 0.4 * E, 0.45 * E
    shapes = [vt.Rectangle((x0, y0), (x1, y1)),
              vt.Polygon([(x0, y0), (x1, y0), (x1, y1), (0, y1), (x0, y1)])]
    for shape in shapes:
        low, high = (b.tolist() for b in shape.bounds())
        axis = 0 if name[0] == "x" else 1
        span = high[axis] - low[axis]
        new_low = {"min": value * E, "max": value * E - span, "mid": value * E - span / 2}[name[2:]]
        if not -E <= new_low <= E - span:
            with pytest.raises(ValueError, match=COORDINATES):
                setattr(shape, name, value * E)
            assert [b.tolist() for b in shape.bounds()] == [low, high]
            continue
        setattr(shape, name, value * E)
        new_bounds = shape.bounds()
        assert new_bounds[0][axis] == pytest.approx(new_low, rel=1e-12, abs=1)
        assert new_bounds[1][axis] == pytest.approx(new_low + span, rel=1e-12, abs=1)
        assert new_bounds[0][1 - axis] == low[1 - axis]


def test_bound_setters_move_across_the_whole_range():
    # From near one end to near the other: shifts of more than 2^63 units.
    x0, x1 = -0.95 * E, -0.75 * E
    for shape in (vt.Rectangle((x0, 0), (x1, 1)), vt.Polygon([(x0, 0), (x1, 0), (x0, 1)])):
        shape.x_max = 0.95 * E
        assert shape.bounds()[0].tolist() == pytest.approx([0.75 * E, 0], rel=1e-12, abs=1)
        assert shape.bounds()[1].tolist() == pytest.approx([0.95 * E, 1], rel=1e-12)
        shape.x_min = x0
        assert shape.bounds()[0].tolist() == pytest.approx([x0, 0], rel=1e-12, abs=1)
        assert shape.bounds()[1].tolist() == pytest.approx([x1, 1], rel=1e-12)


def test_turns_are_judged_by_the_vertices_they_move():
    # Turned by -45 degrees about its corner at (0.6, 0), the triangle stays within the range
    # while the corner of its bounding box, and the rectangle of that box, would leave it.
    low, high = 0.6 * E, 0.95 * E
    triangle = vt.Polygon([(low, 0), (high, 0), (low, high - low)])
    expected = expected_move(triangle, "rotate", [-45, (low, 0)])
    assert expected.bounds[2] < 0.85 * E
    triangle.rotate(-45, (low, 0))
    assert to_shapely(triangle).symmetric_difference(expected).area <= 1e-9 * expected.area
    rectangle = vt.Rectangle((low, 0), (high, high - low))
    with pytest.raises(ValueError, match=COORDINATES):
        rectangle.rotate(-45, (low, 0))
