/*
 * Tests how a component numbers the instances of its references and uses those numbers for virtual
 * connections and nets. get_instance_maps lists one entry per array element of each reference that
 * has a component, in reference order, and maps each (reference, repetition index) to its number.
 * The by-instance add and remove calls go through that numbering. Other checks cover which
 * connections count as invalid and how removing a member or a whole net reshapes the net list.
 */
#include <gtest/gtest.h>

#include "component/component.hpp"
#include "core/error_handler.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/port_mode.hpp"
#include "technology/port_spec.hpp"
#include "technology/technology.hpp"

namespace ostra {
namespace {

// A 3D port whose fibre mode carries the given number of modes, so connections can be compared by
// mode count.
std::shared_ptr<Port3D> fiber_port(uint32_t modes) {
    auto mode = std::make_shared<FiberMode>();
    mode->modes = modes;
    return std::make_shared<Port3D>(Vector3i(), Vector3d(1.0, 0.0, 0.0), mode);
}

// `top` holds a reference without component, a 2 x 1 array and a single reference of `child`,
// which has a one-mode planar port "P", a two-mode fibre port "F2" and a one-mode one "F1".
struct Hierarchy {
    // Members are initialised in declaration order, so child exists before top takes its
    // technology.
    std::shared_ptr<Component> child = make_component("child", std::make_shared<Technology>());
    std::shared_ptr<Component> top = make_component("top", child->technology);
    std::shared_ptr<Reference> empty = make_reference(nullptr);
    std::shared_ptr<Reference> array = make_reference(child);
    std::shared_ptr<Reference> single = make_reference(child);

    Hierarchy() {
        auto spec = std::make_shared<PortSpec>("wg", 50000, Vector2i{0, 10000});
        child->add_port(make_port({0, 0}, 0, 0, spec, true, false), "P");
        child->add_port3d(fiber_port(2), "F2");
        child->add_port3d(fiber_port(1), "F1");
        // array becomes two instances 1000 apart, so array holds instances 0 and 1 and single is
        // instance 2.
        array->repetition = {2, 1, {1000, 0}};
        top->references = {empty, array, single};
    }
};

TEST(VirtualConnectionsTest, InstancesSkipReferencesWithoutComponent) {
    Hierarchy h;
    InstanceMap map;
    InstanceList list;
    h.top->get_instance_maps(map, list);
    // empty gives no entry, so the list holds array 0, array 1 and single.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].first, h.array);
    EXPECT_EQ(list[1].second, 1u);
    EXPECT_EQ(map.at({h.single.get(), 0}), 2u);
    // Keys are (reference pointer, repetition index). The null-component reference has no key, and
    // neither does array index 2, past its two columns.
    EXPECT_EQ(map.count({h.empty.get(), 0}), 0u);
    EXPECT_EQ(map.count({h.array.get(), 2}), 0u);
}

TEST(VirtualConnectionsTest, ByInstanceAddsOrWarns) {
    Hierarchy h;
    ErrorHandler error;
    // Instance 1 is array element 1 and instance 2 is single, so both ends resolve.
    EXPECT_TRUE(h.top->add_virtual_connection_by_instance({1, "P"}, {2, "F1"}, error));
    EXPECT_EQ(error.level, ErrorHandler::clean);
    ASSERT_EQ(h.top->virtual_connections.size(), 1u);
    EXPECT_EQ(h.top->virtual_connections[0].reference0, h.array);
    EXPECT_EQ(h.top->virtual_connections[0].repetition_index0, 1u);
    // Instance 3 doesn't exist, so the call returns false with a warning and adds nothing.
    EXPECT_FALSE(h.top->add_virtual_connection_by_instance({0, "P"}, {3, "P"}, error));
    EXPECT_EQ(error.level, ErrorHandler::warning);
    EXPECT_EQ(error.message, "Virtual connection between instances 0 and 3 is invalid for "
                             "component with 3 valid instances.");
    EXPECT_EQ(h.top->virtual_connections.size(), 1u);
    using End = std::pair<uint64_t, std::string>;
    // Maps stored ends back to instance numbers and port names.
    const auto ends = h.top->virtual_connections_by_instance();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].first, End(1, "P"));
    EXPECT_EQ(ends[0].second, End(2, "F1"));
}

TEST(VirtualConnectionsTest, InvalidConnectionsCompareModeCounts) {
    Hierarchy h;
    // The planar port P counts as one mode, so it pairs with F1 but not with F2.
    h.top->virtual_connections = {
        {h.array, "P", 0, h.single, "F1", 0},  // one mode each: valid
        {h.array, "P", 1, h.single, "F2", 0},  // one against two modes
        {h.empty, "P", 0, h.single, "P", 0},   // no component
        {h.array, "P", 2, h.single, "P", 0},   // repetition out of range
        {h.array, "X", 0, h.single, "P", 0},   // no such port
        {h.array, "F2", 0, h.single, "F2", 0},  // two modes each: valid
    };
    // Invalid connections keep their order, so the four faulty ones come out as listed.
    const auto invalid = h.top->invalid_virtual_connections();
    ASSERT_EQ(invalid.size(), 4u);
    EXPECT_EQ(invalid[0].port_name1, "F2");
    EXPECT_EQ(invalid[1].reference0, h.empty);
    EXPECT_EQ(invalid[2].repetition_index0, 2u);
    EXPECT_EQ(invalid[3].port_name0, "X");
}

TEST(VirtualConnectionsTest, RemovalByEndAndByInstance) {
    Hierarchy h;
    h.top->virtual_connections = {
        {h.array, "P", 1, h.single, "P", 0},
        {h.single, "P", 0, h.array, "P", 0},
        {h.array, "P", 0, h.array, "P", 1},
    };
    // There is no instance 3, so nothing matches.
    EXPECT_FALSE(h.top->remove_virtual_connection_by_instance(3, "P"));
    // Instance 2 is single; both connections that touch its P are removed, leaving only the
    // array-to-array one.
    EXPECT_TRUE(h.top->remove_virtual_connection_by_instance(2, "P"));
    ASSERT_EQ(h.top->virtual_connections.size(), 1u);
    // The single's P connection is already gone.
    EXPECT_FALSE(h.top->remove_virtual_connection(h.single.get(), "P", 0));
    EXPECT_TRUE(h.top->remove_virtual_connection(h.array.get(), "P", 1));
    EXPECT_TRUE(h.top->virtual_connections.empty());
}

TEST(VirtualConnectionsTest, NetRemovals) {
    Hierarchy h;
    const VirtualNetMember gnd{nullptr, "GND", 0, ""};
    const VirtualNetMember pad{h.array, "T", 1, ""};
    const VirtualNetMember other{h.single, "T", 0, "P"};
    h.top->virtual_nets = {{gnd, pad}, {gnd, pad, other}, {pad, other}};
    // Removing gnd leaves {pad}, {pad, other} and {pad, other}; the net left with one member is
    // dropped, so two nets of two remain.
    EXPECT_TRUE(h.top->remove_virtual_net_member(gnd));
    ASSERT_EQ(h.top->virtual_nets.size(), 2u);
    EXPECT_EQ(h.top->virtual_nets[0].size(), 2u);
    EXPECT_FALSE(h.top->remove_virtual_net_member(gnd));
    // other has "P" as its last field, so an empty one doesn't match.
    EXPECT_FALSE(h.top->remove_virtual_net_by_instance(2, "T", ""));
    // Removing other leaves both nets as pad alone, and both are dropped.
    EXPECT_TRUE(h.top->remove_virtual_net_by_instance(2, "T", "P"));
    EXPECT_TRUE(h.top->virtual_nets.empty());
    h.top->virtual_nets = {{gnd, pad}, {pad, other}};
    // remove_virtual_net drops each net that contains pad, here both, so a second call finds none.
    EXPECT_TRUE(h.top->remove_virtual_net(pad));
    EXPECT_TRUE(h.top->virtual_nets.empty());
    EXPECT_FALSE(h.top->remove_virtual_net(pad));
}

}  // namespace
}  // namespace ostra
