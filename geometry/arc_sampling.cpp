#include "geometry/arc_sampling.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/config_data.hpp"
#include "geometry/detail/circle_fit.hpp"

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

// round(value) (halves away from zero) of every value within reach of `value`, into `rounded`;
// false when a rounding boundary lies within reach (or the value is not a plain finite one).
bool settled_round(double value, double reach, double& rounded) {
    if (!(std::fabs(value) < 0x1p51) || !(reach < 0.25)) return false;
    // std::round inline: below 2^52 the value less its truncation is exact.
    auto round = [](double v) {
        const double whole = static_cast<double>(static_cast<int64_t>(v));
        const double rest = v - whole;
        return whole + static_cast<double>((rest >= 0.5) - (rest <= -0.5));
    };
    rounded = round(value - reach);
    return rounded == round(value + reach);
}

}  // namespace

namespace detail {

bool fit_ring_extended(const std::vector<Vector2i>& ring, long double& radius, long double& cx,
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

// The fit in double on the vertices less the first one, q = p - o, which are exact integers in
// double. place_ring_fit decides whether the double values stand for the extended-precision fit
// of the ring itself: only where they lie further from the boundaries of the refusal and the
// three roundings than the two computations can differ. Bounds: each difference rounds to within
// a unit u of its last place; each term of a sum rounds to within 6u, so a sum S with terms of
// absolute sum A lies within (n + 8)u A of its exact value, in any order of summation; the
// products, quotients and the final sums spread those bounds, and the rounding of the means, as
// first-order error analysis says. The extended computation (u of 2^-64) stays within a small
// part of the same bounds, apart from what the ring's distance from the origin adds to it: the
// rounding of its mean and of the centre's final sum, which place_ring_fit adds. The reaches
// are four times the sums of the bounds, which covers the second-order terms.
RingFit fit_ring(const std::vector<Vector2i>& ring) {
    RingFit fit;
    const std::size_t n = ring.size();
    if (n == 0) return fit;
    const double count = static_cast<double>(n);
    fit.count = count;
    const Vector2i o = ring[0];
    int64_t lo[2] = {o[0], o[1]}, hi[2] = {o[0], o[1]};
    for (const Vector2i& p : ring) {
        lo[0] = p[0] < lo[0] ? p[0] : lo[0];
        hi[0] = p[0] > hi[0] ? p[0] : hi[0];
        lo[1] = p[1] < lo[1] ? p[1] : lo[1];
        hi[1] = p[1] > hi[1] ? p[1] : hi[1];
    }
    // Differences and their totals exact, in 64-bit integers and in double.
    constexpr __int128 exact_doubles = __int128(1) << 53;
    if ((__int128(hi[0]) - lo[0]) * __int128(n) >= exact_doubles ||
        (__int128(hi[1]) - lo[1]) * __int128(n) >= exact_doubles)
        return fit;
    int64_t total_x = 0, total_y = 0;
    for (const Vector2i& p : ring) {
        total_x += p[0] - o[0];
        total_y += p[1] - o[1];
    }
    const double mx = static_cast<double>(total_x) / count;
    const double my = static_cast<double>(total_y) / count;
    fit.mean_x = mx;
    fit.mean_y = my;

    // Two partial sums each, taken in turns, for a shorter chain of dependent additions.
    double sxx[2] = {0, 0}, syy[2] = {0, 0}, sxy[2] = {0, 0}, sxd[2] = {0, 0}, syd[2] = {0, 0};
    double axy[2] = {0, 0}, axd[2] = {0, 0}, ayd[2] = {0, 0};  // absolute sums of sxy, sxd, syd
    for (std::size_t i = 0; i < n; ++i) {
        const int lane = static_cast<int>(i & 1);
        const double dx = static_cast<double>(ring[i][0] - o[0]) - mx;
        const double dy = static_cast<double>(ring[i][1] - o[1]) - my;
        const double d = dx * dx + dy * dy;
        sxx[lane] += dx * (dx * 4);
        syy[lane] += dy * (dy * 4);
        const double txy = dy * (dx * 4);
        const double txd = d * (dx * 2);
        const double tyd = d * (dy * 2);
        sxy[lane] += txy;
        sxd[lane] += txd;
        syd[lane] += tyd;
        axy[lane] += std::fabs(txy);
        axd[lane] += std::fabs(txd);
        ayd[lane] += std::fabs(tyd);
    }
    const double sum_xx = sxx[0] + sxx[1], sum_yy = syy[0] + syy[1], sum_xy = sxy[0] + sxy[1];
    const double sum_xd = sxd[0] + sxd[1], sum_yd = syd[0] + syd[1];
    fit.sxx = sum_xx;
    fit.syy = sum_yy;
    fit.sxy = sum_xy;
    fit.usable = true;
    // Both refuse when every x or every y is the same (an exact zero in either precision).
    if (sum_xx == 0 || sum_yy == 0) return fit;

    constexpr double u = 0x1p-53;
    const double k = (count + 8) * u;
    const double dsxx = k * sum_xx, dsyy = k * sum_yy, dsxy = k * (axy[0] + axy[1]);
    const double dsxd = k * (axd[0] + axd[1]), dsyd = k * (ayd[0] + ayd[1]);
    fit.e = sum_xx * sum_yy - sum_xy * sum_xy;
    fit.scale = std::fabs(sum_xx * sum_yy) + std::fabs(sum_xy * sum_xy);
    // The same terms bound the errors of e and of the scale.
    fit.de = dsxx * sum_yy + sum_xx * dsyy + 2 * std::fabs(sum_xy) * dsxy + 4 * u * fit.scale;

    const double nx = sum_yy * sum_xd - sum_xy * sum_yd;
    const double ny = sum_xx * sum_yd - sum_xy * sum_xd;
    fit.offset_reach_x = sum_yy * dsxd + std::fabs(sum_xd) * dsyy + std::fabs(sum_xy) * dsyd +
                         std::fabs(sum_yd) * dsxy +
                         4 * u * (std::fabs(sum_yy * sum_xd) + std::fabs(sum_xy * sum_yd));
    fit.offset_reach_y = sum_xx * dsyd + std::fabs(sum_yd) * dsxx + std::fabs(sum_xy) * dsxd +
                         std::fabs(sum_xd) * dsxy +
                         4 * u * (std::fabs(sum_xx * sum_yd) + std::fabs(sum_xy * sum_xd));
    fit.offset_x = nx / fit.e;
    fit.offset_y = ny / fit.e;
    // The formula takes the coordinates as centred on the mean, so the rounding of the means
    // moves the centre too, by these partial derivatives per unit of shift: 1 less twice for a
    // circle, more for rings whose fit is poorly conditioned.
    const double e = fit.e;
    fit.cross = std::fabs(sum_xy * (sum_xx + sum_yy) / (2 * e));
    fit.along_x = std::fabs(1 + (sum_xy * sum_xy - sum_yy * (3 * sum_xx + sum_yy) / 2) / e);
    fit.along_y = std::fabs(1 + (sum_xy * sum_xy - sum_xx * (3 * sum_yy + sum_xx) / 2) / e);

    const double fx = mx + fit.offset_x;
    const double fy = my + fit.offset_y;
    double sum[2] = {0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = static_cast<double>(ring[i][0] - o[0]) - fx;
        const double dy = static_cast<double>(ring[i][1] - o[1]) - fy;
        sum[i & 1] += std::sqrt(dx * dx + dy * dy);
    }
    // Each sum rounds every term and every addition, the double one also the differences, so
    // they differ by less than (n + 8) units of the last place of the double sum.
    fit.distance_sum = sum[0] + sum[1];
    fit.distance_reach = (count + 8) * 0x1p-52 * fit.distance_sum;
    return fit;
}

FitAnswer place_ring_fit(const RingFit& fit, const Vector2i& origin, double& radius,
                         int64_t& center_x, int64_t& center_y) {
    if (!fit.usable) return FitAnswer::open;
    // The extended sums of the coordinates are exact below 2^63 (so its means round once).
    constexpr double exact_sums = 0x1p63;
    const double ax = std::fabs(static_cast<double>(origin[0])) + std::fabs(fit.mean_x);
    const double ay = std::fabs(static_cast<double>(origin[1])) + std::fabs(fit.mean_y);
    if (!(ax * fit.count < exact_sums * 0.5) || !(ay * fit.count < exact_sums * 0.5))
        return FitAnswer::open;
    if (fit.sxx == 0 || fit.syy == 0) return FitAnswer::refused;

    constexpr double u = 0x1p-53;
    constexpr double u_extended = 0x1p-64;
    const double count = fit.count;
    // The means of the two computations are rounded at different distances from the origin:
    // together by up to shift_x and shift_y.
    const double shift_x = 2 * u * std::fabs(fit.mean_x) + 2 * u_extended * ax;
    const double shift_y = 2 * u * std::fabs(fit.mean_y) + 2 * u_extended * ay;
    // Centred sums move by the square of the shift only; keep that far below their size.
    const double spread = std::min(fit.sxx, fit.syy) / (4 * count);
    if (!((shift_x + shift_y) * (shift_x + shift_y) < 1e-6 * spread)) return FitAnswer::open;
    const double dsxx = 12 * count * shift_x * shift_x;
    const double dsyy = 12 * count * shift_y * shift_y;
    const double dsxy = 12 * count * shift_x * shift_y;
    const double de =
        fit.de + dsxx * fit.syy + fit.sxx * dsyy + 2 * std::fabs(fit.sxy) * dsxy;
    const double e = fit.e;
    const double margin = std::fabs(e) - fit.scale * 1e-8;
    const double margin_reach = 4 * (de + 1e-8 * de + 4 * u * 1e-8 * fit.scale);
    if (!std::isfinite(margin) || !std::isfinite(margin_reach)) return FitAnswer::open;
    if (margin < -margin_reach) return FitAnswer::refused;
    if (margin <= margin_reach || !(de < 0.25 * std::fabs(e))) return FitAnswer::open;

    const double ox = fit.offset_x, oy = fit.offset_y;
    const double fx = fit.mean_x + ox;
    const double fy = fit.mean_y + oy;
    // The extended centre's final sum rounds at the ring's distance from the origin.
    const double far_x = 2 * u_extended * (ax + std::fabs(ox));
    const double far_y = 2 * u_extended * (ay + std::fabs(oy));
    const double reach_x =
        4 * ((fit.offset_reach_x + std::fabs(ox) * de) / (std::fabs(e) - de) +
             2 * u * (std::fabs(fit.mean_x) + 2 * std::fabs(ox)) + far_x +
             fit.along_x * shift_x + fit.cross * shift_y);
    const double reach_y =
        4 * ((fit.offset_reach_y + std::fabs(oy) * de) / (std::fabs(e) - de) +
             2 * u * (std::fabs(fit.mean_y) + 2 * std::fabs(oy)) + far_y +
             fit.along_y * shift_y + fit.cross * shift_x);
    // A centre moved by (a, b) moves every distance by at most |a| + |b|.
    const double mean_reach =
        (fit.distance_reach + 4 * u * fit.distance_sum) / count + reach_x + reach_y;
    double rounded_x, rounded_y;
    if (!settled_round(fx, reach_x, rounded_x) || !settled_round(fy, reach_y, rounded_y) ||
        !settled_round(fit.distance_sum / count, mean_reach, radius))
        return FitAnswer::open;
    center_x = static_cast<int64_t>(rounded_x);
    center_y = static_cast<int64_t>(rounded_y);
    return FitAnswer::fitted;
}

}  // namespace detail

namespace {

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

    bool holds(const Vector2i& p, const Vector2i& shift, const Vector2i& center) const {
        const __int128 dx = __int128(p[0]) - shift[0] - center[0];
        const __int128 dy = __int128(p[1]) - shift[1] - center[1];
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

}  // namespace

namespace detail {

void ring_angle_table(uint64_t count, const double*& cos, const double*& sin) {
    if (count > largest_table_ring) {
        cos = sin = nullptr;
        return;
    }
    const RingAngles& angles = ring_angles(count, 1.0 / static_cast<double>(count));
    cos = angles.cos.data();
    sin = angles.sin.data();
}

bool too_few_for_extent(const std::vector<Vector2i>& ring, int64_t tolerance) {
    int64_t lo[2] = {ring[0][0], ring[0][1]}, hi[2] = {ring[0][0], ring[0][1]};
    for (const Vector2i& p : ring) {
        lo[0] = p[0] < lo[0] ? p[0] : lo[0];
        hi[0] = p[0] > hi[0] ? p[0] : hi[0];
        lo[1] = p[1] < lo[1] ? p[1] : lo[1];
        hi[1] = p[1] > hi[1] ? p[1] : hi[1];
    }
    const __int128 extent = std::max(__int128(hi[0]) - lo[0], __int128(hi[1]) - lo[1]);
    const double least_radius = static_cast<double>(extent) * (0.5 - 1e-12) -
                                static_cast<double>(tolerance) - 2.0;
    return least_radius > 0 && ring.size() < arc_segment_count(2.0 * pi, least_radius);
}

bool circle_tests_hold(const std::vector<Vector2i>& ring, const Vector2i& shift, int64_t radius,
                       const Vector2i& center, int64_t tolerance, int64_t grid) {
    using real = long double;
    const std::size_t n = ring.size();
    if (n < arc_segment_count(2.0 * pi, static_cast<double>(radius))) return false;

    const double edge =
        (2.0 * static_cast<double>(radius)) * std::sin(pi / static_cast<double>(n)) +
        2.0 * static_cast<double>(grid);
    const real edge_squared = static_cast<real>(edge) * static_cast<real>(edge);
    // Edges shorter than 2^31 in both directions have squared lengths that the extended
    // precision holds exactly, so the comparison with the limit is one of integers.
    constexpr int64_t short_edge = int64_t(1) << 31;
    const bool integer_limit = edge_squared >= 0 && edge_squared < 0x1p62L;
    const int64_t edge_limit = integer_limit ? static_cast<int64_t>(std::floor(edge_squared)) : 0;
    const DistanceBand band(radius, tolerance);
    const Vector2i* previous = &ring.back();
    for (const Vector2i& p : ring) {
        if (!band.holds(p, shift, center)) {
            const real distance =
                std::hypot(static_cast<real>(p[0]) - static_cast<real>(shift[0]) - center[0],
                           static_cast<real>(p[1]) - static_cast<real>(shift[1]) - center[1]);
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

}  // namespace detail

double half_chord_angle(double radius) {
    // Answers are kept per thread, a few radii at a time: layouts sample and recognise many
    // curves of a few radii, taking turns.
    struct Kept {
        double radius = 0.0, tolerance = std::numeric_limits<double>::quiet_NaN(), angle = pi;
    };
    constexpr std::size_t kept_count = 64;
    thread_local Kept kept[kept_count];
    const double t = static_cast<double>(current_tolerance());
    const uint64_t bits = std::bit_cast<uint64_t>(radius);
    Kept& entry = kept[(bits ^ (bits >> 29) ^ (bits >> 41)) % kept_count];
    if (radius == entry.radius && t == entry.tolerance) return entry.angle;
    const double c = 1.0 - std::fabs(t / radius);
    const double angle = c < -1.0 ? pi : std::acos(c);
    entry = {radius, t, angle};
    return angle;
}

uint64_t arc_segment_count(double span, double radius) {
    return rounded_count(span, half_chord_angle(radius));
}

std::vector<Vector2i> ellipse_points(int64_t radius_x, int64_t radius_y, uint32_t min_evals,
                                     bool reverse) {
    std::vector<Vector2i> points;
    ellipse_points(radius_x, radius_y, min_evals, reverse, points);
    return points;
}

void ellipse_points(int64_t radius_x, int64_t radius_y, uint32_t min_evals, bool reverse,
                    std::vector<Vector2i>& points) {
    const double r = static_cast<double>(std::max(radius_x, radius_y));
    uint64_t n = rounded_count(2.0 * pi, half_chord_angle(r));
    n = std::max<uint64_t>(n, min_evals);
    n = std::max<uint64_t>(n, 3);
    const double g = (reverse ? -1.0 : 1.0) / static_cast<double>(n);
    const double rx = static_cast<double>(radius_x);
    const double ry = static_cast<double>(radius_y);
    points.clear();
    points.reserve(n);
    if (n <= detail::largest_table_ring) {
        const RingAngles& angles = ring_angles(n, g);
        points.resize(n);
        const double* cos = angles.cos.data();
        const double* sin = angles.sin.data();
        for (uint64_t i = 0; i < n; ++i)
            points[i] = {detail::round_half_away(cos[i] * rx),
                         detail::round_half_away(sin[i] * ry)};
        return;
    }
    auto angle = [g](uint64_t i) {
        const double fi = static_cast<double>(i);
        return ((fi + fi) * pi) * g;
    };
    append_samples(points, n, angle, 2.0 * pi, rx, ry, 0.0, 0.0);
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
    const int64_t tolerance = current_tolerance();
    if (n < 5 || tolerance <= 0) return false;

    if (detail::too_few_for_extent(ring, tolerance)) return false;

    real r = 0, rcx = 0, rcy = 0;
    double fitted_radius = 0;
    int64_t offset_x = 0, offset_y = 0;
    switch (detail::place_ring_fit(detail::fit_ring(ring), ring[0], fitted_radius, offset_x,
                                   offset_y)) {
        case detail::FitAnswer::refused:
            return false;
        case detail::FitAnswer::fitted:
            r = fitted_radius;
            rcx = static_cast<real>(ring[0][0]) + static_cast<real>(offset_x);
            rcy = static_cast<real>(ring[0][1]) + static_cast<real>(offset_y);
            break;
        case detail::FitAnswer::open:
            if (!detail::fit_ring_extended(ring, r, rcx, rcy)) return false;
            break;
    }
    constexpr real limit = 9223372036854775808.0L;  // 2^63
    if (!std::isfinite(r) || !(r > 0) || !(r < limit) || !(rcx >= -limit) || !(rcx < limit) ||
        !(rcy >= -limit) || !(rcy < limit))
        return false;
    radius = static_cast<int64_t>(r);
    center = {static_cast<int64_t>(rcx), static_cast<int64_t>(rcy)};
    return detail::circle_tests_hold(ring, {0, 0}, radius, center, tolerance, current_grid());
}

}  // namespace ostra
