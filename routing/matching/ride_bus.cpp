// Ride-bus fans: recognition, the plan of a common target with nested arms, and arm polylines.

#include "routing/matching/ride_bus.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/config_data.hpp"

namespace ostra {

namespace {

// Database units are converted to micrometres at 100000 per micrometre. "along" is the coordinate
// on the travel axis (x when axis is 0), and "level" is the transverse one.
double along(const Vector2i& p, int32_t axis) { return (axis == 0 ? p[0] : p[1]) / 100000.0; }
double level(const Vector2i& p, int32_t axis) { return (axis == 0 ? p[1] : p[0]) / 100000.0; }

double grid_um() { return current_grid() / 100000.0; }

// Rounds to the nearest multiple of g; for example, 1.234 with g 0.005 gives 247 × 0.005 = 1.235.
double snap(double value, double g) { return g * std::round(value / g); }

// Accepts the members as a fan only when three things hold. All sources share one along coordinate
// within 0.001. All goals share another. The goal line lies ahead of the source line in the
// positive direction.
bool fan_along(const std::vector<MatchMember>& members, int32_t axis, RideBusFan& fan) {
    const size_t n = members.size();
    std::vector<double> a(n), b(n), s(n), t(n);
    for (size_t i = 0; i < n; ++i) {
        a[i] = along(members[i].source, axis);
        b[i] = along(members[i].goal, axis);
        s[i] = level(members[i].source, axis);
        t[i] = level(members[i].goal, axis);
    }
    const auto [a_min, a_max] = std::minmax_element(a.begin(), a.end());
    const auto [b_min, b_max] = std::minmax_element(b.begin(), b.end());
    // Comparing only a[0] and b[0] is enough, because the spread checks above already tie every
    // member to those values.
    if (*a_max - *a_min > 0.001 || *b_max - *b_min > 0.001 || a[0] >= b[0]) return false;
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t i, size_t j) { return s[i] < s[j]; });
    for (size_t k = 1; k < n; ++k) {
        // After sorting by source level, both source and goal levels must rise strictly, so equal
        // levels and crossed orders are rejected. Writing the test as `!(x > 1e-6)` also rejects
        // NaN.
        if (!(s[order[k]] - s[order[k - 1]] > 1e-6) || !(t[order[k]] - t[order[k - 1]] > 1e-6))
            return false;
    }
    fan.axis = axis;
    fan.source = a[0];
    fan.goal = b[0];
    // The levels are stored in member order, not in sorted order, so index i still means member i.
    fan.source_levels = std::move(s);
    fan.goal_levels = std::move(t);
    return true;
}

}  // namespace

bool find_ride_bus_fan(const std::vector<MatchMember>& members, RideBusFan& fan) {
    if (members.size() < 3) return false;
    // The x axis is tried first, so a group that fits both axes gets axis 0.
    return fan_along(members, 0, fan) || fan_along(members, 1, fan);
}

void plan_ride_bus(RideBusPlan& plan, const RideBusFan& fan, const std::vector<MatchMember>& members,
                   const BendModel& model, const std::vector<double>& fixed, double target_floor,
                   double spacing) {
    // The plan is reset first, so every early return leaves handled false, with a note saying why.
    plan = RideBusPlan{};
    const size_t n = members.size();
    if (n == 0 || fan.source_levels.size() != n || fan.goal_levels.size() != n ||
        (!fixed.empty() && fixed.size() != n)) {
        plan.notes = "ride_bus: fan does not describe this group";
        return;
    }
    const std::vector<double>& S = fan.source_levels;
    const std::vector<double>& G = fan.goal_levels;
    const double s = spacing > 0 ? spacing : 5.0;
    // Indices weight lengths only when both are positive; otherwise every direction counts 1 and
    // the target is plain geometric length.
    const bool weighted = model.index_x > 0 && model.index_y > 0;
    const double wx = weighted ? model.index_x : 1.0;
    const double wy = weighted ? model.index_y : 1.0;
    const double wa = fan.axis == 0 ? wx : wy;
    const double wt = fan.axis == 0 ? wy : wx;
    const double r = model.bend_size;
    // Each arm has four corners. This term adds, four times over, the bend measure minus the
    // weighted straight length of r along each axis that a bend replaces.
    const double x4 = 4 * (model.bend_measure - (model.index_x + model.index_y) * r);
    const double span = fan.goal - fan.source;
    auto f = [&](size_t i) { return fixed.empty() ? 0.0 : fixed[i]; };
    // An up member's arm climbs above every level to ride at or near hi; a down member's arm drops
    // below every level.
    auto up = [&](size_t i) { return G[i] >= S[i]; };

    double highest = -HUGE_VAL, lowest = HUGE_VAL;
    double up_low = HUGE_VAL, down_high = -HUGE_VAL;
    bool any_up = false, any_down = false;
    for (size_t i = 0; i < n; ++i) {
        highest = std::max({highest, S[i], G[i]});
        lowest = std::min({lowest, S[i], G[i]});
        if (up(i)) {
            any_up = true;
            up_low = std::min({up_low, S[i], G[i]});
        } else {
            any_down = true;
            down_high = std::max({down_high, S[i], G[i]});
        }
    }
    // If a down member reaches above the lowest level of any up member, the two nests would cross,
    // so the plan is refused.
    if (any_up && any_down && down_high > up_low) {
        plan.notes = "ride_bus: up/down groups share a transverse band";
        return;
    }
    const double hi = highest + s + 1.0;
    const double lo = lowest - s - 1.0;

    double target = 0.0;
    for (size_t i = 0; i < n; ++i) {
        // This is the transverse length of the arm. For example, S=0, G=10 and hi=20 give
        // (20−0)+(20−10)=30. It is never less than 2s.
        double excursion = up(i) ? (hi - S[i]) + (hi - G[i]) : (S[i] - lo) + (G[i] - lo);
        excursion = std::max(excursion, 2 * s);
        // The common target is the largest total any member needs when it rides at the extreme
        // level, so every member can reach the target.
        target = std::max(target, f(i) + x4 + excursion * wt + span * wa);
    }
    target = std::max(target, target_floor) + 0.05;

    // Inverts the measure for one member: the transverse run d satisfies (ride−S)+(ride−G)=d when
    // going up. For example, S=0, G=10, d=30 gives ride 20.
    auto ride = [&](size_t i, double t) {
        const double d = (t - f(i) - x4 - span * wa) / wt;
        return up(i) ? (S[i] + G[i] + d) / 2 : (S[i] + G[i] - d) / 2;
    };
    const double g = grid_um();
    double best_error = HUGE_VAL;
    double best = target;
    // Tries 16 targets spaced g/8 apart, spanning two grid steps. It keeps the target whose rides
    // lose the least weighted length when snapped, counted twice because both transverse runs
    // change. On ties the earlier, smaller target is kept.
    for (int k = 0; k < 16; ++k) {
        const double candidate = target + k * g / 8;
        double error = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double v = ride(i, candidate);
            error = std::max(error, 2 * wt * std::fabs(snap(v, g) - v));
        }
        if (error < best_error) {
            best_error = error;
            best = candidate;
        }
    }
    plan.target = best;
    for (size_t i = 0; i < n; ++i) plan.rides.push_back(ride(i, best));

    std::vector<size_t> ups, downs;
    for (size_t i = 0; i < n; ++i) (up(i) ? ups : downs).push_back(i);
    // Ups are sorted by falling ride and downs by rising ride, so index k runs from the outermost
    // arm inwards. The outermost arm gets the risers nearest the fan lines, and the arm list
    // nests.
    std::sort(ups.begin(), ups.end(), [&](size_t i, size_t j) { return plan.rides[i] > plan.rides[j]; });
    std::sort(downs.begin(), downs.end(),
              [&](size_t i, size_t j) { return plan.rides[i] < plan.rides[j]; });
    ups.insert(ups.end(), downs.begin(), downs.end());
    plan.source_risers.assign(n, 0.0);
    plan.goal_risers.assign(n, 0.0);
    for (size_t k = 0; k < n; ++k) {
        // The first riser sits r+2 inside each line, and each later riser moves s+1.5 further in.
        plan.source_risers[ups[k]] = fan.source + (r + 2.0) + k * (s + 1.5);
        plan.goal_risers[ups[k]] = fan.goal - (r + 2.0) - k * (s + 1.5);
    }
    const double lowest_goal = *std::min_element(plan.goal_risers.begin(), plan.goal_risers.end());
    const double highest_source =
        *std::max_element(plan.source_risers.begin(), plan.source_risers.end());
    // The innermost source riser and goal riser must stay more than s apart. Otherwise the arms do
    // not fit between the two lines, and the partial plan is cleared.
    if (lowest_goal <= highest_source + s) {
        plan.notes = "ride_bus: x budget exhausted (riser blocks overlap)";
        plan.rides.clear();
        plan.source_risers.clear();
        plan.goal_risers.clear();
        return;
    }
    plan.handled = true;
}

std::vector<Vector2i> ride_bus_arm(const RideBusFan& fan, const RideBusPlan& plan, size_t i) {
    if (i >= plan.rides.size() || i >= fan.source_levels.size() || i >= fan.goal_levels.size() ||
        i >= plan.source_risers.size() || i >= plan.goal_risers.size())
        return {};
    // The ride is snapped to the grid here, not in the plan, which is why plan_ride_bus picks a
    // target whose rides snap with little error.
    const double ride = snap(plan.rides[i], grid_um());
    auto point = [&](double a, double t) {
        // Micrometres go back to database units; axis 1 swaps the coordinates so that "along"
        // becomes y.
        const int64_t along_db = std::llround(a * 100000);
        const int64_t level_db = std::llround(t * 100000);
        return fan.axis == 0 ? Vector2i{along_db, level_db} : Vector2i{level_db, along_db};
    };
    return {point(fan.source, fan.source_levels[i]),
            point(plan.source_risers[i], fan.source_levels[i]),
            point(plan.source_risers[i], ride),
            point(plan.goal_risers[i], ride),
            point(plan.goal_risers[i], fan.goal_levels[i]),
            point(fan.goal, fan.goal_levels[i])};
}

}  // namespace ostra
