/*
 * Checks insert planning on synthetic measures: which leg hosts a trombone or staircase and how
 * deep it goes, the leg length limits and refusals, inserts sized for a prescribed bend count,
 * shared windows that give several nets' loops one centre, and splicing a planned insert into a
 * route's events. measure_along turns a polyline into one leg per segment measured by its length;
 * the first and last segments act as access legs, so only those between are candidates. model()
 * fixes bend measure 10 and bend size 5, which most expected numbers below follow from.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/error_handler.hpp"
#include "routing/matching/insert_planning.hpp"
#include "routing/router/optical_router.hpp"
#include "tests/cpp/routing/router_fixtures.hpp"

using namespace ostra;
using namespace ostra::testing;

namespace {

// A measure whose legs run between consecutive points (micrometres), each leg measured by its
// length.
RouteMeasure measure_along(const std::vector<std::pair<double, double>>& points) {
    RouteMeasure measure;
    auto spec = strip_spec();
    for (const auto& [x, y] : points)
        measure.ports.emplace_back(Vector2i{std::llround(x * um), std::llround(y * um)}, 0, spec,
                                   true, 0.0, false);
    // Leg i runs from point i to point i + 1 and records i as both its port and its event; the
    // total is the sum of the leg lengths.
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const double length = std::hypot(points[i + 1].first - points[i].first,
                                          points[i + 1].second - points[i].second);
        measure.legs.push_back({length, i, i});
        measure.total += length;
    }
    return measure;
}

// A bend of size 5 spans 10 micrometres of Manhattan path and measures 10, so corners add nothing
// over the path they replace and depths follow the deficit alone.
BendModel model() {
    BendModel m;
    m.bend_measure = 10.0;
    m.bend_size = 5.0;
    return m;
}

}  // namespace

// Legs are 10, 100, 40 and 10 micrometres; of the two inner ones the 100 micrometre leg wins, so
// the insert centres at its midpoint, 60, between 10 and 110.
TEST(InsertPlanning, ChoosesTheLongestInnerLegAndSizesTheDepth) {
    const RouteMeasure measure = measure_along({{0, 0}, {10, 0}, {110, 0}, {110, 40}, {120, 40}});
    InsertPlan plan = plan_insert(measure, InsertKind::Trombone, 1, model(), 50.0, 15.0, 5.0);
    ASSERT_TRUE(plan.handled) << plan.notes;
    EXPECT_EQ(plan.leg, 1u);
    EXPECT_EQ(plan.vertical, 0);
    EXPECT_DOUBLE_EQ(plan.center, 60.0);
    EXPECT_DOUBLE_EQ(plan.leg_start, 10.0);
    EXPECT_DOUBLE_EQ(plan.leg_end, 110.0);
    EXPECT_DOUBLE_EQ(plan.clearance, 7.0);
    EXPECT_DOUBLE_EQ(plan.spacing, 15.0);
    // Corner excess 0 and index 1: a loop of depth d adds 2d.
    EXPECT_NEAR(plan.depth, 25.0, 1e-9);
    // insert_gain reverses the sizing: the planned depth of 25 gives back the deficit of 50.
    EXPECT_NEAR(insert_gain(InsertKind::Trombone, 1, model(), plan.depth), 50.0, 1e-9);
    // A small deficit never gives less than twice the bend size.
    EXPECT_DOUBLE_EQ(plan_insert(measure, InsertKind::Staircase, 1, model(), 1.0, 15.0, 5.0).depth,
                     10.0);
}

// For width 15 an inner leg of 29 micrometres is accepted and one of 28.99 refused; of two 50
// micrometre inner legs, one along x and one along y, the earlier one, leg 1, is kept; a slanted
// inner leg about 51 micrometres long is refused; a route of access legs alone offers nothing.
TEST(InsertPlanning, LegLimitsAndTies) {
    struct Case {
        std::vector<std::pair<double, double>> points;
        double width;
        const char* notes;
        uint64_t leg;
    };
    const Case cases[] = {
        {{{0, 0}, {10, 0}, {20, 0}}, 15.0, "insert: the route has no leg outside its access regions", 0},
        {{{0, 0}, {10, 0}, {39, 0}, {50, 0}}, 15.0, "", 1},
        {{{0, 0}, {10, 0}, {38.99, 0}, {50, 0}}, 15.0, "insert: no leg is long enough to host the insert", 0},
        {{{0, 0}, {10, 0}, {60, 0}, {60, 50}, {70, 50}}, 15.0, "", 1},
        {{{0, 0}, {10, 0}, {60, 10}, {70, 10}}, 15.0, "insert: no leg is long enough to host the insert", 0},
    };
    for (const Case& c : cases) {
        InsertPlan plan = plan_insert(measure_along(c.points), InsertKind::Trombone, 1, model(),
                                      5.0, c.width, 5.0);
        EXPECT_EQ(plan.notes, c.notes);
        // An empty note means a handled plan, and any note means the plan was refused.
        EXPECT_EQ(plan.handled, std::string(c.notes).empty());
        if (plan.handled) {
            EXPECT_EQ(plan.leg, c.leg);
        }
    }
    // A zero deficit is refused even though this route has a 50 micrometre inner leg that could
    // host an insert.
    EXPECT_EQ(plan_insert(measure_along({{0, 0}, {10, 0}, {60, 0}, {70, 0}}), InsertKind::Trombone,
                          1, model(), 0.0, 15.0, 5.0)
                  .notes,
              "insert: the route already reaches the target");
}

// The inner leg is 200 micrometres long and the deficit 80. Eight bends come out as two trombone
// loops and six as a staircase, with the widths checked below; no insert is built from two bends.
TEST(InsertPlanning, InsertsForPrescribedBends) {
    const RouteMeasure measure = measure_along({{0, 0}, {10, 0}, {210, 0}, {220, 0}});
    InsertPlan eight = plan_insert_for_bends(measure, 8, model(), measure.total + 80.0, 5.0);
    ASSERT_TRUE(eight.handled);
    EXPECT_EQ(eight.loops, 2);
    EXPECT_DOUBLE_EQ(eight.width, 3 * 15.0);
    InsertPlan six = plan_insert_for_bends(measure, 6, model(), measure.total + 80.0, 5.0);
    ASSERT_TRUE(six.handled);
    EXPECT_EQ(six.kind, InsertKind::Staircase);
    EXPECT_DOUBLE_EQ(six.width, 25.0);
    EXPECT_EQ(plan_insert_for_bends(measure, 2, model(), measure.total + 80.0, 5.0).notes,
              "insert: no insert carries 2 bends");
}

// Two parallel routes 10 micrometres apart need 40 and 60 more. q is twice the bend size plus the
// spacing of 5, that is 15. Upwards the route at y = 10 gets the 3q loop and the route at y = 0
// the q loop, both on one centre.
TEST(SharedWindow, NestsTheLoopsByBaseline) {
    const std::vector<RouteMeasure> measures = {
        measure_along({{0, 0}, {10, 0}, {210, 0}, {220, 0}}),
        measure_along({{0, 10}, {10, 10}, {210, 10}, {220, 10}}),
    };
    const std::vector<double> targets = {measures[0].total + 40, measures[1].total + 60};
    const double q = 2 * 5.0 + 5.0;
    WindowPlan up = plan_shared_window(measures, targets, model(), 5.0, 1.0);
    ASSERT_TRUE(up.handled) << up.notes;
    EXPECT_DOUBLE_EQ(up.plans[1].width, 3 * q);
    EXPECT_DOUBLE_EQ(up.plans[0].width, q);
    EXPECT_DOUBLE_EQ(up.plans[0].center, up.plans[1].center);
    EXPECT_GT(up.plans[0].depth, 0);
    WindowPlan down = plan_shared_window(measures, targets, model(), 5.0, -1.0);
    // Downwards the route at y = 0 holds the wide loop, but the crossbars come out in the wrong
    // order (the deeper loop of the upper route reaches below the lower one's).
    EXPECT_FALSE(down.handled);
    EXPECT_EQ(down.notes, "window: the group's crossbars would cross");

    // A vertical second route shares no axis with the first, and one shifted 200 micrometres along
    // x overlaps it too little for a common window; a lone net and zero deficits are refused too,
    // the latter with the insert planner's note behind a window prefix.
    const std::vector<RouteMeasure> crossed = {
        measures[0], measure_along({{0, 0}, {0, 10}, {0, 210}, {0, 220}})};
    EXPECT_EQ(plan_shared_window(crossed, targets, model(), 5.0, 1.0).notes,
              "window: the group's legs do not share an axis");
    const std::vector<RouteMeasure> apart = {
        measures[0], measure_along({{200, 10}, {210, 10}, {410, 10}, {420, 10}})};
    EXPECT_EQ(plan_shared_window(apart, targets, model(), 5.0, 1.0).notes,
              "window: the group has no leg span wide enough to share");
    EXPECT_EQ(plan_shared_window({measures[0]}, {1.0}, model(), 5.0, 1.0).notes,
              "window: a shared window needs at least two nets");
    EXPECT_EQ(plan_shared_window(measures, {0.0, 0.0}, model(), 5.0, 1.0).notes,
              "window: insert: the route already reaches the target");
}

// The route has only two default events and leg 1 points at event 1, so the insert's four bend90
// events go before it; the output has endpoint events at both ends, and the input route keeps its
// two events.
TEST(InsertPlacement, SplicesTheBendsBeforeTheLegsEvent) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    ASSERT_FALSE(error.failed()) << error.message;
    RouteMeasure measure = measure_along({{0, 0}, {10, 0}, {110, 0}, {120, 0}});
    OpticalRouterResult route;
    route.events = {PathEvent{}, PathEvent{}};
    measure.legs[1].event = 1;
    BendModel bend = model();
    bend.bend_size = 2.0;
    InsertPlan plan = plan_insert(measure, InsertKind::Trombone, 1, bend, 30.0, 15.0, 5.0);
    ASSERT_TRUE(plan.handled) << plan.notes;
    OpticalRouterResult output;
    ASSERT_TRUE(apply_insert(route, measure, plan, router, output, error)) << error.message;
    ASSERT_EQ(output.events.size(), 6u);
    EXPECT_EQ(output.num_bends_90, 4);
    EXPECT_EQ(output.events[0].kind, PathEventKind::endpoint);
    EXPECT_EQ(output.events[5].kind, PathEventKind::endpoint);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(output.events[i].kind, PathEventKind::bend90);
    EXPECT_EQ(route.events.size(), 2u);

    struct Case {
        uint64_t event;
        bool handled;
        const char* message;
    };
    // An unplanned insert and a leg whose event index equals the route's event count must each
    // fail with its own message and leave the output empty.
    const Case cases[] = {
        {1, false, "Cannot apply an insert that was not planned."},
        {2, true, "Cannot open the access connection of a route."},
    };
    for (const Case& c : cases) {
        ErrorHandler failed;
        InsertPlan bad = plan;
        bad.handled = c.handled;
        RouteMeasure shifted = measure;
        shifted.legs[1].event = c.event;
        OpticalRouterResult untouched;
        EXPECT_FALSE(apply_insert(route, shifted, bad, router, untouched, failed));
        EXPECT_EQ(failed.message, c.message);
        EXPECT_TRUE(untouched.events.empty());
    }
}
