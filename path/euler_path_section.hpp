#pragma once

#include "path/path_section.hpp"

namespace ostra {

// Euler bend (kind 2): curvature rises linearly along a spiral, stays constant along a circular
// middle part and falls back along the mirror spiral. It starts and ends where the circular arc of
// radius radius_eff between the same polar angles would, with the same end directions.
// euler_fraction (clamped to [0, 1]) is the part of each half of the turn made along the spiral.
class EulerPathSection : public PathSection {
public:
    Vec2d endpoint_delta;
    Vec2d origin;
    int64_t radius_eff;
    double initial_angle;
    double final_angle;
    double euler_fraction;

    // Full constructor (readers and copies). Reports an error and falls back to the circular arc
    // when the angle is too large for the fraction; a non-positive radius or non-finite value is
    // an error.
    EulerPathSection(const Vec2d& endpoint_delta_, const Vec2d& origin_, int64_t radius_eff_,
                     double initial_angle_, double final_angle_, double euler_fraction_,
                     uint32_t min_evals_, uint32_t max_evals_,
                     std::shared_ptr<PathInterpolator> width_,
                     std::shared_ptr<PathInterpolator> offset_, ErrorHandler& error);
    // A bend starting at start.
    EulerPathSection(const Vec2i& start, int64_t radius_eff_, double initial_angle_,
                     double final_angle_, double euler_fraction_, uint32_t min_evals_,
                     uint32_t max_evals_, std::shared_ptr<PathInterpolator> width_,
                     std::shared_ptr<PathInterpolator> offset_, ErrorHandler& error);
    // A bend starting at start and ending exactly at endpoint.
    EulerPathSection(const Vec2i& endpoint, const Vec2i& start, int64_t radius_eff_,
                     double initial_angle_, double final_angle_, double euler_fraction_,
                     uint32_t min_evals_, uint32_t max_evals_,
                     std::shared_ptr<PathInterpolator> width_,
                     std::shared_ptr<PathInterpolator> offset_, ErrorHandler& error);

    std::shared_ptr<PathSection> copy() const override;
    void transform(const Vec2i& translation, double rotation, double magnification,
                   bool x_reflection, ErrorHandler& error) override;
    std::string to_string() const override;
    void centre_point(double u, Vec2d& position, Vec2d& derivative,
                      ErrorHandler& error) const override;

private:
    // Normalised-frame values (unit spiral) and the start direction.
    Vec2d base_point;
    Vec2d midpoint;
    double scale = 1;
    double circle_radius = 0;
    double bend_length = 0;
    double spiral_length = 0;
    double spiral_angle = 0;
    double sin_start = 0;
    double cos_start = 1;
    double symmetry_angle = 0;
    bool clockwise = false;

    void setup(ErrorHandler& error);
    bool compute(double fraction, double& v);
};

}  // namespace ostra
