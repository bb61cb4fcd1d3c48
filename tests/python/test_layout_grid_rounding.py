"""One coordinate rounds to one grid point everywhere: snap_to_grid, the GDSII writer and the
OASIS writer, read back by KLayout and gdstk."""

import itertools
import math

import gdstk
import klayout.db as kdb
import pytest

import veltrane as vt

# Micrometres; the default grid is 0.001 µm, so x.xxx5 values lie exactly half way.
ORIGINS = [(0.0015, -0.0015), (-0.0005, 0.0025), (0.00037, -0.00212), (-2.0005, -3.0015)]
ARRAYS = [(1, 1, (0, 0)), (3, 2, (0.0105, -0.0215)), (1, 3, (0, -0.0015)), (2, 2, (1.0005, 2.0015))]
TRANSFORMS = [(0, 1), (90, 1), (30, 1), (180, 1.5), (270, 2), (45, 0.5)]


@pytest.fixture(scope="module")
def placed():
    """A top cell with one cell per placement case; each places LEAF once (or as an array)."""
    leaf = vt.Component("LEAF")
    leaf.add((1, 0), vt.Rectangle((0, 0), (1, 1)))
    top = vt.Component("TOP")
    cases = {}
    for k, (origin, (columns, rows, spacing), (rotation, scaling)) in enumerate(
        itertools.product(ORIGINS, ARRAYS, TRANSFORMS)
    ):
        cell = vt.Component(f"C{k}")
        reflect = k % 3 == 0
        cell.add_reference(
            vt.Reference(leaf, origin, rotation, scaling, reflect, columns, rows, spacing)
        )
        top.add_reference(vt.Reference(cell))
        cases[cell.name] = (origin, columns, rows, spacing, rotation, scaling, reflect)
    return top, cases


def steps(value):
    """A micrometre value snapped by snap_to_grid, in grid steps of 0.001 µm."""
    return round(vt.snap_to_grid(value) * 1000)


def expected_placements(case):
    origin, columns, rows, spacing, rotation, scaling, reflect = case
    return sorted(
        (
            steps(origin[0]) + i * steps(spacing[0]),
            steps(origin[1]) + j * steps(spacing[1]),
            round(rotation % 360, 6),
            scaling,
            reflect,
        )
        for i in range(columns)
        for j in range(rows)
    )


def klayout_placements(path):
    layout = kdb.Layout()
    layout.read(str(path))
    assert layout.dbu == pytest.approx(0.001)
    result = {}
    for cell in layout.each_cell():
        result[cell.name] = sorted(
            (t.disp.x, t.disp.y, round(t.angle % 360, 6), t.mag, t.is_mirror())
            for instance in cell.each_inst()
            for t in instance.cell_inst.each_cplx_trans()
        )
    return result


def gdstk_placements(library):
    result = {}
    for cell in library.cells:
        rows = []
        for reference in cell.references:
            offsets = reference.repetition.get_offsets() if reference.repetition.size else [(0, 0)]
            for dx, dy in offsets:
                rows.append(
                    (
                        round((reference.origin[0] + dx) * 1000),
                        round((reference.origin[1] + dy) * 1000),
                        round(math.degrees(reference.rotation) % 360, 6),
                        reference.magnification,
                        reference.x_reflection,
                    )
                )
        result[cell.name] = sorted(rows)
    return result


def test_gdsii_and_oasis_place_every_instance_where_snap_to_grid_puts_it(tmp_path, placed):
    top, cases = placed
    gds, oas = tmp_path / "placed.gds", tmp_path / "placed.oas"
    vt.write_layout(str(gds), top)
    vt.write_layout(str(oas), top)

    from_gds, from_oas = klayout_placements(gds), klayout_placements(oas)
    assert from_gds == from_oas
    by_gdstk = gdstk_placements(gdstk.read_gds(str(gds)))
    assert by_gdstk == gdstk_placements(gdstk.read_oas(str(oas)))
    for name, case in cases.items():
        assert from_gds[name] == expected_placements(case), name
        assert by_gdstk[name] == expected_placements(case), name


@pytest.mark.parametrize("value", [0.0015, -0.0015, -0.0025, 0.0005, -0.0005, -1.0015, 0.00049])
def test_snap_to_grid_rounds_halves_as_the_writers_do(tmp_path, value):
    component = vt.Component("TOP")
    component.add((2, 0), vt.Label("x", (value, -value)))
    component.add_reference(vt.Reference(vt.Component("CHILD"), (value, -value)))
    expected = (steps(value), steps(-value))
    for suffix in (".gds", ".oas"):
        path = tmp_path / ("label" + suffix)
        vt.write_layout(str(path), component)
        layout = kdb.Layout()
        layout.read(str(path))
        top = layout.cell("TOP")
        ((label,),) = [list(top.shapes(i).each()) for i in layout.layer_indexes()]
        assert (label.text.x, label.text.y) == expected, suffix
        (instance,) = top.each_inst()
        assert (instance.trans.disp.x, instance.trans.disp.y) == expected, suffix
    assert steps(-0.0015) == -1 and steps(0.0015) == 2
