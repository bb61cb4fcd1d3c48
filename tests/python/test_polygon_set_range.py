"""Booleans, offsets, heals and masks of shapes of every size the coordinates allow, against
shapely.

Shapes of each size are centred on the origin, from 2^20 database units (10 µm) across up to
nearly the whole signed 64-bit range. Slanted edges are what large spans break (slopes are
compared through products of coordinate differences); axis-aligned ones are checked as well.
The shapely operands are made from the veltrane polygons' own vertices, so both sides start
from the same grid points.
"""

import numpy as np
import pytest
import shapely

import veltrane as vt
from exact_units import COORDINATES, EDGE, RANGE, grid_units, micrometres, units
from shape_compare import to_shapely

UNIT = 1e-5  # micrometres per database unit
# Spans in database units: below, at and beyond 2^32 (where products of two coordinate
# differences leave 64 bits), up to about 0.98 * 2^64 (coordinates of about ±9.0e18).
SPANS = [2**20, 2**28, 2**32, 2**33, 2**34, 2**35, 2**36, 2**40, 2**48, 2**56, 2**62, 0.98 * 2**64]

# Operand pairs as fractions of the span, shifted to centre them on the origin.
SCENES = {
    "triangles": (
        [[(0, 0), (1, 1 / 3), (1 / 4, 1)]],
        [[(1 / 2, -1 / 5), (1, 1), (-1 / 7, 1 / 2)]],
    ),
    "rectangles": (
        [[(0, 0), (0.6, 0), (0.6, 0.5), (0, 0.5)], [(0, 0.6), (0.3, 0.6), (0.3, 1), (0, 1)]],
        [[(0.2, 0.1), (1, 0.1), (1, 0.8), (0.2, 0.8)]],
    ),
    # Blunt corners only, so that miter joins stay within the limit in both libraries.
    "hexagons": (
        [[(0.1, 0), (0.5, 0.05), (0.7, 0.4), (0.55, 0.8), (0.15, 0.75), (0, 0.35)]],
        [[(0.45, 0.2), (0.9, 0.25), (1, 0.6), (0.8, 0.95), (0.4, 0.9), (0.3, 0.5)]],
    ),
}

OPERATIONS = {
    "+": lambda a, b: a.union(b),
    "*": lambda a, b: a.intersection(b),
    "-": lambda a, b: a.difference(b),
    "^": lambda a, b: a.symmetric_difference(b),
}


def operands(scene, span):
    """Both operands of the scene as veltrane polygons, scaled together to fill a square of the
    span centred on the origin."""
    points = np.array([p for rings in SCENES[scene] for ring in rings for p in ring])
    low, high = points.min(), points.max()
    scale = span * UNIT / (high - low)
    return [
        [vt.Polygon(((np.array(ring) - (low + high) / 2) * scale).tolist()) for ring in rings]
        for rings in SCENES[scene]
    ]


def region(polygons):
    return shapely.union_all([to_shapely(p) for p in polygons])


def assert_matches(result, expected):
    """The result's pieces are valid and cover the expected region, up to the grid steps that
    crossings and offsets are rounded to along the outlines."""
    assert expected.area > 0
    for piece in result:
        assert shapely.is_valid(to_shapely(piece)), shapely.is_valid_reason(to_shapely(piece))
    got = region(result)
    allowed = vt.config.grid * (expected.length + got.length) + 1e-9 * expected.area
    assert got.symmetric_difference(expected).area <= allowed, (got.area, expected.area)


@pytest.mark.parametrize("span", SPANS, ids=lambda s: f"2^{np.log2(s):.2f}")
@pytest.mark.parametrize("scene", ["triangles", "rectangles"])
@pytest.mark.parametrize("operation", list(OPERATIONS))
def test_boolean_matches_shapely_at_every_span(operation, scene, span):
    first, second = operands(scene, span)
    result = vt.boolean(first, second, operation)
    assert_matches(result, OPERATIONS[operation](region(first), region(second)))


@pytest.mark.parametrize("span", SPANS, ids=lambda s: f"2^{np.log2(s):.2f}")
def test_self_crossing_ring_is_merged_at_every_span(span):
    # A pentagram: its five points and its core, where the ring winds twice, all wound.
    angles = np.pi / 2 + np.arange(5) * 4 * np.pi / 5
    scale = 0.45 * span * UNIT
    star = vt.Polygon(np.column_stack([scale * np.cos(angles), scale * np.sin(angles)]).tolist())
    outline = shapely.LineString(np.vstack([star.vertices, star.vertices[:1]]))
    faces = shapely.polygonize(shapely.unary_union(outline).geoms)
    assert_matches(vt.boolean([star], [], "+"), shapely.union_all(faces))


# Offsets work within the offsetter's range: coordinates moved as far as an offset can move them
# must stay within 2^61 units of the origin. The two largest spans leave it.
TOO_LARGE_TO_OFFSET = "Shapes too large to offset"


@pytest.mark.parametrize("span", SPANS, ids=lambda s: f"2^{np.log2(s):.2f}")
@pytest.mark.parametrize("scene", ["hexagons", "rectangles"])
def test_offsets_and_heal_match_shapely_or_refuse(scene, span):
    first, second = operands(scene, span)
    shapes = first + second
    union = region(shapes)
    distance = span / 64 * UNIT
    feature = span / 20 * UNIT  # narrower than every part and gap of these shapes
    if span >= 2**62:
        for call in (lambda: vt.offset(shapes, distance), lambda: vt.offset(shapes, -distance),
                     lambda: vt.heal(shapes, feature)):
            with pytest.raises(RuntimeError, match=TOO_LARGE_TO_OFFSET):
                call()
        return
    for d in (distance, -distance):
        expected = union.buffer(d, join_style="mitre", mitre_limit=5.0)
        assert_matches(vt.offset(shapes, d), expected)
    assert_matches(vt.heal(shapes, feature), union)


@pytest.mark.parametrize("span", SPANS, ids=lambda s: f"2^{np.log2(s):.2f}")
def test_masks_match_shapely_at_every_span(span):
    technology = vt.basic_technology()
    component = vt.Component("TOP", technology)
    first, second = operands("hexagons", span)
    component.add((1, 0), *first)
    component.add((2, 0), *second)
    a, b = vt.MaskSpec((1, 0)), vt.MaskSpec((2, 0))
    shape_a, shape_b = region(first), region(second)
    cases = [(a + b, shape_a.union(shape_b)), (a * b, shape_a.intersection(shape_b)),
             (a - b, shape_a.difference(shape_b)), (a ^ b, shape_a.symmetric_difference(shape_b))]
    for mask, expected in cases:
        assert_matches(component.build_mask(mask), expected)
    distance = span / 64 * UNIT
    grown = (a + b) ** distance
    if span >= 2**62:
        with pytest.raises(RuntimeError, match=TOO_LARGE_TO_OFFSET):
            component.build_mask(grown)
    else:
        expected = shape_a.union(shape_b).buffer(distance, join_style="mitre", mitre_limit=5.0)
        assert_matches(component.build_mask(grown), expected)


# ------------------------------------------------------------------ boxes at the range's edge


def triangle_at(fraction):
    """A triangle (a ring in micrometres) whose lowest corner lies at `fraction` of the range on
    both axes."""
    low, high = fraction * EDGE, (fraction + 0.05) * EDGE
    return [(low, low), (high, low), (low, high)]


def exact_box(rings):
    """The bounding box (database units) of polygons made of the rings."""
    xs = [grid_units(x) for ring in rings for x, _ in ring]
    ys = [grid_units(y) for ring in rings for _, y in ring]
    return [min(xs), min(ys)], [max(xs), max(ys)]


def grown_box(rings, offset, trims=()):
    """That box grown by `offset` µm on the sides not trimmed; None when a side leaves the range
    or the size cannot be stored."""
    (x0, y0), (x1, y1) = exact_box(rings)
    o = units(offset)
    low = [x0 - o * ("trim_x_min" not in trims), y0 - o * ("trim_y_min" not in trims)]
    high = [x1 + o * ("trim_x_max" not in trims), y1 + o * ("trim_y_max" not in trims)]
    if any(not -RANGE <= v < RANGE for v in low + high + [high[i] - low[i] for i in range(2)]):
        return None
    return low, high


@pytest.mark.parametrize(
    "rings, offset, trims",
    [
        ([triangle_at(-0.97)], 5e12, ()),
        ([triangle_at(-0.97)], 5e12, ("trim_x_min", "trim_y_min")),
        ([triangle_at(-0.97)], 1e12, ()),
        ([triangle_at(0.9)], 5e12, ()),
        ([triangle_at(0.9)], 5e12, ("trim_x_max", "trim_y_max")),
        ([triangle_at(0.9)], 5e12, ("trim_x_max",)),
        ([triangle_at(-0.6), triangle_at(0.5)], 0, ()),  # a size past 2^63
        ([triangle_at(-0.5), triangle_at(0.4)], 0, ()),
        # The minimum would wrap past the maximum into a box of a storable span.
        ([triangle_at(-0.999), triangle_at(-0.05)], 0.01 * EDGE, ()),
    ],
)
def test_envelope_box_is_exact_or_refused_at_the_range_edge(rings, offset, trims):
    shapes = [vt.Polygon(ring) for ring in rings]
    expected = grown_box(rings, offset, trims)
    flags = {name: True for name in trims}
    if expected is None:
        with pytest.raises(ValueError, match=COORDINATES):
            vt.envelope(shapes, offset, use_box=True, **flags)
        return
    box = vt.envelope(shapes, offset, use_box=True, **flags)
    assert isinstance(box, vt.Rectangle)
    low, high = expected
    assert box.bounds()[0].tolist() == [micrometres(v) for v in low]
    assert box.bounds()[1].tolist() == [micrometres(v) for v in high]


def test_box_polygons_of_any_span_keep_their_corners():
    # Boxes spanning more than 2^63 units: the round-joined envelope without offset, a bounds
    # mask and the crop of Component.set_bounds.
    rings = [triangle_at(-0.9), triangle_at(0.8)]
    shapes = [vt.Polygon(ring) for ring in rings]
    assert grown_box(rings, 0) is None  # too large for a Rectangle
    (x0, y0), (x1, y1) = exact_box(rings)
    box = shapely.box(*(micrometres(v) for v in (x0, y0, x1, y1)))

    envelope = vt.envelope(shapes, use_box=True, round_joins=True)
    assert to_shapely(envelope).equals(box)

    component = vt.Component("TOP", vt.basic_technology())
    component.add((1, 0), *shapes)
    (mask,) = component.build_mask(vt.MaskSpec())
    assert to_shapely(mask).equals(box)

    # A crop box spanning most of the range cuts the triangles that reach past it.
    crop = ((-0.88 * EDGE, -0.88 * EDGE), (0.82 * EDGE, 0.82 * EDGE))
    component.set_bounds(crop)
    kept = region([s.to_polygon() for layer in component.structures.values() for s in layer])
    expected = region(shapes).intersection(shapely.box(*crop[0], *crop[1]))
    assert kept.symmetric_difference(expected).area <= 1e-12 * expected.area
