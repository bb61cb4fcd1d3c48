#include "core/expression.hpp"
#include "path/path_interpolator.hpp"

namespace ostra {

// Drives a width or offset from a one-parameter expression whose last two entries give a value and
// its derivative. The constructor copies the expression into owned storage and keeps pointers to
// those two results, which evaluate reads after running the expression at u.
ParametricPathInterpolator::ParametricPathInterpolator(const Expression& expression_,
                                                       double scaling_, double offset_)
    : PathInterpolator(PARAMETRIC, 5),
      expression(std::make_unique<Expression>(expression_)),
      scaling(scaling_),
      offset(offset_) {
    // Valid only with exactly one parameter and at least two entries.
    valid = expression->parameter_count == 1 && expression->entries.size() >= 2;
    value_ptr = expression->value_pointer(-2);
    derivative_ptr = expression->value_pointer(-1);
}

ParametricPathInterpolator::~ParametricPathInterpolator() = default;

std::shared_ptr<PathInterpolator> ParametricPathInterpolator::copy() const {
    // The copy builds its own Expression, so its pointers refer to its own entries.
    return std::make_shared<ParametricPathInterpolator>(*expression, scaling, offset);
}

void ParametricPathInterpolator::evaluate(double u, double& value, double& derivative,
                                          ErrorHandler& error) const {
    if (!valid) {
        error.set_error("Invalid parametric interpolator expression.");
        // When invalid, value and derivative are left untouched.
        return;
    }
    expression->evaluate_scalar(u);
    // For example, a result of 0.5 with scaling 2 and offset 10 gives 100010; offset does not
    // enter the derivative.
    value = (*value_ptr * 100000) * scaling + offset;
    derivative = (100000 * *derivative_ptr) * scaling;
}

std::string ParametricPathInterpolator::to_string() const {
    return "ParametricPathInterpolator(" + expression->to_string(false) + ", " +
           detail::fmt(scaling) + ", " + detail::fmt(offset) +
           ", min_evals=" + std::to_string(min_evals) + ")";
}

bool ParametricPathInterpolator::equals(const ParametricPathInterpolator& other) const {
    // Scaling and offset match within an absolute 1e-16.
    return *expression == *other.expression && std::fabs(scaling - other.scaling) < 1e-16 &&
           std::fabs(offset - other.offset) < 1e-16;
}

std::shared_ptr<PathInterpolator> make_parametric_path_interpolator(const Expression& expression,
                                                                    double scaling,
                                                                    double offset) {
    return std::make_shared<ParametricPathInterpolator>(expression, scaling, offset);
}

}  // namespace ostra
