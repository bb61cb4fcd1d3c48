#pragma once

#include <cstdint>
#include <type_traits>

#include "core/vector.hpp"

namespace ostra {

// The coordinate snapped to the grid g (database units, g >= 1): for an even grid the nearest
// multiple of g with halves toward +infinity; for an odd grid the positive and non-positive sides
// round slightly differently. Every coordinate lies on the unit grid. 64-bit arithmetic; wraps
// like it near the ends of the range.
namespace detail {

template <typename Grid>
constexpr int64_t grid_steps_to(int64_t c, Grid g) {
    const int64_t h = g >> 1;
    if (c > 0) {
        const int64_t shifted =
            static_cast<int64_t>(static_cast<uint64_t>(c) + static_cast<uint64_t>(h));
        return shifted / g;
    }
    const int64_t shifted =
        static_cast<int64_t>(static_cast<uint64_t>(c) + 1u - static_cast<uint64_t>(h));
    return shifted / g;
}

template <typename Grid>
constexpr int64_t snap_coordinate_to(int64_t c, Grid g) {
    return grid_steps_to(c, g) * g;
}

}  // namespace detail

// The snapped coordinate in grid steps: snap_coordinate(c, g) / g.
constexpr int64_t snap_steps(int64_t c, int64_t g) {
    if (g <= 1) return c;
    // The default grid and its half get constant divisors, which compile to a multiplication
    // instead of a 64-bit division (coordinates are snapped by the million).
    if (g == 100) return detail::grid_steps_to(c, std::integral_constant<int64_t, 100>{});
    if (g == 50) return detail::grid_steps_to(c, std::integral_constant<int64_t, 50>{});
    return detail::grid_steps_to(c, g);
}

constexpr int64_t snap_coordinate(int64_t c, int64_t g) {
    if (g <= 1) return c;
    return snap_steps(c, g) * g;
}

// Both coordinates snapped to the grid.
constexpr Vector2i snap_point(const Vector2i& p, int64_t g) {
    return {snap_coordinate(p[0], g), snap_coordinate(p[1], g)};
}

}  // namespace ostra
