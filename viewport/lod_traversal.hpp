#pragma once

#include <cstdint>

#include "viewport/query_state.hpp"

namespace ostra {

// Detail tier of a box on screen: 0 full detail, 1 below `min_cell_pixels`, 2 below 1.6 pixels,
// 3 below 0.4 pixels (both ways each time); always 0 when the screen scale or the minimum is 0.
int detail_tier(double pixels_per_um_x, double pixels_per_um_y, double min_cell_pixels,
                const BoxD& box);

// Whether the part of `box` inside `query`, times `count`, fits in `remaining`.
bool visible_fraction_fits(const BoxD& box, const BoxD& query, uint64_t count, uint64_t remaining);

// Walks the hierarchy below `cell` (reached through trie node `node` with `transform` at `depth`)
// and fills the query state: slot instances, summary boxes, atlas proxies and blocks, the density
// image and inline geometry, within the instance budget, depth limit and level of detail of the
// query. The walk keeps its own stack and counts its steps: a hierarchy too deep or a repetition
// too large for the step budget ends the walk early with `cut` set.
void traverse_query_cell(ViewportQueryState& state, uint64_t cell, uint64_t node,
                         const ViewportTransform& transform, uint64_t depth);

}  // namespace ostra
