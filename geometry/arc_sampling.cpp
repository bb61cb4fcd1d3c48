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

// The samplers round cos and sin of each sample angle, scaled and offset, to integers. They take
// the two values from a rotation by the angle step, restarted from std::cos and std::sin every
// `restart` samples, and evaluate std::cos or std::sin again only where a rounding boundary lies
// within reach of the rotated value, so the points are those of std::cos and std::sin bit for
// bit. After k steps the rotated values stray from the cos and sin of the sample angle by at most
// k * 7e-16 from the rounding of the rotation, plus the angle by which the k steps miss the
// sample angle: the angles round to within 1.2e-15 of the largest angle, so the step to
// (2k + 2) times that. rotation_error bounds both for `restart` steps with a margin of ten.
constexpr uint64_t restart = 32;

double rotation_error(double largest_angle) {
    return 2e-13 + 1e-12 * largest_angle;
}

// llround(trig * scale + offset), trig being the value that exact() returns and approx a value
// within error of it: taken from approx when no rounding boundary (an odd multiple of 1/2) lies
// within reach of it. The reach covers the rounding of the product and the sum as well. Below
// 2^62 the value less its truncation is exact, and halves round away from zero as llround does.
template <typename Exact>
int64_t round_sample(double approx, double error, double scale, double offset, Exact exact) {
    const double value = approx * scale + offset;
    const double reach =
        2.0 * (error * std::fabs(scale) + 0x1p-50 * (std::fabs(scale) + std::fabs(offset)));
    if (std::fabs(value) < 0x1p62) {
        const int64_t whole = static_cast<int64_t>(value);
        const double rest = value - static_cast<double>(whole);
        if (std::fabs(std::fabs(rest) - 0.5) > reach)
            return whole + (rest > 0.5) - (rest < -0.5);
    }
    return std::llround(exact() * scale + offset);
}

// Calls emit(t, c, s, error) for the n angles t = angle(i) in order, with (c, s) within error
// of (std::cos(t), std::sin(t)); largest_angle bounds |angle(i)|.
template <typename Angle, typename Emit>
void rotate_samples(uint64_t n, Angle angle, double largest_angle, Emit emit) {
    double step_c = 1.0;
    double step_s = 0.0;
    if (n > 1) {
        const double step = angle(1) - angle(0);
        step_c = std::cos(step);
        step_s = std::sin(step);
    }
    const double error = rotation_error(largest_angle);
    double c = 1.0;
    double s = 0.0;
    for (uint64_t i = 0; i < n; ++i) {
        const double t = angle(i);
        if (i % restart == 0) {
            c = std::cos(t);
            s = std::sin(t);
            emit(t, c, s, 0.0);
            continue;
        }
        const double next_c = c * step_c - s * step_s;
        s = s * step_c + c * step_s;
        c = next_c;
        emit(t, c, s, error);
    }
}

// Appends llround(cos(t) * scale_x + offset_x), llround(sin(t) * scale_y + offset_y) for the n
// angles t = angle(i).
template <typename Angle>
void append_samples(std::vector<Vector2i>& points, uint64_t n, Angle angle,
                    double largest_angle, double scale_x, double scale_y, double offset_x,
                    double offset_y) {
    rotate_samples(n, angle, largest_angle, [&](double t, double c, double s, double error) {
        points.push_back(
            {round_sample(c, error, scale_x, offset_x, [t] { return std::cos(t); }),
             round_sample(s, error, scale_y, offset_y, [t] { return std::sin(t); })});
    });
}

// The mean distance of the ring's vertices from (cx, cy), rounded to nearest, halves away from
// zero: as the sum of the extended-precision distances (hypot) would give it. The sum in double
// differs from that one by less than (n + 8) units of its last place (both sums round each term
// and each addition, the double one also the differences); where no rounding boundary lies
// within that reach it decides, else the extended sum is made.
long double rounded_mean_distance(const std::vector<Vector2i>& ring, long double cx,
                                  long double cy) {
    const std::size_t n = ring.size();
    double sum = 0.0;
    for (const Vector2i& p : ring) {
        const double dx = static_cast<double>(static_cast<long double>(p[0]) - cx);
        const double dy = static_cast<double>(static_cast<long double>(p[1]) - cy);
        sum += std::sqrt(dx * dx + dy * dy);
    }
    const double mean = sum / static_cast<double>(n);
    const double reach = static_cast<double>(n + 8) * 0x1p-52 * mean;
    if (std::isfinite(mean) && mean < 0x1p62) {
        const double low = std::round(mean - reach);
        if (low == std::round(mean + reach)) return low;
    }
    long double exact = 0;
    for (const Vector2i& p : ring)
        exact += std::hypot(static_cast<long double>(p[0]) - cx,
                            static_cast<long double>(p[1]) - cy);
    return std::round(exact / static_cast<long double>(n));
}

// Whether a vertex lies within the tolerance of the radius, |hypot(p - center) - radius| <=
// tolerance in extended precision, decided exactly from squared integer distances for radii
// below 2^29: a squared distance at least 1 inside the squares of radius ± tolerance puts the
// distance further inside those bounds than the 64-bit mantissa can blur. Vertices that this
// does not settle (holds is false) take the extended-precision test.
class DistanceBand {
   public:
    DistanceBand(int64_t radius, int64_t tolerance) {
        constexpr int64_t reach = int64_t(1) << 29;
        if (radius <= 0 || tolerance <= 0 || radius >= reach || tolerance >= reach ||
            radius + tolerance >= reach)
            return;
        const int64_t outer = radius + tolerance;
        const int64_t inner = radius - tolerance;
        highest = outer * outer - 1;
        lowest = inner > 0 ? inner * inner + 1 : 0;
        bound = outer;
    }

    bool holds(const Vector2i& p, const Vector2i& center) const {
        const __int128 dx = __int128(p[0]) - center[0];
        const __int128 dy = __int128(p[1]) - center[1];
        if (dx > bound || dx < -bound || dy > bound || dy < -bound) return false;
        const int64_t d = static_cast<int64_t>(dx * dx + dy * dy);
        return d >= lowest && d <= highest;
    }

   private:
    int64_t highest = -1;
    int64_t lowest = 0;
    int64_t bound = -1;
};

// cos and sin of the ring angles of ellipse_points for one point count and direction (the step
// g), kept per thread for the next ring of the same count: a layout holds many circles of one
// count. The values are those of std::cos and std::sin of the same angles, so the rings are too.
struct RingAngles {
    uint64_t count = 0;
    double step = 0.0;
    std::vector<double> cos;
    std::vector<double> sin;
};

constexpr uint64_t largest_kept_ring = 4096;

const RingAngles& ring_angles(uint64_t n, double g) {
    thread_local RingAngles angles;
    if (angles.count != n || angles.step != g) {
        angles.count = n;
        angles.step = g;
        angles.cos.resize(n);
        angles.sin.resize(n);
        for (uint64_t i = 0; i < n; ++i) {
            const double fi = static_cast<double>(i);
            const double angle = ((fi + fi) * pi) * g;
            angles.cos[i] = std::cos(angle);
            angles.sin[i] = std::sin(angle);
        }
    }
    return angles;
}

// std::llround inline where the value lies below 2^62 (there the value less its truncation is
// exact; halves round away from zero).
int64_t round_half_away(double value) {
    if (!(std::fabs(value) < 0x1p62)) return std::llround(value);
    const int64_t whole = static_cast<int64_t>(value);
    const double rest = value - static_cast<double>(whole);
    return whole + (rest >= 0.5) - (rest <= -0.5);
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
    if (n <= largest_kept_ring) {
        const RingAngles& angles = ring_angles(n, g);
        for (uint64_t i = 0; i < n; ++i)
            points.push_back(
                {round_half_away(angles.cos[i] * rx), round_half_away(angles.sin[i] * ry)});
        return points;
    }
    auto angle = [g](uint64_t i) {
        const double fi = static_cast<double>(i);
        return ((fi + fi) * pi) * g;
    };
    append_samples(points, n, angle, 2.0 * pi, rx, ry, 0.0, 0.0);
    return points;
}

std::vector<Vector2i> arc_points(double radius, double a0, double a1, double cx, double cy) {
    uint64_t n = rounded_count(a1 - a0, half_chord_angle(radius));
    n = std::max<uint64_t>(n, 2);
    const double f = 1.0 / static_cast<double>(n - 1);
    std::vector<Vector2i> points;
    points.reserve(n);
    auto angle = [=](uint64_t i) {
        const double k = static_cast<double>(i) * f;
        return k * a1 + (1.0 - k) * a0;
    };
    append_samples(points, n, angle, std::max(std::fabs(a0), std::fabs(a1)), radius, radius, cx,
                   cy);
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
    auto angle = [=](uint64_t i) {
        const double k = static_cast<double>(i) * f;
        return k * t1 + (1.0 - k) * t0;
    };
    append_samples(points, n, angle, std::max(std::fabs(t0), std::fabs(t1)), radius_x, radius_y,
                   0.0, 0.0);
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

    constexpr real limit = 9223372036854775808.0L;  // 2^63
    const real r = rounded_mean_distance(ring, cx, cy);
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
    const int64_t tolerance = current_tolerance();
    const DistanceBand band(radius, tolerance);
    const Vector2i* previous = &ring.back();
    for (const Vector2i& p : ring) {
        if (!band.holds(p, center)) {
            const real distance = std::hypot(static_cast<real>(p[0]) - center[0],
                                             static_cast<real>(p[1]) - center[1]);
            if (std::fabs(distance - static_cast<real>(radius)) > static_cast<real>(tolerance))
                return false;
        }
        const real ex = static_cast<real>(p[0]) - static_cast<real>((*previous)[0]);
        const real ey = static_cast<real>(p[1]) - static_cast<real>((*previous)[1]);
        if (ex * ex + ey * ey > edge_squared) return false;
        previous = &p;
    }
    return true;
}

}  // namespace ostra
