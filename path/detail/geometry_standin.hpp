#pragma once

// Temporary local versions of the planar transforms, arc sampling, Fresnel integrals and vertex
// cleaning until the planar geometry and core utilities are available.

#include <cstdint>
#include <vector>

#include "path/path_types.hpp"

namespace ostra::detail {

uint64_t arc_segment_count(double span, double radius);
std::vector<Vec2i> arc_points(double radius, double a0, double a1, double cx, double cy);
double ellipse_parametric_angle(double a, double rx, double ry);

bool is_congruent(double a, double b, double period);
Vec2i transform_point(const Vec2i& p, const Vec2i& translation, bool x_reflection, double rotation,
                      double magnification);
std::vector<Vec2i> transform_points(const std::vector<Vec2i>& points, const Vec2i& translation,
                                    bool x_reflection, double rotation, double magnification);
Vec2d transform_point_double(const Vec2d& p, bool x_reflection, const Vec2d& translation,
                             double rotation, double magnification);

void fresnel_integrals(double x, double& sf, double& cf, double& s, double& c);

uint64_t remove_repeated_vertices(std::vector<Vec2i>& ring);

}  // namespace ostra::detail
