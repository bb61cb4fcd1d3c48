/*
 * Tests for the router's cell grid: direction snapping, chunk addressing, per-cell owner slots,
 * proximity halos, obstacle counts, occupied bounds, route marking and port pair offsets. Most
 * tests drive an OpticalRouter through occupy_cell, vacate_cell, block_box, unblock_box, clear_box
 * and mark_route, then read back chunk fields or penalties. The randomized tests compare the
 * router's running counts against a brute-force recount after many mixed changes. Several tests
 * end by releasing everything and expecting the chunk map to be empty again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <set>

#include "routing/router/optical_router.hpp"
#include "tests/cpp/routing/router_fixtures.hpp"

namespace ostra {
namespace {

using namespace ostra::testing;

// Basic settings with a unit proximity cost over `cells` cells round every route cell.
OpticalRouterSettings proximity_settings(int32_t cells) {
    OpticalRouterSettings s = basic_settings();
    s.proximity_cost = 1.0;
    // The router's halo_radius.first follows this count; the random halo test checks that 3 cells
    // give a radius of 3.
    s.proximity_cells = cells;
    return s;
}

// quantize_direction snaps an angle in degrees to a multiple of 45 in [0, 360) and reports whether
// the input already was one.
TEST(GridStateTest, QuantizeDirectionTable) {
    struct Case {
        double angle;
        int32_t direction;
        bool exact;
    };
    // 22.5 lies halfway and goes up to 45; -90 wraps to 270; 719.999 wraps past two turns to 0
    // inexactly; NaN yields 0, not exact.
    const Case cases[] = {{22.5, 45, false},   {-0.0, 0, true},   {719.999, 0, false},
                          {359.99, 0, false},  {360, 0, true},    {-90, 270, true},
                          {135, 135, true},    {10, 0, false},    {std::nan(""), 0, false}};
    for (const Case& c : cases) {
        auto [d, exact] = quantize_direction(c.angle);
        EXPECT_EQ(d, c.direction) << c.angle;
        EXPECT_EQ(exact, c.exact) << c.angle;
    }
}

// Chunks are 64 cells wide and use floor division, so -1 falls in chunk -1 at index 63, -64 at
// index 0 of the same chunk, and -65 starts chunk -2.
TEST(GridStateTest, NegativeCellsLieInTheirFloorChunk) {
    EXPECT_EQ(chunk_of({-1, 0}), (Vector2i32{-1, 0}));
    EXPECT_EQ(chunk_index({-1, 0}, {-1, 0}), 63);
    EXPECT_EQ(chunk_of({-64, 0}), (Vector2i32{-1, 0}));
    EXPECT_EQ(chunk_index({-64, 0}, {-1, 0}), 0);
    EXPECT_EQ(chunk_of({-65, 0}), (Vector2i32{-2, 0}));
    EXPECT_EQ(chunk_index({-65, 0}, {-2, 0}), 63);
}

TEST(GridStateTest, OwnerSlotsSpillAndReturn) {
    OpticalRouterSettings s = proximity_settings(2);
    ErrorHandler error;
    OpticalRouter router(s, error);
    const Vector2i32 cell{-3, 5};
    // The same owner occupying twice counts twice, so it takes two vacates below to remove owner
    // 7.
    router.occupy_cell(cell, 0, 7);
    router.occupy_cell(cell, 0, 7);
    router.occupy_cell(cell, 0, 9);
    const GridChunk* chunk = router.find_chunk(chunk_of(cell));
    const int32_t i = chunk_index(cell, chunk_of(cell));
    ASSERT_NE(chunk->owner_slot(i, 0), nullptr);
    // Three occupations on one slot with two owners turn it into a spilled slot holding a total
    // count of 3.
    EXPECT_TRUE(chunk->owner_slot(i, 0)->spilled);
    EXPECT_EQ(chunk->owner_slot(i, 0)->count, 3u);
    router.vacate_cell(cell, 0, 7);
    router.vacate_cell(cell, 0, 7);
    ASSERT_NE(chunk->owner_slot(i, 0), nullptr);
    // Once only owner 9 remains, the slot returns to its inline form with owner 9 and count 1.
    EXPECT_FALSE(chunk->owner_slot(i, 0)->spilled);
    EXPECT_EQ(chunk->owner_slot(i, 0)->owner, 9u);
    EXPECT_EQ(chunk->owner_slot(i, 0)->count, 1u);
    // Every occupy_cell call here passed 0 as its second argument, so owner_slot with 1 has
    // nothing.
    EXPECT_EQ(chunk->owner_slot(i, 1), nullptr);
    std::unordered_set<uint64_t> owners;
    router.owners_at_cell(cell, owners);
    EXPECT_EQ(owners, (std::unordered_set<uint64_t>{9}));
    router.vacate_cell(cell, 0, 9);
    // Free again: the halos went back to zero and every chunk was dropped.
    EXPECT_TRUE(router.chunks.empty());
}

// Random mix of 600 occupy and vacate steps, then a blocked box, then the proximity penalty at
// sampled cells is checked against a direct count along the normal of each of four directions.
TEST(GridStateTest, HalosEqualARecountAfterRandomOccupyAndVacate) {
    OpticalRouterSettings s = proximity_settings(3);
    // The crossing settings are enabled so the halo runs with them; the expected penalty below
    // still counts only occupied cells.
    s.crossing = make_crossing(2 * um, 50000);
    s.crossing_proximity_cost = 1.0;
    ErrorHandler error;
    OpticalRouter router(s, error);
    std::mt19937 random(5);
    std::uniform_int_distribution<int32_t> coordinate(-70, 70);
    std::vector<std::pair<Vector2i32, uint64_t>> held;
    for (int step = 0; step < 600; ++step) {
        // About one step in three vacates a random held entry, whenever any are held.
        if (!held.empty() && random() % 3 == 0) {
            std::size_t k = random() % held.size();
            router.vacate_cell(held[k].first, 4, held[k].second);
            held.erase(held.begin() + k);
        } else {
            Vector2i32 cell{coordinate(random), coordinate(random)};
            // Owners 0 to 3 can repeat on one cell; the penalty counts the cell once, because the
            // expected set below keeps one entry per cell.
            uint64_t owner = random() % 4;
            router.occupy_cell(cell, 4, owner);
            held.push_back({cell, owner});
        }
    }
    // Blocked cells take part in the halo too: the box adds 16 cells, x and y from 0 to 3
    // inclusive.
    router.block_box({{0, 0}, {3, 3}});
    std::set<Vector2i32> occupied;
    for (auto& h : held) occupied.insert(h.first);
    for (int32_t y = 0; y <= 3; ++y)
        for (int32_t x = 0; x <= 3; ++x) occupied.insert({x, y});
    // Normal for directions 0, 45, 90 and 135 in order; since i runs both ways, each normal's sign
    // does not matter.
    const Vector2i32 normals[4] = {{0, -1}, {-1, 1}, {-1, 0}, {-1, -1}};
    const int32_t r = router.halo_radius.first;
    ASSERT_EQ(r, 3);
    // The sample grid reaches past the random range of -70 to 70 by more than the radius, so empty
    // edges are checked too.
    for (int32_t y = -75; y <= 75; y += 5)
        for (int32_t x = -75; x <= 75; x += 3)
            for (int32_t k = 0; k < 4; ++k) {
                int expected = 0;
                // Offset i = 0 is skipped, so a cell's own occupancy never adds to its penalty.
                // Example: at (0, -1) heading 0 the normal (0, -1) with i = -1, -2, -3 hits (0,
                // 0), (0, 1), (0, 2) in the blocked box, giving 3 plus any held cells on that
                // line.
                for (int32_t i = -r; i <= r; ++i)
                    if (i != 0 && occupied.contains(Vector2i32{x, y} + normals[k] * i)) ++expected;
                EXPECT_DOUBLE_EQ(router.proximity_penalty({x, y}, k * 45), expected);
            }
}

TEST(GridStateTest, OccupiedBoundsAndChunksFollowEveryChange) {
    // The searches take the occupied area from running counts, and boxes drop only their own
    // chunks once empty: both must agree with a full recount after any mix of changes.
    OpticalRouterSettings s = proximity_settings(2);
    ErrorHandler error;
    OpticalRouter router(s, error);
    std::mt19937 random(11);
    std::uniform_int_distribution<int32_t> coordinate(-300, 300);
    std::vector<std::pair<Vector2i32, uint64_t>> held;
    std::vector<CellBox> blocked;
    // Brute-force bounds: every stored chunk must not be removable, and the result is the union of
    // the full 64-cell squares of chunks with occupied cells, or nullopt when none are.
    auto recount = [&]() -> std::optional<CellBox> {
        std::optional<CellBox> box;
        for (const auto& [c, chunk] : router.chunks) {
            EXPECT_FALSE(chunk->removable()) << c.x() << ", " << c.y();
            if (chunk->occupied_cells == 0) continue;
            // Chunk (-1, 2), for example, spans cells (-64, 128) to (-1, 191).
            const CellBox cells{c * chunk_side, c * chunk_side + Vector2i32{63, 63}};
            if (!box) box = cells;
            box->first = {std::min(box->first.x(), cells.first.x()),
                          std::min(box->first.y(), cells.first.y())};
            box->second = {std::max(box->second.x(), cells.second.x()),
                           std::max(box->second.y(), cells.second.y())};
        }
        return box;
    };
    for (int step = 0; step < 400; ++step) {
        // Action 0 vacates, 1 unblocks or clears, 2 blocks, 3 and 4 occupy; an action 0 or 1 with
        // an empty list falls through to occupying.
        const int action = int(random() % 5);
        if (action == 0 && !held.empty()) {
            const std::size_t k = random() % held.size();
            router.vacate_cell(held[k].first, 0, held[k].second);
            held.erase(held.begin() + std::ptrdiff_t(k));
        } else if (action == 1 && !blocked.empty()) {
            const std::size_t k = random() % blocked.size();
            if (random() % 2) router.unblock_box(blocked[k]);
            else router.clear_box(blocked[k]);
            blocked.erase(blocked.begin() + std::ptrdiff_t(k));
        } else if (action == 2) {
            const Vector2i32 corner{coordinate(random), coordinate(random)};
            // Boxes are 1 to 80 cells wide and 4 rows tall, inclusive corners.
            blocked.push_back({corner, corner + Vector2i32{int32_t(random() % 80), 3}});
            router.block_box(blocked.back());
        } else {
            held.push_back({{coordinate(random), coordinate(random)}, random() % 3});
            router.occupy_cell(held.back().first, 0, held.back().second);
        }
        // Checked after every step so a drift is reported at the step that caused it.
        ASSERT_EQ(router.occupied_bounds(), recount()) << "step " << step;
    }
    // Releasing every held cell and clearing every box must leave no bounds and no chunks at all.
    for (const auto& [cell, owner] : held) router.vacate_cell(cell, 0, owner);
    for (const CellBox& box : blocked) router.clear_box(box);
    EXPECT_EQ(router.occupied_bounds(), std::nullopt);
    EXPECT_TRUE(router.chunks.empty());
}

// block_box returns the cells it covers, 3 by 2 here; counts stack per cell, clear_box zeroes them
// whatever their value, and boxes with min above max touch nothing.
TEST(GridStateTest, BlockCountsAndSaturationStayBlocked) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    const CellBox box{{0, 0}, {2, 1}};
    EXPECT_EQ(router.block_box(box), 6);
    router.block_box(box);
    router.unblock_box(box);
    EXPECT_EQ(router.obstacle_count_at({1, 1}), 1);
    // clear_box reports 6 cells even though each held only a count of 1 at this point.
    EXPECT_EQ(router.clear_box(box), 6);
    EXPECT_EQ(router.obstacle_count_at({1, 1}), 0);
    EXPECT_TRUE(router.chunks.empty());
    // Corners given in reverse order, x 3 to 2 or y 3 to 2, cover no cells and report 0.
    EXPECT_EQ(router.block_box({{3, 0}, {2, 0}}), 0);
    EXPECT_EQ(router.unblock_box({{3, 0}, {2, 0}}), 0);
    EXPECT_EQ(router.clear_box({{0, 3}, {0, 2}}), 0);
    // A saturated count no longer knows how many blocks it holds: unblocking leaves it blocked.
    const CellBox one{{5, 5}, {5, 5}};
    // 65536 blocks stop at 65535, and the 70000 unblocks below leave it there.
    for (int i = 0; i < 65536; ++i) router.block_box(one);
    EXPECT_EQ(router.obstacle_count_at({5, 5}), 65535);
    for (int i = 0; i < 70000; ++i) router.unblock_box(one);
    EXPECT_EQ(router.obstacle_count_at({5, 5}), 65535);
}

// A cell that is both route and obstacle counts once in occupied_cells and stays occupied while
// the obstacle remains.
TEST(GridStateTest, ObstacleOnARouteCellKeepsTheCellOccupiedAfterTheRouteLeaves) {
    OpticalRouterSettings s = proximity_settings(1);
    ErrorHandler error;
    OpticalRouter router(s, error);
    router.occupy_cell({0, 0}, 0, 1);
    router.block_box({{0, 0}, {0, 0}});
    EXPECT_EQ(router.find_chunk({0, 0})->occupied_cells, 1u);
    router.vacate_cell({0, 0}, 0, 1);
    EXPECT_EQ(router.find_chunk({0, 0})->occupied_cells, 1u);
    // With radius 1, cell (0, 1) heading 0 looks one step along (0, -1) to (0, 0), which the
    // obstacle still fills.
    EXPECT_DOUBLE_EQ(router.proximity_penalty({0, 1}, 0), 1.0);
}

TEST(GridStateTest, MarkingARouteAndReleasingItRestoresTheGrid) {
    OpticalRouterSettings s = proximity_settings(2);
    ErrorHandler error;
    OpticalRouter router(s, error);
    // Each state is x, y and direction; mark_route with true occupies the cells between them for
    // owner 4.
    const std::vector<RouteState> states{{0, 0, 0}, {3, 0, 0}, {5, 2, 90}, {5, 6, 90}};
    EXPECT_GT(router.mark_route(states, true, 4), 7);
    EXPECT_TRUE(router.cell_owner_index.empty());
    std::unordered_set<uint64_t> owners;
    // Cell (2, 0) lies between the first two states, so its owners at the given index are exactly
    // route 4.
    router.owners_at({2, 0}, 0, owners);
    EXPECT_EQ(owners, (std::unordered_set<uint64_t>{4}));
    // Unmarking with false must undo every cell the marking touched, down to freeing all chunks.
    router.mark_route(states, false, 4);
    EXPECT_TRUE(router.chunks.empty());
    router.add_route_history(states, 1);
    router.add_route_history(states, 1);
    router.history_cost = 0.5;
    // Two history additions of weight 1 at cost 0.5 give 1.0 at heading 0; heading 90 at the same
    // cell has none, so history is kept per direction.
    EXPECT_DOUBLE_EQ(router.history_penalty({2, 0}, 0), 1.0);
    EXPECT_DOUBLE_EQ(router.history_penalty({2, 0}, 90), 0.0);
}

// port_pair_offset measures b from a along a's direction and across it, in database units, and is
// invalid when the directions are not opposite or b is off the diagonal.
TEST(GridStateTest, PortPairOffsetsTable) {
    struct Case {
        Vector2i a, b;
        double da, db;
        int64_t along, lateral;
        bool valid;
    };
    // With coordinates scaled by 100: (10, 3) gives along 1000 and lateral 300; (5, 5) on the
    // 225/45 diagonal gives along 707; (5, 6) is off it; 270 paired with 0 is not opposite.
    const Case cases[] = {
        {{0, 0}, {10, 3}, 180, 0, 1000, 300, true},
        {{0, 0}, {-10, 0}, 180, 0, -1000, 0, true},
        {{0, 0}, {5, 6}, 225, 45, 0, 0, false},
        {{0, 0}, {5, 5}, 225, 45, 707, 0, true},
        {{0, 0}, {0, 8}, 270, 90, 800, 0, true},
        {{0, 0}, {0, 8}, 270, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        // Scaling by 100 turns the table's small coordinates into the database units the expected
        // offsets use.
        Port a(c.a * int64_t(100), 0, strip_spec(), true, c.da, false);
        Port b(c.b * int64_t(100), 0, strip_spec(), true, c.db, false);
        PortPairOffset r = port_pair_offset(a, b);
        EXPECT_EQ(r.valid, c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(r.along, c.along);
        EXPECT_EQ(r.lateral, c.lateral);
        EXPECT_EQ(r.direction, int32_t(c.da));
    }
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    std::vector<Vector2i32> cells;
    Port a({0, 0}, 0, strip_spec(), true, 180, false);
    Port behind({-10 * um, 0}, 0, strip_spec(), true, 0, false);
    // A target behind the start port yields no stub cells; one 3 micrometres ahead yields 4.
    EXPECT_EQ(router.stub_cells(a, behind, nullptr, cells), 0);
    Port same({0, 0}, 0, strip_spec(), true, 0, false);
    Port ahead({3 * um, 0}, 0, strip_spec(), true, 0, false);
    EXPECT_EQ(router.stub_cells(a, ahead, nullptr, cells), 4);
}

}  // namespace
}  // namespace ostra
