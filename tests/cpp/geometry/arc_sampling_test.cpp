/*
 * Tests the arc and ellipse samplers and fit_circle. Rings must stay within config.tolerance of
 * the true curve. Rings and arcs must match, point for point, reference formulas that take one
 * std::cos and std::sin per point. fit_circle must agree in answer, radius and centre with an
 * extended-precision reference over many random rings. Smaller checks cover minimum point counts,
 * direction, parametric angles and the recognition of axis-aligned boxes.
 */
#include "geometry/arc_sampling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>

#include "core/config_data.hpp"
#include "tests/cpp/geometry/circle_fit_reference.hpp"

namespace ostra {
namespace {

constexpr double pi = 3.141592653589793;

// Largest distance between the chords of a closed ring around the origin and the circle.
double max_sagitta(const std::vector<Vector2i>& ring, double radius) {
    double worst = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Vector2i& a = ring[i];
        const Vector2i& b = ring[(i + 1) % ring.size()];
        const double mx = 0.5 * static_cast<double>(a[0] + b[0]);
        const double my = 0.5 * static_cast<double>(a[1] + b[1]);
        // Each chord runs from a point to the next, wrapping at the end; its midpoint falls short
        // of the radius by the chord's sagitta.
        worst = std::max(worst, radius - std::hypot(mx, my));
    }
    return worst;
}

TEST(ArcSamplingTest, CircleSamplingStaysWithinTolerance) {
    // The bounds below assume a tolerance of 500, so another configuration stops the test here.
    ASSERT_EQ(config.tolerance, 500);
    const auto ring = ellipse_points(1000000, 1000000, 0, false);
    ASSERT_EQ(ring.size(), 99u);
    // 99 is the ideal 98.7 rounded; with the ratio 98.7 / 99 the sagitta bound comes to about 497,
    // plus 1 for rounding the points to the grid.
    EXPECT_EQ(arc_segment_count(2 * pi, 1e6), 99u);
    EXPECT_EQ(ring.front(), Vector2i(1000000, 0));
    EXPECT_GT(ring[1][1], 0);  // counter-clockwise
    // The ideal count π/φ (98.7 here) is rounded to nearest, so a chord may stray beyond the
    // tolerance by the square of that rounding ratio, never more.
    EXPECT_LE(max_sagitta(ring, 1e6), 500.0 * std::pow(pi / half_chord_angle(1e6) / 99, 2) + 1.0);
    // Rounding each coordinate to the nearest integer moves a point by at most about 0.71, so
    // every point lies within 1 of the radius.
    for (const Vector2i& p : ring)
        EXPECT_NEAR(std::hypot(static_cast<double>(p[0]), static_cast<double>(p[1])), 1e6, 1.0);

    for (double r : {3e3, 2.5e4, 7.7e5, 1.3e7}) {
        const int64_t ri = static_cast<int64_t>(r);
        const auto points = ellipse_points(ri, ri, 0, false);
        const double ideal = pi / half_chord_angle(r);
        const double ratio = ideal / static_cast<double>(points.size());
        // max keeps the bound at the tolerance when the count rounds up, and the second check caps
        // any overshoot at 25 percent.
        EXPECT_LE(max_sagitta(points, r), 500.0 * std::max(1.0, ratio * ratio) + 1.0)
            << "radius " << r;
        EXPECT_LE(max_sagitta(points, r), 500.0 * 1.25 + 1.0) << "radius " << r;
    }
}

TEST(ArcSamplingTest, SmallRadiiAndMinimumCounts) {
    // A ring has at least 3 points, even at radius 0, and an explicit count of 200 is used as
    // given.
    EXPECT_EQ(ellipse_points(100, 100, 0, false).size(), 3u);
    EXPECT_EQ(ellipse_points(0, 0, 0, false).size(), 3u);
    EXPECT_EQ(ellipse_points(100, 100, 200, false).size(), 200u);
    // An arc has at least 2 points, its two ends.
    EXPECT_EQ(arc_points(100, 0, 2 * pi, 0, 0).size(), 2u);
    EXPECT_EQ(elliptic_arc_points(1, 1e6, 1e6, 0, 0.001).size(), 2u);
}

TEST(ArcSamplingTest, ReverseRunsClockwise) {
    // Reversed, the ring still starts at (rx, 0), but its second point lies below the x axis.
    const auto ring = ellipse_points(1000000, 500000, 0, true);
    EXPECT_EQ(ring.front(), Vector2i(1000000, 0));
    EXPECT_LT(ring[1][1], 0);
}

TEST(ArcSamplingTest, ArcEndsAndDirection) {
    const auto arc = arc_points(1e6, 0, pi / 2, 10, 20);
    // The offset (10, 20) is added to both ends, which land exactly; swapping the angles gives the
    // same ends in reverse order.
    EXPECT_EQ(arc.front(), Vector2i(1000010, 20));
    EXPECT_EQ(arc.back(), Vector2i(10, 1000020));
    const auto back = arc_points(1e6, pi / 2, 0, 10, 20);
    EXPECT_EQ(back.front(), arc.back());
    EXPECT_EQ(back.back(), arc.front());
}

// The samplers' points as their formulas give them, one std::cos and std::sin per point.
std::vector<Vector2i> direct_ellipse(int64_t rx, int64_t ry, uint64_t n, bool reverse) {
    const double g = (reverse ? -1.0 : 1.0) / static_cast<double>(n);
    std::vector<Vector2i> points;
    for (uint64_t i = 0; i < n; ++i) {
        const double fi = static_cast<double>(i);
        // The grouping is kept as written, because another grouping can change the last bit of the
        // angle and, near a half, the rounded coordinate, and the comparison is exact.
        const double angle = ((fi + fi) * pi) * g;
        points.push_back({std::llround(std::cos(angle) * static_cast<double>(rx)),
                          std::llround(std::sin(angle) * static_cast<double>(ry))});
    }
    return points;
}

std::vector<Vector2i> direct_arc(double r, double a0, double a1, double cx, double cy,
                                 uint64_t n) {
    // Dividing by n - 1 makes k run from 0 to 1 inclusive, so the first and last points lie
    // exactly at a0 and a1; n must be at least 2.
    const double f = 1.0 / static_cast<double>(n - 1);
    std::vector<Vector2i> points;
    for (uint64_t i = 0; i < n; ++i) {
        const double k = static_cast<double>(i) * f;
        const double t = k * a1 + (1.0 - k) * a0;
        points.push_back({std::llround(std::cos(t) * r + cx), std::llround(std::sin(t) * r + cy)});
    }
    return points;
}

TEST(ArcSamplingTest, SamplesAreThoseOfTheDirectFormulas) {
    // Radii from a few units to 4e12, point counts from 3 to many thousands, both directions,
    // ellipses and circles; arcs of any span, far from angle 0 too, off the origin.
    for (int64_t r : {3LL, 250LL, 100000LL, 123457LL, 1000000LL, 98765432LL, 1000000007LL,
                      123456789012LL, 4000000000000LL})
        for (uint32_t evals : {0u, 5u, 32u, 33u, 1000u, 4099u})
            for (bool reverse : {false, true}) {
                // The second radius r / 3 + 1 is never zero, and with evals 0 the sampler picks
                // the count, which the reference takes from the result.
                const auto ring = ellipse_points(r, r / 3 + 1, evals, reverse);
                EXPECT_EQ(ring, direct_ellipse(r, r / 3 + 1, ring.size(), reverse))
                    << "radius " << r << ", evals " << evals;
                const auto circle = ellipse_points(r, r, evals, reverse);
                EXPECT_EQ(circle, direct_ellipse(r, r, circle.size(), reverse))
                    << "radius " << r << ", evals " << evals;
            }
    for (double r : {2.5, 7e3, 1e5, 3.3e6, 2.2e9, 1e12})
        for (auto [a0, a1] : {std::pair{0.0, pi / 2}, {pi / 2, 0.0}, {0.1, 2 * pi + 0.1},
                              {-37.0, -31.0}, {1000.0, 1000.7}, {3.0, -3.0}})
            for (double offset : {0.0, 0.5, -123456.25, 7.7e8}) {
                // Offsets up to 7.7e8 and angles such as 1000 radians check arcs well away from
                // the origin and from angle 0.
                const auto arc = arc_points(r, a0, a1, offset, -offset);
                EXPECT_EQ(arc, direct_arc(r, a0, a1, offset, -offset, arc.size()))
                    << "radius " << r << ", angles " << a0 << " to " << a1;
            }
    const auto elliptic = elliptic_arc_points(0, 3e9, 1e9, 0.2, 5.9);
    ASSERT_GT(elliptic.size(), 1000u);
    // Elliptic arcs interpolate in the same way, between parametric angles converted from the
    // polar limits 0.2 and 5.9.
    const double t0 = ellipse_parametric_angle(0.2, 3e9, 1e9);
    const double t1 = ellipse_parametric_angle(5.9, 3e9, 1e9);
    const double f = 1.0 / static_cast<double>(elliptic.size() - 1);
    for (std::size_t i = 0; i < elliptic.size(); ++i) {
        const double k = static_cast<double>(i) * f;
        const double t = k * t1 + (1.0 - k) * t0;
        ASSERT_EQ(elliptic[i], Vector2i(std::llround(std::cos(t) * 3e9),
                                        std::llround(std::sin(t) * 1e9)))
            << "point " << i;
    }
}

TEST(ArcSamplingTest, FitCircleAnswersAsItsExtendedPrecisionSteps) {
    // Sampled circles on the grid, circles with noise, bumps and gaps, star-shaped rings,
    // nearly collinear rings and rings far from the origin: the answer, radius and centre are
    // those of the steps computed in extended precision throughout.
    std::mt19937_64 random(17);
    // A fixed seed makes every trial reproducible.
    auto uniform = [&](int64_t low, int64_t high) {
        return std::uniform_int_distribution<int64_t>(low, high)(random);
    };
    int accepted = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        // kind picks the distortion: 0 none, 1 noise up to 300 on both axes, 2 an x shift up to 5,
        // 3 a taller ellipse, and 4 a nearly flat line of slope 1/1000 through the centre.
        const int kind = trial % 5;
        // Radii run from 2 × 10³ / 3 to 9 × 10⁸ / 3, about 666 to 3e8 after integer division.
        const int64_t r = uniform(2, 9) * int64_t(std::pow(10.0, double(uniform(3, 8)))) / 3;
        // Every seventh trial puts the centre near a power of two from 2⁴⁰ to 2⁶¹, and the others
        // stay within 1e9 of the origin.
        const int64_t far = trial % 7 == 0 ? (int64_t(1) << uniform(40, 61)) : uniform(-1e9, 1e9);
        const Vector2i c{far + uniform(-1000, 1000), -far / 3 + uniform(-1000, 1000)};
        const uint32_t evals = static_cast<uint32_t>(uniform(5, 80));
        std::vector<Vector2i> ring = ellipse_points(r, kind == 3 ? r + uniform(1, r / 5 + 2) : r,
                                                    evals, trial % 2 == 1);
        // Every third trial snaps points to a grid of 100, truncating toward zero.
        const int64_t grid = trial % 3 == 0 ? 100 : 1;
        for (Vector2i& p : ring) {
            p += c;
            if (kind == 1) p += Vector2i(uniform(-300, 300), uniform(-300, 300));
            if (kind == 2) p += Vector2i(uniform(-5, 5), 0);
            if (kind == 4) p = Vector2i(p[0], c[1] + uniform(-2, 2) + (p[0] - c[0]) / 1000);
            p = Vector2i(p[0] / grid * grid, p[1] / grid * grid);
        }
        // Every eleventh trial pushes one vertex by (700, -700).
        if (trial % 11 == 0) ring[uniform(0, ring.size() - 1)] += Vector2i(700, -700);
        int64_t radius = -1, expected_radius = -1;
        Vector2i center{-1, -1}, expected_center{-1, -1};
        const bool found = fit_circle(ring, radius, center);
        const bool expected = test_support::reference_fit(ring, expected_radius, expected_center);
        ASSERT_EQ(found, expected) << "trial " << trial;
        // Radius and centre are compared only when the reference set them; otherwise they stay -1
        // and only the answer counts.
        if (expected_radius != -1) {
            ASSERT_EQ(radius, expected_radius) << "trial " << trial;
            ASSERT_EQ(center, expected_center) << "trial " << trial;
        }
        accepted += found;
    }
    // These bounds make sure both accepted and refused rings occur in good numbers.
    EXPECT_GT(accepted, 2000);
    EXPECT_LT(accepted, 18000);
}

TEST(ArcSamplingTest, ParametricAngleOfEllipse) {
    // For axes 2 and 1 at polar angle π/4, tan t = (a / b) tan θ = 2, so t = atan 2. An added full
    // turn is kept, and equal axes return the angle unchanged.
    EXPECT_NEAR(ellipse_parametric_angle(pi / 4, 2, 1), std::atan(2.0), 1e-12);
    EXPECT_NEAR(ellipse_parametric_angle(pi / 4 + 2 * pi, 2, 1), std::atan(2.0) + 2 * pi, 1e-12);
    EXPECT_EQ(ellipse_parametric_angle(0.3, 5, 5), 0.3);
    const auto arc = elliptic_arc_points(0, 2e6, 1e6, 0, pi / 4);
    const Vector2i last = arc.back();
    const double direction = std::atan2(static_cast<double>(last[1]), static_cast<double>(last[0]));
    // The arc's last point lies at polar angle π/4, so the arc's limits are polar angles.
    EXPECT_NEAR(direction, pi / 4, 1e-6);
}

TEST(ArcSamplingTest, AxisAlignedBoxes) {
    Box box;
    // Both vertex orders of a rectangle are accepted, but a fifth vertex or a turned square is
    // not.
    EXPECT_TRUE(axis_aligned_box({{0, 0}, {0, 5}, {7, 5}, {7, 0}}, box));
    EXPECT_EQ(box, Box({0, 0}, {7, 5}));
    EXPECT_TRUE(axis_aligned_box({{0, 0}, {7, 0}, {7, 5}, {0, 5}}, box));
    EXPECT_FALSE(axis_aligned_box({{0, 0}, {7, 0}, {7, 5}, {3, 6}, {0, 5}}, box));
    EXPECT_FALSE(axis_aligned_box({{0, 1}, {1, 0}, {2, 1}, {1, 2}}, box));
}

TEST(ArcSamplingTest, FitCircleRecognisesSampledCircles) {
    const auto ring = ellipse_points(1000000, 1000000, 0, false);
    int64_t radius = 0;
    // The centre starts at (7, 7), so the check shows that fit_circle wrote it.
    Vector2i center{7, 7};
    ASSERT_TRUE(fit_circle(ring, radius, center));
    EXPECT_EQ(radius, 1000000);
    EXPECT_EQ(center, Vector2i(0, 0));

    std::vector<Vector2i> sparse;
    for (std::size_t i = 0; i < ring.size(); i += 2) sparse.push_back(ring[i]);
    // Keeping every other point doubles each chord, and the ring is then refused.
    EXPECT_FALSE(fit_circle(sparse, radius, center));

    auto bumped = ring;
    // One vertex pushed 1000 outward on each axis makes the ring fail.
    bumped[10][0] += bumped[10][0] > 0 ? 1000 : -1000;
    bumped[10][1] += bumped[10][1] > 0 ? 1000 : -1000;
    EXPECT_FALSE(fit_circle(bumped, radius, center));

    // Radii beyond the reach of the integer distance test take the extended-precision one.
    for (int64_t large : {int64_t(1) << 29, int64_t(700000000)}) {
        auto wide = ellipse_points(large, large, 0, true);
        for (Vector2i& p : wide) p += Vector2i(123456789, -987654321);
        ASSERT_TRUE(fit_circle(wide, radius, center)) << large;
        EXPECT_EQ(radius, large);
        EXPECT_EQ(center, Vector2i(123456789, -987654321));
        // A bump of 1000 on one vertex must still be caught at these radii.
        wide[3][0] += wide[3][0] > 123456789 ? 1000 : -1000;
        wide[3][1] += wide[3][1] > -987654321 ? 1000 : -1000;
        EXPECT_FALSE(fit_circle(wide, radius, center)) << large;
    }

    // A unit square and five collinear points are both refused.
    EXPECT_FALSE(fit_circle({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, radius, center));
    EXPECT_FALSE(fit_circle({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, radius, center));
}

}  // namespace
}  // namespace ostra
