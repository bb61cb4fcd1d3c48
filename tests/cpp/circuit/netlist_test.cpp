/*
 * Tests netlist extraction from placed references and the promotion of unconnected reference ports
 * to component ports. TwoGuides builds a straight waveguide with an input port and an output port,
 * then places copies of it in a top component so tests can lay references end to end or apart.
 * get_netlist reports physical connections, virtual connections and virtual nets, with warnings
 * and errors going through an ErrorHandler. Its third argument turns on the open-port warning and
 * its fourth keeps virtual connections. disconnected_reference_ports lists the free ports, and
 * add_reference_ports adds them to the top component in position order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "circuit/netlist.hpp"
#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/error_handler.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/port_mode.hpp"
#include "technology/port_spec.hpp"
#include "technology/technology.hpp"

namespace ostra {
namespace {

// Database units per micrometre; warnings print positions in micrometres, so 20 * um shows as (20,
// 0).
constexpr int64_t um = 100000;

// A straight waveguide "wg" with optical ports "in" at (0, 0) and "out" at (10, 0).
struct TwoGuides {
    std::shared_ptr<PortSpec> spec = std::make_shared<PortSpec>(
        "wg", 50000, Vector2i{0, 10000}, 0, 1, 0, Polarization::none, 0.0);
    std::shared_ptr<Component> wg = make_component("wg", std::make_shared<Technology>());
    std::shared_ptr<Component> top = make_component("top", wg->technology);

    TwoGuides() {
        wg->add_port(make_port({0, 0}, 0, 0, spec, true, false), "in");
        // The output faces the opposite way from the input (180 versus 0), so one guide's output
        // meets the next guide's input when the two abut.
        wg->add_port(make_port({10 * um, 0}, 180, 0, spec, true, false), "out");
    }
    // Places a guide at x on the axis, adds it to top, and returns the reference so tests can name
    // it in virtual connections.
    std::shared_ptr<Reference> place(int64_t x) {
        auto reference = std::make_shared<Reference>(wg, Vector2i(x, 0), 0.0, 1.0, false);
        top->references.push_back(reference);
        return reference;
    }
};

TEST(NetlistTest, ChainConnectsAndWarnsAboutOpenEnds) {
    TwoGuides g;
    g.place(0);
    // The second guide starts where the first ends, so the first guide's out meets the second
    // guide's in at 10 um.
    g.place(10 * um);
    ErrorHandler error;
    const Netlist netlist = get_netlist(*g.top, error, true, true, ConnectivityOptions(), nullptr);
    ASSERT_EQ(netlist.instances.size(), 2u);
    ASSERT_EQ(netlist.connections.size(), 1u);
    EXPECT_EQ(netlist.connections[0].first, (InstancePort{0, "out", 1}));
    EXPECT_EQ(netlist.connections[0].second, (InstancePort{1, "in", 1}));
    // The two outer ends stay open, and both are reported in one warning.
    ASSERT_EQ(error.warnings.size(), 1u);
    EXPECT_EQ(error.warnings[0].rfind("These ports are not connected and will be ignored: ", 0), 0u);
    EXPECT_NE(error.warnings[0].find("'in' at (0, 0) from reference to 'wg'"), std::string::npos);
    EXPECT_NE(error.warnings[0].find("'out' at (20, 0) from reference to 'wg'"), std::string::npos);

    ErrorHandler quiet;
    // With the third argument false, no open-port warning is produced.
    get_netlist(*g.top, quiet, false, true, ConnectivityOptions(), nullptr);
    EXPECT_EQ(quiet.level, ErrorHandler::clean);
}

TEST(NetlistTest, VirtualConnectionsTakeFreePortsOnce) {
    TwoGuides g;
    auto a = g.place(0);
    // The guides are 50 um apart, so nothing connects physically and only virtual connections can
    // link them.
    auto b = g.place(50 * um);
    // Both entries use a's out; the second finds that port already taken and is dropped.
    g.top->virtual_connections = {{a, "out", 0, b, "in", 0}, {a, "out", 0, b, "out", 0}};
    ErrorHandler error;
    const Netlist netlist = get_netlist(*g.top, error, true, true, ConnectivityOptions(), nullptr);
    ASSERT_EQ(netlist.virtual_connections.size(), 1u);
    EXPECT_EQ(netlist.virtual_connections[0].second, (InstancePort{1, "in", 1}));
    ASSERT_EQ(error.warnings.size(), 1u);
    // a's out is used by the kept virtual connection, so it is not among the open ports warned
    // about.
    EXPECT_EQ(error.warnings[0].find("'out' at (10"), std::string::npos);

    ErrorHandler off;
    // With the fourth argument false, virtual connections are left out.
    const Netlist plain = get_netlist(*g.top, off, true, false, ConnectivityOptions(), nullptr);
    EXPECT_TRUE(plain.virtual_connections.empty());
}

TEST(NetlistTest, VirtualConnectionWarningsNameTheRepetition) {
    TwoGuides g;
    auto array = g.place(0);
    // A 2 by 1 array with 50 um spacing; the connection's third field, 1, is named in the warning
    // as reference #1.
    array->repetition = {2, 1, {50 * um, 0}};
    // Port "x" does not exist on wg, so the connection is dropped with a warning.
    g.top->virtual_connections = {{array, "x", 1, array, "in", 0}};
    ErrorHandler error;
    get_netlist(*g.top, error, false, true, ConnectivityOptions(), nullptr);
    ASSERT_EQ(error.warnings.size(), 1u);
    EXPECT_EQ(error.warnings[0],
              "Virtual connection to reference #1 to 'wg' at port 'x' ignored (port not found).");
}

TEST(NetlistTest, DeclaredNetWithForeignReferenceIsLeftOut) {
    TwoGuides g;
    auto a = g.place(0);
    auto stranger = std::make_shared<Reference>(g.wg, Vector2i(0, 0), 0.0, 1.0, false);
    // The first net names a reference that is not placed in top; nullptr marks the top component's
    // own terminal.
    g.top->virtual_nets = {{{stranger, "t", 0, ""}, {nullptr, "T", 0, ""}},
                           {{a, "t", 0, ""}, {nullptr, "T", 0, ""}}};
    ErrorHandler error;
    const Netlist netlist = get_netlist(*g.top, error, false, true, ConnectivityOptions(), nullptr);
    EXPECT_EQ(error.level, ErrorHandler::error);
    EXPECT_EQ(error.message,
              "A net references a Reference that is not present in component 'top'.");
    // The bad net is dropped and the good one kept, while the error is still raised.
    ASSERT_EQ(netlist.virtual_nets.size(), 1u);
    EXPECT_EQ(netlist.virtual_nets[0][0], (InstanceTerminal{0, "t", "", false}));
    // The top component's own terminal gets instance index -1.
    EXPECT_EQ(netlist.virtual_nets[0][1], (InstanceTerminal{-1, "T", "", false}));
}

TEST(ReferencePortsTest, DisconnectedPortsBecomeComponentPortsInPositionOrder) {
    TwoGuides g;
    g.place(0);
    g.place(10 * um);
    ErrorHandler error;
    std::vector<std::shared_ptr<Port>> ports;
    std::vector<std::shared_ptr<Port3D>> ports3d;
    // The two outer ends of the chain are free, and the guides have no 3D ports.
    disconnected_reference_ports(*g.top, ports, ports3d, error);
    EXPECT_EQ(ports.size(), 2u);
    EXPECT_TRUE(ports3d.empty());

    ComponentVisitSet visited;
    const auto names = add_reference_ports(*g.top, false, nullptr, visited, error);
    // Names follow position order: the port at x = 0 becomes P0 and the one at 20 um becomes P1.
    EXPECT_EQ(names, (std::vector<std::string>{"P0", "P1"}));
    EXPECT_EQ(g.top->ports.at("P0")->center, Vector2i(0, 0));
    EXPECT_EQ(g.top->ports.at("P1")->center, Vector2i(20 * um, 0));
    EXPECT_EQ(error.level, ErrorHandler::clean);
    // A second call with the same visit set adds no ports.
    EXPECT_TRUE(add_reference_ports(*g.top, false, nullptr, visited, error).empty());
}

TEST(ReferencePortsTest, ThreeDimensionalPortsMergeByPosition) {
    auto child = make_component("child", std::make_shared<Technology>());
    auto spec = std::make_shared<PortSpec>("wg", 50000, Vector2i{0, 10000}, 0, 1, 0,
                                           Polarization::none, 0.0);
    child->add_port(make_port({0, 0}, 0, 0, spec, true, false), "a");
    child->add_port(make_port({10 * um, 0}, 0, 0, spec, true, false), "b");
    // Two 3D ports, at z = 0 and z = -1 um, sit beside the 2D ports at x = 0 and x = 10 um.
    child->add_port3d(std::make_shared<Port3D>(Vector3i(0, 0, 0), Vector3d(1.0, 0.0, 0.0),
                                               std::make_shared<GaussianMode>(2.0, 0, 0, 1e-3)),
                      "g");
    child->add_port3d(std::make_shared<Port3D>(Vector3i(0, 0, -um), Vector3d(1.0, 0.0, 0.0),
                                               std::make_shared<GaussianMode>(2.0, 0, 0, 1e-3)),
                      "h");
    auto top = make_component("top", child->technology);
    top->references = {std::make_shared<Reference>(child, Vector2i(0, 0), 0.0, 1.0, false)};
    ErrorHandler error;
    ComponentVisitSet visited;
    const auto names = add_reference_ports(*top, false, nullptr, visited, error);
    // The expected order is the 3D port at z = -1 um, the 2D port at the origin, the 3D port at z
    // = 0, then the 2D port at 10 um.
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(top->port3ds.at(names[0])->center[2], -um);
    EXPECT_EQ(top->ports.at(names[1])->center, Vector2i(0, 0));
    EXPECT_EQ(top->port3ds.at(names[2])->center[2], 0);
    EXPECT_EQ(top->ports.at(names[3])->center, Vector2i(10 * um, 0));
}

}  // namespace
}  // namespace ostra
