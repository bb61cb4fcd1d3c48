/*
 * Tests the polygon set front ends (boolean_sets, boolean_shared_sets, boolean_polygons), the
 * conversion to_polygon_with_holes and polygons_intersect, mostly by comparing doubled areas of
 * results instead of vertex lists. Areas are checked against set identities, against scaling by
 * powers of two, and at offsets and spans where products of coordinates no longer fit in 64 bits.
 * Operation codes 0 to 3 are cast from integers, and codes outside that range are expected to give
 * an empty result. Small helpers build sampled circles, shift polygons diagonally and check that
 * result rings come back open.
 */
#include "geometry/boolean.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "tests/cpp/geometry/polygon_set_area.hpp"

namespace ostra {
namespace {

using testing::box;
using testing::doubled_area;

// Samples count points evenly in angle, starting on the +x axis and rounding each to the nearest
// integer. For example, radius 100000 with count 64 gives a first vertex of (cx + 100000, cy).
Ring circle(int64_t cx, int64_t cy, double radius, int count) {
    Ring ring;
    for (int i = 0; i < count; ++i) {
        double a = 2 * std::numbers::pi * i / count;
        ring.push_back(Vector2i{cx + std::llround(radius * std::cos(a)),
                                cy + std::llround(radius * std::sin(a))});
    }
    return ring;
}

// Works on a copy, so the argument is left unchanged. It moves the outer ring and every hole by
// (d, d).
Polygon translated(const Polygon& p, int64_t d) {
    Polygon copy = p;
    for (Vector2i& v : copy.vertices) v += Vector2i{d, d};
    for (Ring& hole : copy.holes)
        for (Vector2i& v : hole) v += Vector2i{d, d};
    return copy;
}

// Result rings must be open: the last vertex may not repeat the first. The ASSERT_GE returns from
// this helper only, so a failure there skips the remaining polygons, but the test goes on.
void expect_open_rings(const std::vector<Polygon>& polygons) {
    for (const Polygon& p : polygons) {
        ASSERT_GE(p.vertices.size(), 3u);
        EXPECT_NE(p.vertices.front(), p.vertices.back());
        for (const Ring& hole : p.holes) EXPECT_NE(hole.front(), hole.back());
    }
}

TEST(BooleanTest, AreasSatisfyTheSetIdentities) {
    // Every crossing of these edges lies on the grid and no edge passes within half a step of
    // another crossing, so the results are exact.
    Polygon diamond(Ring{{1600, 1000}, {1000, 1600}, {400, 1000}, {1000, 400}});
    // The same scene is placed at offsets of 0, 10^12 and -4·10^13. Every identity below must hold
    // at each offset.
    for (int64_t shift : {int64_t(0), int64_t(1'000'000'000'000), int64_t(-40'000'000'000'000)}) {
        SCOPED_TRACE(shift);
        std::vector<Polygon> a{translated(box(0, 0, 1000, 1000), shift),
                               translated(box(1200, 0, 3000, 300), shift)};
        std::vector<Polygon> b{translated(box(600, 600, 2500, 1500), shift),
                               translated(diamond, shift)};
        auto merged_a = boolean_sets(a, {}, BooleanOperation::Union);
        auto merged_b = boolean_sets(b, {}, BooleanOperation::Union);
        auto both = boolean_sets(a, b, BooleanOperation::Union);
        auto common = boolean_sets(a, b, BooleanOperation::Intersection);
        auto a_only = boolean_sets(a, b, BooleanOperation::Difference);
        auto either = boolean_sets(a, b, BooleanOperation::SymmetricDifference);
        // The two boxes of a do not overlap (x 0..1000 and 1200..3000), so the doubled area is
        // 2·(1,000,000 + 540,000) = 3,080,000.
        EXPECT_EQ(doubled_area(merged_a), 2 * (1000 * 1000 + 1800 * 300));
        // Inclusion-exclusion: |A∪B| + |A∩B| = |A| + |B|. Both sides use the merged operands, so
        // overlaps inside one operand are counted once.
        EXPECT_EQ(doubled_area(both) + doubled_area(common),
                  doubled_area(merged_a) + doubled_area(merged_b));
        EXPECT_EQ(doubled_area(a_only), doubled_area(merged_a) - doubled_area(common));
        EXPECT_EQ(doubled_area(either), doubled_area(both) - doubled_area(common));
        // Every identity above would also hold with an empty intersection, so this confirms the
        // operands really overlap.
        EXPECT_GT(doubled_area(common), 0);
        expect_open_rings(both);
        expect_open_rings(either);
    }
}

TEST(BooleanTest, LargeSpansGiveTheScaledResult) {
    // Every crossing lies on the grid (the diamond's edges have slopes of ±1 through grid
    // points) and no edge passes within half a step of another crossing, so each result scaled
    // by a power of two is the result of the scaled operands: its doubled area grows by the
    // square of the factor. Spans from 3000 units up to about
    // 2^61.5, far beyond 2^32, where products of two coordinate differences leave 64 bits.
    auto scaled = [](Polygon p, int shift) {
        // Multiplies each coordinate by 2^shift, then applies snap_to_grid to the result.
        for (Vector2i& v : p.vertices) v = Vector2i{v.x() << shift, v.y() << shift};
        p.snap_to_grid();
        return p;
    };
    const Polygon triangle(Ring{{0, 0}, {3000, 600}, {700, 2900}});
    const std::vector<Polygon> a{box(0, 0, 1000, 1000), box(1200, 0, 3000, 300)};
    const Polygon diamond(Ring{{1600, 1000}, {1000, 1600}, {400, 1000}, {1000, 400}});
    const std::vector<Polygon> b{box(600, 600, 2500, 1500), diamond};
    for (int op = 0; op < 4; ++op) {
        const auto operation = static_cast<BooleanOperation>(op);
        // Held as __int128 because at shift 50 it is multiplied by 2^100.
        const __int128 unit = doubled_area(boolean_sets(a, b, operation));
        ASSERT_GT(unit, 0);
        for (int shift : {16, 28, 31, 32, 33, 36, 40, 48, 50}) {
            SCOPED_TRACE("operation " + std::to_string(op) + " shift " + std::to_string(shift));
            std::vector<Polygon> big_a, big_b;
            for (const Polygon& p : a) big_a.push_back(scaled(p, shift));
            for (const Polygon& p : b) big_b.push_back(scaled(p, shift));
            EXPECT_EQ(doubled_area(boolean_sets(big_a, big_b, operation)),
                      unit << (2 * shift));
        }
    }
    // A lone slanted triangle merged at those spans keeps its area.
    for (int shift : {16, 32, 33, 40, 50}) {
        const Polygon big = scaled(triangle, shift);
        // Merging a polygon with itself must keep its area exactly, even when the slanted edges
        // span about 2^61.5.
        EXPECT_EQ(doubled_area(boolean_sets({big, big}, {}, BooleanOperation::Union)),
                  doubled_area({big}));
    }
}

TEST(BooleanTest, AnnulusCutByTwoBars) {
    Polygon annulus(circle(0, 0, 100000, 64), std::vector<Ring>{circle(0, 0, 60000, 64)});
    std::vector<Polygon> bars{box(-120000, -10000, 120000, 10000),
                              box(-10000, -120000, 10000, 120000)};
    // Both bars reach past the outer radius of 100000 and cross through the centre, so subtracting
    // them leaves four quarter-ring pieces.
    auto pieces = boolean_sets({annulus}, bars, BooleanOperation::Difference);
    EXPECT_EQ(pieces.size(), 4u);
    auto joined = boolean_sets({annulus}, bars, BooleanOperation::Union);
    ASSERT_EQ(joined.size(), 1u);
    // The bars fill the central hole only along their width, which splits it into four holes
    // between the bars and the inner circle.
    EXPECT_EQ(joined[0].holes.size(), 4u);
    auto shared = boolean_shared_sets(
        {std::make_shared<Polygon>(annulus)},
        {std::make_shared<Polygon>(bars[0]), std::make_shared<Polygon>(bars[1])},
        BooleanOperation::Difference);
    // The shared-pointer front end must give the same area as the value front end.
    EXPECT_EQ(doubled_area(shared), doubled_area(pieces));
}

TEST(BooleanTest, UnknownOperationGivesNothing) {
    EXPECT_TRUE(
        boolean_polygons(box(0, 0, 100, 100), box(0, 0, 200, 200), static_cast<BooleanOperation>(4))
            .empty());
    EXPECT_TRUE(boolean_polygons(box(0, 0, 100, 100), box(0, 0, 200, 200),
                                 static_cast<BooleanOperation>(-1))
                    .empty());
}

// The squares overlap in 500 × 500, so the merged doubled area is 2·(2,000,000 − 250,000) =
// 3,500,000.
TEST(BooleanTest, EmptyOperandMergesOrEmpties) {
    std::vector<Polygon> squares{box(0, 0, 1000, 1000), box(500, 500, 1500, 1500)};
    auto merged = boolean_sets(squares, {}, BooleanOperation::Union);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(doubled_area(merged), 2 * (2 * 1000 * 1000 - 500 * 500));
    // An empty second operand still merges the first one. For Difference this leaves one polygon,
    // and Intersection with an empty side on either argument gives nothing.
    EXPECT_EQ(boolean_sets(squares, {}, BooleanOperation::Difference).size(), 1u);
    EXPECT_TRUE(boolean_sets(squares, {}, BooleanOperation::Intersection).empty());
    EXPECT_TRUE(boolean_sets({}, squares, BooleanOperation::Intersection).empty());
    // Touching pieces are joined.
    EXPECT_EQ(
        boolean_sets({box(0, 0, 100, 100), box(100, 0, 200, 100)}, {}, BooleanOperation::Union)
            .size(),
        1u);
}

TEST(BooleanTest, HoleOrientationDoesNotMatter) {
    Ring hole{{300, 300}, {700, 300}, {700, 700}, {300, 700}};
    Ring reversed(hole.rbegin(), hole.rend());
    Polygon a(Ring{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}, std::vector<Ring>{hole});
    Polygon b(Ring{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}, std::vector<Ring>{reversed});
    auto ra = boolean_polygons(a, box(0, 0, 500, 500), BooleanOperation::Difference);
    auto rb = boolean_polygons(b, box(0, 0, 500, 500), BooleanOperation::Difference);
    EXPECT_EQ(doubled_area(ra), doubled_area(rb));
    // 1000² minus the hole (400²) minus the box (500²), adding back their 200 × 200 overlap (x and
    // y 300..500), which would otherwise be removed twice.
    EXPECT_EQ(doubled_area(ra), 2 * (1000 * 1000 - 400 * 400 - 500 * 500 + 200 * 200));
}

TEST(BooleanTest, ToPolygonWithHolesKeepsRings) {
    Polygon p(Ring{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}},
              std::vector<Ring>{Ring{{100, 100}, {100, 200}, {200, 200}}});
    PolygonWithHoles engine = to_polygon_with_holes(p);
    // The outer ring holds four vertices, so the engine form keeps rings open, without a repeated
    // closing point.
    ASSERT_EQ(engine.size(), 4u);
    EXPECT_EQ(engine.begin()->x(), 0);
    EXPECT_EQ(engine.size_holes(), 1u);
    EXPECT_EQ(engine.begin_holes()->size(), 3u);
}

struct IntersectCase {
    const char* name;
    Polygon a;
    Polygon b;
    bool expected;
};

// Touching at an edge or a single corner counts as intersecting, and so does containment in either
// direction. A box strictly inside a hole does not intersect, while one reaching the hole's edge
// at x = 900 does.
TEST(BooleanTest, PolygonsIntersectWhenTheyShareAreaOrTouch) {
    Polygon holed(Ring{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}},
                  std::vector<Ring>{Ring{{100, 100}, {900, 100}, {900, 900}, {100, 900}}});
    std::vector<IntersectCase> cases{
        {"overlap", box(0, 0, 100, 100), box(50, 50, 150, 150), true},
        {"shared edge", box(0, 0, 100, 100), box(100, 0, 200, 100), true},
        {"shared corner", box(0, 0, 100, 100), box(100, 100, 200, 200), true},
        {"inside", box(0, 0, 1000, 1000), box(200, 200, 300, 300), true},
        {"around", box(200, 200, 300, 300), box(0, 0, 1000, 1000), true},
        {"in the hole", holed, box(300, 300, 600, 600), false},
        {"touching the hole", holed, box(300, 300, 900, 600), true},
        {"apart", box(0, 0, 100, 100), box(300, 0, 400, 100), false},
        {"empty", Polygon(), box(0, 0, 100, 100), false},
    };
    for (const auto& c : cases) {
        // Each case is checked in both argument orders because the result must be symmetric.
        EXPECT_EQ(polygons_intersect(c.a, c.b), c.expected) << c.name;
        EXPECT_EQ(polygons_intersect(c.b, c.a), c.expected) << c.name << " (swapped)";
    }
}

}  // namespace
}  // namespace ostra
