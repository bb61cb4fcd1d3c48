// Routes of a bus run side by side: their inserts are nested at one common position so that
// they do not cross. A route that no cluster can lengthen is u-shifted when the caller can
// reshape it as a whole.

#include <algorithm>
#include <cmath>
#include <set>

#include "component/component.hpp"
#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "routing/matching/geometric_support.hpp"

namespace ostra {

namespace {

// When vertical, the along coordinate goes on y; otherwise it goes on x.
Box2d oriented_box(bool vertical, double along_lo, double along_hi, double cross_lo,
                   double cross_hi) {
    return vertical ? Box2d{{cross_lo, along_lo}, {cross_hi, along_hi}}
                    : Box2d{{along_lo, cross_lo}, {along_hi, cross_hi}};
}

bool line_touches(const std::vector<Vector2d>& line, const Box2d& box) {
    for (size_t i = 1; i < line.size(); ++i)
        if (segment_touches_box(line[i - 1], line[i], box)) return true;
    return false;
}

bool any_box_overlaps(const std::vector<Box2d>& boxes, const Box2d& box) {
    for (const Box2d& b : boxes)
        if (box_overlaps_strict(b, box)) return true;
    return false;
}

// There are 100000 database units per micrometre.
Vector2d center_um(const Port& port) { return {port.center[0] * 1e-5, port.center[1] * 1e-5}; }

double grid_um() { return current_grid() * 1e-5; }

}  // namespace

// Groups entries that have a splice site greedily, in the order order_entries_by_position gives. A
// candidate joins the first cluster of its orientation when it overlaps every member along the
// route by more than half the shorter site, and its nearest member lies within max(61, 3 * radius
// + 1) across. Here radius is the largest among candidate and members, so 10 gives 61 and 25 gives
// 76. Otherwise the candidate starts a new cluster.
std::vector<std::vector<size_t>> cluster_entries(const std::vector<SpliceEntry>& entries) {
    std::vector<size_t> candidates;
    for (size_t p = 0; p < entries.size(); ++p)
        if (entries[p].site.found) candidates.push_back(p);
    order_entries_by_position(candidates, entries);
    std::vector<std::vector<size_t>> clusters;
    for (const size_t c : candidates) {
        const SpliceSite& site = entries[c].site;
        bool placed = false;
        for (auto& cluster : clusters) {
            if (entries[cluster.front()].site.vertical != site.vertical) continue;
            bool overlapping = true;
            double nearest = HUGE_VAL;
            double radius = entries[c].radius;
            for (const size_t m : cluster) {
                const SpliceSite& other = entries[m].site;
                const double overlap = std::min(site.along_max, other.along_max) -
                                       std::max(site.along_min, other.along_min);
                if (!(overlap > 0.5 * std::min(site.length, other.length))) overlapping = false;
                nearest = std::min(nearest, std::fabs(site.cross_mid - other.cross_mid));
                radius = std::max(radius, entries[m].radius);
            }
            if (!overlapping || !(nearest < std::max(61.0, 3 * radius + 1.0))) continue;
            cluster.push_back(c);
            placed = true;
            break;
        }
        if (!placed) clusters.push_back({c});
    }
    return clusters;
}

// Finds one insert centre p, side d and loop count k shared by all members, then nests their
// inserts there. Members that fail go to state.unmatched; when no shared placement exists, all of
// them do.
void match_cluster(const std::vector<size_t>& members, std::vector<SpliceEntry>& entries,
                   SpliceState& state, const SpliceContext& context) {
    const size_t n = members.size();
    if (n == 0) return;
    const double s = std::max(context.min_gap, context.spacing);
    const bool vertical = entries[members.front()].site.vertical != 0;
    double R = 0.0, lo = -HUGE_VAL, hi = HUGE_VAL, d_max = -HUGE_VAL;
    double c_lo = HUGE_VAL, c_hi = -HUGE_VAL, mid_lo = HUGE_VAL, mid_hi = -HUGE_VAL;
    // lo and hi intersect the members' along ranges; c_lo, c_hi, mid_lo and mid_hi span their
    // cross positions.
    for (const size_t m : members) {
        const SpliceEntry& e = entries[m];
        R = std::max(R, e.radius);
        lo = std::max(lo, e.site.along_min);
        hi = std::min(hi, e.site.along_max);
        d_max = std::max(d_max, e.deficit);
        c_lo = std::min({c_lo, e.site.cross_at_min, e.site.cross_at_max});
        c_hi = std::max({c_hi, e.site.cross_at_min, e.site.cross_at_max});
        mid_lo = std::min(mid_lo, e.site.cross_mid);
        mid_hi = std::max(mid_hi, e.site.cross_mid);
    }
    bool small = false;
    // When any deficit is too small for a trombone, room for the wider bump insert is kept at k =
    // 1.
    for (const size_t m : members) small = small || entries[m].deficit < 2 * R + 2.0;
    // A window shorter than one clearance pair plus one pitch shrinks the end margin from R + 2 to
    // 2.
    const double margin = hi - lo < 2 * (R + 2) + (2 * R + s) ? 2.0 : R + 2;
    // Each member after the first is nested 2 * s wider.
    const double spread = (static_cast<double>(n) - 1) * 2 * s;
    const double w1 = spread + (2 * R + s) + (small ? 2 * (2 * R + 17) : 0.0);
    auto give_up = [&] {
        for (const size_t m : members) state.unmatched.push_back(m);
    };
    // Even the narrowest width does not fit the shared window, so every member stays unmatched.
    if (lo + margin + w1 / 2 > hi - margin - w1 / 2) return give_up();

    std::vector<Lane> lanes;
    std::set<uint64_t> lane_routes;
    for (const size_t m : members) {
        const SpliceSite& site = entries[m].site;
        lanes.push_back({entries[m].index, site.cross_mid, entries[m].deficit,
                         std::fabs(site.cross_at_max - site.cross_at_min), site.vertical,
                         site.along_min, site.along_max});
        lane_routes.insert(entries[m].index);
    }
    const double middle = (lo + hi) / 2;
    // Settled routes with a parallel straight run within 100 of the members' cross span, and
    // covering the window's middle, become lanes with zero deficit. The nesting check then keeps
    // new inserts clear of them.
    for (const auto& [route, line] : state.settled)
        for (const StraightRun& run : straight_runs(line)) {
            if (run.vertical != vertical) continue;
            if (!(run.cross_mid > mid_lo - 100.0 && run.cross_mid < mid_hi + 100.0)) continue;
            if (!(middle > run.along_min && middle < run.along_max)) continue;
            lanes.push_back({route, run.cross_mid, 0.0,
                             std::fabs(run.cross_at_max - run.cross_at_min), vertical ? 1 : 0,
                             run.along_min, run.along_max});
            lane_routes.insert(route);
        }
    order_lanes_by_position(lanes);

    std::vector<std::shared_ptr<Component>> routes;
    for (const size_t m : members) routes.push_back(entries[m].route);
    const BendModel model = measure_reference_bend(routes, cluster_route_length, {1.0, 1.0}, R);
    // Twice the bend size minus its measured length, added to each lane's reach estimate below.
    const double bend_loss = 2 * model.bend_size - model.bend_measure;
    const double mean_index = (context.straight_index.x + context.straight_index.y) / 2;

    int k_found = 0;
    double p_found = 0.0, d_found = 0.0;
    for (int k = 1; k <= 4 && !k_found; ++k) {
        // Width for k loops: the nesting spread, k - 1 inner and k outer pitches, plus the bump
        // room at k = 1. Example: R 5, s 2, three members and k 2 give 8 + 12 + 24 = 44.
        const double wk = spread + (k - 1) * (2 * R + s) + k * (2 * R + s) +
                          (small && k == 1 ? 2 * (2 * R + 17) : 0.0);
        const double a = lo + margin + wk / 2;
        const double b = hi - margin - wk / 2;
        if (a > b) continue;
        std::vector<double> positions = evenly_spaced(15, a, b);
        order_by_distance(positions, (a + b) / 2);
        // Fifteen centres per k, middle first, with both sides tried at each. The first fit wins,
        // so fewer loops are preferred over a central position.
        for (size_t pi = 0; pi < positions.size() && !k_found; ++pi) {
            const double p = positions[pi];
            for (const double d : {-1.0, 1.0}) {
                bool ok = true;
                double previous = -HUGE_VAL;
                for (const Lane& lane : lanes) {
                    // A lane's tip is its cross position pushed toward side d by deficit / (2k)
                    // plus the bend loss, or left in place when its deficit times the mean index
                    // is within tolerance. Tips must rise by at least s in lane order, or the
                    // nested inserts would cross.
                    const double tip = lane.deficit * mean_index <= context.tolerance
                                           ? lane.cross
                                           : lane.cross + d * (lane.deficit / (2 * k) + bend_loss);
                    if (tip < previous + s) ok = false;
                    previous = tip;
                }
                if (!ok) continue;
                // Depth estimate for the largest deficit; the footprint runs from the cluster's
                // cross span to that depth on side d, padded by s.
                const double h = 2 * R + d_max / (2 * k);
                const double ca = c_lo + (d > 0 ? h : 0.0);
                const double cb = c_hi - (d < 0 ? h : 0.0);
                const Box2d footprint = oriented_box(vertical, p - wk / 2, p + wk / 2,
                                                     std::min(ca, cb) - s, std::max(ca, cb) + s);
                if (any_box_overlaps(state.boxes, footprint)) continue;
                // Lines of routes that are not lanes may not touch the footprint at all.
                for (const auto& [route, line] : state.polylines)
                    if (!lane_routes.count(route) && line_touches(line, footprint)) ok = false;
                if (!ok) continue;
                const int along = vertical ? 1 : 0;
                const int cross = 1 - along;
                for (const Lane& lane : lanes) {
                    const auto found = state.polylines.find(lane.route);
                    if (found == state.polylines.end()) continue;
                    const auto& line = found->second;
                    for (size_t i = 1; i < line.size() && ok; ++i) {
                        const Vector2d& u = line[i - 1];
                        const Vector2d& v = line[i];
                        const double reach = lane.slant / 2 + 3.0;
                        // A lane route's own segments near its lane may lie inside the footprint:
                        // within half its slant plus 3 across, and up to 12 beyond its along
                        // range. Any other segment of that route touching the footprint rejects
                        // the placement.
                        const bool own = std::fabs(u[cross] - lane.cross) <= reach &&
                                         std::fabs(v[cross] - lane.cross) <= reach &&
                                         std::min(u[along], v[along]) >= lane.along_min - 12.0 &&
                                         std::max(u[along], v[along]) <= lane.along_max + 12.0;
                        if (!own && segment_touches_box(u, v, footprint)) ok = false;
                    }
                    if (!ok) break;
                }
                if (!ok) continue;
                k_found = k;
                p_found = p;
                d_found = d;
                break;
            }
        }
    }
    if (!k_found) return give_up();

    const int k = k_found;
    const double p = p_found, d = d_found;
    std::vector<size_t> order = members;
    // Members are reordered by order_members_by_reach for side d and k. The j-th member's width w
    // grows by 2 * s each step, so each later insert is wider than the one before.
    order_members_by_reach(order, entries, d, k);
    const double grid = grid_um();
    for (size_t j = 0; j < order.size(); ++j) {
        SpliceEntry& entry = entries[order[j]];
        const double w = (k - 1) * (2 * R + s) + k * (2 * R + s) + 2 * static_cast<double>(j) * s;
        if (!build_stub(entry, context.factory)) {
            // A member whose stub cannot be built is only noted.
            state.notes.push_back("r" + std::to_string(entry.index) + ": stub not built");
            continue;
        }
        const Vector2d A = center_um(*entry.site.in_port);
        const Vector2d B = center_um(*entry.site.out_port);
        double last = 0.0, x = 0.0;
        // Deficits of at least 2R + 2 get a k-loop trombone, solved on a grid / k step. Smaller
        // deficits get a single bump whose depth stays below 2R - 0.2, with a first guess clamped
        // to 3..12: a deficit of 4 gives 7, and 20 gives 12.
        if (entry.deficit >= 2 * R + 2.0) {
            const double x0 = insert_depth(InsertKind::Trombone, k, model, entry.deficit);
            auto evaluate = [&](double t) {
                const auto points = trombone_points_um(A, B, vertical, k, p, w, std::fabs(t) * d,
                                                       2 * R + s);
                return reshape_and_measure(context, entry.stub,
                                           long_segment_midpoints(points, 2 * R), entry.route);
            };
            x = solve_secant(evaluate, entry.target, x0, 1.2 * x0 + 2.0, context.tolerance,
                             grid / k, last);
        } else {
            const double x0 = std::min(12.0, std::max(3.0, entry.deficit / 2 + 5.0));
            auto evaluate = [&](double t) {
                const auto points = bump_points_um(A, B, vertical, p, 2 * (2 * R + 2) + w,
                                                   std::min(2 * R - 0.2, std::fabs(t)) * d);
                return reshape_and_measure(context, entry.stub, snap_points_to_grid(points),
                                           entry.route);
            };
            x = solve_secant(evaluate, entry.target, x0, x0 + 4.0, context.tolerance, grid, last);
        }
        if (std::fabs(entry.target - last) <= context.tolerance) {
            ++state.matched;
            // A rectangular envelope of width w and depth |x| on side d is spliced into the
            // recorded polyline after the straight run that holds p near the site's cross
            // midpoint, so later clusters and shifts see the insert.
            auto& line = state.polylines[entry.index];
            const double c = entry.site.cross_mid;
            const double top = c + d * std::fabs(x);
            for (const StraightRun& run : straight_runs(line)) {
                if (static_cast<int32_t>(run.vertical) != entry.site.vertical) continue;
                if (!(std::fabs(run.cross_mid - c) < 3.0) || p < run.along_min || p > run.along_max)
                    continue;
                auto point = [&](double a, double t) {
                    return vertical ? Vector2d{t, a} : Vector2d{a, t};
                };
                const std::vector<Vector2d> envelope{point(p - w / 2, c), point(p - w / 2, top),
                                                     point(p + w / 2, top), point(p + w / 2, c)};
                line.insert(line.begin() + static_cast<std::ptrdiff_t>(run.segment_index) + 1,
                            envelope.begin(), envelope.end());
                break;
            }
        } else {
            // A missed target restores the route and leaves the member unmatched.
            revert_stub(entry);
            state.unmatched.push_back(order[j]);
        }
    }
    state.notes.push_back("cluster[" + std::to_string(n) + "] axis" +
                          std::to_string(vertical ? 1 : 0) + " " + (d > 0 ? "+" : "-") + " @ " +
                          fixed_text(p, 0));
}

// Lengthens a parametric route by moving the base of a U: a straight run whose legs before and
// after are equal and opposite. Moving the base across by t adds about 2 * n_leg * t of length.
// Runs are tried in turn, and the first that meets the target within tolerance keeps its shifted
// polyline.
bool u_shift(SpliceEntry& entry, const std::vector<Box2d>& boxes,
             const std::vector<std::vector<Vector2d>>& others, const SpliceContext& context,
             ErrorHandler& error) {
    if (!entry.parametric) return false;
    const std::vector<Vector2d>& line = entry.polyline;
    for (const StraightRun& run : straight_runs(line)) {
        const size_t i = run.segment_index;
        if (i == 0 || i + 2 >= line.size()) continue;
        const Vector2d before = line[i] - line[i - 1];
        const Vector2d after = line[i + 2] - line[i + 1];
        // Legs that do not cancel mean the run is not the base of a U.
        if (std::hypot(before[0] + after[0], before[1] + after[1]) > 1e-6) continue;
        const int cross = run.vertical ? 0 : 1;
        const double n_leg = run.vertical ? context.straight_index.x : context.straight_index.y;
        // The shift goes the way the leg before the base points. Example: target 200, measured 180
        // and n_leg 1 give a first shift of 10, and the footprint reaches 15 beyond the run.
        const double side = before[cross] < 0 ? -1.0 : 1.0;
        const double measured = context.measure(entry.route);
        const double shift0 = (entry.target - measured) / (2 * n_leg);
        const double far = run.cross_mid + (shift0 + 5.0) * side;
        const Box2d footprint =
            oriented_box(run.vertical, run.along_min - 5.0, run.along_max + 5.0,
                         std::min(run.cross_mid, far), std::max(run.cross_mid, far));
        // Skipped when the footprint overlaps an obstacle box or touches any other line.
        if (any_box_overlaps(boxes, footprint)) continue;
        bool blocked = false;
        for (const auto& other : others) blocked = blocked || line_touches(other, footprint);
        if (blocked) continue;
        auto shifted = [&](double t) {
            std::vector<Vector2d> copy = line;
            copy[i][cross] += side * std::fabs(t);
            copy[i + 1][cross] += side * std::fabs(t);
            return copy;
        };
        double last = 0.0;
        // Solved with a fixed slope of 2 * n_leg, the length gained per unit of shift.
        const double x = solve_fixed_slope(
            [&](double t) {
                return reshape_and_measure(context, entry.route,
                                           long_segment_midpoints(shifted(t), 20.0), entry.route);
            },
            entry.target, std::fabs(shift0), context.tolerance, 2 * n_leg, last);
        if (std::fabs(entry.target - last) <= context.tolerance) {
            entry.polyline = shifted(x);
            entry.reshaped = 1;
            return true;
        }
        // A failed trial is undone before the next run is tried; if that undo fails, the route is
        // given up.
        if (!restore_route(context, entry.index, error)) return false;
    }
    return false;
}

}  // namespace ostra
