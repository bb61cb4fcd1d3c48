#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "geometry/boolean.hpp"

// The exact integer engine over the whole range of 64-bit coordinates.
//
// The engine works in steps of the configured grid: operand coordinates are snapped to the grid
// and divided by it, and the results multiplied back. Crossings then fall on grid points where
// the engine puts them (at their nearest, see boolean_engine_units.hpp), and its rings need no
// further rounding, which could fold a thin part into a spike, make a ring touch itself or make
// two edges cross.
//
// The engine orders edges by comparing slopes, multiplying two coordinate differences in the
// product type of its coordinate type. For 64-bit coordinates that product holds 64 bits, so
// differences of 2^32 or more overflow it: edges are then ordered wrongly, rings are lost and
// the sweep can corrupt its own structures. Each run is therefore made on 64-bit coordinates
// while its span stays within kNarrowEngineSpan (and its coordinates within 2^62 steps of the
// origin), else on 128-bit coordinates, whose products of differences hold 128 bits. Both work
// out every crossing exactly and round it by one rule, so they put it on the same grid point;
// runs are not moved to a local origin, so that a run's answer does not depend on what else it
// holds. Ring orientations come from exact signed areas.

namespace ostra::detail {

// Largest span (bounds width or height, grid steps) run on 64-bit coordinates: one step more,
// for the cells the engine looks at beside a point, keeps every coordinate difference below
// 2^32.
constexpr int64_t kNarrowEngineSpan = (int64_t(1) << 32) - 2;

// The grid the engine works on: the configured grid, at least 1 database unit.
int64_t engine_grid();

// execute_boolean's engine run on `grid` (the caller's engine_grid(): the run may be made on
// another thread, which does not see the caller's configuration): the pieces of the
// combination in the engine's order, every ring closed by repeating its first point, in
// database units. Empty when `abandoned` is set between the engine's two sweeps (the
// combination and the tracing of the result's rings).
std::vector<PolygonWithHoles> engine_combine(const std::vector<PolygonWithHoles>& operand1,
                                             const std::vector<PolygonWithHoles>& operand2,
                                             BooleanOperation operation, int64_t grid,
                                             const std::atomic<bool>& abandoned);

}  // namespace ostra::detail
