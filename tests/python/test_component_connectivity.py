import math
import warnings

import numpy as np
import pytest

import veltrane as vt
from veltrane import extension


@pytest.fixture
def technology():
    return vt.basic_technology()


@pytest.fixture
def guide(technology):
    """A straight waveguide with optical ports at (0, 0) and (10, 0)."""
    component = vt.Component("GUIDE", technology)
    component.add_port(vt.Port((0, 0), 0, technology.ports["Strip"]), "in")
    component.add_port(vt.Port((10, 0), 180, technology.ports["Strip"]), "out")
    return component


@pytest.fixture
def pad(technology):
    """A metal pad with a terminal covering it."""
    component = vt.Component("PAD", technology)
    component.add((5, 0), vt.Rectangle((0, 0), (1, 1)))
    component.add_terminal(vt.Terminal((5, 0), vt.Rectangle((0, 0), (1, 1))), "T")
    return component


def test_netlist_of_a_chain(technology, guide):
    chain = vt.Component("CHAIN", technology)
    chain.add(vt.Reference(guide), vt.Reference(guide, (10, 0)))
    with pytest.warns(RuntimeWarning, match="These ports are not connected"):
        netlist = chain.get_netlist()
    assert list(netlist) == [
        "instances", "ports", "terminals", "connections", "butt couplings",
        "virtual connections", "nets", "virtual nets",
    ]
    assert [tuple(r.origin) for r in netlist["instances"]] == [(0, 0), (10, 0)]
    assert netlist["connections"] == [((0, "out", 1), (1, "in", 1))]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert chain.get_netlist(suppress_warnings=True)["ports"] == {}


def test_component_ports_and_added_reference_ports(technology, guide):
    chain = vt.Component("CHAIN", technology)
    chain.add(vt.Reference(guide), vt.Reference(guide, (10, 0)))
    ports = chain.disconnected_reference_ports()
    assert sorted(tuple(p.center) for p in ports) == [(0, 0), (20, 0)]
    assert chain.add_reference_ports() == ["P0", "P1"]
    assert chain.add_reference_ports() == []
    netlist = chain.get_netlist()
    assert netlist["ports"] == {(0, "in", 1): "P0", (1, "out", 1): "P1"}


def test_extracted_nets_join_pads_through_metal(technology, pad):
    top = vt.Component("TOP", technology)
    left, right = vt.Reference(pad), vt.Reference(pad, (5, 0))
    lonely = vt.Reference(pad, (0, 10))
    top.add(left, right, lonely)
    top.add((5, 0), vt.Rectangle((1, 0), (5, 1)))
    with pytest.warns(RuntimeWarning, match="'T' from reference to 'PAD' is dangling"):
        nets = top.extract_connectivity()
    assert nets == [[(left, "T", 0), (right, "T", 0)], [(lonely, "T", 0)]]
    with pytest.warns(RuntimeWarning, match="dangling"):
        netlist = top.get_netlist()
    assert netlist["nets"] == [[(0, "T"), (1, "T")], [(2, "T")]]


def test_option_errors(technology, pad):
    top = vt.Component("TOP", technology)
    top.add(vt.Reference(pad))
    with pytest.raises(ValueError, match="cannot be connected to itself"):
        top.extract_connectivity(connected_layers=[((1, 0), (1, 0))])
    with pytest.raises(TypeError, match="Argument 'excluded_layers' must be an iterable of layers."):
        top.extract_connectivity(excluded_layers=None)
    with pytest.raises(TypeError, match="must contain exactly 2 layers"):
        top.get_netlist(connected_layers=[((1, 0), (2, 0), (3, 0))])
    with pytest.raises(ValueError, match="Argument 'black_boxes' names no component 'NOPE'."):
        top.get_netlist(black_boxes=["NOPE"])
    assert top.extract_connectivity(conductive_layers=[]) == []
    with pytest.warns(RuntimeWarning, match="dangling"):
        assert top.extract_connectivity(black_boxes=["PAD"]) == [[(top.references[0], "T", 0)]]


def test_instance_maps(technology, guide):
    component = vt.Component("TOP", technology)
    component.add(vt.Reference(guide, columns=3, rows=2), vt.Reference(guide, columns=0),
                  vt.Reference(guide))
    mapping, instances = component.get_instance_maps()
    assert instances == [(0, k) for k in range(6)] + [(1, 0)]
    assert mapping == {key: i for i, key in enumerate(instances)}
    assert vt.Component("EMPTY", technology).get_instance_maps() == ({}, [])


def test_netlist_caches(technology, guide):
    extension._clear_netlist_caches()
    assert extension._netlist_cache_sizes() == (0, 0)
    chain = vt.Component("CHAIN", technology)
    chain.add(vt.Reference(guide), vt.Reference(guide, (10, 0)))
    first = chain.get_netlist(suppress_warnings=True)
    assert extension._netlist_cache_sizes() == (1, 1)
    second = chain.get_netlist(suppress_warnings=True)
    assert first["connections"] == second["connections"]
    extension._set_netlist_cache_capacity(0)
    extension._clear_netlist_caches()
    assert extension._netlist_cache_sizes() == (0, 0)
    extension._set_netlist_cache_capacity(64)


def test_boundary_terminal_names_the_instance_terminal(technology, pad):
    top = vt.Component("TOP", technology)
    top.add(vt.Reference(pad), vt.Reference(pad, (0, 10)))
    top.add_terminal(vt.Terminal((5, 0), vt.Rectangle((0, 0), (1, 1))), "A")
    with pytest.warns(RuntimeWarning, match="'T' from reference to 'PAD' is dangling"):
        netlist = top.get_netlist()
    assert netlist["terminals"] == {(0, "T"): "A"}
    assert netlist["nets"] == [[(0, "T")], [(1, "T")]]
    top.add_virtual_net([(top.references[1], "T"), "B"])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        netlist = top.get_netlist()
    assert netlist["virtual nets"] == [[(1, "T"), (None, "B")]]
    assert top.get_netlist(False, suppress_warnings=True)["virtual nets"] == []


def test_circuit_walks_through_a_deep_hierarchy(technology, pad):
    depth = 100000
    components = [vt.Component(f"C{i}", technology) for i in range(depth)]
    for parent, child in zip(components, components[1:]):
        parent.add(vt.Reference(child))
    components[-1].add(vt.Reference(pad))
    top = vt.Component("TOP", technology)
    deep = vt.Reference(components[0])
    top.add(deep, vt.Reference(pad, (0, 10)))
    with pytest.warns(RuntimeWarning, match="dangling"):
        nets = top.extract_connectivity()
    assert nets == [[(top.references[1], "T", 0)]]
    with pytest.warns(RuntimeWarning, match="dangling"):
        netlist = top.get_netlist()
    assert netlist["instances"][0].component is components[0]
    assert netlist["nets"] == [[(1, "T")]]
    assert top.disconnected_reference_ports() == []


def placed_ports(reference):
    """The ports of a reference placed by hand: (name, centre, direction, specification)."""
    angle = math.radians(reference.rotation)
    c, s = round(math.cos(angle)), round(math.sin(angle))
    ox, oy = reference.origin
    for name, port in reference.component.ports.items():
        x, y = port.center
        yield (name, (round(ox + c * x - s * y), round(oy + s * x + c * y)),
               (port.input_direction + reference.rotation) % 360, port.spec.description)


def random_walk_of_guides(rng, guides, count):
    """References of the guides laid along a random walk on a 10 um lattice: each guide starts
    where the previous one ended, straight on (either way round), turned by a quarter, or after
    a gap."""
    x, y, heading = 0, 0, 0
    references = []
    for _ in range(count):
        guide = guides[int(rng.integers(len(guides)))]
        step = ["forward", "reversed", "turned", "gap"][int(rng.integers(4))]
        if step == "turned":
            heading = (heading + 90 * int(rng.choice([-1, 1]))) % 360
        dx = 10 * round(math.cos(math.radians(heading)))
        dy = 10 * round(math.sin(math.radians(heading)))
        if step == "reversed":
            references.append(vt.Reference(guide, (x + dx, y + dy), rotation=heading + 180))
        elif step != "gap":
            references.append(vt.Reference(guide, (x, y), rotation=heading))
        x, y = x + dx, y + dy
    return references


@pytest.mark.parametrize("seed", range(6))
def test_port_pairs_match_a_brute_force_count(technology, seed):
    # Straight guides with strip or rib ends. Two ports at one place facing each other connect
    # when their profiles are the same and butt-couple otherwise; any other port stays
    # unconnected. Walks that put three ports at one place are drawn again (the pairing among
    # three is a question of order, not of counting).
    rng = np.random.default_rng(seed)
    strip, rib = technology.ports["Strip"], technology.ports["Rib"]
    guides = []
    for name, a, b in [("SS", strip, strip), ("SR", strip, rib), ("RR", rib, rib)]:
        guide = vt.Component(name, technology)
        guide.add_port(vt.Port((0, 0), 0, a), "in")
        guide.add_port(vt.Port((10, 0), 180, b), "out")
        guides.append(guide)
    while True:
        references = random_walk_of_guides(rng, guides, 16)
        at = {}
        for index, reference in enumerate(references):
            for name, centre, direction, profile in placed_ports(reference):
                at.setdefault(centre, []).append(((index, name, 1), direction, profile))
        if all(len(ports) <= 2 for ports in at.values()):
            break
    top = vt.Component("TOP", technology)
    top.add(*references)
    connections, butt_couplings = set(), set()
    for ports in at.values():
        if len(ports) == 2:
            (a, da, pa), (b, db, pb) = ports
            if (da - db) % 360 == 180:
                (connections if pa == pb else butt_couplings).add(frozenset((a, b)))
    netlist = top.get_netlist(suppress_warnings=True)
    assert {frozenset(pair) for pair in netlist["connections"]} == connections
    assert {frozenset(pair) for pair in netlist["butt couplings"]} == butt_couplings
    assert len(netlist["connections"]) == len(connections)
