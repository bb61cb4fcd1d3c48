/*
 * Builds a body rectangle at the origin plus, for side 0 (toward negative x) and side 1 (positive
 * x), a row of ports centred on y = 0 reaching outward from the body edge at x = ±L/2; each port
 * is a rectangle, or a quadrilateral from tapered width at the body to port width outside.
 */
#include "geometry/mmi.hpp"

#include <cmath>

#include "geometry/rectangle.hpp"

namespace ostra {

StructureList mmi_structures(int64_t length, int64_t width, const SidePair& num_ports,
                             const SidePair& port_length, const SidePair& port_width,
                             const SidePair& tapered_width, const SidePair& port_separation) {
    StructureList result;
    const int64_t L = length;
    if (L > 0 && width > 0) {
        result.push_back(std::make_shared<Rectangle>(Vector2i(0, 0), Vector2i(L, width), 0.0));
    }
    for (int side = 0; side < 2; ++side) {
        const int64_t sigma = side == 0 ? -1 : 1;
        const int64_t n = num_ports[side];
        const int64_t pl = port_length[side];
        const int64_t pw = port_width[side];
        const int64_t tw = tapered_width[side];
        if (n <= 0 || pl <= 0 || (pw <= 0 && tw <= 0)) continue;
        // Without a separation ports are width / n apart: width 6000 and n = 3 give d = 2000, y0 =
        // -2000 and ports at -2000, 0 and 2000.
        const int64_t d = port_separation[side] > 0
                              ? port_separation[side]
                              : std::llround(static_cast<double>(width) / static_cast<double>(n));
        const int64_t y0 = ((1 - n) * d) / 2;
        for (int64_t k = 0; k < n; ++k) {
            const int64_t y = y0 + k * d;
            if (tw == pw) {
                result.push_back(std::make_shared<Rectangle>(Vector2i(sigma * ((pl + L) / 2), y),
                                                             Vector2i(pl, pw), 0.0));
                continue;
            }
            const int64_t x_out = sigma * (pl + L / 2);
            const int64_t x_in = (sigma * L) / 2;
            // Negating the half-widths with sigma keeps the ring's turning direction the same on
            // both sides.
            const int64_t a = (-sigma * pw) / 2;
            const int64_t b = (-sigma * tw) / 2;
            result.push_back(std::make_shared<Polygon>(
                Ring{{x_out, y - a}, {x_in, y - b}, {x_in, y + b}, {x_out, y + a}}));
        }
    }
    return result;
}

}  // namespace ostra
