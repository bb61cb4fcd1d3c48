#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "routing/router/route_search.hpp"
#include "tests/cpp/routing/router_fixtures.hpp"

namespace ostra {
namespace {

using namespace ostra::testing;

// Searches from a port at `from` leaving in direction `leave` to a port at `to` arriving in
// direction `arrive` (cells of 1 micrometre).
OpticalRouterResult search(OpticalRouter& router, Vector2i32 from, double leave, Vector2i32 to,
                           double arrive, bool strict = true, int64_t crossing_limit = 0) {
    auto start = port_at(from.x() * um, from.y() * um, leave + 180);
    auto end = port_at(to.x() * um, to.y() * um, arrive);
    OpticalRouterResult result;
    search_route(result, router, *start, *end, *start, *end, nullptr, crossing_limit, strict,
                 nullptr);
    return result;
}

TEST(RouteSearchTest, StraightRouteHasOnlyEndpointEvents) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    OpticalRouterResult r = search(router, {0, 0}, 0, {6, 0}, 0);
    ASSERT_TRUE(r.success) << r.failure_message;
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].kind, PathEventKind::endpoint);
    EXPECT_EQ(r.events[1].reference->origin, (Vector2i{6 * um, 0}));
    EXPECT_EQ(r.states.size(), 7u);
    EXPECT_EQ(r.states.front(), (RouteState{0, 0, 0}));
    EXPECT_EQ(r.states.back(), (RouteState{6, 0, 0}));
    EXPECT_DOUBLE_EQ(r.total_cost, 6.0);
    EXPECT_EQ(r.num_bends_90, 0);
    EXPECT_EQ(r.candidates_by_kind[move_long_straight], 0);
}

TEST(RouteSearchTest, SameCellAndDirectionSucceedsAtOnce) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    OpticalRouterResult r = search(router, {2, 2}, 90, {2, 2}, 90);
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.iterations, 1);
    EXPECT_EQ(r.states.size(), 1u);
    EXPECT_EQ(r.events.size(), 2u);
}

TEST(RouteSearchTest, OneBendRoutePlacesTheBendBetweenItsStates) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    OpticalRouterResult r = search(router, {0, 0}, 0, {6, 6}, 90);
    ASSERT_TRUE(r.success) << r.failure_message;
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[1].kind, PathEventKind::bend90);
    EXPECT_EQ(r.events[1].other_net, no_net);
    EXPECT_EQ(r.num_bends_90, 1);
    // 10 grid steps: 4 straight, the bend covering 2 + 2, 4 straight; plus the bend cost.
    EXPECT_DOUBLE_EQ(r.total_cost, 8.0 + 5.0);
    // The bend's ports lie on the route: the entry at the state before the turn.
    for (std::size_t i = 1; i < r.states.size(); ++i) {
        if (r.states[i].direction == r.states[i - 1].direction) continue;
        auto ports = r.events[1].reference->get_all_ports();
        Vector2i entry{r.states[i - 1].x * um, r.states[i - 1].y * um};
        Vector2i exit{r.states[i].x * um, r.states[i].y * um};
        EXPECT_EQ(ports["P0"].front()->center, entry);
        EXPECT_EQ(ports["P1"].front()->center, exit);
    }
}

TEST(RouteSearchTest, ObstaclesAreAvoidedAndReported) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    router.block_box({{3, -3}, {3, 3}});
    OpticalRouterResult r = search(router, {0, 0}, 0, {8, 0}, 0);
    ASSERT_TRUE(r.success) << r.failure_message;
    EXPECT_EQ(r.num_bends_90, 4);
    for (const RouteState& s : r.states) EXPECT_FALSE(s.x == 3 && s.y >= -3 && s.y <= 3);
    // Walled in: no path, with the obstacle hint for the source.
    router.block_box({{-2, -2}, {1, 2}});
    router.clear_box({{0, 0}, {0, 0}});
    OpticalRouterResult failed = search(router, {0, 0}, 0, {8, 0}, 0);
    EXPECT_FALSE(failed.success);
    EXPECT_TRUE(failed.events.empty());
    EXPECT_EQ(failed.failure_message,
              "No path found after 1 iterations. The source port near (0, 0) appears to be inside "
              "or too close to an obstacle. Check endpoint placement, set 'collision_layers' to "
              "only the layers intended to block routing, or set "
              "'include_port_references_as_obstacles' to false.");
}

TEST(RouteSearchTest, RoutesNeverRunOverTheirOwnEarlierMoves) {
    // Arriving at the start cell heading back along the way out needs the first cells twice.
    OpticalRouterSettings s = basic_settings();
    s.search_margin = 12 * um;
    ErrorHandler error;
    OpticalRouter router(s, error);
    OpticalRouterResult back = search(router, {0, 0}, 0, {0, 0}, 180);
    EXPECT_FALSE(back.success);
    EXPECT_GT(back.iterations, 100);
    // Arriving there heading down is a loop that crosses nothing it used before.
    OpticalRouterResult loop = search(router, {0, 0}, 0, {0, 0}, 270);
    EXPECT_TRUE(loop.success) << loop.failure_message;
}

TEST(RouteSearchTest, EndpointMessagesComeInTheirOrder) {
    OpticalRouterSettings s = basic_settings();
    ErrorHandler error;
    OpticalRouter router(s, error);
    EXPECT_EQ(search(router, {0, 0}, 10, {5, 0}, 0).failure_message,
              "Source port input direction does not match any accepted routing orientation.");
    EXPECT_EQ(search(router, {0, 0}, 45, {5, 0}, 10).failure_message,
              "Source port input direction is diagonal, but diagonal routing is disabled.");
    EXPECT_EQ(search(router, {0, 0}, 0, {5, 0}, 10).failure_message,
              "Target port input direction does not match any accepted routing orientation.");
    EXPECT_EQ(search(router, {0, 0}, 0, {5, 0}, 135).failure_message,
              "Target port input direction is diagonal, but diagonal routing is disabled.");
    EXPECT_EQ(search(router, {1 << 29, 0}, 0, {5, 0}, 0).failure_message,
              "Routing search bounds exceed packed routing-state key range.");
    router.max_iterations = 0;
    OpticalRouterResult none = search(router, {0, 0}, 0, {5, 0}, 0);
    EXPECT_EQ(none.failure_message, "No path found after 0 iterations.");
    EXPECT_EQ(none.iterations, 0);
}

TEST(RouteSearchTest, OtherNetsBlockStrictSearchesAndCostOtherwise) {
    OpticalRouterSettings s = basic_settings();
    s.crossing = make_crossing(um, 50000);
    s.crossing_cost = 2.0;
    s.search_margin = 0;
    ErrorHandler error;
    OpticalRouter router(s, error);
    ASSERT_EQ(error.level, 0) << error.message;
    // Net 5 runs vertically through x = 4 over the whole search box (chunks -1 and 0 in y).
    std::vector<RouteState> wall{{4, -65, 90}, {4, 63, 90}};
    router.mark_route(wall, true, 5);
    OpticalRouterResult strict = search(router, {0, 0}, 0, {8, 0}, 0, true, 0);
    EXPECT_FALSE(strict.success);
    EXPECT_EQ(strict.blocking_nets, (std::vector<uint64_t>{5}));
    OpticalRouterResult loose = search(router, {0, 0}, 0, {8, 0}, 0, false, 0);
    ASSERT_TRUE(loose.success) << loose.failure_message;
    EXPECT_EQ(loose.violating_nets, (std::vector<uint64_t>{5}));
    // First entry 10 × the crossing cost: 8 steps + 20.
    EXPECT_DOUBLE_EQ(loose.total_cost, 28.0);
    // With crossings allowed the route crosses net 5 instead.
    OpticalRouterResult crossing = search(router, {0, 0}, 0, {8, 0}, 0, true, -1);
    ASSERT_TRUE(crossing.success) << crossing.failure_message;
    EXPECT_EQ(crossing.num_crossings, 1);
    ASSERT_EQ(crossing.events.size(), 3u);
    EXPECT_EQ(crossing.events[1].kind, PathEventKind::crossing);
    EXPECT_EQ(crossing.events[1].other_net, 5u);
    EXPECT_EQ(crossing.events[1].reference->origin, (Vector2i{4 * um, 0}));
}

TEST(RouteSearchTest, LimitsStopBlockedAndTooCostlySearches) {
    OpticalRouterSettings s = basic_settings();
    s.search_margin = 0;
    ErrorHandler error;
    OpticalRouter router(s, error);
    std::vector<RouteState> wall{{4, -65, 90}, {4, 63, 90}};
    router.mark_route(wall, true, 5);
    auto start = port_at(0, 0, 180), end = port_at(8 * um, 0, 0);
    auto run = [&](SearchLimits limits) {
        OpticalRouterResult r;
        search_route(r, router, *start, *end, *start, *end, nullptr, 0, true, nullptr, limits);
        return r;
    };
    // Net 5 blocks the way at once: the search stops after 10 iterations instead of searching
    // the whole box.
    OpticalRouterResult blocked = run({1000, 10});
    EXPECT_EQ(blocked.failure_message, "No path found after 10 iterations.");
    EXPECT_EQ(blocked.blocking_nets, (std::vector<uint64_t>{5}));
    EXPECT_GT(run({1000}).iterations, 100);
    // Without net 5 the route costs 8: a bound of 7 stops the search before it, 8 finds it.
    router.mark_route(wall, false, 5);
    EXPECT_FALSE(run({1000, 10, 7.0}).success);
    OpticalRouterResult found = run({1000, 10, 8.0});
    ASSERT_TRUE(found.success) << found.failure_message;
    EXPECT_DOUBLE_EQ(found.total_cost, 8.0);
}

TEST(RouteSearchTest, SearchesClosedOffByRoutesNameThem) {
    // Walls of other nets' routes across the whole search box at x = 4, split between the nets
    // at the given rows.
    struct Case {
        std::vector<std::pair<uint64_t, int32_t>> walls;  // net, last row of its part
        std::string hint;
    };
    const Case cases[] = {
        {{{5, 63}}, " The route of net 5 blocks its way."},
        {{{7, -23}, {5, 20}, {9, 63}}, " The routes of nets 5, 7 and 9 block its way."},
    };
    for (const Case& c : cases) {
        OpticalRouterSettings s = basic_settings();
        s.search_margin = 0;
        ErrorHandler error;
        OpticalRouter router(s, error);
        int32_t below = -65;
        for (const auto& [net, last] : c.walls) {
            router.mark_route({{4, below, 90}, {4, last, 90}}, true, net);
            below = last;
        }
        auto start = port_at(0, 0, 180), end = port_at(8 * um, 0, 0);
        auto run = [&](int64_t iterations) {
            OpticalRouterResult r;
            search_route(r, router, *start, *end, *start, *end, nullptr, 0, true, nullptr,
                         SearchLimits{iterations});
            return r;
        };
        OpticalRouterResult closed = run(100000);
        ASSERT_FALSE(closed.success);
        EXPECT_EQ(closed.failure_message,
                  "No path found after " + std::to_string(closed.iterations) + " iterations." +
                      c.hint);
        // A search that stops at its iteration limit has not shown that the way is closed.
        OpticalRouterResult stopped = run(5);
        EXPECT_EQ(stopped.failure_message, "No path found after 5 iterations.");
        EXPECT_FALSE(stopped.blocking_nets.empty());
    }
}

TEST(RouteSearchTest, TellsWhetherPortLanesAloneTurnedAMoveAway) {
    // A wall across the whole search box at x = 4: an obstacle, a port lane, or both.
    struct Case {
        bool obstacle, lane, lanes_in_the_way;
    };
    for (const Case& c :
         {Case{true, false, false}, Case{false, true, true}, Case{true, true, false}}) {
        OpticalRouterSettings s = basic_settings();
        s.search_margin = 0;
        ErrorHandler error;
        OpticalRouter router(s, error);
        const CellBox wall{{4, -64}, {4, 63}};
        if (c.obstacle) router.block_box(wall);
        if (c.lane) router.block_lane_box(wall);
        auto start = port_at(0, 0, 180), end = port_at(8 * um, 0, 0);
        OpticalRouterResult r;
        // A cell left from before is not reported again.
        std::vector<Vector2i32> lanes{{-40, -40}};
        search_route(r, router, *start, *end, *start, *end, nullptr, 0, true, nullptr,
                     SearchLimits{100000}, &lanes);
        ASSERT_FALSE(r.success);
        EXPECT_EQ(!lanes.empty(), c.lanes_in_the_way) << c.obstacle << c.lane;
        for (const Vector2i32& cell : lanes) EXPECT_EQ(cell.x(), 4) << cell.y();
        // Taking the lane away again leaves what the obstacle blocks.
        if (c.lane) router.unblock_lane_box(wall);
        search_route(r, router, *start, *end, *start, *end, nullptr, 0, true, nullptr,
                     SearchLimits{100000}, &lanes);
        EXPECT_EQ(r.success, !c.obstacle) << r.failure_message;
        EXPECT_TRUE(lanes.empty());
    }
}

TEST(RouteSearchTest, SBendRemovesTheLastLateralOffset) {
    OpticalRouterSettings s = basic_settings();
    s.section_factory = section_factory(4 * um, 50000);
    s.use_s_bends = true;
    s.bend90_cost = 20.0;
    ErrorHandler error;
    OpticalRouter router(s, error);
    OpticalRouterResult r = search(router, {0, 0}, 0, {6, 1}, 0);
    ASSERT_TRUE(r.success) << r.failure_message;
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[1].kind, PathEventKind::s_bend);
    EXPECT_EQ(r.num_bends_90, 0);
}

// A router with S-bend sections (bend size 2 cells: sections shift by 1 to 3 cells) and a wall
// across x = 12..13 from y = -10 to 10, open at rows `gap` when given.
OpticalRouter walled_router(ErrorHandler& error, std::optional<std::pair<int32_t, int32_t>> gap,
                            bool with_crossing = false) {
    OpticalRouterSettings s = basic_settings();
    s.section_factory = section_factory(4 * um, 50000);
    s.use_s_bends = true;
    if (with_crossing) s.crossing = make_crossing(2 * um, 50000);
    OpticalRouter router(s, error);
    if (gap) {
        router.block_box({{12, -10}, {13, gap->first - 1}});
        router.block_box({{12, gap->second + 1}, {13, 10}});
    } else {
        router.block_box({{12, -10}, {13, 10}});
    }
    return router;
}

TEST(RouteSearchTest, SBendsAlongTheRunShiftRoutesIntoGapsTooNarrowForBends) {
    // The gap at rows 2 and 3 lies 2 rows off the route's row: a pair of bends shifts it by 4
    // rows at least, so only an S-bend before the wall reaches it without going round.
    ErrorHandler error;
    OpticalRouter router = walled_router(error, std::pair{2, 3});
    ASSERT_FALSE(error.failed());
    OpticalRouterResult r = search(router, {0, 0}, 0, {30, 0}, 0);
    ASSERT_TRUE(r.success) << r.failure_message;
    EXPECT_EQ(r.num_bends_90, 0);
    ASSERT_EQ(r.events.size(), 4u);
    EXPECT_EQ(r.events[1].kind, PathEventKind::s_bend);
    EXPECT_EQ(r.events[2].kind, PathEventKind::s_bend);
    for (const RouteState& state : r.states) {
        const bool in_wall = state.x >= 12 && state.x <= 13;
        EXPECT_TRUE(!in_wall || state.y == 2 || state.y == 3) << state.y;
    }
    // Routers with a crossing keep their runs straight for later routes to cross: round the wall.
    OpticalRouter crossing = walled_router(error, std::pair{2, 3}, true);
    ASSERT_FALSE(error.failed());
    r = search(crossing, {0, 0}, 0, {30, 0}, 0);
    ASSERT_TRUE(r.success) << r.failure_message;
    EXPECT_GT(r.num_bends_90, 0);
}

// Whether every S-bend of the route starts within `window` cells of the target cell (x).
bool s_bends_only_within(const OpticalRouterResult& r, int32_t target_x, int32_t window) {
    for (std::size_t i = 1; i < r.states.size(); ++i) {
        const RouteState& a = r.states[i - 1];
        const RouteState& b = r.states[i];
        const bool lateral = a.direction == b.direction && a.direction % 180 == 0 && a.y != b.y;
        if (lateral && a.x < target_x - window) return false;
    }
    return true;
}

TEST(RouteSearchTest, OpenRunsAndBlockFacesKeepTheirBends) {
    // In an open field a shift of 10 rows takes a pair of bends, not a staircase of S-bends
    // (the last S-bend to the target aside), and so does a route round a wall where no row
    // beside it runs further.
    ErrorHandler error;
    OpticalRouterSettings s = basic_settings();
    s.section_factory = section_factory(4 * um, 50000);
    s.use_s_bends = true;
    OpticalRouter open(s, error);
    OpticalRouterResult r = search(open, {0, 0}, 0, {30, 10}, 0);
    ASSERT_TRUE(r.success) << r.failure_message;
    EXPECT_EQ(r.num_bends_90, 2);
    EXPECT_TRUE(s_bends_only_within(r, 30, 8));
    OpticalRouter walled = walled_router(error, std::nullopt);
    r = search(walled, {0, 0}, 0, {30, 0}, 0);
    ASSERT_TRUE(r.success) << r.failure_message;
    EXPECT_EQ(r.num_bends_90, 4);
    EXPECT_TRUE(s_bends_only_within(r, 30, 8));
}

TEST(RouteSearchTest, JogsKeepOutOfLanesThatAnotherRouteHolds) {
    // Net 5 runs along the gap's rows a few cells beyond the wall: a jog into the gap would end
    // in a lane that it holds, so the route turns into the gap with bends instead, and its only
    // S-bend is the last one to the target.
    ErrorHandler error;
    OpticalRouter router = walled_router(error, std::pair{2, 3});
    ASSERT_FALSE(error.failed());
    for (const int32_t row : {2, 3}) {
        const std::vector<RouteState> lane{{18, row, 0}, {26, row, 0}};
        router.mark_route(lane, true, 5);
    }
    OpticalRouterResult r = search(router, {0, 0}, 0, {30, 0}, 0);
    ASSERT_TRUE(r.success) << r.failure_message;
    EXPECT_TRUE(s_bends_only_within(r, 30, 8));
    EXPECT_GT(r.num_bends_90, 0);
}

}  // namespace
}  // namespace ostra
