import numpy as np
import pytest
import shapely

import veltrane as vt
from shape_compare import to_shapely


def lower_left(polygons):
    return np.min([p.bounds()[0] for p in polygons], axis=0)


def test_empty_text_gives_no_polygons():
    assert vt.text("", 1) == []


def test_letter_a_has_a_hole_only_in_typeface_1():
    (with_hole,) = vt.text("A", 1, typeface=1)
    (without,) = vt.text("A", 1, typeface=0)
    assert len(with_hole.holes) == 1
    assert len(without.holes) == 0
    assert to_shapely(with_hole).is_valid and to_shapely(without).is_valid
    assert to_shapely(without).area < to_shapely(with_hole).area + 1e-9


def test_letter_o_outlines():
    (o1,) = vt.text("O", 1, typeface=1)
    expected = shapely.Polygon(
        [(0.325, 0.85), (0.125, 0.85), (0, 0.725), (0, 0.325), (0.125, 0.2), (0.325, 0.2), (0.45, 0.325), (0.45, 0.725)],
        [[(0.35, 0.375), (0.275, 0.3), (0.175, 0.3), (0.1, 0.375), (0.1, 0.675), (0.175, 0.75), (0.275, 0.75), (0.35, 0.675)]],
    )
    # Vertices on odd multiples of 0.0125 are snapped to the grid of 0.001.
    assert to_shapely(o1).symmetric_difference(expected).area < 1e-4
    assert np.allclose(o1.bounds(), [[0, 0.2], [0.45, 0.85]])
    (o0,) = vt.text("O", 1, typeface=0)
    assert len(o0.vertices) == 18 and len(o0.holes) == 0
    assert to_shapely(o0).area == pytest.approx(expected.area - 0.1 * 0.1, abs=1e-4)


def test_exclamation_mark_and_caret_outlines():
    dot, bar = vt.text("!", 1)
    assert np.allclose(dot.vertices, [[0, 0.3], [0, 0.2], [0.1, 0.2], [0.1, 0.3]])
    assert np.allclose(bar.vertices, [[0, 0.85], [0, 0.4], [0.1, 0.4], [0.1, 0.85]])
    (caret,) = vt.text("^", 1)
    assert np.allclose(
        caret.vertices,
        [[0.063, 0.463], [0.25, 0.65], [0.438, 0.463], [0.5, 0.525], [0.25, 0.775], [0, 0.525]],
    )


@pytest.mark.parametrize(
    "text, offset",
    [("ii", (0.24, 0)), ("i i", (0.24 + 0.56, 0)), ("i\ti", (0.24 + 2.24, 0)), ("i\xe9i", (0.24, 0))],
)
def test_pen_advances(text, offset):
    polygons = vt.text(text, 1)
    assert len(polygons) == 4
    assert np.allclose(lower_left(polygons[2:]) - lower_left(polygons[:2]), offset)


@pytest.mark.parametrize(
    "separator, start",
    [("\n", (0, -1.1)), ("\r", (0, 0)), ("\x0c", (0, -4.4)), ("\x0b", (0, -4.4)), ("a\r\n", (0, -1.1))],
)
def test_line_breaks(separator, start):
    (b,) = vt.text("a" + separator + "b", 1)[-1:]
    assert np.allclose(b.bounds()[0], np.array(start) + (0, 0.2))


def test_rotation_reflection_and_scaling():
    rotated = vt.text("ii", 1, rotation=90)
    assert np.allclose(lower_left(rotated[2:]) - lower_left(rotated[:2]), (0, 0.24))
    reflected = vt.text("a\nb", 1, x_reflection=True)
    assert reflected[-1].bounds()[0][1] > reflected[0].bounds()[1][1]
    assert reflected[0].bounds()[1][1] == pytest.approx(-0.2)
    single = vt.text("Hi", 1, origin=(3, 4))
    double = vt.text("Hi", 2, origin=(3, 4))
    for a, b in zip(single, double):
        assert np.allclose((b.vertices - (3, 4)), 2 * (a.vertices - (3, 4)))
    (o,) = vt.text("O", 1.5, typeface=1)
    assert 0.188 in np.round(o.vertices[:, 0], 6)


def test_every_printable_glyph_in_both_typefaces():
    glyphs = "".join(chr(b) for b in range(33, 127))
    for face, polygons, holes in [(0, 105, 0), (1, 104, 26)]:
        result = vt.text(glyphs, 1, typeface=face)
        assert len(result) == polygons
        assert sum(len(p.holes) for p in result) == holes
        for p in result:
            (x0, y0), (x1, y1) = p.bounds()
            assert y0 >= -1e-9 and y1 <= 0.95 + 1e-9
            assert to_shapely(p).is_valid


@pytest.mark.parametrize("text, width", [("!", 0.1), ("W", 0.6), ("#", 0.65), ("&", 0.525), ("D", 0.425), ("0", 0.45)])
def test_glyph_widths(text, width):
    polygons = vt.text(text, 1)
    assert np.max([p.bounds()[1][0] for p in polygons]) == pytest.approx(width)
    assert np.min([p.bounds()[0][0] for p in polygons]) == pytest.approx(0)


def test_text_errors():
    with pytest.raises(ValueError, match="'typeface' must be in range 0 to 1."):
        vt.text("a", 1, typeface=2)
    with pytest.raises(TypeError, match=r"^text\(\) argument 1 must be str, not None$"):
        vt.text(None, 1)
    with pytest.raises(TypeError, match="'origin' must be a sequence of 2 numbers."):
        vt.text("a", 1, origin=(1, 2, 3))


# Outline rules of the built-in typefaces at size 1, in micrometres. The outlines are drawn on a
# lattice of 0.0025 and snapped to the default grid of 0.001 when the tables are built, so every
# vertex read back lies within half a grid step of its lattice point, which is thus recovered
# exactly.
LATTICE = 0.0025
MIN_EDGE = 0.025
GLYPH_WIDTHS = {
    0.1: "!',.:;i|`",
    0.2: "[]jl",
    0.25: "(){}",
    0.3: '/1I\\ft"',
    0.35: "Jnuvy",
    0.4: "%4<>EFLabcdeghkopqrsxz",
    0.425: "D",
    0.45: "0235679ABCGHKOPRSUVXY8",
    0.475: "?",
    0.5: "$*+-=NQTZ^_mw~",
    0.525: "&",
    0.55: "@",
    0.6: "MW",
    0.65: "#",
}
# (glyphs, lowest y, highest y); None leaves a bound to the cell limits 0 and 0.95.
GLYPH_SPANS = [
    ("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789bdfhkl", 0.2, 0.85),
    ("acemnorsuvwxyz", 0.2, 0.65),
    ("gpq", 0.0, 0.65),
    ("it", 0.2, None),
    ("j", 0.0, None),
    ("()[]{}/\\|$", 0.1, 0.95),
]


def glyph_rule(glyph):
    width = next(w for w, glyphs in GLYPH_WIDTHS.items() if glyph in glyphs)
    low, high = next(((lo, hi) for glyphs, lo, hi in GLYPH_SPANS if glyph in glyphs), (None, None))
    return width, low, high


@pytest.mark.parametrize("typeface", [0, 1])
@pytest.mark.parametrize("glyph", [chr(b) for b in range(33, 127)])
def test_glyph_outlines_keep_the_typeface_rules(glyph, typeface):
    width, low, high = glyph_rule(glyph)
    polygons = vt.text(glyph, 1, typeface=typeface)
    rings = []
    for p in polygons:
        shape = to_shapely(p)
        assert shape.is_valid, shapely.is_valid_reason(shape)
        assert shape.exterior.is_ccw and not any(h.is_ccw for h in shape.interiors)
        rings += [p.vertices] + [np.asarray(h) for h in p.holes]
    lattice = [np.round(r / LATTICE) for r in rings]
    for ring, points in zip(rings, lattice):
        assert np.all(np.abs(ring - points * LATTICE) <= 0.0005 + 1e-12)
    (x0, y0), (x1, y1) = np.vstack(lattice).min(axis=0) * LATTICE, np.vstack(lattice).max(axis=0) * LATTICE
    assert (x0, x1) == pytest.approx((0, width), abs=1e-12)
    assert y0 == pytest.approx(low, abs=1e-12) if low is not None else y0 >= 0
    assert y1 == pytest.approx(high, abs=1e-12) if high is not None else y1 <= 0.95
    for points in lattice:
        edges = np.linalg.norm(points - np.roll(points, 1, axis=0), axis=1) * LATTICE
        assert edges.min() >= MIN_EDGE - 1e-12, f"edge of {edges.min():.4f} in {glyph!r}"


COORDINATE_RANGE = r"^Coordinates must be finite and within the coordinate range\.$"


@pytest.mark.parametrize(
    "text, size, origin",
    [
        ("X", 1e20, (0, 0)),
        ("X", -1e20, (0, 0)),
        ("X", 1e11, (9.22e13, 0)),  # the glyph's right side leaves the range
        ("X\nX", 9e13, (0, 0)),  # the second line starts beyond the range
        ("X" + " " * 100 + "X", 2e12, (0, 0)),  # the pen leaves the range before the second
    ],
)
def test_text_whose_coordinates_cannot_be_stored_is_refused(text, size, origin):
    with pytest.raises(ValueError, match=COORDINATE_RANGE):
        vt.text(text, size, origin)
    # The constructors refuse shapes of that extent with the same error.
    with pytest.raises(ValueError, match=COORDINATE_RANGE):
        vt.Rectangle(origin, (1e20, 1e20))


@pytest.mark.parametrize(
    "rotation, origin",
    [
        # Turned a quarter or more, the glyph box's corner that leaves the range is neither its
        # lowest nor its highest one.
        (45, (-8.8e13, 0)),
        (135, (0, -8.8e13)),
        (-45, (0, 8.8e13)),
        (90, (-9.2e13, 0)),
        (-90, (8e12, -9.2e13)),
    ],
)
def test_rotated_text_whose_box_corners_leave_the_range_is_refused(rotation, origin):
    with pytest.raises(ValueError, match=COORDINATE_RANGE):
        vt.text("X", 1e13, origin, rotation=rotation)
    # Moved inward by a glyph's size, it is drawn.
    inward = np.array(origin) * (1 - 1e13 / np.abs(origin).max())
    assert vt.text("X", 1e13, inward.tolist(), rotation=rotation)


@pytest.mark.parametrize("text, size", [("X", 8e13), ("X\nX", 4e13), ("X" + " " * 100, 2e12)])
def test_text_up_to_the_coordinate_range_is_drawn(text, size):
    polygons = vt.text(text, size)
    (low, high) = (np.min([p.bounds()[0] for p in polygons]), np.max([p.bounds()[1] for p in polygons]))
    assert abs(low) < 9.2e13 and abs(high) < 9.2e13
    assert high == pytest.approx(0.85 * size, rel=1e-3)
