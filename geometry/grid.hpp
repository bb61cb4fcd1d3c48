#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "core/vector.hpp"

namespace ostra {

// Grid rounding. Every place that rounds a coordinate to a grid rounds it one way: to the nearest
// multiple of the grid step, halves toward +infinity (floor(c / g + 1/2)). On a grid of 100
// database units 150 becomes 200 and -150 becomes -100, -151 becomes -200; on an odd grid there
// are no halves and every coordinate goes to its nearest multiple. Shapes, path points, ports,
// the snap_to_grid function, the layout readers' snapping and the layout writers' conversion to
// the file's database unit (one grid step) all use these helpers, so one value lands on one grid
// point wherever it is rounded.
namespace detail {

// The rounded coordinate in grid steps, exact for any integer type (64-bit integers cannot
// overflow here; arbitrary-precision integers work too). g >= 1.
template <typename Int, typename Grid>
constexpr Int nearest_grid_steps(const Int& c, const Grid& g) {
    Int q = c / g;
    Int r = c % g;
    if (r < 0) {  // floor division: 0 <= r < g
        r += g;
        q -= 1;
    }
    if (r >= g - r) q += 1;  // the upper neighbour is as near or nearer
    return q;
}

template <typename Grid>
constexpr int64_t snap_coordinate_to(int64_t c, Grid g) {
    // Wraps (without undefined behaviour) where the multiple leaves the 64-bit range.
    return static_cast<int64_t>(static_cast<uint64_t>(nearest_grid_steps(c, g)) *
                                static_cast<uint64_t>(static_cast<int64_t>(g)));
}

}  // namespace detail

// The rounded coordinate in grid steps (database units in, steps out); a grid below 2 keeps c.
constexpr int64_t snap_steps(int64_t c, int64_t g) {
    if (g <= 1) return c;
    // The default grid and its half get constant divisors, which compile to a multiplication
    // instead of a 64-bit division (coordinates are snapped by the million).
    if (g == 100) return detail::nearest_grid_steps(c, std::integral_constant<int64_t, 100>{});
    if (g == 50) return detail::nearest_grid_steps(c, std::integral_constant<int64_t, 50>{});
    return detail::nearest_grid_steps(c, g);
}

// The coordinate rounded to the grid, in database units. Wraps where the multiple leaves the
// 64-bit range (within half a step of its ends); snap_coordinate_checked tells that case.
constexpr int64_t snap_coordinate(int64_t c, int64_t g) {
    if (g <= 1) return c;
    return static_cast<int64_t>(static_cast<uint64_t>(snap_steps(c, g)) *
                                static_cast<uint64_t>(g));
}

// snap_coordinate into `result`; false, leaving `result` alone, when the multiple leaves the
// 64-bit range.
constexpr bool snap_coordinate_checked(int64_t c, int64_t g, int64_t& result) {
    if (g <= 1) {
        result = c;
        return true;
    }
    int64_t snapped = 0;
    if (__builtin_mul_overflow(snap_steps(c, g), g, &snapped)) return false;
    result = snapped;
    return true;
}

// Both coordinates snapped to the grid.
constexpr Vector2i snap_point(const Vector2i& p, int64_t g) {
    return {snap_coordinate(p[0], g), snap_coordinate(p[1], g)};
}

// A length or coordinate held as a real number of grid steps, rounded by the same rule (halves
// toward +infinity). Not-a-number and infinities come back unchanged.
inline long double nearest_real_steps(long double steps) {
    const long double below = std::floor(steps);
    return steps - below >= 0.5L ? below + 1.0L : below;
}

}  // namespace ostra
