"""fathom_structures_from_layout: one cell of a layout file extruded into simulation structures."""

import re
import warnings

import fathom
import pytest

import veltrane.extension as ve


@pytest.fixture
def technology():
    medium = fathom.Medium(permittivity=2.25)
    base = ve.basic_technology()
    spec = ve.ExtrusionSpec(ve.MaskSpec((2, 0)), medium, (0, 0.22))
    return ve.Technology("T", "1", {}, [spec], base.ports, base.background_medium)


@pytest.fixture
def layout(tmp_path, technology):
    """A file with two top-level cells: '_hidden' (one box) and 'TOP' (a box and an array)."""
    unit = ve.Component("UNIT", technology)
    unit.add((2, 0), ve.Rectangle((0, 0), (1, 1)))
    top = ve.Component("TOP", technology)
    top.add((2, 0), ve.Rectangle((0, 5), (4, 6)))
    top.add_reference(ve.Reference(unit, (10, 0), columns=3, spacing=(2, 0)))
    hidden = ve.Component("_hidden", technology)
    hidden.add((2, 0), ve.Rectangle((0, 0), (1, 1)))
    path = tmp_path / "cells.gds"
    ve.write_layout(path, top, hidden)
    return path


def boxes(structures):
    """Centres and sizes of box geometries, sorted and flattened for comparison."""
    items = sorted(tuple(s.geometry.center) + tuple(s.geometry.size) for s in structures)
    return [value for item in items for value in item]


def flat(items):
    return [value for item in items for part in item for value in part]


def test_top_level_cell_without_underscore_is_chosen_with_one_warning(layout, technology):
    with pytest.warns(RuntimeWarning, match="Multiple top-level cells found. Loading 'TOP'"):
        structures = ve.fathom_structures_from_layout(layout, technology)
    assert all(isinstance(s, fathom.Structure) for s in structures)
    expected = [((2.0, 5.5, 0.11), (4.0, 1.0, 0.22))] + [
        ((10.5 + 2 * i, 0.5, 0.11), (1.0, 1.0, 0.22)) for i in range(3)
    ]
    assert boxes(structures) == pytest.approx(flat(expected))
    assert all(s.medium == technology.extrusion_specs[0].medium for s in structures)


def test_named_cell_is_taken_without_warning(layout, technology):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        structures = ve.fathom_structures_from_layout(layout, technology, "_hidden")
    assert boxes(structures) == pytest.approx(flat([((0.5, 0.5, 0.11), (1.0, 1.0, 0.22))]))


def test_missing_cell_gives_an_empty_list(layout, technology):
    with pytest.warns(RuntimeWarning):
        assert ve.fathom_structures_from_layout(layout, technology, cell_name="NONE") == []


def test_electrical_classification_uses_electrical_media(layout, technology):
    structures = ve.fathom_structures_from_layout(
        layout, technology, "_hidden", classification="electrical"
    )
    assert len(structures) == 1


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"classification": "thermal", "technology": 1}, ValueError,
         "Argument 'classification' must be one of 'electrical' or 'optical'."),
        ({"technology": 1}, TypeError, "Argument 'technology' must be a Technology instance."),
        (
            {"cell_name": 3},
            TypeError,
            "fathom_structures_from_layout() argument 3 must be str or None, not int",
        ),
    ],
)
def test_argument_errors(layout, kwargs, error, message):
    with pytest.raises(error, match="^" + re.escape(message) + "$"):
        ve.fathom_structures_from_layout(layout, **kwargs)


def test_unreadable_file_raises(tmp_path, technology):
    path = tmp_path / "empty.gds"
    path.write_bytes(b"")
    with pytest.raises(
        RuntimeError, match=r"^layout format at byte 0: unrecognized content signature$"
    ):
        ve.fathom_structures_from_layout(path, technology)
