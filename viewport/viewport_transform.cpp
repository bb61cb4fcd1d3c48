/*
 * Builds the affine maps that place a cell occurrence in the world and carries boxes through them
 * in both directions. placement_matrix gives the linear part, and compose_placement stacks it onto
 * a parent transform at an offset. transform_box and invert_box map the four corners of a box and
 * gather them through CornerBox into an axis-aligned box.
 */
#include "viewport/viewport_transform.hpp"

#include <cmath>
#include <numbers>

namespace ostra {

ViewportTransform placement_matrix(const ViewportPlacement& placement) {
    const double s = placement.scaling;
    // Reflection negates only the second column, so y is flipped before rotation.
    const double sy = placement.x_reflection ? -s : s;
    const double theta = placement.rotation * std::numbers::pi / 180.0;
    const double c = std::cos(theta), sn = std::sin(theta);
    // Example: scaling 2, rotation 90, no reflection gives c≈0 and sn=1, so (1, 0) maps to about
    // (0, 2) and (0, 1) to about (-2, 0).
    return {s * c, -sy * sn, s * sn, sy * c, 0.0, 0.0};
}

ViewportTransform compose_placement(const ViewportTransform& t, const ViewportTransform& o,
                                    double a, double b) {
    // The offset (a, b) passes through T's linear part and is added to T's translation.
    return {t.m00 * o.m00 + t.m01 * o.m10,
            t.m00 * o.m01 + t.m01 * o.m11,
            t.m10 * o.m00 + t.m11 * o.m10,
            t.m10 * o.m01 + t.m11 * o.m11,
            t.tx + (t.m01 * b + t.m00 * a),
            t.ty + (t.m11 * b + t.m10 * a)};
}

namespace {

// Gathers corners with strict comparisons, so a NaN after the first corner changes nothing.
struct CornerBox {
    BoxD box;
    // Lets the first corner seed the box instead of joining with the default zero box.
    bool first = true;
    void add(double x, double y) {
        if (first) {
            box = {x, y, x, y};
            first = false;
            return;
        }
        if (x < box.x0) box.x0 = x;
        if (y < box.y0) box.y0 = y;
        if (x > box.x1) box.x1 = x;
        if (y > box.y1) box.y1 = y;
    }
};

}  // namespace

BoxD transform_box(const BoxD& box, const ViewportTransform& t) {
    // All four corners are needed because a rotation can put any of them at an extreme.
    const double xs[4] = {box.x0, box.x1, box.x1, box.x0};
    const double ys[4] = {box.y0, box.y0, box.y1, box.y1};
    CornerBox result;
    for (int k = 0; k < 4; ++k)
        result.add(t.m00 * xs[k] + t.m01 * ys[k] + t.tx, t.m10 * xs[k] + t.m11 * ys[k] + t.ty);
    return result.box;
}

BoxD invert_box(const ViewportTransform& t, const BoxD& world) {
    const double det = t.determinant();
    if (std::fabs(det) <= viewport_singular_determinant) {
        constexpr double big = 4.4942328371557893e307;
        return {-big, -big, big, big};
    }
    const double xs[4] = {world.x0, world.x1, world.x1, world.x0};
    const double ys[4] = {world.y0, world.y0, world.y1, world.y1};
    CornerBox result;
    for (int k = 0; k < 4; ++k) {
        // Undoes the translation, then applies the inverse matrix as the adjugate divided by the
        // determinant.
        const double u = xs[k] - t.tx, v = ys[k] - t.ty;
        result.add((t.m11 * u - t.m01 * v) / det, (t.m00 * v - t.m10 * u) / det);
    }
    return result.box;
}

bool axis_aligned_integral_grid(const ViewportPlacement& p) {
    // A value is whole when rounding leaves it unchanged.
    auto whole = [](double v) { return v == round_half_away(v); };
    return p.repetition_kind == 0 && p.column_step.y == 0.0 && p.row_step.x == 0.0 &&
           whole(p.grid_origin.x) && whole(p.grid_origin.y) && whole(p.column_step.x) &&
           whole(p.row_step.y);
}

}  // namespace ostra
