// The geometric matching engine: prepares one entry per route that falls short of its target,
// matches clusters of parallel routes with nested inserts, u-shifts what is left, then keeps
// only edits that collide with nothing and only when the whole group is matched.

#include <algorithm>
#include <map>

#include "component/component.hpp"
#include "core/error_handler.hpp"
#include "routing/matching/geometric_support.hpp"

namespace ostra {

namespace {

// Matches the lengths of a group of finished routes. It checks that there is one target and one
// component per route, then either hands the whole job to the equal-bend matcher or builds one
// SpliceEntry per route that falls short of its target. Clusters are matched first, and any entry
// still unmatched gets a u-shift against the shared SpliceState. Up to three conflict passes then
// revert edited routes that collide or break the spacing floor. Every edit is undone unless all n
// routes end up matched, and each early stop undoes the edits made so far.
std::string route_note(uint64_t index, const std::string& suffix) {
    return "r" + std::to_string(index) + ": " + suffix;
}

void undo_all(std::vector<SpliceEntry>& entries, const SpliceContext& context,
              ErrorHandler& error) {
    for (SpliceEntry& entry : entries) revert_entry(entry, context, error);
}

}  // namespace

GeometricMatchResult match_geometry(const SpliceContext& context, ErrorHandler& error) {
    GeometricMatchResult result;
    const size_t n = context.routes.size();
    if (context.targets.size() != n) {
        error.set_error("Path-length matching needs exactly one target per route.");
        return result;
    }
    for (const auto& route : context.routes)
        if (!route) {
            error.set_error("Path-length matching needs a component for every route.");
            return result;
        }
    SpliceState state;
    state.boxes = context.obstacle_boxes;
    // With two bends the equal-bend matcher does all the work and receives the state already
    // holding the obstacle boxes.
    if (context.bends == 2) return match_equal_bends(context, state, error);

    const StraightIndex index = context.straight_index;
    const double mean_index = (index.x + index.y) / 2;
    auto radius_of = [&context](size_t i) {
        return i < context.radii.size() ? context.radii[i] : 0.0;
    };
    std::vector<double> targets = context.targets;
    // With one bend every target is raised by the same amount, and the raised targets are the ones
    // returned. For example, largest radius 5 and mean index 2 give (2.35·5 + 3)·2 = 29.5 added to
    // each target.
    if (context.bends == 1) {
        // The length of the smallest insert, in the measure's units.
        double largest = 0.0;
        for (size_t i = 0; i < n; ++i)
            largest = std::max(largest, route_bend_radius(*context.routes[i], radius_of(i)));
        for (double& target : targets) target += (2.35 * largest + 3.0) * mean_index;
    }

    std::vector<SpliceEntry> entries;
    for (size_t i = 0; i < n; ++i) {
        SpliceEntry entry;
        entry.index = i;
        entry.route = context.routes[i];
        entry.radius = route_bend_radius(*entry.route, radius_of(i));
        entry.parametric = i < context.parametric.size() && context.parametric[i] ? 1 : 0;
        entry.target = targets[i];
        if (!route_polyline(*entry.route, entry.polyline)) {
            // A route whose polyline cannot be recovered is never counted as matched, so the group
            // cannot be complete and all edits are reverted at the end.
            state.notes.push_back(route_note(i, "polyline recovery failed"));
            continue;
        }
        state.polylines[i] = entry.polyline;
        entry.site = find_splice_site(*entry.route, 2 * entry.radius + context.spacing,
                                      entry.radius + 2.0);
        const double measured = context.measure(entry.route);
        // The deficit is converted with the index of the axis the splice runs along, or with the
        // mean index when no site exists. For example, a shortfall of 30 on a vertical site with
        // index.x 2 gives a deficit of 15.
        const double divisor = !entry.site.found       ? mean_index
                               : entry.site.vertical ? index.x
                                                     : index.y;
        // The shortfall is compared with the tolerance in the measure's own units; the deficit
        // is the geometric length that makes it up.
        const double shortfall = entry.target - measured;
        entry.deficit = shortfall / divisor;
        // A route within the tolerance counts as matched and keeps its polyline. A route longer
        // than its target by more than the tolerance is noted but not counted, which later forces
        // the group-incomplete revert.
        if (shortfall <= context.tolerance) {
            if (shortfall < -context.tolerance) {
                state.notes.push_back(route_note(i, "target below current length"));
            } else {
                ++state.matched;
                state.settled.emplace_back(i, entry.polyline);
            }
            continue;
        }
        entries.push_back(std::move(entry));
        // Routes are first edited by the cluster matching below, so this early return has nothing
        // to undo.
        if (stop_requested(context, error)) return GeometricMatchResult{};
    }

    for (size_t p = 0; p < entries.size(); ++p)
        if (!entries[p].site.found) state.unmatched.push_back(p);
    for (const std::vector<size_t>& cluster : cluster_entries(entries)) {
        if (stop_requested(context, error)) {
            undo_all(entries, context, error);
            return GeometricMatchResult{};
        }
        match_cluster(cluster, entries, state, context);
    }
    if (stop_requested(context, error)) {
        undo_all(entries, context, error);
        return GeometricMatchResult{};
    }
    for (const uint64_t position : state.unmatched) {
        if (stop_requested(context, error)) {
            undo_all(entries, context, error);
            return GeometricMatchResult{};
        }
        SpliceEntry& entry = entries[position];
        std::vector<std::vector<Vector2d>> others;
        // The u-shift avoids the polylines of every other recovered route, including routes
        // settled within tolerance.
        for (const auto& [route, line] : state.polylines)
            if (route != entry.index) others.push_back(line);
        if (u_shift(entry, state.boxes, others, context, error)) {
            state.polylines[entry.index] = entry.polyline;
            ++state.matched;
            state.notes.push_back(route_note(entry.index, "u-shift"));
        } else {
            state.notes.push_back(route_note(entry.index, "unmatched"));
        }
        if (error.failed()) {
            undo_all(entries, context, error);
            return GeometricMatchResult{};
        }
    }

    // The map is keyed by route index, so offenders are reverted in route order, and erasing a
    // route takes it out of later passes.
    std::map<uint64_t, size_t> lookup;
    for (size_t p = 0; p < entries.size(); ++p) lookup[entries[p].index] = p;
    for (int pass = 0; pass < 3; ++pass) {
        // Mode 0 tests each route against obstacles and the other routes with no gap. Mode 1, run
        // only when min_gap is positive, tests routes against each other grown by half the gap.
        // Otherwise the spacing flags stay all zero.
        const std::vector<uint8_t> collisions = check_route_conflicts(context, error, 0, 0.0);
        std::vector<uint8_t> spacing(n, 0);
        if (!error.failed() && context.min_gap > 0)
            spacing = check_route_conflicts(context, error, 1, context.min_gap * 0.5);
        if (error.failed()) {
            undo_all(entries, context, error);
            return GeometricMatchResult{};
        }
        std::vector<uint64_t> offenders;
        for (const auto& [route, position] : lookup)
            if (collisions[route] || spacing[route]) offenders.push_back(route);
        if (offenders.empty()) break;
        for (const uint64_t route : offenders) {
            revert_entry(entries[lookup[route]], context, error);
            lookup.erase(route);
            --state.matched;
            state.notes.push_back(route_note(
                route, collisions[route] ? "REVERTED (collision)" : "REVERTED (spacing floor)"));
        }
        // If conflicts remain on the third pass, every route still kept is reverted as well, so no
        // conflicted edit survives the loop.
        if (pass == 2) {
            for (const auto& [route, position] : lookup) {
                revert_entry(entries[position], context, error);
                --state.matched;
                state.notes.push_back(route_note(route, "REVERTED (global cleanup)"));
            }
            lookup.clear();
        }
    }
    // Whenever the count falls short of n, every entry is reverted. Reverting clears stub and
    // reshaped, so in that case changed stays all zero.
    if (state.matched != static_cast<int32_t>(n)) {
        undo_all(entries, context, error);
        state.notes.push_back("REVERTED (group incomplete)");
    }

    result.handled = state.matched == static_cast<int32_t>(n);
    result.notes = join_notes(state.notes);
    if (result.notes.empty()) result.notes = "ok";
    result.targets = std::move(targets);
    result.changed.assign(n, 0);
    for (const auto& [route, position] : lookup)
        if (entries[position].stub || entries[position].reshaped) result.changed[route] = 1;
    return result;
}

}  // namespace ostra
