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
