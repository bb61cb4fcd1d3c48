import copy
import warnings

import pytest

import veltrane as vt


@pytest.fixture
def technology():
    return vt.basic_technology()


def pad():
    return vt.Terminal((5, 0), vt.Rectangle((0, 0), (1, 1)))


@pytest.fixture
def device(technology):
    """A component with a planar port of each classification and a plain terminal."""
    component = vt.Component("DEVICE", technology)
    component.add_port(vt.Port((0, 0), 0, technology.ports["Strip"]), "P0")
    component.add_port(vt.Port((5, 0), 180, technology.ports["Strip"]), "P1")
    component.add_port(vt.Port((0, 5), 90, technology.ports["CPW"]), "E0")
    component.add_terminal(pad(), "T")
    return component


@pytest.fixture
def top(technology, device):
    """Instances 0 and 1 from a 1 x 2 array, instance 2 from a single reference."""
    component = vt.Component("TOP", technology)
    component.add(vt.Reference(device, rows=2, spacing=(0, 10)), vt.Reference(device, (20, 0)))
    return component


def test_connections_by_instance(top):
    array, single = top.references
    assert top.add_virtual_connection_by_instance(1, "P1", 2, "P0") is top
    assert top.virtual_connections == [((array, "P1", 1), (single, "P0", 0))]
    assert top.virtual_connections_by_instance == [((1, "P1"), (2, "P0"))]
    assert top.remove_virtual_connection_by_instance(3, "P1") is False
    assert top.remove_virtual_connection_by_instance(2, "P1") is False
    assert top.remove_virtual_connection_by_instance(2, "P0") is True
    assert top.virtual_connections == []


def test_instances_skip_references_without_instances(technology, device):
    component = vt.Component("TOP", technology)
    component.add(vt.Reference(device, columns=0), vt.Reference(device, columns=3))
    empty, array = component.references
    component.add_virtual_connection_by_instance(0, "P0", 2, "P1")
    assert component.virtual_connections == [((array, "P0", 0), (array, "P1", 2))]
    component.add_virtual_connection(empty, "P0", array, "P1")
    assert component.virtual_connections_by_instance == [((0, "P0"), (2, "P1"))]


def test_connection_by_instance_out_of_range_warns(top):
    with pytest.warns(RuntimeWarning, match="^Virtual connection between instances 0 and 3 is "
                                            "invalid for component with 3 valid instances.$"):
        assert top.add_virtual_connection_by_instance(0, "P0", 3, "P1") is top
    assert top.virtual_connections == []


@pytest.mark.parametrize(
    "method, arguments, message",
    [
        ("add_virtual_connection_by_instance", (-1, "P0", 0, "P1"),
         "Argument 'instance_index0' may not be negative."),
        ("add_virtual_connection_by_instance", (0, "P0", -1, "P1"),
         "Argument 'instance_index1' may not be negative."),
        ("remove_virtual_connection_by_instance", (-1, "P0"),
         "Argument 'instance_index' may not be negative."),
        ("remove_virtual_net_by_instance", (-1, "T"),
         "Argument 'instance_index' may not be negative."),
    ],
)
def test_negative_instance_indices(top, method, arguments, message):
    with pytest.raises(ValueError, match=message):
        getattr(top, method)(*arguments)


def test_invalid_virtual_connections(technology, top, device):
    array, single = top.references
    stray = vt.Reference(device)
    top.add_virtual_connection(array, "P0", single, "P1")  # valid
    top.add_virtual_connection(array, "P0", stray, "P1")  # reference not in the component
    top.add_virtual_connection(array, "P0", array, "P1", 0, 2)  # repetition out of range
    top.add_virtual_connection(array, "NONE", single, "P1")  # missing port
    top.add_virtual_connection(array, "P0", single, "E0")  # one mode each: valid
    assert top.invalid_virtual_connections() == top.virtual_connections[1:4]
    two_modes = vt.PortSpec("two", 2, (-1, 1), num_modes=2,
                            path_profiles=[(0.5, 0, (2, 0))])
    device.add_port(vt.Port((9, 0), 180, two_modes), "M")
    top.add_virtual_connection(array, "P0", single, "M", 1, 0)
    assert top.invalid_virtual_connections()[-1] == ((array, "P0", 1), (single, "M", 0))
    assert vt.Component("EMPTY", technology).invalid_virtual_connections() == []


def test_declared_nets(top):
    array, single = top.references
    assert top.add_virtual_net([(array, "T", 1), (single, ("E0", "signal")), "OUT"]) is top
    top.add_virtual_net(["A", "B"])
    assert top.virtual_nets == [
        [(array, "T", 1), (single, ("E0", "signal"), 0), (None, "OUT", 0)],
        [(None, "A", 0), (None, "B", 0)],
    ]
    # A plain terminal name is not looked up.
    top.add_virtual_net([(array, "anything"), (None, "X")])
    assert len(top.virtual_nets) == 3


def test_nets_follow_copies_and_reference_removal(top):
    array, single = top.references
    top.add_virtual_net([(array, "T", 1), (single, "T"), "OUT"])
    top.add_virtual_net([(array, "T", 0), (single, "T")])
    deep = copy.deepcopy(top)
    assert deep == top
    assert deep.virtual_nets[0][0][0] is deep.references[0]
    top.remove(single)
    assert top.virtual_nets == [[(array, "T", 1), (None, "OUT", 0)]]


@pytest.mark.parametrize(
    "terminals, error, message",
    [
        (5, TypeError, "Argument 'terminals' must be a sequence of \\(reference, terminal\\) "
                       "tuples."),
        (["A"], ValueError, "A net must join at least two terminals."),
        (["A", 3], TypeError, "Each net member must be a '\\(reference, terminal\\[, "
                              "repetition_index\\]\\)' tuple, or a string naming a component "
                              "boundary terminal."),
        (["A", ""], ValueError, "A terminal name may not be empty."),
        (["A", (None, ("", "T"))], TypeError, "A port terminal must be a '\\(port_name, "
                                             "terminal_name\\)' tuple of non-empty strings."),
        (["A", (None, ("P", 1))], TypeError, "A port terminal must be a"),
        (["A", (None, ("P", ""))], ValueError, "A terminal name may not be empty."),
        (["A", (None, 3)], TypeError, "A terminal must be a terminal name or a '\\(port_name, "
                                      "terminal_name\\)' tuple."),
        (["A", (None, b"AB")], TypeError, "A terminal must be a terminal name"),
        (["A", (None, "B", -1)], ValueError, "A repetition index may not be negative."),
        (["A", ("ref", "B")], TypeError, "Each terminal must be a '\\(Reference \\| None, "
                                         "terminal\\[, repetition_index\\]\\)' tuple."),
        (["A", (None, "B", 1)], ValueError,
         "A component boundary terminal cannot have a repetition index."),
        (["A", "B\x1d"], ValueError, "A boundary terminal name may not contain the group "
                                     "separator control character"),
        (["A", (None, ("E0", "signal"))], ValueError, "Component 'TOP' has no port 'E0'."),
        (["A", "A"], ValueError, "A net may not contain duplicate terminals."),
        (["A", (None, "A", 0)], ValueError, "A net may not contain duplicate terminals."),
    ],
)
def test_add_virtual_net_refuses(top, terminals, error, message):
    with pytest.raises(error, match=message):
        top.add_virtual_net(terminals)
    assert top.virtual_nets == []


def test_add_virtual_net_checks_references(top, device):
    array, single = top.references
    with pytest.raises(ValueError, match="Each Reference in a net must already be added to this "
                                         "component."):
        top.add_virtual_net([(vt.Reference(device), "T"), "A"])
    with pytest.raises(ValueError, match="A net terminal repetition index is out of range."):
        top.add_virtual_net([(array, "T", 2), "A"])
    with pytest.raises(ValueError, match="^Component 'DEVICE' has no port 'P9'.$"):
        top.add_virtual_net([(single, ("P9", "T")), "A"])
    with pytest.raises(ValueError, match="^Port 'P0' has no terminal 'T'.$"):
        top.add_virtual_net([(single, ("P0", "T")), "A"])
    with pytest.raises(TypeError, match=r"^function takes at least 2 arguments \(1 given\)$"):
        top.add_virtual_net([(single,), "A"])
    with pytest.raises(
        TypeError, match=r"^Component\.add_virtual_net\(\) takes no keyword arguments$"
    ):
        top.add_virtual_net(terminals=[(single, "T"), "A"])
    assert top.virtual_nets == []


def test_remove_virtual_net(top):
    array, single = top.references
    top.add_virtual_net([(array, "T", 1), "GND"])
    top.add_virtual_net(["GND", (single, ("E0", "signal"))])
    top.add_virtual_net(["A", "B"])
    assert top.remove_virtual_net("GND") is True
    assert top.virtual_nets == [[(None, "A", 0), (None, "B", 0)]]
    top.add_virtual_net([(array, "T", 1), "GND"])
    assert top.remove_virtual_net(None, "GND") is True
    assert top.remove_virtual_net(None, "GND") is False
    top.add_virtual_net([(array, "T", 1), (single, ("E0", "signal"))])
    assert top.remove_virtual_net(array, "T") is False
    assert top.remove_virtual_net(single, ("E0", "signal")) is True
    assert len(top.virtual_nets) == 1


def test_remove_virtual_net_member(top):
    array, single = top.references
    top.add_virtual_net(["A", "B", "C"])
    top.add_virtual_net(["A", (single, "T")])
    assert top.remove_virtual_net_member("A") is True
    assert top.virtual_nets == [[(None, "B", 0), (None, "C", 0)]]
    assert top.remove_virtual_net_member("A") is False
    assert top.remove_virtual_net_member(None, "C") is True
    assert top.virtual_nets == []


def test_remove_virtual_net_by_instance(top):
    array, single = top.references
    top.add_virtual_net([(array, "T", 1), "A"])
    top.add_virtual_net([(single, ("E0", "signal")), "B"])
    assert top.remove_virtual_net_by_instance(0, "T") is False
    assert top.remove_virtual_net_by_instance(3, "T") is False
    assert top.remove_virtual_net_by_instance(1, "T") is True
    assert top.remove_virtual_net_by_instance(2, ("E0", "signal")) is True
    assert top.virtual_nets == []


@pytest.mark.parametrize(
    "method, arguments, error, message",
    [
        ("remove_virtual_net", (3,), TypeError,
         "A single argument must be a string naming a component boundary terminal."),
        ("remove_virtual_net", (None, None), TypeError, "A terminal must be a terminal name"),
        ("remove_virtual_net", (None, "T", -1), ValueError,
         "Argument 'repetition_index' may not be negative."),
        ("remove_virtual_net", (None, "T", 1), ValueError,
         "A component boundary terminal cannot have a repetition index."),
        ("remove_virtual_net", ("ref", "T"), TypeError,
         "Argument 'reference' must be a 'Reference' instance or None."),
        ("remove_virtual_net_member", ("ref", "T"), TypeError,
         "Argument 'reference' must be a 'Reference' instance, a string, or None."),
        ("remove_virtual_net_member", (None, ""), ValueError,
         "A terminal name may not be empty."),
        ("remove_virtual_net_by_instance", (0, 1), TypeError,
         "A terminal must be a terminal name"),
    ],
)
def test_net_removal_refuses(top, method, arguments, error, message):
    with pytest.raises(error, match=message):
        getattr(top, method)(*arguments)


def test_warnings_filter_turns_the_by_instance_warning_into_an_error(top):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(
            RuntimeWarning,
            match=r"^Virtual connection between instances 0 and 9 is invalid for component with "
            r"3 valid instances\.$",
        ):
            top.add_virtual_connection_by_instance(0, "P0", 9, "P1")
    assert top.virtual_connections == []
