/*
 * Finds the geometry records of one cell that may overlap a box given in the cell's frame, using
 * the cell's bucket grid. It first walks the oversize chain, then each bin under the box row by
 * row, following each bin's linked list of grid nodes. One set of seen records and one read window
 * are shared by every chain, so a record reached through several bins is visited once. A cell
 * without bins hands over every record in its geometry range instead. Any index outside the
 * tables, or a chain that loops, marks the scene failed.
 */
#include "viewport/bucket_visit.hpp"

#include <cmath>
#include <unordered_set>

namespace ostra {

namespace {

// Bucket index along one axis for a coordinate, clamped to the grid.
uint32_t bucket_index(double value, double lo, double hi, uint32_t n) {
    // t is the coordinate's fraction of [lo, hi], and callers only pass hi > lo. Example: lo 0, hi
    // 100, n 4, value 60 gives t 0.6 and trunc(2.4) = bucket 2. A NaN fails the next test and
    // lands in bucket 0.
    const double t = (value - lo) / (hi - lo);
    if (!(t > 0.0)) return 0;
    if (t >= 1.0) return n - 1;
    // The min keeps t * n from rounding up to n just below 1.0.
    return std::min<uint32_t>(n - 1, static_cast<uint32_t>(std::trunc(t * n)));
}

// Walks one chain of grid nodes from `head`; false at a refusal or an unreadable node.
bool emit_bucket_geometry(const ViewportScene& scene, uint64_t cell, uint64_t head,
                          ViewportRange& window, std::unordered_set<uint64_t>& seen,
                          const std::function<bool(uint64_t)>& visitor) {
    const uint64_t node_count = scene.grid_node_count();
    uint64_t steps = 0;
    for (uint64_t n = head; n != viewport_no_index; ++steps) {
        // A chain with more steps than the node table has entries must revisit a node, so this
        // test also ends cycles.
        if (n >= node_count || steps >= node_count) {  // outside the table, or a loop
            scene.mark_failed();
            return false;
        }
        const GridNode node = scene.grid_node(cell, n, window);
        if (!scene.validation_ok()) return false;
        // A record goes to the visitor only the first time it appears across the oversize chain
        // and all bins.
        if (seen.insert(node.geometry).second && !visitor(node.geometry)) return false;
        n = node.next;
    }
    return true;
}

}  // namespace

bool visit_cell_geometry(const ViewportScene& scene, uint64_t cell, const BoxD& local,
                         const std::function<bool(uint64_t)>& visitor) {
    if (!scene.validation_ok() || cell >= scene.cells.size()) return false;
    const ViewportCell& c = scene.cells[cell];
    // With no geometry there is nothing to visit, and the grid tables are never read.
    if (c.geometry_range.count == 0) return true;
    if (cell >= scene.cell_grids.size()) {
        scene.mark_failed();
        return false;
    }
    const CellGrid& grid = scene.cell_grids[cell];
    // Without bins, every record of the cell is visited in stored order, with no box test and no
    // duplicate set.
    if (grid.bin_range.count == 0) {
        for (uint64_t g = c.geometry_range.first; g < c.geometry_range.end(); ++g)
            if (!visitor(g)) return false;
        return true;
    }
    const BoxD b = box_in_micrometres(c.bounds);
    uint32_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    // An axis with fewer than two buckets, or with empty bounds, keeps the range at bucket 0 only.
    if (grid.columns >= 2 && b.x0 < b.x1) {
        c0 = bucket_index(local.x0, b.x0, b.x1, grid.columns);
        c1 = bucket_index(local.x1, b.x0, b.x1, grid.columns);
    }
    if (grid.rows >= 2 && b.y0 < b.y1) {
        r0 = bucket_index(local.y0, b.y0, b.y1, grid.rows);
        r1 = bucket_index(local.y1, b.y0, b.y1, grid.rows);
    }
    std::unordered_set<uint64_t> seen;
    ViewportRange window;
    if (!emit_bucket_geometry(scene, cell, grid.oversize_head, window, seen, visitor)) return false;
    const uint64_t bin_count = scene.grid_bin_count();
    for (uint32_t r = r0; r <= r1; ++r)
        for (uint32_t col = c0; col <= c1; ++col) {
            // Bins are stored row by row. Example: with 4 columns, row 1 and column 2 give first +
            // 6.
            const uint64_t bin = grid.bin_range.first + uint64_t(r) * grid.columns + col;
            // The bin must lie both in the global table and in this cell's own bin range.
            if (bin >= bin_count || !grid.bin_range.contains(bin)) {
                scene.mark_failed();
                return false;
            }
            const uint64_t head = scene.grid_bin(bin);
            if (!scene.validation_ok()) return false;
            if (!emit_bucket_geometry(scene, cell, head, window, seen, visitor)) return false;
        }
    return scene.validation_ok();
}

std::vector<uint64_t> collect_cell_candidates(const ViewportScene& scene, uint64_t cell,
                                              const BoxD& local) {
    std::vector<uint64_t> out;
    // The visitor never refuses, so on a failed read `out` keeps whatever was gathered before the
    // failure.
    visit_cell_geometry(scene, cell, local, [&](uint64_t g) {
        out.push_back(g);
        return true;
    });
    return out;
}

}  // namespace ostra
