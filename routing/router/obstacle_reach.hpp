#pragma once

#include <array>
#include <cstdint>

#include "routing/router/optical_router.hpp"

namespace ostra {

// Whether obstacles alone keep the cells `a` and `b` apart in the box (x0, y0, x1, y1, cells): no
// chain of cells inside it, each touching the last at a side or a corner, joins them over cells
// that no obstacle blocks (cells that only port lanes block count as free; routes do not count).
// A route's centre line runs over such cells only, so when this holds no route joins the cells
// however the routes and lanes change. Floods from both cells in turn and answers true when one
// flood has reached every cell it can; false when the floods meet, a cell is itself blocked, or
// one flood reaches `max_cells` cells first or the box holds more than 2^26 cells (then it is
// not known).
bool obstacles_separate(const OpticalRouter& router, Vector2i32 a, Vector2i32 b,
                        const std::array<int64_t, 4>& box, int64_t max_cells);

}  // namespace ostra
