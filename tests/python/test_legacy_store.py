"""Legacy vtz files (format versions 1 to 6) read with the module's own prototypes."""

import struct

import pytest


def varint(value):
    """Legacy unsigned coding: the value doubled, in 7-bit groups."""
    value *= 2
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def string(data):
    return varint(len(data)) + data


def base():
    """Base block of version 6 without properties."""
    return string(b"") + string(b"") + varint(0)


NONE = b"\x00"


def text_value(data):
    return b"\x05" + string(data)


def int_dict(key, value):
    return b"\x07" + varint(1) + text_value(key) + b"\x02" + varint(value)


class LegacyFile:
    """Records after a 26-byte header, grid and tolerance; the tables at the end."""

    def __init__(self):
        self.data = bytearray(26) + varint(100) + varint(500)
        self.components = []
        self.technologies = []

    def add(self, record):
        location = len(self.data)
        self.data += record
        return location

    def bytes(self):
        data = bytearray(self.data)
        tables = varint(len(self.components))
        for location, name in self.components:
            tables += varint(location) + b"\x01" + string(name)
        tables += varint(len(self.technologies))
        for location, name, version in self.technologies:
            tables += varint(location) + b"\x01" + string(name) + string(version)
        table_offset = len(data)
        data += tables + base()
        data[0:26] = b"ZAKOVTZ\x00" + struct.pack("<HQQ", 6, len(data), table_offset)
        return bytes(data)


@pytest.fixture
def registry(probe):
    saved = dict(probe._model_registry)
    yield probe
    probe._model_registry.clear()
    probe._model_registry.update(saved)


def hierarchy(model_class=b"LegacyModel"):
    """A top component placing a parametric child that holds a model."""
    f = LegacyFile()
    technology = f.add(
        b"\x03" + string(b"tech") + string(b"1") + varint(0) * 3 + varint(0) + b"\x00"
        + NONE * 3 + base()
    )
    f.technologies.append((technology, b"tech", b"1"))
    model = f.add(b"\x01\x00" + string(model_class) + string(b"42") + NONE * 3 + base())
    child = f.add(
        b"\x0d" + string(b"child") + varint(technology) + varint(0) * 4
        + varint(1) + string(b"m") + varint(model) + string(b"m") + string(b"")
        + varint(0) * 3 + text_value(b"make_child") + int_dict(b"width", 2) + NONE + base()
    )
    f.components.append((child, b"child"))
    reference = f.add(
        b"\x0e\x00" + varint(child) + b"\x00\x00" + b"\x00"
        + NONE + int_dict(b"width", 3) + NONE + NONE + base()
    )
    top = f.add(
        b"\x0d" + string(b"top") + varint(technology) + varint(0) * 5 + string(b"")
        + string(b"") + varint(0) * 2 + varint(1) + varint(reference) + NONE * 3 + base()
    )
    f.components.append((top, b"top"))
    return f.bytes()


def test_components_with_parametric_data_models_and_updates(probe, registry):
    class LegacyModel(probe.Model):
        def __init__(self, value=0):
            super().__init__(value=value)
            self.value = value

        @classmethod
        def from_bytes(cls, data):
            return cls(int(data.decode()))

    probe.register_model_class(LegacyModel)
    loaded = {item[0]: item[1:] for item in probe.legacy_components(hierarchy())}
    parts, models, updates = loaded["child"]
    assert parts == ("make_child", {"width": 2}, None)
    assert type(models["m"]) is LegacyModel and models["m"].value == 42
    assert updates == []
    parts, models, updates = loaded["top"]
    assert parts is None or parts == (None, None, None)
    assert models == {}
    assert updates == [{"width": 3}]


def test_unregistered_model_class_raises(probe, registry):
    with pytest.raises(RuntimeError, match=r"^Model class 'Nowhere' not found in register"):
        probe.legacy_components(hierarchy(b"Nowhere"))


def test_damaged_header_raises(probe):
    data = bytearray(hierarchy())
    data[3] = ord("X")
    with pytest.raises(RuntimeError, match=r"^Invalid identifier in vtz stream header\.$"):
        probe.legacy_components(bytes(data))
