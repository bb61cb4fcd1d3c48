#pragma once

#include "core/box.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"

namespace ostra {

// Rectangles and boxes at the edge of the 64-bit coordinate range.

// Whether the rectangle's size is non-negative and its corners and bounds, rotated as its
// polygon is, lie within the range: then its polygon, bounds and measures are computed without
// overflow. A rectangle holds its size in 64 bits: one made from a box spanning more than
// 2^63 − 1 units on an axis keeps the negative 64-bit remainder there and is refused.
bool rectangle_in_range(const Rectangle& rectangle);

// The unrotated box as a polygon: its four corners in the order of a rectangle's polygon,
// snapped and normalised as that is, exact at any span. Empty for an empty box.
Polygon box_polygon(const Box& box);

}  // namespace ostra
