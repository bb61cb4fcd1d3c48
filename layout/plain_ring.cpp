#include "layout/plain_ring.hpp"

#include <algorithm>

namespace ostra::layout {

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
    for (std::size_t i = 1; i < n; ++i)
        if (steps[2 * i] == steps[2 * i - 2] && steps[2 * i + 1] == steps[2 * i - 1]) return false;
    if (steps[0] == steps[2 * n - 2] && steps[1] == steps[2 * n - 1]) return false;
    steps[2 * n] = steps[0];
    steps[2 * n + 1] = steps[1];
    return true;
}

}  // namespace ostra::layout
