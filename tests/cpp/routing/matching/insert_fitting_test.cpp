#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "component/component.hpp"
#include "core/error_handler.hpp"
#include "routing/matching/corner_events.hpp"
#include "routing/matching/group_matching.hpp"
#include "routing/matching/insert_fitting.hpp"
#include "routing/router/route_search.hpp"
#include "tests/cpp/routing/router_fixtures.hpp"

using namespace ostra;
using namespace ostra::testing;

namespace {

// A straight route along x from 0 to `end` micrometres.
OpticalRouterResult straight_route(OpticalRouter& router, int64_t end) {
    auto source = port_at(0, 0, 180);
    auto target = port_at(end * um, 0, 0);
    OpticalRouterResult result;
    search_route(result, router, *source, *target, *source, *target, nullptr, 0, true, nullptr);
    result.source_port = *source;
    result.target_port = *target;
    return result;
}

double port_distance(const Component& component) {
    const Vector2i a = component.ports.begin()->second->center;
    const Vector2i b = std::next(component.ports.begin())->second->center;
    return std::hypot(double(b[0] - a[0]), double(b[1] - a[1])) / um;
}

// A straight route 200 micrometres long on a router whose S-bend sections are 10 micrometres
// long, and a matching context on it with the given measure.
class InsertFitting : public ::testing::Test {
  protected:
    void start(std::function<double(const std::shared_ptr<Component>&)> measure_function) {
        OpticalRouterSettings settings = basic_settings();
        settings.section_factory = section_factory(10 * um, 50000);
        router = std::make_unique<OpticalRouter>(settings, error);
        ASSERT_FALSE(error.failed()) << error.message;
        route = straight_route(*router, 200);
        ASSERT_TRUE(route.success);
        context.router = router.get();
        context.port_names = &router->port_names;
        context.spacing = 3.0;
        context.measurer.measure = std::move(measure_function);
        context.bend.bend_size = 2.0;
        ASSERT_TRUE(measure_route(route, router->port_names, context.measurer, {}, 1.0, 1.0,
                                  measure, error))
            << error.message;
    }

    ErrorHandler error;
    std::unique_ptr<OpticalRouter> router;
    OpticalRouterResult route;
    MatchContext context;
    RouteMeasure measure;
};

}  // namespace

TEST_F(InsertFitting, TromboneDepthFollowsTheMeasureRatherThanTheBendModel) {
    // The measure counts 7 per bend; the bend model is told 6, so it sizes every trombone 4
    // short, which two micrometres less depth make up.
    start([](const std::shared_ptr<Component>& c) { return c && c->name == "bend" ? 7.0 : 0.0; });
    context.bend.bend_measure = 6.0;
    ASSERT_NEAR(bend_port_distance(*router, router->port_names[0]), context.bend.bend_size, 1e-9);

    const double deficit = 40.0;
    const InsertPlan plan =
        plan_insert(measure, InsertKind::Trombone, 1, context.bend, deficit, 9.0, 5.0);
    ASSERT_TRUE(plan.handled) << plan.notes;
    const InsertFit fit = fit_insert(route, measure, plan, deficit, 1e-3, context);
    EXPECT_NEAR(fit.gain, deficit, 1e-3);
    EXPECT_NEAR(plan.depth - fit.plan.depth, 2.0, 1e-9);
    EXPECT_DOUBLE_EQ(fit.step, 0.001);

    OpticalRouterResult output;
    ASSERT_TRUE(apply_insert(route, measure, fit.plan, *router, output, error)) << error.message;
    RouteMeasure after;
    ASSERT_TRUE(measure_route(output, router->port_names, context.measurer, {}, 1.0, 1.0, after,
                              error))
        << error.message;
    EXPECT_NEAR(after.total - measure.total, fit.gain, 1e-9);
    EXPECT_EQ(after.bends - measure.bends, 4);
}

TEST_F(InsertFitting, DipOffsetFindsTheGainOfAMeasureMonotoneOnlyOverSeveralGridSteps) {
    // The S-bend's port distance plus a ripple of 0.003 over three grid steps of its offset, as
    // a measure taken on polygons whose vertices snap differently at each offset.
    start([](const std::shared_ptr<Component>& c) {
        if (!c || c->ports.size() != 2) return 0.0;
        const int64_t offset = std::llabs(std::next(c->ports.begin())->second->center[1]);
        return port_distance(*c) + 0.003 * double((offset / 100) % 3 - 1);
    });
    // The bisection alone ends 0.0024, 0.0013 and 0.0014 from these deficits.
    for (const double deficit : {1.1, 1.37, 1.5}) {
        const InsertPlan plan = plan_shallow_insert(measure, context, measure.total + deficit);
        ASSERT_TRUE(plan.handled) << plan.notes;
        const InsertFit fit = fit_insert(route, measure, plan, deficit, 1e-3, context);
        EXPECT_NEAR(fit.gain, deficit, 1e-3) << deficit;
        EXPECT_LT(fit.below, deficit);
        EXPECT_GE(fit.above, deficit);
        double gain = 0, length = 0;
        ASSERT_TRUE(shallow_dip_gain(*router, context.measurer, std::llround(fit.plan.depth * um),
                                     context.bend, 0, gain, length));
        EXPECT_DOUBLE_EQ(gain, fit.gain);
        EXPECT_DOUBLE_EQ(fit.plan.width, 2 * length + context.spacing);
    }
}

TEST_F(InsertFitting, LargestDipFallsShortOfDeficitsBeyondIt) {
    start([](const std::shared_ptr<Component>& c) {
        return c && c->ports.size() == 2 ? port_distance(*c) : 0.0;
    });
    const double largest = 2 * (std::hypot(10.0, 4.0) - 10.0);
    const InsertFit fit = largest_dip(measure, 2.0, context);
    EXPECT_NEAR(fit.gain, largest, 1e-9);
    EXPECT_EQ(fit.below, fit.gain);
    EXPECT_DOUBLE_EQ(fit.plan.depth, 4.0);
    EXPECT_EQ(fit.plan.kind, InsertKind::Shallow);
    EXPECT_TRUE(fit.plan.handled);
    // A deficit the largest dip reaches needs no trim: no fit.
    EXPECT_TRUE(std::isnan(largest_dip(measure, 1.0, context).gain));
}

TEST_F(InsertFitting, TromboneFitNamesTheNearestGainsOnBothSidesOfTheDeficit) {
    // Under a tolerance finer than a depth step adds (0.002), the depth closest to the deficit
    // misses it; the fit then knows the gains of the depths on either side of the deficit,
    // whether the closest one falls short of it (40.0005) or beyond it (40.0015).
    start([](const std::shared_ptr<Component>& c) { return c && c->name == "bend" ? 7.0 : 0.0; });
    context.bend.bend_measure = 6.0;
    for (const double deficit : {40.0005, 40.0015}) {
        const InsertPlan plan =
            plan_insert(measure, InsertKind::Trombone, 1, context.bend, deficit, 9.0, 5.0);
        ASSERT_TRUE(plan.handled) << plan.notes;
        const InsertFit fit = fit_insert(route, measure, plan, deficit, 1e-6, context);
        EXPECT_LT(fit.below, deficit) << deficit;
        EXPECT_GE(fit.above, deficit) << deficit;
        EXPECT_NEAR(fit.above - fit.below, 0.002, 1e-9) << deficit;
        EXPECT_TRUE(fit.gain == fit.below || fit.gain == fit.above) << deficit;
    }
}
