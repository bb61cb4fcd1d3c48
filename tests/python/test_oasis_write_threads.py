"""OASIS writes let Python threads run while they compress and write the file, and the file is the
one a write without other threads gives."""

import os

import gdstk
import klayout.db as kdb
import numpy as np
import pytest

import veltrane as vt
from lock_release import ctrl_c_once, needs_ctrl_c, run_beside_thread


def star(center, count, phase):
    """A star-shaped ring of count vertices around center, radius between 20 and 40, on the grid of
    1 nm."""
    angles = np.linspace(0, 2 * np.pi, count, endpoint=False)
    radius = 30 + 10 * np.sin(7 * angles + phase)
    ring = np.column_stack([center[0] + radius * np.cos(angles), center[1] + radius * np.sin(angles)])
    return np.round(ring, 3)


def large_hierarchy():
    """About 12 MB of cell bodies in 8 cells: several batches of encoded cells."""
    technology = vt.basic_technology()
    top = vt.Component("TOP", technology)
    rings = {}
    for c in range(8):
        cell = vt.Component(f"CELL{c}", technology)
        for i in range(375):
            ring = star((i * 100.0, c * 100.0), 1000, 0.01 * i + c)
            rings.setdefault(f"CELL{c}", []).append(ring)
            cell.add((1 + c % 3, 0), vt.Polygon(ring))
        cell.add((9, 0), vt.Label(f"cell {c}", (0, 0)))
        top.add(vt.Reference(cell, (0, 1000.0 * c)))
    return top, rings


def steps_of(points):
    """Vertices in steps of 1 nm, as bytes to compare."""
    return np.rint(np.asarray(points) / 0.001).astype(np.int64).tobytes()


def set_grid():
    vt.config.grid = 0.002


@pytest.mark.parametrize("compression_level", [0, 6])
def test_python_threads_run_beside_a_large_oasis_write(tmp_path, compression_level):
    top, rings = large_hierarchy()
    alone, beside = tmp_path / "alone.oas", tmp_path / "beside.oas"
    vt.write_layout(alone, top, compression_level=compression_level)

    # The thread changes the grid while the write runs without the interpreter lock: the file
    # keeps the grid in force when the write started.
    _, steps, _ = run_beside_thread(
        lambda: vt.write_layout(beside, top, compression_level=compression_level), set_grid
    )
    assert steps > 0
    assert vt.config.grid == 0.002
    assert beside.read_bytes() == alone.read_bytes()

    # Independent readers find every ring, on the grid of 1 nm.
    library = gdstk.read_oas(str(beside))
    cells = {cell.name: cell for cell in library.cells}
    for name, expected in rings.items():
        written = sorted(steps_of(p.points) for p in cells[name].polygons)
        assert written == sorted(steps_of(ring) for ring in expected)
    layout = kdb.Layout()
    layout.read(str(beside))
    assert layout.dbu == pytest.approx(0.001)
    top_cell = layout.cell("TOP")
    points = [
        polygon.num_points()
        for layer in (1, 2, 3)
        for polygon in kdb.Region(top_cell.begin_shapes_rec(layout.layer(layer, 0))).each()
    ]
    assert len(points) == 8 * 375 and set(points) == {1000}


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
def test_first_failure_wins_over_failures_of_cells_encoded_ahead(tmp_path):
    # TOP's body cannot be written; BAD, placed in TOP and written after it, cannot even be
    # encoded. The write stops at TOP, so BAD's failure is never met.
    technology = vt.basic_technology()
    bad = vt.Component("BAD", technology)
    thin = vt.Polygon([(0, 0), (10, 0), (20, 0.4), (10, 0.3)])
    thin.scale(0.001)  # collapses onto a line on the grid
    bad.add(thin)
    top = vt.Component("TOP", technology)
    top.add(*[vt.Rectangle((i, 0), (i + 0.5, 1)) for i in range(2000)])
    top.add(vt.Reference(bad))
    with pytest.raises(RuntimeError, match="^OASIS polygon is degenerate after grid quantization$"):
        bad.write_oas(str(tmp_path / "bad.oas"))
    for level in (0, 6):
        with pytest.raises(RuntimeError, match="^layout file /dev/full at byte [0-9]+: ") as raised:
            top.write_oas("/dev/full", compression_level=level)
        assert "degenerate" not in str(raised.value)


@needs_ctrl_c
@pytest.mark.parametrize("compression_level", [0, 9])
def test_ctrl_c_while_the_file_is_compressed_and_written(tmp_path, compression_level):
    # The thread beside the write runs only while the write has released the interpreter lock:
    # the signal it sends arrives during the byte work.
    top, _ = large_hierarchy()
    interrupt = ctrl_c_once()
    with pytest.raises(KeyboardInterrupt, match="^$"):
        run_beside_thread(
            lambda: vt.write_layout(tmp_path / "stopped.oas", top, compression_level=compression_level),
            interrupt,
        )
    assert interrupt.sent
    # Later writes run normally.
    vt.write_layout(tmp_path / "later.oas", top, compression_level=compression_level)
    assert len(gdstk.read_oas(str(tmp_path / "later.oas")).cells) == 9
