import enum
import json
import math
import re
import struct

import numpy
import pytest

import veltrane

CORRUPTED = r"^Unrecognized serialized data type: invalid or corrupted file\.$"
UNSUPPORTED = r"^Parameter type not supported for serialization: "

ROUND_TRIPS = [
    None,
    False,
    True,
    0,
    -1,
    2**63 - 1,
    -(2**63) + 1,
    1.5,
    -0.0,
    1e300,
    complex(1.5, -2),
    "",
    "abc",
    "nul\0inside",
    "µm ✓",
    b"",
    b"\x00\xff bytes",
    [],
    [1, 2.5, "x"],
    (),
    (1, (2, (3,))),
    {},
    {"a": 1, "b": [None, True]},
    {1: "a", (2, 3): {"nested": (b"x", 4j)}},
    {"z": 1, "a": 2},
]


class TestPyNativePayload:
    @pytest.mark.parametrize("value", ROUND_TRIPS, ids=repr)
    def test_round_trip(self, probe, value):
        data = probe.native_payload(value)
        result, left = probe.native_from_payload(data)
        assert left == 0
        assert result == value
        assert type(result) is type(value)
        if isinstance(value, dict):
            assert list(result) == list(value)

    @pytest.mark.parametrize(
        "value, data",
        [
            (None, "00"),
            (False, "01"),
            (True, "02"),
            (-1, "03 03"),
            (1.5, "04 00 00 00 00 00 00 f8 3f"),
            ("abc", "06 03 61 62 63"),
            (b"", "07 00"),
            ({"a": 1}, "08 01 06 01 61 03 02"),
            ((1, 2), "09 02 03 02 03 04"),
            ([], "0a 00"),
            (set(), "0b 00"),
            (range(3), "0a 03 03 00 03 02 03 04"),
            (re.compile("a", re.I), "0c 01 61 44"),
            (numpy.float32(2.0), "03 04"),
        ],
        ids=repr,
    )
    def test_bytes(self, probe, value, data):
        assert probe.native_payload(value) == bytes.fromhex(data)

    def test_converted_values(self, probe):
        class Flag(enum.IntEnum):
            A = 7

        class Mapping(dict):
            pass

        cases = [
            (range(3), [0, 1, 2]),
            (numpy.array([1.5, 2.0]), [1.5, 2]),
            (numpy.float32(2.5), 2.5),
            (numpy.int64(-3), -3),
            (Flag.A, 7),
            (Mapping(x=1), {"x": 1}),
            ({1, 2}, {1, 2}),
        ]
        for value, expected in cases:
            result, _ = probe.native_from_payload(probe.native_payload(value))
            assert result == expected
            assert type(result) is type(expected)
        pattern, _ = probe.native_from_payload(probe.native_payload(re.compile("a+", re.I)))
        assert pattern.pattern == "a+" and pattern.flags == re.compile("a+", re.I).flags

    def test_pattern_flags_keep_only_what_a_pattern_means(self, probe, capsys):
        debug = re.compile("a", re.DEBUG)
        capsys.readouterr()
        assert probe.native_payload(debug) == bytes.fromhex("0c 01 61 40")
        assert json.loads(probe.native_json(debug)) == {"flags": 32, "pattern": "a", "type": "regex"}
        stored = bytes.fromhex("0c 01 61") + probe.native_payload(int(re.DEBUG | re.UNICODE))[1:]
        with pytest.raises(RuntimeError, match=CORRUPTED):
            probe.native_from_payload(stored)
        assert capsys.readouterr().out == ""

    def test_numpy_array_nested(self, probe):
        value = {"m": numpy.arange(6).reshape(2, 3)}
        result, _ = probe.native_from_payload(probe.native_payload(value))
        assert result == {"m": [[0, 1, 2], [3, 4, 5]]}

    def test_unsupported_values(self, probe):
        class Plain:
            pass

        for value in (frozenset(), Plain()):
            with pytest.raises(TypeError, match=UNSUPPORTED):
                probe.native_payload(value)
        with pytest.raises(OverflowError, match=r"^int too big to convert$"):
            probe.native_payload(2**63)
        with pytest.raises(OverflowError, match=r"^int too big to convert$"):
            probe.native_payload([1, {"k": -(2**64)}])

    def test_self_containing_value_is_refused(self, probe):
        value = []
        value.append(value)
        with pytest.raises(
            RecursionError,
            match=r"^maximum recursion depth exceeded while converting a "
            r"stored Python value$",
        ):
            probe.native_payload(value)

    @pytest.mark.parametrize(
        "data",
        [
            "",
            "0f",
            "ff",
            "0e 05",
            "03",
            "04 00 00",
            "05 00 00 00 00 00 00 f8 3f",
            "06 05 61 62",
            "06 ff ff ff ff 0f",
            "07 80 80 80 80 80 80 80 80 01",
            "08 02 06 01 61 03 02",
            "09 ff ff ff ff ff ff ff ff 7f",
            "0a ff ff ff ff 0f 00",
            "0b 03 03 02",
            "0c 01 61",
        ],
    )
    def test_damaged_bytes_are_refused(self, probe, data):
        with pytest.raises(RuntimeError, match=CORRUPTED):
            probe.native_from_payload(bytes.fromhex(data))

    def test_invalid_values_in_well_formed_bytes(self, probe):
        for data in ("06 01 ff", "0c 01 28 00"):  # bad UTF-8, a pattern that does not compile
            with pytest.raises(RuntimeError, match=CORRUPTED):
                probe.native_from_payload(bytes.fromhex(data))
        with pytest.raises(TypeError, match="unhashable"):  # a list as dict key
            probe.native_from_payload(bytes.fromhex("08 01 0a 00 00"))

    def test_deep_nesting_is_refused(self, probe):
        data = b"\x0a\x01" * 100000 + b"\x00"
        with pytest.raises(
            RecursionError,
            match=r"^maximum recursion depth exceeded while converting a "
            r"stored Python value$",
        ):
            probe.native_from_payload(data)


class TestPyNativeJson:
    @pytest.mark.parametrize("value", ROUND_TRIPS + [-(2**63)], ids=repr)
    def test_round_trip(self, probe, value):
        result = probe.native_from_json(probe.native_json(value))
        assert result == value
        assert type(result) is type(value)
        if isinstance(value, dict):
            assert list(result) == list(value)

    @pytest.mark.parametrize(
        "value, expected",
        [
            (None, None),
            (True, {"type": "bool", "value": 1}),
            (False, {"type": "bool", "value": 0}),
            (2**63 - 1, {"type": "integer", "value": 2**63 - 1}),
            (-(2**63), {"type": "integer", "value": -(2**63)}),
            (0.5, 0.5),
            (1 + 2j, {"imag": 2.0, "real": 1.0, "type": "complex"}),
            (b"\x00ab", {"type": "b64encoded", "value": "AGFi"}),
            ((), {"type": "tuple", "values": []}),
            ({}, {"type": "dict", "values": []}),
            ({1: "a"}, {"type": "dict", "values": [[{"type": "integer", "value": 1}, "a"]]}),
            (bytearray(b"\x01"), [{"type": "integer", "value": 1}]),
            (range(2), [{"type": "integer", "value": 0}, {"type": "integer", "value": 1}]),
            (numpy.float64(2.0), 2.0),
            (numpy.float32(2.0), {"type": "integer", "value": 2}),
            (numpy.float32(2.5), 2.5),
            (numpy.complex128(1j), {"imag": 1.0, "real": 0.0, "type": "complex"}),
            (re.compile("x"), {"flags": 32, "pattern": "x", "type": "regex"}),
        ],
        ids=repr,
    )
    def test_forms(self, probe, value, expected):
        assert json.loads(probe.native_json(value)) == expected

    def test_read_forms(self, probe):
        assert probe.native_from_json("3") == 3.0
        assert type(probe.native_from_json("3")) is float
        assert probe.native_from_json('{"type": "integer", "value": 3.9}') == 3
        assert probe.native_from_json('{"type": "tuple", "values": null}') == ()
        assert probe.native_from_json('{"values": [[1, 2]], "type": "dict"}') == {1.0: 2.0}
        assert probe.native_from_json('{"type": "b64encoded", "value": "AGFi"}') == b"\x00ab"
        pattern = probe.native_from_json('{"type": "regex", "pattern": "a", "flags": 2}')
        assert pattern.pattern == "a" and pattern.flags & re.I

    def test_unsupported_values(self, probe):
        for value in (set(), frozenset([1]), object()):
            with pytest.raises(TypeError, match=UNSUPPORTED):
                probe.native_json(value)
        with pytest.raises(OverflowError, match=r"^int too big to convert$"):
            probe.native_json(2**63)
        value = []
        value.append(value)
        with pytest.raises(
            RecursionError,
            match=r"^maximum recursion depth exceeded while converting a "
            r"stored Python value$",
        ):
            probe.native_json(value)

    @pytest.mark.parametrize(
        "text, message",
        [
            ('{"type": "bool", "value": 2}', r"^Native bool value must be integer 0 or 1\.$"),
            ('{"type": "bool", "value": -1}', r"^Native bool value must be integer 0 or 1\.$"),
            ('{"type": "bool", "value": 1.0}', r"^Native bool value must be integer 0 or 1\.$"),
            (
                "[1, true]",
                r"^Boolean native values must be encoded as \{'type': 'bool', 'value': 0\|1\}\.$",
            ),
            ('{"type": "unknown"}', CORRUPTED),
            ('{"type": "regex", "pattern": "(", "flags": 0}', CORRUPTED),
            ('{"type": "regex", "pattern": "a", "flags": 160}', CORRUPTED),  # re.DEBUG
            ('{"type": "veltrane_ref", "id": "x"}', CORRUPTED),
            ('{"value": 1}', "type"),
        ],
    )
    def test_refused_documents(self, probe, text, message):
        with pytest.raises(RuntimeError, match=message):
            probe.native_from_json(text)

    def test_deep_nesting_is_refused(self, probe):
        text = "[" * 100000 + "]" * 100000
        with pytest.raises(
            RecursionError,
            match=r"^maximum recursion depth exceeded while converting a stored Python value$",
        ):
            probe.native_from_json(text)

    def test_non_finite_float_is_kept_in_the_value(self, probe):
        assert probe.native_json(math.inf) == "null"


class TestSimulationPackageValues:
    def test_fathom_objects_round_trip(self, probe):
        medium = veltrane.basic_technology().background_medium
        result, left = probe.native_from_payload(probe.native_payload({"m": medium}))
        assert left == 0
        assert type(result["m"]) is type(medium)
        assert probe.native_payload(result) == probe.native_payload({"m": medium})
        again = probe.native_from_json(probe.native_json({"m": medium}))
        assert probe.native_json(again) == probe.native_json({"m": medium})


class TestPyParametricData:
    @pytest.mark.parametrize(
        "function, kwargs, data",
        [
            ("f", None, "01 01 66"),
            (None, None, "00"),
            (None, {"a": 1}, "02 08 01 06 01 61 03 02"),
        ],
    )
    def test_record_bytes(self, probe, function, kwargs, data):
        assert probe.parametric_payload(function, kwargs) == bytes.fromhex(data)
        assert probe.parametric_from_payload(bytes.fromhex(data)) == (function, kwargs, None)

    def test_basic_technology_keywords_round_trip(self, probe):
        medium = veltrane.basic_technology().background_medium
        kwargs = {"top_medium": medium, "strip_width": 0.6, "core_layer": (2, 0), "core_fill": False}
        data = probe.parametric_payload("veltrane.basic_technology", kwargs)
        function, read, _ = probe.parametric_from_payload(data)
        assert function == "veltrane.basic_technology"
        assert probe.parametric_payload(function, read) == data
        text = probe.parametric_json("veltrane.basic_technology", kwargs)
        function, read, _ = probe.parametric_from_json(text)
        assert function == "veltrane.basic_technology"
        assert probe.parametric_json(function, read) == text

    def test_kwargs_that_are_not_a_dict_are_refused(self, probe):
        with pytest.raises(
            TypeError, match=r"^Value assigned to 'parametric_kwargs' must be a dictionary\.$"
        ):
            probe.parametric_from_payload(bytes.fromhex("02 0a 00"))

    def test_damaged_record_is_refused(self, probe):
        with pytest.raises(RuntimeError, match=CORRUPTED):
            probe.parametric_from_payload(bytes.fromhex("02 08 05"))
        # A function name longer than the payload: left to the holding record's reader.
        with pytest.raises(EOFError, match="^payload ended early$"):
            probe.parametric_from_payload(bytes.fromhex("01 05 66"))

    def test_cut_function_name_makes_the_component_record_truncated(self, tmp_path):
        component = veltrane.Component("A", veltrane.basic_technology())
        component.parametric_function = "builders.make_thing"
        path = tmp_path / "cut.vtz"
        veltrane.write_vtz(path, component)
        data = bytearray(path.read_bytes())
        name = data.index(b"builders.make_thing")
        data[name - 1] = 0xE0  # a three-byte length far beyond the end of the file
        path.write_bytes(bytes(data))
        with pytest.raises(
            RuntimeError, match=r"^Component at 0x[0-9a-f]+ is truncated\. Invalid file\.$"
        ):
            veltrane.load_vtz(path, set_config=False)

    def test_json_form(self, probe):
        text = probe.parametric_json(None, {"w": 0.5})
        assert json.loads(text) == {"function": None, "kwargs": [["w", 0.5]], "random_variables": []}
        assert probe.parametric_from_json(text) == (None, {"w": 0.5}, None)
        with pytest.raises(TypeError, match=r"^'parametric_kwargs' keys must be str\.$"):
            probe.parametric_json("f", {1: 2})
        with pytest.raises(RuntimeError, match="random_variables"):
            probe.parametric_from_json('{"function": "f", "kwargs": []}')

    def test_equality_follows_item_order(self, probe):
        assert probe.parametric_equal("f", {"a": 1, "b": 2}, "f", {"a": 1, "b": 2})
        assert not probe.parametric_equal("f", {"a": 1, "b": 2}, "f", {"b": 2, "a": 1})
        assert not probe.parametric_equal("f", {"a": 1}, "g", {"a": 1})
        assert not probe.parametric_equal("f", None, "f", {})
