/*
 * Runs whole raster packet encodes on lattice scenes from the shared fixtures and checks the
 * packet size, the status word in its fixed part and the error handler. A huge rotated lattice
 * stops at the step limit, a degenerate one fails, and out-of-range sizes are refused with one
 * message naming the supported range.
 */
#include "viewport/raster_packet.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "viewport/raster_context.hpp"
#include "viewport_fixtures.hpp"

namespace {

using viewport_fixtures::lattice_scene;
using viewport_fixtures::rotated_lattice;

uint32_t raster_status(const ostra::PacketBuffer& packet) {
    uint32_t status = 0;
    // The status is four bytes at offset 52 + 68 = 120, inside the 52 + 80 bytes every packet here
    // starts with.
    std::memcpy(&status, packet.data() + 52 + 68, 4);
    return status;
}

ostra::PacketBuffer raster(const ostra::ViewportScene& scene, double x0, double y0, double x1,
                           double y1, ostra::ErrorHandler& error) {
    // Only the world box varies; the content and the viewport are both 64 × 64 pixels.
    return ostra::encode_raster_packet(scene, 0, 64, 64, 64, 64, x0, y0, x1, y1, 1.0, 0, 0, 1, 0,
                                       {}, {}, {}, error);
}

TEST(RasterTest, RotatedHugeLatticeEndsWithinItsCounters) {
    const ostra::ViewportScene scene = lattice_scene(rotated_lattice(0.5 + M_PI / 2));
    ostra::ErrorHandler error;
    // The whole lattice: every instance is below a pixel, far more than the step limit.
    const ostra::PacketBuffer whole = raster(scene, -80000, -10000, 100000, 150000, error);
    // A stopped raster carries only the fixed part and no pixels.
    ASSERT_EQ(whole.size(), 52u + 80u);
    EXPECT_EQ(raster_status(whole), ostra::raster_step_limit);
    // A zoomed view is cut to the few instances that reach it.
    const ostra::PacketBuffer zoomed = raster(scene, 1000, 1000, 1010, 1010, error);
    EXPECT_EQ(raster_status(zoomed), 1u);
    // The pixel block is 66 × 66 four-byte values, two more than the content in each direction.
    EXPECT_EQ(zoomed.size(), 52u + 80u + 66u * 66u * 4u);
    // The step limit shows only in the status, not through the error handler.
    EXPECT_EQ(error.level, 0);
}

TEST(RasterTest, DegenerateLatticeFailsTheRaster) {
    const ostra::ViewportScene scene = lattice_scene(rotated_lattice(0.5));
    ostra::ErrorHandler error;
    const ostra::PacketBuffer packet = raster(scene, 0, 0, 10, 10, error);
    ASSERT_EQ(packet.size(), 52u + 80u);
    EXPECT_EQ(raster_status(packet), ostra::raster_failure);
}

TEST(RasterTest, RefusedSizesNameTheSupportedRange) {
    const ostra::ViewportScene scene = lattice_scene(rotated_lattice(0.5));
    const char* range =
        "Viewport raster dimensions are outside the supported range: content width and height 1 "
        "to 512 pixels, viewport width and height 1 to 16384 pixels, and the content inside the "
        "viewport at its pixel offset.";
    // content width, content height, viewport width, viewport height, pixel x, pixel y
    const uint64_t sizes[][6] = {{513, 64, 1000, 1000, 0, 0}, {64, 0, 64, 64, 0, 0},
                                 {64, 64, 16385, 64, 0, 0}, {64, 64, 64, 64, 1, 0}};
    for (const auto& s : sizes) {
        ostra::ErrorHandler error;
        const ostra::PacketBuffer packet = ostra::encode_raster_packet(
            scene, 0, s[0], s[1], s[2], s[3], 0, 0, 10, 10, 1.0, s[4], s[5], 1, 0, {}, {}, {},
            error);
        EXPECT_TRUE(packet.empty());
        EXPECT_EQ(error.level, 2);
        EXPECT_EQ(error.message, range);
    }
    ostra::ErrorHandler error;
    // The largest content in the largest viewport, placed flush with its right edge, is not
    // refused for its size.
    ostra::encode_raster_packet(scene, 0, 512, 512, 16384, 16384, 0, 0, 10, 10, 1.0, 16384 - 512,
                                0, 1, 0, {}, {}, {}, error);
    EXPECT_NE(error.message, range);
}

}  // namespace
