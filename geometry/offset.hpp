#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/polygon.hpp"

namespace ostra {

// Even-odd merge of all rings of the polygons (outer rings and holes alike): a point is inside
// when an odd number of rings enclose it, so overlaps of two polygons become holes. Islands come
// before the polygon whose hole holds them.
std::vector<Polygon> union_to_tree(const std::vector<Polygon>& polygons);

// Largest coordinate magnitude (database units) that offsetting and healing work with, the
// offsetter's own range (2^61 - 1). Offsets and heals whose input, moved as far as the offset
// can move it (five times the distance for a miter; twice that over the three passes of a
// heal), would leave it throw std::range_error instead of giving a wrong result.
inline constexpr int64_t kMaxOffsetCoordinate = (int64_t(1) << 61) - 1;

// Grows (distance > 0) or shrinks (distance < 0) the polygons by `distance` database units,
// with convex corners rounded to the configured tolerance when `round_joins` is set, else
// mitred (squared off beyond 5 times the distance). Shrinking merges the input first; a zero
// distance only merges it.
std::vector<Polygon> offset_polygons(const std::vector<Polygon>& polygons, int64_t distance,
                                     bool round_joins);
// offset_polygons of shared polygons (none may be null).
std::vector<Polygon> offset_shared_sets(const std::vector<std::shared_ptr<Polygon>>& polygons,
                                        int64_t distance, bool round_joins);

// Removes parts narrower than `feature_size` (database units) and fills gaps narrower than it:
// mitred offsets by −size/2, +size, −size/2. A negative size fills gaps before removing parts.
std::vector<Polygon> heal_polygons(const std::vector<std::shared_ptr<Polygon>>& polygons,
                                   int64_t feature_size);
// heal_polygons of polygons held by value.
std::vector<Polygon> heal_polygon_set(const std::vector<Polygon>& polygons, int64_t feature_size);

}  // namespace ostra
