"""Path-length matching of route groups inside _route_auto: matched lengths checked against the
built route centre lines with shapely, clearances of the inserts, and exact restoration of a group
that cannot be matched."""

import itertools
import math
import os
import re
import sys

import numpy
import pytest
import shapely
from shapely.ops import unary_union

import veltrane as vt

sys.path.insert(0, os.path.dirname(__file__))
import routing_sections  # noqa: E402
from test_route_auto import arguments, device  # noqa: E402

ext = vt.extension
LAYER = (2, 0)
OFFSET = 1.0  # collision offset of every run below


def scene(ys_left=(0, 20, 40), ys_right=(0, 30, 60), gap=150, extra=()):
    """Two blocks facing each other across a gap, one net per port pair."""
    technology = vt.basic_technology()
    strip = technology.ports["Strip"]
    left = device(technology, "LEFT", +1, ys_left, size=(10, max(ys_left) + 10))
    right = device(technology, "RIGHT", -1, ys_right, size=(10, max(ys_right) + 10))
    top = vt.Component("TOP", technology)
    a = vt.Reference(left, (0, 0))
    b = vt.Reference(right, (gap, 0))
    top.add(a, b)
    nets = [((a, f"P{i}", 0), (b, f"P{i}", 0)) for i in range(len(ys_left))]
    return top, nets, routing_sections.bend(5.0, strip), [a, b, *extra]


def spine_length(component):
    """Centre-line length of the component's paths on the routing layer, measured by shapely."""
    return sum(
        shapely.LineString(s.spine()).length
        for s in component.get_structures(LAYER)
        if isinstance(s, vt.Path)
    )


def curved_weight(bend, s_bend):
    """A measure weighted by each section's effective index: the centre-line length of bends and
    S-bends counts `bend` and `s_bend` times, that of straights once."""

    def measure(component):
        return {"bend": bend, "s_bend": s_bend}.get(component.name, 1.0) * spine_length(component)

    return measure


def section_measure(component, measure):
    """A route's measure evaluated section by section on the built route component."""
    return sum(measure(reference.component) for reference in component.references)


def scaled_measure(scale):
    return lambda component: scale * spine_length(component)


def route_components(top):
    found = {}
    for reference in top.references:
        name = reference.component.name
        if name.startswith("route_auto_"):
            found[int(name.split("_")[2])] = reference.component
    return [found[k] for k in sorted(found)]


def route_shape(component):
    return unary_union(
        [
            shapely.Polygon(s.to_polygon().vertices).buffer(0)
            for s in component.get_structures(LAYER)
        ]
    )


def route_spines(component):
    return sorted(
        tuple(map(tuple, numpy.asarray(s.spine()))) for s in component.get_structures(LAYER)
    )


def run(ys_left=(0, 20, 40), ys_right=(0, 30, 60), matching=None, extra=(), expect_routed=True,
        gap=150, **overrides):
    top, nets, bend, obstacles = scene(ys_left, ys_right, gap=gap, extra=extra)
    result = ext._route_auto(
        *arguments(top, nets, bend, obstacles=obstacles, matching=matching, **overrides)
    )
    if expect_routed:
        assert result["successful_nets"] == len(nets)
    return top, result


@pytest.mark.parametrize(
    "ys_right, use_s_bends, bends, scale, extra, added",
    [
        # Free contract: a trombone where a bend's worth is missing, shallow dips below that.
        ((0, 30, 60), True, "free", 1.0, {}, None),
        # The same group measured in other units (a phase-like measure 2.5 per micrometre).
        ((0, 30, 60), True, "free", 2.5, {"objective": "phase", "frequency": 2e14}, None),
        ((0, 30, 60), True, "free", 1.0, {"offsets": (0.0, 3.0, 0.0)}, None),
        ((0, 30, 60), False, "equal_added", 1.0, {}, [4, 4, 4]),
        ((0, 30, 60), False, "equal_added", 2.5, {"objective": "phase", "frequency": 2e14},
         [4, 4, 4]),
        # Equal bend counts: the census ladder gives 8 bends to every route.
        ((0, 30, 60), False, "equal", 1.0, {}, [8, 6, 4]),
        # A straight fan is rebuilt as nested ride-bus arms.
        ((0, 20, 40), True, "equal", 1.0, {}, [4, 4, 4]),
        # Just under one minimum trombone and beyond every shallow dip: the smallest trombone
        # adds it within the tolerance.
        ((0, 30, 60), False, "free", 1.0, {}, [4, 0, 0]),
    ],
)
def test_matched_lengths_agree_with_centre_lines(ys_right, use_s_bends, bends, scale, extra, added):
    matching = vt.PathLengthMatching(nets=[0, 1, 2], bends=bends, **extra)
    top, result = run(
        ys_right=ys_right,
        use_s_bends=use_s_bends,
        matching=[(3, matching, scale, scaled_measure(scale))],
    )
    (report,) = result["matching"]
    assert report["engine"] == "router" and report["group"] == 3
    assert report["handled"], report["notes"]
    tol = matching.tolerance or {"length": 0.001, "phase": 0.005}[matching.objective]
    measured = [scale * spine_length(c) for c in route_components(top)]
    for target, length, got, residual in zip(
        report["targets"], report["lengths"], measured, report["residuals"]
    ):
        assert abs(got - target) <= tol
        assert got == pytest.approx(length, abs=1e-6)
        assert residual == pytest.approx(abs(target - length), abs=1e-12)
    offsets = extra.get("offsets", (0.0, 0.0, 0.0))
    assert len({round(t + o, 9) for t, o in zip(report["targets"], offsets)}) == 1
    if added is not None:
        assert report["added_bends"] == added
    if bends == "equal":
        assert all(c == report["bend_census"][0] for c in report["bend_census"])
    # The reported routes are the matched ones.
    assert [r["num_bends_90"] for r in result["routes"]] == [
        sum(v for k, v in c.items() if k == "bend") for c in report["bend_census"]
    ]


@pytest.mark.parametrize("target", [180.0, 160.0])
def test_equal_bend_counts_reach_the_requested_target(target):
    """Under equal bend counts the group's own target is a floor: 180 is reached by every route;
    160 lies below what the bend ladder gives, which is then the common target."""
    matching = vt.PathLengthMatching(nets=[0, 1, 2], target=target, bends="equal")
    top, result = run(use_s_bends=False, matching=[(0, matching, 1.0, spine_length)])
    (report,) = result["matching"]
    assert report["handled"], report["notes"]
    common = report["targets"][0]
    assert report["targets"] == [common] * 3 and common >= target
    if target == 180.0:
        assert common == target
    for component in route_components(top):
        assert abs(spine_length(component) - common) <= matching.tolerance
    assert all(c == report["bend_census"][0] for c in report["bend_census"])


def test_inserts_keep_clear_of_obstacles_and_of_each_other():
    block = vt.Rectangle((60, 47), (90, 80))
    obstacle = shapely.box(60, 47, 90, 80)
    # Without the floor the shortest route's trombone comes within 10 of its neighbour.
    gap = 12.0
    before, _ = run(extra=[block])
    matching = vt.PathLengthMatching(nets=[0, 1, 2], min_gap=gap)
    top, result = run(extra=[block], matching=[(0, matching, 1.0, spine_length)])
    (report,) = result["matching"]
    assert report["handled"], report["notes"]
    assert sum(report["added_bends"]) > 0
    shapes = [route_shape(c) for c in route_components(top)]
    old = [route_shape(c) for c in route_components(before)]
    for shape in shapes:
        assert shape.buffer(OFFSET - 1e-3, join_style="mitre").intersection(obstacle).area < 1e-9
    for (i, j) in itertools.combinations(range(len(shapes)), 2):
        floor = min(old[i].distance(old[j]), gap)
        assert shapes[i].distance(shapes[j]) >= floor - 1e-3


@pytest.mark.parametrize(
    "ys_right, use_s_bends, options, notes",
    [
        ((0, 30, 60), True, {"target": 1.0},
         "r0: longer than its target; r1: longer than its target; r2: longer than its target"),
        # A measure that counts bends more than S-bends: the shortest route misses more than the
        # largest shallow dip adds and less than the smallest trombone adds, and its leg is too
        # short for a second dip to trim the rest.
        ((0, 30, 60), True, {"measure": curved_weight(1.04, 1.02), "gap": 80},
         "r0: insert: a shallow dip cannot add that much"),
        # Targets no drawable insert reaches (beyond the coordinate range, or unbounded).
        ((0, 30, 60), True, {"target": 1e15},
         "r0: insert: the insert would be too deep to draw; "
         "r1: insert: the insert would be too deep to draw; "
         "r2: insert: the insert would be too deep to draw"),
        ((0, 30, 60), True, {"target": math.inf},
         "r0: insert: the insert would be too deep to draw; "
         "r1: insert: the insert would be too deep to draw; "
         "r2: insert: the insert would be too deep to draw"),
        ((0, 30, 60), True, {"offsets": (0.0, 1e300, 0.0)},
         "r1: longer than its target; r0: insert: the insert would be too deep to draw; "
         "r2: insert: the insert would be too deep to draw"),
        # Blocks on both sides of the shortest route leave no room for its insert.
        ((0, 30, 60), True, {"extra": "blocks"}, "r0: reverted (collision)"),
        # Equal bend counts, but one route passes S-bends the others do not.
        ((0, 30, 60), True, {"bends": "equal"},
         re.compile(".*; bends: the group did not end with the same cell census")),
    ],
)
def test_unmatchable_group_restores_every_route_exactly(ys_right, use_s_bends, options, notes):
    options = dict(options)
    measure = options.pop("measure", spine_length)
    gap = options.pop("gap", 150)
    extra = []
    if options.pop("extra", None):
        extra = [vt.Rectangle((20, 1.5), (140, 15)), vt.Rectangle((20, -15), (140, -1.5))]
    before, plain = run(ys_right=ys_right, use_s_bends=use_s_bends, extra=extra, gap=gap)
    matching = vt.PathLengthMatching(nets=[0, 1, 2], **options)
    top, result = run(
        ys_right=ys_right,
        use_s_bends=use_s_bends,
        extra=extra,
        gap=gap,
        matching=[(1, matching, 1.0, measure)],
    )
    (report,) = result["matching"]
    assert not report["handled"]
    if isinstance(notes, str):
        notes = re.compile(re.escape(notes))
    assert notes.fullmatch(report["notes"]), report["notes"]
    assert report["added_bends"] == [0, 0, 0]
    for old, new in zip(route_components(before), route_components(top)):
        assert route_spines(new) == route_spines(old)
    for old, new in zip(plain["routes"], result["routes"]):
        assert new["num_bends_90"] == old["num_bends_90"]
    lengths = [section_measure(c, measure) for c in route_components(top)]
    assert report["lengths"] == pytest.approx(lengths, abs=1e-9)
    assert report["residuals"] == pytest.approx(
        [abs(t - v) for t, v in zip(report["targets"], lengths)], abs=1e-9
    )


# A tolerance finer than the loops' grid steps: each loop stays short and a shallow dip trims it.
@pytest.mark.parametrize("tolerance", [None, 1e-4])
def test_short_routes_share_one_window_of_nested_loops(tolerance):
    matching = vt.PathLengthMatching(nets=[0, 1, 2], target=200.0, tolerance=tolerance)
    top, result = run(ys_right=(0, 20, 40), matching=[(1, matching, 1.0, spine_length)])
    (report,) = result["matching"]
    assert report["handled"] and report["added_bends"] == [4, 4, 4]
    for component in route_components(top):
        assert abs(spine_length(component) - 200.0) <= matching.tolerance
    pitch = 2 * 5.0 + 5.0  # bend size twice plus the default spacing
    centres, widths, shapes = [], [], []
    for y, component in zip((0, 20, 40), route_components(top)):
        shape = route_shape(component)
        shapes.append(shape)
        x0, _, x1, _ = shape.intersection(shapely.box(-1e3, y + 1, 1e3, 1e3)).bounds
        centres.append((x0 + x1) / 2)
        widths.append(x1 - x0)
    assert centres == pytest.approx([centres[0]] * 3, abs=1e-6)
    steps = [widths[2] - widths[1], widths[1] - widths[0]]
    assert steps == pytest.approx([2 * pitch] * 2, abs=1e-6)
    for first, second in itertools.combinations(shapes, 2):
        assert first.distance(second) >= 5.0 - 1e-3


def test_unrouted_or_unmeasurable_groups_change_nothing():
    _, result = run(matching=[(0, vt.PathLengthMatching(), 1.0, spine_length)], max_iterations=1,
                    expect_routed=False)
    (report,) = result["matching"]
    assert report["notes"] == "matching: the group names a net that was not routed"
    assert not report["handled"] and report["lengths"] == []
    before, _ = run()
    top, result = run(matching=[(0, vt.PathLengthMatching(), 1.0, lambda c: math.nan)])
    (report,) = result["matching"]
    assert not report["handled"] and report["added_bends"] == [0, 0, 0]
    for old, new in zip(route_components(before), route_components(top)):
        assert route_spines(new) == route_spines(old)


def test_an_already_matched_group_is_left_alone():
    before, _ = run(ys_right=(0, 20, 40))
    matching = vt.PathLengthMatching(nets=[2, 0])
    top, result = run(ys_right=(0, 20, 40), matching=[(9, matching, 1.0, spine_length)])
    (report,) = result["matching"]
    assert report["handled"] and report["notes"] == ""
    assert report["added_bends"] == [0, 0] and report["residuals"] == [0.0, 0.0]
    for old, new in zip(route_components(before), route_components(top)):
        assert route_spines(new) == route_spines(old)


def test_group_reports_follow_the_given_order():
    first = vt.PathLengthMatching(nets=[1])
    second = vt.PathLengthMatching(nets=[0, 2], target=200.0)
    _, result = run(matching=[(5, first, 1.0, spine_length), (5, second, 1.0, spine_length)])
    reports = result["matching"]
    assert [r["group"] for r in reports] == [5, 5]
    assert [len(r["targets"]) for r in reports] == [1, 2]
    assert reports[1]["targets"] == [200.0, 200.0]
    assert list(reports[0]) == [
        "engine", "bend_census", "group", "handled", "notes", "targets", "lengths", "residuals",
        "added_bends",
    ]
    assert list(reports[0]["bend_census"][0]) == sorted(reports[0]["bend_census"][0])
    _, plain = run(matching=[])
    assert "matching" not in plain


def test_each_component_is_measured_once_per_group():
    seen = []

    def measure(component):
        seen.append(component)
        return spine_length(component)

    run(matching=[(0, vt.PathLengthMatching(), 1.0, measure)])
    assert seen and len({id(c) for c in seen}) == len(seen)


def measure_that_raises(component):
    raise ZeroDivisionError("no measure")


def measure_without_s_bends(component):
    if component.name == "s_bend":
        raise KeyError("s_bend")
    return spine_length(component)


@pytest.mark.parametrize(
    "group, error, message",
    [
        ((0, "group", 1.0, spine_length), TypeError,
         r"^Matching groups must be 'PathLengthMatching' instances\.$"),
        ((0, "group", 1.0, 3), TypeError,
         r"^Matching groups must be 'PathLengthMatching' instances\.$"),
        ([0, vt.PathLengthMatching(), 1.0, spine_length], TypeError,
         r"^'matching' items must be \(key, PathLengthMatching, straight index, measure\) "
         r"tuples\.$"),
        ((0, vt.PathLengthMatching(), 1.0), TypeError, r"exactly 4 arguments \(3 given\)"),
        ((0, vt.PathLengthMatching(), 1.0, 3), TypeError,
         r"^Matching group measures must be callable\.$"),
        ((0, vt.PathLengthMatching(), "1", spine_length), TypeError,
         r"^A straight index must be a number or a pair of numbers \(x, y\)\.$"),
        ((0, vt.PathLengthMatching(), 0.0, spine_length), ValueError,
         r"^A straight index must be positive and finite\.$"),
        ((0, vt.PathLengthMatching(), -1, spine_length), ValueError,
         r"^A straight index must be positive and finite\.$"),
        ((0, vt.PathLengthMatching(), (1.0, math.nan), spine_length), ValueError,
         r"^A straight index must be positive and finite\.$"),
        ((0, vt.PathLengthMatching(), (1.0, math.inf), spine_length), ValueError,
         r"^A straight index must be positive and finite\.$"),
        ((-1, vt.PathLengthMatching(), 1.0, spine_length), OverflowError, None),
        ((0, vt.PathLengthMatching(nets=[0, 7]), 1.0, spine_length), ValueError,
         r"^Net 7 in a matching group was not routed successfully\.$"),
        ((0, vt.PathLengthMatching(target=[1.0, 2.0]), 1.0, spine_length),
         RuntimeError, r"^Matching targets must be a single value or one value per net\.$"),
        ((0, vt.PathLengthMatching(offsets=[1.0]), 1.0, spine_length),
         RuntimeError, r"^Matching offsets must have one value per net\.$"),
        ((0, vt.PathLengthMatching(target=math.nan), 1.0, spine_length), RuntimeError,
         r"^Matching targets and offsets cannot be NaN\.$"),
        ((0, vt.PathLengthMatching(offsets=[0.0, math.nan, 0.0]), 1.0, spine_length),
         RuntimeError, r"^Matching targets and offsets cannot be NaN\.$"),
        ((0, vt.PathLengthMatching(min_gap=1e15), 1.0, spine_length), ValueError,
         r"^Coordinates must be finite and within the coordinate range\.$"),
        ((0, "repeated", 1.0, spine_length), ValueError, r"^Net index 0 repeated in 'nets'\.$"),
        ((0, vt.PathLengthMatching(), 1.0, measure_that_raises), ZeroDivisionError,
         r"^no measure$"),
        ((0, vt.PathLengthMatching(), 1.0, measure_without_s_bends), KeyError, r"s_bend"),
        ((0, vt.PathLengthMatching(), 1.0, lambda c: "long"), TypeError,
         r"must be real number, not str"),
        ((0, vt.PathLengthMatching.__new__(vt.PathLengthMatching), 1.0, spine_length),
         RuntimeError, r"^'veltrane\.PathLengthMatching' object is not initialized\.$"),
    ],
)
def test_matching_argument_errors(group, error, message):
    if group[1] == "repeated":
        # Setters do not validate, so a repeated net reaches the router this way.
        group = (group[0], vt.PathLengthMatching([0, 1]), *group[2:])
        group[1].nets = [0, 2, 0]
    top, nets, bend, obstacles = scene()
    with pytest.raises(error, match=message):
        ext._route_auto(*arguments(top, nets, bend, obstacles=obstacles, matching=[group]))
    if error is not TypeError or "instances" not in (message or ""):
        return
    with pytest.raises(TypeError, match=r"^'matching' must be a sequence\.$"):
        ext._route_auto(*arguments(top, nets, bend, obstacles=obstacles, matching=3))


def area_measure(component):
    """Area of the routing-layer shapes over their width: a user measure that is not the spine."""
    return sum(
        shapely.Polygon(s.to_polygon().vertices).buffer(0).area / 0.5
        for s in component.get_structures(LAYER)
    )


@pytest.mark.parametrize(
    "options, measure",
    [
        # Finer than the grid resolves: the fit names the nearest measures on either side.
        ({"tolerance": 1e-6}, area_measure),
        # Every route is already longer than the target.
        ({"target": 10.0}, spine_length),
        # The middle route's target lies so far beyond the others that its insert collides.
        ({"offsets": (0.0, -100.0, 0.0)}, spine_length),
        # Equal bend counts: the ride bus collides and a census insert misses the tolerance.
        ({"bends": "equal", "tolerance": 1e-6}, area_measure),
    ],
)
def test_an_unhandled_group_always_says_why(options, measure):
    """Each note names a route that ends off its target, or a step of the matching."""
    matching = vt.PathLengthMatching(nets=[0, 1, 2], **options)
    top, result = run(matching=[(1, matching, 1.0, measure)])
    (report,) = result["matching"]
    assert not report["handled"]
    notes = report["notes"].split("; ")
    assert notes != [""]
    for note in notes:
        found = re.fullmatch(r"r(\d): .+|(ride_bus|window|insert|bends|matching): .+", note)
        assert found, note
        if found[1] is not None:
            assert report["residuals"][int(found[1])] > matching.tolerance, note


FIVE_NETS = {"ys_left": (0, 20, 40, 60, 80), "ys_right": (0, 30, 60, 90, 120)}
WEIGHTED = curved_weight(1.02, 1.04)


MEASURES = {
    # Area of the polygons over the width, evaluated on the whole built route with shapely. Arcs
    # drawn at another position are sampled to other vertices, so the whole route's area may
    # differ from the sum of its sections' areas by several 1e-5.
    "area": (area_measure, area_measure, 1e-4),
    # Curved sections weighted by their index, evaluated section by section.
    "weighted": (WEIGHTED, lambda component: section_measure(component, WEIGHTED), 1e-6),
    "spine": (spine_length, spine_length, 1e-6),
}


@pytest.mark.parametrize(
    "scene_options, measure, options",
    [
        (scene_options, measure, options)
        for scene_options in ({}, FIVE_NETS)
        for measure in MEASURES
        for options in ({}, {"min_gap": 3.0}, {"tolerance": 1e-4})
        # Every dip adds at least 4% of its S-bends' length under this measure: see below.
        if not (measure == "weighted" and "tolerance" in options)
    ],
)
def test_groups_match_under_their_own_measure(scene_options, measure, options):
    """Inserts are sized by the group's measure; where one insert on the grid cannot land within
    the tolerance (steps of about twice the grid for a trombone), a shallow dip trims the rest."""
    measure, independent, noise = MEASURES[measure]
    nets = len(scene_options.get("ys_left", (0, 20, 40)))
    before, _ = run(**scene_options)
    matching = vt.PathLengthMatching(nets=range(nets), **options)
    top, result = run(**scene_options, matching=[(2, matching, 1.0, measure)])
    (report,) = result["matching"]
    assert report["handled"], report["notes"]
    assert sum(report["added_bends"]) > 0
    tol = matching.tolerance
    (target,) = set(report["targets"])
    components = route_components(top)
    for component, length in zip(components, report["lengths"]):
        assert abs(independent(component) - target) <= tol
        assert independent(component) == pytest.approx(length, abs=noise)
    gap = options.get("min_gap", OFFSET)
    shapes = [route_shape(c) for c in components]
    old = [route_shape(c) for c in route_components(before)]
    for i, j in itertools.combinations(range(nets), 2):
        assert shapes[i].distance(shapes[j]) >= min(old[i].distance(old[j]), gap) - 1e-3


FIT_NOTE = re.compile(
    r"r(\d): its insert(?: and trim)? cannot add the (\S+) it misses within the tolerance (\S+): "
    r"its sizes on the grid \(step 0\.001\) add (?:(\S+) or (\S+)|at most (\S+)|at least (\S+))"
)


@pytest.mark.parametrize(
    "measure, tolerance",
    [
        # Finer than a trimmed insert resolves on a 0.001 grid.
        ("spine", 1e-6),
        ("area", 1e-6),
        # Every dip adds at least 4% of its S-bends' length, far more than 1e-4, so what a
        # trombone leaves (up to twice the grid) cannot be trimmed.
        ("weighted", 1e-4),
    ],
)
def test_a_tolerance_finer_than_the_grid_resolves_is_reported(measure, tolerance):
    """Each note names the nearest measures the route's inserts can add on either side of what it
    misses, and the group is put back as routed."""
    measure = MEASURES[measure][0]
    before, _ = run(**FIVE_NETS)
    matching = vt.PathLengthMatching(nets=range(5), tolerance=tolerance)
    top, result = run(**FIVE_NETS, matching=[(0, matching, 1.0, measure)])
    (report,) = result["matching"]
    assert not report["handled"]
    notes = report["notes"].split("; ")
    assert len(notes) >= 2
    for note in notes:
        found = FIT_NOTE.fullmatch(note)
        assert found, note
        k = int(found[1])
        deficit = float(found[2])
        assert float(found[3]) == tolerance
        below = float(found[4] or found[6] or "-inf")
        above = float(found[5] or found[7] or "inf")
        assert deficit == pytest.approx(report["targets"][k] - report["lengths"][k], abs=tolerance)
        assert below + tolerance < deficit < above - tolerance
    assert report["added_bends"] == [0] * 5
    for old, new in zip(route_components(before), route_components(top)):
        assert route_spines(new) == route_spines(old)
