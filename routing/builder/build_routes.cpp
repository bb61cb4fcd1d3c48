#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "component/component.hpp"
#include "core/interrupt.hpp"
#include "routing/builder/route_builder.hpp"
#include "routing/router/route_search.hpp"
#include "technology/port.hpp"

namespace ostra {

namespace {

bool strictly_between(int64_t v, int64_t a, int64_t b) {
    return (a < v && v < b) || (b < v && v < a);
}

// A straight gap from `from` to `to` that a straight section can close.
bool straight_gap(const Port& from, const Port& to) {
    const PortPairOffset o = port_pair_offset(from, to);
    return o.valid && o.along >= 0 && o.lateral == 0;
}

// A crossing placed by one route across another: the crossing and the key of the placing net.
struct PlacedCrossing {
    std::shared_ptr<Reference> reference;
    uint64_t placer;
};

// Inserts the crossing into the straight gap of `route` that holds its centre and both of its
// arms; empty on success, otherwise why it cannot be built there.
std::string insert_crossing(const RouteBuilder& builder, OpticalRouterResult& route,
                            const std::shared_ptr<Reference>& crossing,
                            const OpticalRouter::PortNames& names) {
    const std::string invalid = "Invalid route crossing insertion path.";
    auto south = named_reference_port(*crossing, names[8]);
    auto west = named_reference_port(*crossing, names[6]);
    if (!south || !west) return invalid;
    const int64_t cx = south->center.x(), cy = west->center.y();
    Port current = route_start_port(route);
    current.input_direction += 180.0;
    for (std::size_t i = 1; i < route.events.size(); ++i) {
        const PathEvent& event = route.events[i];
        auto entry_port = builder.event_entry_port(event, route, names, current);
        if (!entry_port) return invalid;
        const Vector2i a = current.center, b = entry_port->center;
        if ((a.x() == cx && b.x() == cx && strictly_between(cy, a.y(), b.y())) ||
            (a.y() == cy && b.y() == cy && strictly_between(cx, a.x(), b.x()))) {
            PathEvent inserted{crossing, PathEventKind::crossing, route.net_key};
            auto arm_in = builder.event_entry_port(inserted, route, names, current);
            auto arm_out = builder.event_exit_port(inserted, names, current);
            // Both arms must lie in the gap, clear of the pieces on either side.
            if (!arm_in || !arm_out || !straight_gap(current, *arm_in) ||
                !straight_gap(*arm_out, *entry_port))
                break;
            route.events.insert(route.events.begin() + std::ptrdiff_t(i), std::move(inserted));
            ++route.num_crossings;
            return {};
        }
        if (i + 1 == route.events.size()) break;
        auto exit = builder.event_exit_port(event, names, current);
        if (!exit) return invalid;
        current = *exit;
    }
    return "Could not find successful route crossing " + format_route_point(crossing->origin) +
           ".";
}

// Marks the route at `index` as failed with the message and takes its crossings out of the other
// routes: a crossing it placed leaves the route it crosses, and a route that crossed it runs
// straight through where the crossing was. Returns the positions of the routes so changed.
std::vector<std::size_t> fail_route(std::vector<OpticalRouterResult>& results, std::size_t index,
                                    std::string message) {
    OpticalRouterResult& failed = results[index];
    std::unordered_set<const Reference*> crossings;
    for (const PathEvent& event : failed.events)
        if (event.kind == PathEventKind::crossing) crossings.insert(event.reference.get());
    const uint64_t key = failed.net_key;
    failed.success = false;
    failed.failure_message = std::move(message);
    failed.events.clear();
    failed.states.clear();
    failed.num_crossings = failed.num_bends_90 = failed.num_bends_45 = 0;
    failed.total_cost = 0.0;
    std::vector<std::size_t> changed;
    for (std::size_t k = 0; k < results.size(); ++k) {
        OpticalRouterResult& route = results[k];
        if (k == index || !route.success) continue;
        const auto gone = std::remove_if(route.events.begin(), route.events.end(),
                                         [&](const PathEvent& e) {
                                             return e.kind == PathEventKind::crossing &&
                                                    (e.other_net == key ||
                                                     crossings.contains(e.reference.get()));
                                         });
        const auto removed = route.events.end() - gone;
        if (removed == 0) continue;
        route.events.erase(gone, route.events.end());
        route.num_crossings -= int32_t(removed);
        changed.push_back(k);
    }
    return changed;
}

// Fails routes until none of the faults is left: first every route too close to an obstacle,
// then, one at a time, the route with the most faults left (the later one on a tie).
// A route that is failed or built again leaves `built` empty until it is checked again.
template <typename Fail>
void fail_crowded_routes(const std::vector<OpticalRouterResult>& results,
                         const std::vector<std::shared_ptr<Component>>& built,
                         std::vector<ClearanceFault> faults, Fail&& fail) {
    const std::string prefix = "Route would come closer than the collision offset to ";
    auto drop = [&](auto&& gone) {
        faults.erase(std::remove_if(faults.begin(), faults.end(), gone), faults.end());
    };
    for (const ClearanceFault& fault : faults)
        if (!fault.other && built[fault.route])
            fail(fault.route, prefix + "an obstacle at " + format_route_point(fault.at) + ".");
    auto settled = [&](const ClearanceFault& f) {
        return !f.other || !built[f.route] || !built[*f.other];
    };
    drop(settled);
    while (!faults.empty()) {
        std::map<std::size_t, std::size_t> count;
        for (const ClearanceFault& f : faults) {
            ++count[f.route];
            ++count[*f.other];
        }
        std::size_t worst = count.begin()->first;
        for (const auto& [k, n] : count)
            if (n >= count[worst]) worst = k;
        const ClearanceFault& fault = *std::find_if(faults.begin(), faults.end(), [&](auto& f) {
            return f.route == worst || *f.other == worst;
        });
        const std::size_t other = fault.route == worst ? *fault.other : fault.route;
        fail(worst, prefix + "the route of net " + std::to_string(results[other].net_key) +
                        " at " + format_route_point(fault.at) + ".");
        drop(settled);
    }
}

}  // namespace

void RouteBuilder::build_routes(Component& container, std::vector<OpticalRouterResult>& results,
                                const OpticalRouter::PortNames& names, ErrorHandler& error,
                                bool no_matching_groups) const {
    if (!straight_factory) {
        error.set_error("Straight route section requires a straight factory.");
        return;
    }
    if (!s_bend_factory) {
        error.set_error("S-bend route section requires an S-bend factory.");
        return;
    }
    std::unordered_map<uint64_t, std::size_t> position;
    std::unordered_map<uint64_t, std::vector<PlacedCrossing>> crossed;
    for (std::size_t k = 0; k < results.size(); ++k) {
        const OpticalRouterResult& result = results[k];
        position.emplace(result.net_key, k);
        if (!result.success || result.num_crossings == 0) continue;
        for (const PathEvent& event : result.events)
            if (event.kind == PathEventKind::crossing)
                crossed[event.other_net].push_back({event.reference, result.net_key});
    }
    // A crossing that cannot be built into the route it crosses fails the net that placed it.
    for (OpticalRouterResult& route : results) {
        auto entry = crossed.find(route.net_key);
        if (entry == crossed.end()) continue;
        for (const PlacedCrossing& crossing : entry->second) {
            if (!route.success) break;
            const std::size_t placer = position.at(crossing.placer);
            if (!results[placer].success) continue;
            std::string why = route.events.size() < 2 || !route.source_port ||
                                      !route.events.front().reference
                                  ? "Invalid route crossing insertion path."
                                  : insert_crossing(*this, route, crossing.reference, names);
            if (!why.empty()) fail_route(results, placer, std::move(why));
        }
    }
    if (refine_ends && no_matching_groups) {
        refine_route_ends(results, names, error);
        if (error.failed()) return;
    }
    // Every route is built on its own first; one that cannot be built fails alone, and the
    // routes whose crossings that takes away are built again. Then the built routes are checked
    // for spacing: a route that comes closer than the collision offset to an obstacle fails, and
    // of two routes too close to each other the one with more such faults (the later one on a
    // tie) fails, until the rest keep their spacing.
    std::vector<std::shared_ptr<Component>> built(results.size());
    std::vector<std::vector<Polygon>> polygons(results.size());
    std::vector<std::size_t> unchecked;
    auto fail = [&](std::size_t k, std::string message) {
        built[k].reset();
        polygons[k].clear();
        for (std::size_t changed : fail_route(results, k, std::move(message))) {
            built[changed].reset();
            polygons[changed].clear();
        }
    };
    for (bool again = true; again;) {
        again = false;
        for (std::size_t k = 0; k < results.size(); ++k) {
            if (stop_for_interrupt(error)) return;
            const OpticalRouterResult& result = results[k];
            if (!result.success || result.events.size() < 2 || built[k]) continue;
            auto scratch = make_component("", container.technology);
            ErrorHandler local;
            const bool done = reconstruct_route(*this, *scratch, result, names, local);
            for (const std::string& warning : local.warnings) error.warn(warning);
            if (done) {
                polygons[k] = component_collision_polygons(*scratch, local);
                if (local.failed()) {
                    error.set_error(local.message);
                    return;
                }
                built[k] = std::move(scratch);
                unchecked.push_back(k);
                continue;
            }
            // Without a message a section factory failed: the caller has its exception.
            if (!local.failed()) return;
            fail(k, std::move(local.message));
            again = true;
        }
        if (again || unchecked.empty()) continue;
        std::sort(unchecked.begin(), unchecked.end());
        unchecked.erase(std::unique(unchecked.begin(), unchecked.end()), unchecked.end());
        std::vector<ClearanceFault> faults =
            clearance_faults(results, polygons, unchecked, error);
        if (error.failed()) return;
        unchecked.clear();
        again = !faults.empty();
        fail_crowded_routes(results, built, std::move(faults), fail);
    }
    std::unordered_set<const Reference*> added;
    for (const OpticalRouterResult& result : results) {
        if (!result.success || result.num_crossings == 0) continue;
        for (const PathEvent& event : result.events)
            if (event.kind == PathEventKind::crossing && event.reference &&
                added.insert(event.reference.get()).second)
                container.references.push_back(event.reference);
    }
    PortAutoNamer namer(container);
    for (std::size_t k = 0; k < results.size(); ++k) {
        if (!built[k]) continue;
        add_route_ports(namer, results[k]);
        for (auto& piece : built[k]->references) container.references.push_back(std::move(piece));
    }
}

void report_built_routes(std::vector<OpticalRouterResult>& reported,
                         const std::vector<OpticalRouterResult>& built) {
    for (std::size_t k = 0; k < reported.size() && k < built.size(); ++k) {
        OpticalRouterResult& r = reported[k];
        const OpticalRouterResult& b = built[k];
        if (!r.success || r.net_key != b.net_key) continue;
        if (!b.success) {
            r.success = false;
            r.failure_message = b.failure_message;
            r.events.clear();
            r.states.clear();
            r.num_crossings = r.num_bends_90 = r.num_bends_45 = 0;
            r.total_cost = 0.0;
            continue;
        }
        r.num_crossings = int32_t(
            std::count_if(b.events.begin(), b.events.end(), [&](const PathEvent& e) {
                return e.kind == PathEventKind::crossing && e.other_net != b.net_key;
            }));
    }
    // A route that was not built closes no way: a net that named it names none.
    std::unordered_set<uint64_t> unbuilt;
    for (const OpticalRouterResult& b : built)
        if (!b.success) unbuilt.insert(b.net_key);
    for (OpticalRouterResult& r : reported)
        if (std::any_of(r.blocking_nets.begin(), r.blocking_nets.end(),
                        [&](uint64_t key) { return unbuilt.contains(key); }))
            drop_blocking_nets(r);
}

}  // namespace ostra
