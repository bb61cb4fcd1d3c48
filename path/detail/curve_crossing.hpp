#pragma once

// The damped Newton search that finds where two snapped curves of a path meet.

#include <cmath>
#include <cstdint>

#include "path/detail/path_core.hpp"

namespace ostra::detail {

// Squared distance between two layout points.
inline double distance_squared(const Vec2i& a, const Vec2i& b) {
    Vec2d d = (a - b).cast<double>();
    return dot(d, d);
}

// One Newton step toward the crossing of the lines through a (direction ga) and b (direction gb),
// as parameter increments along ga and gb. Zero when the directions are parallel; not finite
// when a direction is zero.
inline void newton_step(const Vec2i& a, const Vec2d& ga, const Vec2i& b, const Vec2d& gb,
                        double& da, double& db) {
    double la = length(ga), lb = length(gb);
    Vec2d ua = ga / la, ub = gb / lb;
    double d = cross(ua, ub);
    if (std::fabs(d) < 1e-16) {
        da = db = 0;
        return;
    }
    Vec2d diff = (b - a).cast<double>();
    da = cross(diff, ub) / d / la;
    db = cross(diff, ua) / d / lb;
}

// Continues the search from parameters (ua, ub), whose points lie `dist` apart (squared), with the
// finite first step (da, db): a step that brings the points no closer is halved. Stops when they
// lie within `tol2` (squared) of each other, or when error.level reaches 2; calls `fail()` when
// the steps run out (about `max_evals` of them) or stop being finite. `evaluate_a(t, point,
// gradient)` and `evaluate_b` give the snapped point and derivative of each curve.
template <class EvaluateA, class EvaluateB, class Fail>
void refine_crossing(const EvaluateA& evaluate_a, const EvaluateB& evaluate_b, double& ua,
                     double& ub, double dist, double da, double db, uint32_t max_evals,
                     double tol2, ErrorHandler& error, const Fail& fail) {
    const double eps = 1.0 / double(max_evals);
    const uint64_t hard_limit = uint64_t(max_evals) + 4096;
    double lambda = 1;
    uint64_t k = 0;
    while (true) {
        if ((k >= max_evals && std::fabs(da * lambda) <= eps && std::fabs(db * lambda) <= eps) ||
            k >= hard_limit)
            return fail();
        double ta = ua + da * lambda, tb = ub + db * lambda;
        Vec2i qa, qb;
        Vec2d ha, hb;
        evaluate_a(ta, qa, ha);
        if (error.level >= 2) return;
        evaluate_b(tb, qb, hb);
        if (error.level >= 2) return;
        double d = distance_squared(qa, qb);
        if (d >= dist) {
            lambda /= 2;
            k++;
            continue;
        }
        ua = ta;
        ub = tb;
        dist = d;
        if (d < tol2) return;
        newton_step(qa, ha, qb, hb, da, db);
        if (!std::isfinite(da) || !std::isfinite(db)) return fail();
        k++;
    }
}

}  // namespace ostra::detail
