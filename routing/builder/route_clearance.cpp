#include <algorithm>
#include <map>
#include <unordered_set>

#include "core/config_data.hpp"
#include "core/interrupt.hpp"
#include "core/units.hpp"
#include "geometry/boolean.hpp"
#include "geometry/offset.hpp"
#include "geometry/rectangle_range.hpp"
#include "routing/builder/route_builder.hpp"
#include "routing/builder/route_layout.hpp"
#include "technology/port.hpp"
#include "technology/port_spec.hpp"

namespace ostra {

namespace {

// Where a route may come closer than the offset to its own end devices and to the routes of
// neighbouring ports: a square around each of its two end ports, reaching the offset and a port
// width beyond the port's centre.
void add_port_zones(const OpticalRouterResult& result, int64_t offset,
                    std::vector<Polygon>& zones) {
    for (const auto& port : {result.source_port, result.target_port}) {
        if (!port) continue;
        const int64_t reach = offset + (port->spec ? port->spec->width : 0);
        zones.push_back(box_polygon(widened_box(Box{port->center, port->center}, reach)));
    }
}

// The crossings the route holds.
std::unordered_set<const Reference*> held_crossings(const OpticalRouterResult& result) {
    std::unordered_set<const Reference*> held;
    for (const PathEvent& event : result.events)
        if (event.kind == PathEventKind::crossing && event.reference)
            held.insert(event.reference.get());
    return held;
}

// The overlap outside the zones, as the centre of its first piece's box; none when it is empty.
std::optional<Vector2i> fault_point(std::vector<Polygon> overlap,
                                    const std::vector<Polygon>& zones) {
    if (overlap.empty()) return std::nullopt;
    if (!zones.empty()) overlap = boolean_sets(overlap, zones, BooleanOperation::Difference);
    if (overlap.empty()) return std::nullopt;
    const Box box = overlap.front().bounds();
    return Vector2i{half_sum(box.min.x(), box.max.x()), half_sum(box.min.y(), box.max.y())};
}

}  // namespace

std::vector<ClearanceFault> RouteBuilder::clearance_faults(
    const std::vector<OpticalRouterResult>& results, std::vector<std::vector<Polygon>> polygons,
    const std::vector<std::size_t>& checked, ErrorHandler& error) const {
    std::vector<ClearanceFault> faults;
    const RouteLayout layout(*this, results, std::move(polygons), true, error);
    if (error.failed()) return faults;
    // Shapes written on the configured grid and round joins drawn to the configured tolerance
    // come short of the exact distance by as much.
    const int64_t slack = current_grid() + current_tolerance();
    const int64_t distance = std::max<int64_t>(0, collision_offset - slack);
    std::vector<uint8_t> in_check(results.size(), 0);
    for (std::size_t k : checked)
        if (k < results.size()) in_check[k] = 1;
    for (std::size_t i : checked) {
        if (stop_for_interrupt(error)) return faults;
        if (!layout.succeeded(i)) continue;
        const OpticalRouterResult& route = results[i];
        const auto held = held_crossings(route);
        // The route's shapes: its pieces and the crossings it passes.
        std::vector<Polygon> own = layout.route_polygons(i);
        for (const PathEvent& event : route.events) {
            if (event.kind != PathEventKind::crossing || !event.reference) continue;
            auto crossing = reference_collision_polygons(*event.reference, error);
            if (error.failed()) return faults;
            own.insert(own.end(), crossing.begin(), crossing.end());
        }
        std::map<std::size_t, std::vector<Polygon>> near_routes;
        std::vector<Polygon> near_obstacles;
        layout.visit_near(collision_reach(own, collision_offset),
                          [&](const RouteLayout::Item& item, const Polygon& polygon) {
            if (item.source == RouteLayout::Item::of_obstacle) {
                near_obstacles.push_back(polygon);
                return;
            }
            if (item.route == i) return;
            // Each pair of checked routes once, from its first route.
            if (in_check[item.route] && item.route < i) return;
            if (item.source == RouteLayout::Item::of_crossing && held.contains(item.crossing))
                return;
            near_routes[item.route].push_back(polygon);
        });
        if (near_routes.empty() && near_obstacles.empty()) continue;
        const std::vector<Polygon> grown = offset_polygons(own, distance, true);
        std::vector<Polygon> own_zones;
        add_port_zones(route, collision_offset, own_zones);
        if (!near_obstacles.empty()) {
            auto at = fault_point(
                boolean_sets(grown, near_obstacles, BooleanOperation::Intersection), own_zones);
            if (at) faults.push_back({i, std::nullopt, *at});
        }
        for (auto& [k, near] : near_routes) {
            if (stop_for_interrupt(error)) return faults;
            auto overlap = boolean_sets(grown, near, BooleanOperation::Intersection);
            if (overlap.empty()) continue;
            // Two routes meet inside the crossings they share and beside their own ports.
            std::vector<Polygon> zones = own_zones;
            add_port_zones(results[k], collision_offset, zones);
            for (const PathEvent& event : results[k].events)
                if (event.kind == PathEventKind::crossing && event.reference &&
                    held.contains(event.reference.get())) {
                    auto crossing = reference_collision_polygons(*event.reference, error);
                    if (error.failed()) return faults;
                    zones.push_back(
                        box_polygon(widened_box(polygon_list_box(crossing), collision_offset)));
                }
            auto at = fault_point(std::move(overlap), zones);
            if (at) faults.push_back({i, k, *at});
        }
    }
    return faults;
}

}  // namespace ostra
