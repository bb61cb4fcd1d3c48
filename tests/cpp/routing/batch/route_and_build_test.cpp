#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "routing/batch/route_and_build.hpp"
#include "tests/cpp/routing/router_fixtures.hpp"

namespace ostra {
namespace {

using namespace ostra::testing;

// A component with one port at the origin that routes leave in `direction` (degrees).
std::shared_ptr<Reference> terminal(double direction, int64_t x, int64_t y) {
    auto c = make_component("terminal", nullptr);
    c->add_port(make_port({0, 0}, direction + 180, 0, strip_spec(), true, false), "P");
    return std::make_shared<Reference>(c, Vector2i{x * um, y * um}, 0, 1, false);
}

// A corridor one cell high along y = 0 from x = -3 to x = 63, walled on both sides but for the
// cells at x = 10. Net 0 runs along it from (0, 0) to (60, 0); net 1, when asked for, from
// (10, -20) up to (10, 20) across it, and may not cross it: only one of the two routes, and the
// other is given up behind it. The container holds a reference and a port of its own before
// the call.
struct Corridor {
    std::vector<std::pair<ReferencePort, ReferencePort>> nets{
        {{terminal(0, 0, 0), "P", 0}, {terminal(180, 60, 0), "P", 0}},
        {{terminal(90, 10, -20), "P", 0}, {terminal(270, 10, 20), "P", 0}}};
    std::shared_ptr<Component> container = make_component("top", nullptr);
    RouteBuilder builder;
    RoutingSteps steps;
    // The attempts made, by their reroute rounds.
    std::map<int32_t, int> made;

    explicit Corridor(std::size_t count) {
        nets.resize(count);
        container->references.push_back(terminal(0, -50, 50));
        container->add_port(make_port({-50 * um, 50 * um}, 0, 0, strip_spec(), true, false),
                            "OWN");
        builder.straight_factory = make_straight;
        builder.s_bend_factory = make_s_bend;
        builder.collision_offset = 20000;
        steps.make = [this](RoutingAttempt& attempt, int32_t rounds) {
            ++made[rounds];
            OpticalRouterSettings s = basic_settings();
            s.search_margin = 0;
            attempt.router = std::make_unique<OpticalRouter>(s, attempt.error);
            for (const int32_t x : {-3, 59}) {
                attempt.router->block_box({{x, -64}, {x + 4, -1}});
                attempt.router->block_box({{x, 1}, {x + 4, 63}});
            }
            for (const int32_t y : {-1, 1}) {
                attempt.router->block_box({{2, y}, {9, y}});
                attempt.router->block_box({{11, y}, {58, y}});
            }
            attempt.batch =
                std::make_unique<BatchRouter>(*attempt.router, 0, rounds, 1.0, nullptr, nullptr);
            for (const auto& [source, target] : nets)
                attempt.batch->add_net(source, target, attempt.error);
            attempt.batch->order_nets(false);
        };
    }

    std::unique_ptr<RoutingAttempt> route(int32_t rounds, ErrorHandler& error) {
        return route_and_build(*container, builder, rounds, false, steps, error);
    }

    // The names of the container's references, in order, and its port names.
    std::pair<std::vector<std::string>, std::vector<std::string>> contents() const {
        std::pair<std::vector<std::string>, std::vector<std::string>> names;
        for (const auto& reference : container->references)
            names.first.push_back(reference->component->name);
        for (const auto& [name, port] : container->ports) names.second.push_back(name);
        return names;
    }
};

TEST(RouteAndBuildTest, RoutesOnceWhenEveryNetIsBuilt) {
    Corridor scene(1);
    ErrorHandler error;
    const auto kept = scene.route(3, error);
    ASSERT_TRUE(kept) << error.message;
    EXPECT_EQ(scene.made, (std::map<int32_t, int>{{3, 1}}));
    EXPECT_EQ(kept->index, 0u);
    EXPECT_TRUE(kept->built.at(0).success);
    EXPECT_EQ(scene.contents().first, (std::vector<std::string>{"terminal", "route_auto_0"}));
    EXPECT_EQ(scene.contents().second.size(), 3u);
}

TEST(RouteAndBuildTest, AGivenUpNetBringsTheRoutingWithoutRoundsWhichKeepsTheRoundsOnATie) {
    // Both routings build one route: the routing with rounds is kept, and the container holds its
    // route once, beside what it held before.
    Corridor plain(2);
    ErrorHandler plain_error;
    const auto without_rounds = plain.route(0, plain_error);
    ASSERT_TRUE(without_rounds) << plain_error.message;
    EXPECT_EQ(plain.made, (std::map<int32_t, int>{{0, 1}}));
    EXPECT_EQ(plain.contents().first, (std::vector<std::string>{"terminal", "route_auto_0"}));
    EXPECT_EQ(without_rounds->result.routes.at(1).blocking_nets, (std::vector<uint64_t>{0}));

    Corridor scene(2);
    ErrorHandler error;
    const auto kept = scene.route(3, error);
    ASSERT_TRUE(kept) << error.message;
    EXPECT_EQ(scene.made, (std::map<int32_t, int>{{3, 1}, {0, 1}}));
    EXPECT_EQ(kept->index, 0u);
    EXPECT_TRUE(kept->batch->first_pass.has_value());
    ASSERT_NE(kept->built.at(0).success, kept->built.at(1).success);
    const uint64_t routed = kept->built.at(0).success ? 0 : 1;
    EXPECT_EQ(kept->result.routes.at(1 - routed).blocking_nets,
              (std::vector<uint64_t>{routed}));
    EXPECT_EQ(scene.contents().first,
              (std::vector<std::string>{"terminal", "route_auto_" + std::to_string(routed)}));
    EXPECT_EQ(scene.contents().second.size(), 3u);
}

TEST(RouteAndBuildTest, ANetThatObstaclesCloseInBringsNoRoutingWithoutRounds) {
    // Net 1's target sits in a closed ring whose 25 × 23 cells inside are more than the budget
    // lets a search visit: whatever the budget, net 1 cannot route, and a routing without rounds
    // could build no more than the one with rounds.
    Corridor scene(2);
    const auto make = scene.steps.make;
    scene.steps.make = [&](RoutingAttempt& attempt, int32_t rounds) {
        make(attempt, rounds);
        attempt.router->max_iterations = 256;
        for (const CellBox& side : {CellBox{{-2, 6}, {24, 6}}, CellBox{{-2, 30}, {24, 30}},
                                    CellBox{{-2, 6}, {-2, 30}}, CellBox{{24, 6}, {24, 30}}})
            attempt.router->block_box(side);
    };
    ErrorHandler error;
    const auto kept = scene.route(3, error);
    ASSERT_TRUE(kept) << error.message;
    EXPECT_EQ(scene.made, (std::map<int32_t, int>{{3, 1}}));
    EXPECT_TRUE(kept->built.at(0).success);
    EXPECT_FALSE(kept->built.at(1).success);
    EXPECT_TRUE(kept->batch->closed_in(1));
    EXPECT_FALSE(kept->batch->closed_in(0));
}

TEST(RouteAndBuildTest, ACallThatStopsLeavesTheContainerAsItWas) {
    // Each way a call stops, in the routing without rounds that follows the one with rounds,
    // after both have built their routes into the container.
    enum class Stop { step_error, callback, exception };
    for (const Stop stop : {Stop::step_error, Stop::callback, Stop::exception}) {
        Corridor scene(2);
        const auto before = scene.contents();
        const auto make = scene.steps.make;
        bool plain = false;
        scene.steps.make = [&](RoutingAttempt& attempt, int32_t rounds) {
            make(attempt, rounds);
            plain = rounds == 0;
            if (plain && stop == Stop::step_error) attempt.error.set_error("No router.");
        };
        int builds = 0;
        scene.builder.straight_factory = [&](Vector2i d, const std::shared_ptr<PortSpec>& spec,
                                             ErrorHandler& error) {
            if (plain && stop == Stop::exception) throw std::runtime_error("Factory failed.");
            ++builds;
            return make_straight(d, spec, error);
        };
        scene.steps.callback_failed = [&] { return plain && stop == Stop::callback; };
        ErrorHandler error;
        if (stop == Stop::exception) {
            EXPECT_THROW(scene.route(3, error), std::runtime_error);
        } else {
            EXPECT_FALSE(scene.route(3, error));
            EXPECT_EQ(error.failed(), stop == Stop::step_error);
            if (stop == Stop::step_error) {
                EXPECT_EQ(error.message, "No router.");
            }
        }
        EXPECT_GT(builds, 0);
        EXPECT_EQ(scene.made, (std::map<int32_t, int>{{3, 1}, {0, 1}}));
        EXPECT_EQ(scene.contents(), before) << int(stop);
    }
}

}  // namespace
}  // namespace ostra

