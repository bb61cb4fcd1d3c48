#include <algorithm>
#include <unordered_map>

#include "component/component.hpp"
#include "routing/builder/route_builder.hpp"
#include "technology/port.hpp"

namespace ostra {

namespace {

bool feasible(const PortPairOffset& o) {
    return o.valid && o.along >= 0 && (o.along > 0 || o.lateral == 0);
}

bool straight(const PortPairOffset& o) { return o.valid && o.along >= 0 && o.lateral == 0; }

bool shiftable(const PortPairOffset& o) { return o.valid && o.lateral != 0 && o.along >= 0; }

// The move that removes the lateral offset at the goal (the start moves by its negation).
Vector2i shift_vector(const PortPairOffset& o) {
    switch (o.direction) {
        case 0: return {0, -o.lateral};
        case 90: return {o.lateral, 0};
        case 180: return {0, o.lateral};
        case 270: return {-o.lateral, 0};
        default: return {0, 0};
    }
}

Port turned(const Port& port) {
    Port copy = port;
    copy.input_direction += 180.0;
    return copy;
}

struct Refiner {
    const RouteBuilder& builder;
    std::vector<OpticalRouterResult>& results;
    const OpticalRouter::PortNames& names;
    ErrorHandler& error;
    std::vector<std::vector<Polygon>> cache;

    bool accept(std::vector<OpticalRouterResult>& snapshot, const std::vector<std::size_t>& changed,
                const std::vector<std::shared_ptr<Reference>>& before = {},
                const std::vector<std::shared_ptr<Reference>>& after = {}) {
        std::vector<UpdatedRoutePolygons> updated;
        if (builder.routes_collide_with_layout(results, snapshot, changed, before, after, names,
                                               cache, error, &updated))
            return false;
        results = std::move(snapshot);
        builder.refresh_route_polygons(changed, updated, results, names, cache, error);
        return true;
    }

    // Merges the end S-bend connection with the adjacent router section; true when accepted.
    bool merge(std::size_t index, bool goal) {
        auto snapshot = copy_results_with_references(results);
        OpticalRouterResult& route = snapshot[index];
        auto& events = route.events;
        const std::size_t adjacent = goal ? events.size() - 2 : 1;
        const PathEvent& section = events[adjacent];
        if (goal) {
            auto entry = named_reference_port(*section.reference, names[4]);
            if (!entry) return false;
            events.back().reference->origin = entry->center;
            events.back().reference->rotation = entry->input_direction;
        } else {
            auto exit = named_reference_port(*section.reference, names[5]);
            if (!exit) return false;
            events.front().reference->origin = exit->center;
            events.front().reference->rotation = exit->input_direction - 180.0;
        }
        events.erase(events.begin() + std::ptrdiff_t(adjacent));
        if (!feasible(route_end_offset(route, goal)) || !route_gaps_aligned(builder, route, names))
            return false;
        return accept(snapshot, {index});
    }

    void shift(std::size_t index, bool goal, const PortPairOffset& offset) {
        auto snapshot = copy_results_with_references(results);
        OpticalRouterResult& route = snapshot[index];
        auto& events = route.events;
        const std::size_t adjacent = goal ? events.size() - 2 : 1;
        const Vector2i t = goal ? shift_vector(offset) : -shift_vector(offset);
        std::shared_ptr<Reference> piece = events[adjacent].reference;
        std::shared_ptr<Reference> end = goal ? events.back().reference : events.front().reference;
        if (!piece || !end) return;
        end->origin += t;
        if (piece != end) piece->origin += t;
        std::vector<std::size_t> changed;
        for (std::size_t k = 0; k < snapshot.size(); ++k) {
            if (!snapshot[k].success) continue;
            for (const PathEvent& e : snapshot[k].events)
                if (e.reference == piece) {
                    changed.push_back(k);
                    break;
                }
        }
        for (std::size_t k : changed)
            if (!route_gaps_aligned(builder, snapshot[k], names)) return;
        if (!straight(route_end_offset(route, goal))) return;
        std::vector<std::shared_ptr<Reference>> before, after;
        if (events[adjacent].kind == PathEventKind::crossing) {
            before.push_back(results[index].events[adjacent].reference);
            after.push_back(piece);
        }
        accept(snapshot, changed, before, after);
    }

    // Slides a route of one grid run sideways as a whole, goal side first.
    void slide(std::size_t index) {
        const PortPairOffset start = route_end_offset(results[index], false);
        const PortPairOffset goal = route_end_offset(results[index], true);
        if (!start.valid || !goal.valid || start.lateral == 0 || goal.lateral == 0 ||
            start.along <= 0 || goal.along <= 0)
            return;
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto snapshot = copy_results_with_references(results);
            OpticalRouterResult& route = snapshot[index];
            const Vector2i t = attempt == 0 ? shift_vector(goal) : -shift_vector(start);
            route.events.front().reference->origin += t;
            if (route.events.back().reference != route.events.front().reference)
                route.events.back().reference->origin += t;
            if (!feasible(route_end_offset(route, attempt == 0)) ||
                !route_gaps_aligned(builder, route, names))
                continue;
            if (accept(snapshot, {index})) return;
            if (error.failed()) return;
        }
    }

    void run() {
        cache.resize(results.size());
        for (std::size_t k = 0; k < results.size(); ++k) {
            if (!results[k].success) continue;
            cache[k] = builder.route_collision_polygons(results[k], names, error);
            if (error.failed()) return;
        }
        for (std::size_t index = 0; index < results.size(); ++index) {
            if (!results[index].success) continue;
            for (bool goal : {false, true}) {
                if (results[index].events.size() < 3) continue;
                PortPairOffset offset = route_end_offset(results[index], goal);
                if (!shiftable(offset)) continue;
                const std::size_t adjacent = goal ? results[index].events.size() - 2 : 1;
                if (results[index].events[adjacent].kind == PathEventKind::s_bend) {
                    bool merged = merge(index, goal);
                    if (error.failed()) return;
                    if (merged) {
                        if (results[index].events.size() < 3) continue;
                        offset = route_end_offset(results[index], goal);
                        if (!shiftable(offset)) continue;
                    }
                }
                shift(index, goal, offset);
                if (error.failed()) return;
            }
            if (results[index].events.size() == 2) {
                slide(index);
                if (error.failed()) return;
            }
        }
    }
};

}  // namespace

PortPairOffset route_end_offset(const OpticalRouterResult& result, bool goal) {
    if (result.events.empty() || !result.events.front().reference ||
        !result.events.back().reference || !result.source_port || !result.target_port)
        return {};
    if (goal) return port_pair_offset(route_goal_port(result), *result.target_port);
    return port_pair_offset(*result.source_port, route_start_port(result));
}

bool route_gaps_aligned(const RouteBuilder& builder, const OpticalRouterResult& result,
                        const OpticalRouter::PortNames& names) {
    if (result.events.size() < 2) return true;
    if (!result.events.front().reference || !result.source_port) return false;
    Port current = turned(route_start_port(result));
    for (std::size_t i = 1; i < result.events.size(); ++i) {
        auto entry = builder.event_entry_port(result.events[i], result, names, current);
        if (!entry) return false;
        PortPairOffset o = port_pair_offset(current, *entry);
        if (!o.valid || o.along < 0 || o.lateral != 0) return false;
        if (i + 1 == result.events.size()) break;
        auto exit = builder.event_exit_port(result.events[i], names, current);
        if (!exit) return false;
        current = *exit;
    }
    return true;
}

std::vector<OpticalRouterResult> copy_results_with_references(
    const std::vector<OpticalRouterResult>& results) {
    std::vector<OpticalRouterResult> copies = results;
    std::unordered_map<const Reference*, std::shared_ptr<Reference>> made;
    for (OpticalRouterResult& result : copies)
        for (PathEvent& event : result.events) {
            if (!event.reference) continue;
            auto& copy = made[event.reference.get()];
            if (!copy) copy = std::make_shared<Reference>(*event.reference);
            event.reference = copy;
        }
    return copies;
}

void RouteBuilder::refine_route_ends(std::vector<OpticalRouterResult>& results,
                                     const OpticalRouter::PortNames& names,
                                     ErrorHandler& error) const {
    Refiner{*this, results, names, error, {}}.run();
}

}  // namespace ostra
