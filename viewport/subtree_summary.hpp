#pragma once

#include <cstdint>

#include "viewport/query_state.hpp"

namespace ostra {

// What the subtree below `cell`, reached through reference trie node `node` (viewport_no_index
// for none) at `depth`, amounts to for this query. Memoised in the state for the whole query;
// computed with an explicit stack under the state's step and depth budgets, so deep or cyclic
// hierarchies end the query early (`cut`) instead of exhausting the native stack.
SubtreeSummary subtree_summary(ViewportQueryState& state, uint64_t cell, uint64_t node,
                               uint64_t depth);

// Box of the cell's own geometry on visible layers (micrometres); false when there is none or a
// record could not be read.
bool own_geometry_bounds(const ViewportQueryState& state, uint64_t cell, BoxD& box);

}  // namespace ostra
