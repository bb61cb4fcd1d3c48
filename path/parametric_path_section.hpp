#pragma once

#include <memory>

#include "path/path_section.hpp"

namespace ostra {

class Expression;

// Curve (kind 4) given by an Expression of one parameter u in [0, 1] whose last four entries are
// x, y, dx/du and dy/du in micrometres, placed by origin (database units), rotation (degrees),
// scaling and reflection.
class ParametricPathSection : public PathSection {
public:
    std::unique_ptr<Expression> expression;
    Vec2d origin;
    double rotation;
    double scaling;
    bool x_reflection;
    // One parameter and at least four entries.
    bool valid;

    ParametricPathSection(const Expression& expression_, const Vec2d& origin_, double rotation_,
                          double scaling_, bool x_reflection_, uint32_t min_evals_,
                          uint32_t max_evals_, std::shared_ptr<PathInterpolator> width_,
                          std::shared_ptr<PathInterpolator> offset_);
    ~ParametricPathSection() override;

    std::shared_ptr<PathSection> copy() const override;
    void transform(const Vec2i& translation, double rotation, double magnification,
                   bool x_reflection, ErrorHandler& error) override;
    std::string to_string() const override;
    void centre_point(double u, Vec2d& position, Vec2d& derivative,
                      ErrorHandler& error) const override;

private:
    const double* values[4] = {nullptr, nullptr, nullptr, nullptr};
};

}  // namespace ostra
