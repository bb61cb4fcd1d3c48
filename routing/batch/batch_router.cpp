/*
 * Prepares a batch of optical nets for routing. `add_net` checks each pair of device ports and
 * stores it under a new key. `order_nets` either sorts the nets by key or runs port congestion
 * avoidance first and then groups the nets by target instance. `avoid_port_congestion` spreads
 * crowded ports of each instance onto separate grid tracks and pushes the route ports past the
 * instance's bounds. It also records per-end exit lanes and access cells. Its result is cached in
 * `congestion_resolved` until `add_net` clears it through `clear_net_index`.
 */
#include "routing/batch/batch_router.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <sstream>
#include <tuple>

#include "component/reference.hpp"
#include "core/config_data.hpp"

namespace ostra {

namespace {

// Shared by both duplicate checks in `add_net`: a net from a port to itself, and a port already
// used by an earlier net.
const char duplicate_message[] = "Reference port may only appear in one routed net.";

// Direction in which a port faces out of its device, and whether that is exact.
std::pair<int32_t, bool> facing_class(const Port& port) {
    // Turns the input direction by 180 before quantizing, so the class names the side the port
    // opens toward; `avoid_port_congestion` only handles exact classes 0, 90, 180 and 270.
    return quantize_direction(port.input_direction + 180.0);
}

// Used only in failure messages; for example, 250000 is printed as 2.5 after scaling by 1e-5 with
// default stream formatting.
std::string format_micrometres(int64_t v) {
    std::ostringstream out;
    out << double(v) * 1e-5;
    return out.str();
}

}  // namespace

GridBox exit_lane_grid_box(const OpticalRouter& router, const CoordinateBox& box) {
    // Snaps both corners through the router, then flattens the cell pair into (x0, y0, x1, y1).
    CellBox cells = router.snap_box(box[0], box[1], box[2], box[3]);
    return {cells.first.x(), cells.first.y(), cells.second.x(), cells.second.y()};
}

// Corners are inclusive, so {2, 3, 4, 3} gives w = 2, h = 0 and 3 cells; a box with x1 < x0 or y1
// < y0 counts 0.
uint64_t grid_box_cell_count(const GridBox& box) {
    int32_t w = box[2] - box[0], h = box[3] - box[1];
    if (w < 0 || h < 0) return 0;
    return uint64_t(w + 1) * uint64_t(h + 1);
}

// Keeps only a pointer to `router`, so the router must outlive this object.
BatchRouter::BatchRouter(OpticalRouter& router, int64_t max_crossings, int32_t max_reroute_rounds,
                         double reroute_history_cost, RouteSBendFactory s_bend_factory,
                         BatchProgressSink progress)
    : router(&router),
      max_crossings(max_crossings),
      max_reroute_rounds(max_reroute_rounds),
      reroute_history_cost(reroute_history_cost),
      s_bend_factory(std::move(s_bend_factory)),
      progress(std::move(progress)) {}

// Returns a copy of the port at `repetition_index` in the list `get_ports` gives for the name; a
// null instance or an index past the list's end sets an error and yields nothing.
std::optional<Port> BatchRouter::resolve_reference_port(const ReferencePort& port,
                                                        ErrorHandler& error) {
    if (!port.reference) {
        error.set_error("Reference port must reference a valid device instance.");
        return std::nullopt;
    }
    auto ports = port.reference->get_ports(port.port_name);
    if (port.repetition_index < ports.size()) return *ports[port.repetition_index];
    error.set_error("Reference port repetition index is out of range.");
    return std::nullopt;
}

// `next_key` and `used_ends` only change after every check passes, so a refused pair leaves the
// batch as it was.
void BatchRouter::add_net(const ReferencePort& source, const ReferencePort& target,
                          ErrorHandler& error) {
    if (source == target) {
        error.set_error(duplicate_message);
        return;
    }
    // Same tuple order as `used_ends` (instance, repetition, name), so the set lookups match what
    // the inserts store.
    auto end_key = [](const ReferencePort& p) {
        return std::tuple{static_cast<const Reference*>(p.reference.get()), p.repetition_index,
                          p.port_name};
    };
    if (used_ends.contains(end_key(source)) || used_ends.contains(end_key(target))) {
        error.set_error(duplicate_message);
        return;
    }
    // Both ends are resolved before the check, so both can report on the same handler.
    auto source_port = resolve_reference_port(source, error);
    auto target_port = resolve_reference_port(target, error);
    if (!source_port || !target_port) return;
    auto [sd, se] = quantize_direction(source_port->input_direction);
    if (!se || !is_axis_direction(sd)) {
        error.set_error("Optical routing currently requires axis-aligned source port orientations.");
        return;
    }
    auto [td, te] = quantize_direction(target_port->input_direction);
    if (!te || !is_axis_direction(td)) {
        error.set_error("Optical routing currently requires axis-aligned target port orientations.");
        return;
    }
    // The route ports start as copies of the real ports; `avoid_port_congestion` may later move
    // them while `source_port` and `target_port` stay as given.
    BatchRouterNet net;
    net.key = next_key++;
    net.source = source;
    net.target = target;
    net.source_port = *source_port;
    net.route_source = *source_port;
    net.target_port = *target_port;
    net.route_target = *target_port;
    used_ends.insert(end_key(source));
    used_ends.insert(end_key(target));
    nets.push_back(std::move(net));
    // A new net makes any earlier congestion result stale, so this also forces
    // `avoid_port_congestion` to run again.
    clear_net_index();
}

void BatchRouter::clear_net_index() {
    congestion_resolved = false;
    net_index.clear();
}

// Maps each key to the net's current position; it must be rebuilt after every reorder of `nets`.
void BatchRouter::rebuild_net_index() {
    net_index.clear();
    net_index.reserve(nets.size());
    for (std::size_t i = 0; i < nets.size(); ++i) net_index[nets[i].key] = i;
}

void BatchRouter::order_nets(bool net_reorder) {
    // Without reordering, nets return to insertion order, since keys rise with each `add_net`.
    if (!net_reorder) {
        std::sort(nets.begin(), nets.end(),
                  [](const BatchRouterNet& a, const BatchRouterNet& b) { return a.key < b.key; });
        rebuild_net_index();
        return;
    }
    ErrorHandler local;
    // On failure the order is left untouched and the local error is dropped.
    if (!avoid_port_congestion(local)) return;
    using GroupKey = std::tuple<const Reference*, uint64_t, int32_t>;
    struct Summary {
        int64_t sum_x = 0, sum_y = 0, count = 0;
        // Largest finite double, so the first net of a group always lowers it.
        double min_d2 = 1.7976931348623157e308;
        uint64_t min_key = std::numeric_limits<uint64_t>::max();
    };
    std::map<GroupKey, Summary> groups;
    // Groups nets by target instance, repetition, and the facing class of the moved target port,
    // so ports on one side of one device stay together.
    auto group_of = [](const BatchRouterNet& n) {
        return GroupKey{n.target.reference.get(), n.target.repetition_index,
                        facing_class(n.route_target).first};
    };
    for (const BatchRouterNet& n : nets) {
        Summary& s = groups[group_of(n)];
        s.sum_x += n.route_source.center.x();
        s.sum_y += n.route_source.center.y();
        ++s.count;
        const double dx = double(n.route_source.center.x() - n.route_target.center.x());
        const double dy = double(n.route_source.center.y() - n.route_target.center.y());
        s.min_d2 = std::min(s.min_d2, dx * dx + dy * dy);
        s.min_key = std::min(s.min_key, n.key);
    }
    // Manhattan distance from a net's target to the integer mean of its group's sources. Sources
    // at (0,0) and (10,0) give the mean (5,0), so a target at (5,3) scores 3. `count` is at least
    // 1 because only seen nets create groups.
    auto distance = [&](const BatchRouterNet& n, const Summary& s) {
        const int64_t mx = s.sum_x / s.count, my = s.sum_y / s.count;
        return std::llabs(n.route_target.center.x() - mx) + std::llabs(n.route_target.center.y() - my);
    };
    std::stable_sort(nets.begin(), nets.end(), [&](const BatchRouterNet& a, const BatchRouterNet& b) {
        const GroupKey ka = group_of(a), kb = group_of(b);
        const Summary& sa = groups.at(ka);
        const Summary& sb = groups.at(kb);
        // Each net lies in one group and keys are unique, so two different groups never share
        // `min_key`; only nets of one group reach the distance tie-break.
        if (ka != kb) {
            if (sa.min_d2 != sb.min_d2) return sa.min_d2 < sb.min_d2;
            if (sa.min_key != sb.min_key) return sa.min_key < sb.min_key;
        }
        const int64_t da = distance(a, sa), db = distance(b, sb);
        if (da != db) return da < db;
        return a.key < b.key;
    });
    rebuild_net_index();
}

bool BatchRouter::avoid_port_congestion(ErrorHandler& error) {
    if (congestion_resolved) {
        // `clear_net_index` resets the flag, so here only the index can be stale.
        if (net_index.size() != nets.size()) rebuild_net_index();
        return true;
    }
    OpticalRouter& r = *router;
    const int64_t g = r.grid_size;
    const int64_t radius = r.bend_size;
    const int64_t xb = std::max(r.bend_extent(), g);
    const int64_t xc = std::max(r.crossing_extent(), g);
    // Minimum spacing in cells between neighbouring ports: an offset of 25 on a grid of 10 gives
    // ceil(2.5) + 1 = 4.
    const int32_t pitch = int32_t((r.collision_offset + g - 1) / g + 1);
    const int64_t config_grid = current_grid();

    struct EndRef {
        std::size_t net;
        int end;
    };
    auto end_key = [](const ReferencePort& p) {
        return std::tuple{p.reference.get(), p.port_name, p.repetition_index};
    };
    std::map<std::tuple<const Reference*, std::string, uint64_t>, EndRef> end_map;
    std::map<std::pair<uintptr_t, uint64_t>, std::shared_ptr<Reference>> instances;
    for (std::size_t i = 0; i < nets.size(); ++i) {
        for (int e = 0; e < 2; ++e) {
            const ReferencePort& p = e == 0 ? nets[i].source : nets[i].target;
            // `try_emplace` keeps the first end seen; `used_ends` already keeps one port out of
            // two nets.
            end_map.try_emplace(end_key(p), EndRef{i, e});
            instances.try_emplace({uintptr_t(p.reference.get()), p.repetition_index}, p.reference);
        }
    }
    struct Entry {
        std::string name;
        Vector2i initial;
        Port port;
    };
    for (const auto& [group_key, reference] : instances) {
        if (!reference) continue;
        const uint64_t repetition = group_key.second;
        Reference instance = reference->get_repetition_instance(repetition, error);
        if (error.failed()) return false;
        // Every port of the instance counts, including those without a net, since they also occupy
        // tracks.
        auto all = instance.get_all_ports();
        std::map<int32_t, std::vector<Entry>> rows;
        Box box;
        // Ports in name order, so the result does not depend on the hash map's order.
        std::map<std::string, std::shared_ptr<Port>> ports;
        for (const auto& [name, list] : all)
            if (!list.empty()) ports[name] = list.front();
        for (const auto& [name, port] : ports) {
            // Seeds the box with the first port by name, even one that is skipped below.
            if (box.empty()) box.join(port->center);
            auto [cls, exact] = facing_class(*port);
            if (!exact || !is_axis_direction(cls)) continue;
            rows[cls].push_back({name, port->center, *port});
            box.join(port->center);
        }
        for (const Polygon& p : r.collision_polygons(instance, error)) box.join(p.bounds());
        if (error.failed()) return false;
        // Spreading.
        for (auto& [cls, row] : rows) {
            // Ports facing along x are spread along y, and the others along x.
            const int axis = (cls == 0 || cls == 180) ? 1 : 0;
            std::stable_sort(row.begin(), row.end(), [axis](const Entry& a, const Entry& b) {
                return a.initial[axis] < b.initial[axis];
            });
            std::vector<int64_t> a(row.size());
            for (std::size_t i = 0; i < row.size(); ++i) a[i] = r.coordinate_to_cell(row[i].initial[axis]);
            bool toggle = false;
            // Each conflict alternates between pushing the port up and pushing earlier ports down,
            // while the last port is always pushed up. With pitch 4 and cells 10, 11, 12 this
            // gives 7, 11, 15.
            for (std::size_t i = 1; i < row.size(); ++i) {
                if (a[i] >= a[i - 1] + pitch) continue;
                if (toggle || i + 1 == row.size()) {
                    a[i] = a[i - 1] + pitch;
                } else {
                    for (std::size_t j = i; j > 0 && a[j] < a[j - 1] + pitch; --j) a[j - 1] = a[j] - pitch;
                }
                toggle = !toggle;
            }
            for (std::size_t i = 0; i < row.size(); ++i) {
                Vector2i position = row[i].initial;
                position[axis] = a[i] * g;
                row[i].port.set_center(position);
                box.join(position);
            }
        }
        // Moving out and reserving lanes.
        for (auto& [cls, row] : rows) {
            const int axis = (cls == 0 || cls == 180) ? 1 : 0;
            const int facing = 1 - axis;
            int64_t largest = 0;
            for (const Entry& entry : row) {
                const int64_t d = std::llabs(entry.port.center[axis] - entry.initial[axis]);
                // A shift past twice the bend size fails the net (keeping only its first message)
                // and does not count toward the lead-out distance.
                if (d > 2 * radius) {
                    auto found = end_map.find({reference.get(), entry.name, repetition});
                    if (found != end_map.end() && nets[found->second.net].failure_message.empty()) {
                        std::string name = entry.name;
                        if (repetition != 0) name += "[" + std::to_string(repetition) + "]";
                        nets[found->second.net].failure_message =
                            "Port congestion avoidance for port " + name + " at (" +
                            format_micrometres(entry.initial.x()) + ", " +
                            format_micrometres(entry.initial.y()) +
                            ") requires an offset larger than 2 * radius, which leads to access "
                            "collisions. Please separate neighboring ports manually, decrease the "
                            "collision offset, or increase the routing radius.";
                    }
                    continue;
                }
                largest = std::max(largest, d);
            }
            int64_t e = 0;
            // The lead-out grows with the largest shift. With radius 10 and shift 4, sqrt(36 * 4)
            // = 12, which a config grid of 5 rounds up to 15; a shift of 2 * radius gives exactly
            // 2 * radius.
            if (largest == 2 * radius) {
                e = 2 * radius;
            } else if (largest > 0) {
                const double run = std::sqrt(double(4 * radius - largest) * double(largest));
                e = config_grid * int64_t(std::ceil(run / double(config_grid)));
            }
            // Classes 0 and 90 open toward the box's max side, and the others toward its min side.
            const bool plus = cls == 0 || cls == 90;
            const int64_t edge = plus ? box.max[facing] : box.min[facing];
            const int64_t l0 = plus ? edge + e : edge - e;
            // Snapping may land inside the lead-out, so `w` is moved outward by whole grid steps
            // until it lies at or beyond `l0`.
            int64_t w = int64_t(r.coordinate_to_cell(l0)) * g;
            if (plus) {
                if (w < l0) w += g * ((l0 - w - 1) / g + 1);
            } else {
                while (w > l0) w -= g;
            }
            const std::size_t n = row.size();
            for (std::size_t k = 0; k < n; ++k) {
                Entry& entry = row[k];
                Vector2i center = entry.port.center;
                center[facing] = w;
                entry.port.set_center(center);
                const int64_t x = entry.port.center.x(), y = entry.port.center.y();
                // `m` counts from the nearer end of the row, so middle ports get the longest
                // lanes: in a row of 5, k = 2 gives s = 2 * xc + xb.
                const int64_t m = int64_t(std::min(k, n - 1 - k));
                const int64_t s = m * xc + xb;
                CoordinateBox lane;
                // The lane starts one grid step past the port and runs `s` outward on the port's
                // own line.
                switch (cls) {
                    case 0: lane = {x + g + 1, y, x + s + g - 1, y}; break;
                    case 90: lane = {x, y + g + 1, x, y + s + g - 1}; break;
                    case 180: lane = {x - s - g - 1, y, x - g + 1, y}; break;
                    default: lane = {x, y - s - g + 1, x, y - g - 1}; break;
                }
                auto found = end_map.find({reference.get(), entry.name, repetition});
                // Ports without a net were still spread and kept tracks, but have nothing to
                // update.
                if (found == end_map.end()) continue;
                BatchRouterNet& net = nets[found->second.net];
                const int end = found->second.end;
                (end == 0 ? net.route_source : net.route_target) = entry.port;
                net.instance_bounds[end] = {box.min.x(), box.min.y(), box.max.x(), box.max.y()};
                net.exit_lane[end] = lane;
                net.exit_lane_saved[end] = lane;
                const Port& real = end == 0 ? net.source_port : net.target_port;
                // The bridge sits at the moved centre facing the other way with inversion flipped,
                // so `stub_cells` can join the real port and the moved port and store the cells
                // between them.
                Port bridge(entry.port.center, 0, real.spec, true, entry.port.input_direction + 180.0,
                            !real.inverted);
                bridge.set_center(entry.port.center);
                if (end == 0) r.stub_cells(net.source_port, bridge, s_bend_factory, net.access_cells[0]);
                else r.stub_cells(bridge, net.target_port, s_bend_factory, net.access_cells[1]);
            }
        }
    }
    // Nets no instance touched keep their zero lanes, and all nets get cell boxes plus saved
    // copies of lane, box and count.
    for (BatchRouterNet& net : nets) {
        for (int e = 0; e < 2; ++e) {
            net.exit_lane_cells[e] = exit_lane_grid_box(r, net.exit_lane[e]);
            net.exit_lane_cell_count[e] = grid_box_cell_count(net.exit_lane_cells[e]);
            net.exit_lane_cells_saved[e] = net.exit_lane_cells[e];
            net.exit_lane_cell_count_saved[e] = net.exit_lane_cell_count[e];
        }
    }
    rebuild_net_index();
    // Set only after every instance succeeds, so an error lets the next call start over.
    congestion_resolved = true;
    return true;
}

}  // namespace ostra
