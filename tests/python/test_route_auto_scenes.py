"""_route_auto on the scenes designers draw: open fields at every grid, a bus through the gaps of a
wall, and the ports of the routes it builds."""

import itertools
import math
import os
import re
import sys

import pytest
import shapely
from shapely.ops import unary_union

import veltrane as vt

sys.path.insert(0, os.path.dirname(__file__))
import routing_sections  # noqa: E402
from routing_scenes import (  # noqa: E402
    _crossing, block_scene, named_blockers, random_scene, route_pieces, route_scene, route_shapes,
    routes_alone, spacing_faults,
)
from test_route_auto import argument_values, arguments, device  # noqa: E402
from test_route_clearance import PREFIX, joined  # noqa: E402
from test_route_matching import spine_length  # noqa: E402

ext = vt.extension


def open_field(technology, dx, dy):
    """One net from a port facing -x at the origin to a port facing +x at (dx, dy), nothing else."""
    strip = technology.ports["Strip"]
    source = vt.Component("SOURCE", technology)
    source.add_port(vt.Port((0, 0), 180, strip), "P")
    target = vt.Component("TARGET", technology)
    target.add_port(vt.Port((0, 0), 0, strip), "P")
    top = vt.Component("TOP", technology)
    a, b = vt.Reference(source, (0, 0)), vt.Reference(target, (dx, dy))
    top.add(a, b)
    return top, [((a, "P", 0), (b, "P", 0))], routing_sections.bend(5.0, strip)


@pytest.mark.parametrize("dx, dy", [(1000, 300), (10000, 3000)])
def test_open_fields_route_at_every_grid_and_coarser_is_no_more_work(dx, dy):
    technology = vt.basic_technology()
    iterations = {}
    for grid in (0.5, 1.0, 2.0):
        top, nets, bend = open_field(technology, dx, dy)
        result = ext._route_auto(
            *arguments(top, nets, bend, grid_size=grid, max_iterations=50000)
        )
        (route,) = result["routes"]
        assert route["failure_message"] == "", (grid, route["failure_message"])
        iterations[grid] = route["iterations"]
        # The route is built end to end: its length is at least the straight distance.
        (piece,) = [r.component for r in top.references if r.component.name.startswith("route_")]
        assert ext._route_length(piece, (2, 0), None) >= math.hypot(dx, dy) - 1e-6
    assert iterations[2.0] <= iterations[1.0] <= iterations[0.5] * 1.01


def test_route_ports_face_in_directions_below_a_full_turn():
    technology = vt.basic_technology()
    strip = technology.ports["Strip"]
    top = vt.Component("TOP", technology)
    # Ports facing every axis direction, so that the route ends turn through 0, 90, 180 and 270.
    left = device(technology, "LEFT", +1, [0, 12])
    right = device(technology, "RIGHT", -1, [2, 20])
    lower = vt.Component("LOWER", technology)
    lower.add((2, 0), vt.Rectangle((0, -10), (10, 0)))
    lower.add_port(vt.Port((5, 0), 270, strip))
    a, b, c = vt.Reference(left, (0, 0)), vt.Reference(right, (80, 0)), vt.Reference(lower, (40, -60))
    top.add(a, b, c)
    nets = [((a, "P0", 0), (b, "P0", 0)), ((c, "P0", 0), (a, "P1", 0))]
    result = ext._route_auto(*arguments(top, nets, routing_sections.bend(5.0, strip), obstacles=[a, b, c]))
    assert result["successful_nets"] == 2, [r["failure_message"] for r in result["routes"]]
    directions = [
        port.input_direction
        for component in [top] + [r.component for r in top.references]
        for port in component.ports.values()
    ]
    assert directions and all(0 <= d < 360 for d in directions), directions


def three_nets_values(offset, **overrides):
    """Three nets from ports at a 4 µm pitch up to ports at a 5 µm pitch, 30 µm higher and 110 µm
    further, past a block between the devices. Returns the container, the `_route_auto` values
    by name and the device ports."""
    technology = vt.basic_technology()
    strip = technology.ports["Strip"]
    left = device(technology, "LEFT", +1, [0, 4, 8], size=(10, 13))
    right = device(technology, "RIGHT", -1, [0, 5, 10], size=(10, 15))
    top = vt.Component("TOP", technology)
    a, b = vt.Reference(left, (0, 0)), vt.Reference(right, (120, 30))
    top.add(a, b)
    nets = [((a, f"P{i}", 0), (b, f"P{i}", 0)) for i in range(3)]
    values = dict(obstacles=[a, b, vt.Rectangle((50, 5), (60, 25))], collision_offset=offset,
                  max_iterations=20000, max_reroute_rounds=2)
    values.update(overrides)
    ports = [p for r in (a, b) for ports in r.get_ports().values() for p in ports]
    return top, argument_values(top, nets, routing_sections.bend(5.0, strip), **values), ports


def three_nets_past_a_block(offset, **overrides):
    """The three nets of `three_nets_values` routed. Returns the container, the result, the
    device ports and the shapely outlines of the devices and of the block."""
    top, values, ports = three_nets_values(offset, **overrides)
    result = route_scene(values)
    devices = [shapely.box(0, -5, 10, 13), shapely.box(120, 25, 130, 45)]
    return top, result, ports, devices, shapely.box(50, 5, 60, 25)


# Net 0 turns up across the way out of net 1's port. Ripped up for net 1, it comes back there
# once net 1 has failed against net 2 near its target, and a round that reroutes net 1 with net 2
# alone leaves net 1 closed in by net 0 again: from 1.99 to 2 µm, where the grid keeps net 1 off
# net 2's S-bend, net 1 was lost although routes keeping the offset exist.
@pytest.mark.parametrize("offset", [1.5, 1.99, 2.0, 2.5, 3.0])
def test_nets_that_block_each_other_in_turn_all_route(offset):
    top, result, ports, devices, block = three_nets_past_a_block(offset)
    routes = result["routes"]
    assert result["successful_nets"] == 3, [r["failure_message"] for r in routes]
    zones = port_zones(ports, offset)
    shapes = {}
    for reference in top.references:
        name = reference.component.name
        if name.startswith("route_auto_"):
            shapes[int(name.split("_")[2])] = outline(reference.component.get_structures((2, 0)))
    assert sorted(shapes) == [0, 1, 2]
    for key, shape in shapes.items():
        assert shape.distance(block) >= offset - 1e-3, key
        for device_outline in devices:
            assert shape.difference(zones).distance(device_outline) >= offset - 1e-3, key
    assert_spaced_outside(shapes, zones, offset)


def port_zones(ports, offset):
    """Where routes may come closer beside their ports: within the offset and a port width of
    them."""
    width = vt.basic_technology().ports["Strip"].width
    return unary_union([shapely.Point(p.center).buffer(offset + width, cap_style="square")
                        for p in ports])


def assert_spaced_outside(shapes, zones, offset):
    """The route outlines (by net) keep the offset from each other outside the zones."""
    for (k1, s1), (k2, s2) in itertools.combinations(shapes.items(), 2):
        assert s1.difference(zones).distance(s2.difference(zones)) >= offset - 1e-3, (k1, k2)


def container_contents(top):
    """The names of the container's references, in order, and its port names."""
    return [r.component.name for r in top.references], sorted(top.ports)


def assert_holds_the_built_routes(top, before, result):
    """The container holds what it held before the call (`container_contents` then), then the
    pieces of the routes of exactly the nets reported routed, each piece once, and two ports of
    each such net."""
    names, ports = container_contents(top)
    old_names, old_ports = before
    assert names[:len(old_names)] == old_names
    added = [name for name in names[len(old_names):] if name != "CROSS"]
    assert len(added) == len(set(added)), added
    pieces = {}
    for name in added:
        # route_auto_<key>, and route_auto_<key>_<index> for every piece after the first
        _, _, key, *index = name.split("_")
        pieces.setdefault(int(key), []).append(int(index[0]) if index else 0)
    routed = sorted(r["net_key"] for r in result["routes"] if r["success"])
    assert sorted(pieces) == routed, (sorted(pieces), routed)
    for key, indices in pieces.items():
        assert sorted(indices) == list(range(len(indices))), (key, indices)
    assert set(old_ports) <= set(ports)
    assert len(ports) == len(old_ports) + 2 * len(routed)


def assert_given_up_where_closed_in(make_values, top, result):
    """Every net the router gave up lists in `blocking_nets` the nets its message names, and in a
    fresh copy of its scene (`make_values()` gives its values) routes on its own with the built
    routes of every other net as obstacles: taking the named routes away lets it through. In a
    scene without crossings it fails on its own with all built routes as obstacles (a search that
    may cross routes has more ways to try than one that meets them as obstacles, so its budget
    can run out where theirs does not). That holds too where the build took routes away for their
    spacing: nets given up while routes stood in their way are searched again without them.
    Returns the given-up nets and the nets each names."""
    pieces = route_pieces(top)
    crossing_free = make_values()["max_crossings"] == 0
    given_up = {}
    for route in result["routes"]:
        message = route["failure_message"]
        if route["success"] or not message.startswith("No path found"):
            continue
        net, named = route["net_key"], route["blocking_nets"]
        assert named == named_blockers(message), (net, message)
        assert all(key in pieces for key in named), (net, named)
        if named:
            others = [key for key in pieces if key not in named]
            assert routes_alone(make_values, net, route_shapes(pieces, others)), (net, named)
        if crossing_free:
            assert not routes_alone(make_values, net, route_shapes(pieces, pieces)), net
        given_up[net] = named
    return given_up


def test_a_net_whose_way_other_routes_close_off_names_them():
    # Without rerouting, net 0 turns up across the way out of net 1's port, and once net 2 is
    # routed too their routes leave net 1's search no move: the message names the routes that
    # close its way in the finished layout.
    top, result, _, _, _ = three_nets_past_a_block(2.0, max_reroute_rounds=0)
    given_up = assert_given_up_where_closed_in(
        lambda: three_nets_values(2.0, max_reroute_rounds=0)[1], top, result)
    assert list(given_up) == [1] and given_up[1], result["routes"][1]["failure_message"]
    assert re.fullmatch(r"No path found after \d+ iterations\. The routes? of nets? .* its way\.",
                        result["routes"][1]["failure_message"])


def facing_bus(**overrides):
    """Eight nets across a 182 µm gap between two blocks facing each other, from ports at a 2 µm
    pitch on the right edge of one to ports at the same pitch, 20.573 µm higher, on the left edge
    of the other. Returns the container and the `_route_auto` values by name."""
    technology = vt.basic_technology()
    strip = technology.ports["Strip"]
    blocks = []
    for name, side, ys in (("LEFT", +1, [2.0 * i for i in range(8)]),
                           ("RIGHT", -1, [20.573 + 2.0 * i for i in range(8)])):
        block = vt.Component(name, technology)
        block.add((2, 0), vt.Rectangle((0, -10), (10, 44.57)))
        for i, y in enumerate(ys):
            block.add_port(vt.Port((10 if side > 0 else 0, y), 180 if side > 0 else 0, strip),
                           f"P{i}")
        blocks.append(block)
    top = vt.Component("TOP", technology)
    a, b = vt.Reference(blocks[0], (0, 0)), vt.Reference(blocks[1], (192, 0))
    top.add(a, b)
    nets = [((a, f"P{i}", 0), (b, f"P{i}", 0)) for i in range(8)]
    values = dict(obstacles=[a, b], grid_size=0.5, collision_offset=0.5, max_reroute_rounds=3)
    values.update(overrides)
    return top, argument_values(top, nets, routing_sections.bend(5.0, strip), **values)


# The middle net used to be given up after a search in the layout of its last round that named
# net 3, whose route alone lets it through: against the finished routes it routes, and keeps the
# offset like the others.
def test_a_net_given_up_while_the_finished_routes_let_it_through_routes():
    top, values = facing_bus()
    result = route_scene(values)
    routes = result["routes"]
    assert result["successful_nets"] == 8, [r["failure_message"] for r in routes]
    assert_routes_clean(top, result, values["obstacles"], offset=0.5)
    pieces = route_pieces(top)
    for (a, p, _), (b, q, _) in values["nets"]:
        ends = [r.get_ports()[name][0].center for r, name in ((a, p), (b, q))]
        net = int(p[1:])
        assert joined([outline(route_shapes(pieces, [net]))], *ends), net


# Every sixth seeded scene, every twelfth with ten times the budget, and scenes that used to go
# wrong: given-up nets that had a way past the finished routes (347), or listed nets whose routes
# alone let them through (16, 52, 164, 249, 393, 423, 480, 576); with a larger budget, a net that
# named a route the build then took away, and one given up beside it that routes once it is gone
# (33), and one whose search of the finished layout ran out of iterations after a route had
# turned it away (266).
@pytest.mark.parametrize("seed, max_iterations", [
    *((seed, None) for seed in range(0, 600, 6)),
    *((seed, 200000) for seed in range(3, 600, 12)),
    (16, None), (33, 200000), (52, None), (164, None), (249, None), (347, None), (393, None),
    (423, None), (266, None),
])
def test_given_up_nets_are_closed_in_by_the_routes_they_name(seed, max_iterations):
    def make_values():
        _, values, _ = random_scene(seed)
        values["max_iterations"] = max_iterations or values["max_iterations"]
        return values

    values = make_values()
    result = route_scene(values)
    assert_given_up_where_closed_in(make_values, values["component"], result)


SCENES = {"random": random_scene, "block": block_scene}


# Every fourteenth seeded scene of each generator, and scenes where the rounds used to lose nets
# that one plain pass routes: in the search (random 27 to 488, block 115, 169 and 276, crossing
# scenes), or in the build, which refused for its spacing a route that only the rounds found
# (random 503). The container holds the kept routes alone, once.
@pytest.mark.parametrize("generator, seed", [
    *(("random", seed) for seed in [*range(0, 600, 14), 27, 104, 127, 235, 265, 365, 457, 488,
                                    503]),
    *(("block", seed) for seed in [*range(0, 300, 14), 115, 169, 276]),
])
def test_reroute_rounds_route_no_fewer_nets_than_a_plain_pass(generator, seed):
    results = {}
    for rounds in (0, 3):
        top, values, blocks = SCENES[generator](seed)
        values["max_reroute_rounds"] = rounds
        before = container_contents(top)
        results[rounds] = route_scene(values)
        assert_holds_the_built_routes(top, before, results[rounds])
    assert results[3]["successful_nets"] >= results[0]["successful_nets"]
    assert spacing_faults(top, values, blocks) == []


def block_pair(left_box, left_ports, right_box, right_ports):
    """Two blocks on the routing layer with Strip ports facing each other: on the right edge of
    the left block and on the left edge of the right one (boxes and ports in chip coordinates).
    Returns the container and the references."""
    technology = vt.basic_technology()
    strip = technology.ports["Strip"]
    top = vt.Component("TOP", technology)
    references = []
    for name, box, ports, direction in (("LEFT", left_box, left_ports, 180),
                                        ("RIGHT", right_box, right_ports, 0)):
        block = vt.Component(name, technology)
        block.add((2, 0), vt.Rectangle(*box))
        for i, position in enumerate(ports):
            block.add_port(vt.Port(position, direction, strip), f"P{i}")
        references.append(vt.Reference(block))
    top.add(*references)
    return top, references


def rising_pair(rounds):
    """Four nets from ports at a 2 µm pitch up to ports 30.192 µm higher, 66 µm across, past a
    block beside the upper ports. Returns the container and the `_route_auto` values."""
    top, (a, b) = block_pair(((0, -10), (10, 46.19)), [(10, 2 * i) for i in range(4)],
                             ((76, -10), (86, 46.19)), [(76, 30.192 + 2 * i) for i in range(4)])
    nets = [((a, f"P{i}", 0), (b, f"P{i}", 0)) for i in range(4)]
    strip = vt.basic_technology().ports["Strip"]
    return top, argument_values(
        top, nets, routing_sections.bend(5.0, strip),
        obstacles=[a, b, vt.Rectangle((27.25, 39.62), (32.85, 50.70))], grid_size=0.5,
        use_s_bends=False, collision_offset=1.5, max_iterations=20000, max_reroute_rounds=rounds)


# The rounds' searches used up the budgets of nets 1 to 3, so net 2, which routes in a few dozen
# iterations against net 0's route, was given up without a search of the finished layout.
def test_reroute_rounds_keep_the_nets_one_pass_routes():
    routed = {}
    for rounds in (0, 1, 3):
        top, values = rising_pair(rounds)
        result = route_scene(values)
        routed[rounds] = [r["net_key"] for r in result["routes"] if r["success"]]
        assert_routes_clean(top, result, values["obstacles"], offset=1.5)
    assert routed[0] == [0, 2]
    assert routed[1] == routed[3] == routed[0], routed


def crossing_bus(rounds):
    """Five nets across a 130 µm gap between two blocks, two of them (0 and 3) over the others
    through a crossing: L0 to R4, L1 to R1, L2 to R2, L3 to R0 and L4 to R3. Returns the
    container and the `_route_auto` values."""
    top, (a, b) = block_pair(((0, -10), (10, 58)), [(10, y) for y in (0, 5, 8, 13, 16)],
                             ((140, -10), (150, 58)), [(140, y) for y in (0, 6, 14, 22, 48)])
    ends = [(0, 4), (1, 1), (2, 2), (3, 0), (4, 3)]
    nets = [((a, f"P{i}", 0), (b, f"P{j}", 0)) for i, j in ends]
    technology = vt.basic_technology()
    return top, argument_values(
        top, nets, routing_sections.bend(5.0, technology.ports["Strip"]), obstacles=[a, b],
        crossing=_crossing(technology), max_crossings=10, grid_size=1.0, collision_offset=2.0,
        use_s_bends=False, crossing_cost=20.0, max_reroute_rounds=rounds)


# A plain pass builds four of the five nets; three rounds used to build three, their searches
# giving up nets 0 and 4 where the build refused nothing.
def test_reroute_rounds_build_no_fewer_routes_than_a_plain_pass_through_crossings():
    built = {}
    for rounds in (0, 3):
        top, values = crossing_bus(rounds)
        before = container_contents(top)
        result = route_scene(values)
        assert_holds_the_built_routes(top, before, result)
        built[rounds] = result["successful_nets"]
    assert built[0] == 4
    assert built[3] >= built[0], built


class FactoryFailure(Exception):
    pass


# Scenes whose routing with three rounds reaches every step: the rounds, a build that refuses a
# route for its spacing, a net given up behind it routed past it and built again, and the
# routing without rounds, built as well. A section factory that raises at any of its calls makes
# the call raise that very exception, and leaves the container as it was.
@pytest.mark.parametrize("seed, factory", [(301, "straight"), (328, "s_bend")])
def test_a_section_factory_that_raises_leaves_the_container_as_it_was(seed, factory):
    def values_calling(fail_at, error):
        top, values, _ = random_scene(seed)
        values["max_reroute_rounds"] = 3
        section = values[f"{factory}_fn"]
        calls = [0]

        def counted(**kwargs):
            calls[0] += 1
            if calls[0] == fail_at:
                raise error
            return section(**kwargs)

        values[f"{factory}_fn"] = counted
        return top, values, calls

    _, values, calls = values_calling(None, None)
    route_scene(values)
    count = calls[0]
    assert count > 1
    for fail_at in range(1, count + 1):
        error = (KeyboardInterrupt if fail_at in (1, count) else FactoryFailure)(fail_at)
        top, values, _ = values_calling(fail_at, error)
        before = container_contents(top)
        with pytest.raises(type(error), match=f"^{fail_at}$") as raised:
            route_scene(values)
        assert raised.value is error
        assert raised.value.__cause__ is None and raised.value.__context__ is None
        assert container_contents(top) == before, fail_at


# Scenes whose first S-bend the search asks for while it probes a small lateral offset, before
# any route is built, of every layout: an exception raised there, at the first call of either
# factory, used to be dropped by the routing of the nets, which then called the factory again
# and returned as if nothing had happened.
@pytest.mark.parametrize("generator, seed", [
    ("random", 0), ("random", 2), ("random", 503), ("block", 0), ("block", 1), ("block", 2),
    ("block", 6), ("block", 7),
])
def test_an_exception_from_the_first_call_of_a_section_factory_comes_out(generator, seed):
    for factory in ("straight", "s_bend"):
        for error in (ValueError("made to fail"), KeyboardInterrupt("made to fail")):
            top, values, _ = SCENES[generator](seed)
            section = values[f"{factory}_fn"]
            calls = []

            def first_raises(**kwargs):
                calls.append(kwargs)
                if len(calls) == 1:
                    raise error
                return section(**kwargs)

            values[f"{factory}_fn"] = first_raises
            before = container_contents(top)
            with pytest.raises(type(error), match="^made to fail$") as raised:
                route_scene(values)
            assert raised.value is error, (factory, error)
            assert raised.value.__cause__ is None and raised.value.__context__ is None
            assert len(calls) == 1, (factory, error)
            assert container_contents(top) == before, (factory, error)


# Net 0 is given up in the rounds and routes against the finished routes only in 10,823
# iterations, more than half of its 20,000: its last search has a whole budget of its own.
def test_the_last_search_before_a_net_is_given_up_has_a_budget_of_its_own():
    _, values, _ = random_scene(178)
    values["max_reroute_rounds"] = 3
    result = route_scene(values)
    assert result["successful_nets"] == 3, [r["failure_message"] for r in result["routes"]]
    assert result["routes"][0]["iterations"] > values["max_iterations"] // 2


# The build refuses nets 1 and 5 for their spacing, and net 2 had been given up while one of them
# stood in its way: against the routes that stand it routes, and is built.
def test_a_net_given_up_behind_a_route_the_build_refuses_routes_past_it():
    top, (a, b) = block_pair(((0, -30.97), (10, 20)), [(10, 2 * i) for i in range(6)],
                             ((184, -30.97), (194, 20)), [(184, -20.971 + 2 * i) for i in range(6)])
    nets = [((a, f"P{i}", 0), (b, f"P{i}", 0)) for i in range(6)]
    strip = vt.basic_technology().ports["Strip"]
    values = argument_values(top, nets, routing_sections.bend(5.0, strip), obstacles=[a, b],
                             grid_size=1.0, collision_offset=2.0, net_reorder=True)
    result = route_scene(values)
    routes = result["routes"]
    assert [r["success"] for r in routes] == [True, False, True, True, True, False], routes
    assert all(routes[k]["failure_message"].startswith(PREFIX) for k in (1, 5))
    assert result["successful_nets"] == 4
    pieces = route_pieces(top)
    assert sorted(pieces) == [0, 2, 3, 4]
    shapes = {key: outline(route_shapes(pieces, [key])) for key in pieces}
    ports = [p for r in (a, b) for ports in r.get_ports().values() for p in ports]
    assert_spaced_outside(shapes, port_zones(ports, 2.0), 2.0)
    for key, shape in shapes.items():
        (source, p, _), (target, q, _) = nets[key]
        ends = [source.get_ports()[p][0].center, target.get_ports()[q][0].center]
        assert joined([shape], *ends), key


# Net 0's target is closed in by blocks: its search is turned away by net 1's route too, but
# taking that route away would not let it through, so no net is named.
def test_a_net_closed_in_by_obstacles_names_no_route():
    technology = vt.basic_technology()
    strip = technology.ports["Strip"]
    walls = [vt.Rectangle((110, -1), (144, 3)), vt.Rectangle((110, -20), (114, 3)),
             vt.Rectangle((110, -20), (144, -16))]
    for count in (2, 1):
        top = vt.Component("TOP", technology)
        a = vt.Reference(device(technology, "LEFT", +1, [0, 6]), (0, 0))
        b = vt.Reference(device(technology, "RIGHT", -1, [0, 6]), (130, 0))
        top.add(a, b)
        nets = [((a, f"P{i}", 0), (b, f"P{i}", 0)) for i in range(count)]
        values = argument_values(top, nets,
                                 routing_sections.bend(5.0, strip), obstacles=[a, b, *walls],
                                 search_margin=20.0, max_reroute_rounds=0, max_iterations=10**7)
        route = route_scene(values)["routes"][0]
        assert not route["success"]
        assert route["blocking_nets"] == [], route["failure_message"]
        assert "appears to be inside or too close to an obstacle" in route["failure_message"]
        assert not route["failure_message"].endswith("its way.")


def crossing_component(technology, arm=3.0):
    """A cross of two straight arms with ports W, E, S, N at the arm ends."""
    strip = technology.ports["Strip"]
    cross = vt.Component("CROSS", technology)
    cross.add((2, 0), vt.Path((-arm, 0), 0.5).segment((arm, 0)))
    cross.add((2, 0), vt.Path((0, -arm), 0.5).segment((0, arm)))
    for name, position, direction in [("W", (-arm, 0), 0), ("E", (arm, 0), 180),
                                      ("S", (0, -arm), 90), ("N", (0, arm), 270)]:
        cross.add_port(vt.Port(position, direction, strip), name)
    return cross


def crossing_scene(n, gap, blocks=(), shift=0.0):
    """Two devices with ports at a 4 um pitch, the right one `shift` above the left; net i joins
    port i to port n - 1 - i, so that every pair of nets must cross. Returns the container, the
    nets and the obstacles (both devices and the blocks)."""
    technology = vt.basic_technology()
    ys = [4.0 * i for i in range(n)]
    left = device(technology, "LEFT", +1, ys, size=(10, 4 * n + 5))
    right = device(technology, "RIGHT", -1, ys, size=(10, 4 * n + 5))
    top = vt.Component("TOP", technology)
    a, b = vt.Reference(left, (0, 0)), vt.Reference(right, (gap, shift))
    top.add(a, b)
    nets = [((a, f"P{i}", 0), (b, f"P{n - 1 - i}", 0)) for i in range(n)]
    return top, nets, [a, b, *(vt.Rectangle(*block) for block in blocks)]


def route_crossing_scene(top, nets, obstacles, **overrides):
    technology = vt.basic_technology()
    values = dict(crossing=crossing_component(technology), obstacles=obstacles,
                  max_crossings=len(nets), max_iterations=300000)
    values.update(overrides)
    bend = routing_sections.bend(5.0, technology.ports["Strip"])
    return ext._route_auto(*arguments(top, nets, bend, **values))


def outline(shapes):
    return unary_union([shapely.Polygon(s.to_polygon().vertices).buffer(0) for s in shapes])


def assert_routes_clean(top, result, obstacles, offset=1.0):
    """Every routed net is built, clear of the obstacles and of the other routes except inside
    the crossings it meets, and ends on its two device ports facing them; every crossing joins
    four route ends; every other net says why it failed."""
    routes = result["routes"]
    assert all(r["failure_message"] for r in routes if not r["success"])
    pieces = {}
    for reference in top.references:
        name = reference.component.name
        if name.startswith("route_auto_"):
            pieces.setdefault(int(name.split("_")[2]), []).append(reference.component)
    assert sorted(pieces) == [r["net_key"] for r in routes if r["success"]]
    crossings = [r for r in top.references if r.component.name == "CROSS"]
    assert len(crossings) == sum(r["num_crossings"] for r in routes if r["success"])
    boxes = [shapely.box(*r.bounds()[0], *r.bounds()[1]) for r in crossings]
    crossing_zone = unary_union([box.buffer(offset) for box in boxes])
    blocks = unary_union([shapely.box(*o.bounds()[0], *o.bounds()[1]) for o in obstacles
                          if not isinstance(o, vt.Reference)])
    devices = unary_union([shapely.box(*o.bounds()[0], *o.bounds()[1]) for o in obstacles
                           if isinstance(o, vt.Reference)])
    shapes = {k: outline([s for c in v for s in c.get_structures((2, 0))])
              for k, v in pieces.items()}
    for key, shape in shapes.items():
        grown = shape.buffer(offset - 1e-3, join_style="mitre")
        assert grown.intersection(blocks).area < 1e-9, key
        # Routes end on the device edges, and never run over a device.
        assert shape.intersection(devices).area < 1e-9, key
    for (k1, s1), (k2, s2) in itertools.combinations(shapes.items(), 2):
        overlap = s1.buffer(offset - 1e-3, join_style="mitre").intersection(s2)
        assert overlap.difference(crossing_zone).area < 1e-9, (k1, k2)
    device_ports = [p for o in obstacles if isinstance(o, vt.Reference)
                    for ports in o.get_ports().values() for p in ports]
    ends = []
    for key, components in pieces.items():
        on_devices = 0
        for port in (p for c in components for p in c.ports.values()):
            ends.append(port.center)
            on_devices += any(
                math.isclose(port.center[0], q.center[0], abs_tol=1e-6)
                and math.isclose(port.center[1], q.center[1], abs_tol=1e-6)
                and math.isclose((port.input_direction - q.input_direction) % 360, 180,
                                 abs_tol=1e-6)
                for q in device_ports)
        assert on_devices == 2, key
    # Each crossing joins two pieces of the route that placed it and of the route it crosses.
    for box in boxes:
        near = [p for p in ends if box.centroid.distance(shapely.Point(p)) <= 3.0 + 1e-6]
        assert len(near) == 4, (box.centroid, near)


def test_crossings_that_cannot_be_built_fail_their_own_net_only():
    # Rerouting moves crossed routes after other routes placed their crossings on them.
    top, nets, obstacles = crossing_scene(6, 100, [((53, 10), (57, 14))])
    result = route_crossing_scene(top, nets, obstacles)
    assert result["successful_nets"] >= 2
    assert result["total_crossings"] > 0
    assert_routes_clean(top, result, obstacles)


@pytest.mark.parametrize("max_iterations", [50000, 150000])
def test_crowded_crossings_keep_budget_for_the_reroute_rounds(max_iterations):
    # Nets blocked by earlier routes stop searching early and are routed again after those
    # routes are ripped up; a round that would route fewer nets is undone.
    top, nets, obstacles = crossing_scene(5, 80, [((53, 10), (57, 14))])
    result = route_crossing_scene(top, nets, obstacles, max_iterations=max_iterations)
    assert result["successful_nets"] >= 3, [r["failure_message"] for r in result["routes"]]
    assert all(r["iterations"] <= max_iterations for r in result["routes"])
    assert_routes_clean(top, result, obstacles)


@pytest.mark.parametrize("n, gap, shift, group, unbuilt", [
    # Net 0, which placed two crossings, is lengthened by a trombone and keeps them.
    (6, 100, 0.5, [0, 5], None),
    # Net 4's crossing cannot be built into the route it crosses: its group says so, wherever
    # the net stands in it.
    (5, 100, 0.5, [0, 4], 1),
    (5, 100, 0.5, [0, 3, 4], 2),
])
def test_matched_routes_keep_the_crossings_they_can_hold(n, gap, shift, group, unbuilt):
    top, nets, obstacles = crossing_scene(n, gap, (), shift)
    matching = [(0, vt.PathLengthMatching(nets=group), 1.0, spine_length)]
    result = route_crossing_scene(top, nets, obstacles, matching=matching, max_iterations=100000)
    assert_routes_clean(top, result, obstacles)
    (report,) = result["matching"]
    routes = [result["routes"][net] for net in group]
    failed = [k for k, route in enumerate(routes)
              if route["failure_message"].startswith("Could not find successful route crossing")]
    if unbuilt is None:
        assert report["handled"], report["notes"]
        lengthened = [k for k, added in enumerate(report["added_bends"]) if added > 0]
        assert lengthened and all(routes[k]["num_crossings"] > 0 for k in lengthened)
        assert failed == []
    else:
        # A grouped net whose matched route could not be built leaves its group unhandled.
        assert failed == [unbuilt]
        assert not report["handled"]
        message = routes[unbuilt]["failure_message"]
        assert f"r{unbuilt}: its route could not be built: {message}" in report["notes"]


def test_routes_with_45_degree_bends_keep_clear_and_measure_their_centre_lines():
    technology = vt.basic_technology()
    strip = technology.ports["Strip"]
    top, nets, bend = open_field(technology, 120, 80)
    block = vt.Rectangle((40, 20), (60, 35))
    bend45 = routing_sections.named_bend(45, 5.0, strip)
    result = ext._route_auto(*arguments(
        top, nets, bend, bend45=bend45, bend45_cost=4.0, obstacles=[block], use_s_bends=False,
    ))
    (route,) = result["routes"]
    assert route["success"], route["failure_message"]
    assert route["num_bends_45"] > 0
    (piece,) = [r.component for r in top.references if r.component.name.startswith("route_")]
    shapes = [shapely.Polygon(s.to_polygon().vertices).buffer(0)
              for s in piece.get_structures((2, 0))]
    outline = unary_union(shapes)
    # Clear of the block by the collision offset, and ending on both ports facing them.
    assert outline.distance(shapely.box(40, 20, 60, 35)) >= 1.0 - 1e-3
    ends = sorted(tuple(round(c, 6) for c in p.center) for p in piece.ports.values())
    assert ends == [(0.0, 0.0), (120.0, 80.0)]
    # The route's length is the length of its sections' centre lines, as shapely measures them.
    spines = sum(shapely.LineString(s.spine()).length
                 for s in piece.get_structures((2, 0)) if isinstance(s, vt.Path))
    assert ext._route_length(piece, (2, 0), None) == pytest.approx(spines, abs=1e-3)
    assert spines >= math.hypot(120, 80)


def bus_through_wall(technology, count):
    """Nets from port i of a device to port i of another, ports at a 4 µm pitch, through a wall of
    10 × 4 µm blocks every 12 µm (8 µm gaps) reaching two blocks beyond the bus at both ends."""
    strip = technology.ports["Strip"]
    ys = [4.0 * i for i in range(count)]
    size = (10, 4 * count + 5)
    left = device(technology, "LEFT", +1, ys, size)
    right = device(technology, "RIGHT", -1, ys, size)
    top = vt.Component("TOP", technology)
    a, b = vt.Reference(left, (0, 0)), vt.Reference(right, (120, 0))
    top.add(a, b)
    blocks = [((60, 12 * k), (70, 12 * k + 4)) for k in range(-2, count // 3 + 3)]
    nets = [((a, f"P{i}", 0), (b, f"P{i}", 0)) for i in range(count)]
    obstacles = [a, b] + [vt.Rectangle(*block) for block in blocks]
    wall = unary_union([shapely.box(x0, y0, x1, y1) for (x0, y0), (x1, y1) in blocks])
    devices = [shapely.box(0, -5, 10, 4 * count + 5), shapely.box(120, -5, 130, 4 * count + 5)]
    return top, nets, routing_sections.bend(5.0, strip), obstacles, wall, devices


@pytest.mark.parametrize("count", [8, 16])
def test_every_net_of_a_bus_shifts_into_the_gaps_of_a_wall(count):
    # A gap of 8 µm holds three tracks of a 0.5 µm core kept 1 µm clear on a 1 µm grid (a track
    # and one cell beside it on each side free: rows 6, 8 and 10 of the gap from 4 to 12), and a
    # 12 µm period of the wall holds three ports, so every net fits: port 12k + 8 runs straight
    # through, 12k + 4 and 12k + 12 shift by 2 µm into the tracks beside it. Shifts below two
    # bend radii need S-bends along the run; a pair of bends shifts by 10 µm at least.
    technology = vt.basic_technology()
    top, nets, bend, obstacles, wall, devices = bus_through_wall(technology, count)
    result = ext._route_auto(*arguments(top, nets, bend, obstacles=obstacles))
    routes = result["routes"]
    assert result["successful_nets"] == count, [r["failure_message"] for r in routes]
    assert all(r["num_bends_90"] == 0 for r in routes)
    pieces = {int(r.component.name.split("_")[2]): r.component for r in top.references
              if r.component.name.startswith("route_auto_")}
    assert sorted(pieces) == list(range(count))
    shapes = {
        key: unary_union([shapely.Polygon(s.to_polygon().vertices).buffer(0)
                          for s in piece.get_structures((2, 0))])
        for key, piece in pieces.items()
    }
    offset = 1.0
    for key, shape in shapes.items():
        assert shape.buffer(offset - 1e-3, join_style="mitre").intersection(wall).area < 1e-9, key
        for block in devices:
            assert shape.intersection(block).area < 1e-9, key
    for (i, first), (j, second) in itertools.combinations(shapes.items(), 2):
        grown = first.buffer(offset - 1e-3, join_style="mitre")
        assert grown.intersection(second).area < 1e-9, (i, j)
    # Route i ends on port i of both devices, facing them.
    for key, piece in pieces.items():
        ends = sorted(
            (round(p.center[0], 6), round(p.center[1], 6), round(p.input_direction % 360, 6))
            for p in piece.ports.values()
        )
        assert ends == [(10.0, 4.0 * key, 0.0), (120.0, 4.0 * key, 180.0)], key
