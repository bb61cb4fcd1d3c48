/*
 * Exercises Port on two specs: one whose single profile is centred under the automatic profile
 * name, and one with an offset named profile, so that inversion moves a profile. Cases cover grid
 * snapping by direction, matching and connection, and how reversal, reflection, rotation and
 * magnification change direction, bend radius and inversion. They also check that a negative
 * magnification places a port as a half turn does. The rest reads terminals, extension paths,
 * axis-aligned sizes, SVG and text output, record and JSON round trips, and content keys.
 */
#include "technology/port.hpp"

#include <gtest/gtest.h>

#include "core/config_data.hpp"
#include "core/structure.hpp"
#include "geometry/transform.hpp"
#include "path/path.hpp"
#include "round_trip.hpp"
#include "technology/port_grid.hpp"
#include "technology/port_spec.hpp"
#include "technology/terminal.hpp"

namespace ostra {
namespace {

using namespace technology_test;

// The only profile has offset 0, so inverting a port leaves it in place. The limits -50000 and
// 75000 give the centre z of 12500 and the height of 125000 that AxisAlignedProperties checks.
std::shared_ptr<PortSpec> symmetric_spec() {
    auto spec = std::make_shared<PortSpec>("Strip", 150000, Vector2i(-50000, 75000), 0, 1, 0,
                                           Polarization::none, 3.48);
    spec->path_profiles[automatic_profile_name(0)] = {45000, 0, {1, 0}};
    return spec;
}

// Profile "a" sits 30000 off centre, so inverting a port moves it to -30000. As the tests read
// them, the profile fields are width, offset and layer.
std::shared_ptr<PortSpec> asymmetric_spec() {
    auto spec = std::make_shared<PortSpec>("Offset", 150000, Vector2i(0, 1));
    spec->path_profiles["a"] = {20000, 30000, {1, 0}};
    spec->path_profiles["b"] = {10000, 0, {2, 0}};
    return spec;
}

// Uses bend radius 0 with the extended flag set. The constructor order is centre, bend radius,
// spec, extended, direction, inverted.
Port port_at(Vector2i center, double direction, std::shared_ptr<PortSpec> spec, bool inverted = false) {
    return Port(center, 0, std::move(spec), true, direction, inverted);
}

TEST(PortTest, CentersSnapToThePortGrid) {
    ASSERT_EQ(config.grid, 100);
    struct Case {
        Vector2i asked;
        double direction;
        Vector2i expected;
    };
    // Along the facing axis a coordinate snaps to the grid of 100, and across it to the half grid
    // of 50. At any other direction, even 90.0000001, both coordinates take the half grid. Ties
    // round up: 50 goes to 100, 25 to 50, -50 and -25 to 0, while -51 goes to -100.
    const Case cases[] = {
        {{1234, 1234}, 0, {1200, 1250}},   {{1234, 1234}, 180, {1200, 1250}},
        {{1234, 1234}, 90, {1250, 1200}},  {{1234, 1234}, 270, {1250, 1200}},
        {{1234, 1234}, 45, {1250, 1250}},  {{50, 25}, 0, {100, 50}},
        {{-50, -25}, 0, {0, 0}},           {{-51, 0}, 0, {-100, 0}},
        {{49, 0}, 0, {0, 0}},              {{1234, 1234}, 90.0000001, {1250, 1250}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(port_at(c.asked, c.direction, symmetric_spec()).center, c.expected)
            << c.asked.x() << "," << c.asked.y() << " at " << c.direction;
    EXPECT_EQ(snap_half_grid(-2, 6), -3);  // the nearest multiple of 3
    EXPECT_EQ(snap_half_grid(2, 6), 3);
}

TEST(PortTest, MatchingAndConnection) {
    auto sym = symmetric_spec();
    Vector2i c(1000, 500);
    for (bool inv_a : {false, true}) {
        for (bool inv_b : {false, true}) {
            // Directions 0 and 360 count as equal. With the centred profile any pair of inversion
            // flags matches, and connects when the ports face 0 against 180.
            EXPECT_TRUE(Port::matches(port_at(c, 0, sym, inv_a), port_at(c, 360, sym, inv_b)));
            EXPECT_TRUE(Port::is_connected_to(port_at(c, 0, sym, inv_a), port_at(c, 180, sym, inv_b)));
        }
    }
    auto asym = asymmetric_spec();
    for (bool inv_a : {false, true}) {
        for (bool inv_b : {false, true}) {
            // With the offset profile, facing ports connect only if exactly one of them is
            // inverted, and same-facing ports match only if their flags agree.
            EXPECT_EQ(Port::is_connected_to(port_at(c, 0, asym, inv_a), port_at(c, 180, asym, inv_b)),
                      inv_a != inv_b);
            EXPECT_EQ(Port::matches(port_at(c, 0, asym, inv_a), port_at(c, 0, asym, inv_b)),
                      inv_a == inv_b);
        }
    }
    // Matching ignores the bend radius (0 against 5000) and the extended flag.
    Port a(c, 0, sym, true, 0, false);
    Port b(c, 5000, sym, false, 0, false);
    EXPECT_TRUE(Port::matches(a, b));
    EXPECT_FALSE(Port::matches(port_at(c, 0, sym), port_at(Vector2i(2000, 500), 0, sym)));
    EXPECT_FALSE(Port::matches(port_at(c, 0, sym), port_at(c, 90, sym)));
}

TEST(PortTest, ReversedAndTransformed) {
    Port p(Vector2i(1000, 2000), 3000, symmetric_spec(), true, 30, false);
    // Two reversals add 360 to the direction, turning 30 into 390 with no reduction to one turn.
    // They give back the inversion flag and the centre.
    auto twice = p.reversed()->reversed();
    EXPECT_EQ(twice->input_direction, 390);
    EXPECT_FALSE(twice->inverted);
    EXPECT_EQ(twice->center, p.center);

    // Magnification 2 doubles the bend radius of the returned copy, from 3000 to 6000, yet the
    // in-place transform below leaves it at 3000.
    auto scaled = p.transformed(Vector2i(0, 0), false, 0, 2.0);
    EXPECT_EQ(scaled->bend_radius, 6000);
    Port in_place = p;
    in_place.transform(Vector2i(0, 0), false, 0, 2.0);
    EXPECT_EQ(in_place.bend_radius, 3000);
    // Reflection negates both the radius and the direction and sets inversion. Adding a 90
    // rotation below gives -30 + 90 = 60.
    auto mirrored = p.transformed(Vector2i(0, 0), true, 0, 1.0);
    EXPECT_EQ(mirrored->bend_radius, -3000);
    EXPECT_TRUE(mirrored->inverted);
    EXPECT_EQ(mirrored->input_direction, -30);
    Port m2 = p;
    m2.transform(Vector2i(0, 0), true, 90, 1.0);
    EXPECT_EQ(m2.bend_radius, -3000);
    EXPECT_TRUE(m2.inverted);
    EXPECT_EQ(m2.input_direction, 60);
}

TEST(PortTest, NegativeMagnificationPlacesAsAHalfTurn) {
    struct Placement {
        bool x_reflection;
        double rotation;
        double magnification;
    };
    // Each placement with a negative magnification, and the one with the positive magnification
    // and half a turn more that puts every point in the same place.
    const std::pair<Placement, Placement> placements[] = {
        {{false, 0, -1}, {false, 180, 1}},
        {{false, 30, -2}, {false, 210, 2}},
        {{true, 90, -1}, {true, 270, 1}},
        {{true, -45, -0.5}, {true, 135, 0.5}},
    };
    const Port ports[] = {
        Port(Vector2i(1000, 2000), 3000, symmetric_spec(), true, 0, false),
        Port(Vector2i(-500, 700), -2000, asymmetric_spec(), false, 45, true),
        Port(Vector2i(0, 300), 0, symmetric_spec(), true, 270, true),
        Port(Vector2i(1200, -800), 1500, asymmetric_spec(), true, 120, false),
    };
    const Vector2i translation(40000, -30000);
    for (const auto& [negative, positive] : placements) {
        for (const Port& port : ports) {
            SCOPED_TRACE(::testing::Message() << "direction " << port.input_direction
                                              << " magnification " << negative.magnification);
            auto place = [&](const Placement& p) {
                return port.transformed(translation, p.x_reflection, p.rotation,
                                        p.magnification);
            };
            auto place_in_place = [&](const Placement& p) {
                Port moved = port;
                moved.transform(translation, p.x_reflection, p.rotation, p.magnification);
                return moved;
            };
            const auto placed = {std::make_pair(*place(negative), *place(positive)),
                                 std::make_pair(place_in_place(negative),
                                                place_in_place(positive))};
            for (const auto& [got, expected] : placed) {
                EXPECT_EQ(got.center, expected.center);
                // Directions need only agree up to whole turns, since the two placements may reach
                // the same facing by rotation sums a full turn apart.
                EXPECT_TRUE(is_congruent(got.input_direction, expected.input_direction, 360.0))
                    << got.input_direction << " and " << expected.input_direction;
                EXPECT_EQ(got.bend_radius, expected.bend_radius);
                EXPECT_EQ(got.inverted, expected.inverted);
                EXPECT_EQ(got.extended, expected.extended);
                EXPECT_EQ(got.spec, expected.spec);
            }
        }
    }
}

TEST(PortTest, Terminals) {
    Port unnamed = port_at(Vector2i(0, 0), 0, symmetric_spec());
    ErrorHandler error;
    // A spec whose only profile carries the automatic name gives an empty terminal map, yet that
    // profile's terminal can still be fetched by name.
    EXPECT_TRUE(unnamed.terminals(error).empty());
    EXPECT_TRUE(unnamed.terminal(automatic_profile_name(0), error));
    Port inverted(Vector2i(100000, 0), 0, asymmetric_spec(), true, 90, true);
    auto terminals = inverted.terminals(error);
    ASSERT_EQ(terminals.size(), 2u);
    Box box = terminals.at("a")->structure->bounds(error);
    // Facing 90 degrees, the inverted offset -30000 lies along -y before the quarter turn, which
    // takes it to +x; the line of width 20000 then runs along x.
    EXPECT_EQ((box.min.x() + box.max.x()) / 2, 100000 + 30000);
    EXPECT_EQ(box.max.x() - box.min.x(), 20000);
    EXPECT_EQ(box.max.y(), box.min.y());
    EXPECT_EQ(terminals.at("a")->routing_layer, (Layer{1, 0}));
}

TEST(PortTest, ExtensionPaths) {
    Port p = port_at(Vector2i(0, 0), 0, asymmetric_spec());
    ErrorHandler error;
    // With length -1000 at direction 0, the path of profile "a" ends at (-1000, 0) with end offset
    // -30000, the negative of its profile offset.
    auto paths = p.extension_paths(-1000, error);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].second->end_position, Vector2i(-1000, 0));
    EXPECT_EQ(paths[0].second->end_offset, -30000);
    EXPECT_EQ(paths[0].second->cap_extensions[0], 0.0);
    Port oblique = port_at(Vector2i(0, 0), 30, asymmetric_spec());
    auto slanted = oblique.extension_paths(1000, error);
    // Slanting the port by 30 degrees gives profile "a" a nonzero cap extension, where direction 0
    // gave none.
    EXPECT_DOUBLE_EQ(slanted[0].second->cap_extensions[0], 100.0 / 20000.0);
}

TEST(PortTest, AxisAlignedProperties) {
    Port p = port_at(Vector2i(0, 0), 180, symmetric_spec());
    auto a = p.axis_aligned_properties();
    EXPECT_EQ(a.axis, 0);
    EXPECT_EQ(a.direction, '-');
    // Centre z is (-50000 + 75000) / 2 = 12500. The size is 0 along the axis, the spec width
    // 150000 across it, and 75000 - (-50000) = 125000 high.
    EXPECT_EQ(a.center.z(), 12500);
    EXPECT_EQ(a.size, Vector3i(int64_t(0), int64_t(150000), int64_t(125000)));
    EXPECT_DOUBLE_EQ(a.theta, 0.0);
    Port slanted = port_at(Vector2i(0, 0), 30, symmetric_spec());
    auto b = slanted.axis_aligned_properties();
    EXPECT_EQ(b.axis, 0);
    EXPECT_NEAR(b.theta, 30.0, 1e-12);
    EXPECT_EQ(b.phi, 0.0);
    // The cross size grows to 150000 / cos 30°, about 173205.
    EXPECT_EQ(b.size.y(), std::llround(150000 / std::cos(30 * 3.141592653589793 / 180)));
}

TEST(PortTest, SvgAndTexts) {
    auto spec = std::make_shared<PortSpec>("W0", 0, Vector2i(0, 1));
    Port p = port_at(Vector2i(0, 0), 0, spec);
    EXPECT_NE(p.to_svg("", true).find("d=\"M 0,-0.000000 V 0.000000\""), std::string::npos);
    Port down = port_at(Vector2i(0, 0), -90, spec);
    // Labels at -90 and 270 take opposite anchors, end against start, so these two directions are
    // not handled alike.
    EXPECT_NE(down.to_svg("n<1>", true).find("text-anchor=\"end\" dominant-baseline=\"text-before-edge\""),
              std::string::npos);
    EXPECT_NE(down.to_svg("n<1>", true).find("n&lt;1&gt;"), std::string::npos);
    Port up = port_at(Vector2i(0, 0), 270, spec);
    EXPECT_NE(up.to_svg("n", true).find("text-anchor=\"start\" dominant-baseline=\"text-before-edge\""),
              std::string::npos);
    EXPECT_EQ(p.to_svg("n", false), "");
    // Coordinates print divided by 100000, so x = 150000 shows as 1.5.
    EXPECT_EQ(port_at(Vector2i(150000, 0), 90, spec).to_string(false),
              "Port at (1.5, 0) at 90 deg with spec \"W0\"");
}

TEST(PortTest, RecordAndJsonRoundTrips) {
    // The direction 0.1 + 0.2 is not exactly 0.3, so exact equality after reading shows that no
    // rounding took place. The negative radius and both flags must survive too.
    auto port = std::make_shared<Port>(Vector2i(1200, 1250), -700, asymmetric_spec(), false,
                                       0.1 + 0.2, true);
    for (bool json : {false, true}) {
        ErrorHandler error;
        auto back = json ? json_round_trip(port, error) : vtz_round_trip(port, error);
        ASSERT_TRUE(back) << error.message;
        EXPECT_EQ(back->center, port->center);
        EXPECT_EQ(back->input_direction, port->input_direction);
        EXPECT_EQ(back->bend_radius, -700);
        EXPECT_FALSE(back->extended);
        EXPECT_TRUE(back->inverted);
        EXPECT_EQ(*back->spec, *port->spec);
    }
    nlohmann::json value = json_of(port);
    value["extended"] = true;
    ErrorHandler error;
    // In JSON, "extended" must be a number: the boolean true throws, while 1 is accepted.
    EXPECT_THROW(from_json_value<Port>(value, error), std::runtime_error);
    value["extended"] = 1;
    EXPECT_TRUE(from_json_value<Port>(value, error));
}

TEST(PortTest, ContentKeysShareSpecifications) {
    auto spec = symmetric_spec();
    Port a = port_at(Vector2i(0, 0), 0, spec);
    Port b = port_at(Vector2i(100, 0), 0, spec);
    ContentKeyMemo memo;
    std::string first, second;
    EXPECT_TRUE(a.append_content_key(first, memo));
    EXPECT_TRUE(b.append_content_key(second, memo));
    // The second port reuses the spec key held in the memo, so its own key is shorter and the memo
    // ends with one entry.
    EXPECT_GT(first.size(), second.size());
    EXPECT_EQ(memo.keys.size(), 1u);
}

}  // namespace
}  // namespace ostra
