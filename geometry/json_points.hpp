#pragma once

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/vector.hpp"

namespace ostra {

// Appends x then y (JSON integers) to `out`; a null value becomes an array first.
void vector2i_to_json(nlohmann::json& out, const Vector2i& v);
// Appends x then y (JSON numbers) to `out`; a null value becomes an array first.
void vector2d_to_json(nlohmann::json& out, const Vector2d& v);

// Points from a flat array [x0, y0, x1, y1, ...] (a trailing single number ignored) or a nested
// array [[x, y], ...]; floating-point numbers are truncated toward zero. Anything that is not a
// non-empty array gives no points. Wrong element kinds throw the JSON library's exceptions.
std::vector<Vector2i> points_from_json(const nlohmann::json& value);

// The flat array form [x0, y0, x1, y1, ...] of a ring.
void points_to_flat_json(nlohmann::json& out, const std::vector<Vector2i>& points);

}  // namespace ostra
