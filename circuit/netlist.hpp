#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/box.hpp"
#include "core/error_handler.hpp"
#include "core/layer.hpp"
#include "geometry/polygon.hpp"
#include "technology/technology.hpp"

namespace ostra {

class Terminal;

// One port of one netlist instance.
struct InstancePort {
    int64_t instance = 0;
    std::string port_name;
    uint32_t num_modes = 0;

    friend bool operator==(const InstancePort&, const InstancePort&) = default;
    // By index, then name (byte-wise), then number of modes.
    friend bool operator<(const InstancePort& a, const InstancePort& b) {
        if (a.instance != b.instance) return a.instance < b.instance;
        if (a.port_name != b.port_name) return a.port_name < b.port_name;
        return a.num_modes < b.num_modes;
    }
};

struct InstancePortHash {
    size_t operator()(const InstancePort& p) const {
        size_t h = std::hash<std::string>()(p.port_name);
        h ^= std::hash<int64_t>()(p.instance) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h ^= std::hash<uint32_t>()(p.num_modes) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        return h;
    }
};

// One terminal of one netlist instance; instance -1 is a terminal of the component itself (a
// boundary terminal). `port_owned` is true exactly when the port name is not empty.
struct InstanceTerminal {
    int64_t instance = -1;
    std::string terminal_name;
    std::string port_name;
    bool port_owned = false;

    friend bool operator==(const InstanceTerminal&, const InstanceTerminal&) = default;
    // Plain before port-owned, then instance as unsigned (boundary last), terminal name, and
    // for port-owned terminals the port name.
    friend bool operator<(const InstanceTerminal& a, const InstanceTerminal& b) {
        if (a.port_owned != b.port_owned) return !a.port_owned;
        const auto ia = static_cast<uint64_t>(a.instance);
        const auto ib = static_cast<uint64_t>(b.instance);
        if (ia != ib) return ia < ib;
        if (a.terminal_name != b.terminal_name) return a.terminal_name < b.terminal_name;
        if (a.port_owned) return a.port_name < b.port_name;
        return false;
    }
};

struct InstanceTerminalHash {
    size_t operator()(const InstanceTerminal& t) const {
        size_t h = std::hash<std::string>()(t.terminal_name);
        h ^= std::hash<std::string>()(t.port_name) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h ^= std::hash<int64_t>()(t.instance) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        return h;
    }
};

using InstancePortPair = std::pair<InstancePort, InstancePort>;
using InstancePortSet = std::unordered_set<InstancePort, InstancePortHash>;

// The circuit view of one component: its instances (single-instance copies of its references,
// one per repetition index, position = instance index) and how they connect.
struct Netlist {
    std::vector<Reference> instances;
    // Instance ports standing for the component's own ports, by netlist port name.
    std::unordered_map<InstancePort, std::string, InstancePortHash> ports;
    // Instance terminals standing for the component's own terminals, by terminal name.
    std::unordered_map<InstanceTerminal, std::string, InstanceTerminalHash> terminals;
    std::vector<InstancePortPair> connections;
    std::vector<InstancePortPair> butt_couplings;
    std::vector<InstancePortPair> virtual_connections;
    std::vector<std::vector<InstanceTerminal>> nets;
    std::vector<std::vector<InstanceTerminal>> virtual_nets;
};

// Options of one conductor extraction. Absent optional sets come from the technology.
struct ConnectivityOptions {
    std::optional<std::set<Layer>> conductive_layers;
    // Pairs are stored with the smaller layer first.
    std::optional<std::set<LayerPair>> connected_layers;
    std::optional<std::set<Layer>> device_layers;
    std::set<Layer> excluded_layers;
    std::set<LayerPair> excluded_layer_connections;
    bool connect_by_abutment = true;
    // Compared by object identity.
    std::set<std::shared_ptr<Component>> black_boxes;
    std::set<std::shared_ptr<Component>> conductive_components;
};

// One terminal of one instance placed in the component's frame.
struct InstanceTerminalShape {
    InstanceTerminal terminal;
    Layer layer;
    Polygon polygon;
    Box bounds;
};

struct SummaryMessage {
    std::string text;
    // Reported only when warnings are not suppressed.
    bool suppressible = false;
};

// Port-level connectivity of a component's instances; immutable once made.
struct PortConnectivitySummary {
    std::unordered_map<InstancePort, std::string, InstancePortHash> ports;
    std::vector<InstancePortPair> connections;
    std::vector<InstancePortPair> butt_couplings;
    InstancePortSet connected_ports;
    InstancePortSet unconnected_ports;
    std::vector<InstanceTerminalShape> terminal_shapes;
    std::vector<SummaryMessage> messages;
};

// The single-instance copies of the component's references (position = instance index) and
// the map from (reference, repetition index) to instance index; both are filled afresh.
void build_netlist_instances(const Component& component, std::vector<Reference>& instances,
                             InstanceMap& map);

// Port matching over the instances. Warnings go into the summary's messages; only a failure
// reaches `error`, and the summary is then incomplete.
PortConnectivitySummary summarize_port_connectivity(const Component& component,
                                                    const std::vector<Reference>& instances,
                                                    ErrorHandler& error);

// The terminal of one instance in the frame of the component holding the reference: the
// component's terminal (empty port name) or the named profile terminal of its planar port.
// Null when there is none or the repetition index is out of range.
std::shared_ptr<Terminal> reference_terminal(const Reference& reference,
                                             const std::string& port_name,
                                             const std::string& terminal_name,
                                             uint64_t repetition_index, ErrorHandler& error);

// The conductive layer set of an extraction: explicit layers, else the technology's conductive
// layers and the layers of its (or the given) connected pairs; excluded layers removed.
std::set<Layer> resolve_conductive_layers(const Component& component,
                                          const ConnectivityOptions& options);

// The netlist of the component. `warn` enables the suppressible warnings; `uncached` (when
// given) is cleared on entry. On failure the result is partly filled.
Netlist get_netlist(const Component& component, ErrorHandler& error, bool warn,
                    bool include_virtual_connections, const ConnectivityOptions& options,
                    bool* uncached);

// Placed copies of the reference ports that take part in no connection, butt coupling or
// virtual connection and stand for no port of the component.
void disconnected_reference_ports(const Component& component,
                                  std::vector<std::shared_ptr<Port>>& ports,
                                  std::vector<std::shared_ptr<Port3D>>& ports3d,
                                  ErrorHandler& error);

using ComponentVisitSet = std::set<std::shared_ptr<Component>>;

// Adds the disconnected reference ports to the component in position order (optionally first
// in every referenced component, each once) and gives a component without an active model a
// deep copy of `model`. Returns the names of the ports added to this component.
std::vector<std::string> add_reference_ports(Component& component, bool include_dependencies,
                                             const std::shared_ptr<Model>& model,
                                             ComponentVisitSet& visited, ErrorHandler& error);

// A double as six significant digits in general notation (as a stream writes it by default).
std::string format_coordinate(double value);

}  // namespace ostra
