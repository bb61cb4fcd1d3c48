#pragma once

#include "path/path_section.hpp"

namespace ostra {

// Bezier curve (kind 3) of any degree through its control points (at least two).
class BezierPathSection : public PathSection {
public:
    std::vector<Vec2i> controls;
    // Control points of the derivative curve: (n - 1) (P[i+1] - P[i]).
    std::vector<Vec2i> derivative_controls;

    BezierPathSection(std::vector<Vec2i>&& controls_, uint32_t min_evals_, uint32_t max_evals_,
                      std::shared_ptr<PathInterpolator> width_,
                      std::shared_ptr<PathInterpolator> offset_);

    std::shared_ptr<PathSection> copy() const override;
    void transform(const Vec2i& translation, double rotation, double magnification,
                   bool x_reflection, ErrorHandler& error) override;
    std::string to_string() const override;
    void centre_point(double u, Vec2d& position, Vec2d& derivative,
                      ErrorHandler& error) const override;

private:
    void derive();
};

}  // namespace ostra
