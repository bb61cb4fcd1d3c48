#pragma once

#include <cstdint>

#include "geometry/grid.hpp"

namespace ostra {

// Full grid g: the grid rounding of geometry/grid.hpp.
constexpr int64_t snap_full_grid(int64_t value, int64_t grid) {
    return snap_coordinate(value, grid);
}

// Half grid: the same rounding to a step of g / 2.
constexpr int64_t snap_half_grid(int64_t value, int64_t grid) {
    return snap_coordinate(value, grid / 2);
}

}  // namespace ostra
