// Inserts sized by measuring what they add to a route.

#include "routing/matching/insert_fitting.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "routing/matching/group_matching.hpp"

namespace ostra {

namespace {

// Keeps the size whose gain comes closest to the deficit and the nearest gains on either side.
class FitRecord {
  public:
    FitRecord(InsertFit& fit, double deficit) : fit_(fit), deficit_(deficit) {}

    void add(const InsertPlan& candidate, double gain) {
        if (!std::isfinite(gain)) return;
        if (gain < deficit_) {
            if (gain > fit_.below) fit_.under = candidate;
            fit_.below = std::max(fit_.below, gain);
        } else
            fit_.above = std::min(fit_.above, gain);
        // The first finite gain replaces the NaN of a fresh fit.
        if (!(std::fabs(gain - deficit_) >= std::fabs(fit_.gain - deficit_))) {
            fit_.plan = candidate;
            fit_.gain = gain;
        }
    }

    bool within(double tolerance) const { return std::fabs(fit_.gain - deficit_) <= tolerance; }

  private:
    InsertFit& fit_;
    double deficit_;
};

// What the insert adds to the route's measure; NaN when it cannot be placed or measured.
double route_gain(const OpticalRouterResult& route, const RouteMeasure& measure,
                  const InsertPlan& plan, MatchContext& context) {
    ErrorHandler local;
    OpticalRouterResult changed;
    if (!apply_insert(route, measure, plan, *context.router, changed, local)) return NAN;
    RouteMeasure after;
    if (!measure_route(changed, *context.port_names, context.measurer, context.s_bend_factory,
                       context.bend.index_x, context.bend.index_y, after, local))
        return NAN;
    return after.total - measure.total;
}

// Trombone and staircase depths: the corner builders round a trombone's summed loop depths and a
// staircase's doubled depth to the grid, so depths on a lattice of that step are the distinct
// sizes. Secant steps on the measured gain, then the two neighbours of the best depth.
void fit_depth(const OpticalRouterResult& route, const RouteMeasure& measure,
               const InsertPlan& plan, double deficit, double tolerance, MatchContext& context,
               FitRecord& record, InsertFit& fit) {
    const BendModel& model = context.bend;
    const bool staircase = plan.kind == InsertKind::Staircase;
    const int32_t loops = std::max(plan.loops, 1);
    const double step = current_grid() * 1e-5 / (staircase ? 2 : loops);
    fit.step = step;
    const double side = plan.depth < 0 ? -1.0 : 1.0;
    // The planners never go below twice the bend size: the loop's sides would vanish.
    const int64_t lowest = int64_t(std::ceil(2 * model.bend_size / step - 1e-9));
    std::map<int64_t, double> tried;
    auto gain_at = [&](int64_t j) {
        if (auto it = tried.find(j); it != tried.end()) return it->second;
        double gain = NAN;
        const double depth = double(j) * step;
        if (j >= lowest && depth * 100000 <= 0x1p53) {
            InsertPlan candidate = plan;
            candidate.depth = side * depth;
            gain = route_gain(route, measure, candidate, context);
            record.add(candidate, gain);
        }
        tried.emplace(j, gain);
        return gain;
    };

    double depth = std::fabs(plan.depth);
    double gain = route_gain(route, measure, plan, context);
    record.add(plan, gain);
    if (!std::isfinite(gain) || record.within(tolerance)) return;
    // Once the planned size misses, the search aims well inside the tolerance.
    const double aim = tolerance / 2;
    if (const double j = depth / step; std::fabs(j - std::round(j)) < 1e-6)
        tried.emplace(std::llround(j), gain);
    const double n = plan.vertical ? model.index_x : model.index_y;
    double slope = (staircase ? 4 : 2 * loops) * n;
    for (int i = 0; i < 8 && !record.within(aim) && slope > 0; ++i) {
        const double wanted = (depth + (deficit - gain) / slope) / step;
        if (!(std::fabs(wanted) < 0x1p62)) break;
        const int64_t j = std::max(lowest, int64_t(std::llround(wanted)));
        if (tried.count(j)) break;
        const double next = gain_at(j);
        if (!std::isfinite(next)) break;
        const double measured = (next - gain) / (double(j) * step - depth);
        if (std::isfinite(measured) && measured > 0) slope = measured;
        depth = double(j) * step;
        gain = next;
    }
    if (record.within(aim)) return;
    const int64_t best = std::llround(std::fabs(fit.plan.depth) / step);
    gain_at(best - 1);
    gain_at(best + 1);
}

// Shallow dips: the offset moves on the grid around the planned one, up to twice the bend size,
// each dip judged by the measure of its S-bend. The offsets nearest the plan come first, so a
// measure that is monotone only on a coarser scale than the grid still finds its best offset.
void fit_offset(const InsertPlan& plan, double tolerance, MatchContext& context,
                FitRecord& record, InsertFit& fit) {
    const BendModel& model = context.bend;
    const int64_t g = current_grid();
    fit.step = g * 1e-5;
    const int64_t largest = std::llround(2 * model.bend_size * 100000 / double(g)) * g;
    const int64_t planned = std::llround(std::fabs(plan.depth) * 100000);
    const double span = plan.leg_end - plan.leg_start;
    auto try_offset = [&](int64_t offset) {
        double gain = 0.0, length = 0.0;
        if (offset < g || offset > largest ||
            !shallow_dip_gain(*context.router, context.measurer, offset, model, plan.vertical,
                              gain, length))
            return;
        InsertPlan candidate = plan;
        candidate.depth = double(plan.depth < 0 ? -offset : offset) / 100000.0;
        candidate.width = 2 * length + plan.spacing;
        if (candidate.width + 2 * plan.clearance > span) return;
        record.add(candidate, gain);
    };
    try_offset(planned);
    if (record.within(tolerance)) return;
    // Once the planned offset misses, the search aims well inside the tolerance.
    constexpr int64_t reach = 32;
    for (int64_t i = 1; i <= reach && !record.within(tolerance / 2); ++i) {
        try_offset(planned - i * g);
        try_offset(planned + i * g);
    }
}

}  // namespace

InsertFit fit_insert(const OpticalRouterResult& route, const RouteMeasure& measure,
                     const InsertPlan& plan, double deficit, double tolerance,
                     MatchContext& context) {
    InsertFit fit;
    fit.plan = plan;
    if (!plan.handled || !context.router || !context.port_names) return fit;
    FitRecord record(fit, deficit);
    if (plan.kind == InsertKind::Shallow)
        fit_offset(plan, tolerance, context, record, fit);
    else
        fit_depth(route, measure, plan, deficit, tolerance, context, record, fit);
    return fit;
}

InsertFit largest_dip(const RouteMeasure& measure, double deficit, MatchContext& context) {
    InsertFit fit;
    const BendModel& model = context.bend;
    const int64_t g = current_grid();
    const int64_t largest = std::llround(2 * model.bend_size * 100000 / double(g)) * g;
    const InsertPlan leg = plan_insert(measure, InsertKind::Shallow, 1, model, deficit,
                                       4 * model.bend_size + context.spacing, context.spacing);
    double gain = 0.0, length = 0.0;
    if (!leg.handled || largest < g || !context.router ||
        !shallow_dip_gain(*context.router, context.measurer, largest, model, leg.vertical, gain,
                          length) ||
        !(gain < deficit))
        return fit;
    InsertPlan plan = plan_insert(measure, InsertKind::Shallow, 1, model, deficit,
                                  2 * length + context.spacing, context.spacing);
    if (!plan.handled) return fit;
    plan.spacing = context.spacing;
    plan.depth = largest / 100000.0;
    fit.plan = fit.under = plan;
    fit.gain = fit.below = gain;
    fit.step = g * 1e-5;
    return fit;
}

}  // namespace ostra
