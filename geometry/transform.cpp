/*
 * Applies the similarity transforms of placements (magnify, mirror in the x axis, rotate,
 * translate) to integer and double points. When the magnification is exactly 1 and the rotation is
 * a multiple of 90 degrees, every entry point takes an exact swap-and-negate path. All other
 * transforms go through one double formula with a fixed order of operations. The checked variants
 * detect results beyond the 64-bit range, either in 128-bit integers or by comparing unrounded
 * doubles, and only then round.
 */
#include "geometry/transform.hpp"

#include <cmath>

#include "core/units.hpp"

namespace ostra {

namespace {

constexpr double pi = 3.141592653589793;

// The quarter turn that applies to this transform, if any: only for a magnification of exactly
// 1. The index is reduced to -3..3 with the sign of k kept.
bool exact_quarter(double rotation, double magnification, int64_t& quarter) {
    // Written as !(==) so that a NaN magnification also takes the general path.
    if (!(magnification == 1.0)) return false;
    int64_t k;
    if (!quarter_turn(rotation, k)) return false;
    // C++ remainder keeps the dividend's sign: k = 7 gives 3 and k = -5 gives -1, so turn_quarter
    // lists each turn under both signs.
    quarter = k % 4;
    return true;
}

template <typename T>
Vector<T, 2> turn_quarter(const Vector<T, 2>& p, const Vector<T, 2>& t, bool x_reflection,
                          int64_t quarter) {
    const T x = p[0];
    // The mirror is applied before the turn. For example, quarter 1 maps (x, y) to (-y, x), so (2,
    // 1) translated by (10, 0) becomes (9, 2).
    const T y = x_reflection ? -p[1] : p[1];
    switch (quarter) {
        case 1:
        case -3:
            return {t[0] - y, t[1] + x};
        case 2:
        case -2:
            return {t[0] - x, t[1] - y};
        case 3:
        case -1:
            return {t[0] + y, t[1] - x};
        default:
            return {t[0] + x, t[1] + y};
    }
}

// The general similarity transform in doubles, evaluated in a fixed order so that every caller
// rounds the same values.
Vector2d turn_general(double x, double y, double tx, double ty, bool x_reflection,
                      double rotation, double magnification) {
    const double angle = (rotation / 180.0) * pi;
    const double s = std::sin(angle);
    const double c = std::cos(angle);
    const double signed_m = (x_reflection ? -1.0 : 1.0) * magnification;
    const double mx = magnification * x;
    const double my = signed_m * y;
    // Computes x' = c·m·x − s·m'·y + tx and y' = s·m·x + c·m'·y + ty, where m' carries the
    // reflection's sign.
    return {(c * mx + tx) - s * my, (s * mx + ty) + c * my};
}

}  // namespace

bool is_congruent(double a, double b, double period) {
    // A difference just below a full period counts as congruent too; a = 359.99…, b = 0 with
    // period 360 leaves d close to 360.
    const double d = std::fmod(std::fabs(a - b), period);
    return d < 1e-16 || period - d < 1e-16;
}

bool quarter_turn(double rotation, int64_t& k) {
    if (rotation == 0.0) {  // the common case, without the division and rounding
        k = 0;
        return true;
    }
    const double scaled = rotation / 90.0;
    // The bound keeps the scaled value below the int64 maximum (about 9.22e18), so llround cannot
    // overflow.
    if (!std::isfinite(scaled) || std::fabs(scaled) > 9.2e18) return false;
    const int64_t candidate = std::llround(scaled);
    // Near 90 degrees doubles lie about 1.4e-14 apart, more than the tolerance, so at such
    // magnitudes only exact multiples pass.
    if (!(std::fabs(static_cast<double>(candidate) * 90.0 - rotation) < 1e-16)) return false;
    k = candidate;
    return true;
}

Vector2i transform_point(const Vector2i& point, const Vector2i& translation, bool x_reflection,
                         double rotation, double magnification) {
    int64_t quarter;
    if (exact_quarter(rotation, magnification, quarter))
        return turn_quarter(point, translation, x_reflection, quarter);
    const Vector2d r = turn_general(static_cast<double>(point[0]), static_cast<double>(point[1]),
                                    static_cast<double>(translation[0]),
                                    static_cast<double>(translation[1]), x_reflection, rotation,
                                    magnification);
    // Beyond the long long range llround gives an unspecified value; transform_point_checked
    // exists for callers that must detect this.
    return {std::llround(r[0]), std::llround(r[1])};
}

bool transform_point_checked(const Vector2i& point, const Vector2i& translation, bool x_reflection,
                             double rotation, double magnification, Vector2i& result) {
    int64_t quarter;
    if (exact_quarter(rotation, magnification, quarter)) {
        return narrowed(turn_quarter(widened(point), widened(translation), x_reflection, quarter),
                        result);
    }
    const Vector2d r = turn_general(static_cast<double>(point[0]), static_cast<double>(point[1]),
                                    static_cast<double>(translation[0]),
                                    static_cast<double>(translation[1]), x_reflection, rotation,
                                    magnification);
    // The range is tested before rounding, because llround of an out-of-range value has no defined
    // result.
    if (!fits_coordinate_range(r[0]) || !fits_coordinate_range(r[1])) return false;
    result = {std::llround(r[0]), std::llround(r[1])};
    return true;
}

double direction_turn(double rotation, double magnification) {
    // For example, rotation 30 with magnification -2 turns directions by 210 degrees.
    return magnification < 0 ? rotation + 180.0 : rotation;
}

bool placed_origin(const WidePoint& origin, const Vector2i& translation, bool x_reflection,
                   double rotation, double magnification, Vector2i& result) {
    int64_t quarter;
    if (exact_quarter(rotation, magnification, quarter))
        return narrowed(turn_quarter(origin, widened(translation), x_reflection, quarter), result);
    const double angle = rotation / 180.0 * pi;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double x = static_cast<double>(origin[0]);
    const double y = (x_reflection ? -1.0 : 1.0) * static_cast<double>(origin[1]);
    // The offset is rounded before the translation is added. The translation then joins in exact
    // wide integers rather than in doubles, which lose units at large coordinates.
    const double dx = (c * x - s * y) * magnification;
    const double dy = (y * c + s * x) * magnification;
    if (!fits_coordinate_range(dx) || !fits_coordinate_range(dy)) return false;
    return narrowed(widened(translation) + WidePoint(std::llround(dx), std::llround(dy)), result);
}

std::vector<Vector2i> transform_points(const std::vector<Vector2i>& points,
                                       const Vector2i& translation, bool x_reflection,
                                       double rotation, double magnification) {
    std::vector<Vector2i> result = points;
    transform_points_in_place(result, translation, x_reflection, rotation, magnification);
    return result;
}

void transform_points_in_place(std::vector<Vector2i>& points, const Vector2i& translation,
                               bool x_reflection, double rotation, double magnification) {
    int64_t quarter;
    // The quarter-turn test is made once for the whole list, not once per point.
    if (exact_quarter(rotation, magnification, quarter)) {
        for (Vector2i& p : points) p = turn_quarter(p, translation, x_reflection, quarter);
        return;
    }
    for (Vector2i& p : points)
        p = transform_point(p, translation, x_reflection, rotation, magnification);
}

Vector2d transform_point_double(const Vector2d& point, bool x_reflection,
                                const Vector2d& translation, double rotation,
                                double magnification) {
    int64_t quarter;
    // Taking the same quarter-turn path as the integer version makes double results match exact
    // integer turns.
    if (exact_quarter(rotation, magnification, quarter))
        return turn_quarter(point, translation, x_reflection, quarter);
    return turn_general(point[0], point[1], translation[0], translation[1], x_reflection, rotation,
                        magnification);
}

std::vector<Vector2d> transform_points_double(const std::vector<Vector2d>& points,
                                              bool x_reflection, const Vector2d& translation,
                                              double rotation, double magnification) {
    std::vector<Vector2d> result;
    result.reserve(points.size());
    for (const Vector2d& p : points)
        result.push_back(
            transform_point_double(p, x_reflection, translation, rotation, magnification));
    return result;
}

}  // namespace ostra
