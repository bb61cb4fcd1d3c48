// Edits of finished routes by the geometric matching engine and their undo: stubs that replace a
// straight section, reshapes through the caller, and the conflict flags that decide what stays.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_set>

#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/error_handler.hpp"
#include "routing/builder/route_measure.hpp"
#include "routing/matching/geometric_support.hpp"

namespace ostra {

// Applies and undoes the edits the matching engine makes to finished routes. build_stub swaps the
// straight section at a splice site for a factory-made stub and saves the section and its position
// so that revert_stub can put them back. Reshaped routes are undone through the caller's restore
// callback, and revert_entry picks whichever undo applies. check_route_conflicts gives one flag
// per route from polygon collisions, which decides which edits stay. stop_requested lets the
// caller interrupt, and reshape_and_measure yields NaN when a reshape fails so that the solvers
// treat it as a miss.
bool build_stub(SpliceEntry& entry, const SpliceFactory& factory) {
    const SpliceSite& site = entry.site;
    if (!site.found || !site.in_port || !site.out_port || !site.section || !entry.route)
        return false;
    const Port& a = *site.in_port;
    const Port& b = *site.out_port;
    // The angle from the in port to the out port in degrees, brought into [0, 360). For example, a
    // at (0,0) and b at (0,10) give 90, so the first port faces 270 and the second faces 90.
    double theta = std::atan2(static_cast<double>(b.center[1] - a.center[1]),
                              static_cast<double>(b.center[0] - a.center[0])) *
                   180 / std::numbers::pi;
    theta = std::fmod(theta, 360.0);
    if (theta < 0) theta += 360.0;
    const Port first(a.center, 0, a.spec, true, std::fmod(theta + 180.0, 360.0), false);
    const Port second(b.center, 0, b.spec, true, theta, false);
    std::shared_ptr<Component> stub = factory(first, second, entry.radius);
    if (!stub) return false;
    auto& references = entry.route->references;
    // The section must still belong to the route. Its index is saved before removal so that the
    // revert can put it back in the same place in the list.
    const auto position = std::find(references.begin(), references.end(), site.section);
    if (position == references.end()) return false;
    entry.saved_position = static_cast<size_t>(position - references.begin());
    entry.saved_section = site.section;
    entry.route->remove_references({site.section.get()});
    // The stub is appended at the end of the list, not at the saved index. Only the revert
    // restores list order.
    entry.route->references.push_back(make_reference(stub));
    entry.stub = std::move(stub);
    return true;
}

void revert_stub(SpliceEntry& entry) {
    if (!entry.stub) return;
    // Every reference that places the stub is removed, not just the first one.
    std::unordered_set<const Reference*> placed;
    for (const auto& reference : entry.route->references)
        if (reference && reference->component == entry.stub) placed.insert(reference.get());
    entry.route->remove_references(placed);
    auto& references = entry.route->references;
    // The index is clamped because the list may have shrunk since the stub was built, in which
    // case the section goes to the end.
    const size_t position = std::min(entry.saved_position, references.size());
    references.insert(references.begin() + static_cast<std::ptrdiff_t>(position),
                      entry.saved_section);
    entry.stub.reset();
}

void undo_group_splices(std::vector<size_t>& positions, std::vector<SpliceEntry>& entries) {
    for (const size_t p : positions) revert_stub(entries[p]);
    positions.clear();
}

bool restore_route(const SpliceContext& context, uint64_t index, ErrorHandler& error) {
    // Without a restore callback, or when the callback returns false, the failure is recorded as
    // an error for the caller to see.
    if (context.restore && context.restore(index)) return true;
    error.set_error("Route " + std::to_string(index) + " could not be restored by its caller.");
    return false;
}

void revert_entry(SpliceEntry& entry, const SpliceContext& context, ErrorHandler& error) {
    // A stub is undone in preference to a reshape, and only a reshape clears its flag here.
    // revert_stub clears the stub itself.
    if (entry.stub) {
        revert_stub(entry);
    } else if (entry.reshaped) {
        restore_route(context, entry.index, error);
        entry.reshaped = 0;
    }
}

bool stop_requested(const SpliceContext& context, ErrorHandler& error) {
    if (!context.stop || !context.stop()) return false;
    // An error that is already recorded is kept, so the interruption message never hides an
    // earlier failure.
    if (error.level < ErrorHandler::error)
        error.set_error("Path-length matching was interrupted by its caller.");
    return true;
}

std::vector<uint8_t> check_route_conflicts(const SpliceContext& context, ErrorHandler& error,
                                           int mode, double gap) {
    std::vector<std::vector<Polygon>> polygons;
    polygons.reserve(context.routes.size());
    for (const auto& route : context.routes) {
        polygons.push_back(route ? component_polygons_on_layers(*route, {}, error)
                                 : std::vector<Polygon>{});
        // On failure the result is empty, so callers must check the error before indexing the
        // flags.
        if (error.failed()) return {};
    }
    std::vector<uint8_t> flags(context.routes.size(), 0);
    // The gap in micrometres becomes integer database units, for example 0.5 becomes 50000.
    const int64_t offset = std::llround(gap * 100000);
    for (size_t d = 0; d < polygons.size(); ++d) {
        std::vector<Polygon> others;
        // Only mode 0 adds the fixed obstacles. Any other mode compares routes only with each
        // other.
        if (mode == 0) others = context.obstacle_polygons;
        for (size_t o = 0; o < polygons.size(); ++o)
            if (o != d) others.insert(others.end(), polygons[o].begin(), polygons[o].end());
        // A route with no polygons, or with nothing to compare it against, keeps flag 0.
        if (others.empty() || polygons[d].empty()) continue;
        const RouteCollisions found = find_route_collisions({polygons[d]}, others, offset);
        if (!found.obstacle_overlaps.empty()) flags[d] = 1;
    }
    return flags;
}

double cluster_route_length(const std::shared_ptr<Component>& component) {
    if (!component) return 0.0;
    ErrorHandler ignored;
    // Errors from the measurement are discarded, so a failure shows up only in the returned
    // length.
    return route_length_by_layer(*component, false, Layer{}, ignored);
}

double reshape_and_measure(const SpliceContext& context,
                           const std::shared_ptr<Component>& component,
                           const std::vector<Vector2d>& waypoints,
                           const std::shared_ptr<Component>& route) {
    // A failed reshape returns NaN, which the solvers' miss function treats as infinitely far from
    // the target.
    if (!context.reshape(component, waypoints)) return std::numeric_limits<double>::quiet_NaN();
    return context.measure(route);
}

}  // namespace ostra
