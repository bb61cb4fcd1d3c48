#pragma once

#include <ostream>
#include <vector>

#include "core/vector.hpp"

namespace ostra::detail {

// Database-unit points as micrometres.
std::vector<Vector2d> to_micrometres(const std::vector<Vector2i>& points);

// "[(x0, y0), (x1, y1), ...]" with the stream's current number formatting; "[]" when empty.
std::ostream& write_point_list(std::ostream& out, const std::vector<Vector2d>& points);

// "(x, y)" in micrometres with the stream's current number formatting.
std::ostream& write_point(std::ostream& out, const Vector2i& point);

}  // namespace ostra::detail
