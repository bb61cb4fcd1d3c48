/*
 * Checks Rectangle against exact integer answers wherever the rotation is a whole number of
 * quarter turns. That covers corners to centre and size, bounds at both ends of the int64 range,
 * polygon conversion, measures, slicing, transforms, equality, text and SVG output, and the
 * content key length. At other angles the checks compare with tolerances or with the transformed
 * polygon form instead. The fixture saves the global config.grid before each test and restores it
 * afterwards, because some tests change it.
 */
#include "geometry/rectangle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/config_data.hpp"
#include "geometry/rectangle_range.hpp"
#include "tests/cpp/geometry/shape_compare.hpp"

namespace ostra {
namespace {

class RectangleTest : public ::testing::Test {
  protected:
    // TearDown writes this value back, so a test that sets config.grid cannot change the grid seen
    // by later tests.
    void SetUp() override { saved_grid = config.grid; }
    void TearDown() override { config.grid = saved_grid; }
    int64_t saved_grid = 0;
    ErrorHandler error;
};

// The corners (-3,-3) and (4,5) give a size of 7 by 8 and the expected centre (0, 1). Swapping the
// corners must still give a positive size.
TEST_F(RectangleTest, CornersGiveCentreAndSize) {
    Rectangle r(Box({-3, -3}, {4, 5}), 0);
    EXPECT_EQ(r.center, Vector2i(0, 1));
    EXPECT_EQ(r.size, Vector2i(7, 8));
    Rectangle flipped(Box({4, 5}, {-3, -3}), 0);
    EXPECT_EQ(flipped.size, Vector2i(7, 8));
}

TEST_F(RectangleTest, BoundsAtQuarterTurnsAreExact) {
    Rectangle r({0, 0}, {7, 8}, 0);
    // An odd extent of 7 about 0 spans -4..3, with the extra unit below the centre, while 8 spans
    // -4..4. At 90 degrees the two extents swap axes.
    EXPECT_EQ(r.bounds(error), Box({-4, -4}, {3, 4}));
    r.rotation = 90;
    EXPECT_EQ(r.bounds(error), Box({-4, -4}, {4, 3}));
    // A rotation of 1e-17 must still give the exact unturned box, not one widened by rounding.
    r.rotation = 1e-17;
    EXPECT_EQ(r.bounds(error), Box({-4, -4}, {3, 4}));
}

TEST_F(RectangleTest, OddExtentAtTheLowEndOfTheRangeLeavesIt) {
    // At quarter turns the bounds put an odd extent's extra unit below the centre: an extent of
    // one unit about a centre at -2^63 reaches one unit past the range, about the next centre up
    // or at the upper end it stays within.
    constexpr int64_t low = std::numeric_limits<int64_t>::min();
    constexpr int64_t high = std::numeric_limits<int64_t>::max();
    for (double rotation : {0.0, 90.0, 180.0, 270.0, -90.0, 450.0}) {
        SCOPED_TRACE(rotation);
        // This is true for 90, 270, -90 and 450, where fmod leaves ±90 and the axes trade places.
        const bool turned = std::fmod(rotation, 180.0) != 0.0;
        for (int axis = 0; axis < 2; ++axis) {
            SCOPED_TRACE(axis);
            // The extent along `axis` after the turn is 1, the other 6.
            const Vector2i size = (axis == 0) != turned ? Vector2i{1, 6} : Vector2i{6, 1};
            // Only the coordinate on `axis` moves toward the end of the range; the other stays at
            // 0.
            auto at = [&](int64_t c) {
                Vector2i center{0, 0};
                center[axis] = c;
                return Rectangle(center, size, rotation);
            };
            // An extent of 1 about c spans c-1..c. At the minimum the low side would be one below
            // int64 min, so the rectangle is out of range; one step up, it lands exactly on min.
            EXPECT_FALSE(rectangle_in_range(at(low)));
            EXPECT_TRUE(rectangle_in_range(at(low + 1)));
            EXPECT_EQ(at(low + 1).bounds(error).min[axis], low);
            // At the maximum the high side is the centre itself, so it stays in range.
            EXPECT_TRUE(rectangle_in_range(at(high)));
            EXPECT_EQ(at(high).bounds(error).max[axis], high);
        }
    }
}

TEST_F(RectangleTest, PolygonIsCounterClockwise) {
    // Changes the global grid for this test only; the fixture restores it.
    config.grid = 4;
    Rectangle r({0, 0}, {400, 200}, 0);
    // The unturned 400 by 200 ring starts at the (+,+) corner and runs counter-clockwise.
    EXPECT_EQ(r.to_polygon(error).vertices,
              (Ring{{200, 100}, {-200, 100}, {-200, -100}, {200, -100}}));
    r.rotation = 90;
    const Polygon turned = r.to_polygon(error);
    // A quarter turn sends the first corner (200,100) to (-100,-200). The area stays positive at
    // 400*200 = 80000.
    EXPECT_EQ(turned.vertices.front(), Vector2i(-100, -200));
    EXPECT_FALSE(turned.area().negative);
    EXPECT_EQ(turned.area().magnitude, 80000u);
    r.rotation = 45;
    // At 45 degrees the corners miss integer points, so the area is only held to within 1000 of
    // 80000.
    EXPECT_NEAR(static_cast<double>(r.to_polygon(error).area().magnitude), 80000.0, 1000.0);
}

TEST_F(RectangleTest, MeasuresAndEmptiness) {
    Rectangle r({0, 0}, {300, 200}, 30);
    // The area is 300*200 = 60000 and the perimeter 2*(300+200) = 1000, whatever the 30 degree
    // turn.
    EXPECT_EQ(r.area(error), SignedArea(60000, false));
    EXPECT_EQ(r.perimeter(error), 1000);
    EXPECT_FALSE(r.is_empty(error));
    r.size = {0, 200};
    EXPECT_TRUE(r.is_empty(error));
    // A negative extent keeps the magnitude but marks the area negative.
    r.size = {-300, 200};
    EXPECT_EQ(r.area(error), SignedArea(60000, true));
}

TEST_F(RectangleTest, SliceAtQuarterTurns) {
    Rectangle r({0, 0}, {400, 200}, 0);
    // On axis 0 at x=200, the right edge, the y span is [-100,100]; one unit further out gives
    // nothing. Axis 1 at y=0 gives the x span, and axis 2 gives an empty result.
    EXPECT_EQ(r.slice(0, 200, error), std::vector<Vector2i>{Vector2i(-100, 100)});
    EXPECT_TRUE(r.slice(0, 201, error).empty());
    EXPECT_EQ(r.slice(1, 0, error), std::vector<Vector2i>{Vector2i(-200, 200)});
    EXPECT_TRUE(r.slice(2, 0, error).empty());
    r.rotation = 90;
    EXPECT_EQ(r.slice(0, 50, error), std::vector<Vector2i>{Vector2i(-200, 200)});
}

TEST_F(RectangleTest, NegativeMagnificationIsAHalfTurn) {
    // Magnification -1 with rotation 10 acts as a 190 degree turn: (1000,500) goes to (1000cos190
    // - 500sin190, 1000sin190 + 500cos190) ≈ (-898, -666). A half turn maps a rectangle onto
    // itself, so the stored rotation becomes just 30+10.
    Rectangle r({1000, 500}, {400, 200}, 30);
    r.transform({0, 0}, 10, -1, false, error);
    EXPECT_EQ(r.center, Vector2i(-898, -666));  // (1000, 500) turned by 190 degrees
    EXPECT_EQ(r.size, Vector2i(400, 200));
    EXPECT_DOUBLE_EQ(r.rotation, 40);
    Rectangle m({0, 0}, {400, 200}, 30);
    m.transform({0, 0}, 0, 1, true, error);
    // Reflection negates the stored rotation: 30 becomes -30.
    EXPECT_DOUBLE_EQ(m.rotation, -30);
}

// Transforming the rectangle and then converting it must cover the same region as converting first
// and transforming the polygon. The cases include reflections and negative or fractional
// magnification.
TEST_F(RectangleTest, TransformCommutesWithPolygon) {
    struct Case {
        double rotation;
        double magnification;
        bool reflection;
    };
    const Case cases[] = {{90, 1, false}, {90, 1, true},  {0, -1, false}, {0, -1, true},
                          {30, 2, false}, {-45, -1.5, true}, {180, 1, true}};
    for (const Case& c : cases) {
        Rectangle r({100000, 200000}, {300000, 100000}, 20);
        Polygon before = r.to_polygon(error);
        before.transform({5000, -7000}, c.rotation, c.magnification, c.reflection, error);
        r.transform({5000, -7000}, c.rotation, c.magnification, c.reflection, error);
        const Polygon after = r.to_polygon(error);
        // The reflected polygon must still come out counter-clockwise.
        EXPECT_FALSE(before.area().negative);
        // The allowed mismatch is 0.2% of the area, to absorb rounding of turned corners.
        EXPECT_LT(test::symmetric_difference_area(before, after),
                  2e-3 * static_cast<double>(after.area().magnitude))
            << "rotation " << c.rotation << " magnification " << c.magnification;
    }
}

TEST_F(RectangleTest, EqualityIsModuloHalfTurn) {
    Rectangle a({0, 0}, {10, 20}, 10);
    Rectangle b({0, 0}, {10, 20}, 190);
    Rectangle c({0, 0}, {10, 20}, 100);
    // 10 and 190 degrees differ by a half turn, which maps the rectangle onto itself. 100 degrees
    // is a quarter turn off, which differs for a 10 by 20 rectangle.
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
}

TEST_F(RectangleTest, TextAndSvgForms) {
    Rectangle r({100000, 50000}, {200000, 300000}, 0);
    // Per these expectations, 100000 database units print as 1.
    EXPECT_EQ(r.to_string(true), "Rectangle(center=(1, 0.5), size=(2, 3), rotation=0)");
    EXPECT_EQ(r.to_string(false), "Rectangle at (1, 0.5)");
    // The unturned SVG rect is placed by its corner: x = 1 - 2/2 = 0 and y = 0.5 - 3/2 = -1.
    EXPECT_EQ(r.to_svg("c", true, error),
              "<rect class=\"c\" x=\"0.000000\" y=\"-1.000000\" width=\"2.000000\" "
              "height=\"3.000000\" />");
    r.rotation = 30;
    // A turned rect keeps the same x and y, plus a transform that rotates it about its centre.
    EXPECT_NE(r.to_svg("c", true, error)
                  .find(" transform=\"translate(1.000000 0.500000) rotate(30.000000) "
                        "translate(-1.000000 -0.500000)\" />"),
              std::string::npos);
}

TEST_F(RectangleTest, ContentKeyIs44Bytes) {
    std::string bytes;
    ContentKeyMemo memo;
    // Pins the key length for a rectangle at 44 bytes.
    EXPECT_TRUE(Rectangle({0, 0}, {1, 1}, 0).append_content_key(bytes, memo));
    EXPECT_EQ(bytes.size(), 44u);
}

}  // namespace
}  // namespace ostra
