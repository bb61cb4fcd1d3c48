/*
 * Checks the small value types: element-wise vector arithmetic, the empty box as the neutral
 * element of join, the order of layers and inclusive index ranges.
 */
#include "core/vector.hpp"

#include <gtest/gtest.h>

#include "core/box.hpp"
#include "core/index_range.hpp"
#include "core/layer.hpp"

namespace {

using ostra::Box;
using ostra::Vector2d;
using ostra::Vector2i;

TEST(VectorTest, ArithmeticIsElementWise) {
    const Vector2i a(3, 4), b(1, -2);
    EXPECT_EQ(a + b, Vector2i(4, 2));
    EXPECT_EQ(a - b, Vector2i(2, 6));
    EXPECT_EQ(a * 2, Vector2i(6, 8));
    EXPECT_EQ(-a, Vector2i(-3, -4));
    // dot is 3·1 + 4·(-2) = -5, and cross is 3·(-2) - 4·1 = -10.
    EXPECT_EQ(ostra::dot(a, b), -5);
    EXPECT_EQ(ostra::cross(a, b), -10);
    EXPECT_DOUBLE_EQ(ostra::length(a), 5.0);
    // The cast to integers truncates toward zero, so 1.9 and -1.9 become 1 and -1.
    EXPECT_EQ(Vector2d(1.9, -1.9).cast<int64_t>(), Vector2i(1, -1));
    // The order compares x first: 1 < 2 decides, whatever y holds.
    EXPECT_LT(Vector2i(1, 5), Vector2i(2, 0));
}

TEST(BoxTest, EmptyBoxIsNeutralUnderJoin) {
    Box empty;
    EXPECT_TRUE(empty.empty());
    Box box(Vector2i(0, 0), Vector2i(10, 5));
    Box joined = box;
    joined.join(empty);
    EXPECT_EQ(joined, box);
    Box grown;
    grown.join(Vector2i(2, 3));
    EXPECT_FALSE(grown.empty());
    EXPECT_EQ(grown, Box(Vector2i(2, 3), Vector2i(2, 3)));
    grown.join(box);
    EXPECT_EQ(grown, box);
    EXPECT_FALSE(empty.overlaps(box));
    // Boxes that share only the corner (10, 5) count as overlapping.
    EXPECT_TRUE(box.overlaps(Box(Vector2i(10, 5), Vector2i(20, 20))));
}

TEST(LayerTest, OrdersLayerThenDatatype) {
    EXPECT_LT((ostra::Layer{1, 9}), (ostra::Layer{2, 0}));
    EXPECT_LT((ostra::Layer{1, 0}), (ostra::Layer{1, 1}));
    EXPECT_EQ((ostra::Layer{1, 1}), (ostra::Layer{1, 1}));
}

TEST(IndexRangeTest, DefaultIsEmpty) {
    ostra::IndexRange range;
    EXPECT_TRUE(range.empty());
    EXPECT_EQ(range.count(), 0);
    // Both ends count, so {2, 4} holds 2, 3 and 4.
    EXPECT_EQ((ostra::IndexRange{2, 4}).count(), 3);
}

}  // namespace
