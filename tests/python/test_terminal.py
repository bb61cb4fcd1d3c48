import copy
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import veltrane as vt
from exact_units import COORDINATES, EDGE


@pytest.fixture
def technology():
    technology = vt.basic_technology()
    vt.config.default_technology = technology
    return technology


def test_construction_shares_the_structure():
    rectangle = vt.Rectangle((0, 0), (1, 1))
    terminal = vt.Terminal((1, 0), rectangle)
    assert terminal.routing_layer == (1, 0)
    assert terminal.structure is rectangle
    assert terminal.translate((2, 0)) is terminal
    assert rectangle.x_min == 2
    assert terminal.structure is rectangle


def test_layer_names_come_from_the_default_technology(technology):
    terminal = vt.Terminal("METAL", vt.Circle(1, (0, 0)))
    assert terminal.routing_layer == technology.layers["METAL"].layer
    with pytest.raises(ValueError, match="Layer name not found in technology."):
        vt.Terminal("NOT_A_LAYER", vt.Circle(1, (0, 0)))


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        (((1, 0), "square"), TypeError, "Argument 'structure' must be a 2D structure."),
        (((1, 0), None), TypeError, "Argument 'structure' must be a 2D structure."),
        ((None, vt.Rectangle((0, 0), (1, 1))), TypeError, "'routing_layer' cannot be 'None'."),
    ],
)
def test_construction_refuses_bad_arguments(arguments, error, message):
    with pytest.raises(error, match=message):
        vt.Terminal(*arguments)


def test_measures():
    terminal = vt.Terminal((1, 0), vt.Rectangle((0, 0), (1, 1)))
    lower, upper = terminal.bounds()
    assert np.array_equal(lower, [0, 0]) and np.array_equal(upper, [1, 1])
    assert np.array_equal(terminal.size(), [1, 1])
    assert np.array_equal(terminal.center(), [0.5, 0.5])
    assert (terminal.x_min, terminal.y_min, terminal.x_max, terminal.y_max) == (0, 0, 1, 1)
    assert terminal.x_mid == 0.5 and terminal.y_mid == 0.5


def test_center_halves_in_integers_while_mid_does_not():
    # A box from -3 to 0 database units on x.
    terminal = vt.Terminal((1, 0), vt.Rectangle((-3e-5, 0), (0, 1)))
    assert terminal.center()[0] == pytest.approx(-1e-5)
    assert terminal.x_mid == pytest.approx(-1.5e-5)


def test_bound_setters_move_the_structure():
    terminal = vt.Terminal((1, 0), vt.Rectangle((0, 0), (1, 1)))
    terminal.x_min = 2.5
    assert (terminal.x_min, terminal.x_max) == (2.5, 3.5)
    terminal.y_mid = 4
    assert (terminal.y_min, terminal.y_max, terminal.x_min) == (3.5, 4.5, 2.5)
    terminal.x_max = 0
    assert terminal.x_min == -1
    with pytest.raises(TypeError, match="'x_min' must be a number."):
        terminal.x_min = "left"
    with pytest.raises(TypeError, match="'y_mid' must be a number."):
        terminal.y_mid = None
    with pytest.raises(TypeError, match=r"^Attribute 'x_min' cannot be deleted\.$"):
        del terminal.x_min


def test_transforms_act_on_the_structure():
    terminal = vt.Terminal((1, 0), vt.Rectangle((0, 0), (2, 1)))
    assert terminal.rotate(90) is terminal
    assert terminal.bounds()[0] == pytest.approx([-1, 0])
    terminal.rotate(-90, None)
    terminal.scale(2, (0, 0))
    assert np.array_equal(terminal.size(), [4, 2])
    terminal.transform((1, 1), 0, 0.5, True)
    assert terminal.bounds()[0] == pytest.approx([1, 0])
    assert terminal.bounds()[1] == pytest.approx([3, 1])
    terminal.transform()
    assert terminal.bounds()[0] == pytest.approx([1, 0])
    with pytest.raises(TypeError, match="'translation' cannot be 'None'."):
        terminal.translate(None)


def test_mirror_defaults_to_the_x_axis():
    terminal = vt.Terminal((1, 0), vt.Rectangle((0, 1), (1, 2)))
    terminal.mirror()
    assert terminal.bounds()[0] == pytest.approx([0, -2])
    # The axis through (0, 5) and the default endpoint one database unit to the right of the
    # origin runs steeply down: not the horizontal line y = 5.
    other = vt.Terminal((1, 0), vt.Rectangle((0, 1), (1, 2)))
    other.mirror(axis_origin=(0, 5))
    assert other.y_max != pytest.approx(9)
    with pytest.raises(TypeError, match="'axis_origin' cannot be 'None'."):
        other.mirror(axis_origin=None)


def test_copies():
    rectangle = vt.Rectangle((0, 0), (1, 1))
    terminal = vt.Terminal((1, 0), rectangle)
    terminal.properties.note = 7
    for shallow in (terminal.copy(), copy.copy(terminal)):
        assert shallow is not terminal
        assert shallow.structure is rectangle
        assert shallow.properties.note == 7
        assert shallow._id != terminal._id
    for deep in (terminal.copy(deep=True), copy.deepcopy(terminal)):
        assert deep.structure is not rectangle
        assert deep == terminal
        deep.translate((5, 0))
        assert rectangle.x_min == 0
    terminal.copy().translate((1, 0))
    assert rectangle.x_min == 1


def test_equality_ignores_properties():
    first = vt.Terminal((1, 0), vt.Rectangle((0, 0), (1, 1)))
    second = vt.Terminal((1, 0), vt.Rectangle((0, 0), (1, 1)))
    second.properties.label = "other"
    assert first == second
    assert not first != second
    assert first != vt.Terminal((1, 1), vt.Rectangle((0, 0), (1, 1)))
    assert first != vt.Terminal((1, 0), vt.Rectangle((0, 0), (2, 1)))
    assert (first == 1) is False
    with pytest.raises(
        TypeError,
        match=r"^'<' not supported between instances of 'veltrane\.Terminal' and "
        r"'veltrane\.Terminal'$",
    ):
        first < second
    with pytest.raises(TypeError, match=r"^unhashable type: 'veltrane\.Terminal'$"):
        hash(first)


def test_text_forms():
    terminal = vt.Terminal((2, 0), vt.Rectangle(center=(10, 5), size=(1, 0.5)))
    assert str(terminal) == "Terminal at (10, 5)"
    assert repr(terminal) == (
        "Terminal(routing_layer=(2, 0), structure=" + repr(terminal.structure) + ")"
    )


# Boxes whose coordinate sums leave 64 bits: the centre is halved from the exact sum.
FAR_BOXES = [
    ((0.5 * EDGE, 0.5 * EDGE), (0.77 * EDGE, 0.77 * EDGE)),
    ((-0.95 * EDGE, -0.6 * EDGE), (-0.3 * EDGE, -0.55 * EDGE)),
]


@pytest.mark.parametrize("corner1, corner2", FAR_BOXES)
def test_text_names_the_centre_it_reports(corner1, corner2):
    terminal = vt.Terminal((2, 0), vt.Rectangle(corner1, corner2))
    x, y = terminal.center()
    assert x == pytest.approx((corner1[0] + corner2[0]) / 2)
    assert str(terminal) == f"Terminal at ({x:g}, {y:g})"


@pytest.mark.parametrize("corner1, corner2", FAR_BOXES)
def test_svg_name_stands_at_the_centre(corner1, corner2):
    component = vt.Component("FAR", vt.basic_technology())
    terminal = vt.Terminal((2, 0), vt.Rectangle(corner1, corner2))
    component.add_terminal(terminal, "T")
    root = ET.fromstring(component._repr_svg_())
    (name,) = [g for g in root.iter() if g.tag.endswith("g") and any(
        t.tag.endswith("text") and t.text == "T" for t in g)]
    x, y = (float(v) for v in name.get("transform")[len("translate("):].split(")")[0].split())
    assert (x, y) == pytest.approx(terminal.center().tolist(), rel=1e-12)


@pytest.mark.parametrize(
    "move",
    [
        lambda t: t.translate((0.6 * EDGE, 0)),
        lambda t: t.scale(2.5),
        lambda t: t.rotate(180, (0.7 * EDGE, 0)),
        lambda t: t.mirror((0.7 * EDGE, 1), (0.7 * EDGE, 0)),
        lambda t: t.transform((0.5 * EDGE, 0), 0, 1.2),
        lambda t: setattr(t, "x_min", 0.9 * EDGE),
        lambda t: setattr(t, "y_mid", -0.95 * EDGE),
    ],
)
def test_moves_past_the_range_are_refused(move):
    rectangle = vt.Rectangle((0.3 * EDGE, -0.1 * EDGE), (0.5 * EDGE, 0.1 * EDGE))
    terminal = vt.Terminal((2, 0), rectangle)
    before = [b.tolist() for b in rectangle.bounds()]
    with pytest.raises(ValueError, match=COORDINATES):
        move(terminal)
    assert terminal.structure is rectangle
    assert [b.tolist() for b in rectangle.bounds()] == before


def test_svg_document():
    terminal = vt.Terminal((2, 0), vt.Rectangle((0, 0), (1, 1)))
    root = ET.fromstring(terminal._repr_svg_())
    assert root.tag.endswith("svg")
    assert 'class="terminal"' in terminal._repr_svg_()


def test_attributes():
    terminal = vt.Terminal((2, 0), vt.Rectangle((0, 0), (1, 1)))
    terminal.routing_layer = (3, 1)
    assert terminal.routing_layer == (3, 1)
    with pytest.raises(
        TypeError,
        match=r"^'routing_layer' must be a sequence of 2 non-negative integers or "
        r"layer name\.$",
    ):
        terminal.routing_layer = "x", "y", "z"
    assert terminal.routing_layer == (3, 1)
    circle = vt.Circle(1, (0, 0))
    terminal.structure = circle
    assert terminal.structure is circle
    with pytest.raises(TypeError, match="'structure' must be a 2D structure."):
        terminal.structure = 1
    assert terminal.structure is circle
    with pytest.raises(TypeError, match="Value must be an instance of 'Properties'."):
        terminal.properties = 1


def test_uninitialised_terminal_raises():
    bare = vt.Terminal.__new__(vt.Terminal)
    for action in (lambda: bare.bounds(), lambda: str(bare), lambda: bare.routing_layer,
                   lambda: bare.copy(), lambda: bare == bare):
        with pytest.raises(
            RuntimeError, match=r"^'veltrane\.Terminal' object is not initialized\.$"
        ):
            action()


def test_not_subclassable():
    with pytest.raises(
        TypeError, match=r"^type 'veltrane\.Terminal' is not an acceptable base type$"
    ):
        type("Sub", (vt.Terminal,), {})


def test_second_init_replaces_the_core_terminal():
    terminal = vt.Terminal((1, 0), vt.Rectangle((0, 0), (1, 1)))
    component = vt.Component("holder")
    component.add_terminal(terminal, "T")
    terminal.__init__((2, 0), vt.Circle(1, (0, 0)))
    held = component.terminals["T"]
    assert held is not terminal
    assert held.routing_layer == (1, 0)
    assert terminal.routing_layer == (2, 0)


def test_port_terminals(technology):
    port = vt.Port((0, 0), 90, technology.ports["CPW"])
    terminals = port.terminals()
    assert sorted(terminals) == ["gnd0", "gnd1", "signal"]
    signal = terminals["signal"]
    assert isinstance(signal, vt.Terminal)
    profile_width = 3.6
    assert signal.routing_layer == (5, 0)
    # A zero-width strip across the port, turned with the input direction.
    assert signal.size() == pytest.approx([profile_width, 0])
    assert signal.center() == pytest.approx([0, 0])
    assert port.terminals("signal") == signal
    assert port.terminals(name="missing") is None
    gnd = port.terminals("gnd0")
    assert gnd.x_mid == pytest.approx(6.20995, abs=1e-5)


def test_port_terminals_of_unnamed_profiles_are_empty(technology):
    port = vt.Port((0, 0), 0, technology.ports["Strip"])
    assert port.terminals() == {}
