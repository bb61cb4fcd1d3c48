#pragma once

#include "geometry/polygon.hpp"

#include <cstdint>
#include <vector>

namespace ostra::layout {

// The closed ring in grid steps (x and y in turn, the first point again at the end), when its
// polygon conversion would hand a writer this very ring: every vertex on the grid, so snapping
// keeps it; no vertex equal to its predecessor and the last unlike the first, so nothing is
// dropped; every step within 32 bits. Each step q is checked exactly (q × grid = coordinate).
// Rings of fewer than 3 vertices are not plain. The grid lies between 1 and 2^31 - 1.
bool plain_ring_steps(const Ring& ring, int64_t grid, std::vector<int32_t>& steps);

}  // namespace ostra::layout
