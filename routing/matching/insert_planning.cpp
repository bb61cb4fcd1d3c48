// Insert planning on the legs of a measured route and shared windows of nested trombones.

#include "routing/matching/insert_planning.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "routing/matching/corner_events.hpp"
#include "routing/router/optical_router.hpp"

namespace ostra {

namespace {

// The two S-bend events of a shallow dip on the leg from `start` to `end`; empty when the router
// cannot place either.
std::vector<PathEvent> shallow_dip_events(Vector2i start, Vector2i end, const InsertPlan& plan,
                                          OpticalRouter& router) {
    // Along is y for a vertical plan and x otherwise; the 1e-5 factor turns database units into
    // micrometres, and point() multiplies back by 100000 with rounding.
    const bool vertical = plan.vertical != 0;
    const double a0 = (vertical ? start[1] : start[0]) * 1e-5;
    const double t0 = (vertical ? start[0] : start[1]) * 1e-5;
    const double a1 = (vertical ? end[1] : end[0]) * 1e-5;
    const double t1 = (vertical ? end[0] : end[1]) * 1e-5;
    // u is the sign of travel, so the entry S-bend comes first along the route: with a0 = 60 and
    // a1 = 0, u = -1 and the first S-bend lies on the larger-along side of the centre.
    const double u = a1 > a0 ? 1.0 : -1.0;
    const double hw = plan.width / 2 * u;
    const double hs = plan.spacing / 2 * u;
    // A leg whose ends share an along coordinate, within 1e-9, answers t0 instead of dividing by
    // zero.
    auto baseline = [&](double a) {
        return std::fabs(a1 - a0) < 1e-9 ? t0 : t0 + (a - a0) * (t1 - t0) / (a1 - a0);
    };
    auto point = [&](double a, double t) {
        const int64_t along = std::llround(a * 100000);
        const int64_t across = std::llround(t * 100000);
        return vertical ? Vector2i{across, along} : Vector2i{along, across};
    };
    // 0 or 180 for a horizontal leg heading toward larger or smaller x, 90 or 270 for a vertical
    // one heading toward larger or smaller y, 45 for any other leg.
    int32_t direction;
    if (start[1] == end[1])
        direction = end[0] < start[0] ? 180 : 0;
    else if (start[0] == end[0])
        direction = start[1] < end[1] ? 90 : 270;
    else
        direction = 45;
    const int64_t offset = std::llround(plan.depth * 100000);
    const double c = plan.center;
    // The first S-bend leaves the baseline at c - hw and reaches the dipped line at c - hs; the
    // second climbs back from c + hs to c + hw. With c = 50, width 20, spacing 6 and u = 1 they
    // span 40 to 47 and 53 to 60.
    auto first = router.make_section_reference(direction, offset, point(c - hw, baseline(c - hw)),
                                               point(c - hs, baseline(c - hs) + plan.depth));
    auto second = router.make_section_reference(direction, offset,
                                                point(c + hs, baseline(c + hs) + plan.depth),
                                                point(c + hw, baseline(c + hw)));
    // If either reference fails both are dropped, and the caller reports the dip as unplaceable.
    if (!first || !second) return {};
    return {{std::move(first), PathEventKind::s_bend, ~uint64_t(0)},
            {std::move(second), PathEventKind::s_bend, ~uint64_t(0)}};
}

}  // namespace

InsertPlan plan_insert(const RouteMeasure& measure, InsertKind kind, int32_t loops,
                       const BendModel& model, double deficit, double width, double spacing) {
    InsertPlan plan;
    const double r = model.bend_size;
    // The negated test also catches a NaN deficit; every early return leaves handled false with a
    // note.
    if (!(deficit > 0)) {
        plan.notes = "insert: the route already reaches the target";
        return plan;
    }
    // The first and last legs are never candidates, so a route needs at least three legs.
    if (measure.legs.size() <= 2) {
        plan.notes = "insert: the route has no leg outside its access regions";
        return plan;
    }
    plan.kind = kind;
    plan.loops = loops;
    plan.width = width;
    // Widened by two bend sizes; trombone_points and shallow_dip_events read this widened value,
    // not the caller's.
    plan.spacing = spacing + 2 * r;
    double best = 0.0;
    bool found = false;
    for (size_t i = 1; i + 1 < measure.legs.size(); ++i) {
        const RouteLeg& leg = measure.legs[i];
        if (leg.port + 1 >= measure.ports.size()) continue;
        const Vector2i a = measure.ports[leg.port].center;
        const Vector2i b = measure.ports[leg.port + 1].center;
        bool vertical;
        if (a[1] == b[1])
            vertical = false;
        else if (a[0] == b[0])
            vertical = true;
        else
            continue;
        // The leg's geometric length: its measure is in the group's units (phase, delay), the
        // insert's sizes are micrometres.
        const double span = std::fabs(vertical ? double(b[1] - a[1]) : double(b[0] - a[0])) * 1e-5;
        // The span must hold the width plus a clearance of r + 2 at each end, so r = 5 and width
        // 20 need 34; the strict comparison keeps the earliest of equally long legs.
        if (2 * (r + 2.0) + width > span || !(span > best)) continue;
        best = span;
        found = true;
        const double a_along = (vertical ? a[1] : a[0]) * 1e-5;
        const double b_along = (vertical ? b[1] : b[0]) * 1e-5;
        plan.leg = i;
        plan.vertical = vertical ? 1 : 0;
        // Bounds are ordered min then max whatever the travel direction; baseline is the across
        // coordinate of the leg's first port.
        plan.center = (a_along + b_along) / 2;
        plan.leg_start = std::min(a_along, b_along);
        plan.leg_end = std::max(a_along, b_along);
        plan.clearance = r + 2.0;
        plan.baseline = (vertical ? a[0] : a[1]) * 1e-5;
    }
    if (!found) {
        plan.notes = "insert: no leg is long enough to host the insert";
        return plan;
    }
    if (kind == InsertKind::Shallow) {
        plan.handled = true;
        return plan;
    }
    const double x = model.corner_excess();
    // Transverse runs of an insert on a vertical leg lie along x, hence index_x there and index_y
    // for a horizontal leg.
    const double n = plan.vertical ? model.index_x : model.index_y;
    const double k = std::max(plan.loops, 1);
    const bool staircase = kind == InsertKind::Staircase;
    auto gain = [&](double d) {
        return staircase ? 6 * x + 4 * std::fabs(d) * n : 4 * k * x + 2 * k * std::fabs(d) * n;
    };
    // Inverts the gain, clamps to 2r, floors to the step, then keeps whichever of that step and
    // the next lands nearer the deficit. With x = 0, n = 2, one loop, r = 5, a 1 micrometre grid
    // and deficit 41: 10.25 floors to 10, whose gain 40 misses by 1 against 3 for 11.
    double d = staircase ? (deficit - 6 * x) / (4 * n) : (deficit - 4 * k * x) / (2 * k * n);
    d = std::max(2 * r, d);
    const double g = current_grid() * 1e-5;
    // A staircase rounds depth and twice depth to the grid, so half-grid steps keep both exact; k
    // trombone loops sum to the rounded k times depth, which a grid/k step keeps exact.
    const double step = staircase ? g / 2 : g / std::max(plan.loops, 1);
    d = std::floor(d / step) * step;
    const double taken =
        std::fabs(gain(d + step) - deficit) < std::fabs(gain(d) - deficit) ? d + step : d;
    // Clamped again because flooring can fall below 2r when 2r is not a multiple of the step.
    plan.depth = std::max(2 * r, taken);
    // Corner coordinates are whole database units held exactly in doubles; a deeper insert (an
    // unbounded or absurd target) cannot be drawn.
    if (!(std::fabs(plan.depth) * 100000 <= 0x1p53)) {
        plan.notes = "insert: the insert would be too deep to draw";
        return plan;
    }
    plan.handled = true;
    return plan;
}

// 4k bends make a k-loop trombone (2k - 1)(2r + spacing) wide, so 8 bends give two loops three
// times 2r + spacing wide; 6 bends make a staircase 4r + spacing wide.
InsertPlan plan_insert_for_bends(const RouteMeasure& measure, int32_t bends,
                                 const BendModel& model, double target, double spacing) {
    const double deficit = target - measure.total;
    const double r = model.bend_size;
    if (bends > 0 && bends % 4 == 0) {
        const int32_t k = bends / 4;
        return plan_insert(measure, InsertKind::Trombone, k, model, deficit,
                           (2 * k - 1) * (2 * r + spacing), spacing);
    }
    if (bends == 6)
        return plan_insert(measure, InsertKind::Staircase, 1, model, deficit, 4 * r + spacing,
                           spacing);
    InsertPlan plan;
    plan.notes = "insert: no insert carries " + std::to_string(bends) + " bends";
    return plan;
}

bool apply_insert(const OpticalRouterResult& route, const RouteMeasure& measure,
                  const InsertPlan& plan, OpticalRouter& router, OpticalRouterResult& output,
                  ErrorHandler& error) {
    // Applicable only when handled and when the leg and its next port exist in this measure.
    if (!plan.handled || plan.leg >= measure.legs.size() ||
        measure.legs[plan.leg].port + 1 >= measure.ports.size()) {
        error.set_error("Cannot apply an insert that was not planned.");
        return false;
    }
    const RouteLeg& leg = measure.legs[plan.leg];
    if (leg.event >= route.events.size()) {
        error.set_error("Cannot open the access connection of a route.");
        return false;
    }
    const Vector2i start = measure.ports[leg.port].center;
    const Vector2i end = measure.ports[leg.port + 1].center;
    // A shallow dip splices two S-bend events and leaves num_bends_90 alone; corner inserts below
    // add one to it per spliced event.
    if (plan.kind == InsertKind::Shallow) {
        std::vector<PathEvent> events = shallow_dip_events(start, end, plan, router);
        if (events.empty()) {
            error.set_error("Cannot place a shallow insert.");
            return false;
        }
        // Splicing happens on a copy, before the event the leg leads into, so output changes only
        // on success.
        OpticalRouterResult changed = route;
        changed.events.insert(changed.events.begin() + static_cast<std::ptrdiff_t>(leg.event),
                              events.begin(), events.end());
        output = std::move(changed);
        return true;
    }
    std::vector<Vector2i> points;
    if (plan.kind == InsertKind::Staircase)
        points = staircase_points(start, end, plan.vertical != 0, plan.center, plan.width,
                                  plan.depth);
    else if (plan.kind == InsertKind::Trombone)
        points = trombone_points(start, end, plan.vertical != 0, plan.loops, plan.center,
                                 plan.width, plan.depth, plan.spacing);
    std::vector<PathEvent> events;
    if (points.empty() || !corner_bend_events(points, router, events)) {
        error.set_error("Cannot place an insert corner.");
        return false;
    }
    OpticalRouterResult changed = route;
    changed.events.insert(changed.events.begin() + static_cast<std::ptrdiff_t>(leg.event),
                          events.begin(), events.end());
    changed.num_bends_90 += static_cast<int32_t>(events.size());
    output = std::move(changed);
    return true;
}

// Each net gets a single-loop trombone of base width q = 2r + spacing on its longest inner leg;
// all must succeed and share one axis before they are widened and centred to nest.
WindowPlan plan_shared_window(const std::vector<RouteMeasure>& measures,
                              const std::vector<double>& targets, const BendModel& model,
                              double spacing, double side) {
    WindowPlan window;
    const size_t m = measures.size();
    if (m < 2 || targets.size() != m) {
        window.notes = "window: a shared window needs at least two nets";
        return window;
    }
    const double q = 2 * model.bend_size + spacing;
    std::vector<InsertPlan> plans;
    for (size_t i = 0; i < m; ++i) {
        InsertPlan plan = plan_insert(measures[i], InsertKind::Trombone, 1, model,
                                      targets[i] - measures[i].total, q, spacing);
        if (!plan.handled) {
            window.notes = "window: " + plan.notes;
            return window;
        }
        if (!plans.empty() && plan.vertical != plans[0].vertical) {
            window.notes = "window: the group's legs do not share an axis";
            return window;
        }
        plans.push_back(std::move(plan));
    }
    std::vector<size_t> order(m);
    std::iota(order.begin(), order.end(), 0);
    // Nesting order runs from the net farthest toward side to the nearest: descending baseline for
    // positive side, ascending otherwise.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return side > 0 ? plans[a].baseline > plans[b].baseline
                        : plans[a].baseline < plans[b].baseline;
    });
    // Every base width is q, so the outermost loop is q plus 2q per other net: m = 3 and q = 10
    // give outer 50, and the centre must stay 25 plus clearance inside every leg.
    const double outer = plans[order[0]].width + (m - 1) * 2 * q;
    const double half = outer / 2;
    double upper = HUGE_VAL, lower = -HUGE_VAL;
    for (const InsertPlan& plan : plans) {
        upper = std::min(upper, plan.leg_end - half - plan.clearance);
        lower = std::max(lower, plan.leg_start + half + plan.clearance);
    }
    if (upper < lower) {
        window.notes = "window: the group has no leg span wide enough to share";
        return window;
    }
    const double center = (lower + upper) / 2;
    double previous = 0.0;
    for (size_t j = 0; j < m; ++j) {
        InsertPlan& plan = plans[order[j]];
        plan.center = center;
        // Each step inward narrows the loop by 2q, and the next line signs its depth by side.
        plan.width += (m - 1 - j) * 2 * q;
        plan.depth = std::fabs(plan.depth) * side;
        const double crossbar = plan.depth + plan.baseline;
        // Each crossbar must sit at least spacing behind the previous one in the direction of
        // side; previous is first read at j = 1.
        if (j >= 1 && spacing > (previous - crossbar) * side) {
            window.notes = "window: the group's crossbars would cross";
            return window;
        }
        previous = crossbar;
    }
    window.handled = true;
    // Plans stay in input order, not nesting order.
    window.plans = std::move(plans);
    return window;
}

}  // namespace ostra
