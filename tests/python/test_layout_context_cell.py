"""KLayout's context cell "$$$CONTEXT_INFO$$$": kept by loading and writing, never taken for the
top cell by the viewer or by find_top_level."""

import gdstk
import klayout.db as kdb
import pytest

import veltrane as vt
from veltrane import extension as ext

CONTEXT = "$$$CONTEXT_INFO$$$"

pytestmark = pytest.mark.usefixtures("quiet_default_technology")


def klayout_library(path, meta_on):
    """TOP places LEAF at (5, 7) µm; the cell `meta_on` carries persisted meta information, which
    KLayout keeps in a context cell placing that cell at the origin."""
    layout = kdb.Layout()
    leaf = layout.create_cell("LEAF")
    top = layout.create_cell("TOP")
    leaf.shapes(layout.layer(1, 0)).insert(kdb.Box(0, 0, 1000, 500))
    top.insert(kdb.CellInstArray(leaf.cell_index(), kdb.Trans(kdb.Vector(5000, 7000))))
    layout.cell(meta_on).add_meta_info(kdb.LayoutMetaInfo("note", "persisted", None, True))
    options = kdb.SaveLayoutOptions()
    options.write_context_info = True
    layout.write(str(path), options)
    assert CONTEXT in {cell.name for cell in gdstk.read_gds(str(path)).cells}
    return path


@pytest.mark.parametrize("meta_on", ["LEAF", "TOP"])
def test_viewer_opens_the_real_top_and_draws_no_phantom_copy(tmp_path, meta_on):
    path = klayout_library(tmp_path / "context.gds", meta_on)
    scene = ext._ViewportScene.open(str(path), cache_dir="")
    assert scene.metadata()["name"] == "TOP"
    assert [cell["name"] for cell in scene.cells()] == ["TOP", "LEAF"]
    (placement,) = scene.placements()
    assert placement["origin"] == pytest.approx((5.0, 7.0))
    with pytest.raises(RuntimeError, match=r"^Viewport top cell '\$\$\$CONTEXT_INFO\$\$\$' was"):
        ext._ViewportScene.open(str(path), cache_dir="", top_cell=CONTEXT)


@pytest.mark.parametrize("meta_on", ["LEAF", "TOP"])
def test_find_top_level_returns_the_real_top_and_a_round_trip_keeps_the_context(tmp_path, meta_on):
    path = klayout_library(tmp_path / "context.gds", meta_on)
    loaded = vt.load_layout(str(path))
    assert CONTEXT in loaded
    assert vt.find_top_level(*loaded.values()) == [loaded["TOP"]]
    assert vt.find_top_level(loaded[CONTEXT]) == []

    again = tmp_path / "again.gds"
    vt.write_layout(str(again), *loaded.values())
    layout = kdb.Layout()
    layout.read(str(again))
    assert [cell.name for cell in layout.top_cells()] == ["TOP"]
    info = {(m.name, m.value) for m in layout.cell(meta_on).each_meta_info()}
    assert ("note", "persisted") in info
