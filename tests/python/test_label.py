import copy

import numpy as np
import pytest
import shapely

import veltrane as vt
from exact_units import COORDINATES, EDGE, MID, POINT_MOVES
from shape_compare import moved_like


def test_defaults():
    label = vt.Label()
    assert label.text == "" and label.anchor == "NW"
    assert np.allclose(label.origin, [0, 0])
    assert label.rotation == 0 and label.scaling == 1 and label.x_reflection is False
    assert repr(vt.Label("A")) == (
        'Label(text="A", origin=(0, 0), anchor=NW, rotation=0, scaling=1, x_reflection=False)'
    )
    assert str(vt.Label("A", (1, 2))) == 'Label "A" at (1, 2)'


@pytest.mark.parametrize("name", ["se", "Se", "SE"])
def test_anchor_names_in_any_case(name):
    assert vt.Label("x", anchor=name).anchor == "SE"


@pytest.mark.parametrize("name", ["C", "EN", "NN", ""])
def test_unknown_anchors_are_refused(name):
    with pytest.raises(ValueError, match="Argument 'anchor' must be one of"):
        vt.Label("x", anchor=name)
    label = vt.Label("x")
    with pytest.raises(ValueError, match="Argument 'anchor' must be one of"):
        label.anchor = name
    assert label.anchor == "NW"


def test_rotation_about_a_centre():
    label = vt.Label("x", (2, 0), "NE")
    assert label.rotate(90, (1, 0)) is label
    assert np.allclose(label.origin, [1, 1])
    assert label.rotation == 90 and label.anchor == "NE"


def test_reflection_twice_restores():
    label = vt.Label("x", (1, 2), rotation=30)
    label.transform(x_reflection=True).transform(x_reflection=True)
    assert label.rotation == 30 and label.x_reflection is False


def test_mirror():
    label = vt.Label("x", (5, 7), rotation=20)
    label.mirror()
    assert np.allclose(label.origin, [5, -7]) and label.rotation == -20
    assert label.x_reflection
    label.mirror(axis_origin=None)
    assert np.allclose(label.origin, [5, 7])
    with pytest.raises(TypeError, match="'axis_endpoint' cannot be 'None'."):
        label.mirror(None)


BIG = 1e308


@pytest.mark.parametrize(
    "move, name",
    [
        (lambda label: label.rotate(BIG, (3, 4)), "rotation"),
        (lambda label: label.transform((3, 4), BIG), "rotation"),
        (lambda label: label.transform((0, 0), -BIG, 1, True), "rotation"),
        (lambda label: label.scale(BIG), "scaling"),
        (lambda label: label.scale(-BIG), "scaling"),
        (lambda label: label.transform((3, 4), 30, BIG), "scaling"),
    ],
)
def test_moves_that_overflow_the_rotation_or_scaling_are_refused(move, name):
    # At (0, 0) the origin stays within the range under every magnification.
    label = vt.Label("x", (0, 0), rotation=BIG, scaling=BIG)
    with pytest.raises(ValueError, match=f"^Argument '{name}' must be finite.$"):
        move(label)
    assert label.origin.tolist() == [0, 0]
    assert (label.rotation, label.scaling, label.x_reflection) == (BIG, BIG, False)


E = EDGE


@pytest.mark.parametrize(
    "origin, method, args",
    [
        ((1, 2), "scale", [1e13]),
        ((1, 2), "scale", [1e300]),
        ((1, 2), "scale", [-1e300, (3, 4)]),
        ((1, 2), "transform", [(0, 0), 0, 1e300, False]),
        ((1, 2), "transform", [(0, 0), 30, -1e300, True]),
    ]
    + [((MID, 0), method, args) for method, args in POINT_MOVES],
)
def test_moves_past_the_range_are_refused(origin, method, args):
    expected = moved_like(shapely.Point(origin), method, args)
    label = vt.Label("x", origin, rotation=10)
    before = label.copy()
    if not (-E <= expected.x < E and -E <= expected.y < E):
        with pytest.raises(ValueError, match=COORDINATES):
            getattr(label, method)(*args)
        assert label == before
        return
    assert getattr(label, method)(*args) is label
    assert label.origin.tolist() == pytest.approx([expected.x, expected.y], rel=1e-12, abs=1)


def test_equality():
    assert vt.Label("a", rotation=10) == vt.Label("a", rotation=370)
    assert vt.Label("a", scaling=1) != vt.Label("a", scaling=1 + 1e-12)
    assert (vt.Label("a") == vt.Circle(1)) is False


def test_copies_keep_properties():
    label = vt.Label("a", (1, 1))
    label.add_gds_property(2, "b")
    for duplicate in (label.copy(), copy.copy(label), copy.deepcopy(label)):
        assert duplicate == label and duplicate is not label
        assert duplicate.properties == label.properties


def test_setters():
    label = vt.Label("a")
    label.text = "ünï"
    assert label.text == "ünï"
    with pytest.raises(TypeError, match=r"^bad argument type for built-in operation$"):
        label.text = 5
    label.origin = (1.5, 2)
    assert np.allclose(label.origin, [1.5, 2])
    label.x_reflection = 1
    assert label.x_reflection is True
