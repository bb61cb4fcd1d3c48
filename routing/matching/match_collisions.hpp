#pragma once

#include <cstddef>
#include <vector>

#include "routing/router/optical_router.hpp"

namespace ostra {

class Polygon;
class RouteBuilder;
struct ErrorHandler;

// True when the changed routes (indices into both lists) come within the builder's collision
// offset of nothing in the layout that they were not already close to. `cache` holds the
// collision polygons of the old routes.
bool routes_clear_of_layout(const std::vector<OpticalRouterResult>& old_routes,
                            const std::vector<OpticalRouterResult>& new_routes,
                            const std::vector<std::size_t>& changed,
                            const std::vector<std::vector<Polygon>>& cache,
                            const RouteBuilder& builder, const OpticalRouter::PortNames& port_names,
                            ErrorHandler& error);

// True when the group's routes (indices in group order) keep the spacing floor of
// `spacing_builder` against the layout and, when two or more of them changed, against one
// another. No spacing builder: true. An error in the handler answers false.
bool routes_keep_spacing(const std::vector<OpticalRouterResult>& old_routes,
                         const std::vector<OpticalRouterResult>& new_routes,
                         const std::vector<std::size_t>& group,
                         const std::vector<std::size_t>& changed,
                         const RouteBuilder* spacing_builder,
                         const OpticalRouter::PortNames& port_names, ErrorHandler& error);

}  // namespace ostra
