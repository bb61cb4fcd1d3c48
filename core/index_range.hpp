#pragma once

#include <cstdint>

namespace ostra {

// Inclusive range of indices [first, last]; the empty range is {0, -1}.
struct IndexRange {
    int64_t first = 0;
    int64_t last = -1;

    constexpr bool empty() const { return last < first; }
    // Number of indices in the range; 0 when empty.
    constexpr int64_t count() const { return empty() ? 0 : last - first + 1; }

    friend constexpr bool operator==(const IndexRange&, const IndexRange&) = default;
};

}  // namespace ostra
