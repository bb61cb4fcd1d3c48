/*
 * Converts layout points and double pairs to and from JSON arrays. The writers append to the given
 * array. The reader accepts a flat or a nested form and picks between them by looking only at the
 * first element.
 */
#include "core/json_points.hpp"

#include <nlohmann/json.hpp>

namespace ostra {

namespace {

int64_t coordinate_from_json(const nlohmann::json& value) {
    // Floating values are truncated toward zero by the cast, so 2.7 gives 2 and -2.7 gives -2.
    if (value.is_number_float()) return static_cast<int64_t>(value.get<double>());
    return value.get<int64_t>();
}

}  // namespace

void vector2i_to_json(nlohmann::json& out, const Vector2i& point) {
    if (out.is_null()) out = nlohmann::json::array();
    out.push_back(point.x());
    out.push_back(point.y());
}

void vector2d_to_json(nlohmann::json& out, const Vector2d& pair) {
    if (out.is_null()) out = nlohmann::json::array();
    out.push_back(pair.x());
    out.push_back(pair.y());
}

std::vector<Vector2i> points_from_json(const nlohmann::json& value) {
    std::vector<Vector2i> points;
    if (!value.is_array() || value.empty()) return points;
    // Only the first element chooses the form, so an array that starts flat and holds a nested
    // element later throws the library's type error in the flat loop.
    if (value.front().is_array()) {
        points.reserve(value.size());
        // at() throws the library's error for an element that is not an array or is too short.
        for (const nlohmann::json& element : value)
            points.emplace_back(coordinate_from_json(element.at(0)),
                                coordinate_from_json(element.at(1)));
        return points;
    }
    points.reserve(value.size() / 2);
    // The test i + 1 < size stops before an unpaired last element, so five values give two points.
    for (std::size_t i = 0; i + 1 < value.size(); i += 2)
        points.emplace_back(coordinate_from_json(value[i]), coordinate_from_json(value[i + 1]));
    return points;
}

}  // namespace ostra
