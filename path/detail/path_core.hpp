#pragma once

// Core and planar-geometry services used throughout the path code, gathered in one place.

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "geometry/arc_sampling.hpp"
#include "geometry/polygon.hpp"
#include "geometry/transform.hpp"
#include "core/special_functions.hpp"
#include "path/path_types.hpp"

namespace ostra::detail {

inline int64_t config_grid() { return config.grid; }
inline int64_t config_tolerance() { return config.tolerance; }

// Snaps one coordinate to the step q: the nearest multiple, ties toward +infinity for even q.
inline int64_t snap_to_step(int64_t v, int64_t q) {
    if (q <= 0) return v;
    int64_t h = q >> 1;
    int64_t c = v > 0 ? v + h : v + 1 - h;
    return c - c % q;
}

// Rounds a double point and snaps it to the grid; centre-line points (centre = true) use half
// the grid.
inline Vec2i snap_point(const Vec2d& p, bool centre) {
    int64_t q = config_grid();
    if (centre) q /= 2;
    return {snap_to_step(std::llround(p.x()), q), snap_to_step(std::llround(p.y()), q)};
}

inline Vec2i round_point(const Vec2d& p) { return {std::llround(p.x()), std::llround(p.y())}; }

// Default stream formatting of a double (six significant digits).
inline std::string fmt(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// "(x, y)" with coordinates in micrometres.
inline std::string fmt_um(const Vec2d& p) {
    return "(" + fmt(p.x() * 1e-5) + ", " + fmt(p.y() * 1e-5) + ")";
}
inline std::string fmt_um(const Vec2i& p) { return fmt_um(p.cast<double>()); }

}  // namespace ostra::detail
