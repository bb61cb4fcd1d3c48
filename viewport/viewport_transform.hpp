#pragma once

#include <cstdint>

#include "core/units.hpp"
#include "viewport/viewport_scene.hpp"

namespace ostra {

// Axis-aligned box of doubles in micrometres: minimum corner, then maximum corner.
struct BoxD {
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
    friend bool operator==(const BoxD&, const BoxD&) = default;
};

// Map of a cell's frame to the world: (x, y) -> (m00·x + m01·y + tx, m10·x + m11·y + ty),
// micrometres.
struct ViewportTransform {
    double m00 = 1.0, m01 = 0.0, m10 = 0.0, m11 = 1.0, tx = 0.0, ty = 0.0;

    double determinant() const { return m00 * m11 - m01 * m10; }
};

// Determinants at or below this magnitude cannot be inverted (2^-52).
inline constexpr double viewport_singular_determinant = 2.220446049250313e-16;

// Linear part of a placement: reflect y, scale, then rotate; no translation.
ViewportTransform placement_matrix(const ViewportPlacement& placement);

// T·O with the translation T applied to (a, b); O's own translation is ignored.
ViewportTransform compose_placement(const ViewportTransform& t, const ViewportTransform& o,
                                    double a, double b);

// Box of the four mapped corners; a NaN never replaces a number after the first corner.
BoxD transform_box(const BoxD& box, const ViewportTransform& t);

// Box in the occurrence's frame covering a world box; a singular transform gives a box of a
// quarter of the largest double on each side.
BoxD invert_box(const ViewportTransform& t, const BoxD& world);

// A lattice with axis-aligned steps and origin and steps on whole database units.
bool axis_aligned_integral_grid(const ViewportPlacement& placement);

// Closed-box overlap; NaN meets nothing.
inline bool boxes_meet(const BoxD& a, const BoxD& b) {
    return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// Scene box (database units) in micrometres.
inline BoxD box_in_micrometres(const Box& box) {
    return {to_micrometres(box.min.x()), to_micrometres(box.min.y()), to_micrometres(box.max.x()),
            to_micrometres(box.max.y())};
}

}  // namespace ostra
