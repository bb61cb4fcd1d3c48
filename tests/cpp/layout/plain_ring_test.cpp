#include "layout/plain_ring.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "core/config_data.hpp"
#include "tests/cpp/config_restoring_test.hpp"

namespace ostra::layout {
namespace {

using PlainRingTest = ostra_test::ConfigRestoringTest;

TEST_F(PlainRingTest, CircleStepsAreThoseOfTheOutline) {
    // Circles of every size, count and grid, near the origin and near the end of the 32-bit
    // step range, with holes, sectors, rotations and ellipses: the steps of a plain circle are
    // those of its outline polygon, and a full circle without hole or rotation is plain exactly
    // when its outline is and no sample snapped onto its neighbour.
    std::mt19937_64 random(41);
    auto uniform = [&](int64_t low, int64_t high) {
        return std::uniform_int_distribution<int64_t>(low, high)(random);
    };
    int plain_count = 0, other_count = 0;
    for (int64_t grid : {100, 1, 50, 3}) {
        config.grid = grid;
        for (int trial = 0; trial < 3000; ++trial) {
            const int kind = trial % 6;
            const int64_t rx = uniform(0, 3) == 0 ? uniform(0, 300) : uniform(1, 5000000);
            const int64_t ry = kind == 1 ? rx + uniform(1, 1000) : rx;
            const int64_t edge = int64_t(2147483647) * grid - rx;
            const Vector2i center =
                trial % 5 == 0 ? Vector2i(edge + uniform(-3, 3) * grid, -edge + uniform(-3, 3))
                               : Vector2i(uniform(-100000000, 100000000), uniform(-1000, 1000));
            const Vector2i inner = kind == 2 ? Vector2i(rx / 2, ry / 2) : Vector2i(0, 0);
            const Vector2d sector = kind == 3 ? Vector2d(10, 100) : Vector2d(0, 0);
            const double rotation = kind == 4 ? 90.0 * static_cast<double>(uniform(1, 3)) : 0.0;
            const Circle circle({rx, ry}, inner, center, sector, rotation,
                                static_cast<int32_t>(uniform(0, 40)));
            Ring ring;
            std::vector<int32_t> steps, expected_steps;
            const bool plain = plain_circle_steps(circle, grid, ring, steps);
            const Polygon outline = circle.outline();
            const bool expected = outline.holes.empty() &&
                                  plain_ring_steps(outline.vertices, grid, expected_steps);
            if (kind == 0 || kind == 1 || kind == 5) {
                // Samples that snap onto their neighbour leave it to the polygon to drop them.
                const bool repeats = ring.size() > outline.vertices.size();
                ASSERT_EQ(plain, expected && !repeats) << "grid " << grid << ", trial " << trial;
            } else {
                ASSERT_FALSE(plain) << "grid " << grid << ", trial " << trial;
            }
            if (plain) {
                ASSERT_EQ(steps, expected_steps) << "grid " << grid << ", trial " << trial;
                ASSERT_EQ(ring.size(), outline.vertices.size());
            }
            (plain ? plain_count : other_count) += 1;
        }
    }
    EXPECT_GT(plain_count, 2000);
    EXPECT_GT(other_count, 2000);
}

}  // namespace
}  // namespace ostra::layout
