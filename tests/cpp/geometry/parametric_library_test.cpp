/*
 * Checks the parametric shape generators on small hand-worked cases: taper and cross polygons,
 * vernier and ruler markers, MMI structures, apodized and focused gratings. Each test is run with
 * the default grid of 100 asserted first, because the expected vertices are grid multiples.
 * Failing or invalid calls are checked to return nothing, and an error already set in the handler
 * must be kept.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "core/config_data.hpp"
#include "geometry/grating.hpp"
#include "geometry/mmi.hpp"
#include "geometry/parametric_marks.hpp"
#include "geometry/rectangle.hpp"

namespace ostra {
namespace {

// Values below are multiples of the default grid of 100 wherever a polygon snaps them.
class ParametricLibraryTest : public ::testing::Test {
  protected:
    // Expected coordinates below assume this grid, so a changed default fails here first.
    void SetUp() override { ASSERT_EQ(config.grid, 100); }
};

Vector2i center_of(const std::shared_ptr<Structure>& s) {
    // Reads the centre of a structure that the test expects to be a Rectangle.
    return std::dynamic_pointer_cast<Rectangle>(s)->center;
}

TEST_F(ParametricLibraryTest, LinearTaperHalvesOddWidthsTowardZero) {
    // The width 300001 halves to 150000, rounding toward zero.
    auto taper = linear_taper_polygon(100000, 300001, 0);
    ASSERT_TRUE(taper);
    EXPECT_EQ(taper->vertices, (Ring{{0, -150000}, {100000, 0}, {0, 150000}}));
    // A zero width, and these cross sizes, give no polygon.
    EXPECT_FALSE(linear_taper_polygon(10, 0, 0));
    EXPECT_FALSE(cross_polygon(10, 1));
    EXPECT_FALSE(cross_polygon(10, 20));
}

TEST_F(ParametricLibraryTest, VernierSecondaryScaleIsShorterByTheVernierConstant) {
    // 10 divisions give 11 markers on each scale; the main step is 100000 and the secondary step
    // is 90000, shorter by a tenth.
    auto [main_scale, secondary] = vernier_scale_markers(100000, 10, 500000, 20000, 0, false);
    ASSERT_EQ(main_scale.size(), 11u);
    ASSERT_EQ(secondary.size(), 11u);
    for (int64_t k = 0; k <= 10; ++k) {
        EXPECT_EQ(center_of(main_scale[k])[0], k * 100000);
        EXPECT_EQ(center_of(secondary[k])[0], k * 90000);
    }
}

TEST_F(ParametricLibraryTest, RulerWithOneMarkerGivesTheMajorMarkerAtTheOrigin) {
    // A single marker is the major one: a 20 by 400 rectangle.
    auto markers = ruler_markers(100, 1, 10, 5, 400, 300, 200, 20, false);
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<Rectangle>(markers[0])->size, Vector2i(20, 400));
}

TEST_F(ParametricLibraryTest, MmiEvenPortsTruncateTheFirstCentre) {
    auto structures = mmi_structures(100, 40, {2, 2}, {10, 10}, {2, 2}, {2, 2}, {3, 3});
    ASSERT_EQ(structures.size(), 5u);
    // With an even port count the first centre is truncated to -1, and the next is 3 above it.
    EXPECT_EQ(center_of(structures[1]), Vector2i(-55, -1));
    EXPECT_EQ(center_of(structures[2]), Vector2i(-55, 2));
}

TEST_F(ParametricLibraryTest, MmiTaperedPortsRunCounterClockwise) {
    auto structures = mmi_structures(1000000, 400000, {1, 1}, {100000, 100000}, {50000, 50000},
                                     {20000, 20000}, {0, 0});
    ASSERT_EQ(structures.size(), 3u);
    auto second = std::dynamic_pointer_cast<Polygon>(structures[2]);
    ASSERT_TRUE(second);
    // The tapered port runs counter-clockwise, so its area is positive.
    EXPECT_EQ(second->vertices, (Ring{{600000, 25000}, {500000, 10000}, {500000, -10000},
                                      {600000, -25000}}));
    EXPECT_GT(second->area().to_double(), 0);
}

TEST_F(ParametricLibraryTest, ApodizedGratingSkipsEmptyTeethButAdvances) {
    // The first tooth has zero width and is skipped, but its period still moves the next tooth to
    // a centre of 45000.
    auto teeth = apodized_grating_structures({30000, 30000}, {30000, 0}, 100000, 0, 0);
    ASSERT_EQ(teeth.size(), 1u);
    EXPECT_EQ(center_of(teeth[0]), Vector2i(45000, 0));
}

TEST_F(ParametricLibraryTest, FocusedInputRegionEndsInTheInputWaveguide) {
    Expression fill({"u"});
    fill.add_constant("f", 0.5);
    ErrorHandler error;
    ASSERT_TRUE(fill.compile(error));
    auto structures = focused_grating_structures(true, true, fill, error, 1.55, 0.6, 0, 3, 0,
                                                 20, 0.5);
    ASSERT_EQ(error.level, 0);
    ASSERT_EQ(structures.size(), 2u);
    auto region = std::dynamic_pointer_cast<Polygon>(structures[0]);
    ASSERT_TRUE(region);
    const Ring& ring = region->vertices;
    // In the ring, the apex at (0,-25000) must directly follow (0,25000).
    auto apex = std::find(ring.begin(), ring.end(), Vector2i(0, -25000));
    ASSERT_NE(apex, ring.end());
    ASSERT_NE(apex, ring.begin());
    EXPECT_EQ(*(apex - 1), Vector2i(0, 25000));
}

TEST_F(ParametricLibraryTest, FocusedGratingKeepsTheFirstError) {
    Expression fill({"u", "v"});
    ErrorHandler error;
    // An error set before the call must not be replaced by a later one.
    error.set_error("earlier");
    EXPECT_TRUE(focused_grating_structures(false, false, fill, error, 1.55, 0.6, 0, 3, 1, 5, 0)
                    .empty());
    EXPECT_EQ(error.message, "earlier");
    ErrorHandler fresh;
    EXPECT_TRUE(apodized_focused_grating_structures({1}, {1}, {0}, false, false, 0, -1, 0, -1,
                                                    fresh)
                    .empty());
    EXPECT_EQ(fresh.message, "'n_eff' must be a positive value.");
}

}  // namespace
}  // namespace ostra
