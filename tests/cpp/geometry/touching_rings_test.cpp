// Rings that pass two or more times through a point are cut into simple outlines and holes.

#include "geometry/detail/touching_rings.hpp"

#include <gtest/gtest.h>

namespace ostra::detail {
namespace {

TEST(TouchingRingsTest, RepeatedPointsAreFound) {
    EXPECT_FALSE(ring_repeats_a_point({{0, 0}, {4, 0}, {4, 4}, {0, 4}}));
    EXPECT_TRUE(ring_repeats_a_point({{0, 0}, {2, 2}, {4, 0}, {4, 4}, {2, 2}, {0, 4}}));
}

TEST(TouchingRingsTest, LoopsTurningTheSameWayAreSeparateOutlines) {
    // Two squares meeting at (2, 2), both counter-clockwise: a figure of eight.
    const Ring eight{{0, 0}, {2, 0}, {2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}, {0, 2}};
    const auto pieces = cut_touching_rings(Ring(eight), {});
    ASSERT_EQ(pieces.size(), 2u);
    for (const RingSet& piece : pieces) {
        EXPECT_EQ(piece.outer.size(), 4u);
        EXPECT_TRUE(piece.holes.empty());
        EXPECT_FALSE(ring_repeats_a_point(piece.outer));
    }
}

TEST(TouchingRingsTest, PointPassedThreeTimesGivesThreeOutlines) {
    // A square with notches from three sides whose tips meet at (6, 6).
    const Ring ring{{0, 0},  {3, 0},   {6, 6},  {9, 0},  {12, 0}, {12, 3}, {6, 6},
                    {12, 9}, {12, 12}, {9, 12}, {6, 6},  {3, 12}, {0, 12}};
    ASSERT_TRUE(ring_repeats_a_point(ring));
    const auto pieces = cut_touching_rings(Ring(ring), {});
    ASSERT_EQ(pieces.size(), 3u);
    unsigned __int128 twice_area = 0;
    for (const RingSet& piece : pieces) {
        EXPECT_FALSE(ring_repeats_a_point(piece.outer));
        EXPECT_TRUE(piece.holes.empty());
        EXPECT_FALSE(polygon_signed_area(piece.outer).negative);
        twice_area += polygon_signed_area(piece.outer).magnitude;
    }
    EXPECT_EQ(twice_area, polygon_signed_area(ring).magnitude);
}

TEST(TouchingRingsTest, LoopTurningTheOtherWayIsAHoleOfTheOutlineAroundIt) {
    // A square that runs in to a clockwise diamond touching its left side at (0, 4), and a
    // hole that touches itself, holding an island (a clockwise hole loop and a loop the other
    // way inside it).
    const Ring outer{{0, 0}, {12, 0}, {12, 12}, {0, 12}, {0, 4}, {2, 6}, {4, 4}, {2, 2}, {0, 4}};
    const Ring hole{{6, 6}, {6, 11}, {11, 11}, {11, 6}, {6, 6}, {9, 7}, {10, 10}, {7, 9}};
    const auto pieces = cut_touching_rings(Ring(outer), {hole});
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].outer, (Ring{{0, 0}, {12, 0}, {12, 12}, {0, 12}, {0, 4}}));
    ASSERT_EQ(pieces[0].holes.size(), 2u);
    EXPECT_EQ(pieces[0].holes[0], (Ring{{0, 4}, {2, 6}, {4, 4}, {2, 2}}));
    EXPECT_EQ(pieces[0].holes[1], (Ring{{6, 6}, {6, 11}, {11, 11}, {11, 6}}));
    EXPECT_EQ(pieces[1].outer, (Ring{{6, 6}, {9, 7}, {10, 10}, {7, 9}}));
    EXPECT_TRUE(pieces[1].holes.empty());
}

}  // namespace
}  // namespace ostra::detail
