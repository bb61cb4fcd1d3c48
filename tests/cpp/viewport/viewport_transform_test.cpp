/*
 * Tests the viewport transform helpers and the cutting of grid ranges. It covers box
 * transformation and inversion, placement matrices with rotation, scaling and reflection,
 * composition with an offset, box overlap and integral-grid detection. It also checks which
 * per-axis and two-axis instance index ranges meet a query.
 */
#include "viewport/viewport_transform.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "viewport/grid_ranges.hpp"

namespace {

using ostra::BoxD;
using ostra::IndexRange;
using ostra::ViewportPlacement;
using ostra::ViewportTransform;

TEST(ViewportTransformTest, BoxesAndPlacementMatrix) {
    // The matrix is given as m00, m01, m10, m11, tx, ty. This one maps (x, y) to (-y, x), so
    // corner (2, 1) goes to (-1, 2) and the box becomes [-1, 0] by [0, 2].
    EXPECT_EQ(ostra::transform_box({0, 0, 2, 1}, {0, -1, 1, 0, 0, 0}), (BoxD{-1, 0, 0, 2}));
    // Inverting the all-zero linear part does not fail; it yields a finite box of about plus or
    // minus 4.49e307.
    const BoxD huge = ostra::invert_box({0, 0, 0, 0, 1, 1}, {0, 0, 1, 1});
    EXPECT_EQ(huge.x1, 4.4942328371557893e307);
    EXPECT_EQ(huge.y0, -4.4942328371557893e307);

    ViewportPlacement p;
    p.rotation = 45;
    const ViewportTransform r = ostra::placement_matrix(p);
    // Transforming a rotated box and then inverting it does not return the unit square. The result
    // holds the square and is larger on both sides.
    const BoxD round = ostra::invert_box(r, ostra::transform_box({0, 0, 1, 1}, r));
    EXPECT_LT(round.x0, 0.0);
    EXPECT_GT(round.x1, 1.0);

    p.rotation = 90;
    p.scaling = 2;
    p.x_reflection = true;
    const ViewportTransform m = ostra::placement_matrix(p);
    // The reflection acts before the 90-degree rotation, so m01 and m10 are both +2. The diagonal
    // keeps 2*cos(pi/2) exactly rather than rounding to zero.
    EXPECT_EQ(m.m00, 2 * std::cos(M_PI / 2));
    EXPECT_EQ(m.m01, 2.0);
    EXPECT_EQ(m.m10, 2.0);
    EXPECT_EQ(m.m11, -2 * std::cos(M_PI / 2));
    // Composing with the identity at offset (3, 4) keeps m's linear part and puts the offset into
    // tx and ty.
    const ViewportTransform c = ostra::compose_placement(ViewportTransform{}, m, 3, 4);
    EXPECT_EQ(c.m01, 2.0);
    EXPECT_EQ(c.tx, 3.0);
    EXPECT_EQ(c.ty, 4.0);

    // Boxes that touch only at a corner count as meeting. A NaN coordinate makes the boxes not
    // meet.
    EXPECT_TRUE(ostra::boxes_meet({0, 0, 1, 1}, {1, 1, 2, 2}));
    EXPECT_FALSE(ostra::boxes_meet({0, 0, NAN, 1}, {0, 0, 2, 2}));
}

TEST(ViewportTransformTest, IntegralGrid) {
    ViewportPlacement p;
    p.grid_origin = {1, 2};
    p.column_step = {100, 0};
    p.row_step = {0, 100};
    // Steps (100, 0) and (0, 100) are axis aligned and integral, and so is origin (1, 2). Moving
    // the origin by half a unit breaks the test.
    EXPECT_TRUE(ostra::axis_aligned_integral_grid(p));
    p.grid_origin = {0.5, 0};
    EXPECT_FALSE(ostra::axis_aligned_integral_grid(p));
}

TEST(GridRangesTest, AxisRanges) {
    // Instances at 0, 10, 20, ... each [0, 2]; query [15, 22] meets 20 (and touches 20 + 2).
    EXPECT_EQ(ostra::axis_index_range(1000, 15, 22, 0, 0, 2, 10), (IndexRange{2, 2}));
    // Instance 1 spans [10, 12] and touches 12, and instance 2 starts at 20, so the range is 1 to
    // 2.
    EXPECT_EQ(ostra::axis_index_range(1000, 12, 20, 0, 0, 2, 10), (IndexRange{1, 2}));
    EXPECT_EQ(ostra::axis_index_range(1000, 10, 10, 0, 0, 2, 10), (IndexRange{1, 1}));
    // A point query on instance 1's right edge, 12, still selects it.
    EXPECT_EQ(ostra::axis_index_range(1000, 12, 12, 0, 0, 2, 10), (IndexRange{1, 1}));
    // A count of 0 gives an empty range whatever the query. A query at [100, 200] lies past
    // instance 4's [40, 42].
    EXPECT_TRUE(ostra::axis_index_range(0, 0, 10, 0, 0, 2, 10).empty());
    EXPECT_TRUE(ostra::axis_index_range(5, 100, 200, 0, 0, 2, 10).empty());
    // A negative step mirrors, so index 0 stays at the origin.
    EXPECT_EQ(ostra::axis_index_range(5, -1, 1, 0, 0, 1, -10), (IndexRange{0, 0}));
    // With step 0 all five instances sit on [0, 1]. A query missing that interval gives nothing,
    // and one covering it gives all of 0 to 4.
    EXPECT_EQ(ostra::axis_index_range(5, 3, 4, 0, 0, 1, 0), (IndexRange{}));
    EXPECT_EQ(ostra::axis_index_range(5, 0, 4, 0, 0, 1, 0), (IndexRange{0, 4}));
}

TEST(GridRangesTest, GeneralLattices) {
    ViewportPlacement p;
    p.columns = 100000;
    p.rows = 100000;
    const double c = std::cos(0.5) * 100000, s = std::sin(0.5) * 100000;
    p.column_step = {c, s};
    p.row_step = {-s, c};
    IndexRange columns, rows;
    // The steps are orthogonal and 100000 long. Even in a lattice of 100000 squared instances, a
    // point query yields at most three indices per axis.
    ASSERT_TRUE(ostra::regular_grid_ranges(p, {50, 50, 50, 50}, {0, 0, 0.5, 0.5}, columns, rows));
    EXPECT_LE(columns.last - columns.first, 2);
    EXPECT_LE(rows.last - rows.first, 2);
    // Parallel steps cannot be cut.
    p.row_step = {2 * c, 2 * s};
    IndexRange untouched{3, 4};
    // When the call fails, the output ranges are left as they were.
    EXPECT_FALSE(ostra::regular_grid_ranges(p, {0, 0, 1, 1}, {0, 0, 1, 1}, untouched, rows));
    EXPECT_EQ(untouched, (IndexRange{3, 4}));
    // One row along a diagonal.
    p.rows = 1;
    p.row_step = {0, 0};
    ASSERT_TRUE(ostra::regular_grid_ranges(p, {10 * std::cos(0.5), 10 * std::sin(0.5),
                                               10 * std::cos(0.5), 10 * std::sin(0.5)},
                                           {0, 0, 0, 0}, columns, rows));
    EXPECT_EQ(columns, (IndexRange{10, 10}));
    EXPECT_EQ(rows, (IndexRange{0, 0}));
    // A repetition that is not a regular lattice is refused.
    p.repetition_kind = 1;
    EXPECT_FALSE(ostra::regular_grid_ranges(p, {0, 0, 1, 1}, {0, 0, 1, 1}, columns, rows));
}

}  // namespace
