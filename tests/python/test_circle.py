import math

import numpy as np
import pytest
import shapely

import veltrane as vt
from exact_units import COORDINATES, EDGE, MID, POINT_MOVES
from shape_compare import moved_like, to_shapely


def test_area_and_perimeter_match_the_sampled_polygon_within_the_tolerance():
    tolerance = vt.config.tolerance
    for radius in (0.5, 3.0, 40.0):
        circle = vt.Circle(radius, center=(1.5, -2))
        polygon = to_shapely(circle.to_polygon())
        assert polygon.is_valid
        assert circle.area() == pytest.approx(math.pi * radius**2, rel=1e-9)
        # Chords lie inside the circle by about the tolerance; the ring is sampled around it.
        band = 2 * math.pi * radius * (1.3 * tolerance + vt.config.grid)
        assert circle.area() - band <= polygon.area <= circle.area() + band
        assert polygon.exterior.hausdorff_distance(
            shapely.Point(1.5, -2).buffer(radius, 256).exterior
        ) <= 1.3 * tolerance + vt.config.grid
        assert circle.perimeter() == pytest.approx(2 * math.pi * radius, abs=1e-5)


def test_ring_and_sector_areas_against_shapely():
    ring = vt.Circle(10, inner_radius=5)
    assert ring.area() == pytest.approx(math.pi * 75, rel=1e-9)
    assert to_shapely(ring.to_polygon()).area == pytest.approx(ring.area(), rel=1e-3)
    sector = vt.Circle(10, sector=(0, 90))
    assert sector.area() == pytest.approx(math.pi * 25, rel=1e-9)
    assert to_shapely(sector.to_polygon()).area == pytest.approx(sector.area(), rel=1e-3)
    ellipse_sector = vt.Circle((20, 10), sector=(30, 250), rotation=15)
    exact = to_shapely(ellipse_sector.to_polygon()).area
    assert ellipse_sector.area() == pytest.approx(exact, rel=1e-9)


def test_radius_reads_as_float_or_array():
    assert vt.Circle(10).radius == 10.0
    assert isinstance(vt.Circle(10).radius, float)
    assert np.array_equal(vt.Circle((10, 8)).radius, [10, 8])
    assert np.allclose(vt.Circle(10, sector=(180, 0)).sector, [0, 180])
    assert vt.Circle(10, min_evals=-3).min_evals == 0


def test_invalid_radii_are_refused():
    with pytest.raises(ValueError, match="Inner radius larger or equal to outer radius."):
        vt.Circle(0)
    with pytest.raises(ValueError, match="Inner radius larger or equal to outer radius."):
        vt.Circle(5, inner_radius=5)
    circle = vt.Circle(5, inner_radius=2)
    with pytest.raises(ValueError, match="Inner radius larger or equal"):
        circle.radius = 1
    assert circle.radius == 5
    with pytest.raises(TypeError, match="'inner_radius' cannot be 'None'."):
        circle.inner_radius = None
    circle.inner_radius = 0
    assert circle.inner_radius == 0
    with pytest.raises(RuntimeError, match="Unable to get value from 'radius'."):
        vt.Circle(1 + 2j)
    with pytest.raises(TypeError, match="'center' must be a sequence of 2 numbers."):
        circle.center = "abc"
    assert np.allclose(circle.center, [0, 0])
    with pytest.raises(TypeError, match="'rotation' must be a number."):
        circle.rotation = "x"


def test_complex_center():
    assert np.allclose(vt.Circle(1, center=3 + 4j).center, [3, 4])


def test_setters_clear_the_sampled_polygon():
    circle = vt.Circle(10)
    before = circle.to_polygon()
    circle.min_evals = 500
    assert len(circle.to_polygon().vertices) == 500
    circle.center = (5, 0)
    assert to_shapely(circle.to_polygon()).centroid.x == pytest.approx(5, abs=1e-3)
    assert before != circle.to_polygon()


def test_equality():
    assert vt.Circle((4, 2)) == vt.Circle((4, 2), rotation=45)
    half = dict(radius=4, inner_radius=2, sector=(0, 180))
    assert vt.Circle(**half, rotation=10) == vt.Circle(**half, rotation=370)
    assert vt.Circle(**half, rotation=10) != vt.Circle(**half, rotation=100)
    assert (vt.Circle(1) == vt.Rectangle(size=(1, 1))) is False
    with pytest.raises(
        TypeError,
        match=r"^'<' not supported between instances of 'veltrane\.Circle' and "
        r"'veltrane\.Circle'$",
    ):
        vt.Circle(1) < vt.Circle(2)


def test_x_mid_moves_the_centre_of_a_sector():
    sector = vt.Circle(10, sector=(0, 90))
    sector.x_mid = 3
    assert np.allclose(sector.center, [3, 0])
    assert sector.x_min == pytest.approx(3)


@pytest.mark.parametrize(
    "rotation, scaling, x_reflection",
    [
        (90, 1, False),
        (90, 1, True),
        (0, -1, False),
        (0, -1, True),
        (30, 2, False),
        (-45, -1.5, True),
    ],
)
def test_transform_then_polygon_equals_polygon_then_transform(
    rotation, scaling, x_reflection, same_shape
):
    for shape in (
        vt.Circle((30, 10), center=(2, 1), rotation=20),
        vt.Circle((30, 10), center=(2, 1), sector=(10, 120), rotation=20),
        vt.Circle(20, inner_radius=10, center=(-1, 0), sector=(-30, 200)),
    ):
        polygon = shape.to_polygon()
        polygon.transform((0.05, -0.07), rotation, scaling, x_reflection)
        shape.transform((0.05, -0.07), rotation, scaling, x_reflection)
        same_shape(shape, polygon, 1e-3 * shape.area())


def test_quarter_turn_about_origin_is_exact():
    circle = vt.Circle(1, center=(0.12345, 6.789))
    assert circle.rotate(90) is circle
    assert np.allclose(circle.center, [-6.789, 0.12345])


BIG = 1e308


@pytest.mark.parametrize(
    "move",
    [
        lambda circle: circle.rotate(BIG),
        lambda circle: circle.rotate(BIG, (3, 4)),
        lambda circle: circle.transform((3, 4), BIG),
        lambda circle: circle.transform((0, 0), BIG, -2),
        lambda circle: vt.Terminal((1, 0), circle).rotate(BIG, (3, 4)),
        lambda circle: vt.Terminal((1, 0), circle).transform((3, 4), BIG, 2),
    ],
)
def test_moves_that_overflow_the_rotation_are_refused(move):
    circle = vt.Circle((3, 1), center=(1, 2), rotation=BIG)
    bounds = [b.tolist() for b in circle.bounds()]
    with pytest.raises(ValueError, match="^Argument 'rotation' must be finite.$"):
        move(circle)
    assert circle.center.tolist() == [1, 2] and circle.radius.tolist() == [3, 1]
    assert circle.rotation == BIG
    assert [b.tolist() for b in circle.bounds()] == bounds


def test_a_reflection_that_turns_the_rotation_back_is_made():
    circle = vt.Circle(1, rotation=BIG)
    assert circle.transform((0, 0), BIG, 1, True) is circle
    assert circle.rotation == 0


E = EDGE


@pytest.mark.parametrize(
    "center, method, args",
    [
        ((1, 2), "scale", [1.8e13]),
        ((1, 2), "scale", [2e13]),  # the radius leaves the range, the centre does not
        ((1, 2), "scale", [1e300]),
        ((1, 2), "scale", [-1e300, (3, 4)]),
        ((1, 2), "transform", [(0, 0), 0, 1e300, False]),
        ((1, 2), "transform", [(0, 0), 30, -2e13, True]),
    ]
    + [((MID, 0), method, args) for method, args in POINT_MOVES],
)
def test_moves_past_the_range_are_refused(center, method, args):
    expected = moved_like(shapely.Point(center), method, args)
    factor = abs(args[0]) if method == "scale" else abs(args[2]) if method == "transform" else 1
    fits = -E <= expected.x < E and -E <= expected.y < E and 5 * factor < E
    for terminal in (False, True):
        circle = vt.Circle(5, center=center, inner_radius=2, rotation=10)
        before = circle.copy()
        moved = vt.Terminal((1, 0), circle) if terminal else circle
        if not fits:
            with pytest.raises(ValueError, match=COORDINATES):
                getattr(moved, method)(*args)
            assert circle == before
            continue
        assert getattr(moved, method)(*args) is moved
        assert circle.center.tolist() == pytest.approx([expected.x, expected.y], rel=1e-12, abs=1)
        assert circle.radius == pytest.approx(5 * factor)
        assert circle.inner_radius == pytest.approx(2 * factor)


@pytest.mark.parametrize(
    "name, value, fits",
    [("x_min", -E, True), ("x_max", -E + 1, False), ("x_mid", -E, True), ("y_max", E - 6, True),
     ("y_min", E - 4, False), ("y_min", -E, True)],
)
def test_bound_setters_past_the_range_are_refused(name, value, fits):
    circle = vt.Circle(5, center=(0.5 * E, 0))
    before = circle.copy()
    if not fits:
        with pytest.raises(ValueError, match=COORDINATES):
            setattr(circle, name, value)
        assert circle == before
        return
    setattr(circle, name, value)
    assert getattr(circle, name) == pytest.approx(value, rel=1e-12)


def test_text_forms_and_svg():
    circle = vt.Circle(1.5)
    assert str(circle) == "Circle at (0, 0)"
    assert repr(circle).startswith("Circle(radius=(1.5, 1.5), inner_radius=(0, 0), center=(0, 0)")
    svg = circle._repr_svg_()
    assert svg.startswith("<?xml")
    assert '<circle class="" cx="0.000000" cy="0.000000" r="1.500000" />' in svg


def test_copies_are_equal_and_independent(same_shape):
    import copy

    circle = vt.Circle(3, center=(1, 1))
    circle.add_gds_property(3, "three")
    for duplicate in (circle.copy(), copy.copy(circle), copy.deepcopy(circle)):
        assert duplicate == circle and duplicate is not circle
        assert duplicate.properties == circle.properties
        duplicate.center = (0, 0)
        assert np.allclose(circle.center, [1, 1])
    same_shape(circle, circle.to_polygon())


def test_stored_evaluation_counts_are_bounded(tmp_path):
    circle = vt.Circle(1, min_evals=2**31 - 1)
    vt.write_vtz(tmp_path / "c.vtz", circle)
    from_record = vt.load_full_vtz(tmp_path / "c.vtz")[0]
    _, data = vt.extension._export(circle)
    (from_json,), _ = vt.extension._import(byte_repr=data)
    for loaded in (from_record, from_json):
        assert loaded.min_evals == 2**20
        assert len(loaded.to_polygon().vertices) <= 2**20 + 1
