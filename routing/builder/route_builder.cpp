/*
 * Turns an optical router result into route components. reconstruct_route walks the path events
 * from the source endpoint to the target endpoint and places each event's reference into the
 * current piece. connect_ports_directly closes every gap in between with a straight or an S-bend
 * from the builder's factories. The walk carries one current port, the exit of the last placed
 * event, so events must come in path order. Each crossing ends the current piece and opens a new
 * one named with the next index, and the crossing reference itself goes into no piece.
 */
#include "routing/builder/route_builder.hpp"

#include <cmath>
#include <cstdio>

#include "circuit/model.hpp"
#include "component/component.hpp"
#include "technology/port.hpp"

namespace ostra {

namespace {

std::string port_position(const Port& port) { return format_route_point(port.center); }

std::string port_with_direction(const Port& port) {
    char buffer[48];
    std::snprintf(buffer, sizeof(buffer), "(%g°)", port.input_direction);
    return port_position(port) + buffer;
}

// Adds 180° without wrapping, so 270° becomes 450°; the walk uses it to turn the port one
// connection reached into the port the next connection starts from.
Port turned(const Port& port) {
    Port copy = port;
    copy.input_direction += 180.0;
    return copy;
}

// The port a route offers where it meets `port`, with its direction in [0, 360).
std::shared_ptr<Port> route_port(const Port& port) {
    // reversed() gives a new port whose direction may lie outside [0, 360), so it is wrapped here:
    // -90 gives fmod -90, plus 360 is 270, and 450 gives 90.
    auto facing = port.reversed();
    double direction = std::fmod(facing->input_direction, 360.0);
    if (direction < 0) direction += 360.0;
    // A tiny negative remainder plus 360 can round to exactly 360, which is folded to 0 to keep
    // the range half open.
    facing->input_direction = direction == 360.0 ? 0.0 : direction;
    return facing;
}

// Placed at the event reference's origin with its rotation, carrying the terminal's specification
// and the opposite inversion flag; the event must have a reference.
Port endpoint_port(const PathEvent& event, const Port& terminal) {
    return Port(event.reference->origin, 0, terminal.spec, true, event.reference->rotation,
                !terminal.inverted);
}

// The piece is referenced from the container at once, before anything is placed in it, so a later
// failure still leaves it there.
std::shared_ptr<Component> new_piece(const RouteBuilder& builder, Component& container,
                                     uint64_t net_key, int64_t index) {
    auto piece = make_route_component(route_component_name(net_key, index), container.technology);
    container.references.push_back(make_reference(piece));
    if (builder.inner_model) piece->add_model_auto(builder.inner_model, true, false);
    return piece;
}

}  // namespace

std::string route_component_name(uint64_t net_key, int64_t index) {
    std::string name = "route_auto_" + std::to_string(net_key);
    // Indices 0 and below add no suffix: key 12 gives "route_auto_12" for index -1 or 0 and
    // "route_auto_12_2" for index 2.
    if (index > 0) name += "_" + std::to_string(index);
    return name;
}

std::shared_ptr<Component> make_route_component(std::string name,
                                                std::shared_ptr<Technology> technology) {
    return make_component(name, std::move(technology));
}

std::optional<Port> named_reference_port(const Reference& reference, const std::string& name) {
    // Takes the first port of that name; a reference without one gives nullopt rather than an
    // error.
    auto ports = reference.get_ports(name);
    if (ports.empty()) return std::nullopt;
    return *ports.front();
}

bool check_ports_connected(const Port& a, const Port& b, ErrorHandler& error) {
    if (Port::is_connected_to(a, b)) return true;
    error.set_error("Ports at " + port_position(a) + " and " + port_position(b) +
                    " are not connected.");
    return false;
}

bool connect_ports_directly(const RouteBuilder& builder, Component& component, const Port& from,
                            const Port& to, ErrorHandler& error) {
    // The offset splits the gap into a distance along the ports' direction and a lateral shift; it
    // is invalid when the two directions allow no straight or S-bend between them.
    PortPairOffset offset = port_pair_offset(from, to);
    if (!offset.valid) {
        error.set_error("Ports at " + port_with_direction(from) + " and " + port_with_direction(to) +
                        " have non-supported input directions for direct connection.");
        return false;
    }
    // With no distance along the direction nothing is placed, so a purely lateral shift fails here
    // with a "not connected" error.
    if (offset.along == 0) return check_ports_connected(from, to, error);
    std::shared_ptr<Component> section;
    if (offset.lateral != 0) {
        // A lateral shift needs an S-bend that runs forward; a negative along distance cannot be
        // bridged.
        if (offset.along < 0) {
            error.set_error("Ports at " + port_with_direction(from) + " and " +
                            port_with_direction(to) + " cannot be connected.");
            return false;
        }
        // S-bends use the specification of `from`, straights that of `to`; a missing factory
        // leaves the section null.
        if (builder.s_bend_factory)
            section = builder.s_bend_factory(offset.along, offset.lateral, from.spec, error);
    } else if (builder.straight_factory) {
        // The displacement is the vector between the centres: from (0,0) to (500,0) gives (500,0).
        section = builder.straight_factory(to.center - from.center, to.spec, error);
    }
    if (!section) return false;
    // The first entry of the section's port container is joined to `from`, the second is checked
    // against `to`, so exactly two are needed.
    if (section->ports.size() != 2) {
        error.set_error("Straight and S bends must have 2 ports for routing. Component '" +
                        section->name + "' has " + std::to_string(section->ports.size()) + ".");
        return false;
    }
    auto reference = make_reference(section);
    const std::string first = section->ports.begin()->first;
    const std::string second = std::next(section->ports.begin())->first;
    // Connecting the first port places the section; the handler is also checked, so an error
    // recorded during the connect stops here too.
    if (!reference->connect(first, from, 0, error) || error.failed()) return false;
    auto placed = named_reference_port(*reference, second);
    if (!placed || !check_ports_connected(*placed, to, error)) return false;
    // Added only after both ends check out, so a failed attempt leaves the component unchanged.
    component.references.push_back(std::move(reference));
    return true;
}

std::optional<Port> RouteBuilder::event_entry_port(const PathEvent& event,
                                                   const OpticalRouterResult& result,
                                                   const OpticalRouter::PortNames& names,
                                                   const Port& current) const {
    if (!event.reference) return std::nullopt;
    auto [q, exact] = quantize_direction(current.input_direction);
    // Bends enter by names[0], S-bends by names[4], 45° bends by names[2] on an axis direction and
    // names[3] on a diagonal, matching reconstruct_route.
    switch (event.kind) {
        case PathEventKind::endpoint:
            if (!result.target_port) return std::nullopt;
            return endpoint_port(event, *result.target_port);
        case PathEventKind::bend90:
            return named_reference_port(*event.reference, names[0]);
        case PathEventKind::bend45:
            return named_reference_port(*event.reference, names[is_axis_direction(q) ? 2 : 3]);
        case PathEventKind::crossing: {
            if (!exact || !is_axis_direction(q)) return std::nullopt;
            // Indexed by q / 90: a current direction of 90° enters by names[9], 180° by names[6].
            const int entry[4] = {7, 9, 6, 8};
            return named_reference_port(*event.reference, names[entry[q / 90]]);
        }
        case PathEventKind::s_bend:
            return named_reference_port(*event.reference, names[4]);
    }
    // Reached only for a kind outside the enumerators handled above.
    return std::nullopt;
}

std::optional<Port> RouteBuilder::event_exit_port(const PathEvent& event,
                                                  const OpticalRouter::PortNames& names,
                                                  const Port& current) const {
    if (!event.reference) return std::nullopt;
    auto [q, exact] = quantize_direction(current.input_direction);
    switch (event.kind) {
        case PathEventKind::bend90:
            return named_reference_port(*event.reference, names[1]);
        case PathEventKind::bend45:
            return named_reference_port(*event.reference, names[is_axis_direction(q) ? 3 : 2]);
        case PathEventKind::crossing: {
            if (!exact || !is_axis_direction(q)) return std::nullopt;
            // Pairs with the entry table: at 0° the route enters by names[7] and leaves by
            // names[6], at 90° by names[9] and names[8].
            const int exit[4] = {6, 8, 7, 9};
            return named_reference_port(*event.reference, names[exit[q / 90]]);
        }
        case PathEventKind::s_bend:
            return named_reference_port(*event.reference, names[5]);
        // Endpoints have no exit port and fall here.
        default:
            return std::nullopt;
    }
}

// Expects a non-empty event list whose first event has a reference, and a source port; nothing is
// checked here.
Port route_start_port(const OpticalRouterResult& result) {
    return endpoint_port(result.events.front(), *result.source_port);
}

Port route_goal_port(const OpticalRouterResult& result) {
    Port goal = endpoint_port(result.events.back(), *result.target_port);
    // Turned 180° without wrapping, so the goal faces the other way from the port built at the
    // last event.
    goal.input_direction += 180.0;
    return goal;
}

void add_route_ports(PortAutoNamer& container, const OpticalRouterResult& result) {
    // Each port is reversed and wrapped to [0, 360) before the namer adds it, source first.
    container.add(route_port(*result.source_port));
    container.add(route_port(*result.target_port));
}

bool reconstruct_route(const RouteBuilder& builder, Component& container,
                       const OpticalRouterResult& result, const OpticalRouter::PortNames& names,
                       ErrorHandler& error) {
    const auto& events = result.events;
    // The first endpoint builds the start and the last the goal, so both ends must be endpoint
    // events with references.
    if (events.size() < 2 || events.front().kind != PathEventKind::endpoint ||
        events.back().kind != PathEventKind::endpoint || !events.front().reference ||
        !events.back().reference) {
        error.set_error("Invalid route: must have at least 2 sections.");
        return false;
    }
    if (!result.source_port || !result.target_port) {
        error.set_error("Invalid route: missing endpoint ports.");
        return false;
    }
    const Port& source = *result.source_port;
    const Port& target = *result.target_port;
    PortAutoNamer namer(container);
    add_route_ports(namer, result);
    // With crossings the first piece gets index 0 and each crossing adds one ("route_auto_12",
    // "route_auto_12_1", ...); without them the index stays -1 and the single piece has no suffix.
    int64_t index = result.num_crossings > 0 ? 0 : -1;
    std::shared_ptr<Component> piece;
    std::optional<Port> current;
    // Needs `piece` and `current`, which the first endpoint sets; an event missing either named
    // port fails the whole route.
    auto place = [&](const PathEvent& event, const std::string& entry_name,
                     const std::string& exit_name) {
        piece->references.push_back(event.reference);
        auto entry = named_reference_port(*event.reference, entry_name);
        auto exit = named_reference_port(*event.reference, exit_name);
        if (!entry || !exit) {
            error.set_error("Route reconstruction did not reach goal.");
            return false;
        }
        if (!connect_ports_directly(builder, *piece, *current, *entry, error)) return false;
        current = *exit;
        return true;
    };
    for (const PathEvent& event : events) {
        switch (event.kind) {
            case PathEventKind::endpoint: {
                // The first endpoint opens the first piece with a port facing the source and
                // bridges the real source port to the route's grid start.
                if (!piece) {
                    piece = new_piece(builder, container, result.net_key, index);
                    piece->add_port_auto(route_port(source));
                    Port start = endpoint_port(event, source);
                    if (!connect_ports_directly(builder, *piece, source, start, error))
                        return false;
                    current = turned(start);
                    break;
                }
                // The goal is built with the target port's specification, so that the route
                // reaches its target port with the cross-section it has there.
                Port goal = endpoint_port(event, target);
                // Two gaps close the route, from the last exit to the grid goal and then from the
                // turned goal to the real target; the walk ends at the first endpoint after the
                // start.
                if (!connect_ports_directly(builder, *piece, *current, goal, error)) return false;
                if (!connect_ports_directly(builder, *piece, turned(goal), target, error))
                    return false;
                piece->add_port_auto(route_port(target));
                return true;
            }
            case PathEventKind::bend90:
                if (!place(event, names[0], names[1])) return false;
                break;
            case PathEventKind::bend45: {
                // A 45° bend is entered by names[2] on an axis direction and by names[3] on a
                // diagonal, and left by the other.
                bool axis = is_axis_direction(quantize_direction(current->input_direction).first);
                if (!place(event, names[axis ? 2 : 3], names[axis ? 3 : 2])) return false;
                break;
            }
            case PathEventKind::s_bend:
                if (!place(event, names[4], names[5])) return false;
                break;
            case PathEventKind::crossing: {
                auto [q, exact] = quantize_direction(current->input_direction);
                // The port tables are indexed by q / 90, so only an exact 0, 90, 180 or 270 is
                // accepted.
                if (!exact || !is_axis_direction(q)) {
                    error.set_error("Invalid connection to crossing.");
                    return false;
                }
                const int entry_index[4] = {7, 9, 6, 8};
                const int exit_index[4] = {6, 8, 7, 9};
                auto entry = named_reference_port(*event.reference, names[entry_index[q / 90]]);
                auto exit = named_reference_port(*event.reference, names[exit_index[q / 90]]);
                if (!entry || !exit) {
                    error.set_error("Invalid connection to crossing.");
                    return false;
                }
                if (!connect_ports_directly(builder, *piece, *current, *entry, error)) return false;
                // The piece ends with a port at the crossing entry and the next starts with one at
                // its exit, so the crossing sits between two pieces.
                piece->add_port_auto(route_port(*entry));
                current = *exit;
                ++index;
                piece = new_piece(builder, container, result.net_key, index);
                piece->add_port_auto(route_port(*exit));
                break;
            }
        }
    }
    // Reached when the events run out before a second endpoint.
    error.set_error("Route reconstruction did not reach goal.");
    return false;
}

}  // namespace ostra
