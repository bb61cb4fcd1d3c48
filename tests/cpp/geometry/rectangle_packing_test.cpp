/*
 * Packs lists of sizes with pack_rectangles and probes RectanglePacker's placement search, scores
 * and free list directly. Each packing result goes through expect_no_overlap, which checks
 * non-negative positions, distinct indices and pairwise disjoint placed extents. Tests cover bad
 * and empty input, each method with and without sequential mode and rotation, limits on the bin
 * size, growth factors that cannot help, and areas past 64 bits.
 */
#include "geometry/rectangle_packing.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ostra {
namespace {

// Lists the five methods, so tests can loop over every one of them.
constexpr PackingMethod all_methods[] = {PackingMethod::BestShortSideFit,
                                         PackingMethod::BestLongSideFit, PackingMethod::BestAreaFit,
                                         PackingMethod::BottomLeft, PackingMethod::ContactPoint};

// Placed extent of an entry: the size, turned when the entry says so.
Vector2i extent(const std::vector<Vector2i>& sizes, const PackedRectangle& r) {
    // r.index picks the original size, and rotated swaps width and height.
    const Vector2i& s = sizes[r.index];
    return r.rotated ? Vector2i{s.y(), s.x()} : s;
}

void expect_no_overlap(const std::vector<Vector2i>& sizes,
                       const std::vector<PackedRectangle>& result) {
    for (size_t i = 0; i < result.size(); ++i) {
        Vector2i a = extent(sizes, result[i]);
        EXPECT_GE(result[i].x, 0);
        EXPECT_GE(result[i].y, 0);
        for (size_t j = i + 1; j < result.size(); ++j) {
            EXPECT_NE(result[i].index, result[j].index);
            Vector2i b = extent(sizes, result[j]);
            // Shared edges count as apart because of <=; the 128-bit sums keep x + width from
            // overflowing with the huge sizes.
            bool apart = static_cast<__int128>(result[i].x) + a.x() <= result[j].x ||
                         static_cast<__int128>(result[j].x) + b.x() <= result[i].x ||
                         static_cast<__int128>(result[i].y) + a.y() <= result[j].y ||
                         static_cast<__int128>(result[j].y) + b.y() <= result[i].y;
            EXPECT_TRUE(apart) << "entries " << i << " and " << j << " overlap";
        }
    }
}

TEST(RectanglePackingTest, NonPositiveSizeIsAnError) {
    for (Vector2i bad : {Vector2i{0, 1}, Vector2i{1, -2}}) {
        ErrorHandler error;
        // A zero or negative dimension in any entry gives an empty result and this error message.
        auto result = pack_rectangles({{1, 1}, bad}, PackingMethod::BestAreaFit, 0, 0, false, 1.0,
                                      1.1, false, error);
        EXPECT_TRUE(result.empty());
        EXPECT_EQ(error.level, ErrorHandler::error);
        EXPECT_EQ(error.message, "Sizes must all be positive for packing.");
    }
}

TEST(RectanglePackingTest, EmptyListPacksNothing) {
    ErrorHandler error;
    // An empty list gives an empty result and leaves the handler clean.
    EXPECT_TRUE(
        pack_rectangles({}, PackingMethod::BottomLeft, 0, 0, true, 0.0, 0.0, true, error).empty());
    EXPECT_EQ(error.level, ErrorHandler::clean);
}

TEST(RectanglePackingTest, FourUnitSquaresFillTheFirstBin) {
    std::vector<Vector2i> sizes(4, Vector2i{1, 1});
    for (PackingMethod method : all_methods) {
        for (bool sequential : {false, true}) {
            ErrorHandler error;
            // Four unit squares must all land within 2 × 2, and none is rotated.
            auto result = pack_rectangles(sizes, method, 0, 0, sequential, 1.0, 1.1, false, error);
            ASSERT_EQ(result.size(), 4u);
            for (const auto& r : result) {
                EXPECT_LT(r.x, 2);
                EXPECT_LT(r.y, 2);
                EXPECT_FALSE(r.rotated);
            }
            expect_no_overlap(sizes, result);
        }
    }
}

TEST(RectanglePackingTest, MixedSizesNeverOverlap) {
    std::vector<Vector2i> sizes;
    uint64_t state = 12345;
    for (int i = 0; i < 40; ++i) {
        // A fixed 64-bit linear congruential step makes the 40 sizes the same on every run; widths
        // 1..50 come from bits above 33 and heights 1..30 from bits above 45.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        sizes.push_back(Vector2i{int64_t(1 + (state >> 33) % 50), int64_t(1 + (state >> 45) % 30)});
    }
    for (PackingMethod method : all_methods)
        for (bool sequential : {false, true})
            for (bool rotation : {false, true}) {
                ErrorHandler error;
                auto result =
                    pack_rectangles(sizes, method, 0, 0, sequential, 1.5, 1.2, rotation, error);
                // With both maxima 0, every size is placed; with rotation off, none is reported
                // rotated.
                EXPECT_EQ(result.size(), sizes.size());
                expect_no_overlap(sizes, result);
                for (const auto& r : result) {
                    if (!rotation) {
                        EXPECT_FALSE(r.rotated);
                    }
                }
            }
}

TEST(RectanglePackingTest, SizeBeyondTheMaximumIsLeftOut) {
    std::vector<Vector2i> sizes{{3, 3}, {20, 30}, {2, 2}};
    ErrorHandler error;
    // With a 10 × 10 maximum, 20 × 30 fits neither way round, so index 1 is left out and the
    // handler stays clean.
    auto result = pack_rectangles(sizes, PackingMethod::BestShortSideFit, 10, 10, false, 1.0, 1.5,
                                  true, error);
    EXPECT_EQ(error.level, ErrorHandler::clean);
    ASSERT_EQ(result.size(), 2u);
    for (const auto& r : result) EXPECT_NE(r.index, 1u);
    expect_no_overlap(sizes, result);
}

TEST(RectanglePackingTest, TurnedRectangleIsReportedRotatedButSquareNever) {
    // A 3 × 1 rectangle in a bin 1 wide and 3 high only fits turned.
    RectanglePacker packer(1, 3, true);
    int64_t score1, score2;
    // Asked for width 3 and height 1, the search returns a node 1 wide and 3 tall, the turned
    // placement.
    PackRect node = packer.find_position(3, 1, PackingMethod::BottomLeft, score1, score2);
    EXPECT_EQ(node.width, 1);
    EXPECT_EQ(node.height, 3);

    std::vector<Vector2i> sizes{{3, 1}, {2, 2}};
    ErrorHandler error;
    auto result =
        pack_rectangles(sizes, PackingMethod::BottomLeft, 1, 0, true, 0.0, 1.1, true, error);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].index, 0u);
    EXPECT_TRUE(result[0].rotated);

    auto squares = pack_rectangles({{2, 2}, {2, 2}}, PackingMethod::ContactPoint, 2, 0, false, 0.0,
                                   1.1, true, error);
    ASSERT_EQ(squares.size(), 2u);
    for (const auto& r : squares) EXPECT_FALSE(r.rotated);
}

TEST(RectanglePackingTest, BottomLeftStartsAtTheOrigin) {
    RectanglePacker packer(10, 10, false);
    int64_t score1, score2;
    PackRect node = packer.find_position(3, 4, PackingMethod::BottomLeft, score1, score2);
    EXPECT_EQ(node.x, 0);
    EXPECT_EQ(node.y, 0);
    // score1 is 4, the height of a rectangle placed at y = 0, and score2 is its x of 0.
    EXPECT_EQ(score1, 4);
    EXPECT_EQ(score2, 0);
}

TEST(RectanglePackingTest, ContactPointScoresTouchingEdges) {
    RectanglePacker packer(10, 10, false);
    // At the origin a 3 × 4 rectangle touches the bin bottom along 3 and the left side along 4.
    EXPECT_EQ(packer.contact_score(0, 0, 3, 4), 7);
    packer.place_rectangle(PackRect{0, 0, 3, 4});
    // Touches the bin bottom (width 2) and the placed rectangle on its left (height 4 of 5).
    EXPECT_EQ(packer.contact_score(3, 0, 2, 5), 2 + 4);
    int64_t score1, score2;
    packer.find_position(2, 5, PackingMethod::ContactPoint, score1, score2);
    // ContactPoint leaves score2 at the maximum and returns score1 negative, so more contact gives
    // a smaller score.
    EXPECT_EQ(score2, std::numeric_limits<int64_t>::max());
    EXPECT_LT(score1, 0);
}

TEST(RectanglePackingTest, NothingFitsGivesZeroHeight) {
    RectanglePacker packer(5, 5, true);
    int64_t score1 = 0, score2 = 0;
    // 6 × 1 is wider than 5 and the turned 1 × 6 is taller than 5, so the node has height 0 and
    // score1 is the maximum.
    PackRect node = packer.find_position(6, 1, PackingMethod::BestAreaFit, score1, score2);
    EXPECT_EQ(node.height, 0);
    EXPECT_EQ(score1, std::numeric_limits<int64_t>::max());
}

TEST(RectanglePackingTest, FreeListHoldsNoContainedRectangles) {
    RectanglePacker packer(10, 10, false);
    packer.place_rectangle(PackRect{0, 0, 4, 4});
    packer.place_rectangle(PackRect{4, 0, 3, 6});
    // After two placements, each ordered pair of free rectangles is checked, so no free rectangle
    // lies inside another.
    for (size_t i = 0; i < packer.free_rectangles.size(); ++i)
        for (size_t j = 0; j < packer.free_rectangles.size(); ++j) {
            if (i == j) continue;
            const PackRect& a = packer.free_rectangles[i];
            const PackRect& b = packer.free_rectangles[j];
            bool inside = a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width &&
                          a.y + a.height <= b.y + b.height;
            EXPECT_FALSE(inside) << i << " inside " << j;
        }
}

TEST(RectanglePackingTest, LastAttemptIsMadeAtTheMaximumSize) {
    // The first bin (2 × 2) cannot hold both; growing by 2 jumps past the 3 × 3 maximum, which
    // holds both and is still tried.
    std::vector<Vector2i> sizes{{1, 2}, {2, 1}};
    ErrorHandler error;
    auto result =
        pack_rectangles(sizes, PackingMethod::BestShortSideFit, 3, 3, true, 1.0, 2.0, false, error);
    ASSERT_EQ(result.size(), 2u);
    expect_no_overlap(sizes, result);
    for (const auto& r : result) {
        Vector2i e = extent(sizes, r);
        // Each placement ends within the 3 × 3 maximum.
        EXPECT_LE(r.x + e.x(), 3);
        EXPECT_LE(r.y + e.y(), 3);
    }
}

TEST(RectanglePackingTest, GrowthThatCannotHelpStops) {
    // One dimension unlimited, the rectangle too tall for the other: the driver must still end,
    // also with factors barely above 1 or not a number.
    for (double growth : {1.1, 1.0000001, std::numeric_limits<double>::quiet_NaN()}) {
        ErrorHandler error;
        // Maximum width 0 and height 10: the 1 × 50 never fits, whatever the growth factor.
        auto result = pack_rectangles({{1, 50}}, PackingMethod::BestAreaFit, 0, 10, false, 1.0,
                                      growth, false, error);
        EXPECT_TRUE(result.empty());
        EXPECT_EQ(error.level, ErrorHandler::clean);
    }
}

TEST(RectanglePackingTest, HugeSizesUseExactAreas) {
    // Areas near and beyond the 64-bit range: total area and area fits need 128 bits.
    const int64_t side = 3'000'000'000;
    std::vector<Vector2i> sizes(4, Vector2i{side, side});
    // Each 3e9 square has area 9e18, and four total 3.6e19, above INT64_MAX ≈ 9.22e18; 2^61 × 3
    // adds about 6.9e18.
    sizes.push_back(Vector2i{int64_t(1) << 61, 3});
    for (PackingMethod method : all_methods) {
        ErrorHandler error;
        auto result = pack_rectangles(sizes, method, 0, 0, false, 0.0, 1.1, true, error);
        EXPECT_EQ(result.size(), sizes.size());
        expect_no_overlap(sizes, result);
    }
}

}  // namespace
}  // namespace ostra
