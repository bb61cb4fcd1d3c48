// Bend events along corner polylines, and the size of the router's bend.

#include "routing/matching/corner_events.hpp"

#include <cmath>

#include "component/reference.hpp"
#include "routing/router/optical_router.hpp"

namespace ostra {

bool corner_bend_events(const std::vector<Vector2i>& points, const OpticalRouter& router,
                        std::vector<PathEvent>& events) {
    if (points.size() > 2) events.reserve(events.size() + points.size() - 2);
    for (size_t i = 1; i + 1 < points.size(); ++i) {
        const Vector2i& a = points[i - 1];
        const Vector2i& p = points[i];
        const Vector2i& b = points[i + 1];
        // Heading of the incoming segment: 0 or 180 along x, 90 or 270 along y, and 45 for a
        // slanted segment, which is rejected once the outgoing heading is known. Example: a=(0,0),
        // p=(100,0), b=(100,50) gives in 0 and out 90.
        int32_t in;
        if (a[1] == p[1])
            in = p[0] < a[0] ? 180 : 0;
        else if (a[0] == p[0])
            in = a[1] < p[1] ? 90 : 270;
        else
            in = 45;
        int32_t out;
        if (p[1] == b[1])
            out = b[0] < p[0] ? 180 : 0;
        else if (p[0] == b[0])
            out = p[1] < b[1] ? 90 : 270;
        else
            return false;
        // Equal headings mean the corner goes straight on, so no bend event is made.
        if (in == 45 || in == out) return false;
        std::shared_ptr<Reference> bend = router.make_bend_reference(in, out, a, b);
        if (!bend) return false;
        events.push_back({std::move(bend), PathEventKind::bend90, ~uint64_t(0)});
    }
    return true;
}

double bend_port_distance(const OpticalRouter& router, const std::string& entry_port) {
    // A trial bend turning from 0 to 90 degrees, with its neighbours 1 µm (100000 database units)
    // away, which puts its corner at (100000, 0).
    std::shared_ptr<Reference> bend =
        router.make_bend_reference(0, 90, Vector2i{0, 0}, Vector2i{100000, 100000});
    if (!bend) return 0.0;
    const auto ports = bend->get_ports(entry_port);
    if (ports.empty()) return 0.0;
    const Vector2i c = ports[0]->center;
    // Dividing by 100000 turns database units into micrometres, so a port centred at (90000, 0)
    // gives 0.1.
    return std::hypot(double(c[0] - 100000), double(c[1])) / 100000;
}

}  // namespace ostra
