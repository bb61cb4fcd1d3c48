/*
 * Converts points between vectors and JSON arrays: a single point is appended as two numbers,
 * lists are written flat and read from either the flat or the nested form.
 */
#include "geometry/json_points.hpp"

#include <nlohmann/json.hpp>

namespace ostra {

namespace {

// The cast truncates floating-point values toward zero (2.7 gives 2, -2.7 gives -2); anything else
// goes through get<int64_t>, which throws for a non-number.
int64_t coordinate(const nlohmann::json& value) {
    if (value.is_number_float()) return static_cast<int64_t>(value.get<double>());
    return value.get<int64_t>();
}

}  // namespace

void vector2i_to_json(nlohmann::json& out, const Vector2i& v) {
    if (out.is_null()) out = nlohmann::json::array();
    out.push_back(v[0]);
    out.push_back(v[1]);
}

void vector2d_to_json(nlohmann::json& out, const Vector2d& v) {
    if (out.is_null()) out = nlohmann::json::array();
    out.push_back(v[0]);
    out.push_back(v[1]);
}

std::vector<Vector2i> points_from_json(const nlohmann::json& value) {
    std::vector<Vector2i> points;
    if (!value.is_array() || value.empty()) return points;
    // The first element alone picks the form; in the flat form a trailing odd number is dropped,
    // so [1, 2, 3] gives the single point (1, 2).
    if (value.front().is_array()) {
        points.reserve(value.size());
        for (const nlohmann::json& p : value) {
            if (!p.is_array()) p.at(0);  // throws the library's error for a non-array
            points.push_back({coordinate(p.at(0)), coordinate(p.at(1))});
        }
        return points;
    }
    points.reserve(value.size() / 2);
    for (std::size_t i = 0; i + 1 < value.size(); i += 2)
        points.push_back({coordinate(value[i]), coordinate(value[i + 1])});
    return points;
}

void points_to_flat_json(nlohmann::json& out, const std::vector<Vector2i>& points) {
    // Replaces whatever `out` held, so an empty list gives [].
    out = nlohmann::json::array();
    for (const Vector2i& p : points) {
        out.push_back(p[0]);
        out.push_back(p[1]);
    }
}

}  // namespace ostra
