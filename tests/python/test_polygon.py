import numpy as np
import pytest

import veltrane as vt
from exact_units import EDGE, grid_units
from shape_compare import to_shapely


def test_clockwise_ring_comes_back_counter_clockwise():
    polygon = vt.Polygon([(0, 0), (0, 1), (1, 1.5), (1, 0)])
    assert np.allclose(polygon.vertices, [(1, 0), (1, 1.5), (0, 1), (0, 0)])
    assert polygon.area() == pytest.approx(to_shapely(polygon).area)


def test_vertices_snap_to_the_grid():
    polygon = vt.Polygon([(0, 0), (1.0004, 0), (1, 0.0004), (1, 1), (0, 1)])
    assert np.allclose(polygon.vertices, [(0, 0), (1, 0), (1, 1), (0, 1)])


def test_invalid_polygons_are_refused():
    message = "Created polygon is invalid."
    with pytest.raises(RuntimeError, match=message):
        vt.Polygon([(0, 0), (1, 1), (2, 2)])
    with pytest.raises(RuntimeError, match=message):
        vt.Polygon([(0, 0), (4, 0), (4, 4), (0, 4)], [[(1, -1), (2, -1), (2, 5), (1, 5)]])
    with pytest.raises(RuntimeError, match=message):
        vt.Polygon([(0, 0), (4, 0), (4, 4), (0, 4)], [[]])
    with pytest.raises(TypeError, match="'vertices' cannot be 'None'."):
        vt.Polygon(None)
    with pytest.raises(TypeError, match="'holes' must be a sequence type object."):
        vt.Polygon([(0, 0), (1, 0), (0, 1)], 5)
    with pytest.raises(RuntimeError, match=r"Error parsing item 'holes\[1\]'."):
        vt.Polygon([(0, 0), (4, 0), (4, 4), (0, 4)], [[(1, 1), (2, 1), (2, 2)], 7])


def test_areas_with_holes_against_shapely():
    polygon = vt.Polygon(
        [(0, 0), (10, 0), (10, 10), (0, 10)],
        [
            [(1, 1), (3, 1), (3, 3), (1, 3)],
            [(2, 2), (5, 2), (5, 5), (2, 5)],
            [(20, 20), (21, 20), (21, 21)],
        ],
    )
    assert len(polygon.holes) == 1  # overlapping holes merge, the outside one vanishes
    shape = to_shapely(polygon)
    assert shape.is_valid
    assert polygon.area() == pytest.approx(shape.area)
    assert polygon.perimeter() == pytest.approx(shape.length, abs=1e-5)
    assert polygon.area() == pytest.approx(100 - 4 - 9 + 1)


def test_bounds_and_bounds_attributes():
    polygon = vt.Polygon([(0, 1), (1, 2), (3, -1)])
    lower, upper = polygon.bounds()
    assert np.allclose(lower, [0, -1]) and np.allclose(upper, [3, 2])
    box = vt.Polygon([(2, 0), (5, 0), (5, 1), (2, 1)])
    box.x_min = 0
    assert np.allclose(box.bounds()[0], [0, 0]) and np.allclose(box.bounds()[1], [3, 1])
    box.x_mid = 0
    assert box.x_mid == 0
    with pytest.raises(TypeError, match="'x_min' must be a number."):
        box.x_min = "left"
    assert box.x_min == pytest.approx(-1.5)


def test_vertices_and_holes_setters():
    polygon = vt.Polygon([(0, 0), (4, 0), (4, 4), (0, 4)])
    assert polygon.holes == ()
    polygon.holes = [[(1, 1), (2, 1), (2, 2), (1, 2)]]
    assert len(polygon.holes) == 1
    assert polygon.area() == pytest.approx(15)
    with pytest.raises(RuntimeError, match="Polygon is invalid."):
        polygon.vertices = [(0, 0), (1, 0), (2, 0)]


def test_equality_is_by_vertex_lists():
    a = vt.Polygon([(0, 0), (1, 0), (1, 1), (0, 1)])
    b = vt.Polygon([(1, 0), (1, 1), (0, 1), (0, 0)])
    assert a != b
    assert a == vt.Polygon([(0, 0), (1, 0), (1, 1), (0, 1)])


def test_remove_collinear_and_fillet():
    polygon = vt.Polygon([(0, 0), (1, 0), (2, 0), (2, 2), (0, 2)])
    assert polygon.remove_collinear() is polygon
    assert len(polygon.vertices) == 4
    polygon.fillet(0.5)
    shape = to_shapely(polygon)
    assert shape.is_valid
    corner_loss = 4 * (1 - np.pi / 4) * 0.25
    assert polygon.area() == pytest.approx(4 - corner_loss, abs=4 * 0.8 * vt.config.tolerance)
    big = vt.Polygon([(0, 0), (2, 0), (2, 2), (0, 2)]).fillet(5)
    # One circle of radius 1 whose chords lie up to the tolerance inside it.
    assert np.pi - 2 * np.pi * vt.config.tolerance <= big.area() <= np.pi


def test_fillet_that_breaks_holes_warns():
    polygon = vt.Polygon(
        [(0, 0), (10, 0), (10, 10), (0, 10)], [[(0.01, 1.4), (9.99, 1.4), (9.99, 1.6), (0.01, 1.6)]]
    )
    before = polygon.vertices.copy()
    with pytest.warns(RuntimeWarning, match="Fillet radius invalidated polygon holes"):
        polygon.fillet(20)
    assert np.allclose(polygon.vertices, before)


def test_transforms_chain_and_quarter_turns_are_exact():
    polygon = vt.Polygon([(0, 0), (1, 0), (1, 1), (0, 1)])
    assert polygon.translate((1, 0)).rotate(90) is polygon
    assert np.allclose(polygon.bounds()[0], [-1, 1]) and np.allclose(polygon.bounds()[1], [0, 2])
    polygon.mirror((1, 1), (1, 1))
    assert np.allclose(polygon.bounds()[0], [-1, 1])
    polygon.mirror()
    assert np.allclose(polygon.bounds()[0], [-1, -2])
    assert to_shapely(polygon).exterior.is_ccw
    polygon.scale(-1)
    assert to_shapely(polygon).exterior.is_ccw  # a half turn keeps the orientation
    with pytest.raises(TypeError, match="'translation' cannot be 'None'."):
        polygon.translate(None)
    with pytest.raises(TypeError, match="'axis_endpoint' cannot be 'None'."):
        polygon.mirror(None)


def test_text_forms():
    polygon = vt.Polygon([(0, 0), (1, 0), (1, 1), (0, 1)])
    assert str(polygon) == "Polygon with 4 vertices and 0 holes"
    assert repr(polygon) == "Polygon(vertices=[(0, 0), (1, 0), (1, 1), (0, 1)], holes=[])"
    assert "M 0.000000,0.000000 1.000000,0.000000 1.000000,1.000000 0.000000,1.000000 z" in (
        polygon._repr_svg_()
    )


def test_gds_properties_accumulate():
    polygon = vt.Polygon([(0, 0), (1, 0), (1, 1)])
    assert polygon.add_gds_property(1, "a") is None
    polygon.add_gds_property(1, "a")
    assert len(polygon.properties.S_GDS_PROPERTY) == 2


@pytest.mark.parametrize("kind", [vt.Polygon, vt.Circle, vt.Rectangle, vt.Label])
def test_objects_made_without_initialiser_raise(kind):
    empty = kind.__new__(kind)
    if kind is vt.Label:
        message = r"^'veltrane\.Label' object is not initialized\.$"
    else:
        message = r"^Unrecognized structure type\.$"
    with pytest.raises(RuntimeError, match=message):
        empty.copy()
    with pytest.raises(RuntimeError, match=message):
        empty.translate((1, 1))


# ------------------------------------------------------------------ areas up to the whole range

def exact_area(rings):
    """Square micrometres of the outline less the holes: the shoelace sums in integers, each
    ring's half unit truncated, as a float."""
    total = 0
    for k, ring in enumerate(rings):
        points = [(grid_units(x), grid_units(y)) for x, y in ring]
        twice = sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(points, points[1:] + points[:1]))
        total += abs(twice) // 2 * (1 if k == 0 else -1)
    return total / 1e10


def star(random, count, reach):
    """A ring whose vertices go once around a centre: simple whatever their distances."""
    centre = random.uniform(-EDGE + reach, EDGE - reach, 2)
    angles = np.sort(random.uniform(0, 2 * np.pi, count))
    radii = random.uniform(0.1, 1, count) * reach
    return (centre + np.column_stack([radii * np.cos(angles), radii * np.sin(angles)])).tolist()


def full_range_square(scale):
    return [(-scale * EDGE, -scale * EDGE), (scale * EDGE, -scale * EDGE),
            (scale * EDGE, scale * EDGE), (-scale * EDGE, scale * EDGE)]


AREA_CASES = {
    # A side of 1.5 * 2^63 units: twice its area passes 2^127.
    "square": [full_range_square(0.75)],
    # Nearly the whole range: twice the area passes 2^128.
    "whole range": [[(-EDGE, -EDGE), (0.9999 * EDGE, -EDGE), (0.9999 * EDGE, 0.9999 * EDGE),
                     (-EDGE, 0.9999 * EDGE)]],
    "triangle": [[(-EDGE, -EDGE), (0.99 * EDGE, -EDGE), (-EDGE, 0.99 * EDGE)]],
    "holed": [full_range_square(0.999), full_range_square(0.5)[::-1]],
}
_random = np.random.default_rng(44)
for _k in range(12):
    AREA_CASES[f"star {_k}"] = [star(_random, 3 + _k, EDGE * (0.2 + 0.8 * _k / 11))]


@pytest.mark.parametrize("rings", list(AREA_CASES.values()), ids=list(AREA_CASES))
def test_area_is_exact_up_to_the_whole_coordinate_range(rings):
    polygon = vt.Polygon(rings[0], holes=rings[1:])
    assert polygon.area() == exact_area(rings)
    assert polygon.area() == pytest.approx(to_shapely(polygon).area, rel=1e-12)
