#pragma once

#include <cstdint>
#include <vector>

#include "viewport/query_state.hpp"

namespace ostra {

// Pixel evaluations one query may spend on its density image.
inline constexpr uint64_t density_pixel_budget = 4194304;

// Paints one world box per instance of `cell` into the query's density image (at most 256 × 256
// pixels over the query box). False, with nothing painted, when the image cannot be made, the
// pixel budget would be passed, or the cell has no visible layer.
bool render_density_boxes(ViewportQueryState& state, uint64_t cell, const std::vector<BoxD>& boxes);

// Paints the sub-grid c0..c1 × r0..r1 of an axis-aligned lattice analytically, without visiting
// its instances. `child` is the child's subtree box (its own frame). Same result as above.
bool render_density_grid(ViewportQueryState& state, uint64_t cell, const ViewportPlacement& placement,
                         const ViewportTransform& linear, const ViewportTransform& parent,
                         const BoxD& child, uint64_t c0, uint64_t c1, uint64_t r0, uint64_t r1);

// Total length of [start + k·step, start + k·step + width] ∩ [lo, hi] over k = 0 … n − 1, in
// constant time.
long double lattice_coverage(uint64_t n, long double lo, long double hi, long double start,
                             long double width, long double step);

// Upper estimate of the fraction of the cell's box covered by its geometry and its children's, in
// [0, 1]; cached per query, computed without recursion.
double cell_coverage(ViewportQueryState& state, uint64_t cell);

// The visible layer that stands for the cell: its first own visible layer, else the first one of
// its children in placement order; -1 for none. Cached per query, computed without recursion.
int64_t representative_layer(ViewportQueryState& state, uint64_t cell);

}  // namespace ostra
