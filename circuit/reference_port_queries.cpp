// Reference ports that take part in no connection, and turning them into component ports.

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "circuit/model.hpp"
#include "circuit/netlist.hpp"
#include "component/component.hpp"
#include "core/deep_copy_memo.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/port_mode.hpp"
#include "technology/port_spec.hpp"

namespace ostra {

namespace {

// True when the name in either the optical or the electrical active-model field finds a non-null
// entry in the component's model map; a name with no entry, or an entry holding null, does not
// count.
bool has_active_model(const Component& component) {
    for (const std::string* name :
         {&component.active_optical_model_name, &component.active_electrical_model_name}) {
        auto it = component.models.find(*name);
        if (it != component.models.end() && it->second) return true;
    }
    return false;
}

}  // namespace

// Appends to the two vectors, without clearing them, a copy of every placed port of every netlist
// instance that appears neither among the netlist's named ports nor at either end of any of its
// three link lists.
void disconnected_reference_ports(const Component& component,
                                  std::vector<std::shared_ptr<Port>>& ports,
                                  std::vector<std::shared_ptr<Port3D>>& ports3d,
                                  ErrorHandler& error) {
    // A component without references has no instance ports, so the netlist is not built and the
    // vectors are left as they were.
    if (component.references.empty()) return;
    const Netlist netlist = get_netlist(component, error, false, true, ConnectivityOptions(),
                                        nullptr);
    // Entries are keyed by instance index, port name and mode count, so a placed port counts as
    // connected only when all three match what the netlist recorded.
    std::set<InstancePort> connected;
    for (const auto& [port, name] : netlist.ports) connected.insert(port);
    // Both ends of every pair in the connection, butt-coupling and virtual-connection lists are
    // marked, so a port linked in any of the three is skipped below.
    for (const auto* pairs :
         {&netlist.connections, &netlist.butt_couplings, &netlist.virtual_connections}) {
        for (const auto& [a, b] : *pairs) {
            connected.insert(a);
            connected.insert(b);
        }
    }
    for (size_t i = 0; i < netlist.instances.size(); ++i) {
        const Reference& instance = netlist.instances[i];
        // The instance's position in the netlist is the index the netlist uses in its own keys, so
        // the loop counter is reused as that index.
        const auto index = static_cast<int64_t>(i);
        for (const auto& [name, placed] : instance.get_all_ports()) {
            for (const auto& port : placed) {
                // A port without a specification is looked up with zero modes, so it matches only
                // an entry that the netlist also recorded with zero modes.
                const uint32_t modes = port->spec ? port->spec->num_modes : 0;
                if (!connected.count({index, name, modes})) {
                    // A new Port is copy-constructed, so the component receives its own object
                    // rather than the one placed in the reference.
                    ports.push_back(std::make_shared<Port>(*port));
                }
            }
        }
        for (const auto& [name, placed] : instance.get_all_ports3d()) {
            for (const auto& port : placed) {
                // As for planar ports: a 3D port with no mode is looked up with zero modes.
                const uint32_t modes = port->mode ? port->mode->num_modes() : 0;
                if (!connected.count({index, name, modes})) {
                    ports3d.push_back(std::make_shared<Port3D>(*port));
                }
            }
        }
    }
}

// Adds the unconnected reference ports of `component` as its own ports and returns their new names
// in the order they were added. With `include_dependencies`, referenced components are handled
// first, depth first, and their returned names are discarded.
std::vector<std::string> add_reference_ports(Component& component, bool include_dependencies,
                                             const std::shared_ptr<Model>& model,
                                             ComponentVisitSet& visited, ErrorHandler& error) {
    if (include_dependencies) {
        for (const auto& reference : component.references) {
            if (!reference || !reference->component) continue;
            // `visited` is shared by the whole recursion, so a component referenced several times,
            // or at several depths, is processed once; the top-level component is not inserted
            // here.
            if (!visited.insert(reference->component).second) continue;
            add_reference_ports(*reference->component, true, model, visited, error);
        }
    }
    DeepCopyMemo memo;
    // Only a component without an active optical or electrical model receives a copy of `model`. A
    // failed copy returns an empty list before any port is added, and sets the error only if no
    // error of that level is already recorded.
    if (model && !has_active_model(component)) {
        auto copy = model->copy(true, memo);
        if (!copy) {
            if (error.level < ErrorHandler::error) error.set_error("Error copying model.");
            return {};
        }
        component.add_model_auto(copy, true, true);
    }
    std::vector<std::shared_ptr<Port>> ports;
    std::vector<std::shared_ptr<Port3D>> ports3d;
    disconnected_reference_ports(component, ports, ports3d, error);
    // The stable sort keeps netlist order among ports at the same x and y.
    std::stable_sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) {
        return std::pair(a->center.x(), a->center.y()) < std::pair(b->center.x(), b->center.y());
    });
    std::stable_sort(ports3d.begin(), ports3d.end(), [](const auto& a, const auto& b) {
        return std::tuple(a->center.x(), a->center.y(), a->center[2]) <
               std::tuple(b->center.x(), b->center.y(), b->center[2]);
    });
    std::vector<std::string> names;
    size_t p = 0;
    size_t q = 0;
    // A two-way merge of the sorted lists. A 3D port goes first when it has a smaller x, the same
    // x and a smaller y, or the same x and y and a negative z. For example, planar (1, 2) against
    // 3D (1, 2, −0.5) takes the 3D port first, but against 3D (1, 2, 0) it takes the planar port
    // first.
    while (p < ports.size() && q < ports3d.size()) {
        const auto& planar = ports[p]->center;
        const auto& solid = ports3d[q]->center;
        const bool take3d = solid.x() < planar.x() ||
                            (solid.x() == planar.x() && solid.y() < planar.y()) ||
                            (solid.x() == planar.x() && solid.y() == planar.y() && solid[2] < 0);
        if (take3d) {
            names.push_back(component.add_port3d_auto(ports3d[q++]));
        } else {
            names.push_back(component.add_port_auto(ports[p++]));
        }
    }
    while (p < ports.size()) names.push_back(component.add_port_auto(ports[p++]));
    while (q < ports3d.size()) names.push_back(component.add_port3d_auto(ports3d[q++]));
    return names;
}

}  // namespace ostra
