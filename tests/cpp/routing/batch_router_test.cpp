#include <gtest/gtest.h>

#include "routing/batch/batch_router.hpp"
#include "tests/cpp/routing/router_fixtures.hpp"

namespace ostra {
namespace {

using namespace ostra::testing;

// A block 10 × 40 micrometres with ports facing +x (right edge) or -x (left edge) at the heights
// given in database units.
std::shared_ptr<Component> device(bool right_side, std::vector<int64_t> heights) {
    auto c = make_component("device", nullptr);
    add_polygon(*c, {{0, -5 * um}, {10 * um, -5 * um}, {10 * um, 40 * um}, {0, 40 * um}});
    const int64_t x = right_side ? 10 * um : 0;
    for (std::size_t i = 0; i < heights.size(); ++i)
        c->add_port(make_port({x, heights[i]}, right_side ? 180 : 0, 0, strip_spec(), true, false),
                    "P" + std::to_string(i));
    return c;
}

ErrorHandler quiet;

TEST(BatchRouterTest, AddNetRefusalsAndKeys) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    BatchRouter batch(router, 0, 0, 0.0, nullptr, nullptr);
    auto left = std::make_shared<Reference>(device(true, {0, 10 * um}), Vector2i{0, 0}, 0, 1, false);
    auto right = std::make_shared<Reference>(device(false, {0, 10 * um}), Vector2i{50 * um, 0}, 0,
                                             1, false);
    auto twin = std::make_shared<Reference>(*left);
    struct Case {
        ReferencePort source, target;
        const char* message;
    };
    batch.add_net({left, "P0", 0}, {right, "P0", 0}, error);
    ASSERT_EQ(error.level, 0) << error.message;
    const Case cases[] = {
        {{left, "P1", 0}, {left, "P1", 0}, "Reference port may only appear in one routed net."},
        {{right, "P0", 0}, {left, "P1", 0}, "Reference port may only appear in one routed net."},
        {{nullptr, "P1", 0}, {right, "P1", 0},
         "Reference port must reference a valid device instance."},
        {{left, "P1", 1}, {right, "P1", 0}, "Reference port repetition index is out of range."},
        {{left, "P7", 0}, {right, "P1", 0}, "Reference port repetition index is out of range."},
    };
    for (const Case& c : cases) {
        ErrorHandler e;
        batch.add_net(c.source, c.target, e);
        EXPECT_EQ(e.message, c.message);
    }
    // The same values held by another Reference object are another device instance.
    batch.add_net({twin, "P1", 0}, {right, "P1", 0}, error);
    ASSERT_EQ(error.level, 0) << error.message;
    ASSERT_EQ(batch.nets.size(), 2u);
    EXPECT_EQ(batch.nets[1].key, 1u);
    auto oblique = device(true, {0});
    oblique->ports["P0"]->input_direction = 135;
    auto slanted = std::make_shared<Reference>(oblique, Vector2i{0, 0}, 0, 1, false);
    ErrorHandler e;
    auto other = std::make_shared<Reference>(device(false, {0}), Vector2i{90 * um, 0}, 0, 1, false);
    batch.add_net({slanted, "P0", 0}, {other, "P0", 0}, e);
    EXPECT_EQ(e.message, "Optical routing currently requires axis-aligned source port orientations.");
}

TEST(BatchRouterTest, RowsAreSpreadAlternatelyAndMovedToTheAccessLine) {
    OpticalRouterSettings s = basic_settings();
    s.collision_offset = um / 2;  // pitch of 2 cells
    ErrorHandler error;
    OpticalRouter router(s, error);
    BatchRouter batch(router, 0, 0, 0.0, nullptr, nullptr);
    auto left = std::make_shared<Reference>(device(true, {0, um, 2 * um, 3 * um}), Vector2i{0, 0},
                                            0, 1, false);
    auto right = std::make_shared<Reference>(device(false, {0, 10 * um, 20 * um, 30 * um}),
                                             Vector2i{200 * um, 0}, 0, 1, false);
    for (int i = 0; i < 4; ++i) {
        const std::string name = "P" + std::to_string(i);
        batch.add_net({left, name, 0}, {right, name, 0}, error);
    }
    ASSERT_TRUE(batch.avoid_port_congestion(error)) << error.message;
    const int64_t expected[4] = {-1, 1, 3, 5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(batch.nets[i].route_source.center.y(), expected[i] * um) << i;
        EXPECT_GE(batch.nets[i].route_source.center.x(), 10 * um);
        EXPECT_EQ(batch.nets[i].route_source.center.x(), batch.nets[0].route_source.center.x());
        EXPECT_TRUE(batch.nets[i].failure_message.empty());
    }
    // The outer ports get the shortest exit lanes, the middle ones longer ones.
    EXPECT_LT(batch.nets[0].exit_lane[0][2], batch.nets[1].exit_lane[0][2]);
}

TEST(BatchRouterTest, OverShiftedPortMarksItsNetAndNeverTakesRoutesAway) {
    OpticalRouterSettings s = basic_settings();
    s.bend = make_bend(um, 50000);  // radius 1: a shift above 2 is refused
    s.collision_offset = um / 2;
    ErrorHandler error;
    OpticalRouter router(s, error);
    BatchRouter batch(router, 0, 2, 1.0, nullptr, nullptr);
    auto left = std::make_shared<Reference>(device(true, {0, 0, 0, 0, 0, 30 * um}),
                                            Vector2i{0, 0}, 0, 1, false);
    auto right = std::make_shared<Reference>(device(false, {0, 6 * um, 12 * um, 18 * um, 24 * um, 30 * um}),
                                             Vector2i{60 * um, 0}, 0, 1, false);
    for (int i = 0; i < 6; ++i) {
        const std::string name = "P" + std::to_string(i);
        batch.add_net({left, name, 0}, {right, name, 0}, error);
    }
    batch.order_nets(false);
    BatchRouterResult result = batch.route_all();
    ASSERT_EQ(result.routes.size(), 6u);
    int refused = 0;
    for (const auto& r : result.routes) {
        if (r.failure_message.rfind("Port congestion avoidance for port P", 0) == 0) {
            ++refused;
            EXPECT_NE(r.failure_message.find("requires an offset larger than 2 * radius"),
                      std::string::npos);
        }
    }
    EXPECT_GE(refused, 1);
    // The net of the lone top port is never refused and keeps its route.
    EXPECT_TRUE(result.routes[5].success) << result.routes[5].failure_message;
    EXPECT_EQ(result.successful_nets + result.failed_nets, 6);
    // After the run no port reservation is left and the history weight is back.
    EXPECT_EQ(router.history_cost, 0.0);
}

TEST(BatchRouterTest, CorridorsKeepOtherDevicesObstacles) {
    OpticalRouterSettings s = basic_settings();
    ErrorHandler error;
    OpticalRouter router(s, error);
    auto left = std::make_shared<Reference>(device(true, {10 * um}), Vector2i{0, 0}, 0, 1, false);
    auto right = std::make_shared<Reference>(device(false, {10 * um}), Vector2i{80 * um, 0}, 0, 1,
                                             false);
    // The device's own outline, and a foreign obstacle overlapping its edge at the port height.
    for (const Polygon& p : router.collision_polygons(*left, error)) router.add_obstacle(p, error);
    Polygon foreign(Ring{{9 * um, 9 * um}, {11 * um, 9 * um}, {11 * um, 11 * um}, {9 * um, 11 * um}});
    router.add_obstacle(foreign, error);
    BatchRouter batch(router, 0, 0, 0.0, nullptr, nullptr);
    batch.add_net({left, "P0", 0}, {right, "P0", 0}, error);
    batch.order_nets(false);
    batch.route_all();
    // Cell (10, 10) was covered by both; the device's count went, the foreign one stays.
    EXPECT_EQ(router.obstacle_count_at({10, 10}), 1);
}

TEST(BatchRouterTest, RoutesEveryNetInKeyOrderWithTotals) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    std::vector<BatchRouterProgress> reports;
    BatchRouter batch(router, 0, 1, 1.0, nullptr,
                      [&](const BatchRouterProgress& p) { reports.push_back(p); });
    auto left = std::make_shared<Reference>(device(true, {0, 10 * um, 20 * um}), Vector2i{0, 0}, 0,
                                            1, false);
    auto right = std::make_shared<Reference>(device(false, {5 * um, 15 * um, 25 * um}),
                                             Vector2i{60 * um, 0}, 0, 1, false);
    for (int i = 2; i >= 0; --i) {
        const std::string name = "P" + std::to_string(i);
        batch.add_net({left, name, 0}, {right, name, 0}, error);
    }
    batch.order_nets(true);
    BatchRouterResult result = batch.route_all();
    ASSERT_EQ(result.total_nets, 3);
    EXPECT_EQ(result.successful_nets, 3);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(result.routes[i].net_key, i);
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(reports.back().finished);
    EXPECT_EQ(reports.back().done, 3);
    EXPECT_EQ(reports.back().remaining, 0);
}

TEST(BatchRouterTest, IterationLimitBoundsEachNetOverTheWholeCall) {
    OpticalRouterSettings s = basic_settings();
    s.max_iterations = 8 * 256;
    ErrorHandler error;
    OpticalRouter router(s, error);
    // The target device sits inside a closed ring of obstacles: no route exists, and the search
    // box holds far more states than the limit.
    const int64_t lo = 50 * um, hi = 130 * um, w = 2 * um;
    for (const Ring& ring : {Ring{{lo, lo - 80 * um}, {hi, lo - 80 * um}, {hi, lo - 80 * um + w},
                                  {lo, lo - 80 * um + w}},
                             Ring{{lo, hi - w}, {hi, hi - w}, {hi, hi}, {lo, hi}},
                             Ring{{lo, lo - 80 * um}, {lo + w, lo - 80 * um}, {lo + w, hi}, {lo, hi}},
                             Ring{{hi - w, lo - 80 * um}, {hi, lo - 80 * um}, {hi, hi}, {hi - w, hi}}})
        router.add_obstacle(Polygon(ring), error);
    int32_t reports = 0;
    BatchRouter batch(router, 0, 3, 1.0, nullptr, [&](const BatchRouterProgress& p) {
        if (!p.finished) ++reports;
    });
    auto left = std::make_shared<Reference>(device(true, {10 * um}), Vector2i{0, 0}, 0, 1, false);
    auto right = std::make_shared<Reference>(device(false, {10 * um}), Vector2i{100 * um, 0}, 0,
                                             1, false);
    batch.add_net({left, "P0", 0}, {right, "P0", 0}, error);
    ASSERT_EQ(error.level, 0) << error.message;
    batch.order_nets(false);
    BatchRouterResult result = batch.route_all();
    ASSERT_EQ(result.failed_nets, 1);
    EXPECT_EQ(result.routes[0].failure_message, "No path found after 2048 iterations.");
    // A search reports every 256 iterations and the round once per net: the strict search and
    // the one that looks for the nets in the way share the net's 2048 iterations.
    EXPECT_LE(reports, 8 + 1);
}

// A component with one port at the origin that routes leave in `direction` (degrees).
std::shared_ptr<Component> terminal(double direction) {
    auto c = make_component("terminal", nullptr);
    c->add_port(make_port({0, 0}, direction + 180, 0, strip_spec(), true, false), "P");
    return c;
}

// Walls across the whole search box (two chunks high) at x = -3 and x = 59, open only along
// y = 0, with net 0 from (0, 0) to (60, 0) between them and net 1 from (10, -20) up to (10, 20)
// across it: adds the walls to the batch's router and returns the routes of the batch (taking up
// the first pass `replayed` when given).
std::vector<OpticalRouterResult> route_across_a_walled_row(
    BatchRouter& batch, const PlainFirstPass* replayed = nullptr) {
    auto place = [](double direction, int64_t x, int64_t y) {
        return std::make_shared<Reference>(terminal(direction), Vector2i{x * um, y * um}, 0, 1,
                                           false);
    };
    for (const int32_t x : {-3, 59}) {
        batch.router->block_box({{x, -64}, {x + 4, -1}});
        batch.router->block_box({{x, 1}, {x + 4, 63}});
    }
    ErrorHandler error;
    batch.add_net({place(0, 0, 0), "P", 0}, {place(180, 60, 0), "P", 0}, error);
    batch.add_net({place(90, 10, -20), "P", 0}, {place(270, 10, 20), "P", 0}, error);
    EXPECT_EQ(error.level, 0) << error.message;
    batch.order_nets(false);
    return batch.route_all(replayed).routes;
}

TEST(BatchRouterTest, AGivenUpNetNamesTheRoutesWhoseRemovalLetsItThrough) {
    // Net 0 runs along y = 0 from wall to wall; net 1 goes from (10, -20) up to (10, 20) and
    // may not cross it. Its last search, against the finished routes, runs out of moves, turned
    // away by net 0's route: net 0 is named, as a search over it would pass. With net 1's target
    // walled in as well, no way passes even over net 0, and no net is named.
    for (const bool walled_in : {false, true}) {
        OpticalRouterSettings s = basic_settings();
        s.search_margin = 0;
        ErrorHandler error;
        OpticalRouter router(s, error);
        if (walled_in)
            for (const CellBox& side : {CellBox{{4, 14}, {16, 14}}, CellBox{{4, 30}, {16, 30}},
                                        CellBox{{4, 14}, {4, 30}}, CellBox{{16, 14}, {16, 30}}})
                router.block_box(side);
        BatchRouter batch(router, 0, 0, 0.0, nullptr, nullptr);
        const auto routes = route_across_a_walled_row(batch);
        ASSERT_TRUE(routes.at(0).success) << routes.at(0).failure_message;
        const OpticalRouterResult& r = routes.at(1);
        ASSERT_FALSE(r.success);
        const std::string counted =
            "No path found after " + std::to_string(r.iterations) + " iterations.";
        if (walled_in) {
            EXPECT_TRUE(r.blocking_nets.empty());
            EXPECT_EQ(r.failure_message, counted);
        } else {
            EXPECT_EQ(r.blocking_nets, (std::vector<uint64_t>{0}));
            EXPECT_EQ(r.failure_message, counted + " The route of net 0 blocks its way.");
        }
    }
}

TEST(BatchRouterTest, AGivenUpNetIsNotSearchedAgainAgainstRoutesThatOnlyGrew) {
    // Without rounds, net 1 cannot cross net 0's route and runs out of iterations in the field
    // below it, turned away by that route. Net 0's route stays, so the search before net 1 is
    // given up would search the same field once more: it is not made, and the searches report
    // as often as one search of the budget does. The net's result is the one of its search.
    OpticalRouterSettings s = basic_settings();
    s.max_iterations = 8 * 256;
    ErrorHandler error;
    OpticalRouter router(s, error);
    int32_t reports = 0;
    BatchRouter batch(router, 0, 0, 0.0, nullptr, [&](const BatchRouterProgress& p) {
        if (!p.finished) ++reports;
    });
    const auto routes = route_across_a_walled_row(batch);
    ASSERT_TRUE(routes.at(0).success) << routes.at(0).failure_message;
    const OpticalRouterResult& r = routes.at(1);
    ASSERT_FALSE(r.success);
    // A search that ran out of iterations has not shown that net 0 closes its way.
    EXPECT_EQ(r.failure_message, "No path found after 2048 iterations.");
    EXPECT_TRUE(r.blocking_nets.empty());
    EXPECT_EQ(batch.spent.at(1), 2048);
    // Eight reports of the search, one of each net's end in the round.
    EXPECT_EQ(reports, 8 + 2);
}

TEST(BatchRouterTest, AfterRoundsOnlyANetWhoseWayMayHaveOpenedSearchesAgain) {
    // One net from (0, 0) to (60, 0) past a wall at x = 30 open only near its top: a way exists,
    // longer than the budget lets the search find. Obstacles alone turn it away, so nothing the
    // rounds or the end of the call do can open its way: it is searched once, with rounds as
    // without.
    for (const int32_t rounds : {0, 3}) {
        OpticalRouterSettings s = basic_settings();
        s.max_iterations = 8 * 256;
        s.search_margin = 0;
        ErrorHandler error;
        OpticalRouter router(s, error);
        router.block_box({{30, -64}, {31, 55}});
        router.block_box({{-8, -64}, {68, -64}});
        router.block_box({{-8, 63}, {68, 63}});
        int32_t reports = 0;
        BatchRouter batch(router, 0, rounds, 1.0, nullptr, [&](const BatchRouterProgress& p) {
            if (!p.finished) ++reports;
        });
        auto place = [](double direction, int64_t x) {
            return std::make_shared<Reference>(terminal(direction), Vector2i{x * um, 0}, 0, 1,
                                               false);
        };
        batch.add_net({place(0, 0), "P", 0}, {place(180, 60), "P", 0}, error);
        ASSERT_EQ(error.level, 0) << error.message;
        batch.order_nets(false);
        const BatchRouterResult result = batch.route_all();
        ASSERT_EQ(result.failed_nets, 1) << rounds;
        EXPECT_FALSE(batch.closed_in(0)) << rounds;
        EXPECT_EQ(result.routes[0].failure_message, "No path found after 2048 iterations.");
        // Eight reports of the search and one of the net's end in the round.
        EXPECT_EQ(reports, 8 + 1) << rounds;
    }
}

TEST(BatchRouterTest, ACallWithoutRoundsTakesUpTheFirstPassOfACallWithRounds) {
    // Net 1 is given up in the first pass of a call with rounds, whose searches that explain the
    // failure spend iterations and name net 0: a call without rounds that takes up that pass
    // returns exactly what it returns after its own.
    auto call = [](int32_t rounds, const PlainFirstPass* replayed,
                   std::optional<PlainFirstPass>* first_pass) {
        OpticalRouterSettings s = basic_settings();
        s.search_margin = 0;
        ErrorHandler error;
        OpticalRouter router(s, error);
        BatchRouter batch(router, 0, rounds, 1.0, nullptr, nullptr);
        auto routes = route_across_a_walled_row(batch, replayed);
        if (first_pass) *first_pass = batch.first_pass;
        return routes;
    };
    std::optional<PlainFirstPass> first_pass;
    const auto with_rounds = call(3, nullptr, &first_pass);
    ASSERT_TRUE(first_pass.has_value());
    EXPECT_FALSE(first_pass->results.at(1).success);
    EXPECT_TRUE(first_pass->results.at(1).violating_nets.empty());
    const auto own = call(0, nullptr, nullptr);
    const auto taken_up = call(0, &*first_pass, nullptr);
    ASSERT_EQ(own.size(), taken_up.size());
    for (std::size_t k = 0; k < own.size(); ++k) {
        EXPECT_EQ(own[k].success, taken_up[k].success) << k;
        EXPECT_EQ(own[k].failure_message, taken_up[k].failure_message) << k;
        EXPECT_EQ(own[k].iterations, taken_up[k].iterations) << k;
        EXPECT_EQ(own[k].states.size(), taken_up[k].states.size()) << k;
        EXPECT_EQ(own[k].blocking_nets, taken_up[k].blocking_nets) << k;
        EXPECT_EQ(own[k].violating_nets, taken_up[k].violating_nets) << k;
    }
    // A call without rounds keeps no first pass of its own.
    std::optional<PlainFirstPass> none;
    call(0, nullptr, &none);
    EXPECT_FALSE(none.has_value());
}

TEST(BatchRouterTest, SearchesThatOnlyImproveARouteLeaveHalfOfTheBudget) {
    // Net 0 runs along y = 0 from wall to wall; net 1 goes from (10, -20) up to (10, 20) and
    // must cross it. Its search without crossings then looks in vain over the field below net 0,
    // and what it leaves is what ripping net 0 up has to work with: net 1 straight, and net 0
    // round net 1's start, cost less than the crossing.
    auto route = [&](int64_t budget) {
        OpticalRouterSettings s = basic_settings();
        s.crossing = make_crossing(um, 50000);
        s.crossing_cost = 100.0;
        s.search_margin = 0;
        s.max_iterations = budget;
        ErrorHandler error;
        OpticalRouter router(s, error);
        EXPECT_EQ(error.level, 0) << error.message;
        BatchRouter batch(router, -1, 0, 0.0, nullptr, nullptr);
        return route_across_a_walled_row(batch);
    };
    // The smallest budget that routes net 1 at all: what its first search needs.
    int64_t short_of = 0, first = 1 << 18;
    ASSERT_TRUE(route(first).at(1).success);
    while (first - short_of > 1) {
        const int64_t middle = (short_of + first) / 2;
        (route(middle).at(1).success ? first : short_of) = middle;
    }
    const auto tight = route(first);
    EXPECT_EQ(tight.at(1).num_crossings, 1);
    // With half a first search more, the search without crossings stops at half of that, which
    // leaves enough to take the crossing away.
    const auto moved = route(first + first / 2);
    ASSERT_TRUE(moved.at(0).success && moved.at(1).success);
    EXPECT_EQ(moved.at(0).num_crossings + moved.at(1).num_crossings, 0);
}
}  // namespace
}  // namespace ostra
