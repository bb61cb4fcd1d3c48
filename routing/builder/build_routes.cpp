#include <unordered_map>
#include <unordered_set>

#include "component/component.hpp"
#include "routing/builder/route_builder.hpp"
#include "technology/port.hpp"

namespace ostra {

namespace {

bool strictly_between(int64_t v, int64_t a, int64_t b) {
    return (a < v && v < b) || (b < v && v < a);
}

}  // namespace

void RouteBuilder::build_routes(Component& container, std::vector<OpticalRouterResult>& results,
                                const OpticalRouter::PortNames& names, ErrorHandler& error,
                                bool no_matching_groups) const {
    if (!straight_factory) {
        error.set_error("Straight route section requires a straight factory.");
        return;
    }
    if (!s_bend_factory) {
        error.set_error("S-bend route section requires an S-bend factory.");
        return;
    }
    std::unordered_map<uint64_t, std::vector<std::shared_ptr<Reference>>> crossed;
    for (const OpticalRouterResult& result : results) {
        if (!result.success || result.num_crossings == 0) continue;
        for (const PathEvent& event : result.events)
            if (event.kind == PathEventKind::crossing) crossed[event.other_net].push_back(event.reference);
    }
    for (OpticalRouterResult& route : results) {
        if (!route.success) continue;
        auto entry = crossed.find(route.net_key);
        if (entry == crossed.end()) continue;
        if (route.events.size() < 2 || !route.source_port || !route.events.front().reference) {
            error.set_error("Invalid route crossing insertion path.");
            return;
        }
        for (const auto& crossing : entry->second) {
            auto south = named_reference_port(*crossing, names[8]);
            auto west = named_reference_port(*crossing, names[6]);
            if (!south || !west) {
                error.set_error("Invalid route crossing insertion path.");
                return;
            }
            const int64_t cx = south->center.x(), cy = west->center.y();
            Port current = route_start_port(route);
            current.input_direction += 180.0;
            for (std::size_t i = 1;; ++i) {
                const PathEvent& event = route.events[i];
                auto entry_port = event_entry_port(event, route, names, current);
                if (!entry_port) {
                    error.set_error("Invalid route crossing insertion path.");
                    return;
                }
                const Vector2i a = current.center, b = entry_port->center;
                if ((a.x() == cx && b.x() == cx && strictly_between(cy, a.y(), b.y())) ||
                    (a.y() == cy && b.y() == cy && strictly_between(cx, a.x(), b.x()))) {
                    route.events.insert(route.events.begin() + std::ptrdiff_t(i),
                                        PathEvent{crossing, PathEventKind::crossing, route.net_key});
                    ++route.num_crossings;
                    break;
                }
                if (i + 1 == route.events.size()) {
                    error.set_error("Could not find successful route crossing " +
                                    format_route_point(crossing->origin) + ".");
                    return;
                }
                auto exit = event_exit_port(event, names, current);
                if (!exit) {
                    error.set_error("Invalid route crossing insertion path.");
                    return;
                }
                current = *exit;
            }
        }
    }
    if (refine_ends && no_matching_groups) {
        refine_route_ends(results, names, error);
        if (error.failed()) return;
    }
    std::unordered_set<const Reference*> added;
    for (const OpticalRouterResult& result : results) {
        if (!result.success || result.num_crossings == 0) continue;
        for (const PathEvent& event : result.events)
            if (event.kind == PathEventKind::crossing && event.reference &&
                added.insert(event.reference.get()).second)
                container.references.push_back(event.reference);
    }
    for (const OpticalRouterResult& result : results) {
        if (!result.success || result.events.size() < 2) continue;
        if (!reconstruct_route(*this, container, result, names, error)) return;
    }
}

}  // namespace ostra
