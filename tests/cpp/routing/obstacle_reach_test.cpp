#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <random>
#include <vector>

#include "routing/router/obstacle_reach.hpp"
#include "tests/cpp/routing/router_fixtures.hpp"

namespace ostra {
namespace {

using namespace ostra::testing;

// The cells a plain breadth-first walk reaches from `from` over the cells of the box that
// `blocked` leaves free, each step to one of the eight neighbours; and whether any of them lies
// on the edge of the box.
struct Reach {
    std::vector<uint8_t> reached;
    bool at_edge = false;
};

Reach walk(const std::vector<uint8_t>& blocked, int32_t width, int32_t height, int32_t from) {
    Reach reach{std::vector<uint8_t>(blocked.size(), 0)};
    std::deque<int32_t> queue{from};
    reach.reached[std::size_t(from)] = 1;
    while (!queue.empty()) {
        const int32_t cell = queue.front();
        queue.pop_front();
        const int32_t x = cell % width, y = cell / width;
        reach.at_edge |= x == 0 || y == 0 || x == width - 1 || y == height - 1;
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) {
                const int32_t nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
                const int32_t next = ny * width + nx;
                if (blocked[std::size_t(next)] || reach.reached[std::size_t(next)]) continue;
                reach.reached[std::size_t(next)] = 1;
                queue.push_back(next);
            }
    }
    return reach;
}

// Seeded grids of obstacles, of port lanes (which do not block) and of closed rings around one
// end or both, in a box placed across chunk borders and the origin: the floods of
// `obstacles_enclose` decide as a plain walk from each end does.
TEST(ObstacleReachTest, EnclosureAgreesWithAPlainWalkOnSeededGrids) {
    int32_t enclosed = 0, open = 0;
    for (uint32_t seed = 0; seed < 600; ++seed) {
        std::mt19937 rng(seed);
        auto draw = [&](int32_t lo, int32_t hi) {
            return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
        };
        const int32_t width = draw(3, 40), height = draw(3, 40);
        const int32_t x0 = draw(-80, 40), y0 = draw(-80, 40);
        const double density = std::array{0.0, 0.15, 0.3, 0.45, 0.6}[draw(0, 4)];
        ErrorHandler error;
        OpticalRouter router(basic_settings(), error);
        std::vector<uint8_t> blocked(std::size_t(width * height), 0);
        auto block = [&](int32_t x, int32_t y, bool lane) {
            if (x < 0 || y < 0 || x >= width || y >= height) return;
            const CellBox cell{{x0 + x, y0 + y}, {x0 + x, y0 + y}};
            if (lane) {
                router.block_lane_box(cell);
            } else {
                router.block_box(cell);
                blocked[std::size_t(y * width + x)] = 1;
            }
        };
        std::bernoulli_distribution obstacle(density), lane(0.2);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                if (obstacle(rng)) block(x, y, false);
                else if (lane(rng)) block(x, y, true);
            }
        const int32_t a = draw(0, width * height - 1), b = draw(0, width * height - 1);
        // Rings of obstacles round the ends, some of them with a gap.
        for (const int32_t end : {a, b}) {
            if (draw(0, 2) != 0) continue;
            const int32_t cx = end % width, cy = end / width, r = draw(1, 4);
            const int32_t gap = draw(0, 3) == 0 ? draw(0, 8 * r - 1) : -1;
            int32_t k = 0;
            for (int32_t y = cy - r; y <= cy + r; ++y)
                for (int32_t x = cx - r; x <= cx + r; ++x)
                    if (std::abs(x - cx) == r || std::abs(y - cy) == r)
                        if (k++ != gap) block(x, y, false);
        }
        auto cell = [&](int32_t i) { return Vector2i32{x0 + i % width, y0 + i / width}; };
        const bool found = obstacles_enclose(router, cell(a), cell(b),
                                             {x0, y0, x0 + width - 1, y0 + height - 1});
        bool expected = false;
        if (a != b && !blocked[std::size_t(a)] && !blocked[std::size_t(b)]) {
            const Reach from_a = walk(blocked, width, height, a);
            const Reach from_b = walk(blocked, width, height, b);
            expected = !from_a.reached[std::size_t(b)] && (!from_a.at_edge || !from_b.at_edge);
        }
        EXPECT_EQ(found, expected) << "seed " << seed;
        (expected ? enclosed : open) += 1;
    }
    // Both answers occur often enough for the agreement to mean something.
    EXPECT_GT(enclosed, 60);
    EXPECT_GT(open, 60);
}

TEST(ObstacleReachTest, AnEndOnAnObstacleOrOutsideTheBoxIsNotEnclosed) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    // A closed ring round (10, 10); the cell (30, 10) lies outside it, (2, 2) on an obstacle.
    router.block_box({{8, 8}, {12, 8}});
    router.block_box({{8, 12}, {12, 12}});
    router.block_box({{8, 8}, {8, 12}});
    router.block_box({{12, 8}, {12, 12}});
    router.block_box({{2, 2}, {2, 2}});
    const std::array<int64_t, 4> box{0, 0, 40, 20};
    EXPECT_TRUE(obstacles_enclose(router, {10, 10}, {30, 10}, box));
    EXPECT_TRUE(obstacles_enclose(router, {30, 10}, {10, 10}, box));
    EXPECT_FALSE(obstacles_enclose(router, {30, 10}, {35, 5}, box));
    EXPECT_FALSE(obstacles_enclose(router, {2, 2}, {30, 10}, box));
    EXPECT_FALSE(obstacles_enclose(router, {10, 10}, {50, 10}, box));
    EXPECT_FALSE(obstacles_enclose(router, {10, 10}, {10, 10}, box));
    // A box too large to decide in.
    EXPECT_FALSE(obstacles_enclose(router, {10, 10}, {30, 10},
                                   {0, 0, int64_t(1) << 20, int64_t(1) << 20}));
}

}  // namespace
}  // namespace ostra
