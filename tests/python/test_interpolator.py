import copy
import warnings

import numpy
import pytest
from scipy import interpolate

import veltrane

X = numpy.array([0.0, 0.4, 1.1, 1.5, 2.3, 3.0])
Y = numpy.array([1.0, -0.5, 0.25, 2.0, 1.5, -1.0])
QUERY = numpy.array([-0.5, 0.2, 0.7, 1.3, 2.9, 3.5])


def direct(method, x, values):
    """The scipy object the interpolator is specified to build, called directly."""
    table = {
        "linear": lambda: interpolate.make_interp_spline(x, values, axis=0, k=1),
        "barycentric": lambda: interpolate.BarycentricInterpolator(x, values, axis=0),
        "cubicspline": lambda: interpolate.CubicSpline(x, values, axis=0, extrapolate=True),
        "pchip": lambda: interpolate.PchipInterpolator(x, values, axis=0, extrapolate=True),
        "akima": lambda: interpolate.Akima1DInterpolator(
            x, values, axis=0, method="akima", extrapolate=True
        ),
        "makima": lambda: interpolate.Akima1DInterpolator(
            x, values, axis=0, method="makima", extrapolate=True
        ),
    }
    return table[method]()


METHODS = ["linear", "barycentric", "cubicspline", "pchip", "akima", "makima"]


@pytest.mark.parametrize("method", METHODS)
def test_real_values_match_scipy(method):
    interpolator = veltrane.Interpolator(X, Y, method=method)
    expected = direct(method, X, Y[:, None])(QUERY)[:, 0]
    numpy.testing.assert_allclose(interpolator(QUERY), expected, rtol=1e-13)
    assert interpolator(QUERY[2]) == pytest.approx(expected[2], rel=1e-13)
    assert interpolator.method == method


@pytest.mark.parametrize("method", METHODS)
def test_complex_real_imag_matches_scipy(method):
    values = Y + 1j * Y[::-1]
    interpolator = veltrane.Interpolator(X, values, method=method)
    columns = direct(method, X, numpy.column_stack([values.real, values.imag]))(QUERY)
    numpy.testing.assert_allclose(
        interpolator(QUERY), columns[:, 0] + 1j * columns[:, 1], rtol=1e-13
    )


@pytest.mark.parametrize("method", METHODS)
def test_complex_mag_phase_matches_scipy_on_unwrapped_phase(method):
    values = numpy.exp(1j * numpy.linspace(0, 5 * numpy.pi, X.size)) * (1 + X)
    interpolator = veltrane.Interpolator(X, values, method=method, coords="mag_phase")
    columns = direct(method, X, numpy.column_stack([abs(values), numpy.unwrap(numpy.angle(values))]))
    answer = columns(QUERY)
    numpy.testing.assert_allclose(
        interpolator(QUERY), answer[:, 0] * numpy.exp(1j * answer[:, 1]), rtol=1e-12, atol=1e-12
    )


def test_several_value_sequences_mixed_real_and_complex():
    values = [Y, Y * 1j]
    interpolator = veltrane.Interpolator(X, values)
    columns = direct("linear", X, numpy.column_stack([Y, numpy.zeros_like(Y), Y]))(QUERY)
    result = interpolator(QUERY)
    assert result.shape == (2, QUERY.size) and result.dtype == numpy.complex128
    numpy.testing.assert_array_equal(result[0], columns[:, 0] + 0j)
    numpy.testing.assert_array_equal(result[1], columns[:, 1] + 1j * columns[:, 2])
    single = interpolator(0.5)
    assert single.shape == (2,) and single.dtype == numpy.complex128
    assert isinstance(interpolator.y, list) and interpolator.y[0].dtype == numpy.float64


def test_two_parameters_match_linear_nd():
    x = numpy.array([[0.0, 0.0], [1.0, -1.0], [2.0, 0.0], [1.0, 1.5]])
    y = numpy.array([10.0, 20.0, 30.0, 5.0])
    interpolator = veltrane.Interpolator(x, y)
    query = numpy.array([[0.5, 0.1], [1.5, 0.2], [1.0, 0.0]])
    expected = interpolate.LinearNDInterpolator(x, y[:, None])(query)[:, 0]
    numpy.testing.assert_array_equal(interpolator(query), expected)
    assert interpolator(list(query[0])) == expected[0]
    assert interpolator.x.shape == (4, 2)


def test_documented_examples():
    interpolator = veltrane.Interpolator([0, 1, 2], [-1, 1, 1])
    numpy.testing.assert_array_equal(interpolator([0, 1.5]), [-1, 1])
    assert interpolator(0.5) == 0.0
    two = veltrane.Interpolator([0, 1, 2], [[-1, 1, 1], [0, -1, -2]])
    numpy.testing.assert_array_equal(two([0.5, 1, 3]), [[0, 1, 1], [-0.5, -1, -3]])
    planar = veltrane.Interpolator([[0, 0], [1, -1], [2, 0]], [10, 20, 30])
    assert planar([0.5, -0.5]) == 15.0
    numpy.testing.assert_array_equal(planar([[0, 0], [1.5, 0]]), [10, 25])


def test_sorting_and_widening():
    unsorted = veltrane.Interpolator([2, 0, 1], [5, 3, 4])
    numpy.testing.assert_array_equal(unsorted.x, [0, 1, 2])
    numpy.testing.assert_array_equal(unsorted.y, [3, 4, 5])
    for sample, widened in [(2, [1.6, 2, 2.4]), (0, [0, 0.5, 1]), (-2, [-2.4, -2, -1.6])]:
        single = veltrane.Interpolator([sample], [7])
        numpy.testing.assert_allclose(single.x, widened)
        numpy.testing.assert_array_equal(single.y, [7, 7, 7])
        assert single(sample + 10) == 7.0


def test_single_sample_of_two_parameters_is_a_constant():
    constant = veltrane.Interpolator([[1.0, 2.0]], [7.0])
    assert constant.x.shape == (1, 2)
    assert constant([0, 0]) == 7.0
    numpy.testing.assert_array_equal(constant([[0, 0], [5, -5]]), [7.0, 7.0])


def test_constant_extrapolation_clips_the_query():
    interpolator = veltrane.Interpolator([0, 1, 2], [-1, 1, 1], extrapolation="constant")
    numpy.testing.assert_array_equal(interpolator([-5, 5]), [-1, 1])
    assert interpolator.extrapolation == "constant"


def test_constant_extrapolation_of_two_parameters_warns():
    with pytest.warns(RuntimeWarning, match="Constant extrapolation is only supported"):
        interpolator = veltrane.Interpolator(
            [[0, 0], [1, -1], [2, 0]], [10, 20, 30], extrapolation="constant"
        )
    assert interpolator.extrapolation == "extrapolate"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(
            RuntimeWarning,
            match=r"^Constant extrapolation is only supported for single-parameter interpolation",
        ):
            veltrane.Interpolator([[0, 0], [1, -1], [2, 0]], [10, 20, 30], extrapolation="constant")


def test_mag_phase_between_one_and_i():
    rotated = veltrane.Interpolator([0, 1], [1, 1j], coords="mag_phase")(0.5)
    assert abs(rotated) == pytest.approx(1.0)
    assert numpy.angle(rotated, deg=True) == pytest.approx(45.0)
    assert veltrane.Interpolator([0, 1], [1, 1j])(0.5) == 0.5 + 0.5j


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        (([0, 1], [0, 1]), {"method": "cubic"}, ValueError, "Invalid method"),
        (([0, 1], [0, 1]), {"coords": "polar"}, ValueError, "Invalid coords"),
        (([0, 1], [0, 1]), {"extrapolation": "x"}, ValueError, "Invalid extrapolation"),
        ((None, [0, 1]), {"method": "cubic"}, ValueError, "Invalid method"),
        (([], []), {}, RuntimeError, "Independent variable 'x' cannot be empty."),
        ((5, [1]), {}, TypeError, "'x' must be a sequence."),
        (([[]], [1]), {}, RuntimeError, "must have at least 1 dimension."),
        (([[0, 1], [1]], [1, 2]), {}, RuntimeError, "must have the same dimension."),
        (([[0, "a"]], [1]), {}, RuntimeError, r"Error parsing item 'x\[i\]\[1\]'."),
        (([0, 1], 5), {}, TypeError, "'y' must be a sequence."),
        (([0, 1], [1, 2, 3]), {}, RuntimeError, "'x' and 'y' must have the same length."),
        (([0, 1], [[1, 2], [3]]), {}, RuntimeError, "Each 'y' value sequence must have the same"),
        (([0, 1], [1, 2]), {"parameter_names": 5}, TypeError, "must be a sequence or None."),
        (([0, 1], [1, 2]), {"parameter_names": ["a", "b"]}, ValueError, r"length \(2\) must"),
        (([0, 1], [1, 2]), {"parameter_names": [1]}, TypeError, "must be strings."),
        (
            ([[0, 0], [1, 0], [0, 1]], [1, 2, 3]),
            {"method": "pchip"},
            ValueError,
            "Multidimensional interpolation is only available with 'linear' method.",
        ),
    ],
)
def test_construction_errors(args, kwargs, error, message):
    with pytest.raises(error, match=message):
        veltrane.Interpolator(*args, **kwargs)


@pytest.mark.parametrize(
    "query, error, message",
    [
        ([1, 2, 3], RuntimeError, "'x' must have length 2."),
        ([[0, 0, 0]], RuntimeError, "All items in 'x' must have length 2."),
        ([], RuntimeError, "'x' must be a non-empty sequence."),
        (1.0, TypeError, "'x' must be a sequence."),
    ],
)
def test_two_parameter_call_errors(query, error, message):
    interpolator = veltrane.Interpolator([[0, 0], [1, -1], [2, 0]], [10, 20, 30])
    with pytest.raises(error, match=message):
        interpolator(query)


def test_one_parameter_call_refuses_other_objects():
    with pytest.raises(TypeError, match="'x' must be a number or sequence."):
        veltrane.Interpolator([0, 1], [0, 1])(object())


def test_parameter_names_attribute():
    interpolator = veltrane.Interpolator(
        [[0, 0], [1, 0], [0, 1]], [1, 2, 3], parameter_names=["u", "v"]
    )
    assert interpolator.parameter_names == ("u", "v")
    with pytest.raises(ValueError, match=r"'parameter_names' length \(1\) must match"):
        interpolator.parameter_names = ["a"]
    with pytest.raises(TypeError, match="must be strings"):
        interpolator.parameter_names = ["a", 2]
    assert interpolator.parameter_names == ("u", "v")
    interpolator.parameter_names = None
    assert interpolator.parameter_names is None
    interpolator.parameter_names = ("p", "q")
    del interpolator.parameter_names
    assert interpolator.parameter_names is None


def test_equality_is_exact_and_copies_are_equal():
    interpolator = veltrane.Interpolator([0, 1, 2], [0.1, 0.2, 0.3])
    for duplicate in (interpolator.copy(), copy.copy(interpolator), copy.deepcopy(interpolator)):
        assert duplicate == interpolator and duplicate is not interpolator
        assert duplicate(0.5) == interpolator(0.5)
    nudged = veltrane.Interpolator([0, 1, numpy.nextafter(2, 3)], [0.1, 0.2, 0.3])
    assert nudged != interpolator
    assert (interpolator == [0, 1, 2]) is False


def test_text_forms():
    interpolator = veltrane.Interpolator([[0, 0], [1, 0], [0, 1]], [[1, 2, 3], [4, 5, 6]])
    assert str(interpolator) == "Interpolator for 2 values with 3 samples and 2 parameters"
    assert repr(veltrane.Interpolator([0, 1, 2], [-1, 1, 1])) == (
        'Interpolator(x=[0, 1, 2], y=[-1, 1, 1], method="linear", coords="real_imag", '
        'extrapolation="extrapolate", parameter_names=())'
    )


def test_object_made_without_initialiser_raises():
    interpolator = veltrane.Interpolator.__new__(veltrane.Interpolator)
    for action in (lambda: interpolator(1), lambda: interpolator.x, lambda: repr(interpolator)):
        with pytest.raises(RuntimeError, match="not initialized"):
            action()


def test_read_only_and_integer_queries():
    interpolator = veltrane.Interpolator([0, 1, 2], [-1, 1, 1])
    query = numpy.array([0.5, 1.5])
    query.flags.writeable = False
    numpy.testing.assert_array_equal(interpolator(query), [0.0, 1.0])
    numpy.testing.assert_array_equal(interpolator(numpy.array([0, 2])), [-1.0, 1.0])
    assert interpolator(numpy.float32(0.5)) == 0.0
    assert interpolator(numpy.array(0.5)) == 0.0
