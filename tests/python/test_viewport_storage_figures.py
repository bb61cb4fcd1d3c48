"""Storage figures of a viewport scene and the full geometry arrays of a reopened one."""

import struct

import gdstk
import numpy as np
import pytest

import veltrane
from veltrane import extension as ext

Scene = ext._ViewportScene
DIRECT_FIELD = ["direct_field_width", "direct_field_height", "direct_field_plane_count",
                "mapped_direct_field_bytes", "retained_direct_field_bytes"]  # fmt: skip


pytestmark = pytest.mark.usefixtures("quiet_default_technology")


@pytest.fixture
def layout(tmp_path):
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    child = lib.new_cell("CHILD")
    child.add(gdstk.rectangle((0, 0), (10, 6), layer=1))
    child.add(gdstk.ellipse((20, 0), 4, layer=2))
    child.add(gdstk.Polygon([(0, 0), (4, 0), (2, 3)], layer=2, datatype=3))
    top = lib.new_cell("TOP")
    top.add(gdstk.Reference(child, (0, 0), columns=3, rows=2, spacing=(40, 40)))
    top.add(gdstk.Reference(child, (0, -100), rotation=0.5))
    path = tmp_path / "layout.gds"
    lib.write_gds(str(path))
    return path


def section_sizes(sidecar):
    data = sidecar.read_bytes()
    return {s: struct.unpack_from("<Q", data, 40 + 24 * (s - 1) + 16)[0] for s in range(1, 17)}


def test_in_memory_scene_maps_nothing(layout):
    component = veltrane.Component("C")
    component.add((1, 0), veltrane.Rectangle((0, 0), (1, 1)))
    for scene in (Scene.open(str(layout), cache_dir=""), Scene.from_component(component)):
        metadata = scene.metadata()
        assert metadata["mapped_geometry_bytes"] == 0
        assert metadata["mapped_placement_bytes"] == 0
        assert metadata["retained_geometry_bytes"] > 0
        assert [metadata[key] for key in DIRECT_FIELD] == [0] * 5


def test_reopened_scene_figures_match_its_sidecar_sections(layout, tmp_path):
    cache = tmp_path / "cache"
    fresh = Scene.open(str(layout), cache_dir=str(cache))
    reopened = Scene.open(str(layout), cache_dir=str(cache))
    (sidecar,) = cache.iterdir()
    sizes = section_sizes(sidecar)
    metadata = reopened.metadata()
    assert metadata["cache_hit"] is True
    # Geometry records (5), coordinates (9), ring ends (10), mesh vertices (11), triangles (12),
    # edges (13) and the grid index (15); placements (6) and repetition offsets (14).
    assert metadata["mapped_geometry_bytes"] == sum(sizes[s] for s in (5, 9, 10, 11, 12, 13, 15))
    assert metadata["mapped_placement_bytes"] == sizes[6] + sizes[14]

    before = metadata["retained_geometry_bytes"]
    first = reopened.geometry()
    after = reopened.metadata()["retained_geometry_bytes"]
    assert after > before
    second = reopened.geometry()
    expected = fresh.geometry()
    for key in ("ring_ends", "mesh_vertices", "triangles", "edges"):
        assert np.array_equal(first[key], expected[key]), key
        assert np.array_equal(second[key], expected[key]), key
    assert reopened.metadata()["retained_geometry_bytes"] == after
