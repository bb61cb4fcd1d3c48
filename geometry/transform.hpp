#pragma once

#include <cstdint>
#include <vector>

#include "core/units.hpp"
#include "core/vector.hpp"

namespace ostra {

// True when a and b are equal modulo the period, within an absolute 1e-16 (NaN never is).
bool is_congruent(double a, double b, double period);

// When `rotation` (degrees) lies within 1e-16 of a multiple of 90, stores that multiple's index
// (rotation / 90, rounded half away from zero) in `k` and returns true.
bool quarter_turn(double rotation, int64_t& k);

// The point magnified, mirrored across the x axis when `x_reflection` is set, rotated about the
// origin by `rotation` degrees and translated, all in database units. Quarter turns with a
// magnification of exactly 1 are exact integer arithmetic; otherwise results are rounded to the
// nearest unit, halves away from zero.
Vector2i transform_point(const Vector2i& point, const Vector2i& translation, bool x_reflection,
                         double rotation, double magnification);

// `transform_point` into `result`; false, leaving `result` alone, where a coordinate of the
// point leaves the 64-bit range (which transform_point wraps): quarter turns are worked out in
// 128 bits, other transforms compare their unrounded results with the range's ends.
bool transform_point_checked(const Vector2i& point, const Vector2i& translation, bool x_reflection,
                             double rotation, double magnification, Vector2i& result);

// The turn (degrees) that a transform gives directions, such as those of ports: its rotation, and
// half a turn more for a negative magnification, which scales by its magnitude and turns by 180
// degrees.
double direction_turn(double rotation, double magnification);

// The origin of a placement (a label's or a reference's) moved by a transform into `result`:
// magnified, mirrored across the x axis and turned about (0, 0), that offset rounded to the
// nearest units (halves away from zero) and only then translated, unlike `transform_point`;
// exact integer quarter turns when the magnification is exactly 1. The origin may lie beyond the
// range (a difference of coordinates). False, leaving `result` alone, where the offset or the
// moved origin is no coordinate.
bool placed_origin(const WidePoint& origin, const Vector2i& translation, bool x_reflection,
                   double rotation, double magnification, Vector2i& result);

// `transform_point` applied to every point; same length and order.
std::vector<Vector2i> transform_points(const std::vector<Vector2i>& points,
                                       const Vector2i& translation, bool x_reflection,
                                       double rotation, double magnification);
// transform_points applied to the points where they are.
void transform_points_in_place(std::vector<Vector2i>& points, const Vector2i& translation,
                               bool x_reflection, double rotation, double magnification);

// The same transform on double points, without rounding.
Vector2d transform_point_double(const Vector2d& point, bool x_reflection,
                                const Vector2d& translation, double rotation,
                                double magnification);

std::vector<Vector2d> transform_points_double(const std::vector<Vector2d>& points,
                                              bool x_reflection, const Vector2d& translation,
                                              double rotation, double magnification);

}  // namespace ostra
