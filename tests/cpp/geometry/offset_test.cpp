/*
 * Checks union_to_tree, the conversion of polygons to clipper paths, offsetting and healing,
 * mostly by the exact area of the result. union_to_tree fills by the even-odd rule and returns
 * islands before the holed polygons that contain them. offset_polygons and offset_shared_sets
 * merge their input before growing or shrinking it, with mitre or round joins. Healing combines an
 * opening and a closing, and the sign of the size chooses which runs first.
 */
#include "geometry/offset.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/config_data.hpp"
#include "geometry/detail/clipper_paths.hpp"
#include "tests/cpp/geometry/polygon_set_area.hpp"

namespace ostra {
namespace {

using testing::area;
using testing::box;
using testing::doubled_area;

// Wraps copies in shared pointers for the entry points that take shared polygons.
std::vector<std::shared_ptr<Polygon>> shared(const std::vector<Polygon>& polygons) {
    std::vector<std::shared_ptr<Polygon>> result;
    for (const Polygon& p : polygons) result.push_back(std::make_shared<Polygon>(p));
    return result;
}

TEST(UnionToTreeTest, EvenOddRuleCancelsDoubleCover) {
    // Two identical squares cover the same area twice, which the even-odd rule cancels to nothing.
    EXPECT_TRUE(union_to_tree({box(0, 0, 1000, 1000), box(0, 0, 1000, 1000)}).empty());
    auto nested = union_to_tree({box(0, 0, 1000, 1000), box(200, 200, 800, 800)});
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested[0].holes.size(), 1u);
    // 1000*1000 - 600*600 = 640000.
    EXPECT_EQ(area(nested), 1000.0 * 1000 - 600 * 600);
}

TEST(UnionToTreeTest, IslandComesBeforeItsHoledPolygon) {
    // The innermost box is covered three times, so it is filled again and comes out as a separate
    // island, listed before the ring 3000*3000 - 2000*2000 = 5000000.
    auto result = union_to_tree(
        {box(0, 0, 3000, 3000), box(500, 500, 2500, 2500), box(1000, 1000, 2000, 2000)});
    ASSERT_EQ(result.size(), 2u);
    EXPECT_TRUE(result[0].holes.empty());
    EXPECT_EQ(area({result[0]}), 1000.0 * 1000);
    EXPECT_EQ(result[1].holes.size(), 1u);
    EXPECT_EQ(area({result[1]}), 3000.0 * 3000 - 2000 * 2000);
}

TEST(UnionToTreeTest, PathsListOuterRingsThenHoles) {
    Polygon holed(Ring{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}},
                  std::vector<Ring>{Ring{{100, 100}, {100, 200}, {200, 200}}});
    // Each polygon gives its outer ring and then its holes: the square (4 points), its hole
    // starting at (100,100) (3 points), then the box.
    auto paths = detail::polygons_to_paths({holed, box(0, 0, 100, 100)});
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0].size(), 4u);
    EXPECT_EQ(paths[1].size(), 3u);
    EXPECT_EQ(paths[1][0].x, 100);
    EXPECT_EQ(paths[2][2].y, 100);
    EXPECT_EQ(detail::shared_polygons_to_paths(shared({holed})).size(), 2u);
}

TEST(OffsetTest, ZeroDistanceOnlyMerges) {
    // With distance 0 the overlapping boxes only merge into one 1500 by 1000 block.
    auto result = offset_polygons({box(0, 0, 1000, 1000), box(500, 0, 1500, 1000)}, 0, false);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(area(result), 1500.0 * 1000);
}

TEST(OffsetTest, MiterGrowthOfASquareIsExact) {
    // Both entry points must grow a 1000 square by 200 on each side to a 1400 square that keeps 4
    // corners.
    for (bool use_shared : {false, true}) {
        auto result = use_shared ? offset_shared_sets(shared({box(0, 0, 1000, 1000)}), 200, false)
                                 : offset_polygons({box(0, 0, 1000, 1000)}, 200, false);
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(result[0].vertices.size(), 4u);
        EXPECT_EQ(area(result), 1400.0 * 1400);
    }
}

TEST(OffsetTest, RoundJoinsBecomeArcs) {
    const double d = 100000;
    auto result = offset_polygons({box(0, 0, 1000000, 1000000)}, int64_t(d), true);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_GT(result[0].vertices.size(), 8u);
    // Exact area of a rounded square: side squared, plus the perimeter times d, plus a full circle
    // of radius d; here 1e12 + 4e11 + pi*1e10.
    double exact = 1e12 + 4 * 1e6 * d + std::numbers::pi * d * d;
    // Chords lie inside the arcs by at most the tolerance; snapping moves points by half a grid.
    double slack =
        2 * std::numbers::pi * d * double(config.tolerance) + 4.5e6 * double(config.grid);
    EXPECT_NEAR(area(result), exact, slack);
    // A round join must stay below the area of the square mitre growth, 1.2e6 squared.
    EXPECT_LT(area(result), 1.2e6 * 1.2e6);
}

TEST(OffsetTest, ErosionOfOverlappingSquaresShowsNoSeam) {
    // Merging before eroding leaves no seam where the boxes overlap: 1500 by 1000 shrinks by 100
    // on each side to 1300 by 800.
    auto result = offset_polygons({box(0, 0, 1000, 1000), box(500, 0, 1500, 1000)}, -100, false);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_TRUE(result[0].holes.empty());
    EXPECT_EQ(area(result), 1300.0 * 800);
    auto shared_result =
        offset_shared_sets(shared({box(0, 0, 1000, 1000), box(500, 0, 1500, 1000)}), -100, false);
    EXPECT_EQ(doubled_area(shared_result), doubled_area(result));
}

TEST(OffsetTest, ErosionRemovesWhatIsTooThin) {
    // A 300-thick bar loses 200 from each side, which is more than its thickness, so nothing
    // remains.
    EXPECT_TRUE(offset_polygons({box(0, 0, 10000, 300)}, -200, false).empty());
}

TEST(OffsetTest, SharpMiterIsSquaredOffBeyondTheLimit) {
    // A needle with a very sharp tip: the mitre would reach far beyond 5 times the distance.
    Polygon needle(Ring{{0, 0}, {100000, 1000}, {0, 2000}});
    const int64_t d = 1000;
    auto result = offset_polygons({needle}, d, false);
    ASSERT_EQ(result.size(), 1u);
    int64_t max_x = 0;
    for (const Vector2i& p : result[0].vertices) max_x = std::max(max_x, p.x());
    EXPECT_GT(max_x, 100000);
    EXPECT_LE(max_x, 100000 + 5 * d + config.grid);
}

TEST(HealTest, ThinBarIsRemovedAndNarrowGapClosed) {
    // A square with a thin bar sticking out.
    auto result = heal_polygon_set({box(0, 0, 10000, 10000), box(10000, 4000, 20000, 4400)}, 1000);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(area(result), 1e8);

    // Two squares 400 apart: the gap closes.
    auto closed =
        heal_polygons(shared({box(0, 0, 10000, 10000), box(10400, 0, 20400, 10000)}), 1000);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(area(closed), 20400.0 * 10000);

    // A notch narrower than the size is filled; a wider one stays.
    Polygon notched(Ring{{0, 0},
                         {4000, 0},
                         {4000, 5000},
                         {4300, 5000},
                         {4300, 0},
                         {10000, 0},
                         {10000, 10000},
                         {0, 10000}});
    // The 300-wide notch is filled at size 1000 but kept at size 200, which removes 300*5000 from
    // the square's area.
    EXPECT_EQ(area(heal_polygon_set({notched}, 1000)), 1e8);
    EXPECT_EQ(area(heal_polygon_set({notched}, 200)), 1e8 - 300.0 * 5000);
}

TEST(HealTest, NegativeSizeClosesBeforeOpening) {
    // Two bars 400 apart, each 600 wide: closing first joins them into one 1600 wide block that
    // the opening keeps; opening first would remove both bars.
    std::vector<Polygon> bars{box(0, 0, 600, 10000), box(1000, 0, 1600, 10000)};
    // A positive size opens first, and both 600-wide bars vanish.
    EXPECT_TRUE(heal_polygon_set(bars, 1000).empty());
    auto closed = heal_polygon_set(bars, -1000);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(area(closed), 1600.0 * 10000);
}

}  // namespace
}  // namespace ostra
