/*
 * Tests integer and double point transforms, angle congruence, and grid snapping. The table shows
 * the transform order: reflect across the x axis, then rotate and magnify about the origin, then
 * translate. Quarter turns, including equal angles such as -270 and 450, must stay exact beyond
 * double precision. Snapping goes to the nearest grid multiple with halves rounded toward
 * positive. The dedicated default-grid path must agree with the general one across the whole int64
 * range.
 */
#include "geometry/transform.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "geometry/grid.hpp"

namespace ostra {
namespace {

struct TransformCase {
    Vector2i point;
    Vector2i translation;
    bool x_reflection;
    double rotation;
    double magnification;
    Vector2i expected;
};

TEST(TransformTest, TableOfPointTransforms) {
    // With no reflection, (1,2) turns 90 degrees to (-2,1), plus (10,20) gives (8,21). With
    // reflection, (1,-2) turns to (2,1), giving (12,21). At 45 degrees, (1,0) becomes
    // (0.707,0.707), which rounds to (1,1). Magnification 2.5 sends ±1 to ±3.
    const TransformCase cases[] = {
        {{1, 2}, {10, 20}, false, 90, 1, {8, 21}},
        {{1, 2}, {10, 20}, false, -270, 1, {8, 21}},
        {{1, 2}, {10, 20}, false, 450, 1, {8, 21}},
        {{1, 2}, {10, 20}, true, 90, 1, {12, 21}},
        {{1, 2}, {10, 20}, false, 0, 1, {11, 22}},
        {{1, 2}, {10, 20}, true, 0, 1, {11, 18}},
        {{1, 2}, {10, 20}, false, 180, 1, {9, 18}},
        {{1, 2}, {10, 20}, false, -180, 1, {9, 18}},
        {{1, 2}, {10, 20}, false, 270, 1, {12, 19}},
        {{1, 2}, {10, 20}, false, -90, 1, {12, 19}},
        {{1, 2}, {10, 20}, true, 180, 1, {9, 22}},
        {{1, 2}, {10, 20}, true, 270, 1, {8, 19}},
        {{1, 2}, {0, 0}, false, 90, 2, {-4, 2}},
        {{1, 0}, {0, 0}, false, 45, 1, {1, 1}},
        {{3, 4}, {0, 0}, false, 0, -1, {-3, -4}},
        {{3, 4}, {0, 0}, true, 0, -1, {-3, 4}},
        {{1, 1}, {0, 0}, false, 0, 2.5, {3, 3}},
        {{-1, -1}, {0, 0}, false, 0, 2.5, {-3, -3}},
        {{1, 2}, {0, 0}, false, 1e-17, 1, {1, 2}},
    };
    for (const TransformCase& c : cases) {
        EXPECT_EQ(transform_point(c.point, c.translation, c.x_reflection, c.rotation,
                                  c.magnification),
                  c.expected)
            << "rotation " << c.rotation << " magnification " << c.magnification
            << " reflection " << c.x_reflection;
        // The double form takes its arguments in another order. It only has to land within half a
        // unit of the rounded integer answer.
        const Vector2d d = transform_point_double(c.point.cast<double>(), c.x_reflection,
                                                  c.translation.cast<double>(), c.rotation,
                                                  c.magnification);
        EXPECT_NEAR(d[0], static_cast<double>(c.expected[0]), 0.5 + 1e-9);
        EXPECT_NEAR(d[1], static_cast<double>(c.expected[1]), 0.5 + 1e-9);
    }
}

TEST(TransformTest, QuarterTurnsStayExactBeyondDoublePrecision) {
    // 2^62+1 needs 63 bits, more than a double's 53-bit mantissa, so these results only hold if
    // quarter turns use integer arithmetic.
    const int64_t big = (int64_t{1} << 62) + 1;
    const Vector2i p(big, -big + 3);
    EXPECT_EQ(transform_point(p, {0, 0}, false, 180, 1), Vector2i(-big, big - 3));
    // A 90 degree turn maps (x,y) to (-y,x), here (big-3, big).
    EXPECT_EQ(transform_point(p, {0, 0}, false, 90, 1), Vector2i(big - 3, big));
    EXPECT_EQ(transform_point(p, {1, 1}, true, 270, 1), Vector2i(1 + big - 3, 1 - big));
}

TEST(TransformTest, ListFormMatchesPointForm) {
    const std::vector<Vector2i> points = {{0, 0}, {12345, -678}, {-99, 7}};
    // The list form must match the point form element by element, even at an awkward angle and
    // magnification.
    const auto result = transform_points(points, {5, -5}, true, 33.3, 1.7);
    ASSERT_EQ(result.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        EXPECT_EQ(result[i], transform_point(points[i], {5, -5}, true, 33.3, 1.7));
    // Empty input gives empty output for both forms.
    EXPECT_TRUE(transform_points({}, {1, 1}, false, 90, 1).empty());
    EXPECT_TRUE(transform_points_double({}, false, {1, 1}, 90, 1).empty());
}

TEST(TransformTest, CongruenceModuloPeriod) {
    // -90 and 270 differ by one period of 360. 90 and 270 differ by 180, which is the period in
    // the last case.
    EXPECT_TRUE(is_congruent(-90, 270, 360));
    EXPECT_TRUE(is_congruent(0, 360, 360));
    EXPECT_FALSE(is_congruent(0, 90, 180));
    EXPECT_TRUE(is_congruent(90, 270, 180));
    // This value is one rounding step below 360 but still not congruent, so the comparison uses no
    // tolerance.
    EXPECT_FALSE(is_congruent(0, 359.99999999999994, 360));
    EXPECT_FALSE(is_congruent(std::numeric_limits<double>::quiet_NaN(), 0, 360));
}

struct SnapCase {
    int64_t grid;
    int64_t value;
    int64_t expected;
};

TEST(GridTest, SnapsToTheNearestMultipleWithHalvesUpOnEvenAndOddGrids) {
    // Halves go toward positive: 50 goes to 100 but -50 to 0. On grid 25, -12 goes to 0 and -13 to
    // -25, because the midpoint is -12.5.
    const SnapCase cases[] = {
        {100, 50, 100},  {100, 49, 0},    {100, -50, 0},  {100, -51, -100}, {100, -150, -100},
        {100, 149, 100}, {100, 0, 0},     {100, 300, 300}, {100, -151, -200}, {25, 12, 0},
        {25, 13, 25},    {25, -12, 0},    {25, -13, -25}, {25, -14, -25},   {25, 37, 25},
        {25, 38, 50},    {4, 2, 4},       {4, -2, 0},     {4, -3, -4},      {1, 0, 0},
        {1, -7, -7},     {1, 7, 7},       {3, 1, 0},      {3, 2, 3},        {3, -1, 0},
        {3, -2, -3},     {5, -3, -5},     {5, -2, 0},     {5, 7, 5},
    };
    for (const SnapCase& c : cases) {
        EXPECT_EQ(snap_coordinate(c.value, c.grid), c.expected)
            << c.value << " on grid " << c.grid;
        // snap_steps is checked only for grids above 1; there it must count the grid steps of the
        // snapped value.
        if (c.grid > 1) {
            EXPECT_EQ(snap_steps(c.value, c.grid) * c.grid, c.expected);
        }
        int64_t checked = 0;
        ASSERT_TRUE(snap_coordinate_checked(c.value, c.grid, checked));
        EXPECT_EQ(checked, c.expected);
    }
    int64_t result = 7;
    // int64 max on grid 1000 would round past the range. The checked form returns false and leaves
    // its output at 7.
    EXPECT_FALSE(snap_coordinate_checked(std::numeric_limits<int64_t>::max(), 1000, result));
    EXPECT_EQ(result, 7);
}

TEST(GridTest, RealStepsRoundLikeCoordinates) {
    // The steps are scaled to grid 10000: -2.5 becomes -25000, which snaps to -20000, that is -2
    // steps. 2.4999 becomes 2.
    for (long double steps : {1.5L, -1.5L, -2.5L, 2.4999L, -0.5L, 0.5L, 7.0L, -7.0L})
        EXPECT_EQ(nearest_real_steps(steps),
                  static_cast<long double>(snap_steps(static_cast<int64_t>(steps * 10000), 10000)))
            << static_cast<double>(steps);
}

TEST(GridTest, DefaultGridsSnapLikeAnyOtherGrid) {
    // The default grid and its half take a path of their own; it must agree with the general
    // one everywhere, the ends of the range included (where the arithmetic wraps).
    std::mt19937_64 rng(3);
    // Includes the range ends, where the arithmetic wraps. Fixed seed 3 keeps the random values
    // reproducible, and shifting by k%60 adds smaller magnitudes.
    std::vector<int64_t> values = {0, 1, -1, 49, 50, 51, -49, -50, -51, 99, 100, -100, -101,
                                   std::numeric_limits<int64_t>::max(),
                                   std::numeric_limits<int64_t>::max() - 49,
                                   std::numeric_limits<int64_t>::min(),
                                   std::numeric_limits<int64_t>::min() + 48};
    for (int k = 0; k < 20000; k++) {
        const int64_t v = int64_t(rng());
        values.push_back(v);
        values.push_back(v >> (k % 60));
    }
    // Each value on grids 100 and 50 must match detail::snap_coordinate_to.
    for (int64_t grid : {100, 50})
        for (int64_t v : values)
            EXPECT_EQ(snap_coordinate(v, grid), detail::snap_coordinate_to(v, grid))
                << v << " on grid " << grid;
}

}  // namespace
}  // namespace ostra
