/*
 * Tests two path_core helpers against the C library's rounding. round_coordinate must round halves
 * away from zero, map NaN to 0 and clamp to ±max_coordinate. The snapper that point_snapper picks
 * for a step must agree with snap_point_to on points of every size.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "path/detail/path_core.hpp"

namespace ostra {
namespace {

TEST(PathCoreTest, RoundCoordinateRoundsHalvesAwayFromZero) {
    const double max = detail::max_coordinate;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int64_t rounded;
    };
    // 0.49999999999999994 is the largest double below 0.5, where adding 0.5 and flooring would
    // give 1. 4503599627370495.5 is 2⁵² − 0.5, and 9007199254740993 cannot be stored as a double,
    // so the literal is already 2⁵³.
    for (Case c : {Case{0.5, 1}, Case{-0.5, -1}, Case{1.5, 2}, Case{-2.5, -3},
                   Case{0.49999999999999994, 0}, Case{-0.49999999999999994, 0}, Case{-0.0, 0},
                   Case{4503599627370495.5, 4503599627370496},
                   Case{9007199254740993.0, 9007199254740992},
                   Case{nan, 0}, Case{inf, int64_t(max)}, Case{-inf, -int64_t(max)},
                   Case{2 * max, int64_t(max)}, Case{-3 * max, -int64_t(max)}})
        EXPECT_EQ(detail::round_coordinate(c.value), c.rounded) << c.value;
    // Against the library rounding on values of every size and fraction.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int k = 0; k < 100000; k++) {
        double v = unit(rng) * std::pow(2.0, k % 61);
        // Every third value is turned into an exact half, to test ties. Magnitudes go up to 2⁶⁰.
        if (k % 3 == 0) v = std::trunc(v) + (k % 2 ? 0.5 : -0.5);
        EXPECT_EQ(detail::round_coordinate(v), std::llround(v)) << v;
    }
}

TEST(PathCoreTest, PointSnappersSnapLikeTheGeneralStep) {
    // The default grid, its half and other steps, on points of every size and sign.
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::vector<Vec2d> points = {{0.5, -0.5}, {49.5, -50.5}, {-149.5, 150.5},
                                 {std::numeric_limits<double>::quiet_NaN(), 1e300}};
    for (int k = 0; k < 20000; k++)
        points.push_back({unit(rng) * std::pow(2.0, k % 64), unit(rng) * std::pow(2.0, k % 40)});
    // The step list includes 0, and the points include NaN and 1e300.
    for (int64_t step : {100, 50, 4, 2, 101, 1000, 0})
        for (const Vec2d& p : points)
            EXPECT_EQ(detail::point_snapper(step)(p, step), detail::snap_point_to(p, step))
                << p.x() << " " << p.y() << " step " << step;
}

}  // namespace
}  // namespace ostra
