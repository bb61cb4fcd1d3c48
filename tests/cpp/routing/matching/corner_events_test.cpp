/*
 * Tests corner_bend_events, which turns each inner corner of a polyline into a bend90 event placed
 * from the router's bend, and bend_port_distance, which measures how far a bend port lies from its
 * corner. A polyline is accepted only if every inner corner is a right angle between axis-aligned
 * segments. The router comes from the shared fixture settings.
 */
#include <gtest/gtest.h>

#include "routing/matching/corner_events.hpp"
#include "routing/matching/insert_sizing.hpp"
#include "routing/router/optical_router.hpp"
#include "tests/cpp/routing/router_fixtures.hpp"

using namespace ostra;
using namespace ostra::testing;

TEST(CornerEvents, TromboneCornersBecomeBends) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    ASSERT_FALSE(error.failed()) << error.message;
    // The fixture's bend has radius 2: its entry port lies 2 micrometres before the corner.
    EXPECT_NEAR(bend_port_distance(router, router.port_names[0]), 2.0, 1e-9);
    // An unknown port name gives 0 rather than failing.
    EXPECT_EQ(bend_port_distance(router, "missing"), 0.0);

    const std::vector<Vector2i> points =
        trombone_points({0, 0}, {100 * um, 0}, false, 2, 50.0, 40.0, 10.0, 10.0);
    std::vector<PathEvent> events;
    ASSERT_TRUE(corner_bend_events(points, router, events));
    // Event i belongs to corner points[i + 1]; the first and last points are ends and get no
    // event.
    ASSERT_EQ(events.size(), 8u);
    for (size_t i = 0; i < events.size(); ++i) {
        const PathEvent& event = events[i];
        EXPECT_EQ(event.kind, PathEventKind::bend90);
        // Both ports of each bend lie on the polyline, 2 micrometres from its corner.
        for (int k = 0; k < 2; ++k) {
            const auto ports = event.reference->get_ports(router.port_names[k]);
            ASSERT_EQ(ports.size(), 1u);
            const Vector2i d = ports[0]->center - points[i + 1];
            EXPECT_TRUE((d[0] == 0 && std::llabs(d[1]) == 2 * um) ||
                        (d[1] == 0 && std::llabs(d[0]) == 2 * um));
        }
        // Corner bends carry all-ones as other_net.
        EXPECT_EQ(event.other_net, ~uint64_t(0));
        EXPECT_TRUE(event.reference);
    }
}

// A straight-on point and any diagonal segment reject the whole polyline; a two-point line has no
// corner and is accepted.
TEST(CornerEvents, RefusesCornersThatAreNotRightAngles) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    struct Case {
        std::vector<Vector2i> points;
        bool accepted;
    };
    const Case cases[] = {
        {{{0, 0}, {10 * um, 0}, {10 * um, 10 * um}}, true},
        {{{0, 0}, {10 * um, 0}, {20 * um, 0}}, false},              // straight on
        {{{0, 0}, {10 * um, 5 * um}, {10 * um, 10 * um}}, false},   // diagonal in
        {{{0, 0}, {10 * um, 0}, {20 * um, 10 * um}}, false},        // diagonal out
        {{{0, 0}, {10 * um, 0}}, true},                             // no inner point
    };
    for (const Case& c : cases) {
        std::vector<PathEvent> events;
        EXPECT_EQ(corner_bend_events(c.points, router, events), c.accepted);
    }
}
