// Port matching: which instance ports stand for the component's ports, which pairs connect or
// butt-couple, which stay alone, and the instance terminals placed in the component's frame.

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "circuit/netlist.hpp"
#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/structure.hpp"
#include "core/units.hpp"
#include "geometry/transform.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/port_mode.hpp"
#include "technology/port_spec.hpp"
#include "technology/terminal.hpp"

namespace ostra {

namespace {

// An instance port, identified by instance index, port name and mode count, together with the port
// placed in the component's frame.
struct PlanarCandidate {
    InstancePort key;
    std::shared_ptr<Port> port;
};

struct Candidate3D {
    InstancePort key;
    std::shared_ptr<Port3D> port;
};

// Ordered so that positions are visited in a fixed order.
using PlanarIndex = std::map<std::array<int64_t, 2>, std::vector<PlanarCandidate>>;
using Index3D = std::map<std::array<int64_t, 3>, std::vector<Candidate3D>>;

void forward_warnings(const ErrorHandler& local, PortConnectivitySummary& summary) {
    // Warnings become messages flagged false; the unmatched-port messages below use true.
    for (const std::string& w : local.warnings) summary.messages.push_back({w, false});
}

// True (with the failure moved into `error`) when the local handler holds an error.
bool failed(const ErrorHandler& local, ErrorHandler& error) {
    // Only the first error is moved: an error already in `error` is kept.
    if (local.level < ErrorHandler::error) return false;
    if (error.level < ErrorHandler::error) error.set_error(local.message);
    return true;
}

void add_shape(const InstanceTerminal& terminal, const Terminal& placed, ErrorHandler& local,
               PortConnectivitySummary& summary) {
    // Terminals without a structure have no shape; polygon and bounds come from the placed
    // structure, with their errors collected in `local`.
    if (!placed.structure) return;
    InstanceTerminalShape shape;
    shape.terminal = terminal;
    shape.layer = placed.routing_layer;
    shape.polygon = placed.structure->to_polygon(local);
    shape.bounds = placed.structure->bounds(local);
    summary.terminal_shapes.push_back(std::move(shape));
}

// Binds the component port `name` to the first matching instance port at `position` of `index`,
// which leaves the index; false when none matches.
template <class Index, class PortType>
bool bind_component_port(Index& index, const typename Index::key_type& position,
                         const std::string& name, const PortType& port,
                         PortConnectivitySummary& summary) {
    // Only instance ports whose centre has exactly the same integer coordinates are tried; the
    // matched candidate is erased, so it cannot bind to a second component port nor take part in
    // the pairing.
    auto it = index.find(position);
    if (it == index.end()) return false;
    auto& list = it->second;
    for (auto c = list.begin(); c != list.end(); ++c) {
        if (!PortType::matches(port, *c->port)) continue;
        summary.ports.emplace(c->key, name);
        summary.connected_ports.insert(c->key);
        list.erase(c);
        return true;
    }
    return false;
}

bool faces(const Port& a, const Port& b) {
    // Both ports must be electrical or both not, and a's input direction minus 180 must be
    // congruent to b's modulo 360: directions 90 and 270 face each other, 90 and 90 do not.
    return a.is_electrical() == b.is_electrical() &&
           is_congruent(a.input_direction - 180.0, b.input_direction, 360.0);
}

}  // namespace

std::string format_coordinate(double value) {
    std::ostringstream s;
    // Default stream formatting, six significant digits.
    s << value;
    return s.str();
}

PortConnectivitySummary summarize_port_connectivity(const Component& component,
                                                    const std::vector<Reference>& instances,
                                                    ErrorHandler& error) {
    // Three phases share the indexes: collection places every instance port, component-port
    // binding removes matched candidates, and pairing consumes what remains at each position. An
    // error returns the summary built so far.
    PortConnectivitySummary summary;
    PlanarIndex planar;
    Index3D index3d;

    // Collection.
    for (size_t i = 0; i < instances.size(); ++i) {
        const Reference& reference = instances[i];
        // References without a component or with zero rows or columns contribute nothing;
        // otherwise only the reference's own transform is applied, and the instance is numbered by
        // its position in `instances`.
        if (!reference.component || reference.repetition.columns == 0 ||
            reference.repetition.rows == 0) {
            continue;
        }
        const Component& child = *reference.component;
        const auto instance = static_cast<int64_t>(i);
        for (const auto& [name, port] : child.ports) {
            if (!port) continue;
            auto placed = port->transformed(reference.origin, reference.x_reflection,
                                            reference.rotation, reference.scaling);
            // The key's mode count comes from the port's spec, or is 0 without one.
            InstancePort key{instance, name, placed->spec ? placed->spec->num_modes : 0};
            planar[{placed->center.x(), placed->center.y()}].push_back({key, placed});
            ErrorHandler local;
            for (const auto& [terminal_name, terminal] : placed->terminals(local)) {
                if (!terminal) continue;
                // Port terminals are recorded with the port name and true; the component's plain
                // terminals below use an empty port name and false.
                add_shape({instance, terminal_name, name, true}, *terminal, local, summary);
            }
            // Each planar port has its own handler, so its warnings are forwarded once and its
            // first error stops the collection.
            if (failed(local, error)) return summary;
            forward_warnings(local, summary);
        }
        for (const auto& [name, port] : child.port3ds) {
            if (!port) continue;
            auto placed = port->transformed(reference.origin, reference.x_reflection,
                                            reference.rotation, reference.scaling);
            InstancePort key{instance, name, placed->mode ? placed->mode->num_modes() : 0};
            index3d[{placed->center.x(), placed->center.y(), placed->center[2]}].push_back(
                {key, placed});
        }
        // One handler covers all plain terminals of this reference.
        ErrorHandler local;
        for (const auto& [name, terminal] : child.terminals) {
            if (!terminal || !terminal->structure) continue;
            auto placed = terminal->transformed(reference.origin, reference.x_reflection, local,
                                                reference.rotation, reference.scaling);
            if (placed) add_shape({instance, name, "", false}, *placed, local, summary);
        }
        if (failed(local, error)) return summary;
        forward_warnings(local, summary);
    }

    // The component's own ports bind to the first matching instance port at their centre.
    for (const auto& [name, port] : component.ports) {
        if (!port) continue;
        // The component port's centre is looked up in the same index as the placed instance ports,
        // so a binding needs identical coordinates in the component's frame.
        if (!bind_component_port(planar, {port->center.x(), port->center.y()}, name, *port,
                                 summary)) {
            summary.messages.push_back(
                {"Port '" + name + "' at (" + format_coordinate(to_micrometres(port->center.x())) +
                     ", " + format_coordinate(to_micrometres(port->center.y())) +
                     ") from component '" + component.name +
                     "' does not match any reference ports and will be ignored.",
                 true});
        }
    }
    for (const auto& [name, port] : component.port3ds) {
        if (!port) continue;
        if (!bind_component_port(index3d, {port->center.x(), port->center.y(), port->center[2]},
                                 name, *port, summary)) {
            summary.messages.push_back(
                {"Port3D '" + name + "' at (" +
                     format_coordinate(to_micrometres(port->center.x())) + ", " +
                     format_coordinate(to_micrometres(port->center.y())) + ", " +
                     format_coordinate(to_micrometres(port->center[2])) + ") from component '" +
                     component.name + "' does not match any reference ports and will be ignored.",
                 true});
        }
    }

    // Planar connections, then butt couplings among the leftovers of each position.
    summary.connections.reserve(planar.size());
    // Greedy pairing in insertion order: each port pairs with the first later port it connects to.
    // Example: with A, B, C at one point and only A connected to C, A and C form a connection and
    // B moves to the leftovers.
    for (auto& [position, list] : planar) {
        std::vector<PlanarCandidate> leftovers;
        while (!list.empty()) {
            PlanarCandidate first = std::move(list.front());
            list.erase(list.begin());
            bool paired = false;
            for (auto c = list.begin(); c != list.end(); ++c) {
                if (!Port::is_connected_to(*first.port, *c->port)) continue;
                summary.connections.emplace_back(first.key, c->key);
                summary.connected_ports.insert(first.key);
                summary.connected_ports.insert(c->key);
                list.erase(c);
                paired = true;
                break;
            }
            if (!paired) leftovers.push_back(std::move(first));
        }
        // Leftovers pair as butt couplings when centres agree and the ports face each other; a
        // leftover with no partner is unconnected. Ports bound to component ports left the lists
        // earlier, so they never appear here.
        while (!leftovers.empty()) {
            PlanarCandidate first = std::move(leftovers.front());
            leftovers.erase(leftovers.begin());
            bool paired = false;
            for (auto c = leftovers.begin(); c != leftovers.end(); ++c) {
                if (first.port->center != c->port->center || !faces(*first.port, *c->port)) {
                    continue;
                }
                summary.butt_couplings.emplace_back(first.key, c->key);
                summary.connected_ports.insert(first.key);
                summary.connected_ports.insert(c->key);
                leftovers.erase(c);
                paired = true;
                break;
            }
            if (!paired) summary.unconnected_ports.insert(first.key);
        }
    }

    // 3D connections: a later port, seen from the opposite side, must match the first one.
    for (auto& [position, list] : index3d) {
        while (!list.empty()) {
            Candidate3D first = std::move(list.front());
            list.erase(list.begin());
            bool paired = false;
            for (auto c = list.begin(); c != list.end(); ++c) {
                ErrorHandler local;
                // The candidate is turned around, with its mode reflected and its input vector
                // negated, and the reversed port must match the first port. A failed reflection
                // ends the run with the error moved to `error`.
                auto mode = c->port->mode ? c->port->mode->reflected(local) : nullptr;
                bool match = false;
                if (mode && local.level < ErrorHandler::error) {
                    const Vector3d& v = c->port->input_vector;
                    Port3D reversed(c->port->center, Vector3d(-v[0], -v[1], -v[2]), mode);
                    match = Port3D::matches(*first.port, reversed);
                }
                if (failed(local, error)) return summary;
                forward_warnings(local, summary);
                if (!match) continue;
                summary.connections.emplace_back(first.key, c->key);
                summary.connected_ports.insert(first.key);
                summary.connected_ports.insert(c->key);
                list.erase(c);
                paired = true;
                break;
            }
            if (!paired) summary.unconnected_ports.insert(first.key);
        }
    }
    return summary;
}

}  // namespace ostra
