/*
 * Tests Reference placement and Repetition arithmetic, then Component behaviour built on
 * references. It covers transform and mirror, instance offsets and text forms, and an exact 64-bit
 * range check of the last instance. It also covers connect turning a reference so a port meets a
 * target, query walking instances across references, automatic port and terminal names, and
 * renames and s_matrix errors for a component without models.
 */
#include <gtest/gtest.h>

#include "circuit/model.hpp"
#include "component/component.hpp"
#include "geometry/rectangle.hpp"
#include "technology/port.hpp"
#include "technology/port_spec.hpp"
#include "technology/terminal.hpp"

namespace ostra {
namespace {

// Builds the port spec that every port in these tests uses.
std::shared_ptr<PortSpec> strip() {
    auto spec = std::make_shared<PortSpec>("wg", 50000, Vector2i{0, 10000});
    spec->path_profiles["core"] = PathProfile{50000, 0, {1, 0}};
    return spec;
}

TEST(ReferenceTest, TransformAndMirrorFollowThePlacementRule) {
    // Rotating by 90 about the origin takes (1000, 0) to (0, 1000) and sets the rotation to 90.
    Reference r(nullptr, {1000, 0}, 0, 1, false);
    r.transform({0, 0}, false, 90, 1);
    EXPECT_EQ(r.origin, (Vector2i{0, 1000}));
    EXPECT_EQ(r.rotation, 90);
    Reference m(nullptr, {300, 400}, 30, 1, false);
    // Mirroring across the x axis flips y, (300, 400) to (300, -400), negates the rotation 30 to
    // -30 and sets x_reflection.
    m.mirror({1000, 0}, {0, 0});
    EXPECT_EQ(m.origin, (Vector2i{300, -400}));
    EXPECT_EQ(m.rotation, -30);
    EXPECT_TRUE(m.x_reflection);
    Reference v(nullptr, {300, 400}, 30, 1, false);
    // Mirroring across the y axis flips x and gives rotation 180 - 30 = 150, compared with a
    // tolerance.
    v.mirror({0, 1000}, {0, 0});
    EXPECT_EQ(v.origin, (Vector2i{-300, 400}));
    EXPECT_NEAR(v.rotation, 150, 1e-12);
    Reference s(nullptr, {100, 0}, 0, 1, false);
    // A magnification of 2 doubles the origin, (100, 0) to (200, 0), and sets scaling to 2.
    s.transform({0, 0}, false, 0, 2);
    EXPECT_EQ(s.origin, (Vector2i{200, 0}));
    EXPECT_EQ(s.scaling, 2);
}

TEST(ReferenceTest, RepetitionOffsetsAndText) {
    Repetition r{3, 2, {10, 20}};
    ErrorHandler error;
    // Instances count along columns first: index 4 of 3 x 2 is column 4 % 3 = 1, row 4 / 3 = 1,
    // giving offset (10, 20).
    EXPECT_EQ(r.offset(4, error), (Vector2i{10, 20}));
    // Index 6 is past the six instances, so the offset is zero and the error is set.
    EXPECT_EQ(r.offset(6, error), (Vector2i{0, 0}));
    EXPECT_EQ(error.message, "Index larger than the maximum repetition index");
    // A single 5 x 1 row has two corners, its ends; an array with no columns has none.
    EXPECT_EQ((Repetition{5, 1, {1, 1}}).corner_offsets().size(), 2u);
    EXPECT_TRUE((Repetition{0, 5, {1, 1}}).corner_offsets().empty());
    EXPECT_EQ((Repetition{1, 1, {}}).to_string(false), "1x1 repetition");
    // The long form prints the spacing divided by 100000: 1000000 becomes 10 and 150000 becomes
    // 1.5.
    EXPECT_EQ((Repetition{3, 2, {1000000, 150000}}).to_string(true),
              "Repetition(columns=3, rows=2, spacing=(10, 1.5))");
    Reference ref(nullptr, {0, 0}, 0, 1, false, Repetition{0, 5, {}});
    // A reference with a null component prints an empty name.
    EXPECT_EQ(ref.to_string(false), "Reference to \"\" at (0, 0) in a 0x5 repetition");
}

// The last instance sits at origin + (columns - 1, rows - 1) * spacing, and the check fails when
// that exact point leaves the int64 range.
TEST(ReferenceTest, InstancesInRangeChecksTheLastInstanceOriginExactly) {
    constexpr int64_t top = INT64_MAX;
    constexpr int64_t bottom = INT64_MIN;
    struct Case {
        Vector2i origin;
        Repetition repetition;
        bool in_range;
    };
    // Worked sums: top - 30 + 3 * 10 = top fits and top - 29 does not; bottom + 20 + 2 * (-10) =
    // bottom fits; bottom + 2 * top = top - 1 fits; a single instance never adds its spacing.
    const Case cases[] = {
        {{top, bottom}, {1, 1, {top, top}}, true},
        {{top - 30, 0}, {4, 1, {10, 0}}, true},
        {{top - 29, 0}, {4, 1, {10, 0}}, false},
        {{0, bottom + 20}, {1, 3, {0, -10}}, true},
        {{0, bottom + 19}, {1, 3, {0, -10}}, false},
        // Sums are exact: an offset past 64 bits may land in range, and one that would wrap
        // back into it (to -1 here) does not.
        {{bottom, 0}, {3, 1, {top, 0}}, true},
        {{bottom + 2, 0}, {3, 1, {top, 0}}, false},
        {{1, 0}, {3, 1, {top, 0}}, false},
        {{0, 0}, {UINT32_MAX, UINT32_MAX, {top, bottom}}, false},
        // No instances: nothing is placed.
        {{top, top}, {0, 7, {top, top}}, true},
    };
    for (const Case& c : cases) {
        Reference reference(nullptr, c.origin, 30, 1, false, c.repetition);
        EXPECT_EQ(reference.instances_in_range(), c.in_range)
            << c.origin.x() << ", " << c.origin.y() << " " << c.repetition.to_string(true);
    }
}

TEST(ReferenceTest, ConnectTurnsThePortOntoTheTarget) {
    auto spec = strip();
    struct Case {
        double port_direction;
        double target_direction;
        double turn;
    };
    // The turn is target - port + 180, brought into (-180, 180]: 0 - 0 + 180 = 180, 90 - 270 + 180
    // = 0, 0 - 270 + 180 = -90, and 359 - 0 + 180 = 539, which becomes 179.
    const Case cases[] = {{0, 0, 180}, {270, 90, 0}, {270, 0, -90}, {0, 359, 179}};
    for (const Case& c : cases) {
        auto child = make_component("child", nullptr);
        child->add_port(make_port({1000, 0}, c.port_direction, 0, spec, true, false), "P0");
        // Two instances 5000 apart; connecting instance 1 must land that instance's P0 on the
        // target.
        Reference r(child, {0, 0}, 0, 1, false, Repetition{2, 1, {5000, 0}});
        auto target = make_port({20000, 30000}, c.target_direction, 0, spec, true, true);
        ErrorHandler error;
        ASSERT_TRUE(r.connect("P0", *target, 1, error)) << error.message;
        EXPECT_NEAR(r.rotation, c.turn, 1e-9);
        EXPECT_EQ(r.get_ports("P0")[1]->center, target->center);
    }
    auto child = make_component("child", nullptr);
    // Zero columns give no instances, so even index 0 is refused.
    Reference r(child, {0, 0}, 0, 1, false, Repetition{0, 1, {}});
    ErrorHandler error;
    EXPECT_FALSE(r.connect("P0", *make_port({0, 0}, 0, 0, spec, true, false), 0, error));
    EXPECT_EQ(error.message, "Index larger than the number of repetitions in this reference.");
}

TEST(ReferenceTest, QueryCountsInstancesAcrossReferences) {
    auto spec = strip();
    auto array = make_component("ARRAY", nullptr);
    array->terminals["GND"] = std::make_shared<Terminal>(
        Layer{2, 0}, std::make_shared<Rectangle>(Box{{0, 0}, {100, 100}}, 0.0));
    array->add_port(make_port({0, 0}, 0, 0, spec, true, false), "P0");
    auto top = make_component("top", nullptr);
    top->references.push_back(std::make_shared<Reference>(array, Vector2i{0, 0}, 0, 1, false,
                                                          Repetition{2, 1, {1000, 0}}));
    top->references.push_back(std::make_shared<Reference>(array, Vector2i{0, 5000}, 0, 1, false));
    top->add_port(make_port({0, 0}, 0, 0, spec, true, false), "P0");
    // Builds query items from pattern text and instance index, checking that each pattern compiles
    // without fault.
    auto items = [](std::vector<std::pair<std::string, int64_t>> spec_items) {
        std::vector<ReferenceSpecItem> result;
        for (auto& [pattern, index] : spec_items) {
            result.push_back({NamePattern{}, index});
            EXPECT_EQ(result.back().pattern.compile(pattern), NamePattern::Fault::none);
        }
        return result;
    };
    std::vector<std::shared_ptr<Port>> ports;
    std::vector<std::shared_ptr<Port3D>> ports3d;
    std::vector<std::shared_ptr<Terminal>> terminals;
    ErrorHandler error;
    // Index 2 counts ARRAY instances across both references. The first reference holds instances 0
    // and 1 and the second holds 2, so the GND found is at (0, 5000).
    auto q = items({{"ARRAY", 2}, {"GND", -1}});
    top->query(q.data(), q.data() + q.size(), ports, ports3d, terminals, error);
    ASSERT_EQ(terminals.size(), 1u);
    EXPECT_EQ(terminals[0]->structure->bounds(error), (Box{{0, 5000}, {100, 5100}}));

    std::vector<ReferenceSpecItem> any = items({{"", 0}, {"P0", -1}});
    // any_depth_index with an empty pattern lets P0 match at every depth.
    any[0].index = ReferenceSpecItem::any_depth_index;
    top->query(any.data(), any.data() + any.size(), ports, ports3d, terminals, error);
    // Three ARRAY instances plus top's own P0 make four; the instances follow in placement order.
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[1]->center, (Vector2i{0, 0}));
    EXPECT_EQ(ports[2]->center, (Vector2i{1000, 0}));
    EXPECT_EQ(ports[3]->center, (Vector2i{0, 5000}));
}

TEST(ComponentTest, AutomaticNamerNamesAsRepeatedAutomaticAdds) {
    // A namer counts the ports once; its names must be those of add_port_auto, call by call.
    auto spec = strip();
    auto c = make_component("c", nullptr);
    // The highest numbered name is P5; X has no number.
    for (const char* name : {"P0", "P2", "P4", "P5", "X"})
        c->add_port(make_port({0, 0}, 0, 0, spec, true, false), name);
    auto copy = make_component("copy", nullptr);
    copy->ports = c->ports;
    // namer is built once over c, and copy starts with the same port names, so add_port_auto on
    // copy gives the sequence to match.
    PortAutoNamer namer(*c);
    std::vector<std::string> named, expected;
    for (int i = 0; i < 6; ++i) {
        named.push_back(namer.add(make_port({0, 0}, 0, 0, spec, true, false)));
        expected.push_back(copy->add_port_auto(make_port({0, 0}, 0, 0, spec, true, false)));
    }
    EXPECT_EQ(named, expected);
    // Names continue past the highest number, P5, so the first is P6.
    EXPECT_EQ(named, (std::vector<std::string>{"P6", "P7", "P8", "P9", "P10", "P11"}));
}

TEST(ComponentTest, AutomaticNamesAndRenames) {
    auto spec = strip();
    auto c = make_component("c", nullptr);
    c->add_port(make_port({0, 0}, 0, 0, spec, true, false), "P0");
    c->add_port(make_port({0, 0}, 0, 0, spec, true, false), "P2");
    // The name follows the highest number, P2, rather than filling the gap at P1.
    EXPECT_EQ(c->add_port_auto(make_port({0, 0}, 0, 0, spec, true, false)), "P3");
    auto terminal = [] {
        return std::make_shared<Terminal>(Layer{1, 0}, std::make_shared<Rectangle>(Box{{0, 0}, {2, 2}}, 0.0));
    };
    c->terminals["T1"] = terminal();
    // Terminals follow the same rule: T1 exists, so the next is T2.
    EXPECT_EQ(c->add_terminal_auto(terminal(), false, {}), "T2");
    // Renaming onto the taken P3 still leaves three ports.
    c->rename_port("P0", "P3");
    EXPECT_EQ(c->ports.size(), 3u);
    // No model and no active name is "a", so nothing changes.
    c->rename_model("a", "b");
    c->active_optical_model_name = "a";
    // The active name follows the rename even though no model is stored under either name.
    c->rename_model("a", "b");
    EXPECT_EQ(c->active_optical_model_name, "b");
    ErrorHandler error;
    // A single optical frequency asks for the optical model; none is set, so the call returns null
    // with this message.
    EXPECT_EQ(c->s_matrix({2e14}, false, nullptr, error), nullptr);
    EXPECT_EQ(error.message, "No active model found in component 'c'.");
    ErrorHandler electrical;
    // 1e12 is below 6e12, so the electrical model is asked for, and its absence gets its own
    // message.
    c->s_matrix({1e12, 2e14}, false, nullptr, electrical);
    EXPECT_EQ(electrical.message, "No active electrical model found in component 'c'.");
    EXPECT_EQ(c->to_string(false), "Component \"c\"");
    EXPECT_EQ(make_component("", nullptr)->to_string(false), "Unnamed Component");
}

}  // namespace
}  // namespace ostra
