import copy

import pytest

import veltrane


@pytest.mark.parametrize(
    "value, expected",
    [
        (5, 5),
        (True, 1),
        ([5], 5),
        ([5, 6], (5, 6)),
        ([], ()),
        (2.5, 2.5),
        ("é", "é".encode()),
        (b"\xff", b"\xff"),
        ([1, [2.5, "x"]], (1, (2.5, b"x"))),
        ((1.0, b"a"), (1.0, b"a")),
    ],
)
def test_values_read_back_converted(value, expected):
    properties = veltrane.Properties(v=value)
    assert properties["v"] == expected
    assert properties.v == expected
    assert properties.get("v") == expected
    assert type(properties.v) is type(expected)


@pytest.mark.parametrize("value", [None, object(), [[[1]]], {1: 2}.keys()])
def test_unconvertible_values_raise_type_error(value):
    with pytest.raises(TypeError, match="Only objects of type int, float, str, bytes"):
        veltrane.Properties(v=value)


def test_integer_overflow_keeps_the_interpreter_error():
    with pytest.raises(OverflowError, match=r"^int too big to convert$"):
        veltrane.Properties(v=2**64)


def test_positional_arguments_are_refused():
    with pytest.raises(RuntimeError, match="Only keyword arguments are allowed in initializer."):
        veltrane.Properties({"a": 1})


def test_mapping_protocol():
    properties = veltrane.Properties(a=1, b="x")
    assert len(properties) == 2
    assert sorted(properties) == ["a", "b"]
    assert sorted(properties.keys()) == ["a", "b"]
    properties["c"] = [1, 2]
    assert properties["c"] == (1, 2)
    del properties["a"]
    del properties["missing"]
    assert sorted(properties) == ["b", "c"]
    with pytest.raises(KeyError, match="Key not found in properties."):
        properties["a"]
    with pytest.raises(TypeError, match="Property keys must be of type 'str'."):
        properties[1]
    assert properties.get("a") is None
    assert properties.get("a", 7) == 7


def test_attribute_protocol():
    properties = veltrane.Properties()
    properties.new_value = 123
    assert properties["new_value"] == 123
    del properties.new_value
    del properties.new_value
    assert len(properties) == 0
    with pytest.raises(KeyError, match="Key not found in properties."):
        properties.missing


def test_property_named_like_a_method_hides_it_for_attribute_reads():
    properties = veltrane.Properties()
    properties.keys = 5
    assert properties.keys == 5
    assert list(properties) == ["keys"]


def test_iterator_is_a_snapshot_of_names():
    properties = veltrane.Properties(a=1)
    names = properties.keys()
    properties.b = 2
    assert iter(names) is names
    assert list(names) == ["a"]
    assert str(names) == repr(names) == "Iterator"
    assert list(veltrane.extension._Iterator(1, x=2)) == []


def test_comparison_by_content():
    assert veltrane.Properties(a=1) == veltrane.Properties(a=[1])
    assert veltrane.Properties(a=1) != veltrane.Properties(a=1.0)
    assert veltrane.Properties(a=1, b=2) != veltrane.Properties(a=1)
    assert (veltrane.Properties() == 1) is False
    with pytest.raises(
        TypeError,
        match=r"^'<' not supported between instances of 'veltrane\.Properties' and "
        r"'veltrane\.Properties'$",
    ):
        veltrane.Properties() < veltrane.Properties()
    with pytest.raises(TypeError, match=r"^unhashable type: 'veltrane\.Properties'$"):
        hash(veltrane.Properties())


def test_copies_are_independent():
    properties = veltrane.Properties(a=1)
    for duplicate in (properties.copy(), copy.copy(properties), copy.deepcopy(properties)):
        assert duplicate == properties and duplicate is not properties
        duplicate.a = 2
        assert properties.a == 1


def test_text_forms():
    properties = veltrane.Properties(byte_string=b"te\"xt")
    assert repr(properties) == 'Properties(**{"byte_string": b"te\\"xt"})'
    assert str(properties) == "Properties with 1 value"
    assert repr(veltrane.Properties()) == "Properties()"


def test_add_gds_property_appends_pairs():
    properties = veltrane.Properties()
    assert properties.add_gds_property(5, b"\xff") is properties
    properties.add_gds_property(attribute=5, value="\xff")
    assert properties["S_GDS_PROPERTY"] == ((5, b"\xff"), (5, b"\xc3\xbf"))
    with pytest.raises(ValueError, match="Argument 'attribute' cannot be negative."):
        properties.add_gds_property(-1, "x")
    with pytest.raises(TypeError, match="Argument 'value' must be a str or bytes instance."):
        properties.add_gds_property(1, 2)


def test_object_made_without_initialiser_raises():
    properties = veltrane.Properties.__new__(veltrane.Properties)
    with pytest.raises(RuntimeError, match="not initialized"):
        len(properties)
    with pytest.raises(RuntimeError, match="not initialized"):
        properties["a"] = 1
    with pytest.raises(RuntimeError, match="not initialized"):
        repr(properties)
    properties.__init__(a=1)
    assert properties.a == 1


def test_types_are_final():
    with pytest.raises(
        TypeError, match=r"^type 'veltrane\.Properties' is not an acceptable base type$"
    ):

        class Sub(veltrane.Properties):
            pass
