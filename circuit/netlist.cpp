// Netlist extraction: instances, port matching, virtual connections, terminal naming by shape,
// declared nets and the unconnected-port and dangling-terminal warnings.

#include "circuit/netlist.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "circuit/connectivity.hpp"
#include "circuit/netlist_cache.hpp"
#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/structure.hpp"
#include "core/structure_comparison.hpp"
#include "core/units.hpp"
#include "geometry/boolean.hpp"
#include "technology/layer_spec.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/port_mode.hpp"
#include "technology/port_spec.hpp"
#include "technology/technology.hpp"
#include "technology/terminal.hpp"

namespace ostra {

namespace {

// Builds the quoted port description used in the unconnected-port warning: the port name, the
// centre of the first matching port in micrometres, and the name of the component the instance
// refers to.
std::string port_location(const std::vector<Reference>& instances, const InstancePort& port) {
    std::string text = "'" + port.port_name + "'";
    // An index outside the instance list gives only the quoted name, with no position and no
    // reference part.
    if (port.instance < 0 || static_cast<uint64_t>(port.instance) >= instances.size()) return text;
    const Reference& reference = instances[port.instance];
    auto planar = reference.get_ports(port.port_name);
    if (!planar.empty()) {
        // A planar port is preferred and gives two coordinates; each is converted with
        // to_micrometres and written with format_coordinate's six significant digits.
        text += " at (" + format_coordinate(to_micrometres(planar[0]->center.x())) + ", " +
                format_coordinate(to_micrometres(planar[0]->center.y())) + ")";
    } else {
        // The 3D port is consulted only when no planar port has this name, and its position
        // carries a third coordinate.
        auto ports3d = reference.get_ports3d(port.port_name);
        if (!ports3d.empty()) {
            text += " at (" + format_coordinate(to_micrometres(ports3d[0]->center.x())) + ", " +
                    format_coordinate(to_micrometres(ports3d[0]->center.y())) + ", " +
                    format_coordinate(to_micrometres(ports3d[0]->center[2])) + ")";
        }
    }
    // The reference part is appended even when neither port kind matched, giving text such as
    // "'P1' from reference to 'X'".
    return text + " from reference to '" + reference.component_name() + "'";
}

// Builds the quoted terminal description used in the dangling-terminal warning, adding the owning
// port and the origin of the terminal when known.
std::string terminal_location(const std::vector<Reference>& instances,
                              const InstanceTerminal& terminal) {
    std::string text = "'" + terminal.terminal_name + "'";
    if (terminal.port_owned) text += " of port '" + terminal.port_name + "'";
    // Instance -1 marks a boundary terminal; any other negative index, or one past the end of the
    // list, adds no origin part at all.
    if (terminal.instance == -1) {
        text += " from the component boundary";
    } else if (terminal.instance >= 0 &&
               static_cast<uint64_t>(terminal.instance) < instances.size()) {
        text += " from reference to '" + instances[terminal.instance].component_name() + "'";
    }
    return text;
}

// Emits at most one warning: nothing for an empty list, prefix + item + suffix for one item, or
// many_prefix followed by the comma-joined items and a final period, e.g. "…: 'a', 'b'.".
void report_list(ErrorHandler& error, const std::vector<std::string>& items,
                 const std::string& one_prefix, const std::string& one_suffix,
                 const std::string& many_prefix) {
    if (items.empty()) return;
    if (items.size() == 1) {
        error.warn(one_prefix + items[0] + one_suffix);
        return;
    }
    std::string text = many_prefix;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) text += ", ";
        text += items[i];
    }
    error.warn(text + ".");
}

using PortNameSet = std::set<std::pair<int64_t, std::string>>;

// Marks the ports whose terminals share the net with anything but that port's own instance.
void collect_electrically_connected_ports(const std::vector<InstanceTerminal>& net,
                                          PortNameSet& connected) {
    // Plain terminals and boundary terminals are never marked; only port-owned terminals of
    // instances qualify.
    for (const InstanceTerminal& member : net) {
        if (!member.port_owned || member.instance == -1) continue;
        // The inner scan keeps the flag only while every member is a port-owned terminal of the
        // same instance, so a net {port A of instance 2, port B of instance 2} marks nothing,
        // while {port A of instance 2, plain terminal of instance 3} marks (2, "A").
        bool only_this_instance = true;
        for (const InstanceTerminal& other : net) {
            if (!other.port_owned || other.instance != member.instance) {
                only_this_instance = false;
                break;
            }
        }
        if (!only_this_instance) connected.emplace(member.instance, member.port_name);
    }
}

// Single placements omit the index; with two or more repetitions, index 3 gives "#3 ".
std::string repetition_part(const Reference& reference, uint64_t index) {
    return reference.repetition.size() >= 2 ? "#" + std::to_string(index) + " " : "";
}

// The instance port at one end of a virtual connection; false (with a warning when `warn`)
// for an end that is no instance or names no port of it. A planar port wins over a 3D one.
bool resolve_virtual_endpoint(const std::shared_ptr<Reference>& reference,
                              const std::string& port_name, uint64_t index,
                              const InstanceMap& map, InstancePort& out, bool warn,
                              ErrorHandler& error) {
    // The lookup key is (reference pointer, repetition index), so a null reference, a reference
    // not held by the component, or an index past its repetition count all fall into the
    // invalid-reference branch.
    auto it = reference ? map.find({reference.get(), index}) : map.end();
    if (it == map.end()) {
        if (warn) {
            error.warn("Virtual connection to reference " +
                       (reference ? repetition_part(*reference, index) : std::string()) + "to '" +
                       (reference ? reference->component_name() : std::string()) +
                       "' ignored (invalid reference).");
        }
        return false;
    }
    const auto instance = static_cast<int64_t>(it->second);
    auto planar = reference->get_ports(port_name);
    if (!planar.empty()) {
        // The repetition index selects among the returned planar ports; an index beyond them ends
        // in the port-not-found warning without trying 3D ports.
        if (index < planar.size()) {
            // A planar port without a spec counts as zero modes.
            out = {instance, port_name, planar[index]->spec ? planar[index]->spec->num_modes : 0};
            return true;
        }
    } else {
        auto ports3d = reference->get_ports3d(port_name);
        if (index < ports3d.size()) {
            // A 3D port without a mode likewise counts as zero modes.
            out = {instance, port_name,
                   ports3d[index]->mode ? ports3d[index]->mode->num_modes() : 0};
            return true;
        }
    }
    if (warn) {
        error.warn("Virtual connection to reference " + repetition_part(*reference, index) +
                   "to '" + reference->component_name() + "' at port '" + port_name +
                   "' ignored (port not found).");
    }
    return false;
}

// Resolves both ends and accepts the pair only when their mode counts agree, e.g. 2 and 1 modes
// reject it; because of short-circuiting a failed first end leaves the second unresolved and
// unwarned.
bool resolve_virtual_connection(const VirtualConnection& connection, const InstanceMap& map,
                                InstancePort& first, InstancePort& second, bool warn,
                                ErrorHandler& error) {
    if (!resolve_virtual_endpoint(connection.reference0, connection.port_name0,
                                  connection.repetition_index0, map, first, warn, error) ||
        !resolve_virtual_endpoint(connection.reference1, connection.port_name1,
                                  connection.repetition_index1, map, second, warn, error)) {
        return false;
    }
    if (first.num_modes == second.num_modes) return true;
    if (warn) {
        // Both references are non-null here because both ends resolved through the instance map.
        const Reference& a = *connection.reference0;
        const Reference& b = *connection.reference1;
        error.warn("Virtual connection between reference " +
                   repetition_part(a, connection.repetition_index0) + "to '" +
                   a.component_name() + "' at port '" + connection.port_name0 +
                   "' and reference " + repetition_part(b, connection.repetition_index1) +
                   "to '" + b.component_name() + "' at port '" + connection.port_name1 +
                   "' ignored (ports with different numbers of modes).");
    }
    return false;
}

}  // namespace

// Expands every reference with a component into single-instance copies in reference order and maps
// each (reference, repetition index) to its position; null references and references without a
// component get no instances and no map entries.
void build_netlist_instances(const Component& component, std::vector<Reference>& instances,
                             InstanceMap& map) {
    instances.clear();
    map.clear();
    // With load factor 1.0 and the map reserved for the total repetition count, the emplace loop
    // below never rehashes.
    map.max_load_factor(1.0f);
    uint64_t total = 0;
    for (const auto& reference : component.references) {
        if (reference && reference->component) total += reference->repetition.size();
    }
    instances.reserve(total);
    map.reserve(total);
    for (const auto& reference : component.references) {
        if (!reference || !reference->component) continue;
        const size_t n = instances.size();
        reference->expand_repetition(instances);
        // Maps the k-th instance appended by this reference, e.g. references R with 3 repetitions
        // then S with 1 give {(R,0)→0, (R,1)→1, (R,2)→2, (S,0)→3}.
        for (size_t k = 0; n + k < instances.size(); ++k) {
            map.emplace(InstanceKey{reference.get(), k}, n + k);
        }
    }
}

std::shared_ptr<Terminal> reference_terminal(const Reference& reference,
                                             const std::string& port_name,
                                             const std::string& terminal_name,
                                             uint64_t repetition_index, ErrorHandler& error) {
    if (port_name.empty()) {
        return reference.get_terminal_instance(terminal_name, repetition_index, error);
    }
    // With a port name, only the component's planar port map is searched, so a 3D port name yields
    // null.
    if (!reference.component || repetition_index >= reference.repetition.size()) return nullptr;
    auto it = reference.component->ports.find(port_name);
    if (it == reference.component->ports.end() || !it->second) return nullptr;
    // The offset is computed into a local handler; its failure is copied into `error` only when
    // `error` holds no error yet, so an earlier error message is kept.
    ErrorHandler local;
    const Vector2i offset = reference.repetition.offset(repetition_index, local);
    if (local.level >= ErrorHandler::error) {
        if (error.level < ErrorHandler::error) error.set_error(local.message);
        return nullptr;
    }
    // The placement point is the reference origin plus the repetition offset, e.g. origin (10, 0)
    // and offset (0, 5) give (10, 5).
    const Vector2i translation(reference.origin.x() + offset.x(),
                               reference.origin.y() + offset.y());
    // The port is placed with the reference's reflection, rotation and scaling, its named terminal
    // is taken, and a fresh Terminal copy is returned.
    auto placed = it->second->transformed(translation, reference.x_reflection, reference.rotation,
                                          reference.scaling);
    auto terminal = placed->terminal(terminal_name, error);
    if (!terminal) return nullptr;
    return std::make_shared<Terminal>(*terminal);
}

std::set<Layer> resolve_conductive_layers(const Component& component,
                                          const ConnectivityOptions& options) {
    std::set<Layer> layers;
    // An explicit set replaces the technology's layers entirely; without one and without a
    // technology the set stays empty.
    if (options.conductive_layers) {
        layers = *options.conductive_layers;
    } else if (component.technology) {
        layers = declared_layers(*component.technology, false);
        // Given connected pairs replace the technology's pairs, and both layers of each pair join
        // the set, e.g. declared {1, 2} with pair (2, 3) gives {1, 2, 3}.
        const auto& pairs = options.connected_layers ? *options.connected_layers
                                                     : component.technology->connected_layers;
        for (const auto& [a, b] : pairs) {
            layers.insert(a);
            layers.insert(b);
        }
    }
    // Exclusions apply on every path, so excluding 2 from the example leaves {1, 3}.
    for (const Layer& layer : options.excluded_layers) layers.erase(layer);
    return layers;
}

Netlist get_netlist(const Component& component, ErrorHandler& error, bool warn,
                    bool include_virtual_connections, const ConnectivityOptions& options,
                    bool* uncached) {
    if (uncached) *uncached = false;
    Netlist result;
    InstanceMap instance_map;
    // Instances are built first because both the port summary and every map lookup below refer to
    // them by index.
    build_netlist_instances(component, result.instances, instance_map);

    std::string key;
    // Without a hierarchy key the summary is computed but never stored, and `uncached` is raised.
    const bool keyed = build_hierarchy_key(component, key, false);
    if (!keyed && uncached) *uncached = true;
    auto& cache = netlist_cache();
    // The cache generation is read before the summary is computed and handed to insert with it.
    const uint64_t generation = cache.generation();
    std::shared_ptr<const PortConnectivitySummary> cached = keyed ? cache.find(key) : nullptr;
    if (!cached) {
        // A failure returns a result holding only the instances, with the first error kept in
        // `error`.
        ErrorHandler local;
        auto computed = std::make_shared<const PortConnectivitySummary>(
            summarize_port_connectivity(component, result.instances, local));
        if (local.level >= ErrorHandler::error) {
            if (error.level < ErrorHandler::error) error.set_error(local.message);
            return result;
        }
        // From here on the pointer returned by insert is the one used.
        cached = keyed ? cache.insert(key, std::move(computed), generation) : std::move(computed);
    }
    const PortConnectivitySummary& summary = *cached;

    const std::set<Layer> conductive = resolve_conductive_layers(component, options);
    // With no conductive layers, extraction is skipped and the empty result contributes no nets or
    // shared boundary terminals.
    std::shared_ptr<const ExtractionResult> extraction = std::make_shared<ExtractionResult>();
    if (!conductive.empty()) {
        extraction = extract_connectivity_cached(component, options, error, warn, uncached);
        // A failed extraction returns before any ports or connections are copied.
        if (!extraction) return result;
    }

    result.ports.max_load_factor(summary.ports.max_load_factor());
    result.ports = summary.ports;
    result.connections = summary.connections;
    result.butt_couplings = summary.butt_couplings;
    // These sets are copied because virtual connections change them, while the cached summary is
    // shared and left untouched.
    InstancePortSet connected = summary.connected_ports;
    InstancePortSet unconnected = summary.unconnected_ports;
    for (const SummaryMessage& message : summary.messages) {
        if (warn || !message.suppressible) error.warn(message.text);
    }

    if (include_virtual_connections) {
        for (const VirtualConnection& connection : component.virtual_connections) {
            InstancePort first;
            InstancePort second;
            // Warnings are always enabled here, so rejected virtual connections are reported even
            // when `warn` is false.
            if (!resolve_virtual_connection(connection, instance_map, first, second, true, error)) {
                continue;
            }
            // A virtual connection touching a port already connected, physically or by an earlier
            // virtual connection, is dropped silently, e.g. physical A–B then virtual A–C leaves C
            // unconnected.
            if (connected.count(first) || connected.count(second)) continue;
            result.virtual_connections.emplace_back(first, second);
            unconnected.erase(first);
            unconnected.erase(second);
            connected.insert(first);
            connected.insert(second);
        }
    }

    PortNameSet electrically_connected;
    PortNameSet connected_order;
    // The connected ports as (instance, name) pairs, ignoring mode counts, for the name-only
    // lookups below.
    for (const InstancePort& port : connected) connected_order.emplace(port.instance, port.port_name);
    // Names of boundary terminals seen in any extracted net; shared-net names are additionally
    // matched to instance terminals.
    std::unordered_set<std::string> boundary_in_nets;
    std::unordered_set<std::string> boundary_in_shared_nets;
    for (const auto& extracted : extraction->nets) {
        std::vector<InstanceTerminal> net;
        std::vector<const ExtractedTerminal*> boundary_members;
        std::vector<const ExtractedTerminal*> plain;
        std::vector<const ExtractedTerminal*> owned;
        std::vector<int64_t> plain_index;
        std::vector<int64_t> owned_index;
        for (const ExtractedTerminal& member : extracted) {
            // Boundary members that belong to a port are ignored; a boundary terminal alone in its
            // net becomes a one-member net, otherwise it waits to be paired with an instance
            // terminal of the same net.
            if (member.reference_ordinal == ExtractedTerminal::boundary) {
                if (!member.port_name.empty()) continue;
                boundary_in_nets.insert(member.terminal_name);
                if (extracted.size() == 1) {
                    net.push_back({-1, member.terminal_name, "", false});
                } else {
                    boundary_in_shared_nets.insert(member.terminal_name);
                    boundary_members.push_back(&member);
                }
                continue;
            }
            // An ordinal beyond the reference list aborts with an error, leaving the result partly
            // filled.
            if (member.reference_ordinal >= component.references.size()) {
                error.set_error("Cached connectivity contains an invalid root reference ordinal.");
                return result;
            }
            auto it = instance_map.find(
                {component.references[member.reference_ordinal].get(), member.repetition_index});
            // Members whose reference produced no instance are dropped.
            if (it == instance_map.end()) continue;
            const auto instance = static_cast<int64_t>(it->second);
            const bool port_owned = !member.port_name.empty();
            (port_owned ? owned : plain).push_back(&member);
            (port_owned ? owned_index : plain_index).push_back(instance);
            // Terminals of already connected ports stay matching candidates but are left out of
            // the stored net.
            if (port_owned && connected_order.count({instance, member.port_name})) continue;
            net.push_back({instance, member.terminal_name, member.port_name, port_owned});
        }
        // Plain candidates come before port-owned ones, so the fallback below prefers a plain
        // terminal.
        std::vector<const ExtractedTerminal*> candidates = plain;
        candidates.insert(candidates.end(), owned.begin(), owned.end());
        std::vector<int64_t> candidate_index = plain_index;
        candidate_index.insert(candidate_index.end(), owned_index.begin(), owned_index.end());
        // Empty nets are not stored; the port marking runs before the net is moved away.
        if (!net.empty()) {
            collect_electrically_connected_ports(net, electrically_connected);
            result.nets.push_back(std::move(net));
        }
        // Each candidate can name at most one boundary terminal of this net.
        std::unordered_set<size_t> used;
        for (const ExtractedTerminal* boundary : boundary_members) {
            auto own = component.terminals.find(boundary->terminal_name);
            if (own == component.terminals.end() || !own->second) continue;
            const Terminal& terminal = *own->second;
            auto shape = terminal.structure ? terminal.structure->copy() : nullptr;
            // The accepted candidate is the first unused one on the same routing layer with the
            // same geometry (or neither has a shape); failing that, the first unused candidate is
            // taken whatever its layer.
            std::optional<size_t> fallback;
            std::optional<size_t> accepted;
            for (size_t i = 0; i < candidates.size(); ++i) {
                if (used.count(i)) continue;
                if (!fallback) fallback = i;
                const ExtractedTerminal& c = *candidates[i];
                auto placed = reference_terminal(*component.references[c.reference_ordinal],
                                                 c.port_name, c.terminal_name,
                                                 c.repetition_index, error);
                // Candidates whose terminal cannot be placed are skipped for the exact match but
                // can still be the fallback.
                if (!placed || placed->routing_layer != terminal.routing_layer) continue;
                const bool same =
                    (shape && placed->structure &&
                     structures_same_geometry(*shape, *placed->structure, error)) ||
                    (!shape && !placed->structure);
                if (same) {
                    accepted = i;
                    break;
                }
            }
            if (!accepted) accepted = fallback;
            if (!accepted) continue;
            used.insert(*accepted);
            const ExtractedTerminal& c = *candidates[*accepted];
            // emplace leaves an existing entry for the same instance terminal unchanged.
            result.terminals.emplace(InstanceTerminal{candidate_index[*accepted], c.terminal_name,
                                                      c.port_name, !c.port_name.empty()},
                                     boundary->terminal_name);
        }
    }

    // True when conductive layers were given explicitly, even as an empty set, or when the
    // resolved set is non-empty.
    const bool extracting = options.conductive_layers.has_value() || !conductive.empty();
    // Each summary shape can name at most one component terminal.
    std::vector<bool> taken(summary.terminal_shapes.size(), false);
    for (const auto& [name, terminal] : component.terminals) {
        if (!terminal || !terminal->structure || boundary_in_shared_nets.count(name)) continue;
        // While extracting, terminals on non-conductive layers are skipped without any warning.
        if (extracting && !conductive.count(terminal->routing_layer)) continue;
        auto copy = terminal->structure->copy();
        const Box bounds = copy->bounds(error);
        const Polygon polygon = copy->to_polygon(error);
        bool named = false;
        // A shape matches only when it is untaken, its bounds are exactly equal and its layer
        // agrees; the polygons must then have an empty symmetric difference, that is, cover the
        // same area.
        for (size_t i = 0; i < summary.terminal_shapes.size(); ++i) {
            const InstanceTerminalShape& shape = summary.terminal_shapes[i];
            if (taken[i] || shape.bounds.min != bounds.min || shape.bounds.max != bounds.max ||
                shape.layer != terminal->routing_layer) {
                continue;
            }
            if (!boolean_polygons(polygon, shape.polygon, BooleanOperation::SymmetricDifference)
                     .empty()) {
                continue;
            }
            result.terminals.emplace(shape.terminal, name);
            taken[i] = true;
            named = true;
            break;
        }
        // Terminals already met in an extracted net are not reported; the warning gives the centre
        // of the terminal's bounds.
        if (!named && warn && !boundary_in_nets.count(name)) {
            error.warn("Terminal '" + name + "' at (" +
                       format_coordinate(to_micrometres(half_sum(bounds.min.x(), bounds.max.x()))) +
                       ", " +
                       format_coordinate(to_micrometres(half_sum(bounds.min.y(), bounds.max.y()))) +
                       ") from component '" + component.name +
                       "' does not match any reference terminals and will be ignored.");
        }
    }

    if (include_virtual_connections) {
        for (const auto& declared : component.virtual_nets) {
            std::vector<InstanceTerminal> net;
            bool valid = true;
            for (const VirtualNetMember& member : declared) {
                const bool owned = !member.port_name.empty();
                // An unknown reference or a non-zero boundary repetition index drops this whole
                // declared net with an error, while later nets are still processed.
                if (member.reference) {
                    auto it = instance_map.find({member.reference.get(), member.repetition_index});
                    if (it == instance_map.end()) {
                        error.set_error(
                            "A net references a Reference that is not present in component '" +
                            component.name + "'.");
                        valid = false;
                        break;
                    }
                    net.push_back({static_cast<int64_t>(it->second), member.terminal_name,
                                   member.port_name, owned});
                } else {
                    if (member.repetition_index != 0) {
                        error.set_error(
                            "A component boundary terminal cannot have a repetition index.");
                        valid = false;
                        break;
                    }
                    // Boundary members here may carry a port name, unlike boundary members from
                    // extraction.
                    net.push_back({-1, member.terminal_name, member.port_name, owned});
                }
            }
            if (!valid) continue;
            collect_electrically_connected_ports(net, electrically_connected);
            result.virtual_nets.push_back(std::move(net));
        }
    }

    // Everything below only produces warnings, so it runs only when `warn` is set.
    if (!warn) return result;

    std::vector<std::string> ports;
    // A port still counts as connected when a terminal of it shares a net with another instance or
    // the boundary; the list follows the hash set's order.
    for (const InstancePort& port : unconnected) {
        if (electrically_connected.count({port.instance, port.port_name})) continue;
        ports.push_back(port_location(result.instances, port));
    }
    report_list(error, ports, "Port ", " is not connected and will be ignored.",
                "These ports are not connected and will be ignored: ");

    // Each terminal gets the size of the largest net it belongs to; the ordered map sorts the
    // dangling list plain-first and boundary terminals last.
    std::map<InstanceTerminal, size_t> counts;
    for (const auto* nets : {&result.nets, &result.virtual_nets}) {
        for (const auto& net : *nets) {
            for (const InstanceTerminal& member : net) {
                size_t& count = counts[member];
                if (count < net.size()) count = net.size();
            }
        }
    }
    // A terminal paired with a boundary terminal, and that boundary terminal itself, count as at
    // least 2, so a one-member net whose member is paired is not dangling.
    for (const auto& [terminal, name] : result.terminals) {
        size_t& count = counts[terminal];
        if (count < 2) count = 2;
        size_t& boundary = counts[InstanceTerminal{-1, name, "", false}];
        if (boundary < 2) boundary = 2;
    }
    std::vector<std::string> dangling;
    for (const auto& [terminal, count] : counts) {
        // Port-owned terminals are never reported as dangling.
        if (count < 2 && !terminal.port_owned) {
            dangling.push_back(terminal_location(result.instances, terminal));
        }
    }
    report_list(error, dangling, "Terminal ", " is dangling: it forms a net with no other terminal.",
                "These terminals are dangling, each forming a net with no other terminal: ");
    return result;
}

}  // namespace ostra
