// Virtual connections and declared nets of a component: the netlist instance numbering, editing
// by reference or by instance index, and the resolution that finds broken connections.

#include <algorithm>

#include "component/component.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/port_mode.hpp"
#include "technology/port_spec.hpp"

namespace ostra {

namespace {

// Every field must match, and the reference is compared by pointer identity, not by value.
bool same_member(const VirtualNetMember& a, const VirtualNetMember& b) {
    return a.reference == b.reference && a.repetition_index == b.repetition_index &&
           a.terminal_name == b.terminal_name && a.port_name == b.port_name;
}

// The number of modes of the port at one end of a connection; false when the end is no
// instance of the component or its component has no such port. A planar port wins over a 3D
// port of the same name.
bool resolve_end(const Reference* reference, const std::string& port_name, uint64_t index,
                 const InstanceMap& instances, uint32_t& modes) {
    // get_instance_maps skips references without a component, so a found key rules out unknown
    // references and indexes beyond the repetition. It also guarantees a non-null component for
    // the dereference below.
    if (!reference || !instances.count({reference, index})) return false;
    const Component& component = *reference->component;
    if (auto planar = component.ports.find(port_name); planar != component.ports.end()) {
        // A planar port without a spec invalidates the end instead of falling through to a 3D port
        // of that name.
        if (!planar->second || !planar->second->spec) return false;
        modes = planar->second->spec->num_modes;
        return true;
    }
    if (auto port3d = component.port3ds.find(port_name); port3d != component.port3ds.end()) {
        if (!port3d->second || !port3d->second->mode) return false;
        modes = port3d->second->mode->num_modes();
        return true;
    }
    return false;
}

}  // namespace

// Instances are numbered by reference order, then by repetition index. Example: r0 with a 2 × 1
// repetition, r1 without a component, and r2 single give r0#0 → 0, r0#1 → 1 and r2#0 → 2. If the
// same reference pointer is listed twice, the list gets both entries but emplace keeps the first
// index in the map.
void Component::get_instance_maps(InstanceMap& map, InstanceList& list) const {
    map.clear();
    list.clear();
    map.max_load_factor(1.0f);
    for (const auto& reference : references) {
        if (!reference || !reference->component) continue;
        const uint64_t count = reference->repetition.size();
        for (uint64_t i = 0; i < count; ++i) {
            map.emplace(InstanceKey{reference.get(), i}, list.size());
            list.emplace_back(reference, i);
        }
    }
}

// Connections with an end that is not a current instance are left out without notice, so the
// result can be shorter than virtual_connections. That happens when a reference was removed, its
// component cleared, or its index lies beyond the repetition.
std::vector<std::pair<std::pair<uint64_t, std::string>, std::pair<uint64_t, std::string>>>
Component::virtual_connections_by_instance() const {
    InstanceMap map;
    InstanceList list;
    get_instance_maps(map, list);
    std::vector<std::pair<std::pair<uint64_t, std::string>, std::pair<uint64_t, std::string>>> result;
    for (const auto& connection : virtual_connections) {
        auto a = map.find({connection.reference0.get(), connection.repetition_index0});
        auto b = map.find({connection.reference1.get(), connection.repetition_index1});
        if (a == map.end() || b == map.end()) continue;
        result.push_back({{a->second, connection.port_name0}, {b->second, connection.port_name1}});
    }
    return result;
}

// Only the instance numbers are checked; port names are not, and invalid_virtual_connections
// reports those. Example: with 3 instances, an end numbered 3 gets the warning and adds nothing.
bool Component::add_virtual_connection_by_instance(const std::pair<uint64_t, std::string>& end0,
                                                   const std::pair<uint64_t, std::string>& end1,
                                                   ErrorHandler& error) {
    InstanceMap map;
    InstanceList list;
    get_instance_maps(map, list);
    if (end0.first >= list.size() || end1.first >= list.size()) {
        error.warn("Virtual connection between instances " + std::to_string(end0.first) +
                   " and " + std::to_string(end1.first) + " is invalid for component with " +
                   std::to_string(list.size()) + " valid instances.");
        return false;
    }
    VirtualConnection connection;
    connection.reference0 = list[end0.first].first;
    connection.repetition_index0 = list[end0.first].second;
    connection.port_name0 = end0.second;
    connection.reference1 = list[end1.first].first;
    connection.repetition_index1 = list[end1.first].second;
    connection.port_name1 = end1.second;
    virtual_connections.push_back(std::move(connection));
    return true;
}

// Removes every connection with either end at this reference pointer, port name and index. It
// returns whether anything was removed.
bool Component::remove_virtual_connection(const Reference* reference, const std::string& port_name,
                                          uint64_t repetition_index) {
    const auto at_end = [&](const std::shared_ptr<Reference>& end, const std::string& port,
                            uint64_t index) {
        return end.get() == reference && port == port_name && index == repetition_index;
    };
    const size_t before = virtual_connections.size();
    std::erase_if(virtual_connections, [&](const VirtualConnection& c) {
        return at_end(c.reference0, c.port_name0, c.repetition_index0) ||
               at_end(c.reference1, c.port_name1, c.repetition_index1);
    });
    return virtual_connections.size() != before;
}

// An instance number out of range returns false without a warning, unlike adding.
bool Component::remove_virtual_connection_by_instance(uint64_t instance_index,
                                                      const std::string& port_name) {
    InstanceMap map;
    InstanceList list;
    get_instance_maps(map, list);
    if (instance_index >= list.size()) return false;
    const auto& [reference, repetition_index] = list[instance_index];
    return remove_virtual_connection(reference.get(), port_name, repetition_index);
}

// An end is valid when it resolves to a port, and both ends must carry the same number of modes.
// Example: a 2-mode planar port connected to a 1-mode 3D port is reported. The returned
// connections are copies.
std::vector<VirtualConnection> Component::invalid_virtual_connections() const {
    InstanceMap map;
    InstanceList list;
    get_instance_maps(map, list);
    std::vector<VirtualConnection> result;
    for (const auto& connection : virtual_connections) {
        uint32_t modes0 = 0;
        uint32_t modes1 = 0;
        const bool valid =
            resolve_end(connection.reference0.get(), connection.port_name0,
                        connection.repetition_index0, map, modes0) &&
            resolve_end(connection.reference1.get(), connection.port_name1,
                        connection.repetition_index1, map, modes1) &&
            modes0 == modes1;
        if (!valid) result.push_back(connection);
    }
    return result;
}

// Drops whole nets that contain the member, with all four fields matched.
// remove_virtual_net_member, by contrast, takes out only the member.
bool Component::remove_virtual_net(const VirtualNetMember& member) {
    const size_t before = virtual_nets.size();
    std::erase_if(virtual_nets, [&](const std::vector<VirtualNetMember>& net) {
        return std::any_of(net.begin(), net.end(),
                           [&](const VirtualNetMember& m) { return same_member(m, member); });
    });
    return virtual_nets.size() != before;
}

bool Component::remove_virtual_net_by_instance(uint64_t instance_index,
                                               const std::string& terminal_name,
                                               const std::string& port_name) {
    InstanceMap map;
    InstanceList list;
    get_instance_maps(map, list);
    if (instance_index >= list.size()) return false;
    VirtualNetMember member;
    member.reference = list[instance_index].first;
    member.repetition_index = list[instance_index].second;
    member.terminal_name = terminal_name;
    member.port_name = port_name;
    return remove_virtual_net(member);
}

// The member is taken out of every net. Any net then holding fewer than two members is dropped,
// including nets that were already that small before the call. The result says whether a member
// was removed, not whether a net was dropped.
bool Component::remove_virtual_net_member(const VirtualNetMember& member) {
    bool removed = false;
    for (auto& net : virtual_nets) {
        const size_t before = net.size();
        std::erase_if(net, [&](const VirtualNetMember& m) { return same_member(m, member); });
        removed = removed || net.size() != before;
    }
    std::erase_if(virtual_nets, [](const auto& net) { return net.size() < 2; });
    return removed;
}

}  // namespace ostra
