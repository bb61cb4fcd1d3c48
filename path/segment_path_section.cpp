/*
 * Implements the polyline section: a section parameter u picks segment i = floor(u) (clamped to
 * the end segments) and a local parameter t = u - i. Every point on a line of the section comes
 * from evaluate_segment: the chord point plus the offset and width profiles, scaled by their
 * factors, along the segment's left unit normal. The profiles are read at the fraction of the
 * whole section. sample_section walks the segments between u0 and u1. At each interior vertex it
 * finds where the chosen line of the two neighbouring segments crosses, and may add a round or
 * bevel join. It then samples each trimmed piece adaptively with sample_segment_piece. Each step
 * returns as soon as error.level reaches 2.
 */
#include "path/segment_path_section.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "path/detail/curve_crossing.hpp"

namespace ostra {
namespace {

constexpr double pi = 3.141592653589793;

// Squared distance of x from the line through a and b, as cross² / |d|². For a=(0,0), b=(4,0) and
// x=(2,3): cross = -12, so the result is 144 / 16 = 9, which is 3².
double deviation(const Vec2i& x, const Vec2i& a, const Vec2i& b) {
    Vec2d d = (b - a).cast<double>();
    Vec2d v = (x - a).cast<double>();
    double c = cross(v, d);
    return c * c / dot(d, d);
}

// Saturates at the largest uint32_t instead of wrapping.
uint32_t clamp_u32(uint64_t v) {
    return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : uint32_t(v);
}

}  // namespace

SegmentPathSection::SegmentPathSection(std::vector<Vec2i>&& vertices_, bool round_joins_,
                                       uint32_t min_evals_, uint32_t max_evals_,
                                       double bevel_join_limit_,
                                       std::shared_ptr<PathInterpolator> width_,
                                       std::shared_ptr<PathInterpolator> offset_)
    : PathSection(SEGMENT, double(vertices_.size()) - 1, 0, max_evals_, std::move(width_),
                  std::move(offset_)),
      vertices(std::move(vertices_)),
      bevel_join_limit(bevel_join_limit_),
      round_joins(round_joins_) {
    // The base gets 0 minimum evaluations. The real minimum is profile_min_evals per vertex, or
    // the given one if that is larger. For example, 5 vertices at 4 each gives 20.
    min_evals = std::max(clamp_u32(uint64_t(vertices.size()) * profile_min_evals()), min_evals_);
}

std::shared_ptr<PathSection> SegmentPathSection::copy() const {
    std::vector<Vec2i> v = vertices;
    return std::make_shared<SegmentPathSection>(std::move(v), round_joins, min_evals, max_evals,
                                                bevel_join_limit, width->copy(), offset->copy());
}

void SegmentPathSection::transform(const Vec2i& translation, double rotation,
                                   double magnification, bool x_reflection, ErrorHandler&) {
    vertices =
        transform_points(vertices, translation, x_reflection, rotation, magnification);
}

void SegmentPathSection::locate(double u, size_t& i, double& t) const {
    size_t n = vertices.size();
    if (u < 0 || n < 2)
        i = 0;
    else if (u >= size)
        i = n - 2;
    else
        i = size_t(u);
    t = u - double(i);
}

// True when neither profile moves the line along the normal in a varying way. The displaced
// segment is then straight and parallel to its chord, which lets callers skip iteration and
// adaptive sampling.
bool SegmentPathSection::constant_displacement(double fw, double fo) const {
    return (fw == 0 || width->kind == PathInterpolator::CONSTANT) &&
           (fo == 0 || offset->kind == PathInterpolator::CONSTANT);
}

void SegmentPathSection::centre_point(double u, Vec2d& position, Vec2d& derivative,
                                      ErrorHandler&) const {
    size_t i;
    double t;
    locate(u, i, t);
    double e = 0, tc = t;
    // Splits t into a clamped part tc and an excess e, so a + (tc + e)·d extends the segment
    // linearly beyond either end.
    if (t < 0) {
        e = t;
        tc = 0;
    } else if (t > 1) {
        e = t - 1;
        tc = 1;
    }
    Vec2d a = vertices[i].cast<double>();
    Vec2d b = vertices[std::min(i + 1, vertices.size() - 1)].cast<double>();
    derivative = b - a;
    position = a + tc * derivative + e * derivative;
}

void SegmentPathSection::evaluate_segment(size_t i, double t, double fw, double fo,
                                          Vec2d& position, Vec2d& gradient, double& w, double& o,
                                          double* curvature, ErrorHandler& error) const {
    double e = 0, tc = t;
    if (t < 0) {
        e = t;
        tc = 0;
    } else if (t > 1) {
        e = t - 1;
        tc = 1;
    }
    // Profiles are read only inside the segment, at (i + tc) / size. With size 3, i = 1 and t =
    // 0.5, f = 0.5. Beyond the ends the profile value stays frozen.
    double f = (double(i) + tc) / size;
    double dw, dov;
    width->evaluate(f, w, dw, error);
    offset->evaluate(f, o, dov, error);
    if (error.level >= 2) return;
    Vec2d a = vertices[i].cast<double>();
    Vec2d b = vertices[std::min(i + 1, vertices.size() - 1)].cast<double>();
    Vec2d g = b - a;
    Vec2d c = (1 - tc) * a + tc * b;
    double k = length(g);
    // A degenerate segment keeps s = 1, so its normal is the zero vector rather than a division by
    // zero.
    double s = k < 1e-16 ? 1.0 : 1.0 / k;
    Vec2d n{-g.y() * s, g.x() * s};
    Vec2d p = c + (fo * o) * n;
    // dw is per unit f and df/dt = 1 / size, so the width term of the gradient is divided by size.
    gradient = g + (fw * dw / size) * n;
    position = p + e * gradient + (fw * w) * n;
    if (!curvature) return;
    double wc;
    // Constant profiles leave each line straight, so its curvature is 0 without sampling.
    if ((fw == 0 || width->is_constant(wc)) && (fo == 0 || offset->is_constant(wc))) {
        *curvature = 0;
        return;
    }
    // Finite difference of the gradient across tc ± d, kept inside [0, 1]. The curvature is the
    // signed cross(g, g') / |g|³.
    double d = size * 1e-6;
    double ta = std::max(tc - d, 0.0), tb = std::min(tc + d, 1.0);
    Vec2d pa, ga, pb, gb;
    double wa, oa;
    evaluate_segment(i, ta, fw, fo, pa, ga, wa, oa, nullptr, error);
    if (error.level >= 2) return;
    evaluate_segment(i, tb, fw, fo, pb, gb, wa, oa, nullptr, error);
    if (error.level >= 2) return;
    Vec2d dd = (gb - ga) / (tb - ta);
    double gl = length(gradient);
    *curvature = gl > 1e-16 ? cross(gradient, dd) / (gl * gl * gl) : 0.0;
}

void SegmentPathSection::evaluate(double u, double fw, double fo, Vec2d& position,
                                  Vec2d& gradient, double& w, double& o, double* curvature,
                                  ErrorHandler& error) const {
    size_t i;
    double t;
    locate(u, i, t);
    evaluate_segment(i, t, fw, fo, position, gradient, w, o, curvature, error);
}

void SegmentPathSection::evaluate_snapped(double u, double fw, double fo, Vec2i& position,
                                          Vec2d& gradient, double& w, double& o,
                                          double* curvature, ErrorHandler& error) const {
    Vec2d p;
    evaluate(u, fw, fo, p, gradient, w, o, curvature, error);
    if (error.level >= 2) return;
    // Rounds to the layout grid through snap_point, which is told whether the width factor is
    // zero.
    position = detail::snap_point(p, fw == 0.0);
}

void SegmentPathSection::snapped_point(double u, double fw, double fo, Vec2i& position,
                                       Vec2d& gradient, SectionGeometryMemo*,
                                       ErrorHandler& error) const {
    double w, o;
    evaluate_snapped(u, fw, fo, position, gradient, w, o, nullptr, error);
}

void SegmentPathSection::snapped_segment(size_t i, double t, double fw, double fo,
                                         Vec2i& position, Vec2d& gradient,
                                         ErrorHandler& error) const {
    Vec2d p;
    double w, o;
    evaluate_segment(i, t, fw, fo, p, gradient, w, o, nullptr, error);
    if (error.level >= 2) return;
    position = detail::snap_point(p, fw == 0.0);
}

void SegmentPathSection::intersect_segment_offsets(size_t j, double& t0, double& t1,
                                                   ErrorHandler& error, double fw,
                                                   double fo) const {
    // Start from the shared vertex: the end of segment j - 1 and the start of segment j. This is
    // kept when the two snapped line ends lie within tolerance.
    t0 = 1;
    t1 = 0;
    const int64_t tol = detail::config_tolerance();
    const double tol2 = double(tol * tol);
    Vec2i a, b;
    Vec2d g0, g1;
    snapped_segment(j - 1, 1, fw, fo, a, g0, error);
    if (error.level >= 2) return;
    snapped_segment(j, 0, fw, fo, b, g1, error);
    if (error.level >= 2) return;
    double dist = detail::distance_squared(a, b);
    if (dist <= tol2) return;
    auto fail = [&]() {
        error.set_error("Unable to find intersection between segments around " +
                        detail::fmt_um(a) + " and " + detail::fmt_um(b) + ".");
    };
    double d0, d1;
    detail::newton_step(a, g0, b, g1, d0, d1);
    // A zero-length segment has no direction: its step is not finite and there is no crossing.
    if (!std::isfinite(d0) || !std::isfinite(d1)) return fail();
    // Both lines are straight here, so the single Newton step is taken as final.
    if (constant_displacement(fw, fo)) {
        t0 += d0;
        t1 += d1;
        return;
    }
    auto evaluate_before = [&](double t, Vec2i& point, Vec2d& gradient) {
        snapped_segment(j - 1, t, fw, fo, point, gradient, error);
    };
    auto evaluate_after = [&](double t, Vec2i& point, Vec2d& gradient) {
        snapped_segment(j, t, fw, fo, point, gradient, error);
    };
    // Otherwise the crossing is refined on the snapped lines, with at most max_evals evaluations,
    // and fail is called if it does not converge.
    detail::refine_crossing(evaluate_before, evaluate_after, t0, t1, dist, d0, d1, max_evals, tol2,
                            error, fail);
}

void SegmentPathSection::sample_segment_piece(std::vector<Vec2i>& out, SectionSamples& samples,
                                              ErrorHandler& error, size_t i, double ta, double tb,
                                              bool first, bool last, double fw,
                                              double fo) const {
    const int64_t tol = detail::config_tolerance();
    const double tol2 = double(tol * tol);
    Vec2i p;
    Vec2d g0;
    snapped_segment(i, ta, fw, fo, p, g0, error);
    if (error.level >= 2) return;
    // A straight piece needs only its start point: its end is the start of the next piece or is
    // added by the caller. The start point is dropped when it is within tolerance of the last
    // output vertex.
    if (constant_displacement(fw, fo)) {
        if (!out.empty() && detail::distance_squared(p, out.back()) < tol2) return;
        keep_vertex(out, samples, p, double(i) + ta, fw);
        return;
    }
    auto limit_error = [&](const Vec2i& at) {
        error.set_error("Maximal number of path evaluations performed around " +
                        detail::fmt_um(at) + " before reaching desired tolerance.");
    };
    // With no evaluations allowed, a curved piece of non-zero length cannot be sampled.
    if (max_evals == 0) {
        if (tb > ta) limit_error(p);
        return;
    }
    if (!(tb > ta)) return;
    // hmax = 1 / evals caps the step. For example, 4 minimum evaluations means at least 4 steps
    // per full segment.
    uint32_t evals = std::max<uint32_t>(profile_min_evals(), 1);
    const double hmax = 1.0 / double(evals);
    double h = hmax, t = ta, t_last = ta;
    bool accepted = false;
    uint32_t remaining = max_evals;
    Vec2d gs;
    while (true) {
        double s = std::min(h, hmax);
        if (t + s > tb) s = tb - t;
        Vec2i b, m, x;
        snapped_segment(i, t + s, fw, fo, b, gs, error);
        if (error.level >= 2) return;
        snapped_segment(i, t + s / 2, fw, fo, m, gs, error);
        if (error.level >= 2) return;
        double e = deviation(m, p, b);
        // A curve that is symmetric about the midpoint can pass the midpoint test, so the point at
        // one third is checked as well.
        if (e <= tol2) {
            snapped_segment(i, t + s / 3, fw, fo, x, gs, error);
            if (error.level >= 2) return;
            e = deviation(x, p, b);
        }
        for (int halvings = 0; e > tol2 && halvings < 2200; halvings++) {
            s /= 2;
            // After halving, the old midpoint becomes the new end, so each halving costs one
            // evaluation for the new midpoint and at most one more for the third point.
            b = m;
            snapped_segment(i, t + s / 2, fw, fo, m, gs, error);
            if (error.level >= 2) return;
            e = deviation(m, p, b);
            if (e <= tol2) {
                snapped_segment(i, t + s / 3, fw, fo, x, gs, error);
                if (error.level >= 2) return;
                e = deviation(x, p, b);
            }
        }
        // Only the start p of each accepted step is kept. The step after it starts from b.
        keep_vertex(out, samples, p, double(i) + t, fw);
        accepted = true;
        t_last = t;
        // On the line with width factor 0, at the very start of the section,
        // guarantee_start_gradient is called with the parameter where the first step ends.
        if (fw == 0 && first && s > 0 && i == 0 && t == 0) {
            guarantee_start_gradient(out, samples, double(i) + t + s, fo, g0, error);
            if (error.level >= 2) return;
        }
        p = b;
        t += s;
        // remaining counts accepted steps. If it runs out before reaching tb, the limit error is
        // reported.
        if (--remaining == 0) {
            if (tb > t) return limit_error(p);
            break;
        }
        // A successful step lets the next trial double, still capped at hmax.
        h = 2 * s;
        if (!(tb > t)) break;
    }
    // At the end of the last segment, the line with width factor 0 also calls
    // guarantee_end_gradient from the last kept parameter.
    if (accepted && fw == 0 && last && tb == 1 && i + 2 == vertices.size() && t_last < tb)
        guarantee_end_gradient(out, samples, double(i) + t_last, fo, error);
}

void SegmentPathSection::sample_section(std::vector<Vec2i>& out, bool first, bool last,
                                        SectionSamples& samples, ErrorHandler& error, double u0,
                                        double u1, double fw, double fo,
                                        SectionGeometryMemo*) const {
    size_t i0, i1;
    double ta, tend;
    locate(u0, i0, ta);
    locate(u1, i1, tend);
    // j visits each vertex between segments i0 and i1. Since i1 ≤ n - 2, vertices[j + 1] exists.
    for (size_t j = i0 + 1; j <= i1; j++) {
        Vec2d d0 = (vertices[j] - vertices[j - 1]).cast<double>();
        Vec2d d1 = (vertices[j + 1] - vertices[j]).cast<double>();
        // The sign of the cross product is the turn direction: positive turns left. Positive width
        // factors lie on the left (the normal is the left perpendicular). So such a line is on the
        // outside of a right turn.
        double w = cross(d0, d1);
        bool outside = (fw > 0 && w < 0) || (fw < 0 && w > 0);
        std::vector<Vec2i> join;
        double t0 = 1, t1 = 0;
        double l0 = length(d0), l1 = length(d1);
        if (outside && round_joins) {
            // A round join centres on the crossing of the line with width factor 0. Its arc runs
            // from the side point on segment j - 1 to the side point on segment j.
            intersect_segment_offsets(j, t0, t1, error, 0, fo);
            if (error.level >= 2) return;
            Vec2d p0, p1, z, g;
            double wv, ov;
            evaluate_segment(j - 1, t0, fw, fo, p0, g, wv, ov, nullptr, error);
            evaluate_segment(j, t1, fw, fo, p1, g, wv, ov, nullptr, error);
            evaluate_segment(j, t1, 0, fo, z, g, wv, ov, nullptr, error);
            if (error.level >= 2) return;
            double th0 = std::atan2(p0.y() - z.y(), p0.x() - z.x());
            double th1 = std::atan2(p1.y() - z.y(), p1.x() - z.x());
            // The end angle is shifted by a full turn so the arc sweeps counter-clockwise for a
            // left turn and clockwise for a right turn.
            if (w > 0 && th0 > th1) th1 += 2 * pi;
            if (w < 0 && th1 > th0) th1 -= 2 * pi;
            if (!detail::sample_round(length(p0 - z), th0, th1, z, join, error)) return;
            int64_t grid = detail::config_grid();
            for (auto& q : join)
                q = Vec2i{detail::snap_to_step(q.x(), grid), detail::snap_to_step(q.y(), grid)};
            remove_repeated_vertices(join);
        } else if (outside && !round_joins && bevel_join_limit >= 0 && l0 > 1e-16 && l1 > 1e-16) {
            double phi = std::atan2(w, dot(d0, d1));
            // phi is the turn angle. A 90° turn gives tan 45° = 1, which a limit of 0.5 bevels.
            if (std::tan(std::fabs(phi) / 2) > bevel_join_limit) {
                double wj, dw;
                width->evaluate(double(j) / size, wj, dw, error);
                if (error.level >= 2) return;
                intersect_segment_offsets(j, t0, t1, error, -fw, fo);
                if (error.level >= 2) return;
                // The cut starts at the crossing of the opposite line (width factor negated) and
                // moves each end by delta along its segment. With limit 0.5, |fw| 1 and wj 2,
                // delta is 2, so on segments of length 10, t0 grows by 0.2 and t1 shrinks by 0.2.
                double delta = 2 * bevel_join_limit * std::fabs(fw) * wj;
                t0 += delta / l0;
                t1 -= delta / l1;
                Vec2i q0, q1;
                Vec2d g;
                snapped_segment(j - 1, t0, fw, fo, q0, g, error);
                snapped_segment(j, t1, fw, fo, q1, g, error);
                if (error.level >= 2) return;
                join = {q0, q1};
            }
        }
        if (join.empty()) {
            // With no join, both pieces are trimmed at their crossing. For an outer line this lies
            // past the vertex and is reached by the linear extension in evaluate_segment.
            intersect_segment_offsets(j, t0, t1, error, fw, fo);
            if (error.level >= 2) return;
        }
        sample_segment_piece(out, samples, error, j - 1, ta, t0, first, last, fw, fo);
        if (error.level >= 2) return;
        // The last join point is the start of the next piece, and that piece keeps it.
        for (size_t k = 0; k + 1 < join.size(); k++) out.push_back(join[k]);
        ta = t1;
    }
    sample_segment_piece(out, samples, error, i1, ta, u1 - double(i1), first, last, fw, fo);
    if (error.level >= 2) return;
    // Pieces keep only their start points. So the line with width factor 0 adds its end point at
    // u1 here, unless that point is not past the last recorded parameter or repeats the last
    // vertex.
    if (fw != 0) return;
    Vec2i p;
    Vec2d g;
    snapped_segment(i1, u1 - double(i1), 0, fo, p, g, error);
    if (error.level >= 2) return;
    double param = (u1 - double(i1)) + double(i1);
    if (!samples.parameters.empty() && !out.empty() &&
        (param <= samples.parameters.back() || p == out.back()))
        return;
    record_sample(out, samples, p, param);
}

std::string SegmentPathSection::to_string() const {
    return "SegmentPathSection(" + write_point_list(vertices) + ", " +
           detail::fmt(bevel_join_limit) + ", " + (round_joins ? "1" : "0") +
           ", size=" + detail::fmt(size) + ", min_evals=" + std::to_string(min_evals) +
           ", max_evals=" + std::to_string(max_evals) + ", width=" + width->to_string() +
           ", offset=" + offset->to_string() + ")";
}

}  // namespace ostra
