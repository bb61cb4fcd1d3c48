/*
 * Straightens route ends after routing. For each successful route, it removes a lateral offset
 * between an end and its port: first it merges an adjacent S-bend section into the end connection
 * when there is one, then it shifts the end reference and the neighbouring section. Routes of two
 * events may instead slide sideways as a whole. Each edit is made on a `Draft` of copied routes
 * and references, checked for gap alignment and end offset, and then tested against an indexed
 * `RouteLayout` through the builder's `edit_collides`. Only an accepted draft is written back to
 * `results` and the layout, while `holders` tracks which routes share each reference.
 */
#include <algorithm>
#include <memory>
#include <unordered_map>

#include "component/component.hpp"
#include "core/interrupt.hpp"
#include "routing/builder/route_builder.hpp"
#include "routing/builder/route_layout.hpp"
#include "technology/port.hpp"

namespace ostra {

namespace {

// Requires the goal to be ahead, or at exactly the same point; along 0 with lateral 3 is not
// feasible.
bool feasible(const PortPairOffset& o) {
    return o.valid && o.along >= 0 && (o.along > 0 || o.lateral == 0);
}

// True when the end lies straight ahead, with no lateral offset.
bool straight(const PortPairOffset& o) { return o.valid && o.along >= 0 && o.lateral == 0; }

// True when the end has a lateral offset to remove and does not lie behind.
bool shiftable(const PortPairOffset& o) { return o.valid && o.lateral != 0 && o.along >= 0; }

// The move that removes the lateral offset at the goal (the start moves by its negation).
Vector2i shift_vector(const PortPairOffset& o) {
    // For example, direction 90 with lateral 5 gives {5, 0}; any other angle gives no move.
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
    // Adds 180 without wrapping the angle.
    copy.input_direction += 180.0;
    return copy;
}

// A trial edit of routes: copies of the edited route and of every route that holds one of the
// references the edit changes, in which each such reference is a fresh copy shared among them as
// the original was. The other routes and references are left as they are, so that a trial costs
// what it touches, not the whole layout.
struct Draft {
    // `indices` is sorted and unique, and `routes[i]` is the copy of route `indices[i]`.
    std::vector<std::size_t> indices;
    std::vector<OpticalRouterResult> routes;

    OpticalRouterResult* find(std::size_t k) {
        // Binary search relies on `indices` being sorted; a route outside the draft gives null.
        auto at = std::lower_bound(indices.begin(), indices.end(), k);
        if (at == indices.end() || *at != k) return nullptr;
        return &routes[std::size_t(at - indices.begin())];
    }
};

struct Refiner {
    const RouteBuilder& builder;
    std::vector<OpticalRouterResult>& results;
    const OpticalRouter::PortNames& names;
    ErrorHandler& error;
    std::unique_ptr<RouteLayout> layout;
    // The routes holding each path-event reference.
    std::unordered_map<const Reference*, std::vector<std::size_t>> holders;

    // Adds or removes route k under each reference its events carry, once per event, so a route
    // using a reference twice is listed twice. A list is dropped from the map once it empties.
    // Call it with false before `results[k]` changes and with true after.
    void hold(std::size_t k, bool add) {
        for (const PathEvent& event : results[k].events) {
            if (!event.reference) continue;
            auto& list = holders[event.reference.get()];
            if (add) {
                list.push_back(k);
                continue;
            }
            auto at = std::find(list.begin(), list.end(), k);
            if (at != list.end()) list.erase(at);
            if (list.empty()) holders.erase(event.reference.get());
        }
    }

    // Takes the edited route plus every route holding an edited reference, copies them, and puts
    // one fresh copy of each edited reference in them. Routes that shared the original therefore
    // share the copy.
    Draft draft(std::size_t index, const std::vector<const Reference*>& edited) {
        Draft d;
        d.indices.push_back(index);
        for (const Reference* reference : edited) {
            auto it = holders.find(reference);
            if (it == holders.end()) continue;
            d.indices.insert(d.indices.end(), it->second.begin(), it->second.end());
        }
        std::sort(d.indices.begin(), d.indices.end());
        d.indices.erase(std::unique(d.indices.begin(), d.indices.end()), d.indices.end());
        std::unordered_map<const Reference*, std::shared_ptr<Reference>> copies;
        for (const Reference* reference : edited)
            if (reference) copies.try_emplace(reference, std::make_shared<Reference>(*reference));
        for (std::size_t k : d.indices) {
            OpticalRouterResult route = results[k];
            for (PathEvent& event : route.events) {
                auto copy = copies.find(event.reference.get());
                if (copy != copies.end()) event.reference = copy->second;
            }
            d.routes.push_back(std::move(route));
        }
        return d;
    }

    // Each changed index resolves to its draft copy, else its current result, else null. On a
    // collision nothing is written and the call returns false. Otherwise each draft route replaces
    // its result, with holders updated around the swap, and the layout is told. Changed successful
    // routes get new polygons, from the builder's updated list or built afresh. Other routes keep
    // their layout polygons but have their crossings re-read. The call returns true once anything
    // is written, even if a later error stops it.
    bool accept(Draft& d, const std::vector<std::size_t>& changed,
                const std::vector<std::shared_ptr<Reference>>& before = {},
                const std::vector<std::shared_ptr<Reference>>& after = {}) {
        std::vector<const OpticalRouterResult*> edited;
        for (std::size_t k : changed) {
            const OpticalRouterResult* route = d.find(k);
            edited.push_back(route ? route : k < results.size() ? &results[k] : nullptr);
        }
        std::vector<UpdatedRoutePolygons> updated;
        if (builder.edit_collides(*layout, changed, edited, before, after, names, error, &updated))
            return false;
        for (std::size_t i = 0; i < d.indices.size(); ++i) {
            const std::size_t k = d.indices[i];
            hold(k, false);
            results[k] = std::move(d.routes[i]);
            hold(k, true);
        }
        for (std::size_t k : d.indices) {
            std::vector<Polygon> polygons;
            bool renewed = false;
            if (results[k].success &&
                std::find(changed.begin(), changed.end(), k) != changed.end()) {
                auto it = std::find_if(updated.begin(), updated.end(),
                                       [&](const UpdatedRoutePolygons& u) { return u.index == k; });
                if (it != updated.end()) polygons = std::move(it->polygons);
                else polygons = builder.route_collision_polygons(results[k], names, error);
                if (error.failed()) return true;
                renewed = true;
            }
            layout->set_route(k, results[k], renewed ? &polygons : nullptr, error);
            if (error.failed()) return true;
        }
        return true;
    }

    // Merges the end S-bend connection with the adjacent router section; true when accepted.
    bool merge(std::size_t index, bool goal) {
        const auto& current = results[index].events;
        Draft d = draft(index, {(goal ? current.back() : current.front()).reference.get()});
        OpticalRouterResult& route = *d.find(index);
        auto& events = route.events;
        // Callers ensure at least three events, so the adjacent section is distinct from the end
        // connection.
        const std::size_t adjacent = goal ? events.size() - 2 : 1;
        const PathEvent& section = events[adjacent];
        if (goal) {
            // Puts the end connection on the section's entry port, so it takes the section's place
            // once the section event is erased.
            auto entry = named_reference_port(*section.reference, names[4]);
            if (!entry) return false;
            events.back().reference->origin = entry->center;
            events.back().reference->rotation = entry->input_direction;
        } else {
            auto exit = named_reference_port(*section.reference, names[5]);
            if (!exit) return false;
            events.front().reference->origin = exit->center;
            // Sets the rotation 180 from the exit's input direction, the mirror of the goal case.
            events.front().reference->rotation = exit->input_direction - 180.0;
        }
        events.erase(events.begin() + std::ptrdiff_t(adjacent));
        // The cheap offset and gap checks run before the collision test; failing them leaves
        // `results` untouched.
        if (!feasible(route_end_offset(route, goal)) || !route_gaps_aligned(builder, route, names))
            return false;
        return accept(d, {index});
    }

    void shift(std::size_t index, bool goal, const PortPairOffset& offset) {
        const auto& current = results[index].events;
        const std::size_t adjacent = goal ? current.size() - 2 : 1;
        Draft d = draft(index, {current[adjacent].reference.get(),
                                (goal ? current.back() : current.front()).reference.get()});
        OpticalRouterResult& route = *d.find(index);
        auto& events = route.events;
        // At the start the move is negated. With direction 0 and lateral 4, the goal moves by (0,
        // −4) and the start by (0, 4).
        const Vector2i t = goal ? shift_vector(offset) : -shift_vector(offset);
        std::shared_ptr<Reference> piece = events[adjacent].reference;
        std::shared_ptr<Reference> end = goal ? events.back().reference : events.front().reference;
        if (!piece || !end) return;
        end->origin += t;
        // When the section and the end share one reference, it moves once, not twice.
        if (piece != end) piece->origin += t;
        std::vector<std::size_t> changed;
        // Only successful draft routes holding the moved section count as changed, and each must
        // stay aligned.
        for (std::size_t i = 0; i < d.indices.size(); ++i) {
            if (!d.routes[i].success) continue;
            for (const PathEvent& e : d.routes[i].events)
                if (e.reference == piece) {
                    changed.push_back(d.indices[i]);
                    break;
                }
        }
        for (std::size_t k : changed)
            if (!route_gaps_aligned(builder, *d.find(k), names)) return;
        // Any remaining lateral offset, or an end behind the port, abandons the shift.
        if (!straight(route_end_offset(route, goal))) return;
        std::vector<std::shared_ptr<Reference>> before, after;
        // A moved crossing passes its old and new references to the collision test.
        if (events[adjacent].kind == PathEventKind::crossing) {
            before.push_back(results[index].events[adjacent].reference);
            after.push_back(piece);
        }
        accept(d, changed, before, after);
    }

    // Slides a route of one grid run sideways as a whole, goal side first.
    void slide(std::size_t index) {
        const PortPairOffset start = route_end_offset(results[index], false);
        const PortPairOffset goal = route_end_offset(results[index], true);
        // Both ends must be offset sideways and lie strictly ahead.
        if (!start.valid || !goal.valid || start.lateral == 0 || goal.lateral == 0 ||
            start.along <= 0 || goal.along <= 0)
            return;
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto& current = results[index].events;
            Draft d =
                draft(index, {current.front().reference.get(), current.back().reference.get()});
            OpticalRouterResult& route = *d.find(index);
            // Attempt 0 moves both ends by the goal's shift and checks the goal end. Attempt 1
            // moves them by the negated start shift and checks the start end.
            const Vector2i t = attempt == 0 ? shift_vector(goal) : -shift_vector(start);
            route.events.front().reference->origin += t;
            if (route.events.back().reference != route.events.front().reference)
                route.events.back().reference->origin += t;
            if (!feasible(route_end_offset(route, attempt == 0)) ||
                !route_gaps_aligned(builder, route, names))
                continue;
            // Returns on acceptance; a collision moves on to the next attempt.
            if (accept(d, {index})) return;
            if (error.failed()) return;
        }
    }

    void run() {
        // Built once and updated in place, so later routes are tested against edits already
        // accepted for earlier ones.
        layout = std::make_unique<RouteLayout>(builder, results, names, true, error);
        if (error.failed()) return;
        for (std::size_t k = 0; k < results.size(); ++k) hold(k, true);
        for (std::size_t index = 0; index < results.size(); ++index) {
            if (stop_for_interrupt(error)) return;
            if (!results[index].success) continue;
            for (bool goal : {false, true}) {
                // Needs an end, a section and another end.
                if (results[index].events.size() < 3) continue;
                PortPairOffset offset = route_end_offset(results[index], goal);
                if (!shiftable(offset)) continue;
                const std::size_t adjacent = goal ? results[index].events.size() - 2 : 1;
                if (results[index].events[adjacent].kind == PathEventKind::s_bend) {
                    bool merged = merge(index, goal);
                    if (error.failed()) return;
                    if (merged) {
                        // A merge removes an event, so the size and offset are read again.
                        if (results[index].events.size() < 3) continue;
                        offset = route_end_offset(results[index], goal);
                        if (!shiftable(offset)) continue;
                    }
                }
                shift(index, goal, offset);
                if (error.failed()) return;
            }
            // Uses the event count left after any merges above.
            if (results[index].events.size() == 2) {
                slide(index);
                if (error.failed()) return;
            }
        }
    }
};

}  // namespace

PortPairOffset route_end_offset(const OpticalRouterResult& result, bool goal) {
    // Returns the default offset when there are no events, an end reference is null, or a port is
    // missing.
    if (result.events.empty() || !result.events.front().reference ||
        !result.events.back().reference || !result.source_port || !result.target_port)
        return {};
    // At the goal the offset is measured from the route's goal port to the target port; at the
    // start, from the source port to the route's start port.
    if (goal) return port_pair_offset(route_goal_port(result), *result.target_port);
    return port_pair_offset(*result.source_port, route_start_port(result));
}

bool route_gaps_aligned(const RouteBuilder& builder, const OpticalRouterResult& result,
                        const OpticalRouter::PortNames& names) {
    // A route of fewer than two events has no gaps.
    if (result.events.size() < 2) return true;
    if (!result.events.front().reference || !result.source_port) return false;
    // Each event's entry port must lie straight ahead of `current`, which starts as the start port
    // turned around and then becomes each event's exit. The last event's exit is not needed.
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

void RouteBuilder::refine_route_ends(std::vector<OpticalRouterResult>& results,
                                     const OpticalRouter::PortNames& names,
                                     ErrorHandler& error) const {
    // The layout starts null and `holders` empty; `run` fills both.
    Refiner{*this, results, names, error, nullptr, {}}.run();
}

}  // namespace ostra
