/*
 * Tests the geometric helpers of path-length matching: chaining a route's section references into
 * an ordered path, reducing it to a polyline, counting and sizing bends, finding a splice site,
 * building and reverting stubs, solving for a shape parameter, ordering candidates, deriving
 * container obstacle boxes and flagging conflicts. Small helpers build two-port sections in
 * micrometres and routes whose ports P0 and P1 mark the path ends. match_geometry is checked only
 * for its early exits: a stop request and a target count that does not match.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "component/reference.hpp"
#include "core/error_handler.hpp"
#include "routing/matching/geometric_support.hpp"
#include "tests/cpp/routing/router_fixtures.hpp"

using namespace ostra;
using namespace ostra::testing;

namespace {

// Converts micrometres to integer database units, rounding to the nearest unit.
Vector2i at(double x, double y) { return {std::llround(x * um), std::llround(y * um)}; }

// A two-port section with ports "P0" at a and "P1" at b (micrometres, input directions).
std::shared_ptr<Component> section(Vector2d a, double da, Vector2d b, double db,
                                   const std::string& name = "section") {
    auto c = make_component(name, nullptr);
    c->add_port(make_port(at(a[0], a[1]), da, 0, strip_spec(), true, false), "P0");
    c->add_port(make_port(at(b[0], b[1]), db, 0, strip_spec(), true, false), "P1");
    return c;
}

std::shared_ptr<Component> straight(Vector2d a, Vector2d b) {
    // Heading from a to b in degrees; P0 faces along it and P1 the opposite way, so (0, 0) to (10,
    // 0) gives 0 and 180.
    const double heading = std::atan2(b[1] - a[1], b[0] - a[0]) * 180 / std::numbers::pi;
    return section(a, heading, b, heading + 180, "straight");
}

// A route with ports "P0" and "P1" whose sections are placed at the origin, in the given order.
std::shared_ptr<Component> route_of(Vector2d p0, Vector2d p1,
                                    const std::vector<std::shared_ptr<Component>>& sections) {
    auto route = make_component("route", nullptr);
    // Route port directions are fixed at 0 and 180 whatever the geometry.
    route->add_port(make_port(at(p0[0], p0[1]), 0, 0, strip_spec(), true, false), "P0");
    route->add_port(make_port(at(p1[0], p1[1]), 180, 0, strip_spec(), true, false), "P1");
    for (const auto& s : sections) route->references.push_back(make_reference(s));
    return route;
}

// Straight (0,0)-(10,0), left bend of radius r to (10+r, r), straight up to (10+r, 30).
std::shared_ptr<Component> l_route(double r) {
    return route_of({0, 0}, {10 + r, 30},
                    {straight({0, 0}, {10, 0}), section({10, 0}, 0, {10 + r, r}, 270, "bend"),
                     straight({10 + r, r}, {10 + r, 30})});
}

void expect_points(const std::vector<Vector2d>& points, const std::vector<Vector2d>& expected) {
    ASSERT_EQ(points.size(), expected.size());
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_NEAR(points[i][0], expected[i][0], 1e-9) << i;
        EXPECT_NEAR(points[i][1], expected[i][1], 1e-9) << i;
    }
}

}  // namespace

TEST(GeometricSupport, ChainsSectionsStoredInAnyOrderAndDirection) {
    // The second section is stored first and drawn from its far end.
    auto route = route_of({0, 0}, {30, 0},
                          {straight({30, 0}, {10, 0}), straight({0, 0}, {10, 0})});
    std::vector<SectionLink> links;
    // Chaining starts from P0, so links[0] is the section stored second, and the reversed section
    // is walked from (10, 0) to (30, 0).
    ASSERT_TRUE(chain_route_sections(*route, links));
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].section, route->references[1]);
    EXPECT_EQ(links[1].in_port.center, at(10, 0));
    EXPECT_EQ(links[1].out_port.center, at(30, 0));
}

// Chaining fails on a section with three ports, a 2 micrometre gap, a route end 1 micrometre past
// the last section, and a route with no ports.
TEST(GeometricSupport, ChainFailures) {
    std::vector<SectionLink> links;
    auto three_ports = straight({0, 0}, {30, 0});
    three_ports->add_port(make_port(at(5, 5), 90, 0, strip_spec(), true, false), "P2");
    EXPECT_FALSE(chain_route_sections(*route_of({0, 0}, {30, 0}, {three_ports}), links));
    auto gap = route_of({0, 0}, {30, 0}, {straight({0, 0}, {10, 0}), straight({12, 0}, {30, 0})});
    EXPECT_FALSE(chain_route_sections(*gap, links));
    auto off_end = route_of({0, 0}, {31, 0}, {straight({0, 0}, {30, 0})});
    EXPECT_FALSE(chain_route_sections(*off_end, links));
    auto no_end = make_component("route", nullptr);
    EXPECT_FALSE(chain_route_sections(*no_end, links));
    std::vector<Vector2d> untouched{{1, 2}};
    // A failed polyline leaves the output vector as it was.
    EXPECT_FALSE(route_polyline(*off_end, untouched));
    EXPECT_EQ(untouched.size(), 1u);
}

TEST(GeometricSupport, PolylineOfBendsAndSBends) {
    std::vector<Vector2d> points;
    ASSERT_TRUE(route_polyline(*l_route(5), points));
    // A bend collapses to its corner: (10, 0) heading 0 meeting (15, 5) heading 90 gives (15, 0).
    expect_points(points, {{0, 0}, {15, 0}, {15, 30}});
    auto s_route = route_of({0, 0}, {40, 4},
                            {straight({0, 0}, {10, 0}), section({10, 0}, 0, {30, 4}, 180, "s"),
                             straight({30, 4}, {40, 4})});
    ASSERT_TRUE(route_polyline(*s_route, points));
    // An S-bend from (10, 0) to (30, 4) becomes two corners at its mid x of 20.
    expect_points(points, {{0, 0}, {20, 0}, {20, 4}, {40, 4}});
}

TEST(GeometricSupport, BendCountCensusAndRadius) {
    // Bend of 5, S-bend of lateral offset 2.5, bend of 5.
    auto route = route_of({0, 0}, {20, 17.5},
                          {section({0, 0}, 0, {5, 5}, 270, "bend"),
                           section({5, 5}, 90, {7.5, 15}, 270, "s"),
                           section({7.5, 15}, 90, {12.5, 20}, 180, "bend"),
                           straight({12.5, 20}, {20, 20})});
    route->ports["P1"] = make_port(at(20, 20), 180, 0, strip_spec(), true, false);
    // The S-bend is not counted, so two bends remain; the census lists bends by radius and S-bends
    // by lateral offset.
    EXPECT_EQ(count_route_bends(*route), 2);
    const auto census = route_bend_census(*route);
    ASSERT_EQ(census.size(), 2u);
    EXPECT_EQ(census[0].key, "bend90_r5");
    EXPECT_EQ(census[0].count, 2);
    EXPECT_EQ(census[1].key, "s_bend_dy2.5");
    EXPECT_EQ(census[1].count, 1);

    // A route without bends gives 10 here. With two bends of radius 5 and 8 and second argument 0
    // the result is 8; a second argument of 3 is returned as is.
    EXPECT_DOUBLE_EQ(route_bend_radius(*route_of({0, 0}, {30, 0}, {straight({0, 0}, {30, 0})}), 0),
                     10.0);
    auto two = route_of({0, 0}, {13, 13},
                        {section({0, 0}, 0, {5, 5}, 270, "bend"),
                         section({5, 5}, 90, {13, 13}, 180, "bend")});
    EXPECT_DOUBLE_EQ(route_bend_radius(*two, 0), 8.0);
    EXPECT_DOUBLE_EQ(route_bend_radius(*two, 3.0), 3.0);
}

TEST(GeometricSupport, SpliceSitePasses) {
    // Base 25, margin 12: 48 fails the first pass (49) and passes the second (29).
    auto short_route = route_of({0, 0}, {48, 0}, {straight({0, 0}, {48, 0})});
    // length holds the straight's full 48 micrometres.
    SpliceSite site = find_splice_site(*short_route, 25, 12);
    ASSERT_TRUE(site.found);
    EXPECT_DOUBLE_EQ(site.length, 48);
    auto too_short = route_of({0, 0}, {28, 0}, {straight({0, 0}, {28, 0})});
    // 28 micrometres misses the second pass as well, which needs 29.
    EXPECT_FALSE(find_splice_site(*too_short, 25, 12).found);
    // Of two straights of 60 the first is taken; a vertical one reports its axis and extents.
    auto two = route_of({0, 60}, {80, 0},
                        {straight({0, 60}, {0, 0}), straight({0, 0}, {20, 0}),
                         straight({20, 0}, {80, 0})});
    site = find_splice_site(*two, 25, 12);
    ASSERT_TRUE(site.found);
    // The vertical first straight runs along y from 0 to 60, hence axis flag 1 and those extents.
    EXPECT_EQ(site.section_index, 0u);
    EXPECT_EQ(site.vertical, 1);
    EXPECT_DOUBLE_EQ(site.along_min, 0);
    EXPECT_DOUBLE_EQ(site.along_max, 60);
    EXPECT_EQ(site.section, two->references[0]);
}

// With a route, measure runs once, on its first turn, and the bend size is that turn's radius;
// with no routes the model is a quarter circle of the given radius times the mean of the two
// factors.
TEST(GeometricSupport, ReferenceBendFromTheFirstTurnOrAQuarterCircle) {
    int calls = 0;
    MeasureFunction measure = [&calls](const std::shared_ptr<Component>& c) {
        ++calls;
        return c->name == "bend" ? 9.5 : 0.0;
    };
    BendModel model = measure_reference_bend({l_route(5)}, measure, {1.5, 2.0}, 7);
    EXPECT_DOUBLE_EQ(model.bend_measure, 9.5);
    EXPECT_DOUBLE_EQ(model.bend_size, 5);
    EXPECT_EQ(calls, 1);
    model = measure_reference_bend({}, measure, {1.5, 2.0}, 4);
    // Mean factor (1.5 + 2.0) / 2 = 1.75 times the quarter circle 2 pi 4 / 4.
    EXPECT_DOUBLE_EQ(model.bend_measure, 1.75 * std::numbers::pi * 4 / 2);
    EXPECT_DOUBLE_EQ(model.bend_size, 4);
    EXPECT_EQ(model.axis, -1);
}

TEST(GeometricSupport, PointHelpers) {
    // Both coordinates snap to 0.002.
    const auto snapped = snap_points_to_grid({{0.0015, 0.0025}});
    EXPECT_NEAR(snapped[0][0], 0.002, 1e-12);
    EXPECT_NEAR(snapped[0][1], 0.002, 1e-12);
    // From (0, 0) to (100, 0) with these arguments the points rise to 3 over 45 to 55 and return
    // to the line by 72, symmetric about 50.
    expect_points(bump_points_um({0, 0}, {100, 0}, false, 50, 20, 3),
                  {{14, 0}, {28, 0}, {45, 3}, {55, 3}, {72, 0}, {86, 0}});
    // Along y the same bump has its coordinates exchanged.
    expect_points(bump_points_um({0, 0}, {0, 100}, true, 50, 20, 3),
                  {{0, 14}, {0, 28}, {3, 45}, {3, 55}, {0, 72}, {0, 86}});
    // Segments of length 10, 4 and 20: the 4-long one is skipped, so a length of exactly 10 still
    // counts.
    expect_points(long_segment_midpoints({{0, 0}, {10, 0}, {10, 4}, {30, 4}}, 10),
                  {{5, 0}, {20, 4}});
    EXPECT_TRUE(long_segment_midpoints({{0, 0}}, 1).empty());
}

TEST(GeometricSupport, CandidateOrders) {
    // n values from the low to the high end inclusive; n of 1 or 0 gives only the high end.
    EXPECT_EQ(evenly_spaced(15, 0, 14),
              (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(evenly_spaced(11, 10, 20).back(), 20.0);
    EXPECT_EQ(evenly_spaced(1, 3, 7), std::vector<double>{7});
    EXPECT_EQ(evenly_spaced(0, 3, 7), std::vector<double>{7});
    std::vector<double> values{0, 1, 2, 3, 4};
    // Sorted by distance to 2, with the tie between 1 and 3 taking the lower first.
    order_by_distance(values, 2);
    EXPECT_EQ(values, (std::vector<double>{2, 1, 3, 0, 4}));
}

TEST(GeometricSupport, Solvers) {
    int calls = 0;
    double last = 0;
    // On f(t) = 2t with target 10, two evaluations reach t = 5, and last holds the final evaluated
    // value, 10.
    const double x = solve_fixed_slope(
        [&calls](double t) {
            ++calls;
            return 2 * t;
        },
        10, 0, 1e-9, 2, last);
    EXPECT_DOUBLE_EQ(x, 5);
    EXPECT_EQ(calls, 2);
    EXPECT_DOUBLE_EQ(last, 10);
    // Secant on a line: the second trial hits; the shape left is the one returned.
    double shape = 0;
    // On 3t + 1 with target 31 and trials 4 and 6, the secant lands on 10, and the function was
    // last run at that value.
    const double y = solve_secant(
        [&shape](double t) {
            shape = t;
            return 3 * t + 1;
        },
        31, 4, 6, 1e-6, 0.001, last);
    EXPECT_NEAR(y, 10, 1e-9);
    EXPECT_DOUBLE_EQ(shape, y);
    // An evaluation that failed (NaN) is never accepted nor taken as the best point.
    const double z = solve_secant(
        [](double) { return std::numeric_limits<double>::quiet_NaN(); }, 31, 4, 6, 1e-6, 0.001,
        last);
    // With every evaluation NaN, last is NaN and the first trial, 4, is returned.
    EXPECT_TRUE(std::isnan(last));
    EXPECT_DOUBLE_EQ(z, 4);
}

TEST(GeometricSupport, StubReplacesTheSiteAndRevertRestoresTheExactOrder) {
    auto route = route_of({0, 0}, {80, 0},
                          {straight({0, 0}, {10, 0}), straight({10, 0}, {70, 0}),
                           straight({70, 0}, {80, 0})});
    const auto before = route->references;
    SpliceEntry entry;
    entry.route = route;
    entry.radius = 3;
    // The middle straight from 10 to 70 is the site.
    entry.site = find_splice_site(*route, 10, 5);
    ASSERT_TRUE(entry.site.found);
    // A factory that gives nothing changes nothing.
    EXPECT_FALSE(build_stub(entry, [](const Port&, const Port&, double) { return nullptr; }));
    EXPECT_EQ(route->references, before);
    double seen_radius = 0;
    std::vector<double> directions;
    auto stub = straight({10, 0}, {70, 0});
    // The factory gets the site's end ports facing outward, 180 and 0, and the entry's radius.
    ASSERT_TRUE(build_stub(entry, [&](const Port& a, const Port& b, double r) {
        seen_radius = r;
        directions = {a.input_direction, b.input_direction};
        EXPECT_EQ(a.center, at(10, 0));
        EXPECT_EQ(b.center, at(70, 0));
        return stub;
    }));
    EXPECT_DOUBLE_EQ(seen_radius, 3);
    EXPECT_EQ(directions, (std::vector<double>{180, 0}));
    ASSERT_EQ(route->references.size(), 3u);
    // The stub is appended after the remaining sections, and the replaced section is kept in
    // saved_section for revert_stub.
    EXPECT_EQ(route->references.back()->component, stub);
    EXPECT_EQ(entry.saved_section, before[1]);
    revert_stub(entry);
    EXPECT_EQ(route->references, before);
    EXPECT_FALSE(entry.stub);
    // A second revert with no stub changes nothing.
    revert_stub(entry);
    EXPECT_EQ(route->references, before);
}

// Obstacle boxes are taken in container coordinates through each reference's rotation, repetition
// and scale, and the test expects none from the given route or the holder that only contains it.
TEST(GeometricSupport, ContainerBoxesArePlacedByTheirReferences) {
    auto device = make_component("device", nullptr);
    add_polygon(*device, {{0, 0}, {10 * um, 0}, {10 * um, 2 * um}, {0, 2 * um}});
    auto empty_holder = make_component("holder", nullptr);
    auto inner = make_reference(device);
    empty_holder->references.push_back(inner);
    auto route = route_of({0, 0}, {30, 0}, {straight({0, 0}, {30, 0})});
    auto route_holder = make_component("route holder", nullptr);
    route_holder->references.push_back(make_reference(route));

    auto container = make_component("container", nullptr);
    container->references.push_back(
        std::make_shared<Reference>(device, at(100, 50), 90.0, 1.0, false));
    container->references.push_back(std::make_shared<Reference>(
        device, at(0, -20), 0.0, 1.0, false, Repetition{2, 1, at(20, 0)}));
    container->references.push_back(
        std::make_shared<Reference>(empty_holder, at(5, 5), 0.0, 2.0, false));
    container->references.push_back(make_reference(route));
    container->references.push_back(make_reference(route_holder));
    ErrorHandler error;
    const auto boxes = container_obstacle_boxes(*container, {route}, error);
    ASSERT_FALSE(error.failed());
    // The 10 by 2 device turned 90 degrees at (100, 50) spans x 98 to 100 and y 50 to 60; the
    // two-copy repetition gives boxes 20 apart; scale 2 in the holder at (5, 5) gives (5, 5) to
    // (25, 9).
    const std::vector<Box2d> expected{{{98, 50}, {100, 60}},
                                      {{0, -20}, {10, -18}},
                                      {{20, -20}, {30, -18}},
                                      {{5, 5}, {25, 9}}};
    ASSERT_EQ(boxes.size(), expected.size());
    for (size_t i = 0; i < boxes.size(); ++i)
        for (int k = 0; k < 2; ++k) {
            EXPECT_NEAR(boxes[i].min[k], expected[i].min[k], 1e-9) << i;
            EXPECT_NEAR(boxes[i].max[k], expected[i].max[k], 1e-9) << i;
        }
}

TEST(GeometricSupport, ConflictFlags) {
    auto bar = [](double y) {
        auto c = straight({0, y}, {30, y});
        // Each bar is 30 micrometres long and 0.5 wide, centred on y.
        add_polygon(*c, {{0, at(0, y - 0.25)[1]}, {30 * um, at(0, y - 0.25)[1]},
                         {30 * um, at(0, y + 0.25)[1]}, {0, at(0, y + 0.25)[1]}});
        return route_of({0, y}, {30, y}, {c});
    };
    SpliceContext context;
    context.routes = {bar(0)};
    context.obstacle_polygons = {
        Polygon(Ring{{10 * um, 0}, {12 * um, 0}, {12 * um, um}, {10 * um, um}})};
    ErrorHandler error;
    // The obstacle overlaps the bar at y = 0; whether the route is flagged depends on the last two
    // arguments, as the two calls show.
    EXPECT_EQ(check_route_conflicts(context, error, 1, 1.0), std::vector<uint8_t>{0});
    EXPECT_EQ(check_route_conflicts(context, error, 0, 0.0), std::vector<uint8_t>{1});
    context.obstacle_polygons.clear();
    context.routes.push_back(bar(1.5));
    EXPECT_EQ(check_route_conflicts(context, error, 0, 0.0), (std::vector<uint8_t>{0, 0}));
    // Bars 1.5 apart pass with arguments 0 and 0.0 and are both flagged with 1 and 1.5.
    EXPECT_EQ(check_route_conflicts(context, error, 1, 1.5), (std::vector<uint8_t>{1, 1}));
    EXPECT_FALSE(error.failed());
}

TEST(GeometricSupport, MemberAndLaneOrders) {
    std::vector<SpliceEntry> entries(2);
    entries[0].site.cross_mid = 0;
    entries[0].deficit = 40;
    entries[1].site.cross_mid = 10;
    entries[1].deficit = 0;
    for (const double side : {1.0, -1.0}) {
        std::vector<size_t> positions{0, 1};
        // Entry 1, with no deficit, comes first for both sides.
        order_members_by_reach(positions, entries, side, 1);
        EXPECT_EQ(positions, (std::vector<size_t>{1, 0})) << side;
    }
    entries[1].site.cross_mid = 0;
    std::vector<size_t> positions{1, 0};
    order_entries_by_position(positions, entries);
    EXPECT_EQ(positions, (std::vector<size_t>{1, 0}));
    std::vector<Lane> lanes{{7, 3.0}, {8, -1.0}, {9, 3.0}};
    // Lanes sort by offset, and route 7 stays ahead of 9 at the equal offset 3.
    order_lanes_by_position(lanes);
    EXPECT_EQ(lanes[0].route, 8u);
    EXPECT_EQ(lanes[1].route, 7u);
    EXPECT_EQ(lanes[2].route, 9u);
}

TEST(GeometricSupport, UndoGroupSplicesEmptiesTheList) {
    std::vector<SpliceEntry> entries(1);
    entries[0].route = route_of({0, 0}, {60, 0}, {straight({0, 0}, {60, 0})});
    const auto before = entries[0].route->references;
    entries[0].site = find_splice_site(*entries[0].route, 10, 5);
    ASSERT_TRUE(build_stub(entries[0], [](const Port&, const Port&, double) {
        return straight({0, 0}, {60, 0});
    }));
    std::vector<size_t> positions;
    // An empty position list undoes nothing, so the stub stays in place.
    undo_group_splices(positions, entries);
    EXPECT_TRUE(entries[0].stub);
    positions = {0};
    // Listed entries are reverted and the list is emptied.
    undo_group_splices(positions, entries);
    EXPECT_TRUE(positions.empty());
    EXPECT_FALSE(entries[0].stub);
    EXPECT_EQ(entries[0].route->references, before);
}

TEST(GeometricMatch, StopDuringPreparationLeavesEverythingAsItWas) {
    SpliceContext context;
    context.routes = {route_of({0, 0}, {100, 0}, {straight({0, 0}, {100, 0})})};
    const auto before = context.routes[0]->references;
    context.targets = {150};
    context.measure = [](const std::shared_ptr<Component>&) { return 100.0; };
    int factory_calls = 0;
    context.factory = [&factory_calls](const Port&, const Port&, double) {
        ++factory_calls;
        return nullptr;
    };
    // A stop request made before any work makes match_geometry return unhandled, with no notes, no
    // changes, no factory calls and untouched references.
    context.stop = [] { return true; };
    ErrorHandler error;
    error.warn("kept");
    const GeometricMatchResult result = match_geometry(context, error);
    // The interrupt message replaces the earlier warning.
    EXPECT_EQ(error.message, "Path-length matching was interrupted by its caller.");
    EXPECT_FALSE(result.handled);
    EXPECT_TRUE(result.notes.empty());
    EXPECT_TRUE(result.changed.empty());
    EXPECT_EQ(factory_calls, 0);
    EXPECT_EQ(context.routes[0]->references, before);
    // A handler that already holds an error keeps its message.
    ErrorHandler failed;
    failed.set_error("earlier");
    match_geometry(context, failed);
    EXPECT_EQ(failed.message, "earlier");
}

TEST(GeometricMatch, TargetsMustMatchTheRoutes) {
    SpliceContext context;
    context.routes = {route_of({0, 0}, {100, 0}, {straight({0, 0}, {100, 0})})};
    ErrorHandler error;
    const GeometricMatchResult result = match_geometry(context, error);
    // A context with routes but no targets is refused with this message and no changes.
    EXPECT_EQ(error.message, "Path-length matching needs exactly one target per route.");
    EXPECT_TRUE(result.changed.empty());
}
