// Reading finished route components: section chains, centre lines, bend counts and censuses,
// splice sites, obstacle boxes, insert shapes in micrometres and the one-dimensional solvers.

#include "routing/matching/geometric_support.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <unordered_set>

#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "core/parametric_data.hpp"
#include "core/structure.hpp"

namespace ostra {

namespace {

// Reads finished route components as geometry in micrometres. Every coordinate goes through um,
// and to_database scales back with 100000. chain_route_sections orders a route's two-port sections
// from P0 to P1. The polyline, bend count, bend radius, splice site and reference bend model are
// all built from that chain, and each falls back to a default when chaining fails. The rest
// converts insert shapes to micrometres, collects obstacle boxes from structures or bounds, runs
// the fixed-slope and secant solvers used to size inserts, and provides the sort and text helpers.
constexpr double um = 1e-5;

Vector2d center_um(const Port& port) { return {port.center[0] * um, port.center[1] * um}; }

// Two section ends meet within a relative part of `reference`'s coordinates plus 1e-6 um.
bool ends_meet(Vector2d reference, Vector2d other) {
    for (int i = 0; i < 2; ++i)
        if (std::fabs(reference[i] - other[i]) > 1e-5 * std::fabs(reference[i]) + 1e-6)
            return false;
    return true;
}

// In and out direction difference modulo 360, in [0, 360).
double direction_difference(const Port& in, const Port& out) {
    double d = std::fmod(in.input_direction - out.input_direction, 360.0);
    if (d < 0) d += 360.0;
    return d;
}

bool axis_straight(const SectionLink& link) {
    const Vector2d a = center_um(link.in_port);
    const Vector2d b = center_um(link.out_port);
    // The section is straight when its ends share an x or a y within 1e-6 um, whatever direction
    // its ports face.
    return std::fabs(a[0] - b[0]) <= 1e-6 || std::fabs(a[1] - b[1]) <= 1e-6;
}

bool is_s_bend(const Port& in, const Port& out) {
    // An S-bend's ports face opposite ways, 180 degrees apart within 1e-6, while its ends are
    // offset on both axes.
    return std::fabs(direction_difference(in, out) - 180.0) < 1e-6;
}

// The axis a segment from `a` to `b` runs along (0 horizontal, 1 vertical), or none where it is
// shorter than 1e-6 um or slants by more than a third of its length.
std::optional<int> straight_axis(const Vector2d& a, const Vector2d& b) {
    const double dx = std::fabs(a[0] - b[0]);
    const double dy = std::fabs(a[1] - b[1]);
    // The segment counts as running along an axis while the cross offset is at most a third of the
    // length. For example, dx 9 with dy 3 is horizontal, but dx 9 with dy 4 gives no axis.
    if (dx > 1e-6 && dy <= dx / 3) return 0;
    if (dy > 1e-6 && dx <= dy / 3) return 1;
    return std::nullopt;
}

// The segment from `a` to `b` as a run along `axis`, its ends ordered along the axis
// (`segment_index` left at 0).
StraightRun straight_run(Vector2d a, Vector2d b, int axis) {
    const int cross = 1 - axis;
    // The ends are swapped so that along_min ≤ along_max, and the cross values at each end follow
    // the swap.
    if (a[axis] > b[axis]) std::swap(a, b);
    StraightRun run;
    run.vertical = axis == 1;
    run.cross_mid = (a[cross] + b[cross]) / 2;
    run.along_min = a[axis];
    run.along_max = b[axis];
    run.length = b[axis] - a[axis];
    run.cross_at_min = a[cross];
    run.cross_at_max = b[cross];
    return run;
}

bool is_turn(const SectionLink& link) {
    // A turn is any section that is neither axis-straight nor an S-bend.
    return !axis_straight(link) && !is_s_bend(link.in_port, link.out_port);
}

bool nested_parametric(const Component& component) {
    // A parametric component with its own references and two ports is treated as a nested route,
    // and the bend counters recurse into it.
    return !component.references.empty() && component.ports.size() == 2 &&
           component.parametric_data && !component.parametric_data->function_name().empty();
}

double grid_um() { return current_grid() * um; }

}  // namespace

bool two_port_names(const Component& component, std::string& first, std::string& second) {
    // Components with 3D ports are rejected. The names come in the port map's iteration order, so
    // first and second are not in chain order.
    if (component.ports.size() != 2 || !component.port3ds.empty()) return false;
    auto it = component.ports.begin();
    first = it->first;
    second = (++it)->first;
    return true;
}

bool chain_route_sections(const Component& route, std::vector<SectionLink>& links) {
    links.clear();
    const auto start = route.ports.find("P0");
    const auto end = route.ports.find("P1");
    // Both route ends P0 and P1 must exist. Every reference must be a two-port section, or the
    // whole chain fails.
    if (start == route.ports.end() || end == route.ports.end() || !start->second || !end->second)
        return false;
    std::vector<SectionLink> candidates;
    candidates.reserve(route.references.size());
    for (const auto& reference : route.references) {
        if (!reference || !reference->component) return false;
        std::string first, second;
        if (!two_port_names(*reference->component, first, second)) return false;
        const auto a = reference->get_ports(first);
        const auto b = reference->get_ports(second);
        if (a.empty() || b.empty() || !a[0] || !b[0]) return false;
        candidates.push_back({*a[0], *b[0], reference});
    }
    std::vector<bool> taken(candidates.size(), false);
    // The chain is built greedily from P0. Each step takes the first unused section with an end at
    // the current point and flips its ports when the match is on the out end. This takes quadratic
    // time, and one step without a match fails the chain.
    Vector2d current = center_um(*start->second);
    for (size_t step = 0; step < candidates.size(); ++step) {
        bool found = false;
        for (size_t i = 0; i < candidates.size() && !found; ++i) {
            if (taken[i]) continue;
            SectionLink& c = candidates[i];
            if (ends_meet(current, center_um(c.in_port))) {
                found = true;
            } else if (ends_meet(current, center_um(c.out_port))) {
                std::swap(c.in_port, c.out_port);
                found = true;
            }
            if (found) {
                taken[i] = true;
                links.push_back(c);
                current = center_um(c.out_port);
            }
        }
        if (!found) return false;
    }
    // Using every section is not enough: the last section must also end at P1.
    return ends_meet(center_um(*end->second), current);
}

bool route_polyline(const Component& route, std::vector<Vector2d>& points) {
    std::vector<SectionLink> links;
    if (!chain_route_sections(route, links)) return false;
    std::vector<Vector2d> raw{center_um(*route.ports.at("P0"))};
    for (const SectionLink& link : links) {
        // Straight sections add no corner. Corners come only from bends, placed on the centre line
        // as if the bend were square.
        if (axis_straight(link)) continue;
        const Vector2d i = center_um(link.in_port);
        const Vector2d o = center_um(link.out_port);
        // The in port's direction decides whether the bend starts horizontally (|cos| > 0.5) or
        // vertically.
        const bool horizontal =
            std::fabs(std::cos(link.in_port.input_direction * std::numbers::pi / 180)) > 0.5;
        // An S-bend gives two corners at the midpoint along its starting axis. For example, i =
        // (0,0) and o = (10,4) travelling horizontally give (5,0) and (5,4).
        if (is_s_bend(link.in_port, link.out_port)) {
            if (horizontal) {
                const double xm = (i[0] + o[0]) / 2;
                raw.push_back({xm, i[1]});
                raw.push_back({xm, o[1]});
            } else {
                const double ym = (i[1] + o[1]) / 2;
                raw.push_back({i[0], ym});
                raw.push_back({o[0], ym});
            }
        } else {
            raw.push_back(horizontal ? Vector2d{o[0], i[1]} : Vector2d{i[0], o[1]});
        }
    }
    raw.push_back(center_um(*route.ports.at("P1")));
    points.clear();
    // Points closer than 1e-6 um to the previous point are dropped, so corners lying on a port do
    // not repeat it.
    for (const Vector2d& p : raw)
        if (points.empty() || std::hypot(p[0] - points.back()[0], p[1] - points.back()[1]) > 1e-6)
            points.push_back(p);
    return true;
}

int32_t count_route_bends(const Component& route) {
    std::vector<SectionLink> links;
    // A route that cannot be chained counts as having no bends.
    if (!chain_route_sections(route, links)) return 0;
    int32_t count = 0;
    for (const SectionLink& link : links) {
        if (is_turn(link)) ++count;
        const auto& component = link.section->component;
        if (nested_parametric(*component)) count += count_route_bends(*component);
    }
    return count;
}

std::vector<CensusEntry> route_bend_census(const Component& route) {
    std::vector<CensusEntry> census;
    auto add = [&census](const std::string& key, int32_t count) {
        for (CensusEntry& entry : census)
            if (entry.key == key) {
                entry.count += count;
                return;
            }
        census.push_back({key, count});
    };
    for (const auto& reference : route.references) {
        if (!reference || !reference->component) continue;
        const Component& component = *reference->component;
        if (nested_parametric(component)) {
            for (const CensusEntry& entry : route_bend_census(component))
                add(entry.key, entry.count);
            continue;
        }
        std::string first, second;
        if (!two_port_names(component, first, second)) continue;
        const auto a = reference->get_ports(first);
        const auto b = reference->get_ports(second);
        if (a.empty() || b.empty() || !a[0] || !b[0]) continue;
        const Vector2d pa = center_um(*a[0]);
        const Vector2d pb = center_um(*b[0]);
        const double dx = std::fabs(pa[0] - pb[0]);
        const double dy = std::fabs(pa[1] - pb[1]);
        // Sections that are straight along an axis are skipped. The key records min(dx, dy),
        // formatted with %g, so bends of equal size are merged into one count.
        if (dx <= 1e-6 || dy <= 1e-6) continue;
        char key[64];
        std::snprintf(key, sizeof key, is_s_bend(*a[0], *b[0]) ? "s_bend_dy%g" : "bend90_r%g",
                      std::min(dx, dy));
        add(key, 1);
    }
    return census;
}

double route_bend_radius(const Component& route, double radius) {
    // A positive given radius wins. Otherwise the result is the largest turn's smaller extent, or
    // 10.0 when chaining fails or there are no turns.
    if (radius > 0) return radius;
    std::vector<SectionLink> links;
    if (!chain_route_sections(route, links)) return 10.0;
    double largest = 0.0;
    bool any = false;
    for (const SectionLink& link : links) {
        if (!is_turn(link)) continue;
        const Vector2d a = center_um(link.in_port);
        const Vector2d b = center_um(link.out_port);
        largest = std::max(largest, std::min(std::fabs(a[0] - b[0]), std::fabs(a[1] - b[1])));
        any = true;
    }
    return any ? largest : 10.0;
}

SpliceSite find_splice_site(const Component& route, double base, double margin) {
    SpliceSite site;
    std::vector<SectionLink> links;
    if (!chain_route_sections(route, links)) return site;
    auto pick = [&links](double minimum) -> std::optional<size_t> {
        std::optional<size_t> best;
        double best_length = 0.0;
        for (size_t i = 0; i < links.size(); ++i) {
            const Vector2d a = center_um(links[i].in_port);
            const Vector2d b = center_um(links[i].out_port);
            const std::optional<int> axis = straight_axis(a, b);
            if (!axis) continue;
            const double length = std::fabs(a[*axis] - b[*axis]);
            if (length < minimum) continue;
            if (!best || length > best_length) {
                best = i;
                best_length = length;
            }
        }
        return best;
    };
    // The longest axis-aligned section is taken, first requiring base + 2·margin, then base + 4.
    // From the driver, radius 5 and spacing 3 give base 13 and margin 7, so the thresholds are 27
    // and then 17.
    std::optional<size_t> chosen = pick(base + 2 * margin);
    if (!chosen) chosen = pick(base + 4.0);
    if (!chosen) return site;
    const SectionLink& link = links[*chosen];
    const Vector2d a = center_um(link.in_port);
    const Vector2d b = center_um(link.out_port);
    // The axis is known to exist because pick only returns sections whose straight_axis is set.
    const StraightRun run = straight_run(a, b, *straight_axis(a, b));
    site.found = true;
    site.section_index = *chosen;
    site.vertical = run.vertical ? 1 : 0;
    site.cross_mid = run.cross_mid;
    site.along_min = run.along_min;
    site.along_max = run.along_max;
    site.length = run.length;
    site.cross_at_min = run.cross_at_min;
    site.cross_at_max = run.cross_at_max;
    site.in_port = link.in_port;
    site.out_port = link.out_port;
    site.section = link.section;
    return site;
}

BendModel measure_reference_bend(const std::vector<std::shared_ptr<Component>>& routes,
                                 const MeasureFunction& measure, StraightIndex index,
                                 double radius) {
    BendModel model;
    model.index_x = index.x;
    model.index_y = index.y;
    model.axis = -1;
    for (const auto& route : routes) {
        if (!route) continue;
        std::vector<SectionLink> links;
        if (!chain_route_sections(*route, links)) continue;
        for (const SectionLink& link : links) {
            // The first turn found in any chainable route supplies the model, with its size as the
            // mean of its two extents.
            if (!is_turn(link)) continue;
            const Vector2d a = center_um(link.in_port);
            const Vector2d b = center_um(link.out_port);
            model.bend_measure = measure(link.section->component);
            model.bend_size = (std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1])) / 2;
            return model;
        }
    }
    // Without a turn, a quarter circle scaled by the mean index is used. For example, radius 10
    // and indices 2 and 2 give 2·π·10/2 ≈ 31.4.
    model.bend_measure = (index.x + index.y) / 2 * std::numbers::pi * radius / 2;
    model.bend_size = radius;
    return model;
}

std::vector<StraightRun> straight_runs(const std::vector<Vector2d>& polyline) {
    std::vector<StraightRun> runs;
    for (size_t i = 1; i < polyline.size(); ++i) {
        const std::optional<int> axis = straight_axis(polyline[i - 1], polyline[i]);
        // Slanted or tiny segments produce no run, so the runs' segment_index values can skip
        // numbers.
        if (!axis) continue;
        StraightRun run = straight_run(polyline[i - 1], polyline[i], *axis);
        run.segment_index = i - 1;
        runs.push_back(run);
    }
    return runs;
}

std::vector<Vector2d> snap_points_to_grid(const std::vector<Vector2d>& points) {
    const double g = grid_um();
    std::vector<Vector2d> result;
    result.reserve(points.size());
    for (const Vector2d& p : points)
        result.push_back({std::nearbyint(p[0] / g) * g, std::nearbyint(p[1] / g) * g});
    return result;
}

std::vector<Vector2d> long_segment_midpoints(const std::vector<Vector2d>& points, double minimum) {
    std::vector<Vector2d> midpoints;
    for (size_t i = 1; i < points.size(); ++i) {
        const Vector2d& p = points[i - 1];
        const Vector2d& q = points[i];
        // Only segments at least minimum long contribute a midpoint, and the midpoints are snapped
        // to the grid.
        if (std::hypot(q[0] - p[0], q[1] - p[1]) >= minimum)
            midpoints.push_back({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2});
    }
    return snap_points_to_grid(midpoints);
}

std::vector<Vector2d> points_to_um(const std::vector<Vector2i>& points) {
    std::vector<Vector2d> result;
    result.reserve(points.size());
    for (const Vector2i& p : points) result.push_back({p[0] * um, p[1] * um});
    return result;
}

namespace {

Vector2i to_database(Vector2d p) {
    return {std::llround(p[0] * 100000), std::llround(p[1] * 100000)};
}

}  // namespace

std::vector<Vector2d> trombone_points_um(Vector2d from, Vector2d to, bool vertical, int32_t loops,
                                         double center, double width, double depth,
                                         double spacing) {
    return points_to_um(trombone_points(to_database(from), to_database(to), vertical, loops, center,
                                        width, depth, spacing));
}

std::vector<Vector2d> staircase_points_um(Vector2d from, Vector2d to, bool vertical, double center,
                                          double width, double depth) {
    return points_to_um(
        staircase_points(to_database(from), to_database(to), vertical, center, width, depth));
}

std::vector<Vector2d> bump_points_um(Vector2d from, Vector2d to, bool vertical, double a,
                                     double b, double c) {
    const int along = vertical ? 1 : 0;
    const int cross = 1 - along;
    // d and f are the start and end along the axis, e is the start's cross value, and s is +1 or
    // −1 to follow the direction of travel.
    const double d = from[along], e = from[cross], f = to[along];
    const double s = f > d ? 1.0 : -1.0;
    const double h = s * (12 + b / 2);
    // For example, b = 20 with s = 1 gives h = 22 and w = max(5, −12) = 5.
    const double w = s * std::max(5.0, b / 2 - 22);
    // The baseline interpolates the cross value linearly between the two ends, and stays at e when
    // they share the along coordinate.
    auto base = [&](double t) {
        if (std::fabs(f - d) < 1e-9) return e;
        return e + (t - d) * (to[cross] - e) / (f - d);
    };
    auto point = [&](double l, double t) { return vertical ? Vector2d{t, l} : Vector2d{l, t}; };
    // The six points run along the path: the midpoint from the start to the bump edge, the two
    // bump edges at a ± h on the baseline, the two raised points at a ± w lifted by c, and the
    // midpoint from the far edge to the end.
    const double l = (d + a - h) / 2;
    const double m = (f + a + h) / 2;
    return {point(l, base(l)),
            point(a - h, base(a - h)),
            point(a - w, base(a - w) + c),
            point(a + w, base(a + w) + c),
            point(a + h, base(a + h)),
            point(m, base(m))};
}

namespace {

Box2d box_um(const Box& box) {
    return {{box.min[0] * um, box.min[1] * um}, {box.max[0] * um, box.max[1] * um}};
}

// Appends the bounds of each structure in `structures` in micrometres; `any` tells whether there
// was one. False when a bounds computation failed (reported in `error`).
bool add_structure_boxes(const StructureMap& structures, std::vector<Box2d>& boxes, bool& any,
                         ErrorHandler& error) {
    // any reports whether at least one structure was seen, so that callers can fall back to
    // bounds. A failure part-way leaves the boxes found so far in the list.
    any = false;
    for (const auto& [layer, list] : structures)
        for (const auto& structure : list) {
            any = true;
            const Box box = structure->bounds(error);
            if (error.failed()) return false;
            boxes.push_back(box_um(box));
        }
    return true;
}

}  // namespace

std::vector<Box2d> component_obstacle_boxes(const Component& component, ErrorHandler& error) {
    std::vector<Box2d> boxes;
    StructureMap structures;
    component.get_structures(structures, 0, SkipNames{}, error);
    if (error.failed()) return boxes;
    bool any = false;
    if (!add_structure_boxes(structures, boxes, any, error)) return boxes;
    // The whole-component bounds are used only when the component has no structures at all, and an
    // empty box adds nothing.
    if (!any) {
        BoundsMemo bounds_memo;
        HullMemo hull_memo;
        const Box box = component.bounds(false, false, nullptr, bounds_memo, hull_memo, error);
        if (error.failed() || box.empty()) return boxes;
        boxes.push_back(box_um(box));
    }
    return boxes;
}

std::vector<Box2d> container_obstacle_boxes(const Component& container,
                                            const std::vector<std::shared_ptr<Component>>& routes,
                                            ErrorHandler& error) {
    std::vector<Box2d> boxes;
    std::unordered_set<const Component*> route_set;
    for (const auto& route : routes) route_set.insert(route.get());
    for (const auto& reference : container.references) {
        if (!reference || !reference->component) continue;
        const Component& component = *reference->component;
        // Route components, and components that depend on a route, are never obstacles.
        if (route_set.count(&component)) continue;
        bool holds_route = false;
        for (const auto& [dependency, _] : component.dependencies())
            if (route_set.count(dependency)) holds_route = true;
        if (holds_route) continue;
        // The component's own structures as the reference places them, every instance.
        StructureMap placed;
        reference->get_structures(placed, 0, SkipNames{}, error);
        if (error.failed()) return boxes;
        bool any = false;
        if (!add_structure_boxes(placed, boxes, any, error)) return boxes;
        // Per-instance bounds are used only when the placement yielded no structures and the
        // component has no structures of its own. Each repetition instance adds its own box.
        if (any || !component.structures.empty()) continue;
        for (const Reference& instance : reference->get_repetition()) {
            BoundsMemo bounds_memo;
            HullMemo hull_memo;
            const Box box = instance.bounds(false, nullptr, -1, bounds_memo, hull_memo, error);
            if (error.failed()) return boxes;
            if (!box.empty()) boxes.push_back(box_um(box));
        }
    }
    return boxes;
}

namespace {

// Distance to the target; a failed evaluation (NaN) is never close.
double miss(double y, double target) {
    return std::isnan(y) ? std::numeric_limits<double>::infinity() : std::fabs(y - target);
}

}  // namespace

double solve_fixed_slope(const Evaluator& f, double target, double x0, double tolerance,
                         double slope, double& last) {
    double x = x0;
    // At most ten Newton steps with a constant slope are taken. For example, target 100, value 80
    // and slope 4 move x up by 5. A NaN stops the search at the x that produced it.
    for (int i = 0; i < 10; ++i) {
        const double y = f(x);
        last = y;
        if (miss(y, target) <= tolerance) return x;
        if (std::isnan(y)) return x;
        x = x + (target - y) / slope;
    }
    return x;
}

double solve_secant(const Evaluator& f, double target, double x0, double x1, double tolerance,
                    double step, double& last) {
    const double y0 = f(x0);
    last = y0;
    if (miss(y0, target) <= tolerance) return x0;
    double best_x = x0;
    double best_error = miss(y0, target);
    double x_prev = x0;
    double r_prev = y0 - target;
    double x = x1;
    double last_point = x;
    bool evaluated_last = false;
    for (int i = 0; i < 30; ++i) {
        const double y = f(x);
        last = y;
        evaluated_last = true;
        last_point = x;
        const double r = y - target;
        if (miss(y, target) < best_error) {
            best_error = miss(y, target);
            best_x = x;
        }
        if (miss(y, target) <= tolerance) return x;
        if (std::isnan(r) || std::isnan(r_prev) || std::fabs(r - r_prev) < 1e-12) break;
        // The secant step is made positive and clamped to [0.1, 1000]. Stalled or NaN residuals
        // end the loop early.
        const double next = std::clamp(std::fabs(x - (x - x_prev) * r / (r - r_prev)), 0.1, 1000.0);
        x_prev = x;
        r_prev = r;
        x = next;
        if (i == 29) {
            last_point = x;
            evaluated_last = false;
        }
    }
    // After the secant loop, points one and two steps either side of the best x are probed,
    // skipping any that are not positive.
    for (const double offset : {-2 * step, -step, step, 2 * step}) {
        const double probe = best_x + offset;
        if (!(probe > 0)) continue;
        const double y = f(probe);
        last = y;
        last_point = probe;
        evaluated_last = true;
        if (miss(y, target) <= tolerance) return probe;
        if (miss(y, target) < best_error) {
            best_error = miss(y, target);
            best_x = probe;
        }
    }
    // This keeps last equal to f(best_x): the function is evaluated again unless the final
    // evaluation was already at best_x.
    if (evaluated_last && best_x == last_point) return best_x;
    last = f(best_x);
    return best_x;
}

std::vector<double> evenly_spaced(uint64_t count, double a, double b) {
    // Fewer than two values give just b. Otherwise the ends are exact, for example count 3 from 0
    // to 10 gives 0, 5 and 10.
    if (count < 2) return {b};
    std::vector<double> values;
    values.reserve(count);
    const double step = (b - a) / static_cast<double>(count - 1);
    for (uint64_t i = 0; i + 1 < count; ++i) values.push_back(a + static_cast<double>(i) * step);
    values.push_back(b);
    return values;
}

void order_by_distance(std::vector<double>& values, double center) {
    // The sort is stable, so values equally far from the center keep their original order.
    std::stable_sort(values.begin(), values.end(), [center](double a, double b) {
        return std::fabs(a - center) < std::fabs(b - center);
    });
}

void order_entries_by_position(std::vector<size_t>& positions,
                               const std::vector<SpliceEntry>& entries) {
    std::stable_sort(positions.begin(), positions.end(), [&entries](size_t a, size_t b) {
        return entries[a].site.cross_mid < entries[b].site.cross_mid;
    });
}

void order_members_by_reach(std::vector<size_t>& positions, const std::vector<SpliceEntry>& entries,
                            double side, int loops) {
    const double twice = 2.0 * static_cast<double>(loops);
    // Each member is placed by its site centre moved by deficit·side/(2·loops) and signed by side.
    // For example, cross_mid 10, deficit 40, side 1 and 2 loops give 20.
    auto reach = [&](size_t p) {
        return (entries[p].site.cross_mid + entries[p].deficit * side / twice) * side;
    };
    std::stable_sort(positions.begin(), positions.end(),
                     [&](size_t a, size_t b) { return reach(a) < reach(b); });
}

void order_lanes_by_position(std::vector<Lane>& lanes) {
    std::stable_sort(lanes.begin(), lanes.end(),
                     [](const Lane& a, const Lane& b) { return a.cross < b.cross; });
}

std::string join_notes(const std::vector<std::string>& notes) {
    std::string text;
    for (size_t i = 0; i < notes.size(); ++i) {
        if (i) text += "; ";
        text += notes[i];
    }
    return text;
}

std::string fixed_text(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

bool box_overlaps_strict(const Box2d& a, const Box2d& b) {
    // Boxes that only touch at an edge do not count as overlapping.
    return a.min[0] < b.max[0] && b.min[0] < a.max[0] && a.min[1] < b.max[1] &&
           b.min[1] < a.max[1];
}

bool segment_touches_box(Vector2d p, Vector2d q, const Box2d& box) {
    // Compares the segment's bounding box with the box, edges included, so it is a bounding-box
    // test rather than an exact segment test.
    return std::min(p[0], q[0]) <= box.max[0] && box.min[0] <= std::max(p[0], q[0]) &&
           std::min(p[1], q[1]) <= box.max[1] && box.min[1] <= std::max(p[1], q[1]);
}

}  // namespace ostra
