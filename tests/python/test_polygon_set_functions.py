import re

import numpy
import pytest
import shapely
import shapely.affinity
from shapely.geometry import Polygon as ShapelyPolygon
from shapely.geometry import box as shapely_box

import veltrane
from lock_release import run_beside_thread


def to_shapely(polygons):
    """Union of the polygons as a shapely geometry."""
    if isinstance(polygons, veltrane.Polygon):
        polygons = [polygons]
    return shapely.union_all(
        [ShapelyPolygon(p.vertices, [h for h in p.holes]) for p in polygons]
    )


def assert_same_region(polygons, expected, tolerance=1e-9):
    difference = to_shapely(polygons).symmetric_difference(expected)
    assert difference.area <= tolerance * max(expected.area, 1.0)


def square(x0, y0, x1, y1):
    return veltrane.Polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)])


# Each operation with the shapely operation that gives its result.
OPERATIONS = [
    ("+", lambda a, b: a.union(b)),
    ("*", lambda a, b: a.intersection(b)),
    ("-", lambda a, b: a.difference(b)),
    ("^", lambda a, b: a.symmetric_difference(b)),
]

A = [square(0, 0, 10, 10), veltrane.Polygon([(12, 0), (30, 0), (21, 3)])]
B = [square(5, 5, 25, 15), veltrane.Polygon([(16, 10), (10, 16), (4, 10), (10, 4)])]


@pytest.mark.parametrize("operation, combine", OPERATIONS)
def test_boolean_matches_shapely(operation, combine):
    result = veltrane.boolean(A, B, operation)
    assert all(isinstance(p, veltrane.Polygon) for p in result)
    # Crossings are rounded to the grid, so allow a sliver of a grid step along the edges.
    assert_same_region(result, combine(to_shapely(A), to_shapely(B)), 1e-4)


def random_frames(rng, count):
    """Random polygons with one to three holes each: octagons holding square and triangular
    holes, at random places of a 40 µm field so that operands overlap holes and each other."""
    polygons = []
    for _ in range(count):
        cx, cy = rng.uniform(0, 40, 2)
        radius = rng.uniform(6, 12)
        turn = rng.uniform(0, numpy.pi / 4)
        angles = turn + numpy.arange(8) * numpy.pi / 4
        outline = numpy.column_stack([cx + radius * numpy.cos(angles),
                                      cy + radius * numpy.sin(angles)])
        holes = []
        for k in range(rng.integers(1, 4)):
            hx = cx + 0.45 * radius * numpy.cos(turn + 2.1 * k)
            hy = cy + 0.45 * radius * numpy.sin(turn + 2.1 * k)
            size = rng.uniform(0.15, 0.3) * radius
            if k % 2:
                holes.append([(hx - size, hy - size), (hx + size, hy - size), (hx, hy + size)])
            else:
                holes.append([(hx - size, hy - size), (hx + size, hy - size),
                              (hx + size, hy + size), (hx - size, hy + size)])
        candidate = ShapelyPolygon(outline, holes)
        if candidate.is_valid:  # holes inside the outline and apart from each other
            polygons.append(veltrane.Polygon(outline.tolist(), holes))
    return polygons


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("operation, combine", OPERATIONS)
def test_boolean_of_random_sets_with_holes_matches_shapely(seed, operation, combine):
    rng = numpy.random.default_rng(seed)
    first, second = random_frames(rng, 4), random_frames(rng, 3)
    assert sum(len(p.holes) for p in first) >= 4 and sum(len(p.holes) for p in second) >= 3
    result = veltrane.boolean(first, second, operation)
    expected = combine(to_shapely(first), to_shapely(second))
    # Crossings are rounded to the grid: at most a sliver of a grid step along the outlines.
    difference = to_shapely(result).symmetric_difference(expected)
    assert difference.area <= veltrane.config.grid * (expected.length + to_shapely(result).length)
    # Holes survive as holes: the result has as many interior rings as shapely's.
    shapes = getattr(expected, "geoms", [expected])
    assert sum(len(p.holes) for p in result) == sum(len(g.interiors) for g in shapes)


@pytest.mark.parametrize("operation", ["+", "*", "-", "^"])
def test_boolean_results_have_area(operation):
    # Edge crossings rounded to integer coordinates leave slivers that collapse to two vertices.
    first = veltrane.Polygon([(87e-5, 27e-5), (54e-5, 92e-5), (3e-5, 67e-5), (28e-5, 97e-5)])
    second = veltrane.Polygon([(63e-5, 70e-5), (29e-5, 44e-5), (29e-5, 86e-5), (28e-5, 97e-5)])
    for piece in veltrane.boolean(first, second, operation):
        assert len(piece.vertices) >= 3 and piece.area() > 0
        veltrane.Polygon(piece.vertices)


def random_star(rng, size):
    """A simple polygon of 3 to 8 vertices on the grid around a random centre, all within
    `size` grid steps of the origin."""
    while True:
        count = int(rng.integers(3, 9))
        angles = numpy.sort(rng.uniform(0, 2 * numpy.pi, count))
        radii = rng.uniform(0.3, 1.0, count) * rng.uniform(size / 6, size / 2)
        centre = rng.uniform(-size / 2, size / 2, 2)
        steps = numpy.round(centre + numpy.column_stack([radii * numpy.cos(angles),
                                                          radii * numpy.sin(angles)]))
        points = steps * veltrane.config.grid
        if ShapelyPolygon(points).is_valid:
            return veltrane.Polygon(points)


@pytest.mark.parametrize("seed", range(4))
def test_boolean_results_are_valid_polygons(seed):
    # Crossings rounded to the grid can fold a thin part into a spike or make a ring pass twice
    # through a point; every ring must still be simple and the region right.
    rng = numpy.random.default_rng(seed)
    for _ in range(100):
        size = float(rng.choice([60, 600, 6000]))
        first = [random_star(rng, size) for _ in range(rng.integers(1, 4))]
        second = [random_star(rng, size) for _ in range(rng.integers(1, 4))]
        if rng.random() < 0.3:  # a near copy, a step aside: slivers everywhere
            second.append(first[0].copy().translate((veltrane.config.grid, 0)))
        a, b = to_shapely(first), to_shapely(second)
        for operation, combine in OPERATIONS:
            result = veltrane.boolean(first, second, operation)
            for piece in result:
                shape = ShapelyPolygon(piece.vertices, list(piece.holes))
                assert shape.is_valid, (operation, shapely.is_valid_reason(shape))
            expected = combine(a, b)
            got = to_shapely(result)
            allowed = veltrane.config.grid * (expected.length + got.length)
            assert got.symmetric_difference(expected).area <= allowed


def test_boolean_accepts_single_structures_and_rectangles():
    result = veltrane.boolean(veltrane.Rectangle((0, 0), (2, 2)), square(1, 1, 3, 3), "+")
    assert len(result) == 1
    assert result[0].area() == pytest.approx(7)


@pytest.mark.parametrize("operation", ["", "++", "x", "and"])
def test_boolean_operation_is_checked_first(operation):
    with pytest.raises(ValueError, match="Argument 'operation' must be one of"):
        veltrane.boolean(None, 3, operation)


def test_boolean_operand_errors():
    with pytest.raises(TypeError, match="'operand1' cannot be 'None'."):
        veltrane.boolean(None, [], "+")
    with pytest.raises(TypeError, match="'operand2' must be an instance of Polygon"):
        veltrane.boolean([], [1], "+")


def assert_close_to_arcs(polygons, expected, arc_length):
    """Arcs are sampled to the configured tolerance: chords cut inside by at most that much."""
    difference = to_shapely(polygons).symmetric_difference(expected)
    assert difference.area <= veltrane.config.tolerance * arc_length


# No acute corners, so mitres stay within the limit of 5 in both libraries.
BLUNT = [
    square(0, 0, 10, 10),
    veltrane.Polygon([(12, 0), (20, 0), (20, 3), (16, 6), (12, 3)]),
    veltrane.Polygon([(0, 12), (8, 12), (8, 20), (6, 20), (6, 14), (0, 14)]),
]


def test_offset_matches_shapely():
    grown = veltrane.offset(BLUNT, 1.0)
    assert_same_region(grown, to_shapely(BLUNT).buffer(1.0, join_style="mitre", mitre_limit=5.0))
    rounded = veltrane.offset(A, 1.0, round_joins=True)
    assert_close_to_arcs(rounded, to_shapely(A).buffer(1.0, quad_segs=256), 4 * numpy.pi)
    shrunk = veltrane.offset(B, -1.0)
    assert_same_region(shrunk, to_shapely(B).buffer(-1.0, join_style="mitre"), 1e-4)


def test_offset_trims_the_chosen_sides():
    result = veltrane.offset(square(0, 0, 10, 10), 1, trim_x_min=True, trim_y_max=True)
    assert len(result) == 1
    (x0, y0), (x1, y1) = result[0].bounds()
    assert (x0, y0, x1, y1) == pytest.approx((0, -1, 11, 10))


def test_heal_removes_thin_parts_and_zero_merges():
    bar = [square(0, 0, 10, 10), square(10, 4, 20, 4.3)]
    healed = veltrane.heal(bar, 1)
    assert_same_region(healed, shapely_box(0, 0, 10, 10))
    merged = veltrane.heal([square(0, 0, 2, 2), square(1, 0, 3, 2)], 0)
    assert len(merged) == 1
    assert merged[0].area() == pytest.approx(6)


def test_envelope_box_and_hull():
    shapes = [square(0, 0, 2, 2), veltrane.Polygon([(4, 0), (5, 3), (3, 1)])]
    hull = veltrane.envelope(shapes)
    assert isinstance(hull, veltrane.Polygon)
    assert_same_region(hull, to_shapely(shapes).convex_hull)
    box = veltrane.envelope(square(0, 0, 2, 2), offset=1, trim_y_min=True, use_box=True)
    assert isinstance(box, veltrane.Rectangle)
    (x0, y0), (x1, y1) = box.bounds()
    assert (x0, y0, x1, y1) == pytest.approx((-1, 0, 3, 3))
    rounded = veltrane.envelope(square(0, 0, 2, 2), offset=1, use_box=True, round_joins=True)
    assert isinstance(rounded, veltrane.Polygon)
    assert len(rounded.vertices) > 8
    assert_close_to_arcs(rounded, shapely_box(0, 0, 2, 2).buffer(1, quad_segs=256), 2 * numpy.pi)


def test_envelope_errors():
    with pytest.raises(ValueError, match="The envelope 'offset' cannot be negative."):
        veltrane.envelope(square(0, 0, 1, 1), -1)
    with pytest.raises(RuntimeError, match="No valid operands found."):
        veltrane.envelope([])


def many_squares(count):
    return [square(3 * (i % 100), 3 * (i // 100), 3 * (i % 100) + 2, 3 * (i // 100) + 2)
            for i in range(count)]


def square_array_component():
    """The squares of many_squares(20000) as one component holding them all."""
    component = veltrane.Component("MANY")
    for shape in many_squares(20000):
        component.add((1, 0), shape)
    return component


def square_array_reference():
    """The squares of many_squares(20000) as one reference repeated 100 x 200 times."""
    cell = veltrane.Component("ONE")
    cell.add((1, 0), square(0, 0, 2, 2))
    return veltrane.Reference(cell, columns=100, rows=200, spacing=(3, 3))


@pytest.mark.parametrize(
    "operand, call",
    [
        (many_squares, lambda shapes: veltrane.offset(shapes, 0.4, round_joins=True)),
        (many_squares,
         lambda shapes: veltrane.offset(shapes, 0.4, round_joins=True, trim_x_min=True)),
        (many_squares, lambda shapes: veltrane.boolean(shapes, [square(50, 50, 250, 250)], "-")),
        (many_squares, lambda shapes: veltrane.heal(shapes, 0.5)),
        (many_squares, lambda shapes: veltrane.envelope(shapes, 0.4, round_joins=True)),
        (square_array_component, lambda shapes: veltrane.offset(shapes, 0.4, round_joins=True)),
        (square_array_reference,
         lambda shapes: veltrane.boolean(shapes, [square(50, 50, 250, 250)], "-")),
    ],
)
def test_long_polygon_work_lets_python_threads_run_and_keeps_its_tolerance(operand, call):
    shapes = operand(20000) if operand is many_squares else operand()
    tolerance = veltrane.config.tolerance
    try:
        veltrane.config.tolerance = 0.05
        expected = call(shapes)
        result, steps, tolerance_after = run_beside_thread(lambda: call(shapes))
    finally:
        veltrane.config.tolerance = tolerance
    assert steps > 0
    assert tolerance_after == 0.002
    if isinstance(expected, veltrane.Polygon):
        expected, result = [expected], [result]
    assert len(result) == len(expected)
    for got, want in zip(result, expected):
        numpy.testing.assert_array_equal(got.vertices, want.vertices)
        assert len(got.holes) == len(want.holes)


def test_tolerance_set_while_the_operand_is_read_holds_for_the_call():
    # Reading a generator runs Python code; the call uses the configuration it leaves behind,
    # as it would if the whole call held the interpreter lock.
    def operand(final_tolerance):
        yield square(0, 0, 2, 2)
        veltrane.config.tolerance = final_tolerance

    tolerance = veltrane.config.tolerance
    try:
        veltrane.config.tolerance = 0.0001
        fine = veltrane.offset(square(0, 0, 2, 2), 1, round_joins=True)
        veltrane.config.tolerance = 0.05
        coarse = veltrane.offset(square(0, 0, 2, 2), 1, round_joins=True)
        switched = veltrane.offset(operand(0.0001), 1, round_joins=True)
    finally:
        veltrane.config.tolerance = tolerance
    assert len(fine[0].vertices) > len(coarse[0].vertices)
    numpy.testing.assert_array_equal(switched[0].vertices, fine[0].vertices)


TRIANGLE = [(0, 0), (1, 0), (0, 1)]


def triangle_cell():
    cell = veltrane.Component("TRIANGLE")
    cell.add((1, 0), veltrane.Polygon(TRIANGLE))
    cell.add((2, 0), veltrane.Rectangle((0.5, 0.5), (0.7, 0.7)))
    return cell


def test_references_and_components_contribute_every_placed_polygon():
    cell = triangle_cell()
    array = veltrane.Reference(cell, origin=(10, 0), columns=2, rows=3, spacing=(3, 4))
    top = veltrane.Component("TOP")
    top.add((3, 0), square(-5, -5, -4, -4))
    top.add(array)
    own = shapely.union_all([ShapelyPolygon(TRIANGLE), shapely_box(0.5, 0.5, 0.7, 0.7)])
    placed = shapely.union_all(
        [shapely.affinity.translate(own, 10 + 3 * i, 4 * j) for i in range(2) for j in range(3)]
    )

    # A triangle and a separate rectangle in each of the six instances.
    assert len(veltrane.boolean(array, [], "+")) == 12
    assert_same_region(veltrane.boolean(array, [], "+"), placed)
    assert_same_region(veltrane.heal(top, 0), placed.union(shapely_box(-5, -5, -4, -4)))
    turned = veltrane.Reference(cell, origin=(1, 1), rotation=90)
    assert_same_region(
        veltrane.offset([turned, square(5, 5, 6, 6)], 0),
        shapely.affinity.translate(shapely.affinity.rotate(own, 90, origin=(0, 0)), 1, 1).union(
            shapely_box(5, 5, 6, 6)
        ),
    )
    # The operands are copied: the component keeps its own structures.
    assert [p.vertices.tolist() for p in cell.structures[(1, 0)]] == [
        [list(v) for v in TRIANGLE]
    ]


def cyclic_component():
    inner = veltrane.Component("INNER")
    inner.add((1, 0), square(0, 0, 1, 1))
    outer = veltrane.Component("OUTER")
    reference = veltrane.Reference(inner)
    outer.add(reference)
    reference.component = outer
    return outer


@pytest.mark.parametrize(
    "operand, error, message",
    [
        (lambda: veltrane.Component.__new__(veltrane.Component), RuntimeError,
         "'veltrane.Component' object is not initialized."),
        (lambda: [square(0, 0, 1, 1), veltrane.Reference.__new__(veltrane.Reference)],
         RuntimeError, "'veltrane.Reference' object is not initialized."),
        (cyclic_component, RuntimeError, "Reference cycle found in component 'OUTER'."),
        (lambda: [triangle_cell(), 1], TypeError,
         "'operand' must be an instance of Polygon, Path, Reference, Component, or an iterable "
         "of those."),
    ],
)
def test_hierarchy_operand_errors(operand, error, message):
    for call in (
        lambda o: veltrane.offset(o, 1),
        lambda o: veltrane.heal(o, 1),
        lambda o: veltrane.envelope(o, 1),
    ):
        with pytest.raises(error, match=re.escape(message)):
            call(operand())
