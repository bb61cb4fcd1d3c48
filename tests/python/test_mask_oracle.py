"""Masks built from random layouts against the same set operations done by shapely.

Every mask is evaluated twice by the system, once from a MaskSpec built with the Python
operators and once from its expression text, and once by shapely: unions, intersections,
differences, symmetric differences, dilations (miter joins), translations and inversions
(the component's bounds minus the operand).

The layouts keep their shapes well inside a frame that sets the component's bounds, and the
comparison is made inside a window away from the frame's edge: an inverted mask reaches the
edge of the bounds, where dilating it again is defined by the bounds rather than by plain set
algebra.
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
    """A component with rectangles on three layers, some placed through a rotated reference,
    and the shapely union of each layer."""
    cell = vt.Component("CELL", technology)
    top = vt.Component("TOP", technology)
    top.add((9, 0), vt.Rectangle(FRAME.bounds[:2], FRAME.bounds[2:]))
    shapes = {layer: [] for layer in LAYERS}
    for _ in range(int(rng.integers(6, 12))):
        layer = LAYERS[int(rng.integers(len(LAYERS)))]
        x, y = rng.integers(12, 34, size=2)
        w, h = rng.integers(1, 7, size=2)
        if rng.random() < 0.3:
            # In the cell: a quarter turn about the origin, then placed at (50, 0).
            cell.add(layer, vt.Rectangle((y, 50 - x - w), (y + h, 50 - x)))
        else:
            top.add(layer, vt.Rectangle((x, y), (x + w, y + h)))
        shapes[layer].append(shapely.box(x, y, x + w, y + h))
    top.add(vt.Reference(cell, (50, 0), rotation=90))
    return top, {layer: unary_union(boxes) for layer, boxes in shapes.items()}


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


def as_shape(expression, layers):
    return areal(evaluate_shape(expression, layers))


def evaluate_shape(expression, layers):
    kind = expression[0]
    if kind == "layer":
        return layers[expression[1]]
    if kind == "neg":
        return FRAME.difference(as_shape(expression[1], layers))
    if kind == "dilate":
        return as_shape(expression[1], layers).buffer(
            expression[2], join_style="mitre", mitre_limit=5.0
        )
    if kind == "translate":
        return shapely.affinity.translate(as_shape(expression[1], layers), *expression[2])
    a, b = as_shape(expression[1], layers), as_shape(expression[2], layers)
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
    got = mask_shape(polygons).intersection(WINDOW)
    want = expected.intersection(WINDOW)
    assert got.symmetric_difference(want).area < 1e-6, (what, got.area, want.area)


@pytest.mark.parametrize("seed", range(20))
def test_random_masks_match_shapely(seed, technology):
    rng = np.random.default_rng(seed)
    component, layers = random_layout(rng, technology)
    for _ in range(8):
        expression = random_expression(rng, depth=4)
        expected = as_shape(expression, layers)
        text = as_text(expression)
        assert_same_inside_window(component.build_mask(as_mask(expression)), expected, text)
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
        return ShapeAlgebra(self.shape.buffer(amount, join_style="mitre", mitre_limit=5.0))
