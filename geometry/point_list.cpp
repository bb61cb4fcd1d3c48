/*
 * Formats points as text: to_micrometres turns database units into micrometres for
 * write_point_list, while write_point converts a single point itself as it writes.
 */
#include "geometry/point_list.hpp"

#include "core/units.hpp"

namespace ostra::detail {

std::vector<Vector2d> to_micrometres(const std::vector<Vector2i>& points) {
    std::vector<Vector2d> result;
    result.reserve(points.size());
    for (const Vector2i& p : points)
        result.push_back({ostra::to_micrometres(p[0]), ostra::to_micrometres(p[1])});
    return result;
}

std::ostream& write_point_list(std::ostream& out, const std::vector<Vector2d>& points) {
    out << '[';
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The separator goes before every element but the first.
        if (i > 0) out << ", ";
        out << '(' << points[i][0] << ", " << points[i][1] << ')';
    }
    return out << ']';
}

std::ostream& write_point(std::ostream& out, const Vector2i& point) {
    return out << '(' << ostra::to_micrometres(point[0]) << ", " << ostra::to_micrometres(point[1])
               << ')';
}

}  // namespace ostra::detail
