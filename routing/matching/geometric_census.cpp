// Groups whose routes must end with equal bend counts: rebuilt as a ride-bus fan when they form
// one, else given bend-count inserts by the census plan. Either strategy is kept whole or undone
// whole.

#include <algorithm>
#include <cmath>

#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "routing/matching/geometric_support.hpp"
#include "routing/matching/ride_bus.hpp"

namespace ostra {

namespace {

// Result of the ride-bus attempt: matched ends the group, declined lets the census run next, and
// stopped makes the caller return an empty result.
enum class Outcome { matched, declined, stopped };

// There are 100000 database units per micrometre, so (250000, 0) gives (2.5, 0).
Vector2d center_um(const Port& port) { return {port.center[0] * 1e-5, port.center[1] * 1e-5}; }

double grid_um() { return current_grid() * 1e-5; }

// A line of fewer than two points never touches.
bool line_touches(const std::vector<Vector2d>& line, const Box2d& box) {
    for (size_t i = 1; i < line.size(); ++i)
        if (segment_touches_box(line[i - 1], line[i], box)) return true;
    return false;
}

// True when the risers or the ride of a six-point arm pass through the inside of an obstacle box
// (device outlines of the container, for one). The access runs start at the route's own ports,
// which may lie on or inside their device's box, so they are not tested.
bool riser_or_ride_crosses(const std::vector<Vector2d>& arm, const std::vector<Box2d>& boxes) {
    // Starts at the second segment and stops before the last, so of six points only the source
    // riser, the ride and the goal riser are tested.
    for (size_t i = 2; i + 1 < arm.size(); ++i) {
        Box2d segment;
        segment.min = {std::min(arm[i - 1][0], arm[i][0]), std::min(arm[i - 1][1], arm[i][1])};
        segment.max = {std::max(arm[i - 1][0], arm[i][0]), std::max(arm[i - 1][1], arm[i][1])};
        for (const Box2d& box : boxes) {
            const bool across_x = segment.min[0] < box.max[0] && box.min[0] < segment.max[0];
            const bool across_y = segment.min[1] < box.max[1] && box.min[1] < segment.max[1];
            const bool inside_x = box.min[0] < segment.min[0] && segment.max[0] < box.max[0];
            const bool inside_y = box.min[1] < segment.min[1] && segment.max[1] < box.max[1];
            // Both tests are strict. A horizontal segment counts only when its y lies strictly
            // inside the box and its x span overlaps it, so running along an edge or ending on one
            // does not count; vertical segments are the mirror case.
            if ((across_x && inside_y) || (across_y && inside_x)) return true;
        }
    }
    return false;
}

// Puts every rebuilt route back as it was: references in their old order, reshaped routes
// through the caller.
void revert_ride_bus(std::vector<SpliceEntry>& entries, const SpliceContext& context,
                     std::vector<std::vector<std::shared_ptr<Reference>>>& saved,
                     ErrorHandler& error) {
    for (size_t i = 0; i < entries.size(); ++i) {
        SpliceEntry& entry = entries[i];
        // Parametric routes were reshaped in place and go back through restore_route. Rebuilt ones
        // get their saved references back and drop the stub. Entries with neither mark are left
        // alone, so this also works after a partial rebuild.
        if (entry.parametric) {
            if (entry.reshaped) restore_route(context, entry.index, error);
            entry.reshaped = 0;
        } else if (entry.stub) {
            entry.route->references.clear();
            entry.route->references = saved[i];
            entry.stub.reset();
        }
    }
}

// Conflict bits after an edit; false (with the handler at level 2) when they cannot be taken.
bool conflicts(const SpliceContext& context, ErrorHandler& error, bool& collision, bool& spacing) {
    // Level 0 gives hard collisions. The spacing pass, at half of min_gap, runs only when min_gap
    // is positive; otherwise no spacing bit is set.
    const auto hits = check_route_conflicts(context, error, 0, 0.0);
    if (error.failed()) return false;
    std::vector<uint8_t> close(context.routes.size(), 0);
    if (context.min_gap > 0)
        close = check_route_conflicts(context, error, 1, context.min_gap * 0.5);
    if (error.failed()) return false;
    collision = std::any_of(hits.begin(), hits.end(), [](uint8_t b) { return b != 0; });
    spacing = std::any_of(close.begin(), close.end(), [](uint8_t b) { return b != 0; });
    return true;
}

// Rebuilds the group as one fan whose arms each have four 90-degree bends. Every failure after a
// rebuild reverts all routes, so the group is either fully rebuilt or left as it was found.
Outcome match_ride_bus(std::vector<SpliceEntry>& entries, SpliceState& state,
                       const SpliceContext& context, double& target, ErrorHandler& error) {
    const size_t n = entries.size();
    std::vector<MatchMember> members;
    double r_max = 0.0;
    for (const SpliceEntry& entry : entries) {
        const auto p0 = entry.route->ports.find("P0");
        const auto p1 = entry.route->ports.find("P1");
        if (p0 == entry.route->ports.end() || p1 == entry.route->ports.end())
            return Outcome::declined;
        MatchMember member;
        member.source = p0->second->center;
        member.goal = p1->second->center;
        members.push_back(member);
        r_max = std::max(r_max, entry.radius);
    }
    RideBusFan fan;
    if (!find_ride_bus_fan(members, fan)) return Outcome::declined;
    const BendModel model =
        measure_reference_bend(context.routes, context.measure, context.bend_index, r_max);
    // The largest caller target goes to the plan as its floor.
    const double floor = *std::max_element(context.targets.begin(), context.targets.end());
    const double spacing = context.min_gap > 0 ? context.min_gap : context.spacing;
    RideBusPlan plan;
    plan_ride_bus(plan, fan, members, model, {}, floor, spacing);
    if (!plan.handled) return Outcome::declined;
    target = plan.target;

    std::vector<std::vector<std::shared_ptr<Reference>>> saved(n);
    // Axis 0 points the goal port at 0 degrees and the source port at 180; axis 1 uses 90 and 270.
    const double base = fan.axis == 0 ? 0.0 : 90.0;
    // Converts micrometres to database units and swaps the coordinates when the fan runs along y:
    // along 12.5, level 3 gives (1250000, 300000), or (300000, 1250000) on axis 1.
    auto place = [&fan](double along, double level) {
        const Vector2i a{std::llround(along * 100000), std::llround(level * 100000)};
        return fan.axis == 0 ? a : Vector2i{a[1], a[0]};
    };
    for (size_t i = 0; i < n; ++i) {
        SpliceEntry& entry = entries[i];
        // Parametric routes are not rebuilt; they are reshaped directly in the loop below.
        if (entry.parametric) continue;
        // Looked up again: the caller's factory may have changed the routes meanwhile.
        const auto p0 = entry.route->ports.find("P0");
        const auto p1 = entry.route->ports.find("P1");
        std::shared_ptr<Component> rebuilt;
        if (p0 != entry.route->ports.end() && p1 != entry.route->ports.end() && p0->second &&
            p1->second) {
            const Port source(place(fan.source, fan.source_levels[i]), 0, p0->second->spec, true,
                              std::fmod(base + 180.0, 360.0), false);
            const Port goal(place(fan.goal, fan.goal_levels[i]), 0, p1->second->spec, true, base,
                            false);
            rebuilt = context.factory(source, goal, entry.radius);
        }
        // A missing port or a failed build undoes the routes already rebuilt and declines.
        if (!rebuilt) {
            revert_ride_bus(entries, context, saved, error);
            return Outcome::declined;
        }
        // The old references are saved before the swap so revert_ride_bus can put them back.
        saved[i] = entry.route->references;
        entry.route->references.clear();
        entry.route->references.push_back(make_reference(rebuilt));
        entry.stub = std::move(rebuilt);
    }

    // Up routes ride above the highest port level of the fan and down routes below the lowest, so
    // every ride clears every port level.
    double highest = -HUGE_VAL, lowest = HUGE_VAL;
    for (size_t i = 0; i < n; ++i) {
        highest = std::max({highest, fan.source_levels[i], fan.goal_levels[i]});
        lowest = std::min({lowest, fan.source_levels[i], fan.goal_levels[i]});
    }
    const double grid = grid_um();
    int up_count = 0;
    for (size_t i = 0; i < n; ++i) {
        SpliceEntry& entry = entries[i];
        const bool up = fan.source_levels[i] <= fan.goal_levels[i];
        up_count += up ? 1 : 0;
        const double extreme = up ? highest : lowest;
        const double side = up ? 1.0 : -1.0;
        // The reshaped flag is set before the first trial, so a revert restores a parametric route
        // however the solve ends.
        const std::shared_ptr<Component> shape = entry.stub ? entry.stub : entry.route;
        if (entry.parametric) entry.reshaped = 1;
        std::vector<Vector2d> arm;  // the arm of the last trial, the one the route now follows
        auto evaluate = [&](double t) {
            // The extreme level is moved outward by |t| and snapped to the grid: a down route with
            // lowest level 10, t 2.3 and grid 0.005 rides at 7.7.
            const double ride = std::nearbyint((std::fabs(t) * side + extreme) / grid) * grid;
            std::vector<Vector2d> points{
                {fan.source, fan.source_levels[i]},  {plan.source_risers[i], fan.source_levels[i]},
                {plan.source_risers[i], ride},       {plan.goal_risers[i], ride},
                {plan.goal_risers[i], fan.goal_levels[i]}, {fan.goal, fan.goal_levels[i]}};
            if (fan.axis == 1)
                for (Vector2d& p : points) std::swap(p[0], p[1]);
            arm = points;
            return reshape_and_measure(context, shape, long_segment_midpoints(points, 2 * r_max),
                                       entry.route);
        };
        // The first guess is the planned ride's distance from the extreme level.
        const double x0 = std::fabs(plan.rides[i] - extreme);
        double last = 0.0;
        solve_secant(evaluate, target, x0, x0 + 0.3, context.tolerance, grid, last);
        const std::vector<CensusEntry> census = route_bend_census(*entry.route);
        // Requires exactly one bend kind, a bend90 key, counted four times: one per corner of the
        // six-point arm.
        const bool four_bends = census.size() == 1 && census[0].key.rfind("bend90", 0) == 0 &&
                                census[0].count == 4;
        // A missed target, any other bend census, or an arm through an obstacle box declines the
        // whole group.
        if (!(std::fabs(target - last) <= context.tolerance) || !four_bends ||
            riser_or_ride_crosses(arm, state.boxes)) {
            revert_ride_bus(entries, context, saved, error);
            return Outcome::declined;
        }
        // A stop request after any route undoes the whole fan.
        if (stop_requested(context, error)) {
            revert_ride_bus(entries, context, saved, error);
            return Outcome::stopped;
        }
    }
    bool collision = false, spacing_hit = false;
    // Failing to take the conflict bits is an error, so the group stops instead of falling back to
    // the census.
    if (!conflicts(context, error, collision, spacing_hit)) {
        revert_ride_bus(entries, context, saved, error);
        return Outcome::stopped;
    }
    // Collisions and spacing hits decline, which leaves the census to try.
    if (collision || spacing_hit) {
        revert_ride_bus(entries, context, saved, error);
        return Outcome::declined;
    }
    state.notes.push_back("ride_bus T=" + fixed_text(target, 2) +
                          " up=" + std::to_string(up_count) +
                          " down=" + std::to_string(static_cast<int>(n) - up_count));
    return Outcome::matched;
}

// Fallback strategy: the census plan sets each route's bend gain, and each route gets a trombone
// or staircase insert sized to one common target. Any failure, stop request or conflict undoes all
// of the group's splices.
GeometricMatchResult match_census(std::vector<SpliceEntry>& entries, SpliceState& state,
                                  const SpliceContext& context, ErrorHandler& error) {
    GeometricMatchResult result;
    const size_t n = entries.size();
    double r_max = 0.0;
    for (const SpliceEntry& entry : entries) r_max = std::max(r_max, entry.radius);
    const double s = std::max(context.min_gap, context.spacing);
    std::vector<MatchMember> members(n);
    for (size_t i = 0; i < n; ++i) {
        members[i].length = context.measure(entries[i].route);
        members[i].bends = count_route_bends(*entries[i].route);
    }
    const BendModel model =
        measure_reference_bend(context.routes, context.measure, context.bend_index, r_max);
    BendCensusPlan plan;
    // Without caller targets the floor is -HUGE_VAL and sets no limit.
    plan_bend_census(plan, members, model, context.tolerance,
                     context.targets.empty()
                         ? -HUGE_VAL
                         : *std::max_element(context.targets.begin(), context.targets.end()));
    if (!plan.handled) {
        result.notes = plan.notes;
        return result;
    }
    std::vector<InsertKind> kinds(n, InsertKind::Trombone);
    std::vector<int32_t> loops(n, 1);
    double target = plan.target;
    for (size_t i = 0; i < n; ++i) {
        const int32_t added = plan.added_bends[i];
        if (added == 0) continue;
        // Gains that are multiples of four become trombones of added / 4 loops; other gains become
        // staircases with at least one loop. So +8 gives a two-loop trombone, while +2 and +6 give
        // staircases.
        kinds[i] = added % 4 == 0 ? InsertKind::Trombone : InsertKind::Staircase;
        loops[i] = std::max(1, added / 4);
        // The common target rises to each edited route's length plus the gain insert_gain gives
        // for its kind and loops.
        target = std::max(target, members[i].length +
                                      insert_gain(kinds[i], loops[i], model, 2 * r_max + s));
    }
    state.notes.push_back("bend_count K=" + std::to_string(plan.bend_count) +
                          " T=" + fixed_text(target, 2));
    for (size_t i = 0; i < n; ++i) {
        // Polylines are recovered before any edit, because placement checks footprints against the
        // other routes' lines; a failure here leaves nothing changed.
        if (!route_polyline(*entries[i].route, entries[i].polyline)) {
            result.notes = "bend_count: r" + std::to_string(i) + " recovery failed";
            return result;
        }
        state.polylines[i] = entries[i].polyline;
    }

    const double grid = grid_um();
    std::vector<size_t> edited;
    size_t done = 0;
    for (size_t i = 0; i < n; ++i) {
        // Checked before each route; a stop undoes the splices made so far.
        if (stop_requested(context, error)) {
            undo_group_splices(edited, entries);
            result.notes = join_notes(state.notes);
            return result;
        }
        SpliceEntry& entry = entries[i];
        const int32_t added = plan.added_bends[i];
        if (added == 0) {
            ++done;
            continue;
        }
        const std::string prefix = "r" + std::to_string(i) + ": ";
        entry.site = find_splice_site(*entry.route, 2 * r_max + s, r_max + 2.0);
        // A route without a usable cell leaves done short of n, which reverts the group after the
        // loop.
        if (!entry.site.found) {
            state.notes.push_back(prefix + "no insert cell");
            continue;
        }
        const bool trombone = kinds[i] == InsertKind::Trombone;
        // Insert centres keep r_max + 2 plus half the width from each end of the cell. Example: a
        // cell from 0 to 50 with r_max 5, s 2 and one loop gives width 12 and centres from 13 to
        // 37.
        const double width = trombone ? loops[i] * (2 * r_max + s) : 4 * r_max + s;
        const double lo = entry.site.along_min + (r_max + 2) + width / 2;
        const double hi = entry.site.along_max - (r_max + 2) - width / 2;
        if (lo > hi) {
            state.notes.push_back(prefix + "cell too short for census insert");
            continue;
        }
        // Eleven centres, ordered by their distance from the middle of the range.
        std::vector<double> positions = evenly_spaced(11, lo, hi);
        order_by_distance(positions, (lo + hi) / 2);
        const Vector2d A = center_um(*entry.site.in_port);
        const Vector2d B = center_um(*entry.site.out_port);
        const bool vertical = entry.site.vertical != 0;
        const double c_min = std::min(entry.site.cross_at_min, entry.site.cross_at_max);
        const double c_max = std::max(entry.site.cross_at_min, entry.site.cross_at_max);
        const double index = vertical ? context.bend_index.x : context.bend_index.y;
        const double shortfall = target - members[i].length;
        BendModel sized = model;
        sized.axis = vertical ? 0 : 1;
        const double x0 = insert_depth(kinds[i], loops[i], sized, shortfall);
        bool placed = false;
        for (size_t pi = 0; pi < positions.size() && !placed; ++pi) {
            const double p = positions[pi];
            for (const double g : {-1.0, 1.0}) {
                // Signed depth estimate: 2 * r_max plus the shortfall spread over two legs
                // (trombone) or four (staircase). Example: r_max 5, shortfall 40, index 1,
                // trombone and g +1 give 30; with the cell at cross 0 and s 2, the footprint spans
                // -2 to 32 across.
                const double e = (2 * r_max + shortfall / ((trombone ? 2.0 : 4.0) * index)) * g;
                const double a0 = p - width / 2 - s, a1 = p + width / 2 + s;
                const double t0 = std::min(c_min, c_max + e) - s;
                const double t1 = std::max(c_max, c_min + e) + s;
                const Box2d footprint =
                    vertical ? Box2d{{t0, a0}, {t1, a1}} : Box2d{{a0, t0}, {a1, t1}};
                bool blocked = false;
                // The obstacle boxes include footprints already placed in this group. Other
                // routes' polylines are the recovered ones, so it is the boxes that keep later
                // inserts apart.
                for (const Box2d& box : state.boxes)
                    blocked = blocked || box_overlaps_strict(box, footprint);
                for (const auto& [route, line] : state.polylines)
                    if (route != i) blocked = blocked || line_touches(line, footprint);
                if (blocked) continue;
                // A stub that cannot be built ends the group and undoes earlier splices.
                if (!build_stub(entry, context.factory)) {
                    undo_group_splices(edited, entries);
                    result.notes = join_notes(state.notes);
                    return result;
                }
                // The staircase depth never drops below 2 * r_max.
                auto evaluate = [&](double t) {
                    const std::vector<Vector2d> waypoints =
                        trombone ? long_segment_midpoints(
                                       trombone_points_um(A, B, vertical, loops[i], p, width,
                                                          std::fabs(t) * g, 2 * r_max + s),
                                       2 * r_max)
                                 : long_segment_midpoints(
                                       staircase_points_um(A, B, vertical, p, width,
                                                           std::max(2 * r_max, std::fabs(t)) * g),
                                       r_max);
                    return reshape_and_measure(context, entry.stub, waypoints, entry.route);
                };
                double last = 0.0;
                solve_secant(evaluate, target, x0, 1.2 * x0 + 2.0, context.tolerance, grid, last);
                // An insert is kept only at the target length with exactly the planned bend count;
                // otherwise the stub is reverted and the next side or centre is tried.
                if (std::fabs(target - last) <= context.tolerance &&
                    count_route_bends(*entry.route) == plan.bend_count) {
                    edited.push_back(i);
                    state.boxes.push_back(footprint);
                    state.notes.push_back(prefix + "+" + std::to_string(added) + " bends (" +
                                          (trombone ? "trombone" : "staircase") + ")");
                    placed = true;
                    ++done;
                    break;
                }
                revert_stub(entry);
            }
        }
        if (!placed) state.notes.push_back(prefix + "bend-count insert unplaced");
    }
    if (done != n) {
        undo_group_splices(edited, entries);
        result.notes = join_notes(state.notes) + "; REVERTED (group incomplete)";
        return result;
    }
    bool collision = false, spacing_hit = false;
    if (!conflicts(context, error, collision, spacing_hit)) {
        undo_group_splices(edited, entries);
        return GeometricMatchResult{};
    }
    if (collision || spacing_hit) {
        undo_group_splices(edited, entries);
        result.notes = join_notes(state.notes) +
                       (collision ? "; REVERTED (collision)" : "; REVERTED (spacing floor)");
        return result;
    }
    result.handled = true;
    result.notes = join_notes(state.notes);
    result.targets.assign(n, target);
    result.changed.assign(n, 0);
    // Every route shares the one target; only routes that got an insert are marked changed.
    for (const size_t i : edited) result.changed[i] = 1;
    return result;
}

}  // namespace

// Tries the ride-bus fan first; the census runs only when the fan declines with no error and no
// stop request.
GeometricMatchResult match_equal_bends(const SpliceContext& context, SpliceState& state,
                                       ErrorHandler& error) {
    const size_t n = context.routes.size();
    std::vector<SpliceEntry> entries(n);
    for (size_t i = 0; i < n; ++i) {
        SpliceEntry& entry = entries[i];
        entry.index = i;
        entry.route = context.routes[i];
        // Missing flags or radii default to not parametric and 0.0.
        entry.parametric = i < context.parametric.size() && context.parametric[i] ? 1 : 0;
        entry.radius =
            route_bend_radius(*entry.route, i < context.radii.size() ? context.radii[i] : 0.0);
    }
    double target = 0.0;
    const Outcome outcome = n == 0 ? Outcome::declined
                                   : match_ride_bus(entries, state, context, target, error);
    if (outcome == Outcome::stopped) return GeometricMatchResult{};
    if (outcome == Outcome::matched) {
        GeometricMatchResult result;
        result.handled = true;
        result.notes = join_notes(state.notes);
        result.targets.assign(n, target);
        result.changed.assign(n, 1);
        return result;
    }
    if (error.failed() || stop_requested(context, error)) return GeometricMatchResult{};
    // Cleared so the census result carries only its own notes.
    state.notes.clear();
    return match_census(entries, state, context, error);
}

}  // namespace ostra
