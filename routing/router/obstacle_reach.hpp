#pragma once

#include <array>
#include <cstdint>

#include "routing/router/optical_router.hpp"

namespace ostra {

// The most cells a box may hold for `obstacles_enclose` to decide anything: 2^26.
inline constexpr int64_t enclosure_box_cells = int64_t(1) << 26;

// Whether obstacles alone wall off the cell `a` from the cell `b`: the cells that a chain of
// cells, each touching the last at a side or a corner, reaches from one of them over cells that
// no obstacle blocks (cells that only port lanes block count as free; routes do not count) hold
// not the other and lie inside the box (x0, y0, x1, y1, cells) without touching its edge. A
// route's centre line runs over such cells only, so when this holds no route joins the cells
// however the routes, the lanes and the search box change. Floods from both cells in turn, at
// most over the cells of the box: false when the floods meet, a flood reaches the edge of the
// box before the other closes, a cell is itself blocked, the box holds more than
// `enclosure_box_cells` cells, or an interrupt is pending (then it is not known).
bool obstacles_enclose(const OpticalRouter& router, Vector2i32 a, Vector2i32 b,
                       const std::array<int64_t, 4>& box);

}  // namespace ostra
