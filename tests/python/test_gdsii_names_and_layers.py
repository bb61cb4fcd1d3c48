"""GDSII strings padded with NUL bytes and layer numbers GDSII cannot hold, judged by KLayout and
gdstk."""

import struct

import gdstk
import klayout.db as kdb
import pytest

import veltrane as vt


def record(kind, data_type, payload=b""):
    return struct.pack(">HBB", 4 + len(payload), kind, data_type) + payload


def library(structures):
    """A GDSII library (database unit 1 nm) of (name, element records) structures."""
    stamp = struct.pack(">12H", *([126, 12, 15, 9, 0, 0] * 2))
    units = bytes.fromhex("3E4189374BC6A7F0 3944B82FA09B5A53")
    data = record(0x00, 2, struct.pack(">h", 600)) + record(0x01, 2, stamp)
    data += record(0x02, 6, b"LIB\0") + record(0x03, 5, units)
    for name, body in structures:
        data += record(0x05, 2, stamp) + record(0x06, 6, name) + body + record(0x07, 0)
    return data + record(0x04, 0)


def padded_names_library():
    """Names, a text and a property value padded with NUL bytes, as some writers pad them, and
    with bytes after an inner NUL, where a string ends."""
    square = struct.pack(">10i", 0, 0, 1000, 0, 1000, 1000, 0, 1000, 0, 0)
    boundary = record(0x08, 0) + record(0x0D, 2, b"\0\1") + record(0x0E, 2, b"\0\0")
    boundary += record(0x10, 3, square) + record(0x2B, 2, b"\0\7") + record(0x2C, 6, b"pv\0q")
    boundary += record(0x11, 0)
    text = record(0x0C, 0) + record(0x0D, 2, b"\0\2") + record(0x16, 2, b"\0\0")
    text += record(0x10, 3, struct.pack(">2i", 500, 500)) + record(0x19, 6, b"HI\0\0X\0")
    text += record(0x11, 0)
    sref = record(0x0A, 0) + record(0x12, 6, b"BB\0C")
    sref += record(0x10, 3, struct.pack(">2i", 3000, 0)) + record(0x11, 0)
    return library([(b"BB\0\0", boundary + text), (b"TOP\0D\0", sref)])


def test_strings_end_at_their_first_nul_byte(tmp_path):
    path = tmp_path / "padded.gds"
    path.write_bytes(padded_names_library())
    other = kdb.Layout()
    other.read(str(path))
    assert {cell.name for cell in other.each_cell()} == {"BB", "TOP"}
    (shape,) = other.cell("BB").shapes(other.find_layer(1, 0)).each()
    assert shape.property(7) == "pv"
    (text,) = other.cell("BB").shapes(other.find_layer(2, 0)).each()
    assert text.text_string == "HI"
    by_gdstk = {cell.name: cell for cell in gdstk.read_gds(str(path)).cells}
    assert set(by_gdstk) == {"BB", "TOP"}
    assert [label.text for label in by_gdstk["BB"].labels] == ["HI"]

    loaded = vt.load_layout(str(path))
    assert set(loaded) == {"BB", "TOP"}
    (reference,) = loaded["TOP"].references
    assert reference.component is loaded["BB"]
    ((label,),) = loaded["BB"].labels.values()
    assert label.text == "HI"
    (square,) = loaded["BB"].structures[(1, 0)]
    assert square.properties.S_GDS_PROPERTY == (7, b"pv")

    again = tmp_path / "again.gds"
    vt.write_layout(str(again), loaded["TOP"])
    layout = kdb.Layout()
    layout.read(str(again))
    assert {cell.name for cell in layout.each_cell()} == {"BB", "TOP"}
    (shape,) = layout.cell("BB").shapes(layout.find_layer(1, 0)).each()
    assert shape.property(7) == "pv"


@pytest.mark.parametrize(
    "layer, kind",
    [((70000, 0), "polygon"), ((1, 65536), "polygon"), ((65536, 2), "label"), ((3, 70000), "label")],
)
def test_layers_beyond_16_bits_refuse_the_gdsii_write_and_keep_the_old_file(tmp_path, layer, kind):
    component = vt.Component("TOP")
    if kind == "polygon":
        component.add(layer, vt.Rectangle((0, 0), (1, 1)))
    else:
        component.add(layer, vt.Label("x", (0, 0)))
    path = tmp_path / "out.gds"
    path.write_bytes(b"old")
    message = rf"^GDSII layer \({layer[0]}, {layer[1]}\) exceeds the 16-bit unsigned range"
    with pytest.raises(RuntimeError, match=message):
        vt.write_layout(str(path), component)
    assert path.read_bytes() == b"old"
    with pytest.raises(RuntimeError, match=message):
        component.write_gds(str(path))
    assert path.read_bytes() == b"old"

    # OASIS stores such numbers, and KLayout reads them back.
    oasis = tmp_path / "out.oas"
    vt.write_layout(str(oasis), component)
    other = kdb.Layout()
    other.read(str(oasis))
    assert [(info.layer, info.datatype) for info in other.layer_infos()] == [layer]


def test_largest_16_bit_layers_are_written_as_klayout_and_gdstk_read_them(tmp_path):
    component = vt.Component("TOP")
    component.add((65535, 32768), vt.Rectangle((0, 0), (1, 1)))
    component.add((32768, 65535), vt.Label("x", (0, 0)))
    path = tmp_path / "wide.gds"
    vt.write_layout(str(path), component)
    other = kdb.Layout()
    other.read(str(path))
    assert sorted((info.layer, info.datatype) for info in other.layer_infos()) == [
        (32768, 65535),
        (65535, 32768),
    ]
    (cell,) = gdstk.read_gds(str(path)).cells
    assert [(p.layer, p.datatype) for p in cell.polygons] == [(65535, 32768)]
    assert [(l.layer, l.texttype) for l in cell.labels] == [(32768, 65535)]
    assert set(vt.load_layout(str(path))["TOP"].structures) == {(65535, 32768)}
