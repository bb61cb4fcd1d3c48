/*
 * Tests Circle objects, including ellipses, rings (inner radius) and sectors: sampling to a
 * polygon and caching that polygon, area and perimeter, transforms, bounds, slices, equality, text
 * and SVG output, and emptiness. make builds a full, unrotated circle centred at the origin with
 * equal radii. Some tests write the global config.grid, which every later test sees.
 */
#include "geometry/circle.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/config_data.hpp"
#include "tests/cpp/geometry/shape_compare.hpp"

namespace ostra {
namespace {

constexpr double pi = 3.141592653589793;

Circle make(int64_t r, Vector2d sector = {0, 0}, Vector2i inner = {0, 0}, double rotation = 0) {
    return Circle({r, r}, inner, {0, 0}, sector, rotation, 0);
}

class CircleTest : public ::testing::Test {
  protected:
    ErrorHandler error;
};

TEST_F(CircleTest, PolygonStartsOnAxisAndIsCached) {
    // Grid 4 gives a finer sampling than the usual 100. The grid is set back to 100 at the end so
    // later tests don't run at grid 4.
    config.grid = 4;
    Circle c = make(1000000);
    const Polygon p = c.to_polygon(error);
    EXPECT_EQ(p.vertices.size(), 99u);
    EXPECT_EQ(p.vertices.front(), Vector2i(1000000, 0));
    EXPECT_FALSE(p.area().negative);
    // A second call must give an equal polygon from the cache.
    EXPECT_EQ(c.to_polygon(error), p);
    config.grid = 100;
}

TEST_F(CircleTest, SetterEmptiesCache) {
    Circle c = make(1000000);
    const Polygon before = c.to_polygon(error);
    // Changing min_evals must clear the cached polygon: the new one has 200 vertices and differs
    // from the old one. A copy keeps the setting.
    c.set_min_evals(200);
    EXPECT_EQ(c.to_polygon(error).vertices.size(), 200u);
    EXPECT_NE(c.to_polygon(error), before);
    auto copied = std::static_pointer_cast<Circle>(c.copy());
    EXPECT_EQ(copied->to_polygon(error).vertices.size(), 200u);
}

TEST_F(CircleTest, RingHasClockwiseHole) {
    Circle c = make(1000000, {0, 0}, {500000, 500000});
    const Polygon p = c.to_polygon(error);
    ASSERT_EQ(p.holes.size(), 1u);
    EXPECT_TRUE(polygon_signed_area(p.holes[0]).negative);
    // The ring area is π(R² − r²) with R = 10^6 and r = 5·10^5, which is (10^12 − 2.5·10^11)·π.
    EXPECT_EQ(c.area(error).magnitude,
              static_cast<unsigned __int128>((1e12 - 2.5e11) * pi));
    // The perimeter counts both the outer and the inner circle: 2π·(10^6 + 5·10^5), rounded.
    EXPECT_EQ(c.perimeter(error), static_cast<int64_t>(1.5e6 * 2 * pi + 0.5));
}

TEST_F(CircleTest, QuarterSector) {
    Circle c = make(1000000, {0, 90});
    const Polygon p = c.to_polygon(error);
    EXPECT_EQ(p.vertices.front(), Vector2i(1000000, 0));
    EXPECT_EQ(p.vertices[p.vertices.size() - 2], Vector2i(0, 1000000));
    // The sector polygon runs along the arc from (R, 0) to (0, R) and closes through the centre.
    EXPECT_EQ(p.vertices.back(), Vector2i(0, 0));
    EXPECT_EQ(c.area(error).magnitude, static_cast<unsigned __int128>(1e12 * pi * 0.25));
    // The quarter arc plus the two radii, 2 × 10^6.
    EXPECT_EQ(c.perimeter(error), static_cast<int64_t>(1e6 * 2 * pi * 0.25 + 0.5) + 2000000);
    Circle swapped = make(1000000, {90, 0});
    // A sector given as (90, 0) is stored with its angles in the order (0, 90).
    EXPECT_EQ(swapped.sector, Vector2d(0, 90));
}

TEST_F(CircleTest, AreaAndPerimeterAgreeWithPolygonWithinTolerance) {
    for (int64_t r : {100000, 1000000, 10000000}) {
        Circle c = make(r);
        const Polygon p = c.to_polygon(error);
        const double exact = static_cast<double>(c.area(error).magnitude);
        const double sampled = static_cast<double>(p.area().magnitude);
        // Every chord lies inside the circle by at most ~1.25 tolerance, plus grid snapping.
        const double band = 2 * pi * static_cast<double>(r) * (1.25 * 500 + 100);
        // The sampled area may exceed the exact one only by grid snapping, taken as 100 units
        // along the perimeter.
        EXPECT_LE(sampled, exact + 2 * pi * static_cast<double>(r) * 100);
        EXPECT_GE(sampled, exact - band);
    }
}

TEST_F(CircleTest, TransformReflectsSector) {
    Circle c({1000, 1000}, {0, 0}, {0, 0}, {10, 50}, 20, 0);
    c.transform({0, 0}, 5, 1, true, error);
    // Reflection mirrors the sector (10, 50) to (−50, −10) and negates the rotation, then the
    // 5-degree turn is added: −20 + 5 = −15.
    EXPECT_EQ(c.sector, Vector2d(-50, -10));
    EXPECT_DOUBLE_EQ(c.rotation, -15);
}

TEST_F(CircleTest, NegativeMagnificationIsAHalfTurn) {
    Circle c({1000, 1000}, {0, 0}, {300, 0}, {10, 50}, 20, 0);
    c.transform({0, 0}, 0, -2, false, error);
    // Magnification −2 scales the centre (300, 0) to (−600, 0) and the radii to 2000. The half
    // turn goes into the rotation (20 + 180 = 200), and the sector is unchanged.
    EXPECT_EQ(c.center, Vector2i(-600, 0));
    EXPECT_EQ(c.radius, Vector2i(2000, 2000));
    EXPECT_EQ(c.sector, Vector2d(10, 50));
    EXPECT_DOUBLE_EQ(c.rotation, 200);
}

TEST_F(CircleTest, TransformCommutesWithPolygon) {
    struct Case {
        double rotation;
        double magnification;
        bool reflection;
    };
    const Case cases[] = {{90, 1, false}, {90, 1, true},     {0, -1, false}, {0, -1, true},
                          {30, 2, false}, {-45, -1.5, true}, {180, 1, true}};
    const Circle shapes[] = {
        Circle({3000000, 1000000}, {0, 0}, {200000, 100000}, {0, 0}, 20, 0),
        Circle({3000000, 1000000}, {0, 0}, {200000, 100000}, {10, 120}, 20, 0),
        Circle({2000000, 2000000}, {1000000, 1000000}, {-100000, 0}, {-30, 200}, 0, 0),
    };
    for (const Circle& shape : shapes) {
        for (const Case& c : cases) {
            Circle circle(shape);
            Polygon before = circle.to_polygon(error);
            before.transform({5000, -7000}, c.rotation, c.magnification, c.reflection, error);
            circle.transform({5000, -7000}, c.rotation, c.magnification, c.reflection, error);
            const Polygon after = circle.to_polygon(error);
            // Transforming the sampled polygon and sampling the transformed shape must differ by
            // less than 0.1% of the area.
            EXPECT_LT(test::symmetric_difference_area(before, after),
                      1e-3 * static_cast<double>(after.area().magnitude))
                << "rotation " << c.rotation << " magnification " << c.magnification
                << " reflection " << c.reflection;
        }
    }
}

TEST_F(CircleTest, BoundsAtQuarterTurns) {
    Circle e({3000, 1000}, {0, 0}, {10, 20}, {0, 0}, 90, 0);
    // Rotated 90 degrees, the 3000 × 1000 ellipse centred at (10, 20) spans ±1000 in x and ±3000
    // in y, giving (−990, −2980) to (1010, 3020).
    EXPECT_EQ(e.bounds(error), Box({-990, -2980}, {1010, 3020}));
    e.set_rotation(45);
    const Box b = e.bounds(error);
    EXPECT_EQ(b, e.to_polygon(error).bounds());
}

TEST_F(CircleTest, SliceOfFullCircles) {
    Circle c = make(1000);
    // Read from these cases: a first argument of 0 cuts at x, 1 cuts at y, and 2 gives nothing. A
    // cut tangent at x = 1000 gives no span, x = 0 gives the span from −1000 to 1000, and the ring
    // cut at y = 0 gives two spans, one on each side of the hole.
    EXPECT_TRUE(c.slice(0, 1000, error).empty());
    EXPECT_EQ(c.slice(0, 0, error), std::vector<Vector2i>{Vector2i(-1000, 1000)});
    Circle ring = make(1000, {0, 0}, {500, 500});
    EXPECT_EQ(ring.slice(1, 0, error), (std::vector<Vector2i>{{-1000, -500}, {500, 1000}}));
    EXPECT_TRUE(c.slice(2, 0, error).empty());
}

TEST_F(CircleTest, EqualityIgnoresRotationOfFullShapes) {
    Circle a({2000, 1000}, {0, 0}, {0, 0}, {0, 0}, 0, 0);
    Circle b({2000, 1000}, {0, 0}, {0, 0}, {0, 0}, 45, 0);
    // For full shapes the rotation is ignored. For sectors, rotations 10 and 370 compare equal
    // while 45 does not.
    EXPECT_TRUE(a == b);
    Circle s1({2000, 1000}, {0, 0}, {0, 0}, {0, 90}, 10, 0);
    Circle s2({2000, 1000}, {0, 0}, {0, 0}, {0, 90}, 370, 0);
    Circle s3({2000, 1000}, {0, 0}, {0, 0}, {0, 90}, 45, 0);
    EXPECT_TRUE(s1 == s2);
    EXPECT_FALSE(s1 == s3);
    Circle t1({2000, 1000}, {0, 0}, {0, 0}, {0, 1e-17}, 0, 0);
    Circle t2({2000, 1000}, {0, 0}, {0, 0}, {0, 1e-15}, 0, 0);
    // A sector end of 1e−17 still compares equal to the full circle, but 1e−15 does not.
    EXPECT_TRUE(t1 == a);
    EXPECT_FALSE(t2 == a);
}

TEST_F(CircleTest, TextAndSvgForms) {
    Circle c = make(150000);
    // Radius 150000 is written as 1.5 in both the SVG and the text form.
    EXPECT_EQ(c.to_svg("", true, error),
              "<circle class=\"\" cx=\"0.000000\" cy=\"0.000000\" r=\"1.500000\" />");
    EXPECT_EQ(c.to_string(true),
              "Circle(radius=(1.5, 1.5), inner_radius=(0, 0), center=(0, 0), sector=(0, 0), "
              "rotation=0, min_evals=0)");
    EXPECT_EQ(c.to_string(false), "Circle at (0, 0)");
    Circle e({200000, 100000}, {0, 0}, {0, 0}, {0, 0}, 30, 0);
    EXPECT_EQ(e.to_svg("k", true, error).rfind("<ellipse class=\"k\"", 0), 0u);
    Circle sector = make(150000, {0, 90});
    EXPECT_EQ(sector.to_svg("", true, error).rfind("<path", 0), 0u);
    std::string key;
    ContentKeyMemo memo;
    EXPECT_TRUE(c.append_content_key(key, memo));
    // The content key for this circle is 80 bytes long.
    EXPECT_EQ(key.size(), 80u);
}

TEST_F(CircleTest, EmptyCircle) {
    Circle c = make(0);
    // A zero radius makes the circle empty, while radius 10 does not.
    EXPECT_TRUE(c.is_empty(error));
    EXPECT_FALSE(make(10).is_empty(error));
}

}  // namespace
}  // namespace ostra
