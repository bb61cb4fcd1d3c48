#pragma once

#include <cstdint>

namespace ostra {

// `value` snapped to a multiple of `step` with half-step `half`: v + half for v > 0, v + 1 - half
// otherwise, then truncated toward zero to a multiple of the step. Wraps near the ends of the
// 64-bit range instead of overflowing.
constexpr int64_t snap_to_step(int64_t value, int64_t step, int64_t half) {
    uint64_t u = static_cast<uint64_t>(value);
    int64_t t = value > 0 ? static_cast<int64_t>(u + static_cast<uint64_t>(half))
                          : static_cast<int64_t>(u + 1u - static_cast<uint64_t>(half));
    return t - t % step;
}

// Full grid g: step g, half-step g / 2.
constexpr int64_t snap_full_grid(int64_t value, int64_t grid) {
    return snap_to_step(value, grid, grid / 2);
}

// Half grid: step g / 2, half-step g / 4.
constexpr int64_t snap_half_grid(int64_t value, int64_t grid) {
    return snap_to_step(value, grid / 2, grid / 4);
}

}  // namespace ostra
