// Insert sizing, corner polylines of trombones and staircases, group targets and the bend census.

#include "routing/matching/insert_sizing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/config_data.hpp"
#include "core/error_handler.hpp"

namespace ostra {

// Gain grows linearly with the depth's magnitude: 4k corner excesses and 2k depth runs for k
// trombone loops, 6 and 4 for a staircase. With x = 0.5, n = 2 and depth 10, one loop gives 4 *
// 0.5 + 2 * 10 * 2 = 42.
double insert_gain(InsertKind kind, int32_t loops, const BendModel& model, double depth) {
    const double h = std::fabs(depth);
    const double x = model.corner_excess();
    const double n = model.axis_index();
    if (kind == InsertKind::Staircase) return 6 * x + 4 * h * n;
    const double k = std::max(loops, 1);
    return 4 * k * x + 2 * k * h * n;
}

// Inverse of insert_gain before clamping; it uses axis_index and, unlike plan_insert, no grid
// rounding.
double insert_depth(InsertKind kind, int32_t loops, const BendModel& model, double gain) {
    const double x = model.corner_excess();
    const double n = model.axis_index();
    double d;
    if (kind == InsertKind::Staircase) {
        d = (gain - 6 * x) / (4 * n);
    } else {
        const double k = std::max(loops, 1);
        d = (gain - 4 * k * x) / (2 * k * n);
    }
    return std::max(2 * model.bend_size, d);
}

// Gain of an insert at the smallest depth, twice the bend size; plan_bend_census reads -1 as a
// count it cannot reach.
double minimum_insert_gain(int32_t bends, const BendModel& model) {
    const double x = model.corner_excess();
    const double n = model.axis_index();
    const double depth = std::fabs(2 * model.bend_size);
    if (bends == 0) return 0.0;
    if (bends > 0 && bends % 4 == 0) {
        const double k = bends / 4;
        return 4 * k * x + 2 * k * depth * n;
    }
    if (bends == 6) return 6 * x + 4 * depth * n;
    return -1.0;
}

namespace {

// Along/across frame of an insert between two points.
struct InsertFrame {
    // The leg's two ends in micrometres, split into along (a) and across (t) coordinates by
    // vertical.
    bool vertical;
    double a0, t0, a1, t1;

    InsertFrame(Vector2i from, Vector2i to, bool vertical_) : vertical(vertical_) {
        const double fx = from[0] * 1e-5, fy = from[1] * 1e-5;
        const double tx = to[0] * 1e-5, ty = to[1] * 1e-5;
        a0 = vertical ? fy : fx;
        t0 = vertical ? fx : fy;
        a1 = vertical ? ty : tx;
        t1 = vertical ? tx : ty;
    }

    // Across position of the straight segment at along a; ends sharing an along coordinate give
    // t0.
    double baseline(double a) const {
        if (std::fabs(a1 - a0) < 1e-9) return t0;
        return t0 + (a - a0) * (t1 - t0) / (a1 - a0);
    }

    // Rounds back to database units, 100000 per micrometre.
    Vector2i point(double a, double t) const {
        const int64_t along = std::llround(a * 100000);
        const int64_t across = std::llround(t * 100000);
        return vertical ? Vector2i{across, along} : Vector2i{along, across};
    }
};

// Nearest multiple of the configured grid, in micrometres.
double round_to_grid(double v) {
    const double g = current_grid() * 1e-5;
    return std::round(v / g) * g;
}

}  // namespace

// Returns from, four corners per loop, then to. Loops of width w = (width - (count - 1) spacing) /
// count sit one pitch apart about center in travel order: width 30, two loops and spacing 6 give w
// = 12, pitch 18 and loop centres at center -/+ 9.
std::vector<Vector2i> trombone_points(Vector2i from, Vector2i to, bool vertical, int32_t loops,
                                      double center, double width, double depth, double spacing) {
    const InsertFrame frame(from, to, vertical);
    const double u = frame.a1 > frame.a0 ? 1.0 : -1.0;
    const int32_t count = std::max(loops, 1);
    const double w = (width - (count - 1) * spacing) / count;
    const double pitch = w + spacing;
    const double half = w * u / 2;
    std::vector<Vector2i> points;
    points.reserve(4 * static_cast<size_t>(count) + 2);
    points.push_back(from);
    double placed = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        const double c = (i - (count - 1) / 2.0) * pitch * u + center;
        const double e1 = c - half;
        const double e2 = c + half;
        // Loop depths add up exactly to the rounded depth of the loops so far.
        const double d = round_to_grid((i + 1) * depth) - placed;
        placed += d;
        points.push_back(frame.point(e1, frame.baseline(e1)));
        points.push_back(frame.point(e1, frame.baseline(e1) + d));
        points.push_back(frame.point(e2, frame.baseline(e2) + d));
        points.push_back(frame.point(e2, frame.baseline(e2)));
    }
    points.push_back(to);
    return points;
}

// Eight points with six corners: up by d1 at e1, up again to d2 at center, back to the baseline at
// e2; d1 and d2 are rounded separately, so d2 need not be twice d1.
std::vector<Vector2i> staircase_points(Vector2i from, Vector2i to, bool vertical, double center,
                                       double width, double depth) {
    const InsertFrame frame(from, to, vertical);
    const double half = frame.a0 < frame.a1 ? width / 2 : -width / 2;
    const double e1 = center - half;
    const double e2 = center + half;
    const double d1 = round_to_grid(depth);
    const double d2 = round_to_grid(2 * depth);
    return {from,
            frame.point(e1, frame.baseline(e1)),
            frame.point(e1, frame.baseline(e1) + d1),
            frame.point(center, frame.baseline(center) + d1),
            frame.point(center, frame.baseline(center) + d2),
            frame.point(e2, frame.baseline(e2) + d2),
            frame.point(e2, frame.baseline(e2)),
            to};
}

// Without targets every net aims at the largest measured-plus-offset: measured {10, 12} with
// offsets {0, 3} give common 15 and targets {15, 12}. One target is shared; otherwise each net
// takes its own, less its offset.
std::vector<double> resolve_targets(const std::vector<double>& measured,
                                    const std::vector<double>& targets,
                                    const std::vector<double>& offsets, ErrorHandler& error) {
    const size_t n = measured.size();
    if (!offsets.empty() && offsets.size() != n) {
        error.set_error("Matching offsets must have one value per net.");
        return {};
    }
    // A group may hold NaN (its stored forms keep it); no length compares with it.
    for (const std::vector<double>* values : {&targets, &offsets})
        for (double v : *values)
            if (std::isnan(v)) {
                error.set_error("Matching targets and offsets cannot be NaN.");
                return {};
            }
    auto offset = [&](size_t i) { return offsets.empty() ? 0.0 : offsets[i]; };
    // An empty group yields an empty list without an error, after the NaN checks.
    if (n == 0) return {};
    std::vector<double> result(n);
    if (targets.empty()) {
        double common = measured[0] + offset(0);
        for (size_t i = 1; i < n; ++i) common = std::max(common, measured[i] + offset(i));
        for (size_t i = 0; i < n; ++i) result[i] = common - offset(i);
    } else if (targets.size() == 1) {
        for (size_t i = 0; i < n; ++i) result[i] = targets[0] - offset(i);
    } else if (targets.size() == n) {
        for (size_t i = 0; i < n; ++i) result[i] = targets[i] - offset(i);
    } else {
        error.set_error("Matching targets must be a single value or one value per net.");
        return {};
    }
    return result;
}

// Members must share 90-degree bend parity. Climbs seven rungs K = most, most + 2, ... and stops
// at the first where each member's added count is 0, 4k or 6 and members adding nothing lie within
// tolerance of the target. Bends {2, 4} fail at K = 4 and 6 (adding 2) and pass at K = 8, adding 6
// and 4.
void plan_bend_census(BendCensusPlan& plan, const std::vector<MatchMember>& members,
                      const BendModel& model, double tolerance, double floor) {
    plan = BendCensusPlan{};
    if (members.empty()) {
        plan.notes = "bend_count: empty group";
        return;
    }
    int32_t most = members[0].bends;
    for (const MatchMember& member : members) {
        if (member.bends % 2 != members[0].bends % 2) {
            plan.notes =
                "bend_count: mixed 90-parity group needs 45-degree movers "
                "(S-jog/wedge/corner-cut)";
            return;
        }
        most = std::max(most, member.bends);
    }
    for (int32_t rung = 0; rung < 7; ++rung) {
        // K is computed in 64 bits so it cannot overflow; a rung past INT32_MAX ends the search.
        const int64_t k = static_cast<int64_t>(most) + 2 * rung;
        if (k > INT32_MAX) break;
        std::vector<int32_t> added;
        double target = -HUGE_VAL;
        bool adds = false;
        bool passes = true;
        for (const MatchMember& member : members) {
            const int64_t a = k - member.bends;
            const double gain =
                a > INT32_MAX ? -1.0 : minimum_insert_gain(static_cast<int32_t>(a), model);
            if (gain < 0) {
                passes = false;
                break;
            }
            added.push_back(static_cast<int32_t>(a));
            adds = adds || a > 0;
            target = std::max(target, member.length + gain);
        }
        if (!passes) continue;
        // Any added bends lift the target 0.05 above the largest length plus minimum gain; the
        // floor then applies.
        if (adds) target += 0.05;
        target = std::max(target, floor);
        for (size_t i = 0; i < members.size() && passes; ++i)
            if (added[i] == 0 && !(std::fabs(target - members[i].length) <= tolerance))
                passes = false;
        if (!passes) continue;
        char text[64];
        std::snprintf(text, sizeof(text), "%g", target);
        plan.handled = true;
        plan.bend_count = static_cast<int32_t>(k);
        plan.target = target;
        plan.added_bends = std::move(added);
        plan.notes = "bend_count K=" + std::to_string(k) + " T=" + text;
        return;
    }
    plan.notes = "bend_count: no representable K ladder rung";
}

}  // namespace ostra
