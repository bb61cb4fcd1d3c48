/*
 * Exercises Polygon and the free ring functions: construction snapping, repeat and collinear
 * removal, signed area, perimeter, bounds, containment, slicing, normalisation, transforms,
 * filleting and text, SVG and content-key output. Several tests set config.grid inside the test
 * body so that chosen coordinates stay on the grid. Expected values are worked out by hand, except
 * for signed area, which is compared with the local shoelace sum over many rings. Coordinates near
 * both ends of the 64-bit range check that measures stay exact where differences need 65 bits and
 * products up to 128.
 */
#include "geometry/polygon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>

#include "core/config_data.hpp"
#include "tests/cpp/config_restoring_test.hpp"

namespace ostra {
namespace {

using PolygonTest = ostra_test::ConfigRestoringTest;

// Corners run counter-clockwise from (x0, y0), so the ring has positive signed area when x0 < x1
// and y0 < y1.
Ring square(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Takes the ring by value and reverses that copy, which flips the orientation and so the sign of
// the area.
Ring reversed(Ring ring) {
    std::reverse(ring.begin(), ring.end());
    return ring;
}

TEST_F(PolygonTest, ConstructorSnapsToGrid) {
    // The expected vertices match snapping to multiples of 100 with halves going up: 50 and 149
    // become 100 and 150 becomes 200.
    Polygon p(Ring{{50, 50}, {149, 0}, {150, 150}});
    EXPECT_EQ(p.vertices, (Ring{{100, 100}, {100, 0}, {200, 200}}));
    // Likewise -50 goes up to 0 while -51 goes down to -100.
    Polygon q(Ring{{-50, 0}, {-51, 0}, {0, 500}});
    EXPECT_EQ(q.vertices, (Ring{{0, 0}, {-100, 0}, {0, 500}}));
}

TEST_F(PolygonTest, RepeatedVerticesAreRemoved) {
    Ring ring{{0, 0}, {0, 0}, {100, 0}, {100, 100}, {0, 0}};
    // Two vertices go: the second (0, 0), which repeats its neighbour, and the last (0, 0), which
    // repeats the first across the closing edge.
    EXPECT_EQ(remove_repeated_vertices(ring), 2u);
    EXPECT_EQ(ring, (Ring{{0, 0}, {100, 0}, {100, 100}}));
    // All three points snap to (0, 0), and removing repeats leaves one vertex rather than none.
    Polygon tiny(Ring{{1, 1}, {2, 2}, {-3, 4}});
    EXPECT_EQ(tiny.vertices, (Ring{{0, 0}}));
}

TEST_F(PolygonTest, RepeatedVerticesGoWhereverTheyAre) {
    // Oracle: std::unique, then a closing point equal to the first goes too.
    auto expected = [](Ring ring) {
        // The closing point is dropped only while at least two vertices remain, so {a} and {a, a}
        // both end as {a}.
        ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
        if (ring.size() >= 2 && ring.back() == ring.front()) ring.pop_back();
        return ring;
    };
    const Vector2i a{0, 0}, b{100, 0}, c{100, 100}, d{0, 100};
    // Cases cover empty and one-vertex rings, runs at the start, middle and end, closing repeats,
    // and {a, b, a, b, a}, whose inner repeats are not adjacent and must stay.
    const std::vector<Ring> rings = {
        {}, {a}, {a, a}, {a, a, a}, {a, b}, {a, b, a}, {a, b, c, d}, {a, a, b, c, d},
        {a, b, b, c, d}, {a, b, c, d, d}, {a, b, c, d, a}, {a, b, c, d, a, a}, {a, b, a, b, a},
        {a, b, c, c, c, d, d, a, b},
    };
    for (const Ring& ring : rings) {
        Ring actual = ring;
        const Ring wanted = expected(ring);
        // The returned count must equal the number of vertices removed.
        EXPECT_EQ(remove_repeated_vertices(actual), ring.size() - wanted.size());
        EXPECT_EQ(actual, wanted);
    }
}

TEST_F(PolygonTest, AreaIsSignedByOrientation) {
    // A counter-clockwise ring gives negative false; the reversed one gives the same magnitude
    // with negative true.
    EXPECT_EQ(Polygon(square(0, 0, 100, 100)).area(), SignedArea(10000, false));
    EXPECT_EQ(Polygon(reversed(square(0, 0, 100, 100))).area(), SignedArea(10000, true));
}

TEST_F(PolygonTest, SignedAreaTruncatesHalfUnits) {
    // Doubled areas of 1 and 2 truncate to magnitudes 0 and 1, and a two-vertex ring encloses
    // nothing.
    EXPECT_EQ(polygon_signed_area(Ring{{0, 0}, {1, 0}, {0, 1}}).magnitude, 0u);
    EXPECT_EQ(polygon_signed_area(Ring{{0, 0}, {2, 0}, {0, 1}}).magnitude, 1u);
    EXPECT_FALSE(polygon_signed_area(Ring{{0, 0}, {1, 0}, {0, 1}}).negative);
    EXPECT_EQ(polygon_signed_area(Ring{{0, 0}, {2, 0}}).magnitude, 0u);
}

TEST_F(PolygonTest, MeasuresAreExactNearTheTopOfTheRange) {
    // Grid 4 makes top and low grid points, so snapping leaves them unchanged.
    config.grid = 4;
    const int64_t top = INT64_MAX - 3;  // multiple of 4
    const int64_t side = int64_t{1} << 61;
    Polygon p(square(top - side, top - side, top, top));
    // A side of 2^61 gives an area of 2^122, past the 64-bit range.
    const unsigned __int128 expected = static_cast<unsigned __int128>(side) * side;
    EXPECT_EQ(p.area(), SignedArea(expected, false));
    EXPECT_EQ(p.bounds(), Box({top - side, top - side}, {top, top}));

    // Differences of coordinates of opposite signs need 65 bits, their products up to 128.
    const int64_t half = int64_t{1} << 62;
    // Each side is 2^63 long, one more than INT64_MAX, so the area is 2^126.
    Polygon wide(Ring{{-half, -half}, {half, -half}, {half, half}, {-half, half}});
    EXPECT_EQ(wide.area(), SignedArea(static_cast<unsigned __int128>(1) << 126, false));

    // low is -2^63 + 4, a multiple of 4, and the square from low to top is nearly 2^64 on a side.
    const int64_t low = INT64_MIN + 4;
    Polygon huge(square(low, low, top, top));
    EXPECT_TRUE(huge.contains_point({0, 0}, false));
    // Points on the left edge and on the far corner count as contained.
    EXPECT_TRUE(huge.contains_point({low, 0}, false));
    EXPECT_TRUE(huge.contains_point({top, top}, false));
    // The distance from low to top exceeds the 64-bit range, so this point far outside checks the
    // containment test at that span.
    EXPECT_FALSE(Polygon(square(low, low, 0, 0)).contains_point({top, 4}, false));
}

// Twice the signed area by the shoelace formula over consecutive vertex pairs, for coordinates
// below 2^62 in magnitude.
__int128 shoelace(const Ring& ring) {
    __int128 sum = 0;
    for (size_t i = 0; i < ring.size(); i++) {
        const Vector2i& a = ring[i];
        const Vector2i& b = ring[(i + 1) % ring.size()];
        // Each product of two coordinates below 2^62 needs up to 124 bits; casting before
        // multiplying keeps it exact.
        sum += __int128(a[0]) * b[1] - __int128(b[0]) * a[1];
    }
    return sum;
}

TEST_F(PolygonTest, SignedAreaMatchesTheShoelaceSumNearAndFarFromTheOrigin) {
    // Rings whose points lie within 2^30 of the first one, on both sides of that reach, and far
    // from the origin; both orientations.
    const int64_t reach = int64_t{1} << 30;
    std::vector<Ring> rings = {
        square(0, 0, reach - 1, reach - 1),
        square(0, 0, reach, reach),
        square(-reach + 1, -reach + 1, 0, 0),
        square(int64_t{1} << 50, -(int64_t{1} << 52), (int64_t{1} << 50) + reach - 1,
               -(int64_t{1} << 52) + 7),
        Ring{{5, 5}, {reach + 4, 5}, {5, reach + 4}},
        // Differences that overflow 64 bits and wrap around to small values.
        Ring{{std::numeric_limits<int64_t>::min() + 5, 0},
             {std::numeric_limits<int64_t>::max() - 5, 0},
             {std::numeric_limits<int64_t>::max() - 5, 10}},
    };
    std::mt19937_64 random(7);
    for (int k = 0; k < 200; k++) {
        // Odd k draws steps within reach / 3 and even k within the full reach, so some rings stay
        // inside 2^30 and others pass it.
        const int64_t spread = k % 2 ? reach / 3 : reach;
        std::uniform_int_distribution<int64_t> step(-spread, spread);
        // x0 takes -2^59, -2^58, 0, 2^58 and 2^59, and y0 takes -2^45, 0 and 2^45, placing rings
        // far from the origin on all sides.
        const int64_t x0 = (k % 5 - 2) * (int64_t{1} << 58), y0 = (k % 3 - 1) * (int64_t{1} << 45);
        Ring ring;
        // Each ring gets 3 to 22 random vertices.
        for (int i = 0; i < 3 + k % 20; i++) ring.push_back({x0 + step(random), y0 + step(random)});
        rings.push_back(ring);
    }
    for (const Ring& ring : rings)
        for (const Ring& r : {ring, reversed(ring)}) {
            const __int128 twice = shoelace(r);
            // Halving |twice| with a right shift truncates half units, as
            // SignedAreaTruncatesHalfUnits expects; a zero sum expects negative false.
            const unsigned __int128 magnitude =
                (twice < 0 ? static_cast<unsigned __int128>(-twice)
                           : static_cast<unsigned __int128>(twice)) >> 1;
            EXPECT_EQ(polygon_signed_area(r), SignedArea(magnitude, twice < 0));
        }
}

TEST_F(PolygonTest, AreaSubtractsHoles) {
    // The hole is given clockwise; 1000² - 200² = 960000, and the perimeter adds the outer 4000 to
    // the hole's 800.
    Polygon p(square(0, 0, 1000, 1000), {reversed(square(100, 100, 300, 300))});
    EXPECT_EQ(p.area(), SignedArea(1000000 - 40000, false));
    EXPECT_EQ(p.perimeter(), 4000 + 800);
    EXPECT_EQ(p.bounds(), Box({0, 0}, {1000, 1000}));
    EXPECT_EQ(p.bounds_of_holes(), std::vector<Box>{Box({100, 100}, {300, 300})});
}

TEST_F(PolygonTest, PerimeterRounds) {
    config.grid = 4;
    // The sides of this 3-4-5 triangle are 300, 400 and 500, summing to 1200.
    EXPECT_EQ(Polygon(Ring{{0, 0}, {300, 0}, {0, 400}}).perimeter(), 1200);
}

TEST_F(PolygonTest, EmptyPolygons) {
    EXPECT_TRUE(Polygon().is_empty());
    EXPECT_EQ(Polygon().bounds(), Box({0, 0}, {0, 0}));
    // Three collinear points enclose nothing, so the polygon is empty, while a clockwise square is
    // not.
    EXPECT_TRUE(Polygon(Ring{{0, 0}, {100, 0}, {200, 0}}).is_empty());
    EXPECT_FALSE(Polygon(reversed(square(0, 0, 100, 100))).is_empty());
}

TEST_F(PolygonTest, NormalizeOrientsOuterRing) {
    Polygon p(reversed(square(0, 0, 100, 100)));
    ASSERT_TRUE(p.normalize());
    // The reoriented ring must equal square() exactly, starting again at (0, 0).
    EXPECT_EQ(p.vertices, square(0, 0, 100, 100));
    EXPECT_EQ(p.area(), SignedArea(10000, false));
}

TEST_F(PolygonTest, NormalizeRefusesDegenerateRings) {
    Polygon two(Ring{{0, 0}, {100, 100}});
    EXPECT_FALSE(two.normalize());
    Polygon line(Ring{{0, 0}, {100, 100}, {300, 300}});
    EXPECT_FALSE(line.normalize());
    // The shoelace terms of this figure eight, 0, -20000, 20000, -10000, 10000 and 0, sum to zero,
    // so its lobes cancel.
    Polygon eight(Ring{{0, 0}, {100, 100}, {200, 0}, {200, 100}, {100, 0}, {0, 100}});
    EXPECT_FALSE(eight.normalize());
}

TEST_F(PolygonTest, NormalizeKeepsUnequalFigureEight) {
    // Here the terms sum to 100000, a net area of 50000, so the ring keeps its orientation and all
    // six vertices.
    const Ring ring{{0, 0}, {100, 100}, {300, -100}, {300, 300}, {100, 100}, {0, 200}};
    Polygon p(ring);
    ASSERT_TRUE(p.normalize());
    EXPECT_FALSE(p.area().negative);
    EXPECT_EQ(p.vertices.size(), ring.size());
}

TEST_F(PolygonTest, NormalizeRebuildsHoles) {
    // Hole outside the outer ring vanishes.
    Polygon outside(square(0, 0, 1000, 1000), {square(2000, 0, 2100, 100)});
    ASSERT_TRUE(outside.normalize());
    EXPECT_TRUE(outside.holes.empty());

    // Two overlapping holes merge into one clockwise hole.
    Polygon overlap(square(0, 0, 1000, 1000),
                    {square(100, 100, 500, 500), square(300, 300, 700, 700)});
    ASSERT_TRUE(overlap.normalize());
    ASSERT_EQ(overlap.holes.size(), 1u);
    EXPECT_TRUE(polygon_signed_area(overlap.holes[0]).negative);
    // Each hole is 400² = 160000 and they overlap by 200² = 40000, so their union is 280000 and
    // the area is 720000.
    EXPECT_EQ(overlap.area().magnitude, 1000000u - (160000u * 2 - 40000u));

    // A hole that cuts the polygon in two fails and leaves no holes.
    Polygon split(square(0, 0, 1000, 1000), {square(400, -100, 600, 1100)});
    EXPECT_FALSE(split.normalize());
    EXPECT_TRUE(split.holes.empty());

    // A degenerate hole fails.
    Polygon flat(square(0, 0, 1000, 1000), {Ring{{100, 100}, {200, 200}}});
    EXPECT_FALSE(flat.normalize());
}

TEST_F(PolygonTest, TransformReversesRingsOnlyForReflection) {
    ErrorHandler error;
    Polygon reflected(square(0, 0, 1000, 1000), {reversed(square(200, 200, 400, 400))});
    // Reflection reverses each ring, keeping the outer ring counter-clockwise and the hole
    // clockwise.
    reflected.transform({0, 0}, 0, 1, true, error);
    EXPECT_FALSE(reflected.area().negative);
    EXPECT_TRUE(polygon_signed_area(reflected.holes[0]).negative);

    // A negative magnification without reflection is a half turn: orientation is kept.
    Polygon turned(square(0, 0, 100, 100));
    turned.transform({0, 0}, 0, -1, false, error);
    EXPECT_EQ(turned.area(), SignedArea(10000, false));
    // Magnification -1 negates both coordinates, sending (0, 0)-(100, 100) to (-100, -100)-(0, 0).
    EXPECT_EQ(turned.bounds(), Box({-100, -100}, {0, 0}));

    // Reflection with a negative magnification reverses once.
    Polygon both(square(0, 0, 100, 100));
    both.transform({0, 0}, 0, -1, true, error);
    EXPECT_EQ(both.area(), SignedArea(10000, false));
    // Reflection flips y and magnification -1 negates both coordinates, so in all only x changes
    // sign.
    EXPECT_EQ(both.bounds(), Box({-100, 0}, {0, 100}));
    EXPECT_EQ(error.level, 0);
}

TEST_F(PolygonTest, TransformAndMirrorAboutCentres) {
    ErrorHandler error;
    Polygon p(square(600, 0, 800, 100));
    // (500, 1) and (500, 0) fix the line x = 500, which maps x from 600..800 to 200..400.
    p.mirror({500, 1}, {500, 0}, error);  // vertical axis x = 5
    EXPECT_EQ(p.bounds(), Box({200, 0}, {400, 100}));
    EXPECT_FALSE(p.area().negative);
    // Two equal points define no axis, so the polygon stays where it was.
    p.mirror({0, 200}, {0, 200}, error);  // degenerate axis
    EXPECT_EQ(p.bounds(), Box({200, 0}, {400, 100}));
    // A quarter turn about (300, 0) turns y 0..100 into x offsets -100..0 and x offsets -100..100
    // into y, giving (200, -100)-(300, 100).
    p.rotate(90, {300, 0}, error);
    EXPECT_EQ(p.bounds(), Box({200, -100}, {300, 100}));
    // Doubling about (200, 0) takes x 200..300 to 200..400 and y -100..100 to -200..200.
    p.scale(2, {200, 0}, error);
    EXPECT_EQ(p.bounds(), Box({200, -200}, {400, 200}));
}

TEST_F(PolygonTest, TranslateSnapsAgain) {
    ErrorHandler error;
    Polygon p(square(0, 0, 100, 100));
    // The offset (149, 50) snaps to (100, 100) on the grid of 100.
    p.translate({149, 50}, error);
    EXPECT_EQ(p.vertices, square(100, 100, 200, 200));
}

TEST_F(PolygonTest, CopiesCarryCachesOrRecompute) {
    Polygon p(square(0, 0, 100, 100));
    // The area is read before copying, so the copy has a value already computed.
    EXPECT_EQ(p.area().magnitude, 10000u);
    Polygon copied(p);
    EXPECT_EQ(copied.area().magnitude, 10000u);
    // copy() gives a polygon that compares equal but has its own uuid.
    auto fresh = std::static_pointer_cast<Polygon>(p.copy());
    EXPECT_EQ(*fresh, p);
    EXPECT_NE(fresh->uuid_string(), p.uuid_string());
}

TEST_F(PolygonTest, RemoveCollinear) {
    config.grid = 50;
    // Grid 50 keeps (50, 0) on the grid, so the collinear vertex survives construction.
    Polygon p(Ring{{0, 0}, {50, 0}, {100, 0}, {100, 100}, {0, 100}});
    EXPECT_EQ(p.perimeter(), 400);
    EXPECT_EQ(p.remove_collinear(), 1);
    EXPECT_EQ(p.vertices, square(0, 0, 100, 100));

    Ring triangle{{0, 0}, {100, 0}, {0, 100}};
    EXPECT_EQ(remove_collinear_vertices(triangle), 0);
    // The walk goes out to (200, 0) and back along the same line, so the tip at (200, 0) must go.
    Ring spike{{0, 0}, {100, 0}, {200, 0}, {100, 0}, {100, 100}, {0, 100}};
    EXPECT_GT(remove_collinear_vertices(spike), 0);
    EXPECT_EQ(std::count(spike.begin(), spike.end(), Vector2i(200, 0)), 0);
}

TEST_F(PolygonTest, FilletRoundsCornersWithinHalfEdges) {
    Polygon p(square(0, 0, 1000000, 1000000));
    ErrorHandler error;
    p.fillet(100000, error);
    EXPECT_EQ(error.level, 0);
    EXPECT_GT(p.vertices.size(), 8u);
    auto has = [&p](const Vector2i& v) {
        return std::find(p.vertices.begin(), p.vertices.end(), v) != p.vertices.end();
    };
    EXPECT_TRUE(has({100000, 0}));
    EXPECT_TRUE(has({0, 100000}));
    // Chords lie inside their arcs by at most the tolerance.
    const double pi = 3.141592653589793;
    // Each corner trades an r × r square for a quarter disc, losing r² - πr²/4; four corners lose
    // (4 - π)r² with r = 1e5.
    const double corner_loss = (4 - pi) * 1e10;
    // The four arcs total 4 · (π/2) · r in length, which times the tolerance bounds the area
    // between arcs and chords.
    const double chord_loss = 4 * (pi / 2 * 1e5) * static_cast<double>(config.tolerance);
    EXPECT_LE(static_cast<double>(p.area().magnitude), 1e12 - corner_loss + 1e7);
    EXPECT_GE(static_cast<double>(p.area().magnitude), 1e12 - corner_loss - chord_loss);

    Polygon q(square(0, 0, 1000000, 1000000));
    // The radius is capped at half the edge, 5e5, so the square becomes a disc of area π · (5e5)²
    // = π · 0.25e12.
    q.fillet(1000000, error);  // every corner uses half the edge
    EXPECT_LE(static_cast<double>(q.area().magnitude), pi * 0.25e12 + 1e7);
    EXPECT_GE(static_cast<double>(q.area().magnitude), pi * 0.25e12 - 5 * chord_loss);

    Polygon unchanged(square(0, 0, 1000, 1000));
    unchanged.fillet(0, error);
    EXPECT_EQ(unchanged.vertices, square(0, 0, 1000, 1000));
}

TEST_F(PolygonTest, FilletThatBreaksHolesLeavesPolygonUnchanged) {
    const Ring outer = square(0, 0, 1000000, 1000000);
    // The outer corners round off with radius 0.5e6 and the bar then reaches past them.
    const Ring hole = reversed(square(1000, 140000, 999000, 160000));
    Polygon p(outer, {hole});
    ErrorHandler error;
    // With the capped radius of 5e5, at y = 140000 the arc lies 5e5 - √(5e5² - 360000²) ≈ 153013
    // in from the left edge, past the bar's x = 1000.
    p.fillet(2000000, error);
    // Level 1 with this warning, and the outer ring and hole come back exactly as given.
    ASSERT_EQ(error.level, 1);
    EXPECT_EQ(error.warnings.front(),
              "Fillet radius invalidated polygon holes; polygon unchanged.");
    EXPECT_EQ(p.vertices, outer);
    EXPECT_EQ(p.holes, std::vector<Ring>{hole});
}

TEST_F(PolygonTest, ContainsPoint) {
    Polygon p(square(0, 0, 1000, 1000), {reversed(square(400, 400, 600, 600))});
    EXPECT_TRUE(p.contains_point({0, 0}, false));
    // Points on the outer boundary count as inside.
    EXPECT_TRUE(p.contains_point({500, 0}, false));
    EXPECT_TRUE(p.contains_point({100, 100}, false));
    // A point on the hole's edge counts as outside; with the second argument true, a point inside
    // the hole counts.
    EXPECT_FALSE(p.contains_point({500, 400}, false));
    EXPECT_FALSE(p.contains_point({500, 500}, false));
    EXPECT_TRUE(p.contains_point({500, 500}, true));
    EXPECT_FALSE(p.contains_point({1001, 500}, false));
}

TEST_F(PolygonTest, PointInRingCountsWinding) {
    // The square is traced twice, so its inside has winding number 2 and still counts.
    const Ring twice{{0, 0},   {100, 0}, {100, 100}, {0, 100},
                     {0, 0},   {100, 0}, {100, 100}, {0, 100}};
    EXPECT_TRUE(point_in_ring({50, 50}, twice));
    EXPECT_FALSE(point_in_ring({150, 50}, twice));
    EXPECT_FALSE(point_in_ring({50, 50}, Ring{}));
}

TEST_F(PolygonTest, SliceCutsAcrossHoles) {
    ErrorHandler error;
    Polygon p(square(0, 0, 100, 100));
    // A cut at 50 on either axis crosses the square from 0 to 100 as one pair; a cut at 0 on the
    // edge still gives it, while 101 and axis 2 give none.
    EXPECT_EQ(p.slice(0, 50, error), std::vector<Vector2i>{Vector2i(0, 100)});
    EXPECT_EQ(p.slice(0, 0, error), std::vector<Vector2i>{Vector2i(0, 100)});
    EXPECT_EQ(p.slice(1, 50, error), std::vector<Vector2i>{Vector2i(0, 100)});
    EXPECT_TRUE(p.slice(0, 101, error).empty());
    EXPECT_TRUE(p.slice(2, 50, error).empty());

    config.grid = 4;
    Polygon holed(square(0, 0, 100, 100), {square(40, 40, 60, 60)});
    // A cut at 52 crosses the hole, splitting the span into 0..40 and 60..100; this hole is
    // counter-clockwise.
    EXPECT_EQ(holed.slice(0, 52, error), (std::vector<Vector2i>{{0, 40}, {60, 100}}));
    EXPECT_EQ(error.level, 0);
}

TEST_F(PolygonTest, SliceDoesNotNormalizeThePolygon) {
    ErrorHandler error;
    const Ring clockwise = reversed(square(0, 0, 100, 100));
    Polygon p(clockwise, {square(2000, 0, 2100, 100)});
    // The clockwise ring and the hole outside it still give the full span, and both are left as
    // given.
    EXPECT_EQ(p.slice(0, 50, error), std::vector<Vector2i>{Vector2i(0, 100)});
    EXPECT_EQ(p.vertices, clockwise);
    EXPECT_EQ(p.holes.size(), 1u);
}

TEST_F(PolygonTest, CrossSectionReportsInconsistentCrossings) {
    // A clockwise ring read as an outer ring pairs its crossings the wrong way round.
    ErrorHandler error;
    const Ring clockwise{{0, 0}, {50000, 100000}, {100000, 0}};
    // The result is empty and the error has failed; the message prints coordinates divided by
    // 100000, so (50000, 100000) shows as (0.5, 1).
    EXPECT_TRUE(ring_cross_section(clockwise, 0, 50000, false, error).empty());
    ASSERT_TRUE(error.failed());
    EXPECT_EQ(error.message,
              "Inconsistency detected in cross-section results for polygonal ring "
              "[(0, 0), (0.5, 1), (1, 0)]");
    ErrorHandler clean;
    // The same ring reversed gives the span with no error.
    EXPECT_EQ(ring_cross_section(reversed(clockwise), 0, 50000, false, clean),
              std::vector<Vector2i>{Vector2i(0, 100000)});
    EXPECT_EQ(clean.level, 0);
}

TEST_F(PolygonTest, BoundarySegments) {
    config.grid = 4;
    Polygon p(Ring{{0, 0}, {48, 0}, {100, 0}, {100, 100}, {0, 100}});
    const auto every = p.boundary_segments(false, 0);
    ASSERT_EQ(every.size(), 5u);
    // Five edges, the first being the closing edge from (0, 100) to (0, 0); merging joins the two
    // collinear bottom edges, leaving four.
    EXPECT_EQ(every.front(), Segment(Vector2i(0, 100), Vector2i(0, 0)));
    const auto merged = p.boundary_segments(true, 0);
    EXPECT_EQ(merged.size(), 4u);
}

TEST_F(PolygonTest, TextForms) {
    Polygon p(square(0, 0, 100000, 100000));
    // Coordinates print divided by 100000, so 100000 shows as 1.
    EXPECT_EQ(p.to_string(true), "Polygon(vertices=[(0, 0), (1, 0), (1, 1), (0, 1)], holes=[])");
    EXPECT_EQ(p.to_string(false), "Polygon with 4 vertices and 0 holes");
    Polygon two(square(0, 0, 100000, 100000),
                {square(100, 100, 200, 200), square(300, 300, 400, 400)});
    // Holes are separated by "], [", and the second starts at 300 / 100000 = 0.003.
    EXPECT_NE(two.to_string(true).find("], [(0.003, 0.003)"), std::string::npos);
    EXPECT_EQ(two.to_string(true).rfind("])"), two.to_string(true).size() - 2);
}

TEST_F(PolygonTest, SvgPathData) {
    ErrorHandler error;
    Polygon p(square(0, 0, 100000, 100000));
    EXPECT_EQ(p.to_svg("layer_1_0", true, error),
              "<path class=\"layer_1_0\" d=\"M 0.000000,0.000000 1.000000,0.000000 "
              "1.000000,1.000000 0.000000,1.000000 z\" />");
    // With an empty outer ring, the path data begins with a space before M.
    Polygon hole_only(Ring{}, {square(0, 0, 100000, 100000)});
    EXPECT_EQ(hole_only.to_svg("", true, error).find("d=\" M 0.000000,0.000000"),
              std::string("<path class=\"\" ").size());
    const std::string document = p.to_svg("", false, error);
    // A standalone document starts with an XML declaration and flips y with scale(1 -1).
    EXPECT_EQ(document.rfind("<?xml", 0), 0u);
    EXPECT_NE(document.find("<g transform=\"scale(1 -1)\"><path class=\"\" d=\"M "),
              std::string::npos);
    // The viewBox adds 0.05 around the unit square, and its y starts at -1.05 because of the flip.
    EXPECT_NE(document.find("viewBox=\"-0.050000 -1.050000 1.100000 1.100000\""),
              std::string::npos);
}

TEST_F(PolygonTest, ContentKeyHoldsKindAndRings) {
    Polygon p(square(0, 0, 100, 100));
    std::string bytes;
    ContentKeyMemo memo;
    EXPECT_TRUE(p.append_content_key(bytes, memo));
    // The key comes to 4 + 8 + 64 + 8 = 84 bytes.
    EXPECT_EQ(bytes.size(), 4u + 8 + 4 * 16 + 8);
}

}  // namespace
}  // namespace ostra
