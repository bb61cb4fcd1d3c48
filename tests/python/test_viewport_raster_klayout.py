"""Filled-pixel masks of viewport rasters against KLayout's own rendering of the same view."""

import math
import struct

import gdstk
import klayout.db as kdb
import klayout.lay as lay
import numpy as np
import pytest

from veltrane import extension as ext


pytestmark = pytest.mark.usefixtures("quiet_default_technology")


def klayout_mask(path, box, width, height):
    """Pixels KLayout paints with solid fills and no frame widening, bottom row first."""
    view = lay.LayoutView()
    view.load_layout(str(path), True)
    view.max_hier()
    layers = view.begin_layers()
    while not layers.at_end():
        properties = layers.current()
        properties.dither_pattern = 0
        properties.width = 0
        view.set_layer_properties(layers, properties)
        layers.next()
    view.set_config("background-color", "#000000")
    view.set_config("grid-visible", "false")
    pixels = view.get_pixels_with_options(width, height, 1, 1, 1.0, kdb.DBox(*box))
    values = np.array(
        [[pixels.pixel(x, y) for x in range(width)] for y in range(height)], dtype=np.uint32
    )
    return ((values & 0xFFFFFF) != 0)[::-1]


def raster_mask(scene, box, width, height):
    packet = scene.raster(
        *box, generation=0, content_width=width, content_height=height, viewport_width=width,
        viewport_height=height, viewport_pixel_x=0, viewport_pixel_y=0, effective_dpr=1.0,
        display_mode="filled", max_depth=0, hidden_layers=None,
    )
    (status,) = struct.unpack_from("<I", packet, 52 + 68)
    assert status == 1
    image = np.frombuffer(packet, np.uint8, offset=52 + 80).reshape(height + 2, width + 2, 4)
    return image[1:-1, 1:-1, 3] > 0


def dilate(mask):
    grown = mask.copy()
    padded = np.pad(mask, 1)
    for dy in (0, 1, 2):
        for dx in (0, 1, 2):
            grown |= padded[dy : dy + mask.shape[0], dx : dx + mask.shape[1]]
    return grown


@pytest.fixture
def klayout_written_gds(tmp_path):
    """A layout written by KLayout: arrays, rotation, magnification, mirroring and a path."""
    layout = kdb.Layout()
    layout.dbu = 0.001
    leaf = layout.create_cell("LEAF")
    l1 = layout.layer(1, 0)
    l2 = layout.layer(2, 0)
    leaf.shapes(l1).insert(kdb.DBox(0, 0, 2, 1))
    leaf.shapes(l2).insert(kdb.DPolygon([kdb.DPoint(0, 1.5), kdb.DPoint(1.8, 1.5), kdb.DPoint(0.9, 3)]))
    top = layout.create_cell("TOP")
    top.insert(kdb.DCellInstArray(leaf.cell_index(), kdb.DTrans(0, 0), kdb.DVector(3, 0),
                                  kdb.DVector(0, 4), 4, 2))
    top.insert(kdb.DCellInstArray(leaf.cell_index(), kdb.DCplxTrans(1.5, 30, False, 14, 1)))
    top.insert(kdb.DCellInstArray(leaf.cell_index(), kdb.DCplxTrans(1, 0, True, 17, 8)))
    top.shapes(l2).insert(kdb.DPath([kdb.DPoint(-1, -1), kdb.DPoint(10, -1), kdb.DPoint(10, 9)], 0.6))
    path = tmp_path / "klayout.gds"
    layout.write(str(path))
    return path


@pytest.mark.parametrize(
    "box, width, height",
    [((-2.0, -2.0, 22.0, 12.0), 96, 56), ((2.5, 0.5, 8.5, 4.5), 120, 80)],
)
def test_filled_masks_agree_with_klayout(klayout_written_gds, box, width, height):
    scene = ext._ViewportScene.open(str(klayout_written_gds), cache_dir="")
    ours = raster_mask(scene, box, width, height)
    theirs = klayout_mask(klayout_written_gds, box, width, height)
    assert theirs.sum() > 100
    # KLayout centres its pixels half a pixel off the raster's sample grid, and the raster also
    # paints pixels that its one-pixel outline or a partial fill touches: every pixel KLayout
    # paints is painted here, and every pixel painted here lies within two pixels of KLayout's.
    assert not (theirs & ~ours).any()
    assert not (ours & ~dilate(dilate(theirs))).any()
    assert ours.sum() < 2 * theirs.sum()


@pytest.mark.parametrize("mode", ["filled", "outline", "hatched"])
def test_reopened_scene_rasters_equal_the_memory_scene(klayout_written_gds, tmp_path, mode):
    # The reopened scene reads its meshes from the mapped sidecar; every packet byte agrees.
    cache = tmp_path / "cache"
    ext._ViewportScene.open(str(klayout_written_gds), cache_dir=str(cache))
    mapped = ext._ViewportScene.open(str(klayout_written_gds), cache_dir=str(cache))
    assert mapped.metadata()["cache_hit"] is True
    memory = ext._ViewportScene.open(str(klayout_written_gds), cache_dir="")
    for box in ((-2.0, -2.0, 22.0, 12.0), (2.5, 0.5, 8.5, 4.5), (13.0, 0.0, 19.0, 4.0)):
        view = dict(
            generation=7, content_width=64, content_height=40, viewport_width=96,
            viewport_height=56, viewport_pixel_x=16, viewport_pixel_y=8, effective_dpr=1.0,
            display_mode=mode, max_depth=0, hidden_layers=None,
        )
        packet = mapped.raster(*box, **view)
        (status,) = struct.unpack_from("<I", packet, 52 + 68)
        assert status == 1
        assert packet == memory.raster(*box, **view)


def test_damaged_mesh_chunk_fails_the_raster(klayout_written_gds, tmp_path):
    cache = tmp_path / "cache"
    ext._ViewportScene.open(str(klayout_written_gds), cache_dir=str(cache))
    (sidecar,) = cache.iterdir()
    data = bytearray(sidecar.read_bytes())
    start, size = struct.unpack_from("<QQ", data, 40 + 24 * (12 - 1) + 8)  # triangles
    assert size > 0
    data[start + 5] ^= 0x40
    sidecar.write_bytes(bytes(data))
    scene = ext._ViewportScene.open(str(klayout_written_gds), cache_dir=str(cache))
    assert scene.metadata()["cache_hit"] is True
    with pytest.raises(RuntimeError, match=r"^Viewport scene sidecar validation failed\.$"):
        scene.raster(
            -2.0, -2.0, 22.0, 12.0, generation=0, content_width=96, content_height=56,
            viewport_width=96, viewport_height=56, viewport_pixel_x=0, viewport_pixel_y=0,
            effective_dpr=1.0, display_mode="filled", max_depth=0, hidden_layers=None,
        )
