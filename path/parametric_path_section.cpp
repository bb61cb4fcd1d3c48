/*
 * Evaluates a one-parameter Expression as a path centre line. The constructor keeps pointers to
 * the expression's last four value slots. centre_point evaluates the expression at u, reads the
 * position and derivative through those pointers, and places both with the section's reflection,
 * rotation, scaling and origin. transform folds later placements into those same four fields, with
 * an exact quarter-turn route when there is no magnification. copy and to_string carry the same
 * fields.
 */
#include "path/parametric_path_section.hpp"

#include <algorithm>
#include <cmath>

#include "core/expression.hpp"

namespace ostra {

ParametricPathSection::ParametricPathSection(const Expression& expression_, const Vec2d& origin_,
                                             double rotation_, double scaling_,
                                             bool x_reflection_, uint32_t min_evals_,
                                             uint32_t max_evals_,
                                             std::shared_ptr<PathInterpolator> width_,
                                             std::shared_ptr<PathInterpolator> offset_)
    : PathSection(PARAMETRIC, 1.0, 0, max_evals_, std::move(width_), std::move(offset_)),
      expression(std::make_unique<Expression>(expression_)),
      origin(origin_),
      rotation(rotation_),
      scaling(scaling_),
      x_reflection(x_reflection_) {
    // The base constructor receives 0 and the floor is applied here, so the result is never below
    // five times profile_min_evals(). copy(), which passes this raised value back in, therefore
    // gets the same number.
    min_evals = std::max(5 * profile_min_evals(), min_evals_);
    valid = expression->parameter_count == 1 && expression->entries.size() >= 4;
    // Indices -4 to -1 select the last four entries. They are read only after evaluate_scalar has
    // filled them.
    for (int i = 0; i < 4; i++) values[i] = expression->value_pointer(i - 4);
}

ParametricPathSection::~ParametricPathSection() = default;

void ParametricPathSection::centre_point(double u, Vec2d& position, Vec2d& derivative,
                                         ErrorHandler& error) const {
    if (!valid) {
        error.set_error("Invalid parametric expression.");
        return;
    }
    // This must come before the reads below, because it refreshes the slots that values points to.
    expression->evaluate_scalar(u);
    position = transform_point_double(Vec2d{*values[0] * 100000, *values[1] * 100000},
                                      x_reflection, origin, rotation, scaling);
    // The derivative is a direction, so it gets the origin {0, 0}: it is reflected, rotated and
    // scaled like the position, but not moved.
    derivative = transform_point_double(Vec2d{*values[2] * 100000, *values[3] * 100000},
                                        x_reflection, Vec2d{0.0, 0.0}, rotation, scaling);
}

std::shared_ptr<PathSection> ParametricPathSection::copy() const {
    return std::make_shared<ParametricPathSection>(*expression, origin, rotation, scaling,
                                                   x_reflection, min_evals, max_evals,
                                                   width->copy(), offset->copy());
}

void ParametricPathSection::transform(const Vec2i& t, double r, double m, bool reflect,
                                      ErrorHandler&) {
    // Reflection flips the sign of the y coordinate and of the stored rotation before the new
    // rotation r is added.
    double f = reflect ? -1 : 1;
    rotation = rotation * f + r;
    x_reflection = x_reflection != reflect;
    double ox = origin.x(), oy = f * origin.y();
    double tx = double(t.x()), ty = double(t.y());
    long long k = std::llround(r / 90);
    // With no magnification and r a whole number of quarter turns, the origin is moved by swapping
    // and negating coordinates, which avoids cos and sin rounding. Example: r = 90 gives k = 1, so
    // (ox, oy) = (10, 0) with t = (0, 0) becomes (0, 10).
    if (m == 1.0 && std::fabs(double(k) * 90 - r) < 1e-16) {
        // k % 4 keeps the sign of k, so negative turns need their own labels. -1 and 3 both fall
        // to the default case, a three-quarter turn.
        switch (k % 4) {
            case 0:
                origin = Vec2d{ox + tx, oy + ty};
                break;
            case 1:
            case -3:
                origin = Vec2d{tx - oy, ox + ty};
                break;
            case 2:
            case -2:
                origin = Vec2d{tx - ox, ty - oy};
                break;
            default:
                origin = Vec2d{oy + tx, ty - ox};
                break;
        }
        return;
    }
    // General case: rotate the reflected origin by r, scale by m, then translate. Only this branch
    // changes scaling, since the quarter-turn branch has m equal to 1.
    double a = r / 180 * 3.141592653589793, c = std::cos(a), s = std::sin(a);
    origin = Vec2d{(c * ox - s * oy) * m + tx, (c * oy + s * ox) * m + ty};
    scaling *= m;
}

std::string ParametricPathSection::to_string() const {
    using detail::fmt;
    return "ParametricPathSection(" + expression->to_string(false) + ", (" + fmt(origin.x()) +
           ", " + fmt(origin.y()) + "), " + fmt(rotation) + ", " + fmt(scaling) + ", " +
           (x_reflection ? "1" : "0") + ", size=" + fmt(size) +
           ", min_evals=" + std::to_string(min_evals) +
           ", max_evals=" + std::to_string(max_evals) + ", width=" + width->to_string() +
           ", offset=" + offset->to_string() + ")";
}

}  // namespace ostra
