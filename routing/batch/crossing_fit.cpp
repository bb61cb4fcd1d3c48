// Whether a crossing placed by one route still sits on a straight run of the route it crosses.

#include "routing/batch/crossing_fit.hpp"

#include <algorithm>

#include "component/reference.hpp"

namespace ostra {

namespace {

std::optional<Vector2i> port_centre(const Reference& reference, const std::string& name) {
    auto ports = reference.get_ports(name);
    if (ports.empty()) return std::nullopt;
    return ports.front()->center;
}

}  // namespace

bool crossing_fits_route(const Reference& crossing, const OpticalRouter::PortNames& names,
                         const std::vector<RouteState>& states, int64_t grid_size) {
    const auto west = port_centre(crossing, names[6]), east = port_centre(crossing, names[7]);
    const auto south = port_centre(crossing, names[8]), north = port_centre(crossing, names[9]);
    if (!west || !east || !south || !north) return false;
    // The centre the route builder inserts the crossing at, and the extent of each arm.
    const int64_t cx = south->x(), cy = west->y();
    const int64_t x0 = std::min(west->x(), east->x()), x1 = std::max(west->x(), east->x());
    const int64_t y0 = std::min(south->y(), north->y()), y1 = std::max(south->y(), north->y());
    // Runs of single straight steps; any other move ends a run, since it places a component.
    for (std::size_t i = 0; i + 1 < states.size();) {
        std::size_t j = i;
        const int32_t d = states[i].direction;
        while (j + 1 < states.size() && states[j + 1].direction == d && d % 90 == 0) {
            const int64_t sx = int64_t(states[j + 1].x) - states[j].x;
            const int64_t sy = int64_t(states[j + 1].y) - states[j].y;
            if (std::abs(sx) + std::abs(sy) != 1 ||
                sx != (d == 0 ? 1 : d == 180 ? -1 : 0) || sy != (d == 90 ? 1 : d == 270 ? -1 : 0))
                break;
            ++j;
        }
        if (j > i) {
            const int64_t ax = states[i].x * grid_size, ay = states[i].y * grid_size;
            const int64_t bx = states[j].x * grid_size, by = states[j].y * grid_size;
            if (d % 180 == 0 && ay == cy && std::min(ax, bx) <= x0 && x1 <= std::max(ax, bx))
                return true;
            if (d % 180 != 0 && ax == cx && std::min(ay, by) <= y0 && y1 <= std::max(ay, by))
                return true;
        }
        i = std::max(j, i + 1);
    }
    return false;
}

}  // namespace ostra
