import math

import numpy as np
import pytest
import shapely

import veltrane as vt
from shape_compare import to_shapely


def rect_box(r):
    (x0, y0), (x1, y1) = r.bounds()
    return shapely.box(x0, y0, x1, y1)


def pair(value):
    return np.broadcast_to(np.asarray(value, dtype=float), (2,))


def area_of(structures):
    shapes = [rect_box(s) if isinstance(s, vt.Rectangle) else to_shapely(s) for s in structures]
    return shapely.union_all(shapes).area


# ---------------------------------------------------------------- cross and taper


def test_cross_has_twelve_vertices_and_the_area_of_two_arms():
    cross = vt.cross(1, 0.4)
    assert len(cross.vertices) == 12
    assert to_shapely(cross).area == pytest.approx(2 * 2 * 0.4 - 0.4 * 0.4)
    assert to_shapely(cross).is_valid


@pytest.mark.parametrize("arm_length, arm_width", [(0.1, 0.4), (0.2, 0.4), (1, 0.00001), (0, 1)])
def test_cross_declines_unusable_sizes(arm_length, arm_width):
    assert vt.cross(arm_length, arm_width) is None


def test_linear_taper_shapes():
    taper = vt.linear_taper(10, 0.5)
    assert to_shapely(taper).area == pytest.approx(5)
    triangle = vt.linear_taper(10, (0.5, 0))
    assert len(triangle.vertices) == 3
    assert to_shapely(triangle).area == pytest.approx(2.5)
    assert to_shapely(vt.linear_taper(10, np.array([1.0, 0.5]))).area == pytest.approx(7.5)


@pytest.mark.parametrize("length, widths", [(10, 0), (0, 1), (10, (-1, 1))])
def test_linear_taper_declines_unusable_sizes(length, widths):
    assert vt.linear_taper(length, widths) is None


@pytest.mark.parametrize(
    "widths, error, message",
    [
        (None, TypeError, "'widths' cannot be 'None'."),
        (1j, RuntimeError, "Unable to get value from 'widths'."),
        ((1, 2, 3), TypeError, "'widths' must be a sequence of 2 numbers."),
    ],
)
def test_linear_taper_width_errors(widths, error, message):
    with pytest.raises(error, match=message):
        vt.linear_taper(10, widths)


# ---------------------------------------------------------------- ruler and vernier scale


def test_ruler_marker_lengths():
    markers = vt.ruler(1, 2, 0.2)
    assert len(markers) == 11
    lengths = [m.size[1] for m in markers]
    assert lengths == pytest.approx([4, 2, 2, 2, 2, 3, 2, 2, 2, 2, 4])
    assert [m.center[0] for m in markers] == pytest.approx(range(11))
    assert all(m.bounds()[0][1] == pytest.approx(0) for m in markers)


def test_ruler_keeps_negative_medium_length():
    markers = vt.ruler(1, 2, 0.2, medium_marker_length=-1)
    assert len(markers) == 11
    assert markers[5].size[1] == pytest.approx(2)


def test_ruler_options():
    assert len(vt.ruler(1, 2, 0.2, num_markers=0)) == 0
    assert len(vt.ruler(1, 2, 0.00001)) == 0
    # No major markers: index 0 gets the medium marker.
    markers = vt.ruler(1, 2, 0.2, major_marker_steps=0)
    assert markers[0].size[1] == pytest.approx(3)
    # A negative major length leaves the major positions empty.
    assert len(vt.ruler(1, 2, 0.2, major_marker_length=-1)) == 9
    # Only medium and major positions without minor markers.
    assert len(vt.ruler(1, 0, 0.2, medium_marker_length=1, major_marker_length=2)) == 3
    triangles = vt.ruler(1, 2, 0.2, triangular_marker=True)
    assert all(isinstance(m, vt.Polygon) for m in triangles)
    assert to_shapely(triangles[0]).area == pytest.approx(0.5 * 0.2 * 4)
    assert np.allclose(triangles[3].vertices, [[3, 0], [3.1, 2], [2.9, 2]])


def test_vernier_scale_positions():
    main, secondary = vt.vernier_scale(1, 5, 0.2)
    assert len(main) == len(secondary) == 11
    assert [m.center[0] for m in main] == pytest.approx(range(11))
    assert [m.center[0] for m in secondary] == pytest.approx([0.9 * k for k in range(11)])
    assert all(m.bounds()[0][1] == pytest.approx(0) for m in main)
    assert all(m.bounds()[1][1] == pytest.approx(0) for m in secondary)


def test_vernier_scale_gap_and_triangles():
    main, secondary = vt.vernier_scale(1, 5, 0.2, divider=4, gap=1, triangular_marker=True)
    assert len(main) == 5
    assert np.allclose(main[0].vertices, [[0, 0.5], [0.1, 5.5], [-0.1, 5.5]])
    assert np.allclose(secondary[1].vertices, [[0.75, -0.5], [0.65, -5.5], [0.85, -5.5]])
    assert vt.vernier_scale(1, 5, 0.2, divider=1) == ([], [])


# ---------------------------------------------------------------- mmi


def test_mmi_even_ports():
    body, *ports = vt.mmi(10, 4, 2, 1, 0.5)
    assert body.center.tolist() == [0, 0] and body.size.tolist() == [10, 4]
    assert np.allclose([p.center for p in ports], [[-5.5, -1], [-5.5, 1], [5.5, -1], [5.5, 1]])
    assert np.allclose([p.size for p in ports], [[1, 0.5]] * 4)


def test_mmi_per_side_ports_and_separation():
    body, first, *second = vt.mmi(10, 4, (1, 2), 1, 0.5, port_separation=(0, 1.5))
    assert np.allclose(first.center, [-5.5, 0])
    assert np.allclose([p.center for p in second], [[5.5, -0.75], [5.5, 0.75]])


def test_mmi_tapered_ports():
    structures = vt.mmi(10, 4, 2, 1, 0.5, tapered_width=0.2)
    tapers = structures[1:]
    assert all(isinstance(t, vt.Polygon) and len(t.vertices) == 4 for t in tapers)
    assert np.allclose(tapers[0].vertices, [[-6, -1.25], [-5, -1.1], [-5, -0.9], [-6, -0.75]])
    assert all(to_shapely(t).area == pytest.approx(0.35) for t in tapers)
    assert all(to_shapely(t).exterior.is_ccw for t in tapers)
    assert area_of(structures) == pytest.approx(40 + 4 * 0.35)


def test_mmi_degenerate_sides():
    triangles = vt.mmi(10, 4, 1, 1, 0, tapered_width=0.2)[1:]
    assert [len(t.vertices) for t in triangles] == [3, 3]
    assert len(vt.mmi(10, 4, 1, 1, 0, tapered_width=0)) == 1
    no_body = vt.mmi(0, 4, 1, 1, 0.5)
    assert np.allclose([p.center for p in no_body], [[-0.5, 0], [0.5, 0]])
    assert len(vt.mmi(10, 4, (0, 1), (1, 1), 0.5)) == 2
    assert len(vt.mmi(10, 4, 1, (-1, 1), 0.5)) == 2


@pytest.mark.parametrize(
    "num_ports, error, message",
    [
        (2.5, RuntimeError, "Unable to get value from 'num_ports'."),
        ((1, 2.5), RuntimeError, r"Error parsing item 'num_ports\[1\]'."),
        ("ab", TypeError, "'num_ports' must be a sequence of 2 numbers."),
        (None, TypeError, "'num_ports' cannot be 'None'."),
    ],
)
def test_mmi_port_count_errors(num_ports, error, message):
    with pytest.raises(error, match=message):
        vt.mmi(10, 4, num_ports, 1, 0.5)


def test_mmi_accepts_numpy_port_counts():
    assert len(vt.mmi(10, 4, np.array([1, 3]), 1, 0.5)) == 5


# ---------------------------------------------------------------- straight gratings


def test_grating_constant_fill_factor():
    teeth = vt.grating(0.6, 10, 5)
    assert len(teeth) == 10
    assert all(t.size.tolist() == pytest.approx([0.3, 5]) for t in teeth)
    assert [t.center[0] for t in teeth] == pytest.approx([(k + 1) * 0.6 - 0.15 for k in range(10)])
    assert area_of(teeth) == pytest.approx(10 * 0.3 * 5)


def test_grating_fill_factor_expression_and_taper():
    structures = vt.grating(0.6, 10, 5, "0.3 + 0.4 * u", taper_length=2, taper_width=0.5)
    taper, *teeth = structures
    assert to_shapely(taper).area == pytest.approx(2 * (0.5 + 5) / 2)
    widths = [t.size[0] / 0.6 for t in teeth]
    assert widths == pytest.approx(np.linspace(0.3, 0.7, 10), abs=1e-4)
    assert [t.bounds()[1][0] for t in teeth] == pytest.approx([2 + (k + 1) * 0.6 for k in range(10)])


def test_grating_expression_object_and_gaps():
    teeth = vt.grating(1, 5, 2, vt.Expression("u", "0.5 - u"))
    assert len(teeth) == 2  # the fill factor reaches 0 at u = 0.5
    assert [t.bounds()[1][0] for t in teeth] == pytest.approx([1, 2])
    assert len(vt.grating(1, 1, 2)) == 1
    assert len(vt.grating(1, 0, 2, taper_length=1)) == 1
    assert vt.grating(1, 5, 0) == []


def test_grating_fill_factor_errors():
    with pytest.raises(RuntimeError, match="Expression 'fill_factor' must have a single parameter."):
        vt.grating(1, 5, 2, vt.Expression(["u", "v"], "u + v"))
    with pytest.raises(TypeError, match="'fill_factor' cannot be 'None'."):
        vt.grating(1, 5, 2, None)
    with pytest.raises(RuntimeError, match="Compilation error"):
        vt.grating(1, 5, 2, "u +* 2")


def test_apodized_grating():
    teeth = vt.apodized_grating([0.3, 0.35, 0.4], 0.3, 10)
    assert len(teeth) == 3
    assert [t.bounds()[0][0] for t in teeth] == pytest.approx([0.3, 0.95, 1.65])
    assert all(t.size.tolist() == pytest.approx([0.3, 10]) for t in teeth)
    one = vt.apodized_grating([0.3, 0.3], [0.3, 0], 1)
    assert len(one) == 1 and one[0].center[0] == pytest.approx(0.45)
    with_taper = vt.apodized_grating(0.1, 0.2, 1, 3, 0.5)
    assert isinstance(with_taper[0], vt.Polygon)
    assert with_taper[1].bounds()[0][0] == pytest.approx(3.1)


@pytest.mark.parametrize(
    "gaps, widths, message",
    [
        ([], 0.3, "Length of teeth spacings must be > 0."),
        (0.3, [], "Length of teeth widths must be > 0."),
        ([0.3, 1j], 0.3, r"Expected real values. 'teeth_gaps\[1\]' is complex."),
    ],
)
def test_apodized_grating_list_errors(gaps, widths, message):
    with pytest.raises(RuntimeError, match=message):
        vt.apodized_grating(gaps, widths, 10)


# ---------------------------------------------------------------- focused gratings


def test_focused_grating_normal_incidence_gives_circles():
    teeth = vt.focused_grating(1.55, 0.6, 0, 20, 15, angle=30)
    assert len(teeth) == 26
    for i, tooth in enumerate(teeth):
        k = 33 + i
        assert pair(tooth.radius).tolist() == pytest.approx([(k + 0.5) * 0.6] * 2)
        assert pair(tooth.inner_radius).tolist() == pytest.approx([k * 0.6] * 2)
        assert np.allclose(tooth.center, [0, 0])
        assert pair(tooth.sector).tolist() == pytest.approx([-15, 15])


def test_focused_grating_width_sets_half_angle_and_input_region():
    structures = vt.focused_grating(1.55, 0.6, 0.2, 20, 6, width=4, input_width=0.5)
    region, *teeth = structures
    assert isinstance(region, vt.Polygon)
    assert [0, 0.25] in region.vertices.tolist() and [0, -0.25] in region.vertices.tolist()
    assert to_shapely(region).is_valid
    n_eff = 1.55 / 0.6 + 0.2
    e = 0.2 / n_eff
    c = 1 - e * e
    for tooth in teeth:
        b = pair(tooth.radius)[1]
        assert pair(tooth.radius)[0] * math.sqrt(c) == pytest.approx(b, abs=2e-5)
        assert pair(tooth.sector)[1] == pytest.approx(math.degrees(math.atan2(2, math.sqrt(1 - (2 / b) ** 2) * b)), abs=1e-3)
    wide = vt.focused_grating(1.55, 0.6, 0, 1, 1, width=100)
    assert all(pair(t.sector).tolist() == [-90, 90] for t in wide)


def test_focused_grating_input_region_needs_a_first_tooth_index():
    assert all(isinstance(s, vt.Circle) for s in vt.focused_grating(1.55, 0.6, 0, 0.2, 2, angle=20, input_width=0.5))
    region = vt.focused_grating(1.55, 0.6, 0, 5, 2, angle=20, input_width=0)[0]
    assert [0, 0] in region.vertices.tolist()


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((1.55, 0.6, 0, 20, 15), {}, ValueError, "One of 'width' and 'angle' must be defined."),
        ((1.55, 0.6, 0, 20, 15), dict(width=1, angle=2), ValueError, "Only one of 'width' and 'angle' can be defined."),
        ((0, 0.6, 0, 20, 15), dict(width=1), RuntimeError, "'wavelength' must be positive."),
        ((1.55, 0, 0, 20, 15), dict(width=1), RuntimeError, "'period' must be positive."),
        ((1.55, 0.6, 0, -1, 15), dict(width=1), RuntimeError, "'focal_length' must be non-negative."),
        ((1.55, 0.6, 0, 20, -1), dict(width=1), RuntimeError, "'grating_length' must be non-negative."),
        ((1.55, 0.6, 0, 20, 15), dict(angle=0), RuntimeError, "'width' and 'angle' must be positive."),
        ((1.55, 0.6, 0, 20, 15), dict(angle=1, input_width=-1), RuntimeError, "'input_width' must be non-negative."),
        ((1.55, 0.6, 0, 20, 15), dict(angle=1, fill_factor=vt.Expression(["a", "b"], "a")), RuntimeError, "Expression 'fill_factor' must have a single parameter."),
    ],
)
def test_focused_grating_errors(args, kwargs, error, message):
    with pytest.raises(error, match=message):
        vt.focused_grating(*args, **kwargs)


def test_apodized_focused_grating_lengthens_lists():
    teeth = vt.apodized_focused_grating(0.3, [0.3, 0.4], [2.8, 2.9, 3.0], 0, 20, angle=30)
    assert len(teeth) == 3
    edges = [(20, 20.3), (20.6, 21.0), (21.3, 21.7)]
    for tooth, (inner, outer) in zip(teeth, edges):
        assert pair(tooth.inner_radius)[0] == pytest.approx(inner)
        assert pair(tooth.radius)[0] == pytest.approx(outer)


def test_apodized_focused_grating_input_region_and_errors():
    region, tooth = vt.apodized_focused_grating(0.5, 0.3, 3, 0.1, 20, width=5, input_width=0.4)
    assert isinstance(region, vt.Polygon) and isinstance(tooth, vt.Circle)
    assert region.bounds()[1][0] < tooth.bounds()[0][0]
    with pytest.raises(RuntimeError, match="'n_eff' must be a positive value."):
        vt.apodized_focused_grating(0.3, 0.3, [3, 0], 0, -20, width=1)
    with pytest.raises(RuntimeError, match="Length of n_eff must be > 0."):
        vt.apodized_focused_grating(0.3, 0.3, [], 0, 20, width=1)
    with pytest.raises(RuntimeError, match="Length of teeth spacings must be > 0."):
        vt.apodized_focused_grating([], [], [], 0, 20, width=1)
    with pytest.raises(TypeError, match=r"^must be real number, not str$"):
        vt.apodized_focused_grating(0.3, 0.3, 3, "x", 20, width=1)
