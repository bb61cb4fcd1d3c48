#include "geometry/arc_sampling.hpp"

#include <algorithm>
#include <cmath>

#include "core/config_data.hpp"

namespace ostra {

namespace {

constexpr double pi = 3.141592653589793;

// |span| / (2 phi), rounded to nearest with halves up, as an unsigned count. Saturates instead of
// overflowing for absurd spans.
uint64_t rounded_count(double span, double phi) {
    const double n = std::fabs(span) * 0.5 / phi + 0.5;
    if (!(n >= 0.0)) return 0;
    if (n >= 1.8e19) return UINT64_MAX;
    return static_cast<uint64_t>(n);
}

}  // namespace

double half_chord_angle(double radius) {
    const double t = static_cast<double>(current_tolerance());
    const double c = 1.0 - std::fabs(t / radius);
    if (c < -1.0) return pi;
    return std::acos(c);
}

uint64_t arc_segment_count(double span, double radius) {
    return rounded_count(span, half_chord_angle(radius));
}

std::vector<Vector2i> ellipse_points(int64_t radius_x, int64_t radius_y, uint32_t min_evals,
                                     bool reverse) {
    const double r = static_cast<double>(std::max(radius_x, radius_y));
    uint64_t n = rounded_count(2.0 * pi, half_chord_angle(r));
    n = std::max<uint64_t>(n, min_evals);
    n = std::max<uint64_t>(n, 3);
    const double g = (reverse ? -1.0 : 1.0) / static_cast<double>(n);
    const double rx = static_cast<double>(radius_x);
    const double ry = static_cast<double>(radius_y);
    std::vector<Vector2i> points;
    points.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        const double fi = static_cast<double>(i);
        const double angle = ((fi + fi) * pi) * g;
        points.push_back({std::llround(std::cos(angle) * rx), std::llround(std::sin(angle) * ry)});
    }
    return points;
}

std::vector<Vector2i> arc_points(double radius, double a0, double a1, double cx, double cy) {
    uint64_t n = rounded_count(a1 - a0, half_chord_angle(radius));
    n = std::max<uint64_t>(n, 2);
    const double f = 1.0 / static_cast<double>(n - 1);
    std::vector<Vector2i> points;
    points.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        const double k = static_cast<double>(i) * f;
        const double t = k * a1 + (1.0 - k) * a0;
        points.push_back(
            {std::llround(std::cos(t) * radius + cx), std::llround(std::sin(t) * radius + cy)});
    }
    return points;
}

double ellipse_parametric_angle(double angle, double radius_x, double radius_y) {
    if (angle == 0.0 || angle == pi || radius_x == radius_y) return angle;
    double w = std::fmod(pi + angle, 2.0 * pi);
    if (w < 0.0) w += 2.0 * pi;
    return angle - (w - pi) +
           std::atan2(std::sin(angle) * radius_x, std::cos(angle) * radius_y);
}

std::vector<Vector2i> elliptic_arc_points(uint32_t min_evals, double radius_x, double radius_y,
                                          double a0, double a1) {
    const double r = std::max(radius_x, radius_y);
    uint64_t n = rounded_count(a1 - a0, half_chord_angle(r));
    n = std::max<uint64_t>(n, min_evals);
    n = std::max<uint64_t>(n, 2);
    const double t0 = ellipse_parametric_angle(a0, radius_x, radius_y);
    const double t1 = ellipse_parametric_angle(a1, radius_x, radius_y);
    const double f = 1.0 / static_cast<double>(n - 1);
    std::vector<Vector2i> points;
    points.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        const double k = static_cast<double>(i) * f;
        const double t = k * t1 + (1.0 - k) * t0;
        points.push_back(
            {std::llround(std::cos(t) * radius_x), std::llround(std::sin(t) * radius_y)});
    }
    return points;
}

bool axis_aligned_box(const std::vector<Vector2i>& ring, Box& box) {
    if (ring.size() != 4) return false;
    const Vector2i& p0 = ring[0];
    const Vector2i& p1 = ring[1];
    const Vector2i& p2 = ring[2];
    const Vector2i& p3 = ring[3];
    const bool vertical_first =
        p0[0] == p1[0] && p1[1] == p2[1] && p2[0] == p3[0] && p3[1] == p0[1];
    const bool horizontal_first =
        p0[1] == p1[1] && p1[0] == p2[0] && p2[1] == p3[1] && p3[0] == p0[0];
    if (!vertical_first && !horizontal_first) return false;
    box = Box({std::min(p0[0], p2[0]), std::min(p0[1], p2[1])},
              {std::max(p0[0], p2[0]), std::max(p0[1], p2[1])});
    return true;
}

bool fit_circle(const std::vector<Vector2i>& ring, int64_t& radius, Vector2i& center) {
    using real = long double;
    const std::size_t n = ring.size();
    if (n < 5 || current_tolerance() <= 0) return false;

    // Cheap exact refusal first: every vertex of an accepted ring lies within radius + tolerance
    // of the centre, so the radius is at least half the larger extent less the tolerance (and
    // the rounding of radius and centre); fewer vertices than that radius needs never pass.
    int64_t lo[2] = {ring[0][0], ring[0][1]}, hi[2] = {ring[0][0], ring[0][1]};
    for (const Vector2i& p : ring)
        for (int axis = 0; axis < 2; ++axis) {
            lo[axis] = std::min(lo[axis], p[axis]);
            hi[axis] = std::max(hi[axis], p[axis]);
        }
    const __int128 extent = std::max(__int128(hi[0]) - lo[0], __int128(hi[1]) - lo[1]);
    const double least_radius = static_cast<double>(extent) * (0.5 - 1e-12) -
                                static_cast<double>(current_tolerance()) - 2.0;
    if (least_radius > 0 && n < arc_segment_count(2.0 * pi, least_radius)) return false;

    real mx = 0, my = 0;
    for (const Vector2i& p : ring) {
        mx += static_cast<real>(p[0]);
        my += static_cast<real>(p[1]);
    }
    mx /= static_cast<real>(n);
    my /= static_cast<real>(n);

    real sxx = 0, syy = 0, sxy = 0, sxd = 0, syd = 0;
    for (const Vector2i& p : ring) {
        const real dx = static_cast<real>(p[0]) - mx;
        const real dy = static_cast<real>(p[1]) - my;
        const real d = dx * dx + dy * dy;
        sxx += dx * (dx * 4);
        syy += dy * (dy * 4);
        sxy += dy * (dx * 4);
        sxd += d * (dx * 2);
        syd += d * (dy * 2);
    }
    const real e = sxx * syy - sxy * sxy;
    const real scale = std::fabs(sxx * syy) + std::fabs(sxy * sxy);
    if (scale == 0 || scale * 1e-8L >= std::fabs(e)) return false;

    const real cx = mx + (syy * sxd - sxy * syd) / e;
    const real cy = my + (sxx * syd - sxy * sxd) / e;
    if (!std::isfinite(cx) || !std::isfinite(cy)) return false;

    real mean = 0;
    for (const Vector2i& p : ring)
        mean += std::hypot(static_cast<real>(p[0]) - cx, static_cast<real>(p[1]) - cy);
    mean /= static_cast<real>(n);

    constexpr real limit = 9223372036854775808.0L;  // 2^63
    const real r = std::round(mean);
    const real rcx = std::round(cx);
    const real rcy = std::round(cy);
    if (!std::isfinite(r) || !(r > 0) || !(r < limit) || !(rcx >= -limit) || !(rcx < limit) ||
        !(rcy >= -limit) || !(rcy < limit))
        return false;
    radius = static_cast<int64_t>(r);
    center = {static_cast<int64_t>(rcx), static_cast<int64_t>(rcy)};

    if (n < arc_segment_count(2.0 * pi, static_cast<double>(radius))) return false;

    const double edge =
        (2.0 * static_cast<double>(radius)) * std::sin(pi / static_cast<double>(n)) +
        2.0 * static_cast<double>(current_grid());
    const real edge_squared = static_cast<real>(edge) * static_cast<real>(edge);
    const real tolerance = static_cast<real>(current_tolerance());
    const real ccx = static_cast<real>(center[0]);
    const real ccy = static_cast<real>(center[1]);
    const Vector2i* previous = &ring.back();
    for (const Vector2i& p : ring) {
        const real distance =
            std::hypot(static_cast<real>(p[0]) - ccx, static_cast<real>(p[1]) - ccy);
        if (std::fabs(distance - static_cast<real>(radius)) > tolerance) return false;
        const real ex = static_cast<real>(p[0]) - static_cast<real>((*previous)[0]);
        const real ey = static_cast<real>(p[1]) - static_cast<real>((*previous)[1]);
        if (ex * ex + ey * ey > edge_squared) return false;
        previous = &p;
    }
    return true;
}

}  // namespace ostra
