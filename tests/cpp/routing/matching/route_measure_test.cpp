/*
 * Tests route measuring and the collision checks used during matching. measure_route walks a
 * searched route's events into ports and legs, pricing straight legs by length times the axis
 * index and each bend through the measurer; measure_component and measure_leg are also checked on
 * their own for turned copies, offset legs and refusals. The second half checks
 * routes_clear_of_layout and routes_keep_spacing on routes moved apart or together, using builders
 * that differ only in collision offset. Routes come from a real search on the fixture router, so
 * their geometry follows from the fixture settings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/error_handler.hpp"
#include "routing/builder/route_builder.hpp"
#include "routing/matching/match_collisions.hpp"
#include "routing/matching/route_measure.hpp"
#include "routing/router/route_search.hpp"
#include "tests/cpp/routing/router_fixtures.hpp"

using namespace ostra;
using namespace ostra::testing;

namespace {

// A route searched between ports on the router's grid (leaving and arriving directions in
// degrees).
OpticalRouterResult routed(OpticalRouter& router, Vector2i source, double leave, Vector2i target,
                           double arrive) {
    // The source port faces opposite the leaving direction, hence the added 180 degrees.
    auto source_port = port_at(source.x(), source.y(), leave + 180);
    auto target_port = port_at(target.x(), target.y(), arrive);
    OpticalRouterResult result;
    search_route(result, router, *source_port, *target_port, *source_port, *target_port,
                 make_s_bend, 0, true, nullptr);
    // Both ports are stored on the result because measure_route refuses a result that lacks one.
    result.source_port = *source_port;
    result.target_port = *target_port;
    return result;
}

// Measures every component as 100 plus the number of measurements so far; records the names.
struct Recorder {
    std::vector<std::string> names;
    Measurer measurer(double index_x, double index_y) {
        Measurer m;
        m.index_x = index_x;
        m.index_y = index_y;
        // The lambda captures this, so the Recorder must outlive every Measurer it hands out.
        // Every component measures 100 and its name is logged, which shows which pieces the code
        // under test actually handed to the measurer.
        m.measure = [this](const std::shared_ptr<Component>& c) {
            names.push_back(c->name);
            return 100.0;
        };
        return m;
    }
};

}  // namespace

// A straight route of 6 micrometres costs 6 times the x index, so 6 and 15 for indices 1 and 2.5,
// and no component reaches the measurer.
TEST(RouteMeasure, StraightRouteHasThreeLegsAndFourPorts) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    OpticalRouterResult result = routed(router, {0, 0}, 0, {6 * um, 0}, 0);
    ASSERT_TRUE(result.success);
    ASSERT_EQ(result.events.size(), 2u);
    for (double index : {1.0, 2.5}) {
        Recorder recorder;
        Measurer measurer = recorder.measurer(index, 7.0);
        RouteMeasure measure;
        ASSERT_TRUE(measure_route(result, router.port_names, measurer, make_s_bend, index, 7.0,
                                  measure, error))
            << error.message;
        EXPECT_NEAR(measure.total, 6.0 * index, 1e-12);
        EXPECT_EQ(measure.bends, 0);
        ASSERT_EQ(measure.ports.size(), 4u);
        ASSERT_EQ(measure.legs.size(), 3u);
        // Ports, legs and events line up: leg i starts at port i and belongs to event i, so the
        // last leg's event index equals the event count.
        for (uint64_t i = 0; i < 3; ++i) {
            EXPECT_EQ(measure.legs[i].port, i);
            EXPECT_EQ(measure.legs[i].event, i);
        }
        EXPECT_TRUE(recorder.names.empty());
    }
}

// The L route covers 12 micrometres of Manhattan distance; the bend of radius 2 takes 4 of them,
// leaving 8 in legs, and adds the recorder's 100 itself.
TEST(RouteMeasure, BendRouteAddsTheBendMeasureAndCountsIt) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    OpticalRouterResult result = routed(router, {0, 0}, 0, {6 * um, 6 * um}, 90);
    ASSERT_TRUE(result.success);
    Recorder recorder;
    Measurer measurer = recorder.measurer(1.0, 1.0);
    RouteMeasure measure;
    ASSERT_TRUE(measure_route(result, router.port_names, measurer, make_s_bend, 1.0, 1.0, measure,
                              error))
        << error.message;
    EXPECT_EQ(measure.bends, 1);
    // 12 micrometres of Manhattan distance, 4 of them inside the bend of radius 2.
    EXPECT_NEAR(measure.total, 8.0 + 100.0, 1e-9);
    EXPECT_EQ(recorder.names, std::vector<std::string>{"bend"});
    double legs = 0.0;
    for (const RouteLeg& leg : measure.legs) legs += leg.length;
    EXPECT_NEAR(legs, 8.0, 1e-9);
    // The last leg points one past the final event, and the last port is the target port itself.
    EXPECT_EQ(measure.legs.back().event, result.events.size());
    EXPECT_EQ(measure.ports.back().center, result.target_port->center);
}

// Vertical pieces are measured on a copy turned by 90 degrees only when the indices differ: equal
// indices use the piece as is and make no copy, NaN indices still make one, and a null piece
// measures 0 without reaching the measurer.
TEST(RouteMeasure, VerticalPiecesAreMeasuredOnOneTurnedCopy) {
    auto piece = make_component("piece", nullptr);
    Recorder recorder;
    Measurer same = recorder.measurer(2.0, 2.0);
    EXPECT_EQ(measure_component(same, piece, true), 100.0);
    EXPECT_EQ(measure_component(same, nullptr, true), 0.0);
    EXPECT_TRUE(same.turned.empty());
    Measurer nan = recorder.measurer(std::nan(""), std::nan(""));
    measure_component(nan, piece, true);
    EXPECT_EQ(nan.turned.size(), 1u);
    // With differing indices the horizontal call uses the piece itself and both vertical calls
    // share one cached turned copy, which holds a single reference to the piece rotated by 90.
    Measurer differ = recorder.measurer(1.0, 2.0);
    measure_component(differ, piece, false);
    measure_component(differ, piece, true);
    measure_component(differ, piece, true);
    ASSERT_EQ(differ.turned.size(), 1u);
    const auto& turned = differ.turned.begin()->second;
    ASSERT_EQ(turned->references.size(), 1u);
    EXPECT_EQ(turned->references[0]->component, piece);
    EXPECT_EQ(turned->references[0]->rotation, 90.0);
    // The log lists names in call order; each turned copy carries the _TURNED suffix.
    EXPECT_EQ(recorder.names, (std::vector<std::string>{"piece", "piece_TURNED", "piece",
                                                        "piece_TURNED", "piece_TURNED"}));
}

// Once from's input direction is 270 it faces +y: a port 5 micrometres ahead gives a straight
// costing 5 times index_y 3, that is 15; a port 1 micrometre aside needs the S-bend factory and is
// measured on a turned S-bend at 100; a port behind cannot be reached.
TEST(RouteMeasure, OffsetLegsNeedTheSBendFactory) {
    Port from({0, 0}, 0, strip_spec(), true, 180.0, false);
    Port ahead({0, 5 * um}, 0, strip_spec(), true, 90.0, false);
    Port aside({um, 5 * um}, 0, strip_spec(), true, 90.0, false);
    Port behind({0, -um}, 0, strip_spec(), true, 90.0, false);
    Port along({0, 0}, 0, strip_spec(), true, 0.0, false);
    Recorder recorder;
    Measurer measurer = recorder.measurer(1.0, 3.0);
    double length = -1.0;
    ErrorHandler error;
    // Ports facing along +y: a vertical straight takes index_y.
    from.input_direction = 270.0;
    ASSERT_TRUE(measure_leg(from, ahead, measurer, nullptr, 1.0, 3.0, length, error));
    EXPECT_NEAR(length, 15.0, 1e-12);
    ASSERT_TRUE(measure_leg(from, aside, measurer, make_s_bend, 1.0, 3.0, length, error));
    EXPECT_EQ(length, 100.0);
    EXPECT_EQ(recorder.names, std::vector<std::string>{"s_bend_TURNED"});
    ErrorHandler no_factory;
    EXPECT_FALSE(measure_leg(from, aside, measurer, nullptr, 1.0, 3.0, length, no_factory));
    EXPECT_EQ(no_factory.message, "Cannot measure a route: offset connection without an s-bend.");
    ErrorHandler backwards;
    EXPECT_FALSE(measure_leg(from, behind, measurer, make_s_bend, 1.0, 3.0, length, backwards));
    EXPECT_EQ(backwards.message, "Cannot measure a route: unconnectable path events.");
    // Same centre, along distance 0.
    Port start({0, 0}, 0, strip_spec(), true, 180.0, false);
    // Coincident centres give a zero-length leg and succeed without any factory.
    ErrorHandler zero;
    ASSERT_TRUE(measure_leg(start, along, measurer, nullptr, 1.0, 3.0, length, zero))
        << zero.message;
    EXPECT_EQ(length, 0.0);
}

// Each malformed copy of a good route is refused with its own message: a single event, a last
// event that is not an endpoint, no target port, and a crossing whose ports are not resolved.
TEST(RouteMeasure, RefusedRoutes) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    const OpticalRouterResult good = routed(router, {0, 0}, 0, {6 * um, 6 * um}, 90);
    ASSERT_TRUE(good.success);
    Recorder recorder;
    Measurer measurer = recorder.measurer(1.0, 1.0);
    auto fails = [&](OpticalRouterResult result, const std::string& message) {
        ErrorHandler e;
        RouteMeasure measure;
        EXPECT_FALSE(
            measure_route(result, router.port_names, measurer, make_s_bend, 1.0, 1.0, measure, e));
        EXPECT_EQ(e.message, message);
    };
    OpticalRouterResult one = good;
    one.events.resize(1);
    fails(one, "Cannot measure a route without both endpoint events.");
    OpticalRouterResult last = good;
    last.events.back().kind = PathEventKind::bend90;
    fails(last, "Cannot measure a route without both endpoint events.");
    OpticalRouterResult no_target = good;
    no_target.target_port.reset();
    fails(no_target, "Cannot measure a route with missing endpoint ports.");
    OpticalRouterResult crossing = good;
    crossing.events[1].kind = PathEventKind::crossing;
    fails(crossing, "Cannot measure a route: unresolved path event ports.");
    // An endpoint in the middle ends the walk there (the bend after it is not visited).
    OpticalRouterResult middle = good;
    middle.events.insert(middle.events.begin() + 1, middle.events.back());
    RouteMeasure measure;
    ErrorHandler e;
    recorder.names.clear();
    // Only how far the walk reached is checked: no component named and no bend counted.
    measure_route(middle, router.port_names, measurer, make_s_bend, 1.0, 1.0, measure, e);
    EXPECT_TRUE(recorder.names.empty());
    EXPECT_EQ(measure.bends, 0);
}

namespace {

// Builders differing only in collision offset, all on layer (1, 0), with straight and S-bend
// factories so route polygons can be built.
RouteBuilder collision_builder(int64_t offset) {
    RouteBuilder b;
    b.straight_factory = make_straight;
    b.s_bend_factory = make_s_bend;
    b.collision_layers = {Layer{1, 0}};
    b.collision_offset = offset;
    return b;
}

}  // namespace

// routes_clear_of_layout uses the main builder's offset against cached polygons of the old routes,
// while routes_keep_spacing applies a separate spacing builder. Moving route 1 from 10 to 1
// micrometre above route 0 passes the first check and fails the second with a 3 micrometre floor.
TEST(MatchCollisions, SpacingFloorIsCheckedApartFromTheLayout) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    // Two straight routes 10 micrometres apart; the second moves to 1 micrometre.
    std::vector<OpticalRouterResult> before{routed(router, {0, 0}, 0, {10 * um, 0}, 0),
                                            routed(router, {0, 10 * um}, 0, {10 * um, 10 * um}, 0)};
    std::vector<OpticalRouterResult> after{before[0],
                                           routed(router, {0, um}, 0, {10 * um, um}, 0)};
    for (const auto& r : before) ASSERT_TRUE(r.success);
    ASSERT_TRUE(after[1].success);
    const RouteBuilder main = collision_builder(20000);
    const RouteBuilder spacing = collision_builder(3 * um);
    // One polygon list per route, index-aligned with before.
    std::vector<std::vector<Polygon>> cache;
    for (const auto& r : before) cache.push_back(main.route_collision_polygons(r, router.port_names, error));
    ASSERT_EQ(error.level, 0) << error.message;
    EXPECT_TRUE(routes_clear_of_layout(before, after, {1}, cache, main, router.port_names, error));
    EXPECT_FALSE(routes_keep_spacing(before, after, {0, 1}, {1}, &spacing, router.port_names, error));
    // A null spacing builder skips the floor, and an empty set of changed routes leaves nothing to
    // test.
    EXPECT_TRUE(routes_keep_spacing(before, after, {0, 1}, {1}, nullptr, router.port_names, error));
    EXPECT_TRUE(routes_keep_spacing(before, before, {0, 1}, {}, &spacing, router.port_names, error));
    // Within the main offset as well.
    const RouteBuilder wide = collision_builder(2 * um);
    std::vector<std::vector<Polygon>> wide_cache;
    for (const auto& r : before)
        wide_cache.push_back(wide.route_collision_polygons(r, router.port_names, error));
    EXPECT_FALSE(routes_clear_of_layout(before, after, {1}, wide_cache, wide, router.port_names,
                                        error));
    EXPECT_EQ(error.level, 0) << error.message;
}

// Both routes move to 9 and 10 micrometres, 1 apart. Counting both as changed tests them against
// each other and fails; counting only route 1 tests it against route 0's old place at 0, 10
// micrometres away, and passes.
TEST(MatchCollisions, TwoChangedRoutesAreTestedAgainstEachOther) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    std::vector<OpticalRouterResult> before{routed(router, {0, 0}, 0, {10 * um, 0}, 0),
                                            routed(router, {0, 20 * um}, 0, {10 * um, 20 * um}, 0)};
    // Both move towards each other, 1 micrometre apart, far from where either was.
    std::vector<OpticalRouterResult> after{routed(router, {0, 9 * um}, 0, {10 * um, 9 * um}, 0),
                                           routed(router, {0, 10 * um}, 0, {10 * um, 10 * um}, 0)};
    const RouteBuilder spacing = collision_builder(3 * um);
    EXPECT_FALSE(
        routes_keep_spacing(before, after, {0, 1}, {0, 1}, &spacing, router.port_names, error));
    // Only one of them counted as changed: the pair test is skipped and the layout test sees
    // the other one's old place only.
    EXPECT_TRUE(
        routes_keep_spacing(before, after, {0, 1}, {1}, &spacing, router.port_names, error));
    EXPECT_EQ(error.level, 0) << error.message;
}

// A straight factory that sets an error and returns no component makes routes_keep_spacing answer
// false, with the factory's message left in the caller's handler.
TEST(MatchCollisions, BuilderErrorAnswersFalse) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    std::vector<OpticalRouterResult> routes{routed(router, {0, 0}, 0, {10 * um, 0}, 0)};
    RouteBuilder spacing = collision_builder(3 * um);
    spacing.straight_factory = [](Vector2i, const std::shared_ptr<PortSpec>&, ErrorHandler& e) {
        e.set_error("No straight.");
        return std::shared_ptr<Component>();
    };
    ErrorHandler failing;
    EXPECT_FALSE(
        routes_keep_spacing(routes, routes, {0}, {0}, &spacing, router.port_names, failing));
    EXPECT_EQ(failing.message, "No straight.");
}
