/*
 * Tests Triangulation built from a Polygon, and triangulate_rings on double vertices split into
 * rings by end offsets. The Triangulation tests check that triangles are counter-clockwise index
 * triples into points, that their doubled areas add up to the polygon's area less its holes, and
 * that boundary loops are signed by orientation. The triangulate_rings tests check which message
 * each kind of bad input gets, that output is cleared on failure, and that results hold at very
 * large and very small scales.
 */
#include "geometry/triangulation.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ostra {
namespace {

// Shoelace sum over a loop of indices into points, wrapping the last point back to the first; it
// is positive for counter-clockwise. Doubling keeps the result an integer, and __int128 keeps the
// products of 64-bit coordinates from overflowing.
__int128 doubled_signed_area(const std::vector<Vector2i>& points,
                             const std::vector<uint64_t>& loop) {
    __int128 sum = 0;
    for (size_t i = 0; i < loop.size(); ++i) {
        const Vector2i& a = points[loop[i]];
        const Vector2i& b = points[loop[(i + 1) % loop.size()]];
        sum += static_cast<__int128>(a.x()) * b.y() - static_cast<__int128>(b.x()) * a.y();
    }
    return sum;
}

// Adds up every triangle's doubled area and fails any triangle that is not counter-clockwise.
__int128 doubled_triangle_area(const Triangulation& t) {
    __int128 sum = 0;
    for (const auto& tri : t.triangles) {
        __int128 a = doubled_signed_area(t.points, {tri[0], tri[1], tri[2]});
        EXPECT_GT(a, 0) << "triangle not counter-clockwise";
        sum += a;
    }
    return sum;
}

TEST(TriangulationTest, SquareGivesTwoTrianglesAndOneLoop) {
    // A 1000 square gives 2 triangles with a doubled area of 2*1000*1000 and one counter-clockwise
    // loop; the input points are kept.
    Triangulation t(Polygon(Ring{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}));
    EXPECT_EQ(t.points.size(), 4u);
    EXPECT_EQ(t.triangles.size(), 2u);
    ASSERT_EQ(t.boundaries.size(), 1u);
    EXPECT_EQ(t.boundaries[0].size(), 4u);
    EXPECT_GT(doubled_signed_area(t.points, t.boundaries[0]), 0);
    EXPECT_EQ(doubled_triangle_area(t), 2 * 1000 * 1000);
    EXPECT_DOUBLE_EQ(t.coordinate_scale, 0.001 / 100);
    EXPECT_EQ(t.points[2], (Vector2i{1000, 1000}));
}

TEST(TriangulationTest, SquareWithHoleGivesEightTrianglesAndTwoLoops) {
    // A 3000 square with a 1000 hole leaves 9-1 = 8 million units of area. The outer loop is +18
    // million doubled and the hole loop -2 million, so the hole turns clockwise.
    Polygon p(Ring{{0, 0}, {3000, 0}, {3000, 3000}, {0, 3000}},
              std::vector<Ring>{Ring{{1000, 1000}, {1000, 2000}, {2000, 2000}, {2000, 1000}}});
    Triangulation t(p);
    EXPECT_EQ(t.triangles.size(), 8u);
    EXPECT_EQ(doubled_triangle_area(t), 2 * (9 - 1) * 1000 * 1000);
    ASSERT_EQ(t.boundaries.size(), 2u);
    int outer = 0, inner = 0;
    for (const auto& loop : t.boundaries) {
        EXPECT_EQ(loop.size(), 4u);
        __int128 a = doubled_signed_area(t.points, loop);
        if (a == 2 * 9 * 1000 * 1000) ++outer;
        if (a == -2 * 1000 * 1000) ++inner;
    }
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(inner, 1);
}

TEST(TriangulationTest, LoopsTouchingAtAVertexAreTraced) {
    // A hole touching the outer ring at (0, 1000): the shared vertex appears once in the input.
    Polygon p(Ring{{0, 0}, {2000, 0}, {2000, 2000}, {0, 2000}},
              std::vector<Ring>{Ring{{0, 1000}, {1000, 1500}, {1000, 500}}});
    // The hole touches the outer ring, but triangulation must still succeed.
    Triangulation t(p);
    ASSERT_FALSE(t.empty());
    // The hole triangle has base 1000 (y 500..1500) and height 1000, so its doubled area is
    // 1000*1000, subtracted from 2*4000000.
    EXPECT_EQ(doubled_triangle_area(t), 2 * 4000000 - 1000 * 1000);
    size_t indices = 0;
    __int128 total = 0;
    for (const auto& loop : t.boundaries) {
        indices += loop.size();
        total += doubled_signed_area(t.points, loop);
    }
    EXPECT_EQ(indices, 8u);  // every boundary edge once: 5 outer (split at the touch), 3 hole
    // The signed loop sum equals the covered area, so the hole loop runs clockwise.
    EXPECT_EQ(total, 2 * 4000000 - 1000 * 1000);
}

TEST(TriangulationTest, DegenerateOrCrossingInputGivesEmptyRecord) {
    // A two-point ring, an empty polygon and three equal points all give an empty result.
    EXPECT_TRUE(Triangulation(Polygon(Ring{{0, 0}, {1000, 0}})).empty());
    EXPECT_TRUE(Triangulation(Polygon()).empty());
    EXPECT_TRUE(Triangulation(Polygon(Ring{{0, 0}, {0, 0}, {0, 0}})).empty());
    // This hole reaches x=1500, past the exterior edge at 1000, so the rings cross.
    Polygon crossing(Ring{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}},
                     std::vector<Ring>{Ring{{500, 500}, {1500, 500}, {1500, 600}}});
    EXPECT_TRUE(Triangulation(crossing).empty());
}

struct RingsCase {
    const char* name;
    std::vector<Vector2d> vertices;
    // These are cumulative end offsets: {4, 8} means vertices 0..3 and 4..7.
    std::vector<uint64_t> ring_ends;
    const char* message;  // null: success
};

TEST(TriangulateRingsTest, ChecksInputInOrder) {
    const std::vector<Vector2d> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const double nan = std::nan("");
    // The checks run in a fixed order, so each case fails on its first violation. {4,2,7} and
    // {4,100,7} end at the vertex count but give a ring of negative length, so they are reported
    // as too small. The three identical triangles fail on hole area because each hole equals the
    // exterior.
    std::vector<RingsCase> cases{
        {"square", square, {4}, nullptr},
        {"no ring ends", square, {}, "Ring ends must terminate at the vertex count."},
        {"ends past the count", square, {5}, "Ring ends must terminate at the vertex count."},
        {"ends short of the count", square, {3}, "Ring ends must terminate at the vertex count."},
        {"not finite", {{0, 0}, {1, 0}, {nan, 1}}, {3}, "Triangulation vertices must be finite."},
        {"ring too small",
         square,
         {3, 4},
         "Each triangulation ring must contain at least 3 vertices."},
        {"ends not increasing",
         {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {1, 1}, {2, 1}, {2, 2}},
         {4, 2, 7},
         "Each triangulation ring must contain at least 3 vertices."},
        {"ends far past the count",
         {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {1, 1}, {2, 1}, {2, 2}},
         {4, 100, 7},
         "Each triangulation ring must contain at least 3 vertices."},
        {"consecutive duplicates",
         {{0, 0}, {1, 0}, {1, 0}, {0, 1}},
         {4},
         "Triangulation rings cannot contain consecutive duplicate vertices."},
        {"closing duplicate",
         {{0, 0}, {1, 0}, {0, 1}, {0, 0}},
         {4},
         "Triangulation rings cannot contain consecutive duplicate vertices."},
        {"flat", {{0, 0}, {1, 0}, {2, 0}}, {3}, "Triangulation rings must have nonzero area."},
        {"hole too big",
         {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, -1}, {2, -1}, {2, 2}, {-1, 2}},
         {4, 8},
         "Hole area must be smaller than the exterior area."},
        {"hole outside",
         {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {10, 10}, {11, 10}, {11, 11}},
         {4, 7},
         "Hole rings must be disjoint and contained by the exterior ring."},
        {"repeated ring",
         {{0, 0}, {1, 0}, {0, 1}, {0, 0}, {1, 0}, {0, 1}, {0, 0}, {1, 0}, {0, 1}},
         {3, 6, 9},
         "Hole area must be smaller than the exterior area."},
    };
    for (const auto& c : cases) {
        ErrorHandler error;
        // The output is pre-filled, so success must replace it (6 corners, 2 triangles) and
        // failure must clear it.
        std::vector<Vector2d> output{{9, 9}};
        bool ok = triangulate_rings(c.vertices, c.ring_ends, output, error);
        if (c.message == nullptr) {
            EXPECT_TRUE(ok) << c.name << ": " << error.message;
            EXPECT_EQ(error.level, ErrorHandler::clean) << c.name;
            EXPECT_EQ(output.size(), 6u) << c.name;
        } else {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(error.message, c.message) << c.name;
            EXPECT_TRUE(output.empty()) << c.name;
        }
    }
}

// This hole passes the input checks but crosses the exterior, so the triangulator's own reason is
// reported.
TEST(TriangulateRingsTest, CrossingHoleReportsTheTriangulatorsReason) {
    ErrorHandler error;
    std::vector<Vector2d> output;
    triangulate_rings({{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 2}, {6, 2}, {6, 3}}, {4, 7}, output,
                      error);
    // rfind at position 0 is a starts-with test on the message prefix.
    EXPECT_EQ(error.message.rfind("Unable to triangulate polygon: ", 0), 0u) << error.message;
    EXPECT_TRUE(output.empty());
}

// Sums the areas of consecutive corner triples and fails any triangle that is not
// counter-clockwise.
double triangles_area(const std::vector<Vector2d>& corners) {
    double sum = 0;
    for (size_t i = 0; i + 2 < corners.size(); i += 3) {
        const Vector2d& a = corners[i];
        const Vector2d& b = corners[i + 1];
        const Vector2d& c = corners[i + 2];
        double cross = (b.x() - a.x()) * (c.y() - a.y()) - (b.y() - a.y()) * (c.x() - a.x());
        EXPECT_GT(cross, 0);
        sum += 0.5 * cross;
    }
    return sum;
}

TEST(TriangulateRingsTest, TrianglesCoverTheRingsAtAnyMagnitude) {
    // At 1e150 the squared area is near 1e300, and at 1e-150 near 1e-300, close to the double
    // limits.
    for (double scale : {1.0, 1e150, 1e-150}) {
        SCOPED_TRACE(scale);
        // Clockwise exterior and counter-clockwise hole: orientation does not matter.
        std::vector<Vector2d> vertices{{0, 0}, {0, 3}, {3, 3}, {3, 0},
                                       {1, 1}, {2, 1}, {2, 2}, {1, 2}};
        for (Vector2d& v : vertices) v = v * scale;
        ErrorHandler error;
        std::vector<Vector2d> output;
        ASSERT_TRUE(triangulate_rings(vertices, {4, 8}, output, error)) << error.message;
        EXPECT_EQ(output.size(), 24u);
        // 24 corners make 8 triangles, whose area divided by scale² must be 9-1 = 8.
        EXPECT_NEAR(triangles_area(output) / (scale * scale), 8.0, 1e-9);
        // Output corners must not stray beyond the exterior's x extent by more than a relative
        // 1e-12.
        for (const Vector2d& p : output) EXPECT_LE(std::fabs(p.x()), 3 * scale * (1 + 1e-12));
    }
}

}  // namespace
}  // namespace ostra
