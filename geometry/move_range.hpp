#pragma once

#include <vector>

#include "core/structure.hpp"
#include "core/units.hpp"
#include "core/vector.hpp"

namespace ostra {

class Circle;

// Moves of planar structures at the edge of the 64-bit coordinate range.

// Whether `Structure::apply(steps)` keeps a rectangle, circle or polygon within the range: no
// step takes a vertex (snapped to the configured grid, as polygons are after each step), a
// centre, a size or a radius beyond 64 bits, where it would wrap, and the rectangle it ends with
// is in range as the constructors require (`rectangle_in_range`). Paths are not checked (true).
bool steps_in_range(const Structure& structure, const std::vector<TransformStep>& steps);

// Whether translating by `translation` keeps a rectangle, circle or polygon within the range, as
// `steps_in_range` decides for one translate step. The translation is worked out in 128 bits:
// moving a shape from near one end of the range to near the other takes one of 2^63 units or
// more, which Structure::translate takes as its 64-bit remainder and still lands right (its sums
// wrap alike). Paths are not checked (true).
bool translation_in_range(const Structure& structure, const WidePoint& translation);

// The rotation `Structure::apply(steps)` leaves a circle with, worked out as Circle::transform
// changes it; not finite where a turn overflows it.
double circle_rotation_after(const Circle& circle, const std::vector<TransformStep>& steps);

}  // namespace ostra
