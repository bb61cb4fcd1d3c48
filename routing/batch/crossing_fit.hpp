#pragma once

#include <cstdint>
#include <vector>

#include "routing/router/optical_router.hpp"

namespace ostra {

// Whether `crossing`, a crossing placed by another route, lies on one straight run of the route
// through `states` (grid cells of `grid_size` database units) with both of its arms along that
// run, so that the route builder can insert it there. `names` are the router's port names.
bool crossing_fits_route(const Reference& crossing, const OpticalRouter::PortNames& names,
                         const std::vector<RouteState>& states, int64_t grid_size);

}  // namespace ostra
