/*
 * Tests that the OpticalRouter constructor checks its settings and reports fixed messages, and
 * that it normalises the bend, crossing and section stamps it builds from the given components.
 * Each test starts from basic_settings, changes one or two fields, constructs a router with a
 * fresh ErrorHandler, and then reads the handler's level and message and the router's public
 * fields: stamps, port names, sweep footprints and the section cache. Rasterising and
 * bend-reference placement are called directly on a router built from the defaults.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "routing/router/optical_router.hpp"
#include "tests/cpp/routing/router_fixtures.hpp"

namespace ostra {
namespace {

using namespace ostra::testing;

// Builds malformed parts: a bend with a third port, and crossings with S turned to 0°, E turned to
// 45°, N and S moved 3 µm from the centre, or N removed.
TEST(OpticalRouterTest, ConstructionChecksReportTheirMessages) {
    auto three_ports = make_bend(2 * um, 50000);
    three_ports->add_port(make_port({0, 5 * um}, 0, 0, strip_spec(), true, false), "P2");
    auto crossing_three_horizontal = make_crossing(2 * um, 50000);
    crossing_three_horizontal->ports["S"]->input_direction = 0;
    auto crossing_diagonal = make_crossing(2 * um, 50000);
    crossing_diagonal->ports["E"]->input_direction = 45;
    auto crossing_asymmetric = make_crossing(2 * um, 50000);
    crossing_asymmetric->ports["N"]->set_center({0, 3 * um});
    crossing_asymmetric->ports["S"]->set_center({0, -3 * um});
    auto crossing_three_ports = make_crossing(2 * um, 50000);
    crossing_three_ports->ports.erase("N");
    struct Case {
        std::shared_ptr<Component> bend, bend45, crossing;
        const char* message;
    };
    // Each case pairs the three components with the exact message the constructor must report for
    // them.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "90° bend must be provided."},
        {three_ports, nullptr, nullptr, "90° bend is expected to have 2 waveguide ports."},
        {make_bend(2 * um, 50000, 0.5, 270), nullptr, nullptr,
         "Bend ports bend must be axis- or 45° aligned."},
        {make_bend(2 * um, 50000, 45, 315), nullptr, nullptr,
         "Ports in 90° bend must be axis-aligned."},
        {make_bend(2 * um, 50000, 0, 180), nullptr, nullptr,
         "Ports in 90° bend must have orthogonal directions."},
        {make_bend(2 * um, 50000), three_ports, nullptr,
         "45° bend is expected to have 2 waveguide ports."},
        {make_bend(2 * um, 50000), make_bend(2 * um, 50000, 0, 90), nullptr,
         "Ports in 45° bend must have relative input directions of 135°."},
        {make_bend(2 * um, 50000), make_bend(2 * um, 50000, 0.5, 135), nullptr,
         "Bend ports bend must be axis- or 45° aligned."},
        {make_bend(2 * um, 50000), nullptr, crossing_three_ports,
         "Crossing is expected to have 4 waveguide ports."},
        {make_bend(2 * um, 50000), nullptr, crossing_diagonal, "Crossing ports must be axis-aligned."},
        {make_bend(2 * um, 50000), nullptr, crossing_three_horizontal,
         "Crossing must have 2 horizontal and 2 vertical ports."},
        {make_bend(2 * um, 50000), nullptr, crossing_asymmetric,
         "Crossing must have symmetrically placed ports around the center."},
    };
    for (const Case& c : cases) {
        OpticalRouterSettings s = basic_settings();
        s.bend = c.bend;
        s.bend45 = c.bend45;
        s.crossing = c.crossing;
        ErrorHandler error;
        OpticalRouter router(s, error);
        EXPECT_EQ(error.message, c.message);
        // Every failed construction leaves halo_radius at {0, 0}.
        EXPECT_EQ(router.halo_radius, (std::pair<int32_t, int32_t>{0, 0}));
    }
}

TEST(OpticalRouterTest, CostsThatAreNegativeOrNotFiniteAreRefused) {
    const double bad[] = {-1.0, std::nan(""), std::numeric_limits<double>::infinity()};
    for (double cost : bad) {
        // The nested conditional picks the field by index: 0 is length_cost, 1 is bend90_cost and
        // 2 is proximity_cost. Each of the three bad values is tried on each field, so nine
        // routers are built.
        for (int field = 0; field < 3; ++field) {
            OpticalRouterSettings s = basic_settings();
            (field == 0 ? s.length_cost : field == 1 ? s.bend90_cost : s.proximity_cost) = cost;
            ErrorHandler error;
            OpticalRouter router(s, error);
            EXPECT_EQ(error.message, "Routing costs must be finite and non-negative.");
        }
    }
}

TEST(OpticalRouterTest, BendsNormaliseToEntryAlongXAndLeftTurnWithCornerAtOrigin) {
    // Ports at 0 and 270 need no reflection; at 0 and 90 the bend is mirrored.
    for (double d1 : {270.0, 90.0}) {
        OpticalRouterSettings s = basic_settings();
        s.bend = make_bend(2 * um, 50000, 0, d1);
        // Only the mirrored case moves P1, putting it at (2 µm, −2 µm).
        if (d1 == 90) {
            s.bend->ports["P1"]->set_center({2 * um, -2 * um});
        }
        ErrorHandler error;
        OpticalRouter router(s, error);
        ASSERT_EQ(error.level, 0) << error.message;
        // Only the bend whose second port faces 90° is reflected.
        EXPECT_EQ(router.bend90_stamp.reference.x_reflection, d1 == 90);
        auto p0 = router.bend90_stamp.reference.get_ports("P0").front();
        auto p1 = router.bend90_stamp.reference.get_ports("P1").front();
        // Whichever bend is given, P0 ends one bend size behind the origin on the x axis facing
        // 0°, and P1 one bend size above it facing 270°.
        EXPECT_EQ(p0->center, (Vector2i{-2 * um, 0}));
        EXPECT_NEAR(std::fmod(p0->input_direction + 360, 360), 0, 1e-9);
        EXPECT_EQ(p1->center, (Vector2i{0, 2 * um}));
        EXPECT_NEAR(std::fmod(p1->input_direction + 360, 360), 270, 1e-9);
        EXPECT_EQ(router.bend_size, 2 * um);
        EXPECT_EQ(router.port_names[0], "P0");
        EXPECT_EQ(router.port_names[1], "P1");
        EXPECT_EQ(router.history_cost, 0.0);
    }
}

TEST(OpticalRouterTest, CrossingNamesItsPortsAndBuildsPassages) {
    OpticalRouterSettings s = basic_settings();
    s.crossing = make_crossing(2 * um, 50000);
    s.crossing_cost = 2.0;
    ErrorHandler error;
    OpticalRouter router(s, error);
    ASSERT_EQ(error.level, 0) << error.message;
    // The crossing's ports take name slots 6 to 9, in the order W, E, S, N.
    EXPECT_EQ(router.port_names[6], "W");
    EXPECT_EQ(router.port_names[7], "E");
    EXPECT_EQ(router.port_names[8], "S");
    EXPECT_EQ(router.port_names[9], "N");
    // Ports on cell centres: no extension, so the cost is the given one.
    EXPECT_DOUBLE_EQ(router.crossing_stamp.cost, 2.0);
    // Passage 0 moves four cells along x and enters two cells from its start. The two passages
    // carry different crossed masks, 4 and 1.
    EXPECT_EQ(router.crossing_passages[0].passage.delta, (Vector2i32{4, 0}));
    EXPECT_EQ(router.crossing_passages[0].crossed_mask, 4);
    EXPECT_EQ(router.crossing_passages[1].crossed_mask, 1);
    EXPECT_EQ(router.crossing_passages[0].entry_offset, (Vector2i32{2, 0}));
}

TEST(OpticalRouterTest, SweepFootprintsWidenWithTheCollisionOffset) {
    OpticalRouterSettings s = basic_settings();
    // With no collision offset the axis footprint is a single cell and the diagonal one has five.
    s.collision_offset = 0;
    ErrorHandler error;
    OpticalRouter narrow(s, error);
    EXPECT_EQ(narrow.sweep_footprints[0].cells.size(), 1u);
    EXPECT_EQ(narrow.sweep_footprints[1].cells.size(), 5u);
    s.collision_offset = 2 * um;
    OpticalRouter wide(s, error);
    // Two micrometres of offset widen the axis footprint to a column of five cells at x = 1, from
    // y = −2 to 2.
    EXPECT_EQ(wide.sweep_footprints[0].cells.size(), 5u);
    EXPECT_EQ(wide.sweep_footprints[0].min, (Vector2i32{1, -2}));
    EXPECT_EQ(wide.sweep_footprints[0].max, (Vector2i32{1, 2}));
    // ceil(2 / sqrt(2)) = 2 on the diagonals: five cells across the row ahead, and the cells
    // between them out to four half diagonals, where a route of the other parity would run
    // 3 / sqrt(2) = 2.1 µm away, centre line to centre line.
    const auto& diagonal = wide.sweep_footprints[1].cells;
    EXPECT_EQ(diagonal.size(), 13u);
    for (const Vector2i32 cell : {Vector2i32{-1, 2}, Vector2i32{0, 3}, Vector2i32{2, -1},
                                  Vector2i32{3, 0}})
        EXPECT_NE(std::find(diagonal.begin(), diagonal.end(), cell), diagonal.end())
            << cell.x() << ", " << cell.y();
}

TEST(OpticalRouterTest, PortExtensionMovesPortsPastTheirCentreLine) {
    // Both bend ports lie 100 units beyond a cell centre line: each moves one cell outward
    // and adds (g - 100) / g of a step.
    OpticalRouterSettings s = basic_settings();
    s.bend = make_bend(2 * um + 100, 50000);
    s.bend90_cost = 0.0;
    ErrorHandler error;
    OpticalRouter router(s, error);
    ASSERT_EQ(error.level, 0) << error.message;
    // Each port sits one cell further out than the 2-cell bend size would give, at −3 and 3.
    EXPECT_EQ(router.bend90_stamp.port_cells[0], (Vector2i32{-3, 0}));
    EXPECT_EQ(router.bend90_stamp.port_cells[1], (Vector2i32{0, 3}));
    // With bend90_cost at 0, only the two extensions add cost. Here g is um, so each adds (um −
    // 100) / um.
    EXPECT_NEAR(router.bend90_stamp.cost, 2.0 * double(um - 100) / um, 1e-12);
}

TEST(OpticalRouterTest, RasterisingFillsGapsInsideRowAndColumnSpans) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    // A ring over cells 0..4 rasterises solid: every row and column span covers its hole.
    Polygon u(Ring{{-40000, -40000}, {4 * um + 40000, -40000}, {4 * um + 40000, 4 * um + 40000},
                   {-40000, 4 * um + 40000}},
              {Ring{{60000, 60000}, {4 * um - 60000, 60000}, {4 * um - 60000, 4 * um - 60000},
                    {60000, 4 * um - 60000}}});
    // The box spans cells 0..4 on both axes, so 25 bits are read.
    auto mask = router.rasterise_polygons({u}, 0, 0, 4, 4, error);
    int set = 0;
    // Bit b of the mask is held in word b / 64 at position b % 64.
    for (int b = 0; b < 25; ++b) set += (mask[b / 64] >> (b % 64)) & 1;
    EXPECT_EQ(set, 25);
    // A box row that misses every polygon sets nothing.
    auto empty = router.rasterise_polygons({u}, 10, 10, 12, 12, error);
    EXPECT_EQ(empty[0], 0u);
}

TEST(OpticalRouterTest, StampWithoutPolygonsOnTheCollisionLayersWarns) {
    OpticalRouterSettings s = basic_settings();
    s.collision_layers = {Layer{7, 0}};
    ErrorHandler error;
    OpticalRouter router(s, error);
    EXPECT_EQ(error.level, ErrorHandler::warning);
    EXPECT_EQ(error.message,
              "90° bend contains no polygons in the provided 'collision_layers'. Collisions "
              "cannot be calculated for this route section.");
    // A warning does not stop the stamp: the bend still records two core cells.
    EXPECT_EQ(router.bend90_stamp.core_cells.size(), 2u);
}

TEST(OpticalRouterTest, SectionStampsAreCachedPerAbsoluteOffset) {
    int calls = 0;
    OpticalRouterSettings s = basic_settings();
    auto base = section_factory(4 * um, 50000);
    // The factory counts its calls. At an offset of 3 µm it returns a section whose B port is
    // moved off its place, so that section is refused.
    s.section_factory = [&](int64_t offset) {
        ++calls;
        if (offset == 3 * um) {
            auto bad = base(offset);
            bad->ports["B"]->set_center({4 * um, -3 * um});
            return bad;
        }
        return base(offset);
    };
    ErrorHandler error;
    OpticalRouter router(s, error);
    ASSERT_NE(router.section_stamp(um), nullptr);
    ASSERT_NE(router.section_stamp(-um), nullptr);
    // Offsets of um and −um share one factory call, since the cache is keyed by the offset's
    // absolute value.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(router.section_stamp(3 * um), nullptr);
    EXPECT_EQ(router.section_stamp(-3 * um), nullptr);
    // The refused offset costs one more call and returns null for both signs. It is remembered in
    // failed_sections.
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(router.failed_sections.contains(3 * um));
    EXPECT_EQ(router.section_stamp(0), nullptr);
    // Section ports take name slots 4 and 5.
    EXPECT_EQ(router.port_names[4], "A");
    EXPECT_EQ(router.port_names[5], "B");
    // Polygons only: (dx + a) / g × length cost.
    EXPECT_DOUBLE_EQ(router.section_stamp(um)->cost, 5.0);
}

TEST(OpticalRouterTest, BendReferencesArePlacedAtTheTurnCorner) {
    ErrorHandler error;
    OpticalRouter router(basic_settings(), error);
    // The last argument is where P1 lands, so the bend's corner follows from the two points.
    auto up = router.make_bend_reference(0, 90, {0, 0}, {2 * um, 2 * um});
    EXPECT_FALSE(up->x_reflection);
    EXPECT_EQ(up->get_ports("P1").front()->center, (Vector2i{2 * um, 2 * um}));
    EXPECT_EQ(up->get_ports("P0").front()->center, (Vector2i{0, 0}));
    auto down = router.make_bend_reference(0, 270, {0, 0}, {2 * um, -2 * um});
    // Turning to 270° instead of 90° needs the mirrored bend.
    EXPECT_TRUE(down->x_reflection);
    EXPECT_EQ(down->get_ports("P1").front()->center, (Vector2i{2 * um, -2 * um}));
}

}  // namespace
}  // namespace ostra
