#pragma once

// Core and planar-geometry services used throughout the path code, gathered in one place.

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "core/special_functions.hpp"
#include "core/units.hpp"
#include "geometry/arc_sampling.hpp"
#include "geometry/grid.hpp"
#include "geometry/polygon.hpp"
#include "geometry/transform.hpp"
#include "path/path_types.hpp"

namespace ostra::detail {

inline int64_t config_grid() { return current_grid(); }
inline int64_t config_tolerance() { return current_tolerance(); }

// Largest coordinate magnitude of computed layout points: differences of two such points never
// overflow 64 bits. Positions beyond it (a damaged section) are held at it.
inline constexpr double max_coordinate = 1152921504606846976.0;  // 2^60

// A double coordinate rounded to the nearest integer (halves away from zero), held within
// +-max_coordinate; NaN becomes 0.
inline int64_t round_coordinate(double v) {
    if (!(v == v)) return 0;
    if (v > max_coordinate) v = max_coordinate;
    if (v < -max_coordinate) v = -max_coordinate;
    // Same as std::llround, without the library call: the fraction v - trunc(v) is exact below
    // 2^52, and above it every double is already whole.
    // Without branches: the fraction is as likely to lie on either side of a half.
    int64_t whole = static_cast<int64_t>(v);
    double fraction = v - static_cast<double>(whole);
    return whole + int64_t(fraction >= 0.5) - int64_t(fraction <= -0.5);
}

// Snaps one coordinate to the step q: the nearest multiple, ties toward +infinity for even q.
inline int64_t snap_to_step(int64_t v, int64_t q) { return q > 0 ? snap_coordinate(v, q) : v; }

// The step points are snapped to: half the grid for centre-line points (centre = true).
inline int64_t snap_step(bool centre) { return centre ? config_grid() / 2 : config_grid(); }

// Rounds a double point and snaps it to the step q (no snapping when q is 0).
inline Vec2i snap_point_to(const Vec2d& p, int64_t q) {
    return {snap_to_step(round_coordinate(p.x()), q), snap_to_step(round_coordinate(p.y()), q)};
}

// Rounds a double point and snaps it to a step fixed for many points. The default grid and its
// half get functions of their own, compiled for their constant step: there the optimiser keeps
// the multiplication that stands for the division (inlined beside the general step, it may
// divide after all).
using PointSnapper = Vec2i (*)(const Vec2d& p, int64_t step);
template <int64_t Step>
[[gnu::noinline]] Vec2i snap_point_to_constant_step(const Vec2d& p, int64_t) {
    const std::integral_constant<int64_t, Step> step;
    return {snap_coordinate_to(round_coordinate(p.x()), step),
            snap_coordinate_to(round_coordinate(p.y()), step)};
}
[[gnu::noinline]] inline Vec2i snap_point_to_any_step(const Vec2d& p, int64_t step) {
    return snap_point_to(p, step);
}
inline PointSnapper point_snapper(int64_t step) {
    if (step == 100) return snap_point_to_constant_step<100>;
    if (step == 50) return snap_point_to_constant_step<50>;
    return snap_point_to_any_step;
}

// Rounds a double point and snaps it to the grid; centre-line points (centre = true) use half
// the grid.
inline Vec2i snap_point(const Vec2d& p, bool centre) {
    const int64_t step = snap_step(centre);
    return point_snapper(step)(p, step);
}

inline Vec2i round_point(const Vec2d& p) {
    return {round_coordinate(p.x()), round_coordinate(p.y())};
}

// True when every coordinate lies within +-max_coordinate (stored points of sane files do).
inline bool coordinates_in_range(const std::vector<Vec2i>& points) {
    for (const auto& p : points)
        if (!(double(p.x()) <= max_coordinate && double(p.x()) >= -max_coordinate &&
              double(p.y()) <= max_coordinate && double(p.y()) >= -max_coordinate))
            return false;
    return true;
}

// Largest number of points of a round join or cap; a wider one is an error.
inline constexpr uint64_t max_arc_points = uint64_t(1) << 22;

// arc_points of a join or cap, or false with an error when its radius asks for too many points.
inline bool sample_round(double radius, double a0, double a1, const Vec2d& center,
                         std::vector<Vec2i>& points, ErrorHandler& error) {
    if (!(arc_segment_count(a1 - a0, radius) <= max_arc_points) ||
        !(std::fabs(center.x()) <= max_coordinate && std::fabs(center.y()) <= max_coordinate)) {
        error.set_error("Path width too large to be sampled within the tolerance.");
        return false;
    }
    points = arc_points(radius, a0, a1, center.x(), center.y());
    return true;
}

// Default stream formatting of a double (six significant digits).
inline std::string fmt(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// "(x, y)" with coordinates in micrometres.
inline std::string fmt_um(const Vec2d& p) {
    return "(" + fmt(to_micrometres(p.x())) + ", " + fmt(to_micrometres(p.y())) + ")";
}
inline std::string fmt_um(const Vec2i& p) { return fmt_um(p.cast<double>()); }

}  // namespace ostra::detail
