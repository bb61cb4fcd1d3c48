#include "routing/router/detail/search_estimate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "routing/router/route_search.hpp"

namespace ostra::detail {

namespace {

// Beyond this many lateral offsets the sections are not made up front; the estimate then takes
// every S-bend as free beyond its forward length.
constexpr int64_t largest_costed_reach = 256;

}  // namespace

SearchEstimate::SearchEstimate(OpticalRouter& router, RouteState target)
    : target_(target),
      length_cost_(router.length_cost),
      has_bend45_(router.has_bend45),
      s_bends_(router.use_s_bends && static_cast<bool>(router.section_factory)) {
    if (has_bend45_) return;
    // A bend moves the route by its footprint's displacement, which the distance already
    // credits at the length cost; only the rest of its cost is certain to be paid per bend.
    const Vector2i32 delta = router.bend90_stamp.core_footprints[0][1].delta;
    const double travel = double(std::abs(delta.x())) + double(std::abs(delta.y()));
    const double excess = router.bend90_stamp.cost - length_cost_ * travel;
    if (std::isfinite(excess) && excess > 0) bend_excess_ = excess;
    bend_advance_ = std::abs(delta.y());
    if (!s_bends_ || router.grid_size <= 0 || router.bend_size <= 0) return;
    // S-bend sections exist for lateral offsets below two bend sizes.
    s_bend_reach_ = (2 * router.bend_size - 1) / router.grid_size;
    if (s_bend_reach_ > largest_costed_reach) return;
    // A section is proposed only within this many cells of the target.
    reach_ahead_ = std::max<int64_t>(0, router.coordinate_to_cell(4 * router.bend_size));
    if (reach_ahead_ > 4 * largest_costed_reach) return;
    // Each section: its forward length and its cost beyond that length.
    const std::size_t n = std::size_t(s_bend_reach_) + 1, room = std::size_t(reach_ahead_) + 1;
    std::vector<int64_t> forward(n, 0);
    std::vector<double> extra(n, HUGE_VAL);
    for (int64_t e = 1; e <= s_bend_reach_; ++e) {
        const ComponentStamp<2>* stamp = router.section_stamp(e * router.grid_size);
        if (!stamp) continue;
        forward[std::size_t(e)] = std::abs(stamp->clearance_footprints[0][1].delta.x());
        extra[std::size_t(e)] = stamp->cost - length_cost_ * double(forward[std::size_t(e)]);
        // A section cheaper than its forward length breaks the estimate's accounting.
        if (!(extra[std::size_t(e)] >= 0)) return;
    }
    // A section removes the whole lateral offset left to the target: single[m][a] is the cost of
    // removing m cells with a forward room of a cells, by one section or none.
    std::vector<double> single(n * room, HUGE_VAL);
    for (std::size_t a = 0; a < room; ++a) single[a] = 0;
    for (std::size_t m = 1; m < n; ++m)
        for (std::size_t a = std::size_t(forward[m]); a < room; ++a) single[m * room + a] = extra[m];
    // Straight cells to or from the best section.
    lateral_costs_.assign(n * room, HUGE_VAL);
    for (std::size_t l = 0; l < n; ++l)
        for (std::size_t a = 0; a < room; ++a)
            for (std::size_t m = 0; m < n; ++m)
                lateral_costs_[l * room + a] =
                    std::min(lateral_costs_[l * room + a],
                             length_cost_ * std::fabs(double(l) - double(m)) + single[m * room + a]);
}

int32_t SearchEstimate::unavoidable_bends(int32_t x, int32_t y, int32_t direction,
                                          RouteState target, int64_t s_bend_reach) {
    // Target position in the frame of `direction`: f ahead, e to the left.
    const int64_t dx = int64_t(target.x) - x, dy = int64_t(target.y) - y;
    int64_t f, e;
    switch (direction) {
        case 0: f = dx, e = dy; break;
        case 90: f = dy, e = -dx; break;
        case 180: f = -dx, e = -dy; break;
        default: f = -dy, e = dx; break;
    }
    const int32_t turn = ((target.direction - direction) % 360 + 360) % 360;
    if (turn == 180) return 2;
    if (turn == 0) {
        if (f < 0) return 4;
        if (e == 0) return 0;
        if (f > 0 && std::llabs(e) <= s_bend_reach) return 0;
        return 2;
    }
    // One bend towards the target's direction reaches only the targets on that side, and no
    // further back than S-bend sections can shift the last run.
    const bool on_side = turn == 90 ? e >= 0 : e <= 0;
    return on_side && f >= -s_bend_reach ? 1 : 3;
}

int32_t SearchEstimate::bends(int32_t x, int32_t y, int32_t direction) const {
    if (has_bend45_ || direction % 90 != 0) return 0;
    return unavoidable_bends(x, y, direction, target_, s_bend_reach_);
}

double SearchEstimate::lateral_cost(int64_t lateral, int64_t along) const {
    if (lateral_costs_.empty())
        return length_cost_ * double(std::max<int64_t>(0, lateral - s_bend_reach_));
    const int64_t room = reach_ahead_ + 1;
    const int64_t a = std::min(along, reach_ahead_);
    const int64_t l = std::min(lateral, s_bend_reach_);
    return length_cost_ * double(lateral - l) + lateral_costs_[std::size_t(l * room + a)];
}

double SearchEstimate::operator()(int32_t x, int32_t y, int32_t direction) const {
    const double distance = route_heuristic(x, y, target_.x, target_.y, has_bend45_, s_bends_);
    if (has_bend45_ || direction % 90 != 0) return length_cost_ * distance;
    double estimate = length_cost_ * distance;
    if (s_bends_) {
        // Every cell along the target's axis is travelled; across it, the offset costs what
        // its cheapest removal costs.
        const int64_t dx = std::llabs(int64_t(target_.x) - x);
        const int64_t dy = std::llabs(int64_t(target_.y) - y);
        const bool horizontal = target_.direction % 180 == 0;
        const int64_t along = horizontal ? dx : dy, lateral = horizontal ? dy : dx;
        // A route not yet heading in the target's direction still turns into it, and that
        // bend takes its own length of the room that S-bend sections could use.
        const int64_t room = direction == target_.direction ? along : along - bend_advance_;
        estimate = std::max(estimate, length_cost_ * double(along) +
                                          lateral_cost(lateral, std::max<int64_t>(0, room)));
    }
    if (bend_excess_ > 0)
        estimate += bend_excess_ * bends(x, y, direction);
    return estimate;
}

}  // namespace ostra::detail
