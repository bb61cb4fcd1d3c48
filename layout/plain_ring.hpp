#pragma once

#include "geometry/circle.hpp"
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

// plain_ring_steps of the circle's outline, made without the outline's polygon: for a full circle
// without hole or rotation whose outline is plain. False, with `steps` unspecified, for every
// other circle. `ring` is scratch space kept by the caller. The grid is the current one.
bool plain_circle_steps(const Circle& circle, int64_t grid, Ring& ring,
                        std::vector<int32_t>& steps);

}  // namespace ostra::layout
