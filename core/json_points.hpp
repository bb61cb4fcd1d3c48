#pragma once

#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "core/vector.hpp"

namespace ostra {

// Appends x then y to a JSON array (a null value becomes an array first): integers for layout
// points, numbers for double pairs. Every JSON writer that stores a point or a pair uses these.
void vector2i_to_json(nlohmann::json& out, const Vector2i& point);
void vector2d_to_json(nlohmann::json& out, const Vector2d& pair);

// Reads a point list from a flat array [x0, y0, x1, y1, ...] (a trailing single element is
// ignored) or a nested array [[x, y], ...]. Integers are taken as 64-bit integers, floating-point
// numbers truncated toward zero; another kind throws the JSON library's type error. A value that
// is not an array, or an empty array, gives no points.
std::vector<Vector2i> points_from_json(const nlohmann::json& value);

}  // namespace ostra
