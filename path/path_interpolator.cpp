/*
 * Implements the concrete width and offset profiles: constant; linear and smooth, which share
 * two-endpoint storage; and slice, which maps u into a sub-range of another profile. Every shift
 * goes through the clamped helper, so a non-zero value can be driven to zero but never past it.
 * Slice copies go through make_slice_path_interpolator, which copies the base, so no two profiles
 * share one. interpolators_equal compares kind and parameters, following slice chains down to
 * their bases in a loop.
 */
#include "path/path_interpolator.hpp"

#include <cmath>

namespace ostra {
namespace {

// Clamped shift: a non-zero value that would change sign (or become NaN from a positive value)
// stops at zero.
double shifted(double old_value, double distance, bool clamp) {
    // Example with clamp: old 3, distance -5 gives v = -2, the signs differ, so 0 is returned. An
    // old value of exactly 0 returns v unchanged, so a zero profile can move either way.
    double v = old_value + distance;
    if (!clamp || old_value == 0 || v == 0) return v;
    if (std::isnan(v)) return old_value > 0 ? 0.0 : v;
    if ((old_value > 0) != (v > 0)) return 0.0;
    return v;
}

}  // namespace

// ---------------------------------------------------------------- constant

std::shared_ptr<PathInterpolator> ConstantPathInterpolator::copy() const {
    return std::make_shared<ConstantPathInterpolator>(value);
}

void ConstantPathInterpolator::shift(double distance, bool clamp) {
    value = shifted(value, distance, clamp);
}

void ConstantPathInterpolator::evaluate(double, double& out, double& derivative,
                                        ErrorHandler&) const {
    out = value;
    derivative = 0;
}

std::string ConstantPathInterpolator::to_string() const {
    return "ConstantPathInterpolator(" + detail::fmt(value) +
           ", min_evals=" + std::to_string(min_evals) + ")";
}

// ---------------------------------------------------------------- linear and smooth

std::shared_ptr<PathInterpolator> TwoValuePathInterpolator::copy() const {
    // The concrete class is chosen from kind, so a copied smooth profile stays smooth with the
    // same endpoints.
    if (kind == SMOOTH) return std::make_shared<SmoothPathInterpolator>(a, b);
    return std::make_shared<LinearPathInterpolator>(a, b);
}

void TwoValuePathInterpolator::shift(double distance, bool clamp) {
    a = shifted(a, distance, clamp);
    b = shifted(b, distance, clamp);
}

bool TwoValuePathInterpolator::is_constant(double& value) const {
    // value receives the midpoint even when the result is false. The 1e-16 tolerance amounts to
    // exact equality for endpoints of ordinary magnitude.
    value = (a + b) * 0.5;
    return std::fabs(a - b) < 1e-16;
}

void LinearPathInterpolator::evaluate(double u, double& value, double& derivative,
                                      ErrorHandler&) const {
    value = (b - a) * u + a;
    derivative = b - a;
}

std::string LinearPathInterpolator::to_string() const {
    return "LinearPathInterpolator(" + detail::fmt(a) + ", " + detail::fmt(b) +
           ", min_evals=" + std::to_string(min_evals) + ")";
}

void SmoothPathInterpolator::evaluate(double u, double& value, double& derivative,
                                      ErrorHandler&) const {
    // Cubic ease a + (b - a)(3u² - 2u³). Example: a = 0, b = 10, u = 0.5 gives (3 - 1) * 10 * 0.25
    // + 0 = 5.
    value = ((3 - (u + u)) * (b - a)) * u * u + a;
    // 6(b - a)u(1 - u) is zero at both ends and peaks at 1.5(b - a) when u = 0.5.
    derivative = (((b - a) * 6) * u) * (1 - u);
}

std::string SmoothPathInterpolator::to_string() const {
    return "SmoothPathInterpolator(" + detail::fmt(a) + ", " + detail::fmt(b) +
           ", min_evals=" + std::to_string(min_evals) + ")";
}

// ---------------------------------------------------------------- slice

SlicePathInterpolator::SlicePathInterpolator(std::shared_ptr<PathInterpolator> base_, double a_,
                                             double b_)
    : PathInterpolator(SLICE, base_->min_evals), base(std::move(base_)), a(a_), b(b_) {}

std::shared_ptr<PathInterpolator> SlicePathInterpolator::copy() const {
    return make_slice_path_interpolator(base, a, b);
}

void SlicePathInterpolator::evaluate(double u, double& value, double& derivative,
                                     ErrorHandler& error) const {
    // u is mapped linearly onto [a, b] of the base. Example: a = 0.2, b = 0.6, u = 0.5 evaluates
    // the base at 0.4.
    base->evaluate(u * b + (1 - u) * a, value, derivative, error);
}

std::string SlicePathInterpolator::to_string() const {
    return "SlicePathInterpolator(" + base->to_string() + ", " + detail::fmt(a) + ", " +
           detail::fmt(b) + ", min_evals=" + std::to_string(min_evals) + ")";
}

std::shared_ptr<PathInterpolator> make_slice_path_interpolator(
    const std::shared_ptr<PathInterpolator>& base, double a, double b) {
    if (!base) return nullptr;
    // The base is copied so that later scale or shift calls on the slice leave the caller's
    // profile untouched.
    return std::make_shared<SlicePathInterpolator>(base->copy(), a, b);
}

// ---------------------------------------------------------------- equality

bool interpolators_equal(const PathInterpolator& a, const PathInterpolator& b) {
    const PathInterpolator* x = &a;
    const PathInterpolator* y = &b;
    // Slices compare their limits, then walk down to their bases.
    while (true) {
        // Identical objects, including a base shared by both sides, are equal without comparing
        // fields.
        if (x == y) return true;
        if (x->kind != y->kind) return false;
        switch (x->kind) {
            case PathInterpolator::CONSTANT:
                return std::fabs(static_cast<const ConstantPathInterpolator*>(x)->value -
                                 static_cast<const ConstantPathInterpolator*>(y)->value) < 1e-16;
            case PathInterpolator::LINEAR:
            case PathInterpolator::SMOOTH: {
                auto p = static_cast<const TwoValuePathInterpolator*>(x);
                auto q = static_cast<const TwoValuePathInterpolator*>(y);
                return std::fabs(p->a - q->a) < 1e-16 && std::fabs(p->b - q->b) < 1e-16;
            }
            case PathInterpolator::PARAMETRIC:
                return static_cast<const ParametricPathInterpolator*>(x)->equals(
                    *static_cast<const ParametricPathInterpolator*>(y));
            case PathInterpolator::SLICE: {
                auto p = static_cast<const SlicePathInterpolator*>(x);
                auto q = static_cast<const SlicePathInterpolator*>(y);
                if (!(std::fabs(p->a - q->a) < 1e-16 && std::fabs(p->b - q->b) < 1e-16))
                    return false;
                x = p->base.get();
                y = q->base.get();
                // break only leaves the switch; the loop then compares the two bases, so deep
                // slice chains need no recursion.
                break;
            }
            default:
                // Kinds outside the enum compare unequal.
                return false;
        }
    }
}

}  // namespace ostra
