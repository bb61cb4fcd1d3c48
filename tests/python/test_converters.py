import numpy
import pytest

import veltrane

INF = float("inf")


class Floaty:
    def __float__(self):
        return 4.5


class Complexy:
    def __complex__(self):
        return 1 + 2j


@pytest.mark.parametrize(
    "kind, value, expected",
    [
        ("number_or_pair", 2.5, (2.5, 2.5)),
        ("number_or_pair", 3, (3.0, 3.0)),
        ("number_or_pair", numpy.float32(0.5), (0.5, 0.5)),
        ("number_or_pair", Floaty(), (4.5, 4.5)),
        ("number_or_pair", [1, 2], (1.0, 2.0)),
        ("number_or_pair", numpy.array([3.0, 4.0]), (3.0, 4.0)),
        ("pair", 1 + 2j, (1.0, 2.0)),
        ("pair", (1, numpy.int64(2)), (1.0, 2.0)),
        ("pair", numpy.array([5, 6]), (5.0, 6.0)),
        ("point_list", [(0, 1), [2, 3], 4 + 5j], [(0.0, 1.0), (2.0, 3.0), (4.0, 5.0)]),
        ("point_list", numpy.array([[0, 1], [2, 3]]), [(0.0, 1.0), (2.0, 3.0)]),
        ("point_list", [], []),
        ("real_sequence", [1, 2.5, numpy.float64(3), numpy.array(4.0)], [1.0, 2.5, 3.0, 4.0]),
        ("real_sequence", numpy.arange(3), [0.0, 1.0, 2.0]),
        ("real_sequence", (INF,), [INF]),
        ("real_vector", 7, [7.0]),
        ("real_vector", [7, 8], [7.0, 8.0]),
        ("layer", (1, 0), (1, 0)),
        ("layer", [numpy.int64(2), 3], (2, 3)),
        ("layer", (2**32 + 5, 1), (5, 1)),
        ("try_layer", (1, 5), (1, 5)),
        ("try_layer", "WG", False),
        ("try_layer", 3.5, False),
        ("layer_set", [(2, 0), (1, 5), (1, 0), (1, 0)], [(1, 0), (1, 5), (2, 0)]),
        ("layer_set", iter([(3, 3)]), [(3, 3)]),
    ],
)
def test_accepted_values(probe, kind, value, expected):
    assert probe.convert(kind, value) == expected


@pytest.mark.parametrize(
    "kind, value, error, message",
    [
        ("number_or_pair", 1 + 2j, RuntimeError, r"^Unable to get value from 'arg'\.$"),
        ("number_or_pair", [1, "a"], RuntimeError, r"^Error parsing item 'arg\[1\]'\.$"),
        ("number_or_pair", "ab", RuntimeError, r"^Error parsing item 'arg\[0\]'\.$"),
        ("pair", [1, 2, 3], TypeError, r"^'arg' must be a sequence of 2 numbers\.$"),
        ("pair", 5, TypeError, r"^'arg' must be a sequence of 2 numbers\.$"),
        ("pair", None, TypeError, r"^'arg' cannot be 'None'\.$"),
        ("point_list", 5, TypeError, r"^'arg' must be a sequence\.$"),
        ("point_list", [(0, 1), (1, 2, 3)], RuntimeError, r"^Error parsing item 'arg\[1\]'\.$"),
        ("point_list", [(0, 1), None], RuntimeError, r"^Error parsing item 'arg\[1\]'\.$"),
        ("real_sequence", [1.0, 2j], RuntimeError, r"^Expected real values\. 'arg\[1\]' is complex"),
        ("real_sequence", numpy.array([1j]), RuntimeError, r"'arg\[0\]' is complex\.$"),
        ("real_sequence", numpy.zeros((2, 2)), RuntimeError, r"^Cannot convert array 'arg\[0\]'"),
        ("real_sequence", [1, "x"], RuntimeError, r"^Error parsing item 'arg\[1\]'\.$"),
        ("real_sequence", 5, TypeError, r"^'arg' must be a sequence of numbers\.$"),
        ("real_sequence", None, TypeError, r"^'arg' cannot be 'None'\.$"),
        ("real_vector", 1j, RuntimeError, r"^Unable to get value from 'arg'\.$"),
        ("complex_sequence", [numpy.zeros(2)], RuntimeError, r"'arg\[0\]' to complex number\.$"),
        ("complex_sequence", [1, "a"], RuntimeError, r"^Error parsing item 'arg\[1\]'\.$"),
        ("complex_sequence", {1: 2}, TypeError, r"^'arg' must be a sequence of numbers\.$"),
        ("layer", (-1, 0), RuntimeError, r"^Error converting 'arg\[0\]' to positive integer\.$"),
        ("layer", (1, 0.5), RuntimeError, r"^Error converting 'arg\[1\]' to positive integer\.$"),
        ("layer", "WG", ValueError, r"^Layer name not found in technology\.$"),
        ("layer", 5, TypeError, r"2 non-negative integers or layer name\.$"),
        ("layer", (1, 2, 3), TypeError, r"2 non-negative integers or layer name\.$"),
        ("layer_set", 5, TypeError, r"^Argument 'arg' must be an iterable of layers\.$"),
        ("layer_set", [(1, 0), "x"], ValueError, r"^Layer name not found in technology\.$"),
        ("try_layer", (-1, 0), OverflowError, r"^can't convert negative int to unsigned$"),
    ],
)
def test_refused_values(probe, kind, value, error, message):
    with pytest.raises(error, match=message):
        probe.convert(kind, value)


def test_complex_sequence_accepts_every_number_kind(probe):
    result = probe.convert("complex_sequence", [1, 2.5, 3j, Complexy(), numpy.complex64(1j)])
    numpy.testing.assert_array_equal(result, [1, 2.5, 3j, 1 + 2j, 1j])
    assert result.dtype == numpy.complex128


@pytest.mark.parametrize(
    "kind, empty",
    [("pair", (0.0, 0.0)), ("point_list", []), ("real_sequence", []), ("layer", (0, 0))],
)
def test_absent_optional_arguments_give_empty_results(probe, kind, empty):
    assert probe.convert(kind, None, "arg", False) == empty


@pytest.mark.parametrize(
    "medium, frequencies, expected",
    [
        (None, [1e14, 2e14], [1.0, 1.0]),
        (2.25, [1, 2, 3], [2.25, 2.25, 2.25]),
        ([1, 2, 3], [1, 2, 3], [1.0, 2.0, 3.0]),
    ],
)
def test_permittivity(probe, medium, frequencies, expected):
    assert probe.permittivity(medium, frequencies) == expected


def test_permittivity_of_a_simulation_medium(probe):
    import fathom

    assert probe.permittivity(fathom.Medium(permittivity=3.5), [1e14, 2e14]) == [3.5, 3.5]


@pytest.mark.parametrize(
    "medium, error, message",
    [
        ([1, 2], RuntimeError, "^Arguments 'frequency' and 'medium' must have the same size.$"),
        ("glass", TypeError, "^Unable to get 'eps_comp' from medium object."),
    ],
)
def test_permittivity_errors(probe, medium, error, message):
    with pytest.raises(error, match=message):
        probe.permittivity(medium, [1, 2, 3])


def test_permittivity_errors_of_the_medium_object(probe):
    class NoReal:
        def eps_comp(self, row, col, frequency):
            return object()

    class NotFloat:
        def eps_comp(self, row, col, frequency):
            class R:
                real = "x"

            return R()

    with pytest.raises(AttributeError, match="Unable to get 'real' part of epsilon component."):
        probe.permittivity(NoReal(), [1.0])
    with pytest.raises(RuntimeError, match="Unable to convert real part of epsilon component"):
        probe.permittivity(NotFloat(), [1.0])


def test_integer_points_round_halves_away_from_zero(probe):
    points = [(0.000005, -0.000005), (1.5e-5, -2.5e-5), (1.234567, -7.0)]
    assert probe.integer_points(points) == [(1, -1), (2, -3), (123457, -700000)]


def test_bounds_are_two_fresh_arrays(probe):
    low, high = probe.bounds((-1.5, 0, 2, 3.25))
    numpy.testing.assert_array_equal(low, [-1.5, 0.0])
    numpy.testing.assert_array_equal(high, [2.0, 3.25])
    assert low.dtype == numpy.float64 and low.flags.writeable and low is not high


def test_status_translation(probe):
    assert probe.status(0, "", []) is None
    with pytest.warns(RuntimeWarning) as record:
        probe.status(1, "", ["first", "second", "first"])
    assert [str(w.message) for w in record] == ["first", "second"]
    with pytest.raises(RuntimeError, match="^broken$"):
        probe.status(2, "broken", ["ignored"])


def test_status_warning_as_error_stops_at_the_first(probe, warnings_as_errors):
    with pytest.raises(RuntimeWarning, match="^first$"):
        probe.status(1, "", ["first", "second"])
    with pytest.raises(RuntimeError, match="^broken$"):
        probe.status(2, "broken", ["ignored"])


COORDINATES = "^Coordinates must be finite and within the coordinate range.$"
NAN = float("nan")


def _component():
    return veltrane.Component("C", veltrane.basic_technology())


@pytest.mark.parametrize("bad", [NAN, INF, -INF, 1e15], ids=["nan", "inf", "-inf", "too-far"])
@pytest.mark.parametrize(
    "make",
    [
        lambda vt, x: vt.Polygon([(0, 0), (1, 0), (x, 1)]),
        lambda vt, x: vt.Polygon([(0, 0), (4, 0), (0, 4)], holes=[[(1, 1), (2, 1), (1, x)]]),
        lambda vt, x: vt.Rectangle((0, 0), (x, 1)),
        lambda vt, x: vt.Rectangle(center=(0, 0), size=(1, x)),
        lambda vt, x: vt.Circle(1, (x, 0)),
        lambda vt, x: vt.Path((x, 0), 1),
        lambda vt, x: vt.Path((0, 0), 1).segment((x, 0)),
        lambda vt, x: vt.Path((0, 0), 1).arc(0, 90, x),
        lambda vt, x: vt.Path((0, 0), 1).bezier([(1, 0), (x, 1)]),
        lambda vt, x: vt.Label("t", (0, x)),
        lambda vt, x: vt.Reference(_component(), (x, 0)),
        lambda vt, x: vt.Rectangle((0, 0), (1, 1)).translate((x, 0)),
        lambda vt, x: vt.Port((x, 0), 0, vt.basic_technology().ports["Strip"]),
        lambda vt, x: vt.PortSpec("s", 1, (0, x)),
        lambda vt, x: vt.offset(vt.Rectangle((0, 0), (1, 1)), x),
        lambda vt, x: vt.cross(x, 1),
    ],
    ids=["polygon", "hole", "rectangle", "rectangle-size", "circle", "path", "segment", "arc",
         "bezier", "label", "reference", "translate", "port", "port-spec", "offset", "cross"],
)
def test_coordinates_that_do_not_convert_are_refused(make, bad):
    with pytest.raises(ValueError, match=COORDINATES):
        make(veltrane, bad)


@pytest.mark.parametrize("bad", [NAN, INF, -INF], ids=["nan", "inf", "-inf"])
@pytest.mark.parametrize(
    "make, name",
    [
        (lambda vt, x: vt.Reference(_component(), rotation=x), "rotation"),
        (lambda vt, x: vt.Reference(_component(), scaling=x), "scaling"),
        (lambda vt, x: setattr(vt.Reference(_component()), "rotation", x), "rotation"),
        (lambda vt, x: vt.Rectangle((0, 0), (1, 1), rotation=x), "rotation"),
        (lambda vt, x: vt.Circle(1, rotation=x), "rotation"),
        (lambda vt, x: vt.Label("t", rotation=x), "rotation"),
        (lambda vt, x: vt.Label("t", scaling=x), "scaling"),
        (lambda vt, x: vt.Polygon([(0, 0), (1, 0), (0, 1)]).rotate(x), "rotation"),
        (lambda vt, x: vt.Polygon([(0, 0), (1, 0), (0, 1)]).scale(x), "scaling"),
        (lambda vt, x: vt.Polygon([(0, 0), (1, 0), (0, 1)]).transform(scaling=x), "scaling"),
        (lambda vt, x: vt.Port((0, 0), x, vt.basic_technology().ports["Strip"]),
         "input_direction"),
        (lambda vt, x: setattr(vt.Port((0, 0), 0, vt.basic_technology().ports["Strip"]),
                               "input_direction", x), "input_direction"),
    ],
    ids=["reference", "reference-scaling", "reference-attribute", "rectangle", "circle", "label",
         "label-scaling", "rotate", "scale", "transform", "port", "port-attribute"],
)
def test_rotations_and_magnifications_must_be_finite(make, name, bad):
    with pytest.raises(ValueError, match=f"^Argument '{name}' must be finite.$"):
        make(veltrane, bad)
