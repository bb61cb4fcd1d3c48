import numpy
import pytest
import shapely
from shapely.geometry import Polygon, box

from veltrane import extension


def triangles_union(triangles):
    return shapely.union_all([Polygon(t) for t in triangles])


@pytest.mark.parametrize(
    "exterior, holes",
    [
        ([(0, 0), (1, 0), (1, 1), (0, 1)], []),
        ([(0, 0), (3, 0), (3, 3), (0, 3)], [[(1, 1), (1, 2), (2, 2), (2, 1)]]),
        (
            [(0, 0), (10, 0), (10, 2), (4, 2), (4, 8), (10, 8), (10, 10), (0, 10)],
            [[(1, 1), (2, 1), (2, 2)], [(1, 5), (3, 5), (3, 7), (1, 7)]],
        ),
        ([(numpy.cos(a), numpy.sin(a)) for a in numpy.linspace(0, 2 * numpy.pi, 50)[:-1]], []),
    ],
)
def test_triangles_cover_the_polygon(exterior, holes):
    vertices = numpy.array(exterior + [p for h in holes for p in h], dtype=float)
    ends = numpy.cumsum([len(exterior)] + [len(h) for h in holes])
    triangles = extension._triangulate(vertices, ends)
    assert triangles.dtype == numpy.float64 and triangles.shape[1:] == (3, 2)
    expected = Polygon(exterior, holes)
    covered = triangles_union(triangles)
    assert covered.symmetric_difference(expected).area < 1e-9 * expected.area
    # Counter-clockwise triangles whose areas add up to the polygon's: no overlaps.
    areas = [Polygon(t).area for t in triangles]
    assert all(Polygon(t).exterior.is_ccw for t in triangles)
    assert sum(areas) == pytest.approx(expected.area)


def test_square_with_hole_gives_eight_triangles():
    vertices = [(0, 0), (3, 0), (3, 3), (0, 3), (1, 1), (2, 1), (2, 2), (1, 2)]
    assert extension._triangulate(vertices, [4, 8]).shape == (8, 3, 2)


def test_unit_square_gives_two_triangles():
    assert extension._triangulate([(0, 0), (1, 0), (1, 1), (0, 1)], [4]).shape == (2, 3, 2)


@pytest.mark.parametrize(
    "vertices, ring_ends, error, message",
    [
        ([(0, 0), (1, 0), (1, 1), (0, 1)], [3], RuntimeError, "Ring ends must terminate"),
        ([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)], [4], ValueError, r"shape \(N, 2\)"),
        ([(0, 0), (1, 0), (1, 1), (0, 1)], [[4]], ValueError, "one-dimensional"),
        ([(0, 0), (1, 0), (1, numpy.nan), (0, 1)], [4], RuntimeError, "must be finite"),
        ([(0, 0), (1, 0), (1, 1), (0, 1)], [3, 4], RuntimeError, "at least 3 vertices"),
        ([(0, 0), (4, 0), (4, 4), (0, 4), (1, 1), (2, 1), (2, 2)], [7, 2, 7], RuntimeError,
         "at least 3 vertices"),
        ([(0, 0), (4, 0), (4, 4), (0, 4), (1, 1), (2, 1), (2, 2)], [4, 2**63, 7], RuntimeError,
         "at least 3 vertices"),
        ([(0, 0), (4, 0), (4, 4), (0, 4), (10, 10), (11, 10), (11, 11)], [4, 7], RuntimeError,
         "Hole rings must be disjoint and contained by the exterior ring."),
        ([(0, 0), (4, 0), (4, 4), (0, 4), (2, 2), (6, 2), (6, 3)], [4, 7], RuntimeError,
         "Unable to triangulate polygon: "),
        ([(0, 0), (1, 0), (1, 1), (0, 1), (-1, -1), (2, -1), (2, 2), (-1, 2)], [4, 8],
         RuntimeError, "Hole area must be smaller than the exterior area."),
    ],
)
def test_triangulate_errors(vertices, ring_ends, error, message):
    with pytest.raises(error, match=message):
        extension._triangulate(vertices, ring_ends)


def test_huge_coordinates_keep_their_magnitude():
    square = numpy.array([(0, 0), (1, 0), (1, 1), (0, 1)]) * 1e150
    triangles = extension._triangulate(square, [4])
    assert numpy.abs(triangles).max() == pytest.approx(1e150)


def placed_boxes(sizes, result):
    boxes = []
    for index, position, rotated in result:
        w, h = sizes[index][::-1] if rotated else sizes[index]
        boxes.append(box(position[0], position[1], position[0] + w, position[1] + h))
    return boxes


@pytest.mark.parametrize("method", ["bssf", "blsf", "baf", "bl", "cp"])
@pytest.mark.parametrize("sequential", [False, True])
@pytest.mark.parametrize("rotation", [False, True])
def test_packed_rectangles_do_not_overlap(method, sequential, rotation):
    rng = numpy.random.default_rng(3)
    sizes = [tuple(s) for s in rng.integers(1, 40, size=(30, 2)) * 0.5]
    result = extension._pack_rectangles(sizes, method, (0, 0), 1.0, 1.2, sequential, rotation)
    assert sorted(r[0] for r in result) == list(range(len(sizes)))
    boxes = placed_boxes(sizes, result)
    assert shapely.union_all(boxes).area == pytest.approx(sum(b.area for b in boxes))
    assert all(b.bounds[0] >= 0 and b.bounds[1] >= 0 for b in boxes)
    if not rotation:
        assert not any(r[2] for r in result)


def test_three_unit_squares_with_rotation():
    result = extension._pack_rectangles([(1, 1)] * 3, "bl", (0, 0), 0, 0, False, True)
    assert len(result) == 3
    positions = {tuple(r[1]) for r in result}
    assert len(positions) == 3
    assert not any(r[2] for r in result)
    for r in result:
        assert isinstance(r[0], int) and r[1].dtype == numpy.float64


def test_packing_stays_inside_the_maximum_size():
    sizes = [(1, 2), (2, 1)]
    result = extension._pack_rectangles(sizes, "bssf", (3, 3), 1, 2, True, False)
    assert len(result) == 2
    assert all(b.bounds[2] <= 3 and b.bounds[3] <= 3 for b in placed_boxes(sizes, result))
    result = extension._pack_rectangles([(1, 1), (5, 1)], "baf", (3, 3), 0, 0, True, False)
    assert [r[0] for r in result] == [0]


def test_pack_rectangles_errors():
    with pytest.raises(RuntimeError, match="Expected 7 positional arguments."):
        extension._pack_rectangles([(1, 1)], "bl", (0, 0), 0, 0, False)
    with pytest.raises(TypeError, match="Argument 'method' must be one of"):
        extension._pack_rectangles([(1, 1)], "BL", (0, 0), 0, 0, False, False)
    with pytest.raises(TypeError, match="Argument 'method' must be one of"):
        extension._pack_rectangles([(1, 1)], 3, (0, 0), 0, 0, False, False)
    with pytest.raises(RuntimeError, match="Sizes must all be positive for packing."):
        extension._pack_rectangles([(0, 1)], "bl", (0, 0), 0, 0, False, False)
    with pytest.raises(TypeError, match="'max_size' cannot be 'None'."):
        extension._pack_rectangles([(1, 1)], "bl", None, 0, 0, False, False)
    assert extension._pack_rectangles([], "cp", (0, 0), 0, 0, False, False) == []
