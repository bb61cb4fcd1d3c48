import copy

import numpy as np
import pytest

import veltrane as vt


@pytest.fixture
def technology():
    return vt.basic_technology()


def pad(x=0.0, y=0.0, layer=(5, 0)):
    return vt.Terminal(layer, vt.Rectangle((x, y), (x + 1, y + 1)))


def same_objects(held, expected):
    return len(held) == len(expected) and all(a is b for a, b in zip(held, expected))


def layer_structures(component, layer):
    return component.structures.get(layer, [])


def test_add_terminal_names(technology):
    component = vt.Component("C", technology)
    first = pad()
    assert component.add_terminal(first) == "T0"
    assert component.add_terminal(pad(1)) == "T1"
    assert component.add_terminal(pad(2), "GND") == "GND"
    assert component.add_terminal([pad(3), pad(4)], "A") == ["A0", "A1"]
    assert component.add_terminal([pad(5)]) == ["T5"]
    assert component.add_terminal({"B": pad(6)}) == ["B"]
    assert list(component.terminals) == ["A0", "A1", "B", "GND", "T0", "T1", "T5"]
    assert component.terminals["T0"] is first
    # Stored, not copied: moving the terminal moves the component's terminal.
    first.translate((10, 0))
    assert component.terminals["T0"].x_min == 10
    assert component.structures == {}


@pytest.mark.parametrize(
    "argument, message",
    [
        (1, "Argument 'terminal' must be a Terminal instance, or a sequence or dictionary of "
            "terminals."),
        ("T", "Object 'terminal\\[0\\]' is not a Terminal instance."),
        ([pad(), 3], "Object 'terminal\\[1\\]' is not a Terminal instance."),
        ({1: pad()}, "Dictionary keys must be strings, because they will be used as terminal "
                     "names."),
        ({"T": 1}, "Dictionary values must be Terminal instances."),
    ],
)
def test_add_terminal_refuses_other_objects(technology, argument, message):
    component = vt.Component("C", technology)
    with pytest.raises(TypeError, match=message):
        component.add_terminal(argument)


def test_add_terminal_structure_on_layers(technology):
    component = vt.Component("C", technology)
    first = pad(layer=(5, 0))
    component.add_terminal(first, "T", add_structure=True)
    assert same_objects(layer_structures(component, (5, 0)), [first.structure])
    second = pad(2, layer=(5, 0))
    component.add_terminal(second, "T", add_structure=True, structure_layer="SLAB")
    # The replaced terminal's structure leaves the layout, the new one is appended.
    assert (5, 0) not in component.structures
    assert same_objects(layer_structures(component, (3, 0)), [second.structure])
    with pytest.raises(ValueError, match=r"^Layer name not found in technology\.$"):
        component.add_terminal(pad(), add_structure=True, structure_layer="NOT_A_LAYER")


def test_remove_terminal(technology):
    component = vt.Component("C", technology)
    kept = pad()
    removed = pad(3)
    component.add_terminal(kept, "K", add_structure=True)
    component.add_terminal(removed, "R", add_structure=True)
    assert component.remove_terminal("missing") is None
    assert component.remove_terminal("K", remove_structure=False) is kept
    assert same_objects(layer_structures(component, (5, 0)), [kept.structure, removed.structure])
    assert component.remove_terminal("R") is removed
    assert same_objects(layer_structures(component, (5, 0)), [kept.structure])
    assert component.terminals == {}


def test_rename_terminal_swaps_and_follows_nets(technology):
    component = vt.Component("C", technology)
    a, b = pad(), pad(2)
    component.add_terminal({"A": a, "B": b})
    assert component.rename_terminal("A", "B") is component
    assert component.terminals["A"] is b and component.terminals["B"] is a
    component.rename_terminal("missing", "Z")
    assert sorted(component.terminals) == ["A", "B"]
    component.add_virtual_net(["A", "X"])
    component.add_virtual_net(["A", "C", "Y"])
    component.rename_terminal("A", "C")
    assert sorted(component.terminals) == ["B", "C"]
    assert component.virtual_nets == [
        [(None, "C", 0), (None, "X", 0)],
        [(None, "C", 0), (None, "Y", 0)],
    ]
    component.add_virtual_net(["B", "C"])
    component.rename_terminal("B", "D")
    assert component.virtual_nets[-1] == [(None, "D", 0), (None, "C", 0)]


def test_renaming_onto_a_member_of_the_same_net_drops_the_member(technology):
    component = vt.Component("C", technology)
    component.add_terminal(pad(), "A")
    component.add_virtual_net(["A", "Z"])
    component.rename_terminal("A", "Z")
    assert component.virtual_nets == []


def test_indexing_by_port_and_terminal_name(technology):
    component = vt.Component("C", technology)
    port = vt.Port((0, 0), 0, technology.ports["Strip"])
    terminal = pad()
    component.add_port(port, "X")
    component.add_terminal(terminal, "X")
    component.add_terminal(pad(), "ONLY")
    assert component["X"] == [port, terminal]
    assert component["X"][0] is port and component["X"][1] is terminal
    assert component["ONLY"] is component.terminals["ONLY"]
    assert component["missing"] == []
    with pytest.raises(TypeError, match="Indexing key must be a port or terminal name string."):
        component[0]


def test_copies_and_equality_carry_terminals(technology):
    component = vt.Component("C", technology)
    shared = pad()
    component.add_terminal({"A": shared, "B": shared})
    deep = copy.deepcopy(component)
    assert deep == component
    assert deep.terminals["A"] is deep.terminals["B"]
    assert deep.terminals["A"] is not shared
    deep.terminals["A"].translate((1, 0))
    assert deep != component
    other = vt.Component("C", technology)
    other.add_terminal({"A": pad(), "B": pad(layer=(5, 1))})
    assert other != component


def test_reference_places_terminals(technology):
    child = vt.Component("CHILD", technology)
    child.add_terminal(pad(), "T")
    child.add_terminal(pad(5), "U")
    reference = vt.Reference(child, (10, 0), rotation=90, rows=2, spacing=(0, 20))
    placed = reference.get_terminals("T")
    assert [t.bounds()[0].tolist() for t in placed] == [
        pytest.approx([9, 0]),
        pytest.approx([9, 20]),
    ]
    assert placed[0] is not child.terminals["T"]
    assert child.terminals["T"].x_min == 0
    assert reference.get_terminals("missing") == []
    everything = reference.get_terminals()
    assert sorted(everything) == ["T", "U"] and len(everything["U"]) == 2
    assert vt.Reference(child, columns=0).get_terminals() == {}
    assert len(reference["T"]) == 2
    single = vt.Reference(child, (1, 1))
    assert isinstance(single["T"], vt.Terminal)
    assert single["T"].x_min == 1


def test_query_returns_terminals_after_ports(technology):
    child = vt.Component("CHILD", technology)
    child.add_port(vt.Port((0, 0), 0, technology.ports["Strip"]), "E")
    child.add_terminal(pad(), "E")
    top = vt.Component("TOP", technology)
    top.add(vt.Reference(child, (0, 5)))
    port, terminal = top.query("CHILD", "E")
    assert isinstance(port, vt.Port) and isinstance(terminal, vt.Terminal)
    assert terminal.y_min == 5
    top.add_terminal(pad(), "OWN")
    own = top.query("OWN")
    assert isinstance(own, vt.Terminal) and own is not top.terminals["OWN"]
    assert own == top.terminals["OWN"]


def waveguide(technology, name, x0, x1):
    component = vt.Component(name, technology)
    component.add(
        "WG_CORE", vt.Rectangle((x0, -0.25), (x1, 0.25)),
        "WG_CLAD", vt.Rectangle((x0, -1.25), (x1, 1.25)),
    )
    return component


def port_summary(ports):
    return [(p.center.tolist(), p.input_direction % 360) for p in ports]


def test_detect_ports_on_a_straight_waveguide(technology):
    component = waveguide(technology, "WG", 0, 10)
    ports = component.detect_ports(["Strip"])
    assert port_summary(ports) == [([0, 0], 0), ([10, 0], 180)]
    assert all(p.spec is technology.ports["Strip"] for p in ports)
    assert component.ports == {}
    # A port specification listed twice reports its ports twice.
    assert len(component.detect_ports([technology.ports["Strip"], "Strip"])) == 4
    # Every specification of the technology: the rib profile finds no slab.
    assert port_summary(component.detect_ports()) == [([0, 0], 0), ([10, 0], 180)]
    within = component.detect_ports(["Strip"], bounds=[(5, -5), (12, 5)])
    assert port_summary(within) == [([10, 0], 180)]


def test_detect_ports_skips_existing_and_internal_ports(technology):
    second = waveguide(technology, "WG2", 10, 20)
    joined = vt.Component("JOINED", technology)
    joined.add(vt.Reference(waveguide(technology, "A", 0, 10)), vt.Reference(second))
    assert port_summary(joined.detect_ports(["Strip"])) == [([0, 0], 0), ([20, 0], 180)]
    kept = joined.detect_ports(["Strip"], skip_internal_connections=False)
    assert sorted(port_summary(kept)) == sorted(
        [([0, 0], 0), ([10, 0], 0), ([10, 0], 180), ([20, 0], 180)]
    )
    joined.add_port(vt.Port((0, 0), 0, technology.ports["Strip"]))
    assert port_summary(joined.detect_ports(["Strip"])) == [([20, 0], 180)]


def test_detect_ports_on_the_boundary(technology):
    component = waveguide(technology, "WG", 0, 10)
    assert port_summary(component.detect_ports(["Strip"], on_boundary="-x")) == [([0, 0], 0)]
    assert port_summary(component.detect_ports(["Strip"], on_boundary="+x")) == [([10, 0], 180)]
    assert len(component.detect_ports(["Strip"], on_boundary="x")) == 2
    assert component.detect_ports(["Strip"], on_boundary="y") == []
    assert vt.Component("EMPTY", technology).detect_ports(on_boundary="xy") == []
    # A margin past the coordinate range makes each strip the whole component.
    wide = component.detect_ports(["Strip"], on_boundary="-x", boundary_margin=-1e20)
    assert port_summary(wide) == [([0, 0], 0), ([10, 0], 180)]


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"bounds": [(0, 0), (1, 1), (2, 2)]}, TypeError,
         "'bounds' must be a sequence of exactly 2 points, 3 found."),
        ({"specs": 1}, TypeError, "'specs' must be an iterable of 'PortSpec' instances."),
        ({"specs": [1]}, TypeError,
         "All items in 'specs' must be strings or instances of 'PortSpec'."),
        ({"specs": ["Missing"]}, RuntimeError,
         "Port specification 'Missing' not found in component's technology."),
        ({"on_boundary": "z"}, ValueError,
         "Argument 'on_boundary' must be one of 'xy', 'x', '\\+x', '-x', 'y', '-y', '\\+y'."),
    ],
)
def test_detect_ports_refuses_bad_arguments(technology, kwargs, error, message):
    component = waveguide(technology, "WG", 0, 10)
    with pytest.raises(error, match=message):
        component.detect_ports(**kwargs)
