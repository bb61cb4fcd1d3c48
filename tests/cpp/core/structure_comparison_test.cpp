/*
 * Exercises the two structure comparisons: structures_equal, which also tells kinds and vertex
 * order apart, and structures_same_geometry, which looks only at the covered shape and reports
 * through an ErrorHandler. Ellipses probe rotation and the sector tolerance. A rectangle and a
 * polygon of the same square probe kind and vertex order, and zero-size circles probe empty
 * shapes.
 */
#include "core/structure_comparison.hpp"

#include <gtest/gtest.h>

#include "geometry/circle.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"

namespace {

using ostra::Circle;
using ostra::ErrorHandler;
using ostra::Polygon;
using ostra::Rectangle;
using ostra::Vector2d;
using ostra::Vector2i;

// Every ellipse shares the same first three vectors and last argument, so only the rotation and
// the sector differ between the pairs compared.
Circle ellipse(double rotation, Vector2d sector) {
    return Circle(Vector2i(200000, 100000), Vector2i(0, 0), Vector2i(0, 0), sector, rotation, 0);
}

TEST(StructureComparisonTest, FullEllipsesIgnoreRotation) {
    // A sector of {0, 0} compares equal across a 45 degree rotation, so it acts as the whole
    // ellipse; a 0 to 90 sector turns with the rotation and so differs.
    EXPECT_TRUE(ostra::structures_equal(ellipse(0, {0, 0}), ellipse(45, {0, 0})));
    EXPECT_FALSE(ostra::structures_equal(ellipse(0, {0, 90}), ellipse(45, {0, 90})));
}

TEST(StructureComparisonTest, SectorLimitsCompareWithinTheTolerance) {
    // The sector tolerance lies between 1e-17, which still matches, and 1e-15, which does not.
    EXPECT_TRUE(ostra::structures_equal(ellipse(0, {0, 90}), ellipse(0, {1e-17, 90})));
    EXPECT_FALSE(ostra::structures_equal(ellipse(0, {0, 90}), ellipse(0, {1e-15, 90})));
}

TEST(StructureComparisonTest, KindsDifferButGeometryMatches) {
    const Rectangle rectangle(Vector2i(50000, 50000), Vector2i(100000, 100000), 0);
    const Polygon square(
        {Vector2i(0, 0), Vector2i(100000, 0), Vector2i(100000, 100000), Vector2i(0, 100000)}, {});
    ErrorHandler error;
    EXPECT_FALSE(ostra::structures_equal(rectangle, square));
    EXPECT_TRUE(ostra::structures_same_geometry(rectangle, square, error));
    EXPECT_EQ(error.level, 0);
}

TEST(StructureComparisonTest, PolygonStartVertexMattersOnlyForEquality) {
    const Polygon a(
        {Vector2i(0, 0), Vector2i(100000, 0), Vector2i(100000, 100000), Vector2i(0, 100000)}, {});
    const Polygon b(
        {Vector2i(100000, 0), Vector2i(100000, 100000), Vector2i(0, 100000), Vector2i(0, 0)}, {});
    ErrorHandler error;
    EXPECT_FALSE(ostra::structures_equal(a, b));
    EXPECT_TRUE(ostra::structures_equal(a, a));
    EXPECT_TRUE(ostra::structures_same_geometry(a, b, error));
    // The triangle covers 200000 × 100000 / 2 = 1e10, the same area as the square, so a false
    // result shows the comparison is not by area alone.
    const Polygon c({Vector2i(0, 0), Vector2i(200000, 0), Vector2i(0, 100000)}, {});
    EXPECT_FALSE(ostra::structures_same_geometry(a, c, error));
}

TEST(StructureComparisonTest, EmptyStructuresCompareByBounds) {
    const Circle a(Vector2i(0, 0), Vector2i(0, 0), Vector2i(0, 0), Vector2d(0, 360), 0, 0);
    const Circle b(Vector2i(0, 0), Vector2i(0, 0), Vector2i(0, 0), Vector2d(0, 360), 0, 0);
    const Circle moved(Vector2i(0, 0), Vector2i(0, 0), Vector2i(500, 0), Vector2d(0, 360), 0, 0);
    ErrorHandler error;
    ASSERT_TRUE(a.is_empty(error));
    EXPECT_TRUE(ostra::structures_same_geometry(a, b, error));
    // For empty shapes only the bounds decide, so the result must agree with bounds equality,
    // whatever the third vector moves.
    EXPECT_EQ(ostra::structures_same_geometry(a, moved, error),
              a.bounds(error) == moved.bounds(error));
    const Rectangle full(Vector2i(0, 0), Vector2i(1000, 1000), 0);
    EXPECT_FALSE(ostra::structures_same_geometry(a, full, error));
}

}  // namespace
