import copy

import fathom
import numpy as np
import pytest

import veltrane as vt

CORE = fathom.Medium(permittivity=2.1)


@pytest.fixture
def technology():
    return vt.basic_technology()


@pytest.fixture
def strip(technology):
    return technology.ports["Strip"]


def fiber(center=(0, 0, 0), vector=(0, 0, 1)):
    return vt.FiberPort(center, vector, (2, 2), (-1, 1), [(vt.Circle(0.5, (0, 0)), CORE)])


def gaussian(center=(0, 0, 0), vector=(0, 0, 1)):
    return vt.GaussianPort(center, vector, 2.5, 1)


def test_automatic_names_count_3d_ports_as_optical(technology, strip):
    component = vt.Component("C", technology)
    assert component.add_port(vt.Port((0, 0), 0, strip)) == "P0"
    assert component.add_port(gaussian()) == "P1"
    assert component.add_port(fiber()) == "P2"
    assert component.add_port(vt.Port((1, 0), 0, strip)) == "P3"
    cpw = technology.ports["CPW"]
    assert component.add_port(vt.Port((0, 5), 90, cpw)) == "E0"


def test_added_ports_are_the_objects_given(technology):
    component = vt.Component("C", technology)
    port = fiber()
    assert component.add_port(port, "F") == "F"
    assert component.ports["F"] is port and component["F"] is port
    port.center = (1, 1, 1)
    assert np.allclose(component["F"].center, [1, 1, 1])


def test_names_are_unique_across_the_two_port_maps(technology, strip):
    component = vt.Component("C", technology)
    component.add_port(vt.Port((0, 0), 0, strip), "A")
    port3d = gaussian()
    component.add_port(port3d, "A")
    assert component.ports == {"A": port3d}
    planar = vt.Port((1, 0), 0, strip)
    component.add_port(planar, "A")
    assert list(component.ports) == ["A"] and component["A"] is planar
    replacement = fiber()
    component.add_port(gaussian(), "B")
    component.add_port(replacement, "B")
    assert component["B"] is replacement


def test_dicts_and_sequences_of_mixed_ports(technology, strip):
    component = vt.Component("C", technology)
    planar, port3d = vt.Port((0, 0), 0, strip), fiber()
    assert component.add_port({"X": port3d, "Y": planar}) == ["X", "Y"]
    assert component.add_port([gaussian(), planar], "S") == ["S0", "S1"]
    assert isinstance(component["S0"], vt.GaussianPort)
    assert component.add_port((gaussian(),)) == ["P4"]
    with pytest.raises(TypeError, match="Dictionary values must be instances of one of the port"):
        component.add_port({"Z": "port"})
    with pytest.raises(TypeError, match=r"Object 'port\[1\]' is not an instance of a port class."):
        component.add_port([fiber(), 1])
    with pytest.raises(TypeError, match="must be an instance of one of the port classes, or a"):
        component.add_port(3)


def test_ports_attribute_lists_planar_then_3d_ports(technology, strip):
    component = vt.Component("C", technology)
    component.add_port(fiber(), "A")
    component.add_port(vt.Port((0, 0), 0, strip), "Z")
    component.add_port(gaussian(), "B")
    assert list(component.ports) == ["Z", "A", "B"]


def test_select_ports(technology, strip):
    component = vt.Component("C", technology)
    component.add_port(gaussian(), "A")
    component.add_port(vt.Port((0, 0), 0, strip), "P")
    component.add_port(vt.Port((0, 5), 90, technology.ports["CPW"]), "E")
    optical = component.select_ports("optical")
    assert list(optical) == ["P", "A"] and optical["A"] is component["A"]
    assert list(component.select_ports("electrical")) == ["E"]


def test_remove_port_returns_the_3d_port(technology):
    component = vt.Component("C", technology)
    port = fiber()
    component.add_port(port, "F")
    assert component.remove_port("F") is port
    assert component.ports == {}
    assert component.remove_port("F") is None


def test_rename_and_index_with_terminals(technology):
    component = vt.Component("C", technology)
    port = gaussian()
    component.add_port(port, "G")
    component.rename_port("G", "H")
    assert component["H"] is port and component["G"] == []
    terminal = vt.Terminal((1, 0), vt.Rectangle((0, 0), (1, 1)))
    component.add_terminal(terminal, "H")
    assert component["H"] == [port, terminal]


def test_component_query_returns_placed_copies(technology):
    device = vt.Component("DEV", technology)
    port = fiber((1, 0, 2), (1, 0, 0))
    device.add_port(port, "F")
    top = vt.Component("TOP", technology)
    top.add_reference(vt.Reference(device, (10, 0), rotation=90))
    own = device.query("F")
    assert isinstance(own, vt.FiberPort) and own is not port and own == port
    placed = top.query("DEV", "F")
    assert isinstance(placed, vt.FiberPort)
    assert np.allclose(placed.center, [10, 1, 2]) and np.allclose(placed.input_vector, [0, 1, 0])
    device.add_port(gaussian(), "G")
    found = top.query("DEV", "F|G")
    assert [type(p) for p in found] == [vt.FiberPort, vt.GaussianPort]
    assert np.allclose(port.center, [1, 0, 2])


def test_reference_ports(technology, strip):
    device = vt.Component("DEV", technology)
    device.add_port(vt.Port((0, 0), 0, strip), "P")
    device.add_port(gaussian((1, 0, 0), (1, 0, 0)), "G")
    reference = vt.Reference(device, (0, 0), columns=2, spacing=(5, 0))
    placed = reference.get_ports("G")
    assert [type(p) for p in placed] == [vt.GaussianPort, vt.GaussianPort]
    assert np.allclose([p.center for p in placed], [[1, 0, 0], [6, 0, 0]])
    assert reference.get_ports("missing") == []
    everything = reference.get_ports()
    assert sorted(everything) == ["G", "P"] and len(everything["G"]) == 2
    assert isinstance(reference["G"], list) and len(reference["G"]) == 2
    single = vt.Reference(device, (0, 3))
    assert isinstance(single["G"], vt.GaussianPort)
    assert np.allclose(single["G"].center, [1, 3, 0])
    queried = single.query("G")
    assert isinstance(queried, vt.GaussianPort) and queried == single["G"]
    assert [type(p) for p in single.query("G|P")] == [vt.Port, vt.GaussianPort]


def test_reference_port_copies_are_independent(technology):
    device = vt.Component("DEV", technology)
    port = fiber()
    device.add_port(port, "F")
    placed = vt.Reference(device, (1, 0))["F"]
    placed.num_modes = 3
    placed.center = (5, 5, 5)
    assert port.num_modes == 1 and np.allclose(port.center, [0, 0, 0])


def test_component_copies_keep_3d_ports(technology):
    component = vt.Component("C", technology)
    port = fiber()
    component.add_port(port, "F")
    component.add_port(gaussian(), "G")
    for other in (component.copy(), copy.copy(component), copy.deepcopy(component),
                  component.copy(deep=True)):
        assert other == component
        assert isinstance(other["F"], vt.FiberPort) and other["F"] is not port
        assert other["F"] == port
    different = component.copy()
    different["G"].waist_radius = 4
    assert different != component


def test_component_equality_compares_3d_ports(technology):
    a, b = vt.Component("C", technology), vt.Component("C", technology)
    a.add_port(fiber(), "F")
    b.add_port(fiber(), "F")
    assert a == b
    b.add_port(fiber((0, 0, 1)), "F")
    assert a != b
