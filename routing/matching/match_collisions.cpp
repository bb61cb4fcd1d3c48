// Keep-or-revert checks of changed matching routes against the layout and the spacing floor.

#include "routing/matching/match_collisions.hpp"

#include <algorithm>

#include "core/error_handler.hpp"
#include "core/interrupt.hpp"
#include "routing/builder/route_builder.hpp"

namespace ostra {

// Negates the builder's layout collision test over the changed indices, with cache supplying the
// old routes' polygons.
bool routes_clear_of_layout(const std::vector<OpticalRouterResult>& old_routes,
                            const std::vector<OpticalRouterResult>& new_routes,
                            const std::vector<std::size_t>& changed,
                            const std::vector<std::vector<Polygon>>& cache,
                            const RouteBuilder& builder, const OpticalRouter::PortNames& port_names,
                            ErrorHandler& error) {
    return !builder.routes_collide_with_layout(old_routes, new_routes, changed, {}, {}, port_names,
                                               cache, error, nullptr);
}

bool routes_keep_spacing(const std::vector<OpticalRouterResult>& old_routes,
                         const std::vector<OpticalRouterResult>& new_routes,
                         const std::vector<std::size_t>& group,
                         const std::vector<std::size_t>& changed,
                         const RouteBuilder* spacing_builder,
                         const OpticalRouter::PortNames& port_names, ErrorHandler& error) {
    // Without a spacing builder there is no floor to keep.
    if (!spacing_builder) return true;
    std::vector<OpticalRouterResult> group_old, group_new;
    std::vector<std::vector<Polygon>> group_cache;
    std::vector<std::size_t> positions;
    // Copies the group's routes into group-local lists, builds old-route collision polygons with
    // the spacing builder and records each changed route's position in group order; an interrupt
    // or error ends with false.
    for (std::size_t j = 0; j < group.size(); ++j) {
        if (stop_for_interrupt(error)) return false;
        const std::size_t g = group[j];
        group_old.push_back(old_routes[g]);
        group_new.push_back(new_routes[g]);
        group_cache.push_back(
            spacing_builder->route_collision_polygons(old_routes[g], port_names, error));
        if (error.failed()) return false;
        if (std::find(changed.begin(), changed.end(), g) != changed.end()) positions.push_back(j);
    }
    // Changed group routes are first checked against the layout at the spacing builder's offset.
    if (spacing_builder->routes_collide_with_layout(group_old, group_new, positions, {}, {},
                                                    port_names, group_cache, error, nullptr) ||
        error.failed())
        return false;
    // Pairwise checks run only when at least two group routes changed; they test the changed
    // positions against every group position.
    if (positions.size() < 2) return true;
    std::vector<std::size_t> all(group.size());
    for (std::size_t j = 0; j < all.size(); ++j) all[j] = j;
    return !spacing_builder->group_routes_collide(group_new, all, positions, port_names, error);
}

}  // namespace ostra
