/*
 * Tests how RouteBuilder turns search results into components. Routes are found with search_route
 * on a router through the routed helper. They are then passed to build_routes, refine_route_ends,
 * clearance_faults and the free helpers, and the tests check the container's references, ports and
 * names, together with the results the builder edits in place. Crossings need an order of steps:
 * one net's route is marked on the router before the next is searched, so that the later search
 * crosses it. The builder then adds the crossing once and splits both routes. If the crossed route
 * has moved, the net that placed the crossing fails instead.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/interrupt.hpp"
#include "routing/builder/route_builder.hpp"
#include "routing/router/route_search.hpp"
#include "tests/cpp/routing/router_fixtures.hpp"

namespace ostra {
namespace {

using namespace ostra::testing;

RouteBuilder builder() {
    RouteBuilder b;
    // Builds with straight and s-bend factories and a clearance of 20000 units, the same units as
    // um.
    b.straight_factory = make_straight;
    b.s_bend_factory = make_s_bend;
    b.collision_offset = 20000;
    return b;
}

// Source and start face the opposite way to the leaving direction, and target and end face the
// arriving one. The search runs from start to end, while source and target are stored as the net's
// ports, so the two pairs may differ, as in the sliding test. The tests pass −1 as crossing_limit
// where a route must cross another.
OpticalRouterResult routed(OpticalRouter& router, uint64_t key, Vector2i source, double leave,
                           Vector2i target, double arrive, Vector2i start, Vector2i end,
                           int64_t crossing_limit = 0) {
    auto source_port = port_at(source.x(), source.y(), leave + 180);
    auto target_port = port_at(target.x(), target.y(), arrive);
    auto start_port = port_at(start.x(), start.y(), leave + 180);
    auto end_port = port_at(end.x(), end.y(), arrive);
    OpticalRouterResult result;
    search_route(result, router, *start_port, *end_port, *source_port, *target_port, make_s_bend,
                 crossing_limit, true, nullptr);
    // The key and ports are set after the search. The builder names each component
    // route_auto_<key> from that key.
    result.net_key = key;
    result.source_port = *source_port;
    result.target_port = *target_port;
    return result;
}

TEST(RouteBuilderTest, StraightRouteBecomesOneConnectedComponent) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    std::vector<OpticalRouterResult> results{
        routed(router, 3, {0, 0}, 0, {6 * um, 0}, 0, {0, 0}, {6 * um, 0})};
    ASSERT_TRUE(results[0].success);
    auto container = make_component("top", nullptr);
    builder().build_routes(*container, results, router.port_names, error, true);
    ASSERT_EQ(error.level, 0) << error.message;
    // One route gives the container two ports and one reference, which holds a single straight
    // ending at 6 µm.
    EXPECT_EQ(container->ports.size(), 2u);
    ASSERT_EQ(container->references.size(), 1u);
    const auto& piece = container->references[0]->component;
    EXPECT_EQ(piece->name, "route_auto_3");
    EXPECT_EQ(piece->ports.size(), 2u);
    ASSERT_EQ(piece->references.size(), 1u);
    EXPECT_EQ(piece->references[0]->component->ports.at("B")->center, (Vector2i{6 * um, 0}));
}

TEST(RouteBuilderTest, BendRouteConnectsEveryPiece) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    std::vector<OpticalRouterResult> results{
        routed(router, 0, {0, 0}, 0, {6 * um, 6 * um}, 90, {0, 0}, {6 * um, 6 * um})};
    ASSERT_TRUE(results[0].success);
    auto container = make_component("top", nullptr);
    builder().build_routes(*container, results, router.port_names, error, true);
    ASSERT_EQ(error.level, 0) << error.message;
    const auto& piece = container->references[0]->component;
    // Straight, bend, straight.
    EXPECT_EQ(piece->references.size(), 3u);
}

TEST(RouteBuilderTest, CrossingSplitsBothRoutesAndIsAddedOnce) {
    OpticalRouterSettings s = basic_settings();
    s.crossing = make_crossing(um, 50000);
    s.crossing_cost = 1.0;
    ErrorHandler error;
    OpticalRouter router(s, error);
    std::vector<OpticalRouterResult> results;
    results.push_back(routed(router, 5, {4 * um, -6 * um}, 90, {4 * um, 6 * um}, 90,
                             {4 * um, -6 * um}, {4 * um, 6 * um}));
    ASSERT_TRUE(results[0].success);
    // Marking net 5's states on the router puts it in net 0's way, so net 0's search must cross
    // it.
    router.mark_route(results[0].states, true, 5);
    results.push_back(routed(router, 0, {0, 0}, 0, {8 * um, 0}, 0, {0, 0}, {8 * um, 0}, -1));
    ASSERT_TRUE(results[1].success) << results[1].failure_message;
    ASSERT_EQ(results[1].num_crossings, 1);
    auto container = make_component("top", nullptr);
    builder().build_routes(*container, results, router.port_names, error, true);
    ASSERT_EQ(error.level, 0) << error.message;
    // Building also counts the crossing on net 5, which did not place it.
    EXPECT_EQ(results[0].num_crossings, 1);
    std::vector<std::string> names;
    for (const auto& r : container->references) names.push_back(r->component->name);
    // The crossing is added first, then each route in two pieces. The second piece of each takes
    // the suffix _1.
    EXPECT_EQ(names, (std::vector<std::string>{"crossing", "route_auto_5", "route_auto_5_1",
                                               "route_auto_0", "route_auto_0_1"}));
}

std::vector<std::string> reference_names(const Component& container) {
    std::vector<std::string> names;
    for (const auto& r : container.references) names.push_back(r->component->name);
    return names;
}

// Net 5 runs up at x = 4, net 0 crosses it at (4, 0) and net 7, up at x = 10, crosses net 0.
struct CrossedRoutes {
    OpticalRouter router;
    std::vector<OpticalRouterResult> results;
    // Each route is marked before the next search, so net 0 crosses net 5 and net 7 crosses net 0.
    // Net 7 itself is never marked.
    explicit CrossedRoutes(ErrorHandler& error) : router(settings(), error) {
        results.push_back(routed(router, 5, {4 * um, -6 * um}, 90, {4 * um, 6 * um}, 90,
                                 {4 * um, -6 * um}, {4 * um, 6 * um}));
        router.mark_route(results[0].states, true, 5);
        results.push_back(routed(router, 0, {0, 0}, 0, {14 * um, 0}, 0, {0, 0}, {14 * um, 0}, -1));
        router.mark_route(results[1].states, true, 0);
        results.push_back(routed(router, 7, {10 * um, -6 * um}, 90, {10 * um, 6 * um}, 90,
                                 {10 * um, -6 * um}, {10 * um, 6 * um}, -1));
    }
    static OpticalRouterSettings settings() {
        OpticalRouterSettings s = basic_settings();
        s.crossing = make_crossing(um, 50000);
        s.crossing_cost = 1.0;
        return s;
    }
};

TEST(RouteBuilderTest, CrossingOffTheRouteItCrossesFailsOnlyTheNetThatPlacedIt) {
    ErrorHandler error;
    CrossedRoutes scene(error);
    auto& results = scene.results;
    ASSERT_EQ(results[1].num_crossings, 1) << results[1].failure_message;
    ASSERT_EQ(results[2].num_crossings, 1) << results[2].failure_message;
    // Net 5 moved after net 0 placed its crossing: it now runs straight up at x = 6, where net
    // 0 no longer stands in its way.
    scene.router.mark_route(results[1].states, false, 0);
    results[0] = routed(scene.router, 5, {6 * um, -6 * um}, 90, {6 * um, 6 * um}, 90,
                        {6 * um, -6 * um}, {6 * um, 6 * um});
    ASSERT_TRUE(results[0].success);
    // The results as reported before building. report_built_routes later compares them with what
    // the build left.
    const std::vector<OpticalRouterResult> reported = results;
    auto container = make_component("top", nullptr);
    builder().build_routes(*container, results, scene.router.port_names, error, true);
    ASSERT_EQ(error.level, 0) << error.message;
    EXPECT_FALSE(results[1].success);
    EXPECT_EQ(results[1].failure_message, "Could not find successful route crossing (4, 0).");
    // Net 7 crossed net 0, which is not built: it runs straight through.
    EXPECT_EQ(reference_names(*container),
              (std::vector<std::string>{"route_auto_5", "route_auto_7"}));
    EXPECT_EQ(container->ports.size(), 4u);
    std::vector<OpticalRouterResult> counted = reported;
    // Copies the build's outcome into the reported results. Net 0 fails with the build's message
    // and no events, and net 7 keeps its success with its crossing count set to 0.
    report_built_routes(counted, results);
    EXPECT_TRUE(counted[0].success);
    EXPECT_FALSE(counted[1].success);
    EXPECT_EQ(counted[1].failure_message, results[1].failure_message);
    EXPECT_TRUE(counted[1].events.empty());
    EXPECT_TRUE(counted[2].success);
    EXPECT_EQ(counted[2].num_crossings, 0);
}

TEST(RouteBuilderTest, CrossingWhoseArmReachesABendIsNotBuiltIntoTheRoute) {
    ErrorHandler error;
    CrossedRoutes scene(error);
    auto& results = scene.results;
    // Drops net 7, leaving only net 5 and net 0.
    results.pop_back();
    ASSERT_EQ(results[1].num_crossings, 1) << results[1].failure_message;
    // Net 5 now turns right half a micrometre above the crossing's centre, inside its north arm
    // (a finer grid puts the bend there).
    OpticalRouterSettings fine = CrossedRoutes::settings();
    fine.grid_size = um / 2;
    // A separate router with the finer grid, used only to search net 5 again. Building still uses
    // the scene router's port names.
    OpticalRouter router(fine, error);
    results[0] = routed(router, 5, {4 * um, -6 * um}, 90, {8 * um, 5 * um / 2}, 0,
                        {4 * um, -6 * um}, {8 * um, 5 * um / 2});
    ASSERT_TRUE(results[0].success) << results[0].failure_message;
    ASSERT_EQ(results[0].num_bends_90, 1);
    // The bend sits at (4 µm, 0.5 µm), within the north arm of the crossing at (4, 0).
    ASSERT_EQ(results[0].events[1].reference->origin, (Vector2i{4 * um, um / 2}));
    auto container = make_component("top", nullptr);
    builder().build_routes(*container, results, scene.router.port_names, error, true);
    ASSERT_EQ(error.level, 0) << error.message;
    EXPECT_TRUE(results[0].success);
    EXPECT_EQ(results[0].num_crossings, 0);
    EXPECT_EQ(results[1].failure_message, "Could not find successful route crossing (4, 0).");
    EXPECT_EQ(reference_names(*container), (std::vector<std::string>{"route_auto_5"}));
}

TEST(RouteBuilderTest, SingleRunRouteSlidesSidewaysOntoItsPorts) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    // The ports lie 0.3 micrometres above the grid row the route runs on.
    std::vector<OpticalRouterResult> results{routed(router, 0, {0, 30000}, 0, {8 * um, 30000}, 0,
                                                    {um, 0}, {7 * um, 0})};
    ASSERT_TRUE(results[0].success);
    // Before refinement, the route's end lies 30000 units to the side of its port.
    EXPECT_EQ(route_end_offset(results[0], false).lateral, -30000);
    RouteBuilder b = builder();
    // Ctrl-C stops the refinement before it changes a route.
    const InterruptTarget target;
    // While interrupt_requested is set, refinement reports interrupted_message and leaves the
    // route unchanged. The flag is cleared before the real call.
    interrupt_requested = true;
    ErrorHandler interrupted;
    b.refine_route_ends(results, router.port_names, interrupted);
    interrupt_requested = false;
    EXPECT_EQ(interrupted.message, interrupted_message);
    EXPECT_EQ(route_end_offset(results[0], false).lateral, -30000);
    b.refine_route_ends(results, router.port_names, error);
    ASSERT_EQ(error.level, 0) << error.message;
    EXPECT_EQ(route_end_offset(results[0], false).lateral, 0);
    EXPECT_EQ(route_end_offset(results[0], true).lateral, 0);
    // Refinement moves the first piece up onto the port row, starting at x = um.
    EXPECT_EQ(results[0].events.front().reference->origin, (Vector2i{um, 30000}));
}

// Two straight routes 1 µm apart centre to centre (0.5 µm between their edges) along x from 0
// to 20 µm, kept 0.2 µm apart by the builder, then 1 µm apart.
TEST(RouteBuilderTest, ClearanceFaultsMeasureTheBuiltShapesOutsideThePortZones) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    std::vector<OpticalRouterResult> results;
    results.push_back(routed(router, 3, {0, 0}, 0, {20 * um, 0}, 0, {0, 0}, {20 * um, 0}));
    results.push_back(routed(router, 4, {0, um}, 0, {20 * um, um}, 0, {0, um}, {20 * um, um}));
    ASSERT_TRUE(results[0].success && results[1].success);
    RouteBuilder b = builder();
    std::vector<std::vector<Polygon>> polygons;
    for (const auto& r : results)
        polygons.push_back(b.route_collision_polygons(r, router.port_names, error));
    ASSERT_EQ(error.level, 0) << error.message;
    // At 20000 units of clearance, the 0.5 µm gap between the edges raises no fault.
    EXPECT_TRUE(b.clearance_faults(results, polygons, {0, 1}, error).empty());
    b.collision_offset = um;
    // At 1 µm, the pair gives one fault, reported once for route 0 with route 1 as the other.
    auto faults = b.clearance_faults(results, polygons, {0, 1}, error);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].route, 0u);
    EXPECT_EQ(faults[0].other, std::optional<std::size_t>(1));
    // Found from the other route when only that one is checked; nowhere near the ports.
    faults = b.clearance_faults(results, polygons, {1}, error);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].other, std::optional<std::size_t>(0));
    EXPECT_GT(faults[0].at.x(), 2 * um);
    EXPECT_LT(faults[0].at.x(), 18 * um);
    // An obstacle 0.5 µm below the first route; one touching its source port is allowed.
    b.obstacles = {Polygon(Ring{{5 * um, -um}, {6 * um, -um}, {6 * um, -3 * um / 4},
                                {5 * um, -3 * um / 4}}),
                   Polygon(Ring{{-um, -um}, {0, -um}, {0, um / 2}, {-um, um / 2}})};
    // The first box lies 0.25 µm below route 0's edge and yields a fault with no other route. The
    // second touches the source port and yields none, leaving the fault against route 1 as the
    // second entry.
    faults = b.clearance_faults(results, polygons, {0}, error);
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0].route, 0u);
    EXPECT_FALSE(faults[0].other);
    // The fault sits at 5.5 µm, the middle of the box's span along x.
    EXPECT_EQ(faults[0].at.x(), 5 * um + um / 2);
    EXPECT_EQ(faults[1].other, std::optional<std::size_t>(1));
}

TEST(RouteBuilderTest, DirectConnectionMessages) {
    RouteBuilder b = builder();
    auto c = make_component("c", nullptr);
    ErrorHandler error;
    Port from({0, 0}, 0, strip_spec(), true, 180, false);
    Port skew({um, 0}, 0, strip_spec(), true, 90, false);
    // A port turned 90° from the line between the two cannot be joined directly.
    EXPECT_FALSE(connect_ports_directly(b, *c, from, skew, error));
    EXPECT_EQ(error.message, "Ports at (0, 0)(180°) and (1, 0)(90°) have non-supported input "
                             "directions for direct connection.");
    ErrorHandler back;
    Port behind({-um, 50000}, 0, strip_spec(), true, 0, false);
    EXPECT_FALSE(connect_ports_directly(b, *c, from, behind, back));
    // Ports facing the same way with the target behind the source cannot be joined.
    EXPECT_EQ(back.message, "Ports at (0, 0)(180°) and (-1, 0.5)(0°) cannot be connected.");
    ErrorHandler side;
    Port beside({0, 50000}, 0, strip_spec(), true, 0, false);
    EXPECT_FALSE(connect_ports_directly(b, *c, from, beside, side));
    // Offset sideways at the same x, the two ports are reported as not connected.
    EXPECT_EQ(side.message, "Ports at (0, 0) and (0, 0.5) are not connected.");
    EXPECT_EQ(route_component_name(7, 0), "route_auto_7");
    // A part index of 0 leaves out the suffix.
    EXPECT_EQ(route_component_name(7, 2), "route_auto_7_2");
}

TEST(RouteBuilderTest, IntroducedCollisionsIgnoreOverlapsThatWereThere) {
    // Coordinates are given in thousands of units.
    auto box = [](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        return Polygon(Ring{{x0 * 1000, y0 * 1000}, {x1 * 1000, y0 * 1000}, {x1 * 1000, y1 * 1000},
                            {x0 * 1000, y1 * 1000}});
    };
    Polygon obstacle = box(0, 0, 10, 10);
    Polygon old_route = box(5, -20, 8, 5);
    Polygon same_place = box(5, -30, 8, 5);
    Polygon new_place = box(-30, -20, -28, 20);
    // The new shape overlaps the obstacle only where the old route already did, so nothing is
    // introduced.
    EXPECT_FALSE(introduces_collision({old_route}, {same_place}, {obstacle}, 1000));
    Polygon old_far = box(50, 0, 53, 5);
    // The new shape ends at x = −28000, which is 28000 units from the obstacle's edge at 0. A
    // clearance of 29000 reaches the obstacle, while 27000 does not.
    EXPECT_TRUE(introduces_collision({old_far}, {new_place}, {obstacle}, 29000));
    EXPECT_FALSE(introduces_collision({old_far}, {new_place}, {obstacle}, 27000));
    // With no old shapes, any overlap counts as introduced.
    EXPECT_TRUE(introduces_collision({}, {same_place}, {obstacle}, 1000));
}

}  // namespace
}  // namespace ostra
