/*
 * Exercises the group matching steps on hand-built and searched routes: rebuilding a route's
 * middle from a Manhattan arm, planning and applying a shallow S-bend dip, the notes match_groups
 * leaves for an incomplete context or an unrouted net, fitting an insert to a leg by its
 * micrometre length, and reverting ride-bus arms that would cross. Helpers make stub endpoint
 * events, a synthetic three-leg RouteMeasure and straight routes searched on the fixture router.
 * Each test builds its own OpticalRouter and checks its ErrorHandler first, so later failures
 * point at the step under test rather than at router setup.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "component/reference.hpp"
#include "core/error_handler.hpp"
#include "routing/matching/group_matching.hpp"
#include "routing/matching/path_length_matching.hpp"
#include "routing/router/route_search.hpp"
#include "tests/cpp/routing/router_fixtures.hpp"

using namespace ostra;
using namespace ostra::testing;

namespace {

// Wraps a Reference that holds no component and sits at origin in a PathEvent of the given kind;
// the other constructor arguments are passed as given. Each call allocates its own Reference, so
// tests can tell by pointer equality which events survive a rebuild.
PathEvent event_at(Vector2i origin, PathEventKind kind = PathEventKind::endpoint) {
    return {std::make_shared<Reference>(nullptr, origin, 0.0, 1.0, false), kind, 0};
}

// Measures a two-port component by the straight distance between its ports (micrometres).
double port_distance(const std::shared_ptr<Component>& component) {
    // Answers 0 for a null component or one without exactly two ports, so such pieces add nothing
    // to a measure; otherwise the first two ports in the map's order are used.
    if (!component || component->ports.size() != 2) return 0.0;
    const Vector2i a = component->ports.begin()->second->center;
    const Vector2i b = std::next(component->ports.begin())->second->center;
    // Dividing by um turns database units into micrometres: ports at (0, 0) and (10 um, 4 um) give
    // hypot(10, 4), about 10.770.
    return std::hypot(double(b[0] - a[0]), double(b[1] - a[1])) / um;
}

// Four ports on the x axis at 0, 5, 5 + length and 10 + length micrometres, joined by three legs:
// two 5 micrometre access legs and an inner leg of `length`, each leg's port and event index equal
// to its position. With length 60 the total is 70, and leg 1 is the leg the shallow insert test
// expects to host the dip.
RouteMeasure straight_measure(double length) {
    RouteMeasure measure;
    auto spec = strip_spec();
    const double xs[] = {0, 5, 5 + length, 10 + length};
    for (double x : xs)
        measure.ports.emplace_back(Vector2i{std::llround(x * um), 0}, 0, spec, true, 0.0, false);
    measure.legs = {{5, 0, 0}, {length, 1, 1}, {5, 2, 2}};
    measure.total = length + 10;
    return measure;
}

// A straight route along x at height y from 0 to `end` (micrometres), whose source port lies
// `access` micrometres before its first endpoint event.
OpticalRouterResult straight_route(OpticalRouter& router, int64_t y, int64_t end, int64_t access) {
    auto source = port_at(0, y * um, 180);
    auto target = port_at(end * um, y * um, 0);
    OpticalRouterResult result;
    search_route(result, router, *source, *target, *source, *target, nullptr, 0, true, nullptr);
    // Only the stored source port moves; the events stay where the search put them, so with access
    // 60 the top route's first event sits 60 micrometres from its port.
    auto moved = port_at(-access * um, y * um, 180);
    result.source_port = *moved;
    result.target_port = *target;
    return result;
}

}  // namespace

// rebuild_route_arm keeps the first and last endpoint events by pointer and puts one bend90 event
// per inner arm vertex between them. Here four inner vertices give six events, and the crossing
// event at 40 micrometres is dropped, so num_crossings falls from 2 to 0.
TEST(RideBusArm, RebuildsTheMiddleBetweenTheEndpointEvents) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    ASSERT_FALSE(error.failed()) << error.message;
    OpticalRouterResult route;
    route.success = true;
    route.num_crossings = 2;
    route.events = {event_at({0, 0}), event_at({40 * um, 0}, PathEventKind::crossing),
                    event_at({100 * um, 10 * um})};
    // The arm's ends are replaced by the endpoint origins.
    const std::vector<Vector2i> arm = {{1, 1},          {20 * um, 0},       {20 * um, 30 * um},
                                       {80 * um, 30 * um}, {80 * um, 10 * um}, {7, 7}};
    OpticalRouterResult output;
    ASSERT_TRUE(rebuild_route_arm(route, arm, router, output));
    ASSERT_EQ(output.events.size(), 6u);
    EXPECT_EQ(output.events.front().reference, route.events.front().reference);
    EXPECT_EQ(output.events.back().reference, route.events.back().reference);
    // Events 1 to 4 are the arm's four inner corners; no straight or crossing event remains
    // between them.
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(output.events[i].kind, PathEventKind::bend90);
    EXPECT_EQ(output.num_bends_90, 4);
    EXPECT_EQ(output.num_crossings, 0);
    EXPECT_TRUE(output.success);

    struct Case {
        std::vector<PathEvent> events;
        std::vector<Vector2i> arm;
    };
    // Each refused case must return false and leave the output empty: an arm of only its two ends,
    // a single event, a first or a last event that is not an endpoint, and an arm whose second
    // segment runs diagonally from (20, 0) to (30, 30) micrometres.
    const Case refused[] = {
        {route.events, {arm[0], arm[5]}},
        {{route.events[0]}, arm},
        {{event_at({0, 0}, PathEventKind::bend90), route.events[2]}, arm},
        {{route.events[0], event_at({100 * um, 10 * um}, PathEventKind::bend90)}, arm},
        {route.events, {arm[0], {20 * um, 0}, {30 * um, 30 * um}, {80 * um, 30 * um},
                        {80 * um, 10 * um}, arm[5]}},
    };
    for (const Case& c : refused) {
        // Copying the valid route and swapping only its events ties each refusal to the event list
        // or the arm alone.
        OpticalRouterResult r = route;
        r.events = c.events;
        OpticalRouterResult untouched;
        EXPECT_FALSE(rebuild_route_arm(r, c.arm, router, untouched));
        EXPECT_TRUE(untouched.events.empty());
    }
}

// With 10 micrometre S-bend sections and a port-distance measure, a dip of offset 4 reports length
// 10 and gain 2 * (hypot(10, 4) - 10), about 1.541.
TEST(ShallowInsert, SearchesTheOffsetThatAddsTheDeficit) {
    ErrorHandler error;
    OpticalRouterSettings settings = basic_settings();
    settings.section_factory = section_factory(10 * um, 50000);
    OpticalRouter router(settings, error);
    ASSERT_FALSE(error.failed()) << error.message;
    MatchContext context;
    context.router = &router;
    // The measure is the straight port distance, so a dip's gain is pure geometry and can be
    // checked against hypot.
    context.measurer.measure = port_distance;
    context.bend.bend_size = 2.0;
    context.spacing = 3.0;

    double gain = 0, length = 0;
    ASSERT_TRUE(shallow_dip_gain(router, context.measurer, 4 * um, context.bend, 0, gain, length));
    EXPECT_DOUBLE_EQ(length, 10.0);
    EXPECT_NEAR(gain, 2 * (std::hypot(10.0, 4.0) - 10.0), 1e-9);

    const RouteMeasure measure = straight_measure(60.0);
    // A target 1.0 above the total is a deficit of 1: 2 * (hypot(10, d) - 10) = 1 gives hypot(10,
    // d) = 10.5, so d is about 3.2016, which the plan keeps on a 0.001 grid.
    InsertPlan plan = plan_shallow_insert(measure, context, measure.total + 1.0);
    ASSERT_TRUE(plan.handled) << plan.notes;
    EXPECT_EQ(plan.kind, InsertKind::Shallow);
    EXPECT_EQ(plan.leg, 1u);
    // The width is the two S-bend lengths plus the context spacing: 2 * 10 + 3 = 23.
    EXPECT_DOUBLE_EQ(plan.width, 2 * 10.0 + 3.0);
    EXPECT_DOUBLE_EQ(plan.spacing, 3.0);
    EXPECT_NEAR(2 * (std::hypot(10.0, plan.depth) - 10.0), 1.0, 2e-3);
    EXPECT_NEAR(plan.depth * 1000, std::round(plan.depth * 1000), 1e-9);

    OpticalRouterResult route;
    // The endpoint events sit at the inner leg's ends, 5 and 65 micrometres, matching the
    // synthetic measure.
    route.events = {event_at({5 * um, 0}), event_at({65 * um, 0})};
    OpticalRouterResult output;
    ASSERT_TRUE(apply_insert(route, measure, plan, router, output, error)) << error.message;
    ASSERT_EQ(output.events.size(), 4u);
    // A shallow insert splices two s_bend events between the endpoints and adds no 90 degree
    // bends.
    EXPECT_EQ(output.events[1].kind, PathEventKind::s_bend);
    EXPECT_EQ(output.events[2].kind, PathEventKind::s_bend);
    EXPECT_EQ(output.num_bends_90, 0);

    struct Case {
        double deficit;
        double bend_size;
        const char* notes;
    };
    // Each case must leave the plan unhandled with exactly its note; bend_size is overwritten per
    // case and keeps the last value afterwards.
    const Case failures[] = {
        {0.0, 2.0, "insert: the route already reaches the target"},
        {2.0, 2.0, "insert: a shallow dip cannot add that much"},
        {1.0, 0.0002, "insert: the router cannot build the s-bend a shallow insert needs"},
    };
    for (const Case& c : failures) {
        context.bend.bend_size = c.bend_size;
        InsertPlan failed = plan_shallow_insert(measure, context, measure.total + c.deficit);
        EXPECT_FALSE(failed.handled);
        EXPECT_EQ(failed.notes, c.notes);
    }
}

// match_groups reports problems through result.notes rather than the ErrorHandler: first with no
// router, builder or port names, then with all three set but a group index 5 beyond the two
// routes.
TEST(GroupMatching, IncompleteContextAndUnroutedNetsAreNotes) {
    PathLengthMatching matching;
    MatchContext context;
    std::vector<OpticalRouterResult> routes(2);
    GroupMatchResult result;
    ErrorHandler error;
    // Both routes are default results that were never searched.
    match_groups(result, routes, {0, 1}, matching, context, error);
    EXPECT_EQ(result.notes, "matching: incomplete router context");
    OpticalRouter router(basic_settings(), error);
    RouteBuilder builder;
    context.router = &router;
    context.builder = &builder;
    context.port_names = &router.port_names;
    match_groups(result, routes, {0, 5}, matching, context, error);
    EXPECT_EQ(result.notes, "matching: the group names a net that was not routed");
    EXPECT_FALSE(result.handled);
    EXPECT_FALSE(error.failed());
}

// With the bend model's indices at 2.5 the planner reads the inner leg's 62.5 as 25 micrometres,
// so a width of 30 is refused and a width of 17 fits.
TEST(InsertPlanning, LegsAreComparedByTheirLengthInMicrometres) {
    // A phase-like measure: 2.5 units per micrometre. The inner leg is 25 micrometres long and
    // measures 62.5; an insert 30 micrometres wide does not fit whatever the measure says.
    RouteMeasure measure = straight_measure(25.0);
    // Only the legs are scaled; measure.total keeps the unscaled 35.
    for (RouteLeg& leg : measure.legs) leg.length *= 2.5;
    BendModel bend;
    bend.bend_measure = 20.0;
    bend.bend_size = 2.0;
    bend.index_x = bend.index_y = 2.5;
    const InsertPlan wide = plan_insert(measure, InsertKind::Trombone, 1, bend, 60.0, 30.0, 5.0);
    EXPECT_FALSE(wide.handled);
    EXPECT_EQ(wide.notes, "insert: no leg is long enough to host the insert");
    const InsertPlan fits = plan_insert(measure, InsertKind::Trombone, 1, bend, 60.0, 17.0, 5.0);
    EXPECT_TRUE(fits.handled) << fits.notes;
}

TEST(GroupMatching, RideBusArmsThatCrossEachOtherAreReverted) {
    // Three straight routes at heights 0, 10 and 20; the top one starts 60 micrometres before
    // the fan's source line, so its arm needs the least excursion and the bottom route's arm
    // would ride above it, crossing it.
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    ASSERT_FALSE(error.failed()) << error.message;
    // Routes at heights 0, 10 and 20 micrometres all end at x = 200; only the top one has its
    // source port moved 60 micrometres back.
    std::vector<OpticalRouterResult> routes{straight_route(router, 0, 200, 0),
                                            straight_route(router, 10, 200, 0),
                                            straight_route(router, 20, 200, 60)};
    for (const auto& r : routes) ASSERT_TRUE(r.success);
    RouteBuilder builder;
    // The collision layer and the offset of 20000 database units are what group_routes_collide
    // later checks the final routes with.
    builder.straight_factory = make_straight;
    builder.collision_layers = {Layer{1, 0}};
    builder.collision_offset = 20000;
    MatchContext context;
    context.router = &router;
    context.builder = &builder;
    context.port_names = &router.port_names;
    // Components named bend measure 3.14159, equal to bend_measure; every other component measures
    // 0.
    context.measurer.measure = [](const std::shared_ptr<Component>& c) {
        return c && c->name == "bend" ? 3.14159 : 0.0;
    };
    context.bend.bend_measure = 3.14159;
    context.bend.bend_size = 2.0;
    PathLengthMatching matching;
    matching.bends = BendContract::Equal;
    GroupMatchResult result;
    match_groups(result, routes, {0, 1, 2}, matching, context, error);
    ASSERT_FALSE(error.failed()) << error.message;
    // rfind at position 0 checks only that the notes begin with the revert message; anything after
    // it is not checked.
    EXPECT_EQ(result.notes.rfind("ride_bus: reverted (collision)", 0), 0u) << result.notes;
    // A target is still recorded for each of the three nets even though the ride-bus arms were
    // reverted.
    EXPECT_EQ(result.targets.size(), 3u);
    // Whatever the group ended with, its routes do not come within the offset of each other.
    EXPECT_FALSE(builder.group_routes_collide(routes, {0, 1, 2}, {0, 1, 2}, router.port_names,
                                              error));
    EXPECT_FALSE(error.failed()) << error.message;
}
