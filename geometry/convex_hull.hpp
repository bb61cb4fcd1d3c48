#pragma once

#include <memory>
#include <vector>

#include "core/vector.hpp"
#include "geometry/polygon.hpp"

namespace ostra {

// Convex hull of the points [first, last) in database units: the hull vertices once each,
// counter-clockwise. Up to 3 points come back unchanged (order, repeats and collinear points
// kept); points spanning no area give the two ends of their line, lowest x first. Empty input
// gives an empty hull. Qhull's own diagnostics go to standard error.
std::vector<Vector2i> convex_hull(const Vector2i* first, const Vector2i* last);

// convex_hull over a whole vector.
std::vector<Vector2i> convex_hull_of_vector(const std::vector<Vector2i>& points);

// The polygon of the convex hull of the polygons' outer rings (holes are not read), snapped to
// the grid; an empty polygon when there are no points.
Polygon convex_hull_polygon(const std::vector<std::shared_ptr<Polygon>>& polygons);

}  // namespace ostra
