/*
 * Checks convex_hull_of_vector and convex_hull_polygon against an exact orientation test. Inputs
 * of up to three points come back as given, collinear inputs shrink to their two ends, and larger
 * inputs must give a counter-clockwise hull made only of input points. expect_convex_hull_of holds
 * the general check, which the scattered, huge-coordinate and nearly flat cases reuse; a polygon's
 * hull takes only its outer ring into account.
 */
#include "geometry/convex_hull.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ostra {
namespace {

// Cross product of a-o and b-o: positive for a left turn, zero on a line. Both products are taken
// in 128 bits so that differences near 2^62 cannot overflow; for o=(0,0), a=(1,0), b=(0,1) it
// gives 1*1-0*0=1.
__int128 turn(const Vector2i& o, const Vector2i& a, const Vector2i& b) {
    return static_cast<__int128>(a.x() - o.x()) * (b.y() - o.y()) -
           static_cast<__int128>(a.y() - o.y()) * (b.x() - o.x());
}

// Every hull corner turns left, and every point lies inside or on the hull.
void expect_convex_hull_of(const std::vector<Vector2i>& hull, const std::vector<Vector2i>& points) {
    // Stops the helper before the modular indexing, so a two-point line result fails here rather
    // than being judged as a polygon.
    ASSERT_GE(hull.size(), 3u);
    size_t n = hull.size();
    for (size_t i = 0; i < n; ++i) {
        // A strict left turn at every corner means the order is counter-clockwise and no three
        // consecutive corners lie on one line.
        EXPECT_GT(turn(hull[i], hull[(i + 1) % n], hull[(i + 2) % n]), 0) << "corner " << i;
        EXPECT_NE(std::find(points.begin(), points.end(), hull[i]), points.end())
            << "not an input point";
    }
    // With counter-clockwise order, a point lies inside or on the hull exactly when it is left of
    // or on every edge.
    for (const Vector2i& p : points)
        for (size_t i = 0; i < n; ++i) EXPECT_GE(turn(hull[i], hull[(i + 1) % n], p), 0);
}

TEST(ConvexHullTest, UpToThreePointsComeBackUnchanged) {
    // Covers the empty input, one point, three collinear points, a duplicate and a clockwise
    // triangle; turn((0,0),(0,10),(10,0)) is -100, yet the triangle is still returned unchanged.
    std::vector<std::vector<Vector2i>> cases{
        {},
        {{5, 5}},
        {{0, 0}, {1, 0}, {2, 0}},
        {{3, 3}, {3, 3}, {0, 1}},
        {{0, 0}, {0, 10}, {10, 0}},
    };
    for (const auto& points : cases) EXPECT_EQ(convex_hull_of_vector(points), points);
}

TEST(ConvexHullTest, CollinearPointsGiveTheLineEnds) {
    EXPECT_EQ(convex_hull_of_vector({{0, 0}, {1, 0}, {2, 0}, {3, 0}}),
              (std::vector<Vector2i>{{0, 0}, {3, 0}}));
    EXPECT_EQ(convex_hull_of_vector({{0, 3}, {1, 2}, {2, 1}, {3, 0}}),
              (std::vector<Vector2i>{{0, 3}, {3, 0}}));
    // The same points shuffled give the same two ends in the same order.
    EXPECT_EQ(convex_hull_of_vector({{2, 1}, {0, 3}, {3, 0}, {1, 2}}),
              (std::vector<Vector2i>{{0, 3}, {3, 0}}));
}

TEST(ConvexHullTest, SquareWithCentreGivesItsCornersCounterClockwise) {
    std::vector<Vector2i> points{{0, 0}, {100, 0}, {50, 50}, {100, 100}, {0, 100}};
    auto hull = convex_hull_of_vector(points);
    ASSERT_EQ(hull.size(), 4u);
    // The centre is strictly inside the square, so it must not be a corner.
    EXPECT_EQ(std::find(hull.begin(), hull.end(), Vector2i{50, 50}), hull.end());
    expect_convex_hull_of(hull, points);
}

TEST(ConvexHullTest, ScatteredPointsAreEnclosed) {
    std::vector<Vector2i> points;
    uint64_t state = 7;
    for (int i = 0; i < 500; ++i) {
        // Linear congruential step from a fixed seed, so the 500 points are the same on every run.
        // Both coordinates take 24 bits (0 to 16777215), shifted to the range -8000000 to 8777215.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        points.push_back(Vector2i{int64_t(state >> 40) - 8'000'000,
                                  int64_t((state >> 16) & 0xffffff) - 8'000'000});
    }
    expect_convex_hull_of(convex_hull_of_vector(points), points);
}

TEST(ConvexHullTest, HugeCoordinatesGiveExactInputPoints) {
    // Near the top of the 64-bit range micrometre doubles cannot hold the points exactly; the
    // hull still consists of input points.
    const int64_t big = int64_t(1) << 61;
    std::vector<Vector2i> points{
        {big + 1, big + 3}, {-big - 7, big + 1},    {-big - 5, -big - 9}, {big + 11, -big - 13},
        {17, 19},           {big / 2 + 1, -big / 3}};
    expect_convex_hull_of(convex_hull_of_vector(points), points);
}

TEST(ConvexHullTest, NearlyFlatPointsAreNotTakenForALine) {
    // Seen from micrometre doubles these lie on one line, but they do span an area.
    const int64_t big = int64_t(1) << 60;
    // (big,0) lies on the base, so only three corners remain; the apex is one unit high, and
    // turn((0,0),(2big,0),(big,1)) is 2^61, not zero.
    std::vector<Vector2i> points{{0, 0}, {big, 1}, {2 * big, 0}, {big, 0}};
    auto hull = convex_hull_of_vector(points);
    expect_convex_hull_of(hull, points);
    EXPECT_EQ(hull.size(), 3u);
}

TEST(ConvexHullTest, PolygonHullIgnoresHoles) {
    auto holed =
        std::make_shared<Polygon>(Ring{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}},
                                  std::vector<Ring>{Ring{{200, 200}, {800, 200}, {500, 800}}});
    auto triangle = std::make_shared<Polygon>(Ring{{500, 1000}, {1500, 1500}, {500, 1500}});
    // The hole is ignored. The hull is (0,0), (1000,0), (1500,1500), (500,1500), (0,1000); the
    // square's corner (1000,1000) falls inside.
    Polygon hull = convex_hull_polygon({holed, triangle});
    EXPECT_TRUE(hull.holes.empty());
    EXPECT_EQ(hull.vertices.size(), 5u);
    EXPECT_TRUE(convex_hull_polygon({}).vertices.empty());
}

}  // namespace
}  // namespace ostra
