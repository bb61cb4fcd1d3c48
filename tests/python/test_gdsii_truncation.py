"""A GDSII file cut short anywhere fails its load with the truncated-input error, whichever way the
file is loaded: records decoded where they lie in the read-ahead block and records read piece by
piece end the same way."""

import warnings

import gdstk
import pytest

import veltrane as vt


def library_bytes(path):
    """A small library of another writer with every kind of element: boxes, polygons with a
    property, a path, a label, single and arrayed placements and a transformed one."""
    library = gdstk.Library(unit=1e-6, precision=1e-9)
    child = library.new_cell("CHILD")
    child.add(gdstk.rectangle((0, 0), (1, 2), layer=1))
    child.add(gdstk.Polygon([(0, 0), (3, 0), (2, 2), (0, 1)], layer=2, datatype=3))
    child.add(*(gdstk.rectangle((3 * i, 5), (3 * i + 1, 6), layer=4) for i in range(5)))
    child.add(gdstk.FlexPath([(0, 0), (5, 0), (5, 5)], 0.5, layer=3, simple_path=True))
    child.add(gdstk.Label("hello", (1, 1), layer=5))
    tagged = gdstk.Polygon([(0, 0), (1, 0), (0, 1)], layer=6)
    tagged.set_gds_property(1, "value")
    child.add(tagged)
    top = library.new_cell("TOP")
    top.add(gdstk.Reference(child, (10, 10)))
    top.add(gdstk.Reference(child, (0, 0), columns=3, rows=2, spacing=(20, 30)))
    top.add(gdstk.Reference(child, (0, 100), rotation=0.5, magnification=2, x_reflection=True))
    library.write_gds(str(path))
    return path.read_bytes()


@pytest.mark.parametrize("compact", [False, True, "auto"])
def test_every_truncation_of_a_gdsii_file_raises(tmp_path, compact):
    data = library_bytes(tmp_path / "whole.gds")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert set(vt.load_layout(str(tmp_path / "whole.gds"), compact=compact)) >= {"TOP"}
        cut = tmp_path / "cut.gds"
        # From the first whole record header on: shorter files are not recognised as GDSII.
        for size in range(4, len(data)):
            cut.write_bytes(data[:size])
            with pytest.raises(
                RuntimeError,
                match=r"^.*cut\.gds: GDSII record (header|0x[0-9a-f]+ payload) at byte \d+: "
                r"truncated input$",
            ):
                vt.load_layout(str(cut), compact=compact)
