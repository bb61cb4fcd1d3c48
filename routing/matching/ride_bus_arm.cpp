// Rebuilding the middle of a routed net along a ride-bus arm.

#include "component/reference.hpp"
#include "routing/matching/corner_events.hpp"
#include "routing/matching/group_matching.hpp"

namespace ostra {

// On any failure it returns false and leaves `output` untouched.
bool rebuild_route_arm(const OpticalRouterResult& route, const std::vector<Vector2i>& arm,
                       const OpticalRouter& router, OpticalRouterResult& output) {
    const auto& events = route.events;
    if (arm.size() < 3 || events.size() < 2 || events.front().kind != PathEventKind::endpoint ||
        events.back().kind != PathEventKind::endpoint || !events.front().reference ||
        !events.back().reference)
        return false;
    std::vector<Vector2i> points = arm;
    // The arm's end corners are replaced by the route's actual endpoint origins, so the rebuilt
    // path starts and ends exactly where the route does.
    points.front() = events.front().reference->origin;
    points.back() = events.back().reference->origin;
    for (size_t i = 1; i < points.size(); ++i)
        if (points[i][0] != points[i - 1][0] && points[i][1] != points[i - 1][1]) return false;
    std::vector<PathEvent> bends;
    if (!corner_bend_events(points, router, bends)) return false;
    OpticalRouterResult rebuilt = route;
    rebuilt.events.clear();
    rebuilt.events.reserve(bends.size() + 2);
    rebuilt.events.push_back(events.front());
    rebuilt.events.insert(rebuilt.events.end(), bends.begin(), bends.end());
    rebuilt.events.push_back(events.back());
    // The rebuilt path consists only of the endpoints and 90-degree bends, so crossings and
    // 45-degree bends drop to zero.
    rebuilt.num_bends_90 = static_cast<int32_t>(bends.size());
    rebuilt.num_crossings = 0;
    rebuilt.num_bends_45 = 0;
    output = std::move(rebuilt);
    return true;
}

}  // namespace ostra
