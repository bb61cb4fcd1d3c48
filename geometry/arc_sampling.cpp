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

// The sum of the distances of the ring's vertices from (cx, cy) in double, and the reach within
// which the extended-precision sum of hypot from the same centre lies: each sum rounds every
// term and every addition, the double one also the differences, so they differ by less than
// (n + 8) units of the last place of the double sum.
double distance_sum(const std::vector<Vector2i>& ring, double cx, double cy, double& reach) {
    double sum = 0.0;
    for (const Vector2i& p : ring) {
        const double dx = static_cast<double>(p[0]) - cx;
        const double dy = static_cast<double>(p[1]) - cy;
        sum += std::sqrt(dx * dx + dy * dy);
    }
    reach = static_cast<double>(ring.size() + 8) * 0x1p-52 * sum;
    return sum;
}

// round(value) (halves away from zero) of every value within reach of `value`, into `rounded`;
// false when a rounding boundary lies within reach (or the value is not a plain finite one).
bool settled_round(double value, double reach, double& rounded) {
    if (!(std::fabs(value) < 0x1p51) || !(reach < 0.25)) return false;
    rounded = std::round(value - reach);
    return rounded == std::round(value + reach);
}

// The least-squares fit of fit_circle in extended precision (80-bit long double): its centre and
// the mean distance from it, both rounded. False when the fit refuses (ill-conditioned, or a
// centre that is not finite).
bool fit_extended(const std::vector<Vector2i>& ring, long double& radius, long double& cx,
                  long double& cy) {
    using real = long double;
    const std::size_t n = ring.size();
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

    const real fx = mx + (syy * sxd - sxy * syd) / e;
    const real fy = my + (sxx * syd - sxy * sxd) / e;
    if (!std::isfinite(fx) || !std::isfinite(fy)) return false;

    real sum = 0;
    for (const Vector2i& p : ring)
        sum += std::hypot(static_cast<real>(p[0]) - fx, static_cast<real>(p[1]) - fy);
    radius = std::round(sum / static_cast<real>(n));
    cx = std::round(fx);
    cy = std::round(fy);
    return true;
}

enum class Fit { refused, fitted, open };

// fit_extended in double where that provably gives the same answer: the refusal and the three
// roundings are taken only when the double values lie further from their boundaries than the
// two computations can differ, else the answer is open. Bounds: each difference rounds to
// within a unit u of its last place; each term of a sum rounds to within 6u, so a sum S with
// terms of absolute sum A lies within (n + 8)u A of its exact value; the products, quotients
// and the final sums spread those bounds, and the rounding of the means, as first-order error
// analysis says. The extended computation (u of 2^-64) stays within a small part of the same
// bounds, and the reach is four times their sum, which covers the second-order terms.
Fit fit_double(const std::vector<Vector2i>& ring, double& radius, double& cx, double& cy) {
    const std::size_t n = ring.size();
    const double count = static_cast<double>(n);
    __int128 total_x = 0, total_y = 0;
    for (const Vector2i& p : ring) {
        total_x += p[0];
        total_y += p[1];
    }
    constexpr __int128 exact_doubles = __int128(1) << 53;
    if (total_x >= exact_doubles || total_x <= -exact_doubles || total_y >= exact_doubles ||
        total_y <= -exact_doubles)
        return Fit::open;
    const double mx = static_cast<double>(total_x) / count;
    const double my = static_cast<double>(total_y) / count;

    double sxx = 0, syy = 0, sxy = 0, sxd = 0, syd = 0;
    double axy = 0, axd = 0, ayd = 0;  // absolute sums of the terms of sxy, sxd and syd
    for (const Vector2i& p : ring) {
        const double dx = static_cast<double>(p[0]) - mx;
        const double dy = static_cast<double>(p[1]) - my;
        const double d = dx * dx + dy * dy;
        sxx += dx * (dx * 4);
        syy += dy * (dy * 4);
        const double txy = dy * (dx * 4);
        const double txd = d * (dx * 2);
        const double tyd = d * (dy * 2);
        sxy += txy;
        sxd += txd;
        syd += tyd;
        axy += std::fabs(txy);
        axd += std::fabs(txd);
        ayd += std::fabs(tyd);
    }
    // Both refuse when every x or every y is the same (an exact zero in either precision).
    if (sxx == 0 || syy == 0) return Fit::refused;
    constexpr double u = 0x1p-53;
    const double k = (count + 8) * u;
    const double dsxx = k * sxx, dsyy = k * syy, dsxy = k * axy, dsxd = k * axd, dsyd = k * ayd;
    const double e = sxx * syy - sxy * sxy;
    const double scale = std::fabs(sxx * syy) + std::fabs(sxy * sxy);
    // The same terms bound the errors of e and of the scale.
    const double de = dsxx * syy + sxx * dsyy + 2 * std::fabs(sxy) * dsxy + 4 * u * scale;
    const double margin = std::fabs(e) - scale * 1e-8;
    const double margin_reach = 4 * (de + 1e-8 * de + 4 * u * 1e-8 * scale);
    if (!std::isfinite(margin) || !std::isfinite(margin_reach)) return Fit::open;
    if (margin < -margin_reach) return Fit::refused;
    if (margin <= margin_reach || !(de < 0.25 * std::fabs(e))) return Fit::open;

    const double nx = syy * sxd - sxy * syd;
    const double ny = sxx * syd - sxy * sxd;
    const double dnx = syy * dsxd + std::fabs(sxd) * dsyy + std::fabs(sxy) * dsyd +
                       std::fabs(syd) * dsxy +
                       4 * u * (std::fabs(syy * sxd) + std::fabs(sxy * syd));
    const double dny = sxx * dsyd + std::fabs(syd) * dsxx + std::fabs(sxy) * dsxd +
                       std::fabs(sxd) * dsxy +
                       4 * u * (std::fabs(sxx * syd) + std::fabs(sxy * sxd));
    const double ox = nx / e;
    const double oy = ny / e;
    const double fx = mx + ox;
    const double fy = my + oy;
    // The formula takes the coordinates as centred on the mean, so the rounding of the means
    // (by up to shift_x and shift_y in the two precisions together) moves the centre too, by
    // these partial derivatives per unit of shift: 1 less twice for a circle, more for rings
    // whose fit is poorly conditioned.
    const double shift_x = 2 * u * std::fabs(mx);
    const double shift_y = 2 * u * std::fabs(my);
    const double cross = std::fabs(sxy * (sxx + syy) / (2 * e));
    const double along_x = std::fabs(1 + (sxy * sxy - syy * (3 * sxx + syy) / 2) / e);
    const double along_y = std::fabs(1 + (sxy * sxy - sxx * (3 * syy + sxx) / 2) / e);
    const double reach_x = 4 * ((dnx + std::fabs(ox) * de) / (std::fabs(e) - de) +
                                2 * u * (std::fabs(mx) + 2 * std::fabs(ox)) +
                                along_x * shift_x + cross * shift_y);
    const double reach_y = 4 * ((dny + std::fabs(oy) * de) / (std::fabs(e) - de) +
                                2 * u * (std::fabs(my) + 2 * std::fabs(oy)) +
                                along_y * shift_y + cross * shift_x);
    double sum_reach = 0;
    const double sum = distance_sum(ring, fx, fy, sum_reach);
    // A centre moved by (a, b) moves every distance by at most |a| + |b|.
    const double mean_reach = (sum_reach + 4 * u * sum) / count + reach_x + reach_y;
    if (!settled_round(fx, reach_x, cx) || !settled_round(fy, reach_y, cy) ||
        !settled_round(sum / count, mean_reach, radius))
        return Fit::open;
    return Fit::fitted;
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
    // The last answer is kept per thread: layouts sample many curves of one radius.
    thread_local double last_radius = 0.0, last_tolerance = 0.0, last_angle = pi;
    const double t = static_cast<double>(current_tolerance());
    if (radius == last_radius && t == last_tolerance) return last_angle;
    const double c = 1.0 - std::fabs(t / radius);
    const double angle = c < -1.0 ? pi : std::acos(c);
    last_radius = radius;
    last_tolerance = t;
    last_angle = angle;
    return angle;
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
        points.resize(n);
        const double* cos = angles.cos.data();
        const double* sin = angles.sin.data();
        for (uint64_t i = 0; i < n; ++i)
            points[i] = {round_half_away(cos[i] * rx), round_half_away(sin[i] * ry)};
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

    real r = 0, rcx = 0, rcy = 0;
    double fitted[3];
    switch (fit_double(ring, fitted[0], fitted[1], fitted[2])) {
        case Fit::refused:
            return false;
        case Fit::fitted:
            r = fitted[0];
            rcx = fitted[1];
            rcy = fitted[2];
            break;
        case Fit::open:
            if (!fit_extended(ring, r, rcx, rcy)) return false;
            break;
    }
    constexpr real limit = 9223372036854775808.0L;  // 2^63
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
    // Edges shorter than 2^31 in both directions have squared lengths that the extended
    // precision holds exactly, so the comparison with the limit is one of integers.
    constexpr int64_t short_edge = int64_t(1) << 31;
    const bool integer_limit = edge_squared >= 0 && edge_squared < 0x1p62L;
    const int64_t edge_limit = integer_limit ? static_cast<int64_t>(std::floor(edge_squared)) : 0;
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
        const __int128 ex = __int128(p[0]) - (*previous)[0];
        const __int128 ey = __int128(p[1]) - (*previous)[1];
        if (integer_limit && ex < short_edge && ex > -short_edge && ey < short_edge &&
            ey > -short_edge) {
            if (static_cast<int64_t>(ex * ex + ey * ey) > edge_limit) return false;
        } else {
            const real fx = static_cast<real>(p[0]) - static_cast<real>((*previous)[0]);
            const real fy = static_cast<real>(p[1]) - static_cast<real>((*previous)[1]);
            if (fx * fx + fy * fy > edge_squared) return false;
        }
        previous = &p;
    }
    return true;
}

}  // namespace ostra
