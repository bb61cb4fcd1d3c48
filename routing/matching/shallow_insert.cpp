// Shallow dips: two S-bends that shift a stretch of a leg sideways, for deficits smaller than the
// smallest trombone.

#include <cmath>
#include <cstdlib>

#include "component/component.hpp"
#include "core/config_data.hpp"
#include "routing/matching/group_matching.hpp"
#include "technology/port.hpp"

namespace ostra {

// Builds one S-bend of lateral offset `offset` and checks it has two ports exactly that far apart
// across and a positive span along. `length` is that span divided by 100000. `gain` is what a dip
// of two such S-bends adds over the straight they replace, at the index of `axis` (the mean of
// both indices for a negative axis). On false, gain and length keep their old values.
bool shallow_dip_gain(OpticalRouter& router, Measurer& measurer, int64_t offset,
                      const BendModel& model, int32_t axis, double& gain, double& length) {
    std::shared_ptr<Component> s_bend = router.make_s_bend(offset);
    if (!s_bend || s_bend->ports.size() != 2) return false;
    const Vector2i p = s_bend->ports.begin()->second->center;
    const Vector2i q = std::next(s_bend->ports.begin())->second->center;
    const int64_t along = std::llabs(q[0] - p[0]);
    const int64_t across = std::llabs(q[1] - p[1]);
    if (along <= 0 || across != std::llabs(offset)) return false;
    length = along / 100000.0;
    const double m = measure_component(measurer, s_bend, axis == 1);
    const double n = axis < 0 ? (model.index_x + model.index_y) / 2
                     : axis == 0 ? model.index_x
                                 : model.index_y;
    gain = 2 * (m - length * n);
    return true;
}

InsertPlan plan_shallow_insert(const RouteMeasure& measure, MatchContext& context, double target) {
    const double deficit = target - measure.total;
    const BendModel& model = context.bend;
    const double r = model.bend_size;
    // The negated test also sends a NaN deficit here.
    if (!(deficit > 0)) {
        InsertPlan plan;
        plan.notes = "insert: the route already reaches the target";
        return plan;
    }
    // A first plan with room for four bend sizes chooses the axis the dip will run along.
    const InsertPlan first = plan_insert(measure, InsertKind::Shallow, 1, model, deficit,
                                         4 * r + context.spacing, context.spacing);
    const int32_t axis = first.handled ? first.vertical : 0;
    const int64_t g = current_grid();
    // The deepest offset tried is two bend sizes rounded to the grid; for example, bend_size 5
    // with grid 1000 gives e = 1000000.
    const int64_t e = std::llround(2 * r * 100000 / double(g)) * g;
    InsertPlan failed;
    failed.notes = "insert: the router cannot build the s-bend a shallow insert needs";
    double gain = 0.0, length = 0.0;
    if (e < g || !context.router ||
        !shallow_dip_gain(*context.router, context.measurer, e, model, axis, gain, length))
        return failed;
    if (deficit > gain) {
        InsertPlan plan;
        plan.notes = "insert: a shallow dip cannot add that much";
        return plan;
    }
    // Bisects grid-multiple offsets in [0, e] for the gain closest to the deficit, taking gain to
    // grow with offset; an offset the router cannot build counts as too shallow. With e = 10g the
    // first probe is 5g, then 7g or 2g.
    int64_t best = e;
    if (e > g) {
        double best_error = std::fabs(gain - deficit);
        int64_t lo = 0, hi = e;
        while (hi - lo > g) {
            const int64_t half = (hi - lo) / (2 * g) * g;
            if (half <= 0) break;
            const int64_t mid = lo + half;
            if (shallow_dip_gain(*context.router, context.measurer, mid, model, axis, gain,
                                 length)) {
                if (std::fabs(gain - deficit) < best_error) {
                    best = mid;
                    best_error = std::fabs(gain - deficit);
                }
                if (deficit > gain)
                    lo = mid;
                else
                    hi = mid;
            } else {
                lo = mid;
            }
        }
    }
    // Measured again at the chosen offset, because the probes overwrote gain and length.
    if (!shallow_dip_gain(*context.router, context.measurer, best, model, axis, gain, length))
        return failed;
    // The room asked for is now two real S-bend lengths plus the spacing.
    InsertPlan plan = plan_insert(measure, InsertKind::Shallow, 1, model, deficit,
                                  2 * length + context.spacing, context.spacing);
    if (plan.handled) {
        plan.spacing = context.spacing;
        plan.depth = best / 100000.0;
    }
    return plan;
}

}  // namespace ostra
