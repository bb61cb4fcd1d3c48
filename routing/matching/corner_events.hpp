#pragma once

#include <string>
#include <vector>

#include "core/vector.hpp"
#include "routing/router/route_result.hpp"

namespace ostra {

class OpticalRouter;

// One 90-degree bend event per inner point of an axis-parallel corner polyline (database
// units). False when a corner does not turn by 90 degrees between axis-parallel segments or the
// router has no bend for it; the events made so far stay in `events`.
bool corner_bend_events(const std::vector<Vector2i>& points, const OpticalRouter& router,
                        std::vector<PathEvent>& events);

// Distance (micrometres) from the corner of the router's 90-degree bend to its port of the given
// name; 0 when the bend cannot be placed or has no such port.
double bend_port_distance(const OpticalRouter& router, const std::string& entry_port);

}  // namespace ostra
