#pragma once

#include <cmath>

#include "path/path_section.hpp"

namespace ostra {

// Circular or elliptical arc (kind 1) about center, from the polar angle initial_angle to
// final_angle (degrees; counter-clockwise when the final angle is larger). endpoint_delta is added
// in proportion to u so that the arc can end exactly on a requested point.
class ArcPathSection : public PathSection {
public:
    Vec2d endpoint_delta;
    Vec2d radius;
    Vec2d center;
    double initial_angle;
    double final_angle;
    double rotation;

    // Full constructor (readers and copies).
    ArcPathSection(const Vec2d& endpoint_delta_, const Vec2d& radius_, const Vec2d& center_,
                   double initial_angle_, double final_angle_, double rotation_,
                   uint32_t min_evals_, uint32_t max_evals_,
                   std::shared_ptr<PathInterpolator> width_,
                   std::shared_ptr<PathInterpolator> offset_);
    // An arc starting at start.
    ArcPathSection(const Vec2i& start, const Vec2i& radii, double initial_angle_,
                   double final_angle_, double rotation_, uint32_t min_evals_,
                   uint32_t max_evals_, std::shared_ptr<PathInterpolator> width_,
                   std::shared_ptr<PathInterpolator> offset_);
    // An arc starting at start and ending exactly at endpoint.
    ArcPathSection(const Vec2i& endpoint, const Vec2i& start, const Vec2i& radii,
                   double initial_angle_, double final_angle_, double rotation_,
                   uint32_t min_evals_, uint32_t max_evals_,
                   std::shared_ptr<PathInterpolator> width_,
                   std::shared_ptr<PathInterpolator> offset_);

    std::shared_ptr<PathSection> copy() const override;
    void transform(const Vec2i& translation, double rotation, double magnification,
                   bool x_reflection, ErrorHandler& error) override;
    std::string to_string() const override;
    bool circular_line(double width_factor, double offset_factor,
                       detail::CircularLine& line) const override;
    void centre_point(double u, Vec2d& position, Vec2d& derivative,
                      ErrorHandler& error) const override;
    // The arithmetic of centre_point, inline for the sampler: the parametric angle at u, and
    // the point and derivative from its cosine and sine.
    double arc_angle(double u) const { return t1 * u + (1 - u) * t0; }
    void arc_point(double u, Vec2d& position, Vec2d& derivative) const {
        const double th = arc_angle(u);
        arc_point(u, std::cos(th), std::sin(th), position, derivative);
    }
    void arc_point(double u, double cos_th, double sin_th, Vec2d& position,
                   Vec2d& derivative) const {
        double a = radius.x() * cos_th, b = radius.y() * sin_th;
        double cr = cos_rotation, sr = sin_rotation, dt = t1 - t0;
        position = Vec2d{endpoint_delta.x() * u + (cr * a + center.x() - sr * b),
                         u * endpoint_delta.y() + (b * cr + (a * sr + center.y()))};
        derivative = Vec2d{cr * dt * (-radius.x() * sin_th) - sr * dt * radius.y() * cos_th,
                           cr * dt * radius.y() * cos_th + sr * dt * (-radius.x() * sin_th)};
    }

private:
    double t0 = 0, t1 = 0, cos_rotation = 1, sin_rotation = 0;

    void derive();
    // Ellipse point at parametric angle t relative to the centre.
    Vec2d ellipse_offset(double t) const;
    void raise_min_evals(uint32_t requested);
};

std::shared_ptr<ArcPathSection> make_arc_path_section(const Vec2i& start, const Vec2i& radii,
                                                      double initial_angle, double final_angle,
                                                      double rotation, uint32_t min_evals,
                                                      uint32_t max_evals,
                                                      std::shared_ptr<PathInterpolator> width,
                                                      std::shared_ptr<PathInterpolator> offset);

}  // namespace ostra
