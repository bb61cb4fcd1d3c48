"""Masks built from random layouts against the same set operations done by shapely.

Every mask is evaluated twice by the system, once from a MaskSpec built with the Python
operators and once from its expression text, and once by shapely: unions, intersections,
differences, symmetric differences, dilations (miter joins), translations and inversions
(the component's bounds minus the operand).

The layouts keep their shapes well inside a frame that sets the component's bounds, and the
comparison is made inside a window away from the frame's edge: an inverted mask reaches the
edge of the bounds, where dilating it again is defined by the bounds rather than by plain set
algebra.

Shapes have edges at multiples of 45 degrees, so every miter stays within the miter limit.
Miter offsets of overlapping polygons still differ from the offset of their union, so the
oracle follows the mask algebra where it folds an expression into one layer node, whose
polygons grow one by one and shrink as a union.
"""

import numpy as np
import pytest
import shapely
import shapely.affinity
from shapely.ops import unary_union

import veltrane as vt

LAYERS = [(1, 0), (2, 0), (3, 0)]
FRAME = shapely.box(0, 0, 50, 50)  # on a layer of its own, it sets the bounds
WINDOW = shapely.box(6, 6, 44, 44)
DILATIONS = [-1.0, -0.5, 0.5, 1.0]


@pytest.fixture
def technology():
    return vt.basic_technology()


def random_layout(rng, technology):
    """A component with rectangles and triangles on three layers, some placed through a rotated
    reference, and the shapely shapes of each layer."""
    cell = vt.Component("CELL", technology)
    top = vt.Component("TOP", technology)
    top.add((9, 0), vt.Rectangle(FRAME.bounds[:2], FRAME.bounds[2:]))
    shapes = {layer: [] for layer in LAYERS}
    for _ in range(int(rng.integers(6, 12))):
        layer = LAYERS[int(rng.integers(len(LAYERS)))]
        x, y = rng.integers(12, 34, size=2)
        w, h = rng.integers(1, 7, size=2)
        if rng.random() < 0.3:
            # A right isosceles triangle: with edges at multiples of 45 degrees every corner of
            # every result stays within the miter limit, where miter joins have one meaning.
            dx, dy = w * rng.choice([-1, 1], size=2)
            corners = [(x, y), (x + dx, y), (x, y + dy)]
            top.add(layer, vt.Polygon(corners))
            shapes[layer].append(shapely.Polygon(corners))
        elif rng.random() < 0.4:
            # In the cell: a quarter turn about the origin, then placed at (50, 0).
            cell.add(layer, vt.Rectangle((y, 50 - x - w), (y + h, 50 - x)))
            shapes[layer].append(shapely.box(x, y, x + w, y + h))
        else:
            top.add(layer, vt.Rectangle((x, y), (x + w, y + h)))
            shapes[layer].append(shapely.box(x, y, x + w, y + h))
    top.add(vt.Reference(cell, (50, 0), rotation=90))
    return top, shapes


def random_expression(rng, depth, dilation_left=3.0):
    """A random mask expression tree as nested tuples."""
    if depth == 0 or rng.random() < 0.2:
        return ("layer", LAYERS[int(rng.integers(len(LAYERS)))])
    kind = ["+", "-", "*", "^", "neg", "neg", "dilate", "dilate", "translate"][int(rng.integers(9))]
    if kind == "neg":
        return ("neg", random_expression(rng, depth - 1, dilation_left))
    if kind == "dilate":
        amounts = [d for d in DILATIONS if abs(d) <= dilation_left]
        if not amounts:
            return random_expression(rng, depth, dilation_left)
        amount = amounts[int(rng.integers(len(amounts)))]
        return ("dilate", random_expression(rng, depth - 1, dilation_left - abs(amount)), amount)
    if kind == "translate":
        offset = tuple(float(v) for v in rng.integers(-2, 3, size=2))
        return ("translate", random_expression(rng, depth - 1, dilation_left), offset)
    return (
        kind,
        random_expression(rng, depth - 1, dilation_left),
        random_expression(rng, depth - 1, dilation_left),
    )


def as_text(expression):
    kind = expression[0]
    if kind == "layer":
        return "(%d, %d)" % expression[1]
    if kind == "neg":
        return "-(%s)" % as_text(expression[1])
    if kind == "dilate":
        return "((%s) ** %g)" % (as_text(expression[1]), expression[2])
    if kind == "translate":
        return "((%s) @ (%g, %g))" % (as_text(expression[1]), *expression[2])
    return "((%s) %s (%s))" % (as_text(expression[1]), kind, as_text(expression[2]))


def as_mask(expression):
    """The MaskSpec built with the Python operators and constructor."""
    kind = expression[0]
    if kind == "layer":
        return vt.MaskSpec(expression[1])
    if kind == "neg":
        return -as_mask(expression[1])
    if kind == "dilate":
        return as_mask(expression[1]) ** expression[2]
    if kind == "translate":
        return vt.MaskSpec([as_mask(expression[1])], translation=expression[2])
    a, b = as_mask(expression[1]), as_mask(expression[2])
    return {"+": a + b, "-": a - b, "*": a * b, "^": a ^ b}[kind]


def areal(shape):
    """The polygonal part of a shapely result (set operations of touching shapes also give
    lines and points, which a mask does not hold)."""
    parts = getattr(shape, "geoms", [shape])
    return unary_union(
        [part for part in parts if isinstance(part, (shapely.Polygon, shapely.MultiPolygon))]
    )


def same_sign_sum(a, b):
    """The sum of two dilations, or None for a grow after a shrink or the reverse, which the
    mask algebra keeps nested."""
    return None if a != 0 and b != 0 and (a > 0) != (b > 0) else a + b


def as_inverted_layer(expression):
    """(layer node, dilation, translation) when the expression folds into the bounds minus one
    layer node, dilated and translated as a whole; else None."""
    kind = expression[0]
    if kind == "neg":
        node = as_layer_node(expression[1], True)
        return None if node is None else (node, 0.0, (0.0, 0.0))
    if kind in ("translate", "dilate"):
        inner = as_inverted_layer(expression[1])
        if inner is None:
            return None
        node, dilation, (x, y) = inner
        if kind == "translate":
            return node, dilation, (x + expression[2][0], y + expression[2][1])
        total = same_sign_sum(dilation, expression[2])
        return None if total is None else (node, total, (x, y))
    return None


def as_layer_node(expression, fold_inversions):
    """(layer, dilation, translation) when the mask algebra folds the expression into one layer
    node, else None: translations fold, dilations fold unless they change sign, and inverting
    an inverted layer gives the layer back with the opposite dilation. That last folding is the
    inversion operator's; the unary minus of the text is the bounds minus the operand through
    the difference operator, which does not fold."""
    kind = expression[0]
    if kind == "layer":
        return expression[1], 0.0, (0.0, 0.0)
    if kind == "neg" and fold_inversions:
        inverted = as_inverted_layer(expression[1])
        if inverted is None:
            return None
        (layer, dilation, (x, y)), outer, (dx, dy) = inverted
        total = same_sign_sum(dilation, -outer)
        return None if total is None else (layer, total, (x + dx, y + dy))
    if kind in ("translate", "dilate"):
        inner = as_layer_node(expression[1], fold_inversions)
        if inner is None:
            return None
        layer, dilation, (x, y) = inner
        if kind == "translate":
            return layer, dilation, (x + expression[2][0], y + expression[2][1])
        total = same_sign_sum(dilation, expression[2])
        return None if total is None else (layer, total, (x, y))
    return None


def dilated(shape, amount):
    return shape.buffer(amount, join_style="mitre", mitre_limit=5.0)


def as_shape(expression, layers, fold_inversions=True):
    node = as_layer_node(expression, fold_inversions)
    if node is not None:
        # A layer node offsets the layer's polygons one by one when it grows them and their
        # union when it shrinks them (miter offsets of overlapping polygons differ from the
        # offset of their union at corners of 45 degrees).
        layer, dilation, translation = node
        if dilation > 0:
            shape = unary_union([dilated(piece, dilation) for piece in layers[layer]])
        else:
            shape = dilated(unary_union(layers[layer]), dilation)
        return areal(shapely.affinity.translate(shape, *translation))
    return areal(evaluate_shape(expression, layers, fold_inversions))


def evaluate_shape(expression, layers, fold_inversions):
    kind = expression[0]
    if kind == "neg":
        return FRAME.difference(as_shape(expression[1], layers, fold_inversions))
    if kind == "dilate":
        return dilated(as_shape(expression[1], layers, fold_inversions), expression[2])
    if kind == "translate":
        shape = as_shape(expression[1], layers, fold_inversions)
        return shapely.affinity.translate(shape, *expression[2])
    a = as_shape(expression[1], layers, fold_inversions)
    b = as_shape(expression[2], layers, fold_inversions)
    return {
        "+": a.union,
        "-": a.difference,
        "*": a.intersection,
        "^": a.symmetric_difference,
    }[kind](b)


def mask_shape(polygons):
    return unary_union(
        [shapely.Polygon(p.vertices, [np.asarray(h) for h in p.holes]) for p in polygons]
    )


def assert_same_inside_window(polygons, expected, what):
    # Offsets of diagonal edges land on the 1 nm grid: a band of half a grid step along the
    # boundary may differ.
    got = mask_shape(polygons).intersection(WINDOW)
    want = expected.intersection(WINDOW)
    allowed = 1e-3 * (want.length + got.length) + 1e-6  # a polygon's length is its perimeter
    assert got.symmetric_difference(want).area < allowed, (what, got.area, want.area)


@pytest.mark.parametrize("seed", range(20))
def test_random_masks_match_shapely(seed, technology):
    rng = np.random.default_rng(seed)
    component, layers = random_layout(rng, technology)
    for _ in range(8):
        expression = random_expression(rng, depth=4)
        text = as_text(expression)
        expected = as_shape(expression, layers)
        assert_same_inside_window(component.build_mask(as_mask(expression)), expected, text)
        expected = as_shape(expression, layers, fold_inversions=False)
        parsed = vt.MaskSpec.parse(text, technology)
        assert_same_inside_window(component.build_mask(parsed), expected, "parsed " + text)


@pytest.mark.parametrize(
    "build",
    [
        lambda a, b: -((a - b) ** 1.0),
        lambda a, b: -((a - b) ** -0.5),
        lambda a, b: -(-(a ** 1.0)),
        lambda a, b: -((-a) ** 1.0),
        lambda a, b: (-(a + b)) ** 0.5,
        lambda a, b: ((a ** 1.0) ** -0.5) - b,
    ],
    ids=["inverted-dilated-difference", "inverted-shrunk-difference", "double-inversion",
         "inverted-dilated-inversion", "dilated-inversion", "grow-then-shrink"],
)
def test_inversions_and_dilations_match_shapely(build, technology):
    component = vt.Component("TOP", technology)
    component.add((9, 0), vt.Rectangle((0, 0), (50, 50)))
    component.add((1, 0), vt.Rectangle((15, 15), (35, 30)), vt.Rectangle((20, 28), (26, 38)))
    component.add((2, 0), vt.Rectangle((22, 18), (28, 24)))
    a = shapely.box(15, 15, 35, 30).union(shapely.box(20, 28, 26, 38))
    b = shapely.box(22, 18, 28, 24)
    expected = build(ShapeAlgebra(a), ShapeAlgebra(b)).shape
    polygons = component.build_mask(build(vt.MaskSpec((1, 0)), vt.MaskSpec((2, 0))))
    assert_same_inside_window(polygons, expected, "")


class ShapeAlgebra:
    """The mask operators on shapely geometry, for writing the cases above once."""

    def __init__(self, shape):
        self.shape = shape

    def __add__(self, other):
        return ShapeAlgebra(self.shape.union(other.shape))

    def __sub__(self, other):
        return ShapeAlgebra(self.shape.difference(other.shape))

    def __neg__(self):
        return ShapeAlgebra(FRAME.difference(self.shape))

    def __pow__(self, amount):
        return ShapeAlgebra(dilated(self.shape, amount))
