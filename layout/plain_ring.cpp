#include "layout/plain_ring.hpp"

#include <algorithm>
#include <limits>

#include "geometry/arc_sampling.hpp"
#include "geometry/grid.hpp"

namespace ostra::layout {

namespace {

// Closes the ring of n steps (room for one more point): false when a point repeats its
// predecessor or the last point the first.
bool close_steps(std::vector<int32_t>& steps, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i)
        if (steps[2 * i] == steps[2 * i - 2] && steps[2 * i + 1] == steps[2 * i - 1]) return false;
    if (steps[0] == steps[2 * n - 2] && steps[1] == steps[2 * n - 1]) return false;
    steps[2 * n] = steps[0];
    steps[2 * n + 1] = steps[1];
    return true;
}

}  // namespace

bool plain_ring_steps(const Ring& ring, int64_t grid, std::vector<int32_t>& steps) {
    const std::size_t n = ring.size();
    if (n < 3) return false;
    steps.resize(2 * n + 2);
    const double inverse = 1.0 / static_cast<double>(grid);
    bool exact = true;
    for (std::size_t i = 0; i < 2 * n; ++i) {
        const int64_t value = ring[i / 2][i % 2];
        const double d = std::clamp(static_cast<double>(value) * inverse, -2147483648.0,
                                    2147483647.0);
        const auto q = static_cast<int64_t>(d < 0.0 ? d - 0.5 : d + 0.5);
        exact &= q * grid == value;
        steps[i] = static_cast<int32_t>(q);
    }
    if (!exact) return false;
    return close_steps(steps, n);
}

// The outline is the ring of ellipse_points moved to the centre, snapped and cleaned of repeated
// vertices; when it has none, its steps are the snapped coordinates divided by the grid.
bool plain_circle_steps(const Circle& circle, int64_t grid, Ring& ring,
                        std::vector<int32_t>& steps) {
    const int64_t inner = std::min(circle.inner_radius[0], circle.inner_radius[1]);
    if (!circle.is_full() || inner > 0 || circle.rotation != 0.0 || grid < 1) return false;
    const uint32_t evals = circle.min_evals < 0 ? 0u : static_cast<uint32_t>(circle.min_evals);
    ellipse_points(circle.radius[0], circle.radius[1], evals, false, ring);
    const std::size_t n = ring.size();
    if (n < 3) return false;
    steps.resize(2 * n + 2);
    constexpr int64_t lowest = std::numeric_limits<int32_t>::min();
    constexpr int64_t highest = std::numeric_limits<int32_t>::max();
    bool plain = true;
    for (std::size_t i = 0; i < n; ++i)
        for (int axis = 0; axis < 2; ++axis) {
            int64_t value = 0;
            plain &= !__builtin_add_overflow(ring[i][axis], circle.center[axis], &value);
            const int64_t step = snap_steps(value, grid);
            plain &= step >= lowest && step <= highest;
            steps[2 * i + axis] = static_cast<int32_t>(step);
        }
    if (!plain) return false;
    return close_steps(steps, n);
}

}  // namespace ostra::layout
