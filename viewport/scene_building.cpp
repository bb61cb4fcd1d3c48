/*
 * Finishing helpers for a viewport scene whose cells, geometry and placements are already filled
 * in: saturating counters, a first-fit assignment of geometry slots under a byte budget, per-cell
 * bin grids that index geometry records by their bounds, sorted per-cell layer lists, layer
 * records taken from a technology, and hierarchy walks. The three hierarchy functions share one
 * explicit-stack post-order traversal and a caller-owned states vector (0 unvisited, 1 on the
 * current path, 2 finished). Because a finished cell is never entered again, reusing one states
 * vector across several roots visits each cell once. A cycle ends the walk instead of looping,
 * with the in-progress child passed on with its partial values.
 */
#include "viewport/scene_building.hpp"

#include <algorithm>
#include <cmath>

#include "technology/layer_spec.hpp"
#include "technology/technology.hpp"

namespace ostra {

// Clamps at UINT64_MAX instead of wrapping, so counts multiplied down a deep hierarchy stay at
// least as large as any true partial sum.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

uint64_t saturating_multiply(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Bytes a cell's geometry takes in a slot: 40 per edge, 60 per triangle, 16 per layer run, plus
// 68. For example n=2, t=4, e=8, r=1 gives 320+240+16+68 = 644. A result of 0 means the cell gets
// no slot.
uint64_t viewport_slot_cost(uint64_t n, uint64_t t, uint64_t e, uint64_t r) {
    if (n == 0 || n > viewport_slot_max_records) return 0;
    if (r == 0 || t > viewport_slot_max_triangles || r > n) return 0;
    // How many 40-byte edges still fit in a slot cell after its 60-byte triangles.
    const uint32_t edge_room = static_cast<uint32_t>((viewport_slot_cell_bytes - 60 * t) / 40);
    if (edge_room < e) return 0;
    if (r >= (uint64_t(1) << 60) - 4) return 0;
    uint64_t cost;
    if (__builtin_mul_overflow(e, uint64_t(40), &cost)) return 0;
    if (__builtin_add_overflow(cost, 60 * t, &cost)) return 0;
    if (__builtin_add_overflow(cost, 16 * r + 68, &cost)) return 0;
    return cost;
}

// Cells are taken in scene order and get consecutive slot numbers while their cost fits the
// remaining budget. A cell that does not fit is skipped, but a later, cheaper cell can still take
// a slot.
void assign_geometry_slots(ViewportScene& scene) {
    uint64_t budget = viewport_slot_budget;
    int64_t slot = 0;
    for (ViewportCell& cell : scene.cells) {
        cell.geometry_slot = -1;
        const uint64_t n = cell.geometry_range.count;
        if (n == 0 || n > viewport_slot_max_records) continue;
        uint64_t t = 0, e = 0, r = 0;
        bool overflow = false;
        uint64_t last_layer = 0;
        for (uint64_t k = 0; k < n; ++k) {
            const ViewportGeometry g = scene.geometry_record(cell.geometry_range.first + k);
            overflow |= __builtin_add_overflow(t, g.triangle_range.count, &t);
            overflow |= __builtin_add_overflow(e, g.edge_range.count, &e);
            // A layer run starts at the first record and at every change of layer, so the layers
            // A, A, B, A make 3 runs.
            if (k == 0 || g.layer != last_layer) ++r;
            last_layer = g.layer;
        }
        // An overflowing triangle or edge total leaves the cell without a slot rather than a wrong
        // cost.
        if (overflow) continue;
        const uint64_t cost = viewport_slot_cost(n, t, e, r);
        if (cost == 0 || budget < cost) continue;
        cell.geometry_slot = slot++;
        budget -= cost;
    }
}

// Bins v by its fraction of the span [lo, hi], computed in long double so that extreme int64 spans
// do not overflow. Values at or beyond the ends clamp to the first or last bin. For example lo=0,
// hi=100, count=4, v=60 gives f=0.6 and bin 2.
uint32_t extended_grid_bin_index(int64_t v, int64_t lo, int64_t hi, uint32_t count) {
    const long double f =
        (static_cast<long double>(v) - lo) / (static_cast<long double>(hi) - lo);
    if (f <= 0) return 0;
    if (f >= 1) return count - 1;
    return std::min<uint64_t>(count - 1, static_cast<uint64_t>(std::trunc(f * count)));
}

// Each bin is the head of a singly linked list in grid_nodes, where each node holds a geometry
// index and the index of the previous head. Nodes are prepended, so a list runs in reverse record
// order. Records spanning more than 4 bins go to the cell's oversize list instead, which keeps a
// huge shape from filling every bin.
void build_cell_grids(ViewportScene& scene) {
    scene.cell_grids.clear();
    scene.grid_bins.clear();
    scene.grid_nodes.clear();
    scene.cell_grids.reserve(scene.cells.size());
    constexpr uint64_t max_bins = 131072;
    for (const ViewportCell& cell : scene.cells) {
        CellGrid grid;
        const uint64_t bin_first = scene.grid_bins.size();
        const uint64_t node_first = scene.grid_nodes.size();
        grid.bin_range = {bin_first, 0};
        grid.node_range = {node_first, 0};
        const uint64_t n = cell.geometry_range.count;
        if (n == 0) {
            scene.cell_grids.push_back(grid);
            continue;
        }
        const int64_t x0 = cell.bounds.min.x(), y0 = cell.bounds.min.y();
        const int64_t x1 = cell.bounds.max.x(), y1 = cell.bounds.max.y();
        // The grid aims at about 64 records per bin, up to max_bins. With 64 records or fewer
        // there is a single bin; 1000 records give 16.
        const uint64_t target = n + 63 <= 127 ? 1 : std::min<uint64_t>((n + 63) / 64, max_bins);
        const long double w = std::max<long double>(static_cast<long double>(x1) - x0, 1);
        const long double h = std::max<long double>(static_cast<long double>(y1) - y0, 1);
        // Columns are chosen so that bins come out near square: columns ≈ sqrt(target·w/h). With
        // w=400, h=100 and target=16 that gives 8 columns and 2 rows.
        uint32_t columns = static_cast<uint32_t>(
            static_cast<uint64_t>(std::ceil(std::sqrt(w * target / h))));
        if (columns == 0) columns = 1;
        uint32_t rows = static_cast<uint32_t>(
            static_cast<uint64_t>(std::ceil(static_cast<long double>(target) / columns)));
        if (rows == 0) rows = 1;
        // Rounding up both sides can push the product past max_bins, so the larger side shrinks
        // until it fits.
        while (static_cast<uint64_t>(columns) * rows > max_bins) {
            if (columns >= rows)
                --columns;
            else
                --rows;
        }
        grid.columns = columns;
        grid.rows = rows;
        const uint64_t bins = static_cast<uint64_t>(columns) * rows;
        grid.bin_range = {bin_first, bins};
        scene.grid_bins.resize(bin_first + bins, viewport_no_index);
        const GridAxis x_axis(x0, x1, columns), y_axis(y0, y1, rows);
        for (uint64_t k = 0; k < n; ++k) {
            const uint64_t g = cell.geometry_range.first + k;
            const Box b = scene.geometry_record(g).bounds;
            uint32_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
            // With a single column or a zero-width cell, every record stays in column 0 and the
            // axis is never asked for a bin.
            if (columns != 1 && x0 < x1) {
                c0 = x_axis.bin(b.min.x());
                c1 = x_axis.bin(b.max.x());
            }
            if (rows != 1 && y0 < y1) {
                r0 = y_axis.bin(b.min.y());
                r1 = y_axis.bin(b.max.y());
            }
            // A record covering, say, 3×2 bins (6 > 4) goes to the oversize list.
            if (static_cast<uint64_t>(c1 - c0 + 1) * (r1 - r0 + 1) > 4) {
                scene.grid_nodes.push_back({g, grid.oversize_head});
                grid.oversize_head = scene.grid_nodes.size() - 1;
                continue;
            }
            for (uint32_t r = r0; r <= r1; ++r)
                for (uint32_t c = c0; c <= c1; ++c) {
                    uint64_t& bin = scene.grid_bins[bin_first + uint64_t(r) * columns + c];
                    scene.grid_nodes.push_back({g, bin});
                    bin = scene.grid_nodes.size() - 1;
                }
        }
        grid.node_range = {node_first, scene.grid_nodes.size() - node_first};
        scene.cell_grids.push_back(grid);
    }
}

void build_cell_layers(ViewportScene& scene) {
    scene.cell_layers.assign(scene.cells.size(), {});
    for (uint64_t i = 0; i < scene.cells.size(); ++i) {
        std::vector<uint64_t>& list = scene.cell_layers[i];
        const ViewportRange range = scene.cells[i].geometry_range;
        for (uint64_t k = 0; k < range.count; ++k) {
            const uint64_t layer = scene.geometry_record(range.first + k).layer;
            // The linear search keeps only distinct layers; its cost grows with the number of
            // distinct layers in a cell.
            if (std::find(list.begin(), list.end(), layer) == list.end()) list.push_back(layer);
        }
        // Ascending, as a sidecar lists them: what is drawn in a cell's first layer (summary
        // colours, field planes) must not depend on whether the scene came from a sidecar.
        std::sort(list.begin(), list.end());
    }
}

// A null technology gives an empty table. Null specs are skipped, and entries follow the map's
// name order.
ViewportLayerTable snapshot_layer_table(const Technology* technology) {
    ViewportLayerTable table;
    if (!technology) return table;
    for (const auto& [name, spec] : technology->layers) {  // std::map: ascending byte order
        if (!spec) continue;
        table.push_back({name, viewport_layer_key(spec->layer.layer, spec->layer.datatype),
                         spec->description, spec->color, static_cast<int32_t>(spec->pattern)});
    }
    return table;
}

// Fallbacks: the colour comes from default_layer_color, and the pattern is |layer − datatype| mod
// 14 + 2, always between 2 and 15. For example layer 3 and datatype 20 give d=17 and pattern 5.
// The first table entry with the same key replaces name, description, colour and pattern.
ViewportLayer make_layer_record(uint64_t key, const ViewportLayerTable& table) {
    ViewportLayer record;
    record.key = key;
    const uint32_t layer = viewport_key_layer(key), datatype = viewport_key_datatype(key);
    record.color = default_layer_color(Layer{layer, datatype}, -1);
    const uint32_t d = layer > datatype ? layer - datatype : datatype - layer;
    record.pattern = static_cast<int32_t>(d % 14) + 2;
    for (const ViewportLayerSpec& spec : table) {
        if (spec.key != key) continue;
        record.name = spec.name;
        record.description = spec.description;
        record.color = spec.color;
        record.pattern = spec.pattern;
        break;
    }
    return record;
}

namespace {

// Post-order walk from `root` with an explicit stack. `enter(cell)` runs when a cell is first
// entered; `child_done(cell, placement)` runs for each placement of `cell` once its child is
// finished (or is in progress, for a child met on the current path); `leave(cell)` runs last.
template <typename Enter, typename ChildDone, typename Leave>
void post_order(uint64_t root, const std::vector<ViewportCell>& cells,
                const std::vector<ViewportPlacement>& placements, std::vector<uint8_t>& states,
                Enter enter, ChildDone child_done, Leave leave) {
    if (root >= cells.size() || states[root] == 2) return;
    struct Frame {
        uint64_t cell;
        uint64_t next;         // next placement offset in the cell's range
        bool waiting = false;  // placement next - 1 descended into its child
    };
    std::vector<Frame> stack;
    states[root] = 1;
    enter(root);
    stack.push_back({root, 0, false});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const ViewportRange range = cells[frame.cell].placement_range;
        // Back in a parent after its child finished: report the placement that descended, which is
        // next − 1 because next was already advanced.
        if (frame.waiting) {
            frame.waiting = false;
            child_done(frame.cell, placements[range.first + frame.next - 1]);
        }
        bool descended = false;
        while (frame.next < range.count) {
            const uint64_t index = range.first + frame.next++;
            // Placement indices past the placement array are skipped without a callback.
            if (index >= placements.size()) continue;
            const uint64_t child = placements[index].child_cell;
            // Only unvisited children are descended into. A finished child, or one still on the
            // current path in a cycle, is reported at once, so cycles terminate.
            if (child < cells.size() && states[child] == 0) {
                frame.waiting = true;
                states[child] = 1;
                enter(child);
                // This push_back may invalidate `frame`; the break and continue make the loop take
                // stack.back() afresh.
                stack.push_back({child, 0, false});
                descended = true;
                break;
            }
            child_done(frame.cell, placements[index]);
        }
        if (descended) continue;
        const uint64_t cell = frame.cell;
        stack.pop_back();
        leave(cell);
        states[cell] = 2;
    }
}

}  // namespace

void propagate_bounds_valid(uint64_t cell, std::vector<ViewportCell>& cells,
                            const std::vector<ViewportPlacement>& placements,
                            std::vector<uint8_t>& states) {
    post_order(
        cell, cells, placements, states, [](uint64_t) {},
        [&](uint64_t parent, const ViewportPlacement& p) {
            // A placement with zero instances never validates its parent. The flag is only ever
            // set, never cleared.
            if (p.instance_count() == 0 || p.child_cell >= cells.size()) return;
            if (cells[p.child_cell].bounds_valid) cells[parent].bounds_valid = true;
        },
        [](uint64_t) {});
}

// Effective geometry is a cell's own record count plus n × each child's. Effective instances start
// at 1 when the cell has its own geometry and add n × each child's. For example, 3 own records
// plus a 2×2 array of a child with 5 records and 1 instance gives 3+4·5 = 23 geometry and 1+4 = 5
// instances.
void compute_effective_counts(uint64_t cell, std::vector<ViewportCell>& cells,
                              const std::vector<ViewportPlacement>& placements,
                              std::vector<uint8_t>& states) {
    post_order(
        cell, cells, placements, states,
        [&](uint64_t c) {
            const uint64_t g = cells[c].geometry_range.count;
            cells[c].effective_geometry_count = g;
            cells[c].effective_instance_count = g > 0 ? 1 : 0;
        },
        [&](uint64_t parent, const ViewportPlacement& p) {
            if (p.child_cell >= cells.size()) return;
            const uint64_t n = p.instance_count();
            ViewportCell& target = cells[parent];
            const ViewportCell& child = cells[p.child_cell];
            target.effective_geometry_count = saturating_add(
                target.effective_geometry_count,
                saturating_multiply(n, child.effective_geometry_count));
            target.effective_instance_count = saturating_add(
                target.effective_instance_count,
                saturating_multiply(n, child.effective_instance_count));
        },
        [](uint64_t) {});
}

// Depths are only raised: a parent becomes the maximum of its current entry and each child's depth
// + 1. Starting from zeros, A placing B placing C gives C=0, B=1 and A=2.
uint64_t compute_hierarchy_depth(uint64_t cell, const std::vector<ViewportCell>& cells,
                                 const std::vector<ViewportPlacement>& placements,
                                 std::vector<uint64_t>& depths, std::vector<uint8_t>& states) {
    if (cell >= cells.size()) return 0;
    post_order(
        cell, cells, placements, states, [](uint64_t) {},
        [&](uint64_t parent, const ViewportPlacement& p) {
            if (p.child_cell >= cells.size()) return;
            depths[parent] = std::max(depths[parent], depths[p.child_cell] + 1);
        },
        [](uint64_t) {});
    return depths[cell];
}

}  // namespace ostra
