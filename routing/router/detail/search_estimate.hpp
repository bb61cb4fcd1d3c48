#pragma once

#include <cstdint>
#include <vector>

#include "routing/router/optical_router.hpp"

namespace ostra::detail {

// The route search's estimate of the cost still to pay from a state to the target state, in
// cost units. It never exceeds the cost of a route whose bends cost at least the straight
// length they cover and that removes its lateral offset by one S-bend section at most, so the
// search stays optimal there (a route that jogs past blocks by several sections may cost less
// than estimated, and is then found without that guarantee), and in open fields it is close
// enough to the true cost that the search follows one route instead of widening over the field.
//
// On an axis-only grid it counts every cell along the target's axis, the lateral offset at
// the cheapest way the route can remove it (straight cells, or the S-bend sections that the
// router can make, whose cost beyond their forward length is taken from their stamps), and the
// bends that the state's direction and position relative to the target make unavoidable (none
// ahead on the target's line, two to shift sideways, ...), each at the part of a bend's cost
// that the cells it covers do not account for. With 45-degree bends it is the plain distance of
// `route_heuristic`.
class SearchEstimate {
  public:
    // Makes the S-bend section stamps the estimate reads (the router caches them).
    SearchEstimate(OpticalRouter& router, RouteState target);
    double operator()(int32_t x, int32_t y, int32_t direction) const;
    // The bends still unavoidable from the state on an axis-only grid; 0 with 45-degree bends.
    int32_t bends(int32_t x, int32_t y, int32_t direction) const;
    // Smallest number of 90-degree bends any axis-only route from (x, y, direction) to the
    // target state needs; `s_bend_reach` is the largest lateral offset in cells that S-bend
    // sections remove (0 without them).
    static int32_t unavoidable_bends(int32_t x, int32_t y, int32_t direction, RouteState target,
                                     int64_t s_bend_reach);

  private:
    double lateral_cost(int64_t lateral, int64_t along) const;

    RouteState target_;
    double length_cost_;
    bool has_bend45_;
    bool s_bends_;
    int64_t s_bend_reach_ = 0;
    double bend_excess_ = 0.0;
    // How far a 90-degree bend advances along its exit direction, in cells.
    int64_t bend_advance_ = 0;
    int64_t reach_ahead_ = 0;
    // Cheapest cost beyond the forward length of removing a lateral offset of 0 to
    // `s_bend_reach_` cells with 0 to `reach_ahead_` cells of forward room, by straight cells
    // and at most one S-bend section; row-major by lateral offset.
    std::vector<double> lateral_costs_;
};

}  // namespace ostra::detail
