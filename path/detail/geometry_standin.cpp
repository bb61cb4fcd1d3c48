/*
 * Produces the integer layout points and angles that paths are built from. Arc sampling sizes its
 * chords from the configured tolerance through chord_half_angle, so arc_points and
 * arc_segment_count agree for one arc. Both transforms share an exact quarter-turn branch for
 * magnification 1 and rotations that are multiples of 90 degrees, and otherwise reflect, scale,
 * rotate and translate in doubles. The Fresnel integrals switch from a power series near zero to
 * an asymptotic form, and remove_repeated_vertices cleans a closed ring in place.
 */
#include "path/detail/geometry_standin.hpp"

#include <cmath>

#include "path/detail/path_core.hpp"

namespace ostra::detail {
namespace {

constexpr double pi = 3.141592653589793;

// Gives the half-angle θ at which a chord's sagitta r(1 - cos θ) equals the tolerance, so a chord
// spanning 2θ strays at most the tolerance from the arc. A tolerance above twice the radius, or a
// zero radius with a zero tolerance (NaN), returns pi.
double chord_half_angle(double radius) {
    double t = double(config_tolerance());
    double arg = 1.0 - std::fabs(t / radius);
    if (arg < -1.0 || std::isnan(arg)) return pi;
    return std::acos(arg);
}

}  // namespace

uint64_t arc_segment_count(double span, double radius) {
    // Rounds the span divided by 2θ. For example, a tolerance equal to the radius gives θ = pi/2,
    // so a half-turn gives pi·0.5/(pi/2) + 0.5 = 1.5, truncated to 1.
    return uint64_t(std::fabs(span) * 0.5 / chord_half_angle(radius) + 0.5);
}

std::vector<Vec2i> arc_points(double radius, double a0, double a1, double cx, double cy) {
    // This is the same count as arc_segment_count, used here as a number of points. It is held to
    // at least 2, so both ends appear, and at most 2^24.
    uint64_t n = uint64_t(std::fabs(a1 - a0) * 0.5 / chord_half_angle(radius) + 0.5);
    if (n < 2) n = 2;
    if (n > (uint64_t(1) << 24)) n = uint64_t(1) << 24;
    std::vector<Vec2i> result;
    result.reserve(n);
    double f = 1.0 / double(n - 1);
    for (uint64_t i = 0; i < n; i++) {
        double k = double(i) * f;
        // The points run evenly from a0 to a1, both included: i = n - 1 gives k = 1 and exactly
        // a1.
        double t = k * a1 + (1 - k) * a0;
        result.push_back({std::llround(std::cos(t) * radius + cx),
                          std::llround(std::sin(t) * radius + cy)});
    }
    return result;
}

double ellipse_parametric_angle(double a, double rx, double ry) {
    // Maps a polar angle to the ellipse's parametric angle t, with tan t = (rx/ry) tan a. A
    // circle, and the angles 0 and pi, map to themselves.
    if (a == 0 || a == pi || rx == ry) return a;
    double w = std::fmod(pi + a, 2 * pi);
    if (w < 0) w += 2 * pi;
    // a - (w - pi) is the multiple of 2pi that lies within [-pi, pi) of a, so the atan2 result
    // stays in a's own turn. For example, a = 2pi + 0.1 gives w = pi + 0.1 and a base of 2pi.
    return a - (w - pi) + std::atan2(std::sin(a) * rx, std::cos(a) * ry);
}

bool is_congruent(double a, double b, double period) {
    // Returns true when a and b differ by whole periods, within 1e-16 on either side of the wrap.
    double d = std::fmod(std::fabs(a - b), period);
    return d < 1e-16 || period - d < 1e-16;
}

namespace {

template <typename T>
bool quarter_turn(const Vector<T, 2>& p, const Vector<T, 2>& t, bool x_reflection, double rotation,
                  double magnification, Vector<T, 2>& out) {
    // Applies only to a magnification of exactly 1 and a rotation within 1e-16 of a multiple of 90
    // degrees. It computes in T, so integer points stay exact without rounding.
    if (!(magnification == 1.0)) return false;
    long long k = std::llround(rotation / 90);
    if (!(std::fabs(double(k) * 90 - rotation) < 1e-16)) return false;
    T yr = x_reflection ? -p.y() : p.y();
    // Reflection negates y before rotating. Because k % 4 keeps the sign of k, -1 and 3 both reach
    // default, which is a 270-degree turn.
    switch (k % 4) {
        case 0:
            out = {t.x() + p.x(), t.y() + yr};
            break;
        case 1:
        case -3:
            out = {t.x() - yr, t.y() + p.x()};
            break;
        case 2:
        case -2:
            out = {t.x() - p.x(), t.y() - yr};
            break;
        default:
            out = {t.x() + yr, t.y() - p.x()};
            break;
    }
    return true;
}

Vec2d general_transform(double x, double y, double tx, double ty, bool x_reflection,
                        double rotation, double m) {
    double angle = (rotation / 180) * pi;
    double s = std::sin(angle), c = std::cos(angle);
    double mx = m * x;
    double my = ((x_reflection ? -1.0 : 1.0) * m) * y;
    return {(c * mx + tx) - s * my, (s * mx + ty) + c * my};
}

}  // namespace

Vec2i transform_point(const Vec2i& p, const Vec2i& translation, bool x_reflection, double rotation,
                      double magnification) {
    Vec2i out;
    if (quarter_turn(p, translation, x_reflection, rotation, magnification, out)) return out;
    // Any other rotation or magnification is computed in doubles, and each coordinate is rounded
    // to the nearest integer, with halves away from zero.
    Vec2d r = general_transform(double(p.x()), double(p.y()), double(translation.x()),
                                double(translation.y()), x_reflection, rotation, magnification);
    return {std::llround(r.x()), std::llround(r.y())};
}

std::vector<Vec2i> transform_points(const std::vector<Vec2i>& points, const Vec2i& translation,
                                    bool x_reflection, double rotation, double magnification) {
    std::vector<Vec2i> result;
    result.reserve(points.size());
    for (const auto& p : points)
        result.push_back(transform_point(p, translation, x_reflection, rotation, magnification));
    return result;
}

// Takes x_reflection before translation, unlike transform_point, and returns unrounded doubles.
Vec2d transform_point_double(const Vec2d& p, bool x_reflection, const Vec2d& translation,
                             double rotation, double magnification) {
    Vec2d out;
    if (quarter_turn(p, translation, x_reflection, rotation, magnification, out)) return out;
    return general_transform(p.x(), p.y(), translation.x(), translation.y(), x_reflection, rotation,
                             magnification);
}

void fresnel_integrals(double x, double& sf, double& cf, double& s, double& c) {
    double a = (1.5707963267948966 * x) * x;
    s = std::sin(a);
    c = std::cos(a);
    // Near zero the cosine integral is x·p(t) and the sine integral is x^3·q(t), where p and q are
    // polynomials in t = x^4.
    if (std::fabs(x) <= 1.6) {
        double t = ((x * x) * x) * x;
        double p =
            1 + t * (-0.24674011 +
                     t * (0.02818550088 +
                          t * (-0.001604883136 +
                               t * (5.407413381e-5 +
                                    t * (-1.200097256e-6 +
                                         t * (1.884349912e-8 +
                                              t * (-2.202276925e-10 +
                                                   t * (1.989685792e-12 +
                                                        t * (-1.430918973e-14 +
                                                             t * (8.384729705e-17 +
                                                                  t * (-4.079981449e-19)))))))))));
        double q =
            0.5235987756 +
            t * (-0.09228058536 +
                 t * (0.007244784204 +
                      t * (-0.0003121169424 +
                           t * (8.444272884e-6 +
                                t * (-1.56471445e-7 +
                                     t * (2.108212193e-9 +
                                          t * (-2.157430681e-11 +
                                               t * (1.733410209e-13 +
                                                    t * (-1.122324479e-15 +
                                                         t * (5.980053239e-18 +
                                                              t * (-2.667871363e-20)))))))))));
        cf = x * p;
        sf = x * x * x * q;
        return;
    }
    // Farther out, both integrals approach ±0.5 with the sign of x, corrected by f and g (series
    // in u = 1/x) weighted by s and c.
    double u = 1 / x;
    double d = u * u;
    double h = x < 0 ? -0.5 : 0.5;
    double f =
        u * (0.318309844 +
             d * (9.34626e-08 +
                  d * (-0.09676631 +
                       d * (0.000606222 +
                            d * (0.325539361 +
                                 d * (0.325206461 +
                                      d * (-7.450551455 +
                                           d * (32.20380908 +
                                                d * (-78.8035274 +
                                                     d * (118.5343352 +
                                                          d * (-102.4339798 +
                                                               d * 39.06207702)))))))))));
    double g =
        u * d *
        (0.101321519 +
         d * (-4.07292e-05 +
              d * (-0.152068115 +
                   d * (-0.046292605 +
                        d * (1.622793598 +
                             d * (-5.199186089 +
                                  d * (7.477942354 +
                                       d * (-0.695291507 +
                                            d * (-15.10996796 +
                                                 d * (22.28401942 - d * 10.89968491))))))))));
    cf = h + f * s - g * c;
    sf = h - f * c - g * s;
}

// Compacts consecutive equal points in place, then drops a last point equal to the first, since
// the ring closes on its own, and returns how many went. For example, A A B C A becomes A B C,
// with 2 removed.
uint64_t remove_repeated_vertices(std::vector<Vec2i>& ring) {
    if (ring.size() < 2) return 0;
    size_t kept = 1;
    for (size_t i = 1; i < ring.size(); i++)
        if (ring[i] != ring[kept - 1]) ring[kept++] = ring[i];
    if (kept >= 2 && ring[kept - 1] == ring[0]) kept--;
    uint64_t removed = ring.size() - kept;
    ring.resize(kept);
    return removed;
}

}  // namespace ostra::detail
