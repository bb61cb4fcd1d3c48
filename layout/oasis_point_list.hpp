#pragma once

#include "core/error_handler.hpp"
#include "core/vector.hpp"
#include "layout/stream.hpp"

#include <cstdint>
#include <vector>

namespace ostra::layout {

// Largest number of points (origin and implicit vertex included) of a polygon or path.
constexpr uint64_t oasis_point_bound = 16777216;

// Reads a point list of any of the six types from the origin. points starts with the origin;
// a Manhattan polygon list gains its implicit vertex, the closing vertex is never stored. More
// than bound points fail before anything is allocated. After a failure points must not be used.
bool read_oasis_point_list(InputStream& stream, int64_t origin_x, int64_t origin_y,
                           bool is_polygon, std::vector<Vector2i>& points, ErrorHandler& error,
                           uint64_t bound);

// Writes points after the first (which the caller writes as the element's position) as a
// g-delta list. A polygon's repeated closing vertex is dropped; polygons need three vertices.
bool write_oasis_point_list(OutputStream& stream, const std::vector<Vector2i>& points,
                            bool is_polygon, ErrorHandler& error, uint64_t bound);

}  // namespace ostra::layout
