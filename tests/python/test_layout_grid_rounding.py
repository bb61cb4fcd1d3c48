"""One coordinate rounds to one grid point everywhere: snap_to_grid, the GDSII writer and the
OASIS writer, read back by KLayout and gdstk. Array instances land where their exact positions
round to, however far the spacing is from the grid."""

import itertools
import math
from fractions import Fraction

import gdstk
import klayout.db as kdb
import pytest
from scipy.optimize import linear_sum_assignment

import veltrane as vt

# Micrometres; the default grid is 0.001 µm, so x.xxx5 values lie exactly half way.
ORIGINS = [(0.0015, -0.0015), (-0.0005, 0.0025), (0.00037, -0.00212), (-2.0005, -3.0015)]
# Columns, rows and spacing: on the grid, on the half grid and off it.
ARRAYS = [
    (1, 1, (0, 0)),
    (3, 2, (0.0105, -0.0215)),
    (1, 3, (0, -0.0015)),
    (2, 2, (1.0005, 2.0015)),
    (101, 1, (10.0005, 0)),
    (9, 7, (-0.6305, 1.00037)),
    (5, 4, (0.0015, -0.0025)),
    (4, 3, (2.5, -1.25)),
]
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
        reference = vt.Reference(leaf, origin, rotation, scaling, reflect, columns, rows, spacing)
        cell.add_reference(reference)
        top.add_reference(vt.Reference(cell))
        cases[cell.name] = (reference, rotation, scaling, reflect)
    return top, cases


def steps(value):
    """A micrometre value snapped by snap_to_grid, in grid steps of 0.001 µm."""
    return round(vt.snap_to_grid(value) * 1000)


def units(value):
    """A micrometre value of the core, exactly, in its units of 1e-5 µm."""
    return round(value * 100000)


def exact_placements(case):
    """Every instance's exact position in grid steps, with its transform, in lattice order."""
    reference, rotation, scaling, reflect = case
    origin = [units(v) for v in reference.origin]
    spacing = [units(v) for v in reference.spacing]
    return sorted(
        (
            Fraction(origin[0] + i * spacing[0], 100),
            Fraction(origin[1] + j * spacing[1], 100),
            round(rotation % 360, 6),
            scaling,
            reflect,
        )
        for i in range(max(reference.columns, 1))
        for j in range(max(reference.rows, 1))
    )


def assert_placed_within(read, case, tolerance, name):
    """The instances read can be paired with the exact positions so that each lies within
    `tolerance` grid steps of its own (instances of an array half a step apart round onto one
    point, so the pairing is found rather than taken from the order)."""
    expected = exact_placements(case)
    assert len(read) == len(expected), name
    assert sorted(got[2:] for got in read) == sorted(want[2:] for want in expected), name
    cost = [
        [float(max(abs(got[0] - want[0]), abs(got[1] - want[1]))) for want in expected]
        for got in read
    ]
    rows, columns = linear_sum_assignment(cost, maximize=False)
    worst = max(cost[i][j] for i, j in zip(rows, columns))
    assert worst <= tolerance + 1e-6, (name, worst)  # gdstk reads micrometres as doubles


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
    """Instance positions in grid steps, as gdstk reads them (not rounded)."""
    result = {}
    for cell in library.cells:
        rows = []
        for reference in cell.references:
            offsets = reference.repetition.get_offsets() if reference.repetition.size else [(0, 0)]
            for dx, dy in offsets:
                rows.append(
                    (
                        (reference.origin[0] + dx) * 1000,
                        (reference.origin[1] + dy) * 1000,
                        round(math.degrees(reference.rotation) % 360, 6),
                        reference.magnification,
                        reference.x_reflection,
                    )
                )
        result[cell.name] = sorted(rows)
    return result


def veltrane_placements(loaded):
    result = {}
    for name, component in loaded.items():
        result[name] = sorted(
            (
                round(instance.origin[0] * 1000, 6),
                round(instance.origin[1] * 1000, 6),
                round(instance.rotation % 360, 6),
                instance.scaling,
                instance.x_reflection,
            )
            for reference in component.references
            for instance in (reference.get_repetition() or [reference])
        )
    return result


def test_every_array_instance_lands_within_a_grid_step_of_its_place(tmp_path, placed):
    """OASIS places each instance within half a grid step of its exact position; GDSII, whose
    readers divide the array's rounded corners by its counts, within one."""
    top, cases = placed
    gds, oas = tmp_path / "placed.gds", tmp_path / "placed.oas"
    vt.write_layout(str(gds), top)
    vt.write_layout(str(oas), top)

    for path, tolerance in ((gds, 1), (oas, Fraction(1, 2))):
        by_klayout = klayout_placements(path)
        read = gdstk.read_gds(str(path)) if path == gds else gdstk.read_oas(str(path))
        by_gdstk = gdstk_placements(read)
        by_veltrane = veltrane_placements(vt.load_layout(str(path)))
        for name, case in cases.items():
            for placements in (by_klayout, by_gdstk, by_veltrane):
                assert_placed_within(placements[name], case, tolerance, (path.suffix, name))


def test_the_spacing_rounding_does_not_add_up_along_an_array(tmp_path):
    """101 columns 10.0005 µm apart: the last instance is 1000.05 µm from the first, not the
    1000.1 µm of 100 rounded spacings."""
    leaf = vt.Component("LEAF")
    leaf.add((1, 0), vt.Rectangle((0, 0), (1, 1)))
    top = vt.Component("TOP")
    top.add_reference(vt.Reference(leaf, (0, 0), columns=101, spacing=(10.0005, 0)))
    for suffix, tolerance in ((".gds", 1), (".oas", 0.5)):
        path = tmp_path / ("array" + suffix)
        vt.write_layout(str(path), top)
        xs = sorted(x for x, *_ in klayout_placements(path)["TOP"])
        assert len(xs) == 101
        assert all(abs(x - 10000.5 * i) <= tolerance for i, x in enumerate(xs)), (suffix, xs[-1])


@pytest.mark.parametrize("suffix", [".gds", ".oas"])
@pytest.mark.parametrize("rotation", [0, 90, 180, 270])
def test_arrays_on_the_grid_stay_one_array(tmp_path, suffix, rotation):
    """An array whose instances all fall on the grid is one AREF, or one placement with one
    regular repetition, whatever its origin's rounding."""
    leaf = vt.Component("LEAF")
    leaf.add((1, 0), vt.Rectangle((0, 0), (1, 1)))
    top = vt.Component("TOP")
    top.add_reference(
        vt.Reference(leaf, (0.0015, -0.00037), rotation, 1, True, 40, 30, (0.6, -1.25))
    )
    path = tmp_path / ("array" + suffix)
    vt.write_layout(str(path), top)
    layout = kdb.Layout()
    layout.read(str(path))
    (instance,) = layout.top_cell().each_inst()
    assert instance.cell_inst.is_regular_array()
    assert instance.cell_inst.size() == 1200
    if suffix == ".gds":
        (reference,) = gdstk.read_gds(str(path)).top_level()[0].references
        assert reference.repetition.columns * reference.repetition.rows == 1200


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
