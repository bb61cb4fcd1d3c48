import os
import warnings

import gdstk
import klayout.db as kdb
import pytest

import veltrane as vt

# More instance origins than the in-memory workspace of a compact load holds (65,536).
GRID = 200
PLACEMENT_ROWS = 160


@pytest.fixture
def technology():
    return vt.basic_technology()


@pytest.fixture(scope="module")
def spilling_layout(tmp_path_factory):
    """A 200 x 200 grid of boxes, a 200 x 160 grid of placements and a few loose instances."""
    path = str(tmp_path_factory.mktemp("spill") / "large.gds")
    library = gdstk.Library()
    unit = library.new_cell("UNIT")
    unit.add(gdstk.rectangle((0, 0), (1, 2), layer=2))
    top = library.new_cell("TOP")
    for j in range(GRID):
        for i in range(GRID):
            top.add(gdstk.rectangle((4 * i, 5 * j), (4 * i + 2, 5 * j + 3), layer=1))
    for j in range(PLACEMENT_ROWS):
        for i in range(GRID):
            top.add(gdstk.Reference(unit, (-3 * i - 10, 7 * j)))
    top.add(gdstk.rectangle((1, 1), (3, 4), layer=1))
    top.add(gdstk.Reference(unit, (5000, 5000)))
    library.write_gds(path)
    return path


def flattened_region(layout, layer):
    region = kdb.Region(layout.cell("TOP").begin_shapes_rec(layout.find_layer(*layer)))
    region.merge()
    return region


def test_spilled_compact_load_recovers_the_lattices(tmp_path, technology, spilling_layout):
    spill_dir = tmp_path / "spill"
    spill_dir.mkdir()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        loaded = vt.load_layout(
            spilling_layout, technology=technology, compact=True, temp_dir=str(spill_dir)
        )
    assert not os.listdir(spill_dir)
    compact_names = [name for name in loaded if name.startswith("_VELTRANE_COMPACT_")]
    assert set(loaded) - set(compact_names) == {"TOP", "UNIT"}
    assert len(compact_names) == 1

    top = loaded["TOP"]
    (grid,) = [r for r in top.references if r.component.name in compact_names]
    assert (grid.columns, grid.rows) == (GRID, GRID)
    assert grid.spacing == pytest.approx((4, 5))
    placements = sorted(
        (r for r in top.references if r.component is loaded["UNIT"]), key=lambda r: r.columns
    )
    assert [(r.columns, r.rows) for r in placements] == [(1, 1), (GRID, PLACEMENT_ROWS)]
    assert placements[1].origin == pytest.approx((-3 * GRID - 7, 0))
    assert placements[1].spacing == pytest.approx((3, 7))
    assert len(top.structures[(1, 0)]) == 1

    # The same geometry as the file, judged by an independent reader.
    written = str(tmp_path / "written.gds")
    vt.write_layout(written, top)
    original = kdb.Layout()
    original.read(spilling_layout)
    again = kdb.Layout()
    again.read(written)
    for layer in [(1, 0), (2, 0)]:
        assert (flattened_region(original, layer) ^ flattened_region(again, layer)).is_empty()


def summary(loaded):
    """References by placing cell; compact components by their prefix only, since their names
    hash the exact element keys (a GDSII boundary and an OASIS rectangle key differently)."""

    def name(component):
        return component.name if component.name in ("TOP", "UNIT") else "compact"

    return sorted(
        (name(component), name(r.component), tuple(r.origin), r.columns, r.rows, tuple(r.spacing))
        for component in loaded.values()
        for r in component.references
    )


def test_spilled_compact_load_with_anonymous_files_gives_the_same_result(
    tmp_path, technology, spilling_layout
):
    anonymous = vt.load_layout(spilling_layout, technology=technology, compact=True)
    named = vt.load_layout(
        spilling_layout, technology=technology, compact=True, temp_dir=str(tmp_path)
    )
    assert summary(anonymous) == summary(named)
    assert not os.listdir(tmp_path)


def test_spill_directory_that_does_not_exist_fails_the_load(
    tmp_path, technology, spilling_layout
):
    missing = str(tmp_path / "missing")
    with pytest.raises(
        RuntimeError,
        match=": Unable to create compact-layout spill file: No such file or directory$",
    ):
        vt.load_layout(spilling_layout, technology=technology, compact=True, temp_dir=missing)
    assert not os.path.exists(missing)


def test_anonymous_spill_files_are_made_in_tmpdir(tmp_path, technology, spilling_layout,
                                                   monkeypatch):
    # Without temp_dir the spill files are unnamed files in $TMPDIR, which fails the load as a
    # missing temp_dir does when it does not exist.
    missing = tmp_path / "missing"
    monkeypatch.setenv("TMPDIR", str(missing))
    with pytest.raises(
        RuntimeError,
        match=": Unable to create compact-layout spill file: No such file or directory$",
    ):
        vt.load_layout(spilling_layout, technology=technology, compact=True)
    assert not missing.exists()


def test_spilled_compact_load_of_oasis_matches_gdsii(tmp_path, technology, spilling_layout):
    # Written element by element, without OASIS repetitions, so that every instance is an origin.
    layout = kdb.Layout()
    layout.read(spilling_layout)
    options = kdb.SaveLayoutOptions()
    options.format = "OASIS"
    options.oasis_compression_level = 0
    path = str(tmp_path / "large.oas")
    layout.write(path, options)
    from_oasis = vt.load_layout(path, technology=technology, compact=True, temp_dir=str(tmp_path))
    from_gdsii = vt.load_layout(spilling_layout, technology=technology, compact=True)
    assert summary(from_oasis) == summary(from_gdsii)
    assert os.listdir(tmp_path) == ["large.oas"]
