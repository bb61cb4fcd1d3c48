"""_match_geometry on finished route components: lengths reached (measured with shapely from the
centre lines), inserts placed clear of obstacles, and every edit undone when a group fails."""

import math

import pytest
import shapely

import veltrane as vt

ext = vt.extension
LAYER = (2, 0)
WIDTH = 0.5
OUT_OF_RANGE = r"^Coordinates must be finite and within the coordinate range\.$"


def _heading(a, b):
    return math.degrees(math.atan2(b[1] - a[1], b[0] - a[0]))


def _dedupe(points):
    kept = [tuple(points[0])]
    for p in points[1:]:
        if math.dist(p, kept[-1]) > 1e-9:
            kept.append(tuple(p))
    return kept


def _manhattan_pieces(corners, radius):
    """Straights and quarter arcs of radius `radius` along an axis-parallel corner list."""
    pieces = []
    start = corners[0]
    for i in range(1, len(corners) - 1):
        a, c, b = corners[i - 1], corners[i], corners[i + 1]
        u = ((c[0] - a[0]) / math.dist(a, c), (c[1] - a[1]) / math.dist(a, c))
        v = ((b[0] - c[0]) / math.dist(c, b), (b[1] - c[1]) / math.dist(c, b))
        t_in = (c[0] - radius * u[0], c[1] - radius * u[1])
        t_out = (c[0] + radius * v[0], c[1] + radius * v[1])
        if math.dist(start, t_in) > 1e-9:
            pieces.append([start, t_in])
        centre = (t_in[0] + t_out[0] - c[0], t_in[1] + t_out[1] - c[1])
        a0 = math.atan2(t_in[1] - centre[1], t_in[0] - centre[0])
        a1 = math.atan2(t_out[1] - centre[1], t_out[0] - centre[0])
        sweep = (a1 - a0 + math.pi) % (2 * math.pi) - math.pi
        arc = [
            (centre[0] + radius * math.cos(a0 + sweep * k / 16),
             centre[1] + radius * math.sin(a0 + sweep * k / 16))
            for k in range(17)
        ]  # fmt: skip
        arc[0], arc[-1] = t_in, t_out
        pieces.append(arc)
        start = t_out
    pieces.append([start, corners[-1]])
    return pieces


def _corners(a, waypoints, b, horizontal):
    """The corners of the polyline a component follows through the engine's waypoints, leaving `a`
    along x when `horizontal`. Drawn points (two in a row on one axis line) are joined directly;
    midpoints of axis-parallel segments are joined through the corners between them."""
    shares = any(
        abs(p[0] - q[0]) < 1e-9 or abs(p[1] - q[1]) < 1e-9 for p, q in zip(waypoints, waypoints[1:])
    )
    if shares:
        return _dedupe([a, *waypoints, b]), False
    corners = [a]
    current = a
    for q in [*waypoints, b]:
        axis = 1 if horizontal else 0
        if abs(q[axis] - current[axis]) < 1e-9:
            continue
        current = (q[0], current[1]) if horizontal else (current[0], q[1])
        corners.append(current)
        horizontal = not horizontal
    corners.append(b)
    return _dedupe(corners), True


def _fits(corners, radius):
    """Every corner has room for its bend."""
    lengths = [math.dist(p, q) for p, q in zip(corners, corners[1:])]
    needed = [radius if i in (0, len(lengths) - 1) else 2 * radius for i in range(len(lengths))]
    return all(length >= need - 1e-9 for length, need in zip(lengths, needed))


class Routes:
    """Route components made of path sections, with the four callables of the engine. The centre
    line of every section is kept, so lengths can be measured independently."""

    def __init__(self, technology):
        self.technology = technology
        self.spec = technology.ports["Strip"]
        self.spines = {}
        self.routes = []
        self.originals = []
        self.calls = []
        self.reshape_answer = None
        self.radius = {}
        self.stubs = []
        self.restore_answer = None

    def section(self, points, name="section"):
        points = _dedupe(points)
        component = vt.Component(name, self.technology)
        component.add(LAYER, vt.Path(points[0], WIDTH).segment(points[1:]))
        component.add_port(vt.Port(points[0], _heading(points[0], points[1]), self.spec), "P0")
        component.add_port(
            vt.Port(points[-1], _heading(points[-2], points[-1]) + 180, self.spec), "P1"
        )
        self.spines[id(component)] = (component, points)
        return component

    def route(self, corners, radius=5.0):
        route = vt.Component("route", self.technology)
        self.radius[id(route)] = radius
        for piece in _manhattan_pieces(corners, radius):
            route.add_reference(vt.Reference(self.section(piece)))
        route.add_port(vt.Port(corners[0], _heading(corners[0], corners[1]), self.spec), "P0")
        route.add_port(
            vt.Port(corners[-1], _heading(corners[-2], corners[-1]) + 180, self.spec), "P1"
        )
        self.routes.append(route)
        self.originals.append(list(route.references))
        return route

    def spine_list(self, component):
        """Centre lines of every section, nested stubs included (all placed at the origin)."""
        if id(component) in self.spines:
            return [self.spines[id(component)][1]]
        return [line for r in component.references for line in self.spine_list(r.component)]

    def centre_line_length(self, route):
        return sum(shapely.LineString(line).length for line in self.spine_list(route))

    def centre_lines(self, route):
        return shapely.MultiLineString(self.spine_list(route))

    # ---- the engine's callables ----

    def measure(self, component):
        self.calls.append("measure")
        return ext._route_length(component, None, None)

    def factory(self, port_a, port_b, radius):
        """A parametric stub holding one straight section; reshaping rebuilds its sections."""
        self.calls.append("factory")
        stub = vt.Component("stub", self.technology)
        stub.parametric_function = "tests.stub"
        stub.add_reference(vt.Reference(self.section([tuple(port_a.center), tuple(port_b.center)])))
        stub.add_port(vt.Port(port_a.center, port_a.input_direction, self.spec), "P0")
        stub.add_port(vt.Port(port_b.center, port_b.input_direction, self.spec), "P1")
        self.radius[id(stub)] = radius
        self.stubs.append(stub)
        return stub

    def reshape(self, component, waypoints):
        """Rebuilds the component's sections along the waypoints: straights and bends of its
        radius through the corners; False when a corner has no room for its bend."""
        self.calls.append("reshape")
        if self.reshape_answer is not None:
            return self.reshape_answer
        start = component.ports["P0"]
        a, b = tuple(start.center), tuple(component.ports["P1"].center)
        horizontal = abs(math.cos(math.radians(start.input_direction))) > 0.5
        corners, manhattan = _corners(a, waypoints, b, horizontal)
        radius = self.radius[id(component)]
        if manhattan and not _fits(corners, radius):
            return False
        pieces = _manhattan_pieces(corners, radius) if manhattan else [corners]
        component.remove(*component.references)
        for piece in pieces:
            component.add_reference(vt.Reference(self.section(piece, "reshaped")))
        return None

    def restore(self, index):
        self.calls.append("restore")
        route = self.routes[index]
        route.remove(*route.references)
        for reference in self.originals[index]:
            route.add_reference(reference)
        return self.restore_answer

    def match(self, targets, *, radii=None, parametric=None, container=None, obstacles=(),
              tolerance=0.001, index=1.0, spacing=5.0, bends=0, min_gap=0.0,
              measure=None):  # fmt: skip
        return ext._match_geometry(
            self.routes, targets, radii or [], parametric or [], container, list(obstacles),
            measure or self.measure, self.factory, self.reshape, self.restore, tolerance, index,
            spacing, bends, index, min_gap,
        )  # fmt: skip

    def unchanged(self):
        return all(
            [r.component for r in route.references] == [r.component for r in original]
            and all(a is b for a, b in zip(route.references, original))
            and len(route.references) == len(original)
            for route, original in zip(self.routes, self.originals)
        )


@pytest.fixture
def routes():
    return Routes(vt.basic_technology())


def test_parallel_straights_get_nested_trombones(routes):
    a = routes.route([(0, 0), (200, 0)])
    b = routes.route([(0, 10), (200, 10)])
    result = routes.match([260.0, 240.0])
    assert result["handled"] is True
    assert result["notes"] == "cluster[2] axis0 - @ 100"
    assert result["changed"] == [True, True]
    assert result["targets"] == [260.0, 240.0]
    for route, target in ((a, 260.0), (b, 240.0)):
        assert routes.centre_line_length(route) == pytest.approx(target, abs=0.001)
        assert ext._route_length(route, None, None) == pytest.approx(target, abs=0.001)
    # Nested: the inner insert stays inside the outer one and the two never touch.
    lines = [routes.centre_lines(r) for r in (a, b)]
    assert lines[0].distance(lines[1]) >= 5.0 - 1e-9
    assert lines[0].bounds[1] < lines[1].bounds[1] < 0


def test_short_deficit_gets_a_bump(routes):
    a = routes.route([(0, 0), (200, 0)])
    result = routes.match([203.0])
    assert result["handled"] is True, result["notes"]
    assert routes.centre_line_length(a) == pytest.approx(203.0, abs=0.001)


@pytest.mark.parametrize("placement", ["origin", "rotation", "repetition"])
def test_inserts_keep_clear_of_container_devices(routes, placement):
    """Devices placed in the container block the side below the bus, whatever their placement."""
    a = routes.route([(0, 0), (200, 0)])
    b = routes.route([(0, 10), (200, 10)])
    device = vt.Component("device", routes.technology)
    if placement == "origin":
        device.add((1, 0), vt.Rectangle((0, 0), (200, 10)))
        reference = vt.Reference(device, (0, -30))
    elif placement == "rotation":
        device.add((1, 0), vt.Rectangle((0, 0), (10, 200)))
        reference = vt.Reference(device, (200, -30), rotation=90)
    else:
        device.add((1, 0), vt.Rectangle((0, 0), (200, 10)))
        reference = vt.Reference(device, (0, -530), columns=1, rows=2, spacing=(0, 500))
    container = vt.Component("container", routes.technology)
    container.add_reference(reference)
    for route in (a, b):
        container.add_reference(vt.Reference(route))
    result = routes.match([240.0, 240.0], container=container)
    assert result["handled"] is True, result["notes"]
    assert result["notes"] == "cluster[2] axis0 + @ 100"
    blocked = shapely.box(0, -30, 200, -20)
    for route, target in ((a, 240.0), (b, 240.0)):
        assert routes.centre_line_length(route) == pytest.approx(target, abs=0.001)
        assert routes.centre_lines(route).distance(blocked) >= 5.0


@pytest.mark.parametrize("reflected", [False, True])
def test_ride_bus_keeps_clear_of_container_devices(routes, reflected):
    """A device of the container sits where the ride-bus arms would rise: no arm may run through
    it, whatever the device's placement."""
    bus = [routes.route([(0, 10 * i), (200, 10 * i)]) for i in range(3)]
    device = vt.Component("device", routes.technology)
    device.add((1, 0), vt.Rectangle((0, 0), (10, 80)))
    container = vt.Component("container", routes.technology)
    if reflected:
        container.add_reference(vt.Reference(device, (140, 40), rotation=90, x_reflection=True))
        blocked = shapely.box(140, 40, 220, 50)
    else:
        container.add_reference(vt.Reference(device, (140, 40), rotation=90))
        blocked = shapely.box(60, 40, 140, 50)
    for route in bus:
        container.add_reference(vt.Reference(route))
    result = routes.match([300.0] * 3, container=container, bends=2)
    for route in bus:
        assert routes.centre_lines(route).distance(blocked) > 0, result["notes"]
    if result["handled"]:
        for route, target in zip(bus, result["targets"]):
            assert routes.centre_line_length(route) == pytest.approx(target, abs=0.001)
    else:
        assert routes.unchanged()


@pytest.mark.parametrize(
    "targets, reached",
    [
        # The common target is the group's largest: both routes get a four-bend trombone.
        ([300.0, 300.0], 300.0),
        ([300.0, 250.0], 300.0),
        # Targets below the routes: equal bend counts are kept without inserts.
        ([150.0, 150.0], 200.0),
    ],
)
def test_equal_bend_counts_reach_the_requested_targets(routes, targets, reached):
    pair = [routes.route([(0, 30 * i), (200, 30 * i)]) for i in range(2)]
    result = routes.match(targets, bends=2)
    assert result["handled"] is True, result["notes"]
    assert result["targets"] == [pytest.approx(reached, abs=0.001)] * 2
    for route in pair:
        assert routes.centre_line_length(route) == pytest.approx(reached, abs=0.001)
    assert result["bend_census"][0] == result["bend_census"][1]


def test_obstacle_structures_push_inserts_to_the_free_side(routes):
    a = routes.route([(0, 0), (200, 0)])
    obstacle = vt.Rectangle((0, -30), (200, -20))
    result = routes.match([230.0], radii=[5.0], obstacles=[obstacle])
    assert result["handled"] is True, result["notes"]
    assert routes.centre_line_length(a) == pytest.approx(230.0, abs=0.001)
    assert routes.centre_lines(a).distance(shapely.box(0, -30, 200, -20)) >= 5.0


def test_u_shift_of_a_parametric_route(routes):
    u = routes.route([(0, 25), (0, 0), (25, 0), (25, 25)])
    before = routes.centre_line_length(u)
    target = before + 20.0
    result = routes.match([target], radii=[10.0], parametric=[1])
    assert result["handled"] is True
    assert result["notes"] == "r0: u-shift"
    assert result["changed"] == [True]
    assert routes.centre_line_length(u) == pytest.approx(target, abs=0.001)
    # The bottom run moved away from the opening (down), the legs stay where they were.
    line = routes.centre_lines(u)
    assert line.bounds[1] == pytest.approx(-10.0, abs=0.001)
    assert line.bounds[3] == pytest.approx(25.0)


def test_non_parametric_route_without_site_is_unmatched(routes):
    routes.route([(0, 25), (0, 0), (25, 0), (25, 25)])
    result = routes.match([200.0], radii=[10.0])
    assert result["handled"] is False
    assert result["notes"] == "r0: unmatched; REVERTED (group incomplete)"
    assert "reshape" not in routes.calls and "factory" not in routes.calls
    assert routes.unchanged()


def test_group_within_tolerance_is_left_alone(routes):
    a = routes.route([(0, 0), (100, 0)])
    result = routes.match([ext._route_length(a, None, None) + 0.0005])
    assert result == {
        "handled": True, "notes": "ok", "targets": [pytest.approx(100.0005)], "added_bends": [0],
        "bend_census": [{}], "changed": [False],
    }  # fmt: skip
    assert set(routes.calls) == {"measure"}


def test_empty_group():
    result = ext._match_geometry(
        [], [], [], [], None, [], len, len, len, len, 0.001, 1.0, 5.0, 0, 1.0, 0.0
    )
    assert result == {
        "handled": True, "notes": "ok", "targets": [], "added_bends": [], "bend_census": [],
        "changed": [],
    }  # fmt: skip


def test_failed_group_restores_every_route_exactly(routes):
    """One route cannot be matched (it is too long): the edits of the others are undone and every
    route holds its previous references in their previous order."""
    routes.route([(0, 0), (200, 0)])
    routes.route([(0, 10), (200, 10)])
    routes.route([(0, 20), (100, 20)])
    lengths = [routes.centre_line_length(r) for r in routes.routes]
    result = routes.match([260.0, 240.0, 50.0])
    assert result["handled"] is False
    assert result["notes"].split("; ")[0] == "r2: target below current length"
    assert result["notes"].endswith("REVERTED (group incomplete)")
    assert result["changed"] == [False, False, False]
    assert "factory" in routes.calls
    assert routes.unchanged()
    assert [routes.centre_line_length(r) for r in routes.routes] == lengths


def test_reshape_answering_false_is_a_failed_trial(routes):
    routes.route([(0, 0), (200, 0)])
    routes.route([(0, 10), (200, 10)])
    routes.reshape_answer = False
    result = routes.match([260.0, 240.0])
    assert result["handled"] is False
    assert result["notes"].endswith("r1: unmatched; r0: unmatched; REVERTED (group incomplete)")
    assert result["changed"] == [False, False]
    assert routes.unchanged()


def test_restore_answering_false_is_an_error(routes):
    routes.route([(0, 25), (0, 0), (25, 0), (25, 25)])
    routes.route([(100, 0), (200, 0)])
    routes.restore_answer = False
    with pytest.raises(RuntimeError, match=r"^Route 0 could not be restored by its caller\.$"):
        routes.match([200.0, 10.0], radii=[10.0, 0.0], parametric=[1, 0])


def test_exception_of_a_callable_stops_and_undoes(routes):
    routes.route([(0, 0), (200, 0)])
    routes.route([(0, 10), (200, 10)])

    def reshape(component, waypoints):
        raise ValueError("cannot reshape")

    routes.reshape = reshape
    with pytest.raises(ValueError, match="^cannot reshape$"):
        routes.match([260.0, 240.0])
    assert routes.unchanged()


def test_measure_without_a_number_stops_the_matching(routes):
    routes.route([(0, 0), (200, 0)])
    with pytest.raises(TypeError, match="must be real number, not str"):
        routes.match([260.0], measure=lambda component: "long")
    assert routes.unchanged()


def test_bend_contract_numbers():
    """Contract 7 is "free" (an insert, no fan); 2 is "equal" (the census note)."""
    for bends, start in ((7, "cluster["), (2, "bend_count K=4")):
        routes = Routes(vt.basic_technology())
        routes.route([(0, 0), (300, 0)])
        result = routes.match([330.0], bends=bends, radii=[5.0])
        assert result["handled"] is True, result["notes"]
        assert result["notes"].startswith(start)


@pytest.mark.parametrize("count", [2, 3])
def test_exception_during_equal_bends_undoes_every_rebuild(routes, count):
    """Three routes ride the bus, two go to the census; a reshape that raises undoes both."""
    for i in range(count):
        end = (300 - 100 * i, 10 * i) if count == 2 else (300, 10 * i + 20)
        routes.route([(0, 10 * i), end])

    def reshape(component, waypoints):
        raise KeyError("no room")

    routes.reshape = reshape
    with pytest.raises(KeyError, match="no room"):
        routes.match([300.0] * count, bends=2)
    assert routes.unchanged()
    assert "factory" in routes.calls


def test_shortfall_is_compared_in_measure_units(routes):
    """A measure twice the length (index 2): a route longer than its target by 0.0015 measure
    units is too long for a tolerance of 0.001, although that is under 0.001 micrometres."""
    a = routes.route([(0, 0), (100, 0)])

    def phase(component):
        return 2 * ext._route_length(component, None, None)

    result = routes.match([phase(a) - 0.0015], index=2.0, measure=phase)
    assert result["handled"] is False
    assert result["notes"] == "r0: target below current length; REVERTED (group incomplete)"


def test_equal_added_grows_targets_in_measure_units(routes):
    routes.route([(0, 0), (200, 0)])
    result = routes.match(
        [500.0], index=2.0, bends=1, measure=lambda c: 2 * ext._route_length(c, None, None)
    )
    # No bend: radius 10, so every target grows by (2.35 * 10 + 3) micrometres of straight.
    assert result["targets"] == [pytest.approx(500.0 + 26.5 * 2.0)]


def _arguments(**changes):
    values = dict(
        routes=[], targets=[], radii=[], parametric=[], container=None, obstacles=[],
        measure=len, factory=len, reshape=len, restore=len, tolerance=0.001, index=1.0,
        spacing=5.0, bends=0, bend_index=1.0, min_gap=0.0,
    )  # fmt: skip
    values.update(changes)
    return list(values.values())


@pytest.mark.parametrize(
    ("changes", "error", "message"),
    [
        ({"routes": [vt.Reference(vt.Component("c", vt.basic_technology()))]}, TypeError,
         r"^Each route must be a Component instance\.$"),
        ({"routes": 3}, TypeError, r"^'routes' must be a sequence of components\.$"),
        ({"targets": None}, TypeError, r"^'targets' cannot be 'None'\.$"),
        ({"routes": [vt.Component("c", vt.basic_technology())]}, ValueError,
         r"^Argument 'targets' must have one value per route\.$"),
        ({"index": [1.4, 1.6]}, TypeError,
         r"^A straight index must be a number or a pair of numbers \(x, y\)\.$"),
        ({"bend_index": (1, 2, 3)}, TypeError,
         r"^A straight index must be a number or a pair of numbers \(x, y\)\.$"),
        ({"index": 0.0}, ValueError, r"^A straight index must be positive and finite\.$"),
        ({"index": (1.0, float("nan"))}, ValueError,
         r"^A straight index must be positive and finite\.$"),
        ({"obstacles": 3}, TypeError, r"^Obstacles must be 2D structures"),
        ({"obstacles": [3]}, TypeError, r"^Obstacles must be 2D structures"),
        ({"tolerance": "x"}, TypeError, r"must be real number, not str"),
        ({"routes": [vt.Component("c", vt.basic_technology())], "targets": [math.inf]}, ValueError,
         r"^Argument 'targets' must be finite\.$"),
        ({"radii": [math.nan]}, ValueError, r"^Argument 'radius' must be finite\.$"),
        ({"tolerance": math.nan}, ValueError, r"^Argument 'tolerance' must be finite\.$"),
        ({"spacing": math.inf}, ValueError, r"^Argument 'spacing' must be finite\.$"),
        ({"min_gap": math.nan}, ValueError, r"^Argument 'min_gap' must be finite\.$"),
        ({"min_gap": 1e15}, ValueError, OUT_OF_RANGE),
        ({"spacing": -1e15}, ValueError, OUT_OF_RANGE),
        ({"radii": [5.0, 1e15]}, ValueError, OUT_OF_RANGE),
        ({"bends": 1.5}, TypeError, r"integer"),
    ],
)  # fmt: skip
def test_argument_errors(changes, error, message):
    with pytest.raises(error, match=message):
        ext._match_geometry(*_arguments(**changes))


@pytest.mark.parametrize("count", [15, 17])
def test_argument_count(count):
    with pytest.raises(RuntimeError, match=r"^Expected 16 arguments\.$"):
        ext._match_geometry(*([None] * count))


def _assert_matched(routes, result):
    assert result["handled"] is True, result["notes"]
    for route, target in zip(routes.routes, result["targets"]):
        assert routes.centre_line_length(route) == pytest.approx(target, abs=0.001)


def test_equal_bends_census_gives_every_route_one_trombone(routes):
    routes.route([(0, 0), (300, 0)])
    routes.route([(0, 100), (200, 100)])
    result = routes.match([300.0, 200.0], bends=2)
    _assert_matched(routes, result)
    target = result["targets"][0]
    assert result["targets"] == [target, target]
    assert result["notes"] == (
        f"bend_count K=4 T={target:.2f}; r0: +4 bends (trombone); r1: +4 bends (trombone)"
    )
    assert result["added_bends"] == [4, 4]
    assert result["bend_census"] == [{"bend90_r10": 4}, {"bend90_r10": 4}]
    assert result["changed"] == [True, True]


def test_census_insert_keeps_clear_of_an_obstacle(routes):
    routes.route([(0, 0), (300, 0)])
    routes.route([(0, 200), (200, 200)])
    blocked = shapely.box(100, -60, 200, -6)
    result = routes.match([300.0, 200.0], bends=2, obstacles=[vt.Rectangle((100, -60), (200, -6))])
    _assert_matched(routes, result)
    line = routes.centre_lines(routes.routes[0])
    assert line.distance(blocked) >= 5.0
    assert line.bounds[3] > 20


def test_census_group_incomplete_restores_every_route(routes):
    routes.route([(0, 0), (300, 0)])
    routes.route([(0, 125), (0, 100), (25, 100), (25, 125)])
    result = routes.match([300.0, 100.0], bends=2, radii=[10.0, 10.0])
    assert result["handled"] is False
    assert result["notes"].endswith("r1: no insert cell; REVERTED (group incomplete)")
    assert result["changed"] == [False, False]
    assert result["added_bends"] == [0, 0]
    assert routes.unchanged()


@pytest.mark.parametrize("vertical", [False, True])
def test_ride_bus_fan_rebuilds_every_route(routes, vertical):
    directions = []
    factory = routes.factory

    def recording_factory(port_a, port_b, radius):
        directions.append((port_a.input_direction, port_b.input_direction))
        return factory(port_a, port_b, radius)

    routes.factory = recording_factory
    for i in range(3):
        ends = [(0, 10 * i), (300, 10 * i + 20)]
        routes.route([(y, x) for x, y in ends] if vertical else ends)
    result = routes.match([300.0] * 3, bends=2)
    _assert_matched(routes, result)
    target = result["targets"][0]
    assert result["notes"] == f"ride_bus T={target:.2f} up=3 down=0"
    assert result["bend_census"] == [{"bend90_r10": 4}] * 3
    assert result["changed"] == [True] * 3
    assert directions == [(270.0, 90.0) if vertical else (180.0, 0.0)] * 3
    lines = [routes.centre_lines(r) for r in routes.routes]
    for i in range(3):
        for j in range(i):
            assert lines[i].distance(lines[j]) >= 5.0 - 1e-9


def test_two_routes_never_ride_the_bus(routes):
    routes.route([(0, 0), (300, 0)])
    routes.route([(0, 10), (300, 10)])
    result = routes.match([300.0, 300.0], bends=2)
    _assert_matched(routes, result)
    assert result["notes"] == "bend_count K=0 T=300.00"


def test_failed_ride_bus_falls_back_to_the_census(routes):
    """The third rebuild fails: the two rebuilt routes are put back exactly, and the census finds
    nothing to add."""
    for i in range(3):
        routes.route([(0, 100 * i), (300, 100 * i)])
    factory = routes.factory
    count = []

    def failing_third(port_a, port_b, radius):
        count.append(1)
        return None if len(count) == 3 else factory(port_a, port_b, radius)

    routes.factory = failing_third
    result = routes.match([300.0] * 3, bends=2)
    _assert_matched(routes, result)
    assert len(count) == 3
    assert result["notes"] == "bend_count K=0 T=300.00"
    assert result["changed"] == [False] * 3
    assert routes.unchanged()


def test_census_mixes_trombones_and_staircases(routes):
    """Two bends against none: the common count is 6, a trombone for one, a staircase for the
    other."""
    routes.route([(0, 0), (150, 0), (150, 50), (300, 50)])
    routes.route([(0, 200), (300, 200)])
    result = routes.match([300.0, 300.0], bends=2)
    _assert_matched(routes, result)
    target = result["targets"][0]
    assert result["notes"] == (
        f"bend_count K=6 T={target:.2f}; r0: +4 bends (trombone); r1: +6 bends (staircase)"
    )
    assert result["added_bends"] == [4, 6]
    assert result["bend_census"] == [{"bend90_r5": 6}, {"bend90_r10": 6}]


@pytest.mark.parametrize(("bottom", "notes"), [(-12, "r0: unmatched"), (-16, "r0: u-shift")])
def test_u_shift_keeps_clear_of_obstacles(routes, bottom, notes):
    u = routes.route([(0, 25), (0, 0), (25, 0), (25, 25)])
    target = routes.centre_line_length(u) + 20.0
    obstacle = vt.Rectangle((-5, bottom - 10), (30, bottom))
    result = routes.match([target], radii=[10.0], parametric=[1], obstacles=[obstacle])
    assert result["notes"].split("; ")[0] == notes
    if result["handled"]:
        assert routes.centre_line_length(u) == pytest.approx(target, abs=0.001)
        assert routes.centre_lines(u).distance(shapely.box(-5, bottom - 10, 30, bottom)) >= 5.0
    else:
        assert routes.unchanged()


def test_edit_colliding_with_an_obstacle_polygon_is_reverted(routes):
    """A nested obstacle gives polygons but no box, so the insert is placed over it and the
    verification takes it back."""
    routes.route([(0, 0), (200, 0)])
    result = routes.match([240.0], radii=[5.0], obstacles=[[vt.Rectangle((95, -26), (105, -22))]])
    assert result["handled"] is False
    assert result["notes"] == (
        "cluster[1] axis0 - @ 100; r0: REVERTED (collision); REVERTED (group incomplete)"
    )
    assert result["changed"] == [False]
    assert routes.unchanged()


def test_factory_that_edits_the_routes_is_survived(routes):
    """The first rebuild takes an end port off the last route: the bus is put back and the census
    reports the route it cannot trace."""
    for i in range(3):
        routes.route([(0, 10 * i), (300, 10 * i + 20)])
    factory = routes.factory

    def editing_factory(port_a, port_b, radius):
        routes.routes[2].remove_port("P1")
        return factory(port_a, port_b, radius)

    routes.factory = editing_factory
    result = routes.match([300.0] * 3, bends=2)
    assert result["handled"] is False
    assert result["notes"] == "bend_count: r2 recovery failed"
    assert routes.unchanged()


def test_restore_runs_after_a_callable_raised(routes):
    """The reshape of a u-shift raises: the route is still handed to restore, and the caller's
    exception is the one raised."""
    routes.route([(0, 25), (0, 0), (25, 0), (25, 25)])
    reshape = routes.reshape

    def raising_reshape(component, waypoints):
        reshape(component, waypoints)
        raise LookupError("reshaped, then failed")

    routes.reshape = raising_reshape
    with pytest.raises(LookupError, match="^reshaped, then failed$"):
        routes.match([200.0], radii=[10.0], parametric=[1])
    assert routes.calls.count("reshape") == 1
    assert routes.calls[-1] == "restore"
    assert routes.unchanged()
