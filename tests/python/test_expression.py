import copy

import numpy
import pytest

import veltrane


def test_single_expression_returns_a_float():
    expression = veltrane.Expression("u", "2 * u")
    assert expression(1.5) == 3.0
    assert type(expression(1.5)) is float
    assert expression(u=1.5) == 3.0
    assert expression() == 0.0


def test_sequence_of_expressions_returns_an_array_with_constants():
    expression = veltrane.Expression("u", [("a", 2), ("b", "u^(a - 1)"), "a * b"])
    result = expression(3)
    assert isinstance(result, numpy.ndarray) and result.dtype == numpy.float64
    numpy.testing.assert_array_equal(result, [2.0, 3.0, 6.0])
    assert expression.expressions == [("a", 2.0), ("b", "u^(a - 1)"), ("unnamed_2", "a * b")]
    assert expression.parameters == ["u"]


def test_two_parameters_positional_and_keyword():
    expression = veltrane.Expression(["x", "y"], ["sqrt(x^2 + y^2)", "atan2(y, x)"])
    numpy.testing.assert_allclose(expression(1, -1), [2**0.5, -numpy.pi / 4])
    numpy.testing.assert_allclose(expression(1, y=-1), [2**0.5, -numpy.pi / 4])
    numpy.testing.assert_allclose(expression(y=-1, x=1), [2**0.5, -numpy.pi / 4])
    numpy.testing.assert_allclose(expression(numpy.float32(1)), [1.0, 0.0])


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((1, 2, 3), {}, RuntimeError, "Expression has only 2 parameters, but 3 arguments"),
        ((1,), {"x": 2}, KeyError, "Parameter 'x' is already set."),
        ((), {"z": 2}, KeyError, "'z' is not a valid parameter name."),
        ((), {"x": "a"}, TypeError, "Keyword argument values must be floats."),
        (("a",), {}, TypeError, r"^must be real number, not str$"),
    ],
)
def test_call_errors(args, kwargs, error, message):
    expression = veltrane.Expression(["x", "y"], "x + y")
    with pytest.raises(error, match=message):
        expression(*args, **kwargs)


def test_keyword_keys_must_be_strings():
    expression = veltrane.Expression("x", "x")
    with pytest.raises(TypeError, match=r"^Keyword argument keys must be strings\.$"):
        expression(**{1: 2})
    assert expression(x=4) == 4.0


@pytest.mark.parametrize(
    "parameter, expression, error, message",
    [
        ("u", "2 *", RuntimeError, "^Compilation error near position "),
        ("u", ("a", "u", "v"), TypeError, "must be a string, a 2-tuple or a list of those."),
        ("u", ("a", None), TypeError, "expression string or float value as second item."),
        ("u", (1, "u"), TypeError, "must contain a name string as first item."),
        ("u", 5, TypeError, "must be a string, a 2-tuple or a list of those."),
        (["u", 1], "u", TypeError, r"Item 'parameter\[1\]' is not a string."),
        (5, "u", TypeError, "Argument 'parameter' must be a string or sequence of strings."),
        ("u", "v", RuntimeError, "^Compilation error near position "),
    ],
)
def test_construction_errors(parameter, expression, error, message):
    with pytest.raises(error, match=message):
        veltrane.Expression(parameter, expression)


def test_compilation_error_names_the_text():
    with pytest.raises(
        RuntimeError, match=r'^Compilation error near position 3 in expression "2 \*"\.$'
    ):
        veltrane.Expression("u", [("a", "u"), ("b", "2 *")])


def test_a_tuple_is_a_single_named_expression():
    expression = veltrane.Expression("u", ("a", "u"))
    assert expression.expressions == [("a", "u")]
    assert expression(2) == 2.0


def test_empty_expression_list_gives_an_empty_array():
    expression = veltrane.Expression([], [])
    assert expression.parameters == []
    assert expression().shape == (0,)


def test_equality_and_copies():
    a = veltrane.Expression("u", [("c", 1.5), "u * c"])
    b = veltrane.Expression("u", [("c", 1.5), "u * c"])
    assert a == b and not (a != b)
    assert a != veltrane.Expression("u", [("c", 2.5), "u * c"])
    assert a != veltrane.Expression("v", [("c", 1.5), "v * c"])
    assert (a == 1) is False
    for duplicate in (a.copy(), copy.copy(a), copy.deepcopy(a)):
        assert duplicate == a and duplicate is not a
        assert duplicate._id != a._id
        assert duplicate(2).tolist() == [1.5, 3.0]
    nan = veltrane.Expression("u", [("c", float("nan"))])
    assert nan != veltrane.Expression("u", [("c", float("nan"))])


def test_text_forms():
    expression = veltrane.Expression(["a", "b"], [("c", 2)])
    assert repr(expression) == 'Expression(parameter=[a, b], expression=("c", 2))'
    assert str(veltrane.Expression("u", [("a", "2 * u"), ("b", 3)])) == "a = 2 * u\nb = 3"


def test_properties_and_identity():
    expression = veltrane.Expression("u", "u")
    assert expression.properties is expression.properties
    expression.properties.note = "x"
    assert expression.properties.note == b"x"
    other = veltrane.Properties(a=1)
    expression.properties = other
    assert expression.properties == other and expression.properties is not other
    other.b = 2
    assert "b" not in list(expression.properties)
    with pytest.raises(TypeError, match="Value must be an instance of 'Properties'."):
        expression.properties = {"a": 1}
    with pytest.raises(TypeError, match=r"^Attribute 'properties' cannot be deleted\.$"):
        del expression.properties
    identity = expression._id
    assert identity == expression._id and len(identity) == 36
    expression._id = "{0123456789ABCDEF0123456789ABCDEF}"
    assert expression._id == "01234567-89ab-cdef-0123-456789abcdef"
    with pytest.raises(RuntimeError, match="invalid uuid string"):
        expression._id = "0123"
    with pytest.raises(TypeError, match=r"^Attribute '_id' cannot be deleted\.$"):
        del expression._id
    assert expression._id == "01234567-89ab-cdef-0123-456789abcdef"


def test_reinitialising_replaces_the_core_object():
    expression = veltrane.Expression("u", "u")
    expression.__init__("v", "2 * v")
    assert expression(3) == 6.0
    assert expression.parameters == ["v"]


def test_object_made_without_initialiser_raises():
    expression = veltrane.Expression.__new__(veltrane.Expression)
    for action in (
        lambda: expression(1),
        lambda: expression.parameters,
        lambda: expression.copy(),
        lambda: repr(expression),
        lambda: expression.properties,
        lambda: expression == expression,
    ):
        with pytest.raises(RuntimeError, match="not initialized"):
            action()
