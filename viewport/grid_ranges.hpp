#pragma once

#include <cstdint>

#include "viewport/viewport_transform.hpp"

namespace ostra {

// Inclusive index range; empty when last < first ({0, -1}).
struct IndexRange {
    int64_t first = 0;
    int64_t last = -1;
    bool empty() const { return last < first; }
    friend bool operator==(const IndexRange&, const IndexRange&) = default;
};

// Indices k < count whose instance [origin + k·step + box_min, origin + k·step + box_max]
// meets [query_min, query_max] (closed), in constant time. Micrometres.
IndexRange axis_index_range(uint32_t count, double query_min, double query_max, double origin,
                            double box_min, double box_max, double step);

// Column and row ranges of a lattice covering every instance whose box (`instance`, relative to
// its origin, parent frame) meets `query`; may include a few that miss it, never drops one.
// False, ranges untouched, for explicit offsets and for lattices with parallel steps.
bool regular_grid_ranges(const ViewportPlacement& placement, const BoxD& query,
                         const BoxD& instance, IndexRange& columns, IndexRange& rows);

}  // namespace ostra
