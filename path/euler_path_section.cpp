/*
 * Builds an Euler bend in a normalised frame and maps it onto the layout. compute derives, for a
 * spiral fraction p, the spiral length and angle, the circle that carries the middle, the bend
 * length, and the scale that makes the bend fit radius_eff. setup validates the inputs and falls
 * back to p = 0, a circular arc, on failure. centre_point follows the first half directly and
 * mirrors the second half, then scales, rotates and translates. endpoint_delta is always set last,
 * so that u = 1 lands on the intended end.
 */
#include "path/euler_path_section.hpp"

#include <algorithm>
#include <cmath>

namespace ostra {
namespace {

constexpr double pi = 3.141592653589793;

}  // namespace

EulerPathSection::EulerPathSection(const Vec2d& endpoint_delta_, const Vec2d& origin_,
                                   int64_t radius_eff_, double initial_angle_,
                                   double final_angle_, double euler_fraction_,
                                   uint32_t min_evals_, uint32_t max_evals_,
                                   std::shared_ptr<PathInterpolator> width_,
                                   std::shared_ptr<PathInterpolator> offset_, ErrorHandler& error)
    : PathSection(EULER, 1.0, 0, max_evals_, std::move(width_), std::move(offset_)),
      endpoint_delta(endpoint_delta_),
      origin(origin_),
      radius_eff(radius_eff_),
      initial_angle(initial_angle_),
      final_angle(final_angle_),
      euler_fraction(euler_fraction_) {
    // min_evals is at least five times profile_min_evals(), whatever smaller value is passed in.
    min_evals = std::max(5 * profile_min_evals(), min_evals_);
    setup(error);
}

EulerPathSection::EulerPathSection(const Vec2i& start, int64_t radius_eff_,
                                   double initial_angle_, double final_angle_,
                                   double euler_fraction_, uint32_t min_evals_,
                                   uint32_t max_evals_, std::shared_ptr<PathInterpolator> width_,
                                   std::shared_ptr<PathInterpolator> offset_, ErrorHandler& error)
    : EulerPathSection(Vec2d{0.0, 0.0}, start.cast<double>(), radius_eff_, initial_angle_,
                       final_angle_, euler_fraction_, min_evals_, max_evals_, std::move(width_),
                       std::move(offset_), error) {}

EulerPathSection::EulerPathSection(const Vec2i& endpoint, const Vec2i& start,
                                   int64_t radius_eff_, double initial_angle_,
                                   double final_angle_, double euler_fraction_,
                                   uint32_t min_evals_, uint32_t max_evals_,
                                   std::shared_ptr<PathInterpolator> width_,
                                   std::shared_ptr<PathInterpolator> offset_, ErrorHandler& error)
    : EulerPathSection(start, radius_eff_, initial_angle_, final_angle_, euler_fraction_,
                       min_evals_, max_evals_, std::move(width_), std::move(offset_), error) {
    // The end must be measured with a zero delta. endpoint_delta then spreads the gap linearly
    // over u, leaving u = 0 unchanged and putting u = 1 exactly on endpoint.
    endpoint_delta = Vec2d{0.0, 0.0};
    Vec2d end, d;
    centre_point(1, end, d, error);
    endpoint_delta = endpoint.cast<double>() - end;
}

// Normalised values for the fraction p; v is where the symmetry line crosses the start normal.
bool EulerPathSection::compute(double p, double& v) {
    clockwise = initial_angle > final_angle;
    // The start direction lies 90 degrees from initial_angle: turned back for a clockwise bend,
    // forward otherwise.
    double d = (clockwise ? initial_angle - 90 : initial_angle + 90) / 180 * pi;
    sin_start = std::sin(d);
    cos_start = std::cos(d);
    double h = std::fabs(final_angle - initial_angle) * 0.5;
    symmetry_angle = h - 90;
    h = h / 180 * pi;
    spiral_angle = h * p;
    // With p = 0 there is no spiral, so the circle takes radius_eff directly and scale stays 1.
    circle_radius = p > 0 ? 1 / std::sqrt(2 * pi * spiral_angle) : double(radius_eff);
    spiral_length = std::sqrt(spiral_angle * 0.6366197723675814);
    // Each half is its spiral plus a circular part that turns the remaining (1 - p) of the
    // half-angle h.
    bend_length = 2 * ((1 - p) * circle_radius * h + spiral_length);
    double sf, cf, s, c;
    fresnel_integrals(spiral_length, sf, cf, s, c);
    // base_point is where a circle of circle_radius, starting tangent to x, must start to meet the
    // spiral's end (cf, sf) after turning spiral_angle. midpoint lies on that circle after turning
    // h, the halfway point of the bend.
    base_point = Vec2d{cf, sf} - circle_radius * Vec2d{std::sin(spiral_angle),
                                                       1 - std::cos(spiral_angle)};
    midpoint = base_point + circle_radius * Vec2d{std::sin(h), 1 - std::cos(h)};
    // Check with p = 0: base_point is the origin and midpoint is R(sin h, 1 - cos h), so v = R(1 -
    // cos h) + R cos h = R.
    v = midpoint.y() + midpoint.x() / std::tan(h);
    if (v <= 0) return false;
    // Scaling by radius_eff / v makes the symmetry line meet the start normal at radius_eff, as it
    // would for the circular arc.
    scale = p > 0 ? double(radius_eff) / v : 1.0;
    return true;
}

void EulerPathSection::setup(ErrorHandler& error) {
    // An infinite fraction passes this check and is clamped below. Each fallback still runs
    // compute, so centre_point has usable fields after an error.
    if (!std::isfinite(initial_angle) || !std::isfinite(final_angle) ||
        std::isnan(euler_fraction)) {
        euler_fraction = 0;
        double v;
        compute(0, v);
        error.set_error("Invalid Euler bend parameters.");
        return;
    }
    euler_fraction = std::clamp(euler_fraction, 0.0, 1.0);
    if (radius_eff <= 0) {
        euler_fraction = 0;
        double v;
        compute(0, v);
        error.set_error("Arc radius must be positive.");
        return;
    }
    double v;
    // A bend without turn has no spiral; it is the (empty) circular arc.
    if (compute(initial_angle == final_angle ? 0.0 : euler_fraction, v)) return;
    error.set_error(
        "Arc angle too large for required Euler fraction. Please decrease the 'euler_fraction' "
        "value.");
    // Stored as 0 so that copy rebuilds the same circular fallback.
    euler_fraction = 0;
    compute(0, v);
}

void EulerPathSection::centre_point(double u, Vec2d& position, Vec2d& derivative,
                                    ErrorHandler&) const {
    // s is the normalised arc length from the nearer end, so u = 0.75 reuses the geometry of u =
    // 0.25.
    double s = (u > 0.5 ? 1 - u : u) * bend_length;
    double x, y, tx, ty;
    // On the spiral, fresnel_integrals gives the position (C(s), S(s)) and the unit tangent (c, s)
    // of pi s^2 / 2.
    if (s <= spiral_length) {
        double sf, cf, sn, cs;
        fresnel_integrals(s, sf, cf, sn, cs);
        x = cf;
        y = sf;
        tx = cs;
        ty = sn;
    } else {
        // On the circle, the heading continues from spiral_angle at the rate 1 / circle_radius.
        double a = (s - spiral_length) / circle_radius + spiral_angle;
        x = base_point.x() + circle_radius * std::sin(a);
        y = base_point.y() + circle_radius * (1 - std::cos(a));
        tx = std::cos(a);
        ty = std::sin(a);
    }
    if (u > 0.5) {
        const Vec2d zero{0.0, 0.0};
        // Rotating by -symmetry_angle, negating y and rotating back reflects the point across the
        // line through midpoint. The tangent gets the same reflection without translation, and is
        // negated because s runs backward there.
        Vec2d q = transform_point_double(Vec2d{x, y} - midpoint, false, zero,
                                                 -symmetry_angle, 1);
        q = transform_point_double(q, true, midpoint, symmetry_angle, 1);
        Vec2d t = transform_point_double(Vec2d{tx, ty}, false, zero, -symmetry_angle, 1);
        t = transform_point_double(t, true, zero, symmetry_angle, 1);
        x = q.x();
        y = q.y();
        tx = -t.x();
        ty = -t.y();
    }
    if (clockwise) {
        y = -y;
        ty = -ty;
    }
    // ds/du is bend_length in the normalised frame, so multiplying by big_k turns the unit tangent
    // into the layout derivative.
    double big_k = scale * bend_length;
    double kx = scale * x, ky = scale * y;
    position = Vec2d{endpoint_delta.x() * u + (cos_start * kx + origin.x() - sin_start * ky),
                     u * endpoint_delta.y() + (ky * cos_start + (kx * sin_start + origin.y()))};
    derivative = Vec2d{cos_start * (big_k * tx) - sin_start * (big_k * ty),
                       sin_start * (big_k * tx) + cos_start * (big_k * ty)};
}

std::shared_ptr<PathSection> EulerPathSection::copy() const {
    // Errors raised while rebuilding the copy go to a discarded handler; euler_fraction already
    // holds any fallback.
    ErrorHandler scratch;
    return std::make_shared<EulerPathSection>(endpoint_delta, origin, radius_eff, initial_angle,
                                              final_angle, euler_fraction, min_evals, max_evals,
                                              width->copy(), offset->copy(), scratch);
}

void EulerPathSection::transform(const Vec2i& translation, double r, double m, bool x_reflection,
                                 ErrorHandler& error) {
    Vec2d end, d;
    // The end is taken before any field changes and is transformed alongside origin. The closing
    // delta then puts the new end on its image.
    centre_point(1, end, d, error);
    // Applies the steps in transform_point's order: reflect, magnify, rotate, translate.
    // Reflection mirrors the start direction and flips the turning sense.
    if (x_reflection) {
        initial_angle = -initial_angle;
        final_angle = -final_angle;
        end.y() = -end.y();
        origin.y() = -origin.y();
        sin_start = -sin_start;
        clockwise = !clockwise;
    }
    if (!(m == 1.0)) {
        // The cast truncates radius_eff, but scale carries the exact factor, because compute is
        // not run again.
        radius_eff = int64_t(double(radius_eff) * m);
        end = end * m;
        origin = origin * m;
        scale *= m;
    }
    if (r != 0) {
        initial_angle += r;
        final_angle += r;
        double a = r / 180 * pi, c = std::cos(a), s = std::sin(a);
        origin = Vec2d{c * origin.x() - s * origin.y(), c * origin.y() + s * origin.x()};
        end = Vec2d{c * end.x() - s * end.y(), c * end.y() + s * end.x()};
        double dir = std::atan2(sin_start, cos_start) + a;
        sin_start = std::sin(dir);
        cos_start = std::cos(dir);
    }
    if (translation.x() != 0 || translation.y() != 0) {
        end += translation.cast<double>();
        origin += translation.cast<double>();
    }
    // Recomputed after all other fields, so the end reflects the new direction and scale.
    endpoint_delta = Vec2d{0.0, 0.0};
    Vec2d e2;
    centre_point(1, e2, d, error);
    endpoint_delta = end - e2;
}

std::string EulerPathSection::to_string() const {
    using detail::fmt;
    auto pair = [](const Vec2d& p) { return "(" + fmt(p.x()) + ", " + fmt(p.y()) + ")"; };
    return "EulerPathSection(" + pair(endpoint_delta) + ", " + pair(origin) + ", " +
           pair(base_point) + ", " + pair(midpoint) + ", " + fmt(scale) + ", " +
           fmt(circle_radius) + ", (" + fmt(bend_length) + ", " + fmt(spiral_length) + "), " +
           fmt(spiral_angle / pi * 180) + ", " + fmt(std::atan2(sin_start, cos_start) / pi * 180) +
           ", " + fmt(symmetry_angle) + ", " + (clockwise ? "1" : "0") +
           ", size=" + fmt(size) + ", min_evals=" + std::to_string(min_evals) +
           ", max_evals=" + std::to_string(max_evals) + ", width=" + width->to_string() +
           ", offset=" + offset->to_string() + ")";
}

}  // namespace ostra
