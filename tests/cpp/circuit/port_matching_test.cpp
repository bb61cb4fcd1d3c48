/*
 * Tests how summarize_port_connectivity pairs up the ports of references placed in one top
 * component. Each case builds the component and flattens it with build_netlist_instances, which
 * fills the instance list and an InstanceMap from (reference, repetition index) to instance index.
 * It then summarizes, using the component and those instances. The summary holds connections, butt
 * couplings, unconnected ports, component-port bindings, messages and terminal shapes in the
 * component frame. The cases cover facing versus non-facing ports, matching versus differing
 * specs, one partner per port, and InstanceTerminal ordering.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "circuit/netlist.hpp"
#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/error_handler.hpp"
#include "geometry/rectangle.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/port_mode.hpp"
#include "technology/port_spec.hpp"
#include "technology/technology.hpp"
#include "technology/terminal.hpp"

namespace ostra {
namespace {

// Database units per micrometre: 1250000 prints as 12.5 in the message test.
constexpr int64_t um = 100000;

// Only the mode count varies, so two specs differ in modes alone.
std::shared_ptr<PortSpec> optical_spec(uint32_t modes) {
    return std::make_shared<PortSpec>("wg", 50000, Vector2i{0, 10000}, 0, modes, 0,
                                      Polarization::none, 0.0);
}

std::shared_ptr<PortSpec> electrical_spec() {
    return std::make_shared<PortSpec>("cpw", 50000, Vector2i{0, 10000}, 0, 0.0, 1, 0,
                                      Polarization::none, std::map<std::string, PathProfile>(),
                                      std::make_shared<ElectricalSpec>());
}

// A component with a single port "p" at the origin pointing along `direction`.
std::shared_ptr<Component> one_port(const std::string& name, double direction,
                                    std::shared_ptr<PortSpec> spec) {
    auto component = make_component(name, std::make_shared<Technology>());
    component->add_port(make_port({0, 0}, direction, 0, std::move(spec), true, false), "p");
    return component;
}

// Places the component at (x, y).
std::shared_ptr<Reference> place(std::shared_ptr<Component> component, int64_t x, int64_t y) {
    return std::make_shared<Reference>(std::move(component), Vector2i(x, y), 0.0, 1.0, false);
}

// One row of expected counts for two ports at the same point.
struct PairCase {
    const char* name;
    double direction_a;
    double direction_b;
    std::shared_ptr<PortSpec> spec_a;
    std::shared_ptr<PortSpec> spec_b;
    size_t connections;
    size_t butt_couplings;
    size_t unconnected;
};

TEST(PortMatchingTest, TwoPortsAtOnePosition) {
    const auto one = optical_spec(1);
    // Directions 0/180 and 90/270 face each other. The same spec object or equal specs connect,
    // different mode counts give a butt coupling, and other pairs stay unconnected.
    const std::vector<PairCase> cases = {
        {"facing, same spec", 0, 180, one, one, 1, 0, 0},
        {"facing, shared spec object", 90, 270, one, one, 1, 0, 0},
        {"facing, different modes", 0, 180, one, optical_spec(2), 0, 1, 0},
        {"same direction", 0, 0, one, one, 0, 0, 2},
        {"perpendicular", 0, 90, one, one, 0, 0, 2},
        {"optical facing electrical", 0, 180, one, electrical_spec(), 0, 0, 2},
        {"electrical facing electrical", 0, 180, electrical_spec(), electrical_spec(), 1, 0, 0},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto top = make_component("top", std::make_shared<Technology>());
        top->references = {place(one_port("a", c.direction_a, c.spec_a), 5 * um, 0),
                           place(one_port("b", c.direction_b, c.spec_b), 5 * um, 0)};
        std::vector<Reference> instances;
        InstanceMap map;
        build_netlist_instances(*top, instances, map);
        ErrorHandler error;
        const auto summary = summarize_port_connectivity(*top, instances, error);
        EXPECT_EQ(error.level, ErrorHandler::clean);
        EXPECT_EQ(summary.connections.size(), c.connections);
        EXPECT_EQ(summary.butt_couplings.size(), c.butt_couplings);
        EXPECT_EQ(summary.unconnected_ports.size(), c.unconnected);
        // In every pair the lower instance index comes first.
        for (const auto& pairs : {summary.connections, summary.butt_couplings}) {
            for (const auto& [first, second] : pairs) {
                EXPECT_EQ(first.instance, 0);
                EXPECT_EQ(second.instance, 1);
            }
        }
    }
}

TEST(PortMatchingTest, ThirdPortAtConnectedPositionStaysAlone) {
    const auto spec = optical_spec(1);
    auto top = make_component("top", std::make_shared<Technology>());
    // All three ports are at the origin. a pairs with c, the first facing partner. b also faces c,
    // but c is already taken, so b stays unconnected.
    top->references = {place(one_port("a", 0, spec), 0, 0), place(one_port("b", 0, spec), 0, 0),
                       place(one_port("c", 180, spec), 0, 0)};
    std::vector<Reference> instances;
    InstanceMap map;
    build_netlist_instances(*top, instances, map);
    ErrorHandler error;
    const auto summary = summarize_port_connectivity(*top, instances, error);
    ASSERT_EQ(summary.connections.size(), 1u);
    EXPECT_EQ(summary.connections[0].first, (InstancePort{0, "p", 1}));
    EXPECT_EQ(summary.connections[0].second, (InstancePort{2, "p", 1}));
    EXPECT_TRUE(summary.butt_couplings.empty());
    EXPECT_EQ(summary.unconnected_ports, (InstancePortSet{{1, "p", 1}}));
}

TEST(PortMatchingTest, ComponentPortBindsFirstMatchingInstancePort) {
    const auto spec = optical_spec(1);
    auto top = make_component("top", std::make_shared<Technology>());
    top->references = {place(one_port("a", 0, spec), 0, 0),
                       place(one_port("b", 180, spec), 0, 0)};
    // The component port "in" binds to the first matching instance port, a. That uses up a, so a
    // makes no connection with b, and b is left unconnected.
    top->add_port(make_port({0, 0}, 0, 0, spec, true, false), "in");
    std::vector<Reference> instances;
    InstanceMap map;
    build_netlist_instances(*top, instances, map);
    ErrorHandler error;
    const auto summary = summarize_port_connectivity(*top, instances, error);
    ASSERT_EQ(summary.ports.size(), 1u);
    EXPECT_EQ(summary.ports.at({0, "p", 1}), "in");
    EXPECT_TRUE(summary.connections.empty());
    EXPECT_EQ(summary.unconnected_ports, (InstancePortSet{{1, "p", 1}}));
    EXPECT_TRUE(summary.messages.empty());
}

TEST(PortMatchingTest, UnmatchedComponentPortGivesSuppressibleMessage) {
    auto top = make_component("chip", std::make_shared<Technology>());
    // Position (1250000, -300000) is reported in micrometres as (12.5, -3).
    top->add_port(make_port({1250000, -300000}, 0, 0, optical_spec(1), true, false), "out");
    ErrorHandler error;
    const auto summary = summarize_port_connectivity(*top, {}, error);
    ASSERT_EQ(summary.messages.size(), 1u);
    EXPECT_TRUE(summary.messages[0].suppressible);
    EXPECT_EQ(summary.messages[0].text,
              "Port 'out' at (12.5, -3) from component 'chip' does not match any reference "
              "ports and will be ignored.");
    // An unmatched component port gets no binding in summary.ports.
    EXPECT_TRUE(summary.ports.empty());
}

TEST(PortMatchingTest, GaussianPortsFacingEachOtherConnect) {
    auto gaussian = [](double vx) {
        auto mode = std::make_shared<GaussianMode>(2.0, 0.0, 0.0, 1e-3);
        return std::make_shared<Port3D>(Vector3i(0, 0, 0), Vector3d(vx, 0.0, 0.0), mode);
    };
    // Ports at +x and -x connect, while two at +x do not. Either both ports are connected or
    // neither is.
    for (const auto& [vb, expected] : {std::pair(-1.0, 1u), std::pair(1.0, 0u)}) {
        auto a = make_component("a", std::make_shared<Technology>());
        a->add_port3d(gaussian(1.0), "g");
        auto b = make_component("b", std::make_shared<Technology>());
        b->add_port3d(gaussian(vb), "g");
        auto top = make_component("top", std::make_shared<Technology>());
        top->references = {place(a, 0, 0), place(b, 0, 0)};
        std::vector<Reference> instances;
        InstanceMap map;
        build_netlist_instances(*top, instances, map);
        ErrorHandler error;
        const auto summary = summarize_port_connectivity(*top, instances, error);
        EXPECT_EQ(summary.connections.size(), expected) << vb;
        EXPECT_EQ(summary.unconnected_ports.size(), 2 - 2 * expected) << vb;
    }
}

TEST(PortMatchingTest, InstanceTerminalsArePlacedInTheComponentFrame) {
    auto child = make_component("pad", std::make_shared<Technology>());
    auto square = std::make_shared<Rectangle>(Box(Vector2i(0, 0), Vector2i(um, um)), 0.0);
    child->add_terminal(std::make_shared<Terminal>(Layer{1, 0}, square), "t", false, Layer{1, 0});
    auto top = make_component("top", std::make_shared<Technology>());
    auto array = place(child, 10 * um, 0);
    // Two copies spaced 5 um apart starting at 10 um, so the second copy is instance 1 at 15 um.
    array->repetition = {2, 1, {5 * um, 0}};
    top->references = {array};
    std::vector<Reference> instances;
    InstanceMap map;
    build_netlist_instances(*top, instances, map);
    ASSERT_EQ(instances.size(), 2u);
    EXPECT_EQ(map.at({array.get(), 1}), 1u);
    ErrorHandler error;
    const auto summary = summarize_port_connectivity(*top, instances, error);
    ASSERT_EQ(summary.terminal_shapes.size(), 2u);
    EXPECT_EQ(summary.terminal_shapes[1].terminal, (InstanceTerminal{1, "t", "", false}));
    // The 1 um square terminal shifts to 15 to 16 um in x for instance 1.
    EXPECT_EQ(summary.terminal_shapes[1].bounds.min, Vector2i(15 * um, 0));
    EXPECT_EQ(summary.terminal_shapes[1].bounds.max, Vector2i(16 * um, um));
}

TEST(InstanceTerminalTest, OrderPutsBoundaryAndPortTerminalsLast) {
    std::vector<InstanceTerminal> terminals = {
        {-1, "a", "", false}, {0, "a", "p", true}, {1, "a", "", false}, {0, "b", "", false}};
    // Terminals with instance 0 or 1 sort by instance before name, so 0 "b" precedes 1 "a".
    // Instance -1 comes after them, and the entry with "p" and the flag set comes last.
    std::sort(terminals.begin(), terminals.end());
    EXPECT_EQ(terminals[0], (InstanceTerminal{0, "b", "", false}));
    EXPECT_EQ(terminals[1], (InstanceTerminal{1, "a", "", false}));
    EXPECT_EQ(terminals[2], (InstanceTerminal{-1, "a", "", false}));
    EXPECT_EQ(terminals[3], (InstanceTerminal{0, "a", "p", true}));
}

}  // namespace
}  // namespace ostra
