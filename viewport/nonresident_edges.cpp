/*
 * Builds the nonresident edge section by scanning the cells in order and keeping only those
 * without a geometry slot that fit every limit. Each cell is walked twice. The first walk counts
 * its edges and groups its records into runs of one layer, which decides whether the cell fits.
 * The second reads the two mesh vertices of each edge as floats relative to the cell's anchor. A
 * cell is appended only when both walks succeed, so its runs and edges always arrive together. The
 * output is a 32-byte head, then 40-byte cell records, 24-byte runs and 16-byte edges.
 */
#include "viewport/nonresident_edges.hpp"

#include <array>
#include <cmath>
#include <vector>

#include "core/units.hpp"

namespace ostra {

namespace {

// One written cell: where its runs and edges begin in the section's lists, how many of each it
// has, and its anchor.
struct NonresidentCell {
    uint32_t cell;
    uint32_t first_run, run_count, first_edge, edge_count;
    double anchor_x, anchor_y;
};

struct NonresidentRun {
    uint64_t layer;  // scene layer index
    uint32_t first_edge, edge_count;
};

// Relative micrometre coordinate of a vertex, or false when it leaves the single-precision range.
bool relative_um(double value, double anchor, float& out) {
    // The bound is the largest finite float; a larger magnitude would not survive the narrowing
    // cast.
    const double v = to_micrometres(value) - anchor;
    if (!std::isfinite(v) || std::fabs(v) > 3.4028234663852886e38) return false;
    out = static_cast<float>(v);
    return true;
}

}  // namespace

PacketBuffer encode_nonresident_edges(const ViewportScene& scene, ErrorHandler& error) {
    const uint64_t u32_max = 0xFFFFFFFFu;
    std::vector<NonresidentCell> cells;
    std::vector<NonresidentRun> runs;
    std::vector<std::array<float, 4>> edges;
    std::vector<NonresidentRun> cell_runs;
    std::vector<std::array<float, 4>> cell_edges;
    uint64_t budget_used = 0;
    if (!scene.check_validation(error)) return {};

    for (uint64_t x = 0; x < scene.cells.size(); ++x) {
        const ViewportCell& cell = scene.cells[x];
        const uint64_t n = cell.geometry_range.count;
        // Cells with a geometry slot, with no records or too many records, or with an index past
        // u32 are skipped without using the budget.
        if (n < 1 || n > nonresident_cell_record_limit || x > u32_max || cell.geometry_slot >= 0)
            continue;
        // Once the budget cannot take a cell, the scan stops. With 1,048,000 records used, a cell
        // of 1,000 ends it even when smaller cells follow.
        if (n > nonresident_record_budget - budget_used) break;
        budget_used += n;  // counted whether or not the cell is written

        // First walk: runs and the edge count of the cell.
        cell_runs.clear();
        uint64_t c = 0;
        bool left_out = false;
        for (uint64_t i = 0; i < n && !left_out; ++i) {
            const ViewportGeometry g = scene.geometry_record(cell.geometry_range.first + i);
            if (!scene.check_validation(error)) return {};
            if (g.layer >= scene.layers.size()) {
                error.set_error("Viewport nonresident edge layer index exceeds the packet limit.");
                return {};
            }
            const uint64_t key = scene.layers[g.layer].key;
            if (viewport_key_layer(key) >= (1u << 31) || viewport_key_datatype(key) >= (1u << 31)) {
                error.set_error("Viewport nonresident edge layer exceeds the packet limit.");
                return {};
            }
            const uint64_t k = g.edge_range.count;
            // Written as k > limit - c so that c + k cannot overflow; a cell past the edge limit
            // is left out whole.
            if (k > nonresident_cell_edge_limit - c) {
                left_out = true;
                break;
            }
            if (k == 0) continue;
            // Consecutive records of one layer share a run, and a layer met again after another
            // one starts a new run. first_edge is the index the run's first edge will have in the
            // section's edge list.
            if (cell_runs.empty() || cell_runs.back().layer != g.layer) {
                if (cell_runs.size() >= u32_max) {
                    left_out = true;
                    break;
                }
                cell_runs.push_back({g.layer, static_cast<uint32_t>(edges.size() + c), 0});
            }
            cell_runs.back().edge_count += static_cast<uint32_t>(k);
            c += k;
        }
        // The section size with this cell added, using the same record sizes as the writer. One
        // cell with 1 run and 100 edges adds 40 + 24 + 1600 = 1664 bytes.
        if (left_out || c == 0 || cells.size() >= u32_max ||
            runs.size() + cell_runs.size() > u32_max || edges.size() + c > u32_max ||
            32 + 40 * (cells.size() + 1) + 24 * (runs.size() + cell_runs.size()) +
                    16 * (edges.size() + c) >
                nonresident_section_limit)
            continue;

        // Second walk: the edges relative to the anchor.
        const auto [ax, ay] = cell_anchor(cell);
        cell_edges.clear();
        for (uint64_t i = 0; i < n && !left_out; ++i) {
            const ElementOwner owner{scene.geometry_record(cell.geometry_range.first + i),
                                     cell.geometry_range.first + i};
            const ViewportGeometry& g = owner.record;
            if (!scene.check_validation(error)) return {};
            // An edge range past the scene's edges means a damaged scene, and the whole encoding
            // fails, not just this cell.
            if (g.edge_range.first > scene.edge_count() ||
                g.edge_range.count > scene.edge_count() - g.edge_range.first) {
                report_damaged_scene(scene, error);
                return {};
            }
            for (uint64_t e = 0; e < g.edge_range.count && !left_out; ++e) {
                const ViewportEdge edge = scene.edge(g.edge_range.first + e, &owner);
                if (!scene.check_validation(error)) return {};
                std::array<float, 4> segment;
                for (int end = 0; end < 2 && !left_out; ++end) {
                    if (edge[end] >= scene.mesh_vertex_count()) {
                        report_damaged_scene(scene, error);
                        return {};
                    }
                    const ViewportPointD p = scene.mesh_vertex(edge[end], &owner);
                    if (!scene.check_validation(error)) return {};
                    // A coordinate outside the float range drops the whole cell and ends both
                    // loops.
                    left_out = !relative_um(p.x, ax, segment[2 * end]) ||
                               !relative_um(p.y, ay, segment[2 * end + 1]);
                }
                if (!left_out) cell_edges.push_back(segment);
            }
        }
        // The second walk must yield exactly the number of edges counted in the first.
        if (left_out || cell_edges.size() != c) continue;
        cells.push_back({static_cast<uint32_t>(x), static_cast<uint32_t>(runs.size()),
                         static_cast<uint32_t>(cell_runs.size()),
                         static_cast<uint32_t>(edges.size()), static_cast<uint32_t>(c), ax, ay});
        runs.insert(runs.end(), cell_runs.begin(), cell_runs.end());
        edges.insert(edges.end(), cell_edges.begin(), cell_edges.end());
    }

    PacketBuffer out;
    reserve_bytes(out, 32 + 40 * uint64_t(cells.size()) + 24 * uint64_t(runs.size()) +
                           16 * uint64_t(edges.size()));
    // Head: the three counts, the three record sizes and the two limits, as eight u32 values.
    for (uint64_t value : {uint64_t(cells.size()), uint64_t(runs.size()), uint64_t(edges.size()),
                           uint64_t(40), uint64_t(24), uint64_t(16), nonresident_cell_edge_limit,
                           nonresident_section_limit})
        append_u32(out, static_cast<uint32_t>(value));
    for (const NonresidentCell& cell : cells) {
        for (uint32_t v : {cell.cell, 1u, cell.first_run, cell.run_count, cell.first_edge,
                           cell.edge_count})
            append_u32(out, v);
        append_f64(out, cell.anchor_x);
        append_f64(out, cell.anchor_y);
    }
    for (const NonresidentRun& run : runs) {
        const ViewportLayer& layer = scene.layers[run.layer];
        append_u32(out, viewport_key_layer(layer.key));
        append_u32(out, viewport_key_datatype(layer.key));
        append_u32(out, run.first_edge);
        append_u32(out, run.edge_count);
        // Colour bytes 0, 1 and 2 go into the low 24 bits; the last field of the run is written as
        // 0.
        append_u32(out, uint32_t(layer.color[0]) | uint32_t(layer.color[1]) << 8 |
                            uint32_t(layer.color[2]) << 16);
        append_u32(out, 0);
    }
    // Each edge is written as x0, y0, x1, y1, following how `segment` was filled for each end.
    for (const auto& segment : edges)
        for (float v : segment) append_f32(out, v);
    return out;
}

}  // namespace ostra
