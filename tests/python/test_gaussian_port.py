import copy

import fathom
import numpy as np
import pytest

import veltrane as vt

C = 2.99792458e14  # micrometres per second
ETA0 = 376.73031366685353


def beam(w0, zw, r, a, f, eps):
    """Paraxial Gaussian beam of waist w0 at distance zw in front of the plane a = 0, with the
    phase referenced to the center of that plane (e^{+ikz} convention)."""
    k = 2 * np.pi * f * np.sqrt(eps) / C
    z_r = k * w0**2 / 2
    d = a - zw
    w = w0 * np.sqrt(1 + (d / z_r) ** 2)
    inverse_curvature = d / (d**2 + z_r**2)
    gouy = np.arctan(d / z_r) - np.arctan(-zw / z_r)
    phase = k * a + k * r**2 * inverse_curvature / 2 - gouy
    return w0 / w * np.exp(-((r / w) ** 2)) * np.exp(1j * phase)


def test_construction_and_attributes():
    port = vt.GaussianPort((1, 2, 3), (0, 0, -2), 5.2, 1.5, 30, 0.01)
    assert np.allclose(port.center, [1, 2, 3])
    assert np.array_equal(port.input_vector, [0, 0, -1])
    assert port.waist_radius == pytest.approx(5.2)
    assert port.waist_position == pytest.approx(1.5)
    assert port.waist_distance == pytest.approx(1.5)
    assert port.polarization_angle == 30 and port.field_tolerance == 0.01
    assert port.num_modes == 1 and port.added_solver_modes == 0
    assert port.classification == "optical"


def test_defaults():
    port = vt.GaussianPort((0, 0, 0), (0, 0, 1), 2)
    assert port.waist_position == 0 and port.polarization_angle == 0
    assert port.field_tolerance == 1e-3


@pytest.mark.parametrize(
    "vector, distance, position",
    [((-1, 0, 0), 5, 5), ((0, 2, -2), 5, -5), ((0, 0, 1), 2, -2), ((0.1, -3, 0), 1, 1)],
)
def test_waist_distance_follows_the_dominant_axis(vector, distance, position):
    port = vt.GaussianPort((0, 0, 0), vector, 1, waist_distance=distance)
    assert port.waist_position == pytest.approx(position)
    assert port.waist_distance == pytest.approx(distance)


def test_waist_distance_flips_with_the_input_vector():
    port = vt.GaussianPort((0, 0, 0), (0, 0, 1), 1, 3)
    assert port.waist_distance == pytest.approx(-3)
    port.input_vector = (0, 0, -1)
    assert port.waist_position == pytest.approx(3)
    assert port.waist_distance == pytest.approx(3)
    port.waist_distance = 2
    assert port.waist_position == pytest.approx(2)


O, Z = (0, 0, 0), (0, 0, 1)


@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda: vt.GaussianPort(O, Z, 1, 0, waist_distance=0), RuntimeError, "Only one of"),
        (lambda: vt.GaussianPort(O, Z, 1, None), TypeError, "^must be real number, not NoneType$"),
        (
            lambda: vt.GaussianPort(O, Z, 1, waist_distance=None),
            TypeError,
            "^must be real number, not NoneType$",
        ),
        (lambda: vt.GaussianPort(O, Z, 0), ValueError, "'waist_radius' must be positive."),
        (lambda: vt.GaussianPort(O, Z, -1), ValueError, "'waist_radius' must be positive."),
        (lambda: vt.GaussianPort(O, Z, 1, 0, 0, 0), ValueError, "strictly between 0 and 1."),
        (lambda: vt.GaussianPort(O, Z, 1, 0, 0, 1), ValueError, "strictly between 0 and 1."),
        (lambda: vt.GaussianPort(O, Z, 1, field_tolerance=float("nan")), ValueError, "between"),
        (lambda: vt.GaussianPort(O, (0, 0, 0), 1), ValueError, "non-negligible length"),
        (lambda: vt.GaussianPort((0, 0), Z, 1), TypeError, "'center' must be a sequence of 3"),
    ],
)
def test_construction_refuses_bad_arguments(make, error, message):
    with pytest.raises(error, match=message):
        make()


def test_waist_position_nan_counts_as_not_given():
    port = vt.GaussianPort(O, Z, 1, float("nan"), waist_distance=2)
    assert port.waist_position == pytest.approx(-2)


@pytest.mark.parametrize(
    "name, value, message",
    [
        ("waist_radius", 0, "must be positive"),
        ("waist_radius", -1, "must be positive"),
        ("field_tolerance", 1, "strictly between 0 and 1."),
        ("field_tolerance", "x", "must be real number"),
        ("waist_position", None, "must be real number"),
    ],
)
def test_refused_assignments_leave_the_port_unchanged(name, value, message):
    port = vt.GaussianPort((0, 0, 0), (0, 0, 1), 2, 1)
    before = repr(port)
    with pytest.raises((ValueError, TypeError), match=message):
        setattr(port, name, value)
    assert repr(port) == before


def test_mode_counts_are_read_only():
    port = vt.GaussianPort((0, 0, 0), (0, 0, 1), 2)
    for name in ("num_modes", "added_solver_modes", "classification"):
        with pytest.raises(
            AttributeError,
            match=rf"^attribute '{name}' of 'veltrane\.GaussianPort' objects is not writable$",
        ):
            setattr(port, name, 2)


def test_field_tolerance_accepts_values_inside():
    port = vt.GaussianPort((0, 0, 0), (0, 0, 1), 2)
    port.field_tolerance = 0.5
    assert port.field_tolerance == 0.5


def test_text_forms():
    port = vt.GaussianPort((0, 0, 1), (0, 0, -1), 5.2)
    assert repr(port) == (
        "GaussianPort((0, 0, 1), (0, 0, -1), waist_radius=5.2, waist_position=0, "
        "polarization_angle=0, field_tolerance=0.001)"
    )
    assert str(port) == "GaussianPort at (0, 0, 1)"


def test_equality_and_matching():
    a = vt.GaussianPort((0, 0, 0), (0, 0, 1), 2, 1, 10)
    assert a == vt.GaussianPort((0, 0, 0), (0, 0, 1), 2, 1, 370)
    tolerance = vt.GaussianPort((0, 0, 0), (0, 0, 1), 2, 1, 10, 0.1)
    assert tolerance.matches(a) and tolerance != a
    assert not vt.GaussianPort((0, 0, 0), (0, 0, 1), 2, 1.5, 10).matches(a)
    fibre = vt.FiberPort((0, 0, 0), (0, 0, 1), (1, 1), (-1, 1))
    assert a.matches(fibre) is False and a.is_connected_to(fibre) is False
    assert (a == fibre) is False
    with pytest.raises(TypeError, match="one of the port classes"):
        a.matches(None)
    with pytest.raises(TypeError, match=r"^unhashable type: 'veltrane\.GaussianPort'$"):
        hash(a)


def test_reflection_and_connection():
    a = vt.GaussianPort((1, 0, 0), (1, 0, 0), 2, 1.5, 20)
    b = a.reflected()
    assert type(b) is vt.GaussianPort
    assert np.array_equal(b.input_vector, [-1, 0, 0])
    assert b.waist_position == pytest.approx(-1.5) and b.polarization_angle == -20
    assert b.field_tolerance == a.field_tolerance
    assert a.is_connected_to(b) and b.is_connected_to(a)
    assert not a.is_connected_to(a)


def test_copies():
    port = vt.GaussianPort((0, 0, 0), (0, 1, 0), 2, 1)
    for other in (port.copy(), port.copy(deep=True), copy.copy(port), copy.deepcopy(port)):
        assert type(other) is vt.GaussianPort and other == port and other._id != port._id
    shallow = port.copy()
    shallow.waist_radius = 3
    assert port.waist_radius == 2


def test_subclassing_is_refused():
    with pytest.raises(
        TypeError, match=r"^type 'veltrane\.GaussianPort' is not an acceptable base type$"
    ):
        type("Sub", (vt.GaussianPort,), {})


# ------------------------------------------------------------------ fields


@pytest.mark.parametrize(
    "center, vector, angle",
    [
        ((0, 0, 0), (0, 0, 1), 0),
        ((1, -2, 0.5), (0, 0, -1), 35),
        ((0, 0, 0), (1, 0, 0), 90),
        ((2, 1, -1), (0.3, -0.4, 0.866), 10),
    ],
)
def test_fields_agree_with_the_gaussian_beam_formula(center, vector, angle):
    w0, zw = 2.5, 1.2
    port = vt.GaussianPort(center, vector, w0, zw, angle)
    v = np.asarray(vector, float) / np.linalg.norm(vector)
    rng = np.random.default_rng(7)
    points = np.asarray(center) + rng.uniform(-4, 4, (6, 3))
    frequencies = np.array([1.9e14, 2.3e14])
    permittivity = np.array([1.0, 2.25])
    amplitudes, e0, h0, e, h = port.fields(*points.T, frequencies, permittivity)
    assert amplitudes.shape == (6, 2) and amplitudes.dtype == np.complex128
    d = points - np.asarray(center)
    a = d @ v
    r = np.sqrt(np.maximum((d * d).sum(axis=1) - a**2, 0))
    for j, (f, eps) in enumerate(zip(frequencies, permittivity)):
        expected = beam(w0, zw, r, a, f, eps)
        assert np.allclose(amplitudes[:, j], expected, rtol=1e-9, atol=1e-12)
    eta = ETA0 / np.sqrt(permittivity)
    # Unit power: |E0|^2 * pi * w0^2 / (4 eta) = 1.
    assert np.allclose(e0**2 * np.pi * w0**2 / (4 * eta), 1)
    assert np.allclose(h0, e0 / eta)
    assert np.isclose(np.linalg.norm(e), 1) and abs(e @ v) < 1e-12
    assert np.allclose(h, np.cross(v, e))


@pytest.mark.parametrize(
    "vector, e, h",
    [((0, 0, 1), (1, 0, 0), (0, 1, 0)), ((1, 0, 0), (0, 1, 0), (0, 0, 1)),
     ((0, 0, -1), (1, 0, 0), (0, -1, 0))],
)
def test_polarization_vectors_along_axes(vector, e, h):
    port = vt.GaussianPort((0, 0, 0), vector, 1)
    *_, pe, ph = port.fields(0, 0, 0, 2e14)
    assert np.allclose(pe, e) and np.allclose(ph, h)


def test_polarization_angle_turns_about_the_beam():
    port = vt.GaussianPort((0, 0, 0), (0, 0, 1), 1, polarization_angle=90)
    *_, e, h = port.fields(0, 0, 0, 2e14)
    assert np.allclose(e, [0, 1, 0]) and np.allclose(h, [-1, 0, 0])


def test_field_at_the_center_is_real_and_positive():
    w0, zw, f = 1.5, 4.0, 2e14
    port = vt.GaussianPort((3, 3, 3), (0, 1, 0), w0, zw)
    amplitudes, *_ = port.fields(3, 3, 3, [f, 2 * f])
    z_r = np.pi * np.array([f, 2 * f]) / C * w0**2
    assert np.all(amplitudes.imag == 0)
    assert np.allclose(amplitudes[0].real, 1 / np.sqrt(1 + (zw / z_r) ** 2))


def test_fields_broadcast_single_coordinates():
    port = vt.GaussianPort((0, 0, 0), (0, 0, 1), 1)
    amplitudes, e0, *_ = port.fields([0, 1, 2], 0.5, [0, 1, 2], [2e14, 3e14, 4e14])
    assert amplitudes.shape == (3, 3) and e0.shape == (3,)
    single, *_ = port.fields(1, 0.5, 1, 2e14)
    assert np.isclose(single[0, 0], amplitudes[1, 0])
    with pytest.raises(RuntimeError, match="Arguments 'x', 'y', and 'z' must have the same size."):
        port.fields([0, 1], [0, 1, 2], 0, 2e14)


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        (([], 0, 0, 2e14), RuntimeError, "Argument 'x' cannot be empty."),
        ((0, [], 0, 2e14), RuntimeError, "Argument 'y' cannot be empty."),
        ((0, 0, 0, []), RuntimeError, "Argument 'frequencies' cannot be empty."),
        ((0, 0, 0, [1e14, 2e14], [1, 2, 3]), RuntimeError, "'frequency' and 'medium' must have"),
        ((0, 0, 0, 2e14, "glass"), TypeError, "Unable to get 'eps_comp' from medium object."),
        ((None, 0, 0, 2e14), TypeError, "'x' cannot be 'None'."),
    ],
)
def test_fields_refuses_bad_arguments(arguments, error, message):
    port = vt.GaussianPort((0, 0, 0), (0, 0, 1), 1)
    with pytest.raises(error, match=message):
        port.fields(*arguments)


def test_fields_read_the_permittivity_of_a_medium():
    port = vt.GaussianPort((0, 0, 0), (0, 0, 1), 1)
    by_number = port.fields(0, 0, 5, 2e14, 2.25)
    by_medium = port.fields(0, 0, 5, 2e14, fathom.Medium(permittivity=2.25))
    for a, b in zip(by_number, by_medium):
        assert np.allclose(a, b)
