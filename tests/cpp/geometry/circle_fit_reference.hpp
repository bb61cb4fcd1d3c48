/*
 * Reference version of a circle fit, computed in long double. It takes the centroid, solves a 2 ×
 * 2 least-squares system for the centre offset, and uses the mean distance to that centre as the
 * radius. Centre and radius are then rounded, and the fit is accepted only if the vertex count,
 * each vertex's distance and each edge length pass their limits. The outputs are written before
 * the last checks, so they can be changed even when it returns false.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/config_data.hpp"
#include "core/vector.hpp"
#include "geometry/arc_sampling.hpp"

namespace ostra::test_support {

// fit_circle as its steps say it, all in extended precision with hypot.
inline bool reference_fit(const std::vector<Vector2i>& ring, int64_t& radius, Vector2i& center) {
    using real = long double;
    const std::size_t n = ring.size();
    if (n < 5 || current_tolerance() <= 0) return false;
    real mx = 0, my = 0;
    for (const Vector2i& p : ring) {
        mx += static_cast<real>(p[0]);
        my += static_cast<real>(p[1]);
    }
    mx /= static_cast<real>(n);
    my /= static_cast<real>(n);
    real sxx = 0, syy = 0, sxy = 0, sxd = 0, syd = 0;
    for (const Vector2i& p : ring) {
        const real dx = static_cast<real>(p[0]) - mx;
        const real dy = static_cast<real>(p[1]) - my;
        const real d = dx * dx + dy * dy;
        // These are the normal equations [sxx sxy; sxy syy]·offset = (sxd, syd) for the centre
        // offset from the centroid.
        sxx += dx * (dx * 4);
        syy += dy * (dy * 4);
        sxy += dy * (dx * 4);
        sxd += d * (dx * 2);
        syd += d * (dy * 2);
    }
    const real e = sxx * syy - sxy * sxy;
    const real scale = std::fabs(sxx * syy) + std::fabs(sxy * sxy);
    // Rejects a near-singular system, for example collinear points, where sxx·syy equals sxy² and
    // e is 0.
    if (scale == 0 || scale * 1e-8L >= std::fabs(e)) return false;
    // Cramer's rule on the 2 × 2 system, added back onto the centroid.
    const real cx = mx + (syy * sxd - sxy * syd) / e;
    const real cy = my + (sxx * syd - sxy * sxd) / e;
    if (!std::isfinite(cx) || !std::isfinite(cy)) return false;
    real mean = 0;
    for (const Vector2i& p : ring)
        mean += std::hypot(static_cast<real>(p[0]) - cx, static_cast<real>(p[1]) - cy);
    mean /= static_cast<real>(n);
    // This is 2^63. Rounded values must fit in int64, and the radius must be positive.
    constexpr real limit = 9223372036854775808.0L;
    const real r = std::round(mean), rcx = std::round(cx), rcy = std::round(cy);
    if (!std::isfinite(r) || !(r > 0) || !(r < limit) || !(rcx >= -limit) || !(rcx < limit) ||
        !(rcy >= -limit) || !(rcy < limit))
        return false;
    radius = static_cast<int64_t>(r);
    center = {static_cast<int64_t>(rcx), static_cast<int64_t>(rcy)};
    constexpr double pi = 3.141592653589793;
    if (n < arc_segment_count(2.0 * pi, static_cast<double>(radius))) return false;
    // The chord of a regular n-gon on this radius, 2r·sin(π/n), plus two grid steps of slack. With
    // r = 1000 and n = 6 that is 1000 + 2·grid.
    const double edge =
        (2.0 * static_cast<double>(radius)) * std::sin(pi / static_cast<double>(n)) +
        2.0 * static_cast<double>(current_grid());
    const real edge_squared = static_cast<real>(edge) * static_cast<real>(edge);
    // Starting from the last vertex means the closing edge is checked as well.
    const Vector2i* previous = &ring.back();
    for (const Vector2i& p : ring) {
        const real distance = std::hypot(static_cast<real>(p[0]) - center[0],
                                         static_cast<real>(p[1]) - center[1]);
        if (std::fabs(distance - static_cast<real>(radius)) >
            static_cast<real>(current_tolerance()))
            return false;
        const real ex = static_cast<real>(p[0]) - static_cast<real>((*previous)[0]);
        const real ey = static_cast<real>(p[1]) - static_cast<real>((*previous)[1]);
        if (ex * ex + ey * ey > edge_squared) return false;
        previous = &p;
    }
    return true;
}

}  // namespace ostra::test_support
