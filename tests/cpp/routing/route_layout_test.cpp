#include "routing/builder/route_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>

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

// What gathering must give for the scene, found by looking at every polygon: the obstacles, the
// routed routes outside `skip` in route order, then the crossing's two arms (placed at 20, 10 µm)
// once, each polygon that touches a box.
std::vector<std::vector<Vector2i>> expected_gather(const Scene& scene,
                                                   const std::vector<Box>& boxes,
                                                   const std::vector<std::size_t>& skip) {
    std::vector<Polygon> out;
    auto add_near = [&](const Polygon& polygon) {
        for (const Box& b : boxes)
            if (b.overlaps(polygon.bounds())) {
                out.push_back(polygon);
                return;
            }
    };
    for (const Polygon& obstacle : scene.builder.obstacles) add_near(obstacle);
    for (std::size_t k = 0; k < scene.results.size(); ++k)
        if (scene.results[k].success && std::find(skip.begin(), skip.end(), k) == skip.end())
            for (const Polygon& polygon : scene.polygons[k]) add_near(polygon);
    add_near(box(19 * um, 10 * um - 25000, 21 * um, 10 * um + 25000));
    add_near(box(20 * um - 25000, 9 * um, 20 * um + 25000, 11 * um));
    return vertices(out);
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
            const auto expected = expected_gather(scene, boxes, skip);
            EXPECT_EQ(vertices(a), expected);
            EXPECT_EQ(vertices(b), expected);
        }
    }
    // Skipping routes 1 and 4 drops their pieces but not the crossing they hold: both obstacles,
    // routes 0, 3, 6 and 7 and the crossing's two arms.
    std::vector<Polygon> skipped;
    indexed.gather(queries[0], {1, 4}, {}, skipped);
    EXPECT_EQ(skipped.size(), 2u + 2u * 4u + 2u);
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
