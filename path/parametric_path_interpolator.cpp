#include "path/path_interpolator.hpp"

// The stand-in stays until the path profile is connected to core/expression.hpp.
#if 0
#error "connect the parametric profile to the core Expression"
#else
namespace ostra {

class Expression {};

ParametricPathInterpolator::ParametricPathInterpolator(const Expression&, double scaling_,
                                                       double offset_)
    : PathInterpolator(PARAMETRIC, 5), scaling(scaling_), offset(offset_), valid(false) {}
ParametricPathInterpolator::~ParametricPathInterpolator() = default;
std::shared_ptr<PathInterpolator> ParametricPathInterpolator::copy() const {
    return std::make_shared<ParametricPathInterpolator>(Expression{}, scaling, offset);
}
void ParametricPathInterpolator::evaluate(double, double&, double&, ErrorHandler& error) const {
    error.set_error("Invalid parametric interpolator expression.");
}
std::string ParametricPathInterpolator::to_string() const { return ""; }
bool ParametricPathInterpolator::equals(const ParametricPathInterpolator&) const { return false; }

}  // namespace ostra
#endif
