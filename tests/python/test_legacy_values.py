import re
import struct

import pytest

from veltrane import extension as ext


READ_ERROR = r"^Error reading input data\.$"


def leb128(value):
    """Unsigned LEB128 bytes of a non-negative integer."""
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def signed(value):
    """The legacy signed coding: 2n for n >= 0, 2|n| + 1 for n < 0."""
    return leb128(2 * value if value >= 0 else 2 * -value + 1)


def text(tag, data):
    return bytes([tag]) + signed(len(data)) + data


class TestLegacyValue:
    @pytest.mark.parametrize(
        "data, expected",
        [
            ("00", None),
            ("01 00", False),
            ("01 07", True),
            ("02 03", -1),
            ("02 04", 2),
            ("02 00", 0),
            ("05 06 61 62 63", "abc"),
            ("05 00", ""),
            ("06 04 00 ff", b"\x00\xff"),
            ("09 04 00 01 01", [None, True]),
            ("07 02 05 02 6b 00", {"k": None}),
            ("08 04 02 02 05 02 78", (1, "x")),
            ("08 00", ()),
        ],
    )
    def test_values(self, probe, data, expected):
        value, left = probe.legacy_value(bytes.fromhex(data))
        assert value == expected and type(value) is type(expected)
        assert left == 0

    def test_numbers(self, probe):
        data = b"\x03" + struct.pack("<d", 1.5) + b"\x04" + struct.pack("<dd", 1, -2)
        assert probe.legacy_value(data) == (1.5, 17)
        assert probe.legacy_value(data[9:]) == (complex(1, -2), 0)
        big = b"\x02" + signed(-(2**62))
        assert probe.legacy_value(big)[0] == -(2**62)

    def test_pattern_from_stored_arguments(self, probe):
        value, left = probe.legacy_value(bytes.fromhex("0e 04 05 02 61 02 04"))
        assert value == re.compile("a", 2) and left == 0

    def test_unknown_object_kind_consumes_nothing_more(self, probe):
        with pytest.raises(TypeError, match=r"^Unrecognized object type: invalid or corrupted"):
            probe.legacy_value(bytes.fromhex("0a 11 00 00"))

    @pytest.mark.parametrize("tag", ["0f", "ff"])
    def test_unknown_tag(self, probe, tag):
        with pytest.raises(RuntimeError, match=r"^Unrecognized parametric component data type"):
            probe.legacy_value(bytes.fromhex(tag))

    @pytest.mark.parametrize(
        "data",
        [
            "",  # no tag
            "01",  # bool without its byte
            "02 80",  # LEB128 whose last byte is missing
            "02 ff ff ff ff ff ff ff ff ff 7f",  # beyond 64 bits
            "03 00 00 00",  # short double
            "05 0a 61",  # length beyond the data
            "09 ff ff ff ff 0f",  # huge count, nothing behind it
            "07 04 00",  # two pairs announced, half of one present
            "05 03",  # negative length
        ],
    )
    def test_truncated_or_oversized(self, probe, data):
        with pytest.raises(RuntimeError, match=READ_ERROR):
            probe.legacy_value(bytes.fromhex(data))

    def test_failed_items(self, probe):
        with pytest.raises(TypeError, match="unhashable"):
            probe.legacy_value(bytes.fromhex("07 02 09 00 00"))  # list as a key
        with pytest.raises(
            UnicodeDecodeError,
            match=r"^'utf-8' codec can't decode byte 0xff in position 0: "
            r"invalid start byte$",
        ):
            probe.legacy_value(bytes.fromhex("09 02 05 02 ff"))
        with pytest.raises(re.error, match=r"^missing \), unterminated subpattern at position 0$"):
            probe.legacy_value(bytes.fromhex("0e 02 05 02 28"))  # re.compile("(")

    def test_deep_nesting_is_refused(self, probe):
        with pytest.raises(
            RecursionError,
            match=r"^maximum recursion depth exceeded while converting a "
            r"stored Python value$",
        ):
            probe.legacy_value(b"\x09\x02" * 100000 + b"\x00")

    def test_parametric_data(self, probe):
        kwargs = bytes.fromhex("07 02") + text(5, b"w") + b"\x03" + struct.pack("<d", 0.5)
        data = text(5, b"make") + kwargs + b"\x00"
        assert probe.legacy_parametric(data) == ("make", {"w": 0.5}, None)
        assert probe.legacy_parametric(b"\x00\x00\x00") == (None, None, None)
        with pytest.raises(RuntimeError, match=READ_ERROR):
            probe.legacy_parametric(b"\x00\x00")


@pytest.fixture
def registry(probe):
    """The probe's model registry, restored after the test."""
    saved = dict(probe._model_registry)
    yield probe
    probe._model_registry.clear()
    probe._model_registry.update(saved)


class TestLegacyModel:
    def record(self, name, payload):
        return signed(len(name)) + name + signed(len(payload)) + payload

    def test_registered_class_rebuilds_the_model(self, probe, registry):
        class LegacyModel(probe.Model):
            def __init__(self, value=0):
                super().__init__(value=value)
                self.value = value

            @classmethod
            def from_bytes(cls, data):
                return cls(int(data.decode()))

        probe.register_model_class(LegacyModel)
        model = probe.legacy_model(self.record(b"LegacyModel", b"42"))
        assert type(model) is LegacyModel and model.value == 42

    def test_unregistered_class(self, probe):
        with pytest.raises(RuntimeError, match=r"^Model class 'Nowhere' not found in register: "
                           r"use the 'register_model_class' function to register the class "
                           r"before loading a vtz file\.$"):
            probe.legacy_model(self.record(b"Nowhere", b""))

    def test_from_bytes_must_give_a_model(self, probe, registry):
        class TextModel(probe.Model):
            @classmethod
            def from_bytes(cls, data):
                return data.decode()

        probe.register_model_class(TextModel)
        with pytest.raises(RuntimeError, match=r"^Object created by 'TextModel\.from_bytes' "
                           r"must be an instance of 'Model'\.$"):
            probe.legacy_model(self.record(b"TextModel", b"x"))

    @pytest.mark.parametrize("data", [b"", b"\x0e", b"\x04ab\xff\xff\xff\x0f"])
    def test_truncated_record(self, probe, data):
        with pytest.raises(RuntimeError, match=READ_ERROR):
            probe.legacy_model(data)


def legacy_varint(value):
    """Unsigned legacy number: the LEB128 coding of twice the value."""
    return leb128(2 * value)


def legacy_string(data):
    return legacy_varint(len(data)) + data


def legacy_technology_file(kwargs_value, version=6):
    """A legacy file whose one explicit technology has parametric data: no function, the given
    legacy bytes as keyword arguments, no random variables."""
    base = legacy_string(b"") + legacy_string(b"") + legacy_varint(0)
    prefix = bytes(26) + legacy_varint(100) + legacy_varint(500)
    room = 128
    record = (b"\x03" + legacy_string(b"tech") + legacy_string(b"1") + legacy_varint(0) * 4
              + b"\x00" + b"\x00" + kwargs_value + b"\x00" + base)
    tables = (legacy_varint(0) + legacy_varint(1) + legacy_varint(len(prefix) + room) + b"\x01"
              + legacy_string(b"tech") + legacy_string(b"1") + base)
    data = bytearray(prefix + tables + bytes(room - len(tables)) + record)
    data[0:8] = b"ZAKOVTZ\x00"
    data[8:26] = struct.pack("<HQQ", version, len(data), len(prefix))
    return bytes(data)


def keyword_dict(key, value):
    return b"\x07" + signed(1) + text(5, key) + value


class TestFromBytes:
    @pytest.mark.parametrize(
        "value, expected",
        [
            (b"\x02" + signed(42), 42),
            (text(5, "µm".encode()), "µm"),
            (bytes.fromhex("09 04 00 01 01"), [None, True]),
            (bytes.fromhex("0e 04 05 02 61 02 04"), re.compile("a", 2)),
        ],
    )
    def test_stored_object(self, value, expected):
        data = legacy_technology_file(keyword_dict(b"", value))
        assert ext._from_bytes(data) == expected

    def test_missing_entry(self):
        data = legacy_technology_file(keyword_dict(b"x", b"\x00"))
        with pytest.raises(RuntimeError, match=r"^Invalid byte-representation for Python "):
            ext._from_bytes(data)
        with pytest.raises(RuntimeError, match=r"^Invalid byte-representation for Python "):
            ext._from_bytes(legacy_technology_file(b"\x00"))

    def test_arguments(self):
        with pytest.raises(TypeError, match=r"^Object to convert must be a bytes instance\.$"):
            ext._from_bytes("abc")
        with pytest.raises(RuntimeError, match=r"^Exactly 1 positional argument expected\.$"):
            ext._from_bytes(b"", b"")
        with pytest.raises(RuntimeError, match=r"^Exactly 1 positional argument expected\.$"):
            ext._from_bytes()

    @pytest.mark.parametrize("cut", [0, 10, 40, -3])
    def test_damaged_bytes(self, cut):
        data = legacy_technology_file(keyword_dict(b"", b"\x02\x04"))
        with pytest.raises(
            RuntimeError, match=r"^Invalid (header size for vtz stream|vtz stream size)\.$"
        ):
            ext._from_bytes(data[:cut])

    def test_unknown_value_tag(self):
        data = legacy_technology_file(keyword_dict(b"", b"\x0f"))
        with pytest.raises(
            RuntimeError,
            match=r"^Unrecognized parametric component data type: invalid or corrupted file\.$",
        ):
            ext._from_bytes(data)
