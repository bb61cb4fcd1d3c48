#include "routing/builder/route_layout.hpp"

#include <gtest/gtest.h>

#include "component/reference.hpp"
#include "routing/builder/route_builder.hpp"
#include "tests/cpp/routing/router_fixtures.hpp"

namespace ostra {
namespace {

using namespace ostra::testing;

Polygon box(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    return Polygon(Ring{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// `count` routes along x, 10 µm apart from y = 0 upwards, each of two 0.5 µm wide pieces; every
// third one fails, and route 1 holds a crossing that route 4 shares.
struct Scene {
    RouteBuilder builder;
    std::vector<OpticalRouterResult> results;
    std::vector<std::vector<Polygon>> polygons;

    explicit Scene(std::size_t count) {
        builder.obstacles = {box(-5 * um, -5 * um, -4 * um, 5 * um),
                             box(50 * um, 3 * um, 52 * um, 4 * um)};
        auto crossing = std::make_shared<Reference>(make_crossing(um, 50000),
                                                    Vector2i{20 * um, 10 * um}, 0.0, 1.0, false);
        for (std::size_t k = 0; k < count; ++k) {
            const int64_t y = int64_t(k) * 10 * um;
            OpticalRouterResult result;
            result.success = k % 3 != 2;
            if (k == 1 || k == 4) result.events.push_back({crossing, PathEventKind::crossing, 0});
            results.push_back(result);
            polygons.push_back(
                {box(0, y, 30 * um, y + 50000), box(30 * um, y, 60 * um, y + 50000)});
        }
    }
};

std::vector<std::vector<Vector2i>> vertices(const std::vector<Polygon>& polygons) {
    std::vector<std::vector<Vector2i>> out;
    for (const Polygon& p : polygons) out.push_back(p.vertices);
    return out;
}

TEST(RouteLayoutTest, IndexedAndScannedLayoutsGatherTheSamePolygonsInTheSameOrder) {
    Scene scene(8);
    ErrorHandler error;
    RouteLayout indexed(scene.builder, scene.results, scene.polygons, true, error);
    RouteLayout scanned(scene.builder, scene.results, scene.polygons, false, error);
    ASSERT_FALSE(error.failed()) << error.message;
    const std::vector<std::vector<Box>> queries{
        {Box({-10 * um, -10 * um}, {100 * um, 100 * um})},
        {Box({10 * um, 9 * um}, {21 * um, 11 * um}), Box({51 * um, 0}, {51 * um, 40 * um})},
        {Box({0, 40 * um}, {0, 40 * um})},
        {Box()},
    };
    for (const auto& boxes : queries) {
        for (const std::vector<std::size_t>& skip : {std::vector<std::size_t>{},
                                                     std::vector<std::size_t>{1, 4}}) {
            std::vector<Polygon> a, b;
            indexed.gather(boxes, skip, {}, a);
            scanned.gather(boxes, skip, {}, b);
            EXPECT_EQ(vertices(a), vertices(b));
        }
    }
    // The whole layout: both obstacles, the routed routes' pieces in route order and the shared
    // crossing's two arms once.
    std::vector<Polygon> all;
    indexed.gather(queries[0], {}, {}, all);
    ASSERT_EQ(all.size(), 2u + 2u * 6u + 2u);
    EXPECT_EQ(all[2].vertices, scene.polygons[0][0].vertices);
    EXPECT_EQ(all[4].vertices, scene.polygons[1][0].vertices);

    // A moved route is found where it is now, and a route that failed is not found at all.
    const Polygon moved = box(0, -20 * um, 10 * um, -19 * um);
    std::vector<Polygon> polygons{moved};
    indexed.set_route(0, scene.results[0], &polygons, error);
    OpticalRouterResult failed = scene.results[1];
    failed.success = false;
    indexed.set_route(1, failed, nullptr, error);
    const std::vector<Box> below{Box({-6 * um, -25 * um}, {5 * um, 5 * um})};
    std::vector<Polygon> found;
    indexed.gather(below, {}, {}, found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].vertices, scene.builder.obstacles[0].vertices);
    EXPECT_EQ(found[1].vertices, moved.vertices);
}

TEST(RouteLayoutTest, GatheringNearOneRouteVisitsTheSameItemsHoweverManyRoutesLieFarAway) {
    // Refining the end of one route of many used to look at every polygon of every route.
    const std::vector<Box> near_first{Box({-um, -um}, {um, um})};
    std::vector<std::size_t> visited;
    for (std::size_t count : {10u, 1000u}) {
        Scene scene(count);
        ErrorHandler error;
        RouteLayout layout(scene.builder, scene.results, scene.polygons, true, error);
        ASSERT_FALSE(error.failed()) << error.message;
        std::vector<Polygon> context;
        layout.gather(near_first, {}, {}, context);
        ASSERT_EQ(context.size(), 1u);
        EXPECT_EQ(context[0].vertices, scene.polygons[0][0].vertices);
        visited.push_back(layout.last_visited());
    }
    EXPECT_EQ(visited[0], visited[1]);
}

}  // namespace
}  // namespace ostra
