// Measure of a routed net along its path events.

#include "routing/matching/route_measure.hpp"

#include <cmath>
#include <cstdlib>

#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/error_handler.hpp"
#include "routing/builder/route_builder.hpp"

namespace ostra {

double measure_component(Measurer& measurer, const std::shared_ptr<Component>& component,
                         bool vertical) {
    if (!component) return 0.0;
    // A NaN index counts as different.
    if (vertical && !(measurer.index_x == measurer.index_y)) {
        auto& turned = measurer.turned[component.get()];
        if (!turned) {
            turned = make_component(component->name + "_TURNED", component->technology);
            turned->references.push_back(
                std::make_shared<Reference>(component, Vector2i{0, 0}, 90.0, 1.0, false));
        }
        return measurer.measure(turned);
    }
    return measurer.measure(component);
}

bool measure_leg(const Port& from, const Port& to, Measurer& measurer,
                 const RouteSBendFactory& s_bend_factory, double index_x, double index_y,
                 double& length, ErrorHandler& error) {
    const PortPairOffset offset = port_pair_offset(from, to);
    // A negative along offset means the next port lies behind the current one, so the leg cannot
    // be measured.
    if (!offset.valid || offset.along < 0) {
        error.set_error("Cannot measure a route: unconnectable path events.");
        return false;
    }
    const Vector2i d = to.center - from.center;
    // A leg counts as vertical only when its y extent is strictly larger than its x extent; equal
    // extents count as horizontal.
    const bool vertical = std::llabs(d.x()) < std::llabs(d.y());
    if (offset.lateral == 0) {
        // A straight leg is its along length in micrometres times the index of its direction. For
        // example, 250000 database units with index_x 2.4 give 2.5 × 2.4 = 6.0.
        length = double(offset.along) / 100000.0 * (vertical ? index_y : index_x);
        return true;
    }
    if (!s_bend_factory) {
        error.set_error("Cannot measure a route: offset connection without an s-bend.");
        return false;
    }
    // A laterally offset leg is measured as the s-bend the factory builds for it. A null result or
    // an error from the factory fails the measure.
    auto s_bend = s_bend_factory(offset.along, offset.lateral, from.spec, error);
    if (!s_bend || error.failed()) return false;
    length = measure_component(measurer, s_bend, vertical);
    return true;
}

namespace {

// A route end at an endpoint event, with the terminal's specification and the opposite inversion.
Port route_end_port(const PathEvent& event, const Port& terminal) {
    return Port(event.reference->origin, 0, terminal.spec, true, event.reference->rotation,
                !terminal.inverted);
}

}  // namespace

bool measure_route(const OpticalRouterResult& result, const OpticalRouter::PortNames& port_names,
                   Measurer& measurer, const RouteSBendFactory& s_bend_factory, double index_x,
                   double index_y, RouteMeasure& measure, ErrorHandler& error) {
    const auto& events = result.events;
    if (events.size() < 2 || events.front().kind != PathEventKind::endpoint ||
        events.back().kind != PathEventKind::endpoint || !events.front().reference) {
        error.set_error("Cannot measure a route without both endpoint events.");
        return false;
    }
    if (!result.source_port || !result.target_port) {
        error.set_error("Cannot measure a route with missing endpoint ports.");
        return false;
    }
    // Leg from `current` to `next`, recorded as leading into event `event`.
    Port current = *result.source_port;
    // Each leg records its length, the index of the port it starts from, and the event it leads
    // into. The new port is appended after the leg is recorded, so that index is the previous
    // port.
    auto add_leg = [&](const Port& next, uint64_t event) {
        double length = 0.0;
        if (!measure_leg(current, next, measurer, s_bend_factory, index_x, index_y,
                         length, error))
            return false;
        measure.legs.push_back({length, measure.ports.size() - 1, event});
        measure.total += length;
        measure.ports.push_back(next);
        return true;
    };
    RouteBuilder builder;
    measure.ports.push_back(*result.source_port);
    for (size_t i = 0; i < events.size(); ++i) {
        const PathEvent& event = events[i];
        if (event.kind == PathEventKind::endpoint) {
            if (!event.reference) {
                error.set_error("Cannot measure a route without both endpoint events.");
                return false;
            }
            // The goal end takes the target port's specification, as the route is built.
            Port end = route_end_port(event, i == 0 ? *result.source_port : *result.target_port);
            if (!add_leg(end, i)) return false;
            // The endpoint port is turned around so that the next leg leaves it forwards.
            end.input_direction += 180.0;
            current = end;
            // Reaching an endpoint after the first one ends the walk with a final leg to the
            // target port, recorded against an event index one past the last event.
            if (i > 0) return add_leg(*result.target_port, events.size());
            continue;
        }
        auto entry = builder.event_entry_port(event, result, port_names, current);
        auto exit = builder.event_exit_port(event, port_names, current);
        if (!entry || !exit) {
            error.set_error("Cannot measure a route: unresolved path event ports.");
            return false;
        }
        if (!add_leg(*entry, i)) return false;
        const Vector2i d = exit->center - entry->center;
        const bool vertical = std::llabs(d.x()) < std::llabs(d.y());
        // A crossing adds its straight entry-to-exit distance, weighted by its direction's index;
        // other events add their component's measure.
        if (event.kind == PathEventKind::crossing)
            measure.total += std::hypot(double(d.x()), double(d.y())) / 100000.0 *
                             (vertical ? index_y : index_x);
        else
            measure.total += measure_component(measurer, event.reference->component, vertical);
        if (event.kind == PathEventKind::bend90) ++measure.bends;
        measure.ports.push_back(*exit);
        current = *exit;
    }
    // This is reached only if the loop ends without returning from a later endpoint.
    error.set_error("Cannot measure a route: the walk did not reach the goal.");
    return false;
}

}  // namespace ostra
