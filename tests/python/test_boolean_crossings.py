"""Where booleans put the crossings of slanted edges, against exact arithmetic and shapely.

A crossing of two edges becomes a vertex at its nearest grid point (halves toward +infinity, the
one rounding rule of the grid), and edges passing within half a step of it on both axes are bent
through it. Results are checked vertex by vertex against crossings worked out in exact fractions,
and as regions against shapely's exact booleans and mitred erosions of the same grid points.
"""

import math
from fractions import Fraction
from itertools import combinations

import numpy as np
import pytest
import shapely

import veltrane as vt
from shape_compare import to_shapely

UNIT = 1e-5  # micrometres per database unit
OPERATIONS = {
    "+": shapely.union,
    "*": shapely.intersection,
    "-": shapely.difference,
    "^": shapely.symmetric_difference,
}


def region(polygons):
    return shapely.union_all([to_shapely(p) for p in polygons])


def steps(polygon):
    """The polygon's rings in grid steps, as exact integers."""
    grid = round(vt.config.grid / UNIT)
    rings = [polygon.vertices] + list(polygon.holes)
    return [[(round(x / UNIT) // grid, round(y / UNIT) // grid) for x, y in ring] for ring in rings]


def nearest(value):
    """The grid's rounding rule on an exact number of steps."""
    return math.floor(value + Fraction(1, 2))


def rounded_crossings(polygons):
    """Every crossing of two edges of the polygons, at its nearest grid point (grid steps)."""
    edges = [(ring[i - 1], ring[i]) for p in polygons for ring in steps(p) for i in range(len(ring))]
    result = set()
    for ((ax, ay), (bx, by)), ((cx, cy), (dx, dy)) in combinations(edges, 2):
        denominator = (bx - ax) * (dy - cy) - (by - ay) * (dx - cx)
        if denominator == 0:
            continue
        t = Fraction((cx - ax) * (dy - cy) - (cy - ay) * (dx - cx), denominator)
        u = Fraction((cx - ax) * (by - ay) - (cy - ay) * (bx - ax), denominator)
        if 0 <= t <= 1 and 0 <= u <= 1:
            result.add((nearest(ax + t * (bx - ax)), nearest(ay + t * (by - ay))))
    return result


def random_polygon(rng, size=5.0):
    """A simple polygon of 3 to 7 vertices at random angles and distances around a random centre
    (micrometres), within a square of the size around the origin."""
    while True:
        count = rng.integers(3, 8)
        angles = np.sort(rng.uniform(0, 2 * np.pi, count))
        radii = rng.uniform(0.3, 1.0, count) * size / 4
        centre = rng.uniform(-size / 4, size / 4, 2)
        try:
            polygon = vt.Polygon(np.column_stack([centre[0] + radii * np.cos(angles),
                                                  centre[1] + radii * np.sin(angles)]).tolist())
        except RuntimeError:  # too small to hold an area once on the grid
            continue
        if to_shapely(polygon).is_valid:
            return polygon


@pytest.mark.parametrize("seed", range(4))
def test_result_vertices_are_operand_vertices_or_nearest_crossings(seed):
    rng = np.random.default_rng(seed)
    for _ in range(25):
        a, b = random_polygon(rng, 0.05), random_polygon(rng, 0.05)  # 50 steps across
        allowed = rounded_crossings([a, b]) | {v for p in (a, b) for r in steps(p) for v in r}
        for operation in OPERATIONS:
            for piece in vt.boolean([a], [b], operation):
                assert shapely.is_valid(to_shapely(piece))
                vertices = {v for ring in steps(piece) for v in ring}
                assert vertices <= allowed, (a.vertices, b.vertices, operation)


def test_booleans_lie_within_rounding_of_the_exact_result():
    # Hausdorff distances in grid steps over a seeded random set. Rounding each crossing to its
    # nearest grid point moves it at most half a step along each axis (0.71 step); thin slivers
    # that the grid cannot hold make the rare larger outliers.
    rng = np.random.default_rng(7)
    distances = []
    for _ in range(300):
        a, b = random_polygon(rng), random_polygon(rng)
        operation = list(OPERATIONS)[rng.integers(len(OPERATIONS))]
        expected = OPERATIONS[operation](to_shapely(a), to_shapely(b))
        result = vt.boolean([a], [b], operation)
        for piece in result:
            assert shapely.is_valid(to_shapely(piece))
        got = region(result)
        if not (expected.is_empty or got.is_empty):
            distances.append(shapely.hausdorff_distance(got, expected) / vt.config.grid)
    assert np.median(distances) <= 0.6
    assert np.percentile(distances, 95) <= 0.75


def test_erosion_at_a_sharp_corner_follows_the_exact_mitre():
    # The erosion unites its operands first; the mitre at the triangle's sharp corner magnifies
    # any bias of the crossings found there.
    triangle = vt.Polygon([(-2.122, 1.643), (2.146, 2.78), (0.303, -2.586)])
    rectangle = vt.Polygon([(-2.114, -0.976), (0.118, -0.976), (0.118, 1.57), (-2.114, 1.57)])
    expected = region([triangle, rectangle]).buffer(-0.3, join_style="mitre", mitre_limit=5.0)
    got = region(vt.offset([triangle, rectangle], -0.3))
    assert shapely.hausdorff_distance(got, expected) <= 2.5 * vt.config.grid


def test_crossing_halfway_between_grid_points_rounds_up():
    # The diagonals of a 3 x 3 step box cross at (1.5, 1.5) steps from its corner, on the
    # positive and the negative side of the origin.
    g = vt.config.grid
    for x, y in ((0, 0), (-3, -3)):
        rising = vt.Polygon([(x * g, y * g), ((x + 3) * g, (y + 3) * g), (x * g, (y + 3) * g)])
        falling = vt.Polygon([(x * g, (y + 3) * g), ((x + 3) * g, y * g),
                              ((x + 3) * g, (y + 3) * g)])
        (common,) = vt.boolean([rising], [falling], "*")
        assert (x + 2, y + 2) in set(steps(common)[0])


def test_thin_wedges_longer_than_two_to_the_32_steps_keep_their_common_part():
    # Nearly parallel edges about 2^32.5 steps long from a common apex, whose slopes are
    # compared through products of coordinate differences just below and just above 2^64: a
    # run on 64-bit coordinates would wrap the larger one round and order the edges wrongly.
    g = vt.config.grid
    length = 6_074_001_000  # steps
    height = 2**64 // length
    first = vt.Polygon([(0, 0), (length * g, (height - 1) * g), (length * g, (height + 2) * g)])
    second = vt.Polygon([(0, g), (length * g, (height - 2) * g), (length * g, (height + 1) * g)])
    for wedge in (first, second):
        same = region(vt.boolean([wedge], [wedge], "*"))
        assert same.symmetric_difference(to_shapely(wedge)).area == pytest.approx(0, abs=1e-6)
    expected = to_shapely(first).intersection(to_shapely(second))
    got = region(vt.boolean([first], [second], "*"))
    assert expected.area > 0
    assert got.symmetric_difference(expected).area <= g * (expected.length + got.length)


SQUARE = [(0, 0), (12, 0), (12, 12), (0, 12)]
# Three triangles meeting at (6, 6): notches from three sides of the square, which leave an
# outline passing three times through that point, or inside it, which leave such a hole.
TRIANGLES = {
    "notches": [[(3, 0), (9, 0), (6, 6)], [(12, 3), (12, 9), (6, 6)], [(9, 12), (3, 12), (6, 6)]],
    "holes": [[(4, 2), (8, 2), (6, 6)], [(10, 4), (10, 8), (6, 6)], [(4, 10), (2, 7), (6, 6)]],
}


@pytest.mark.parametrize("kind", list(TRIANGLES))
def test_point_passed_three_times_splits_the_result_into_valid_polygons(kind):
    square = vt.Polygon(SQUARE)
    triangles = [vt.Polygon(t) for t in TRIANGLES[kind]]
    result = vt.boolean([square], triangles, "-")
    for piece in result:
        shape = to_shapely(piece)
        assert shape.is_valid, shapely.is_valid_reason(shape)
        for ring in steps(piece):
            assert len(set(ring)) == len(ring)
    expected = to_shapely(square).difference(region(triangles))
    assert region(result).symmetric_difference(expected).area == pytest.approx(0, abs=1e-9)
    assert sum(to_shapely(p).area for p in result) == pytest.approx(expected.area)
