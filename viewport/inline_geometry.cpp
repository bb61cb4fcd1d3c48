/*
 * Turns geometry records into flat float vertex lists for a query's inline section.
 * emit_inline_geometry appends a record's triangle and edge vertices, mapped to micrometres
 * relative to the query origin. Consecutive records with the same layer, cell and world box share
 * one batch, and vertex and byte totals are held against the budgets in ViewportQueryState.
 * emit_visible_geometry filters a record by layer visibility and by the local box before emitting.
 * collect_inline_geometry costs the whole qualifying flat top cell in two passes before emitting
 * anything; when it does not fit, it emits nothing and sets the fallback flag.
 */
#include "viewport/inline_geometry.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/units.hpp"
#include "viewport/bucket_visit.hpp"

namespace ostra {

namespace {

constexpr double um = database_units_per_micrometre;

// Vertex and byte cost of a record, saturating.
std::pair<uint64_t, uint64_t> record_cost(const ViewportGeometry& g) {
    const uint64_t t = g.triangle_range.count, e = g.edge_range.count;
    const uint64_t v = multiply_saturating(3, t);
    uint64_t vertices = v;
    add_saturating(vertices, multiply_saturating(2, e));
    uint64_t bytes = multiply_saturating(20, vertices);
    add_saturating(bytes, 40);
    return {vertices, bytes};
}

// The remaining budget is clamped with min, so totals already past a budget leave 0 rather than
// wrapping.
bool fits(const std::pair<uint64_t, uint64_t>& cost, uint64_t vertices, uint64_t bytes) {
    return cost.first <= inline_vertex_budget - std::min(vertices, inline_vertex_budget) &&
           cost.second <= inline_byte_budget - std::min(bytes, inline_byte_budget);
}

void append_vertex(const ViewportQueryState& state, const ViewportTransform& t,
                   const ViewportPointD& v, std::vector<float>& out) {
    // The offset from the query origin is taken in double before narrowing to float.
    const double p = v.x / um, q = v.y / um;
    out.push_back(static_cast<float>(t.m00 * p + t.m01 * q + t.tx - state.origin_x));
    out.push_back(static_cast<float>(t.m10 * p + t.m11 * q + t.ty - state.origin_y));
}

}  // namespace

bool emit_inline_geometry(ViewportQueryState& state, const ViewportGeometry& g, uint64_t id,
                          const ViewportTransform& transform, const BoxD& world) {
    const ViewportScene& scene = state.scene;
    const auto cost = record_cost(g);
    if (!fits(cost, state.inline_vertex_count, state.inline_byte_estimate)) {
        state.inline_budget_exhausted = true;
        return false;
    }
    // These products cannot overflow, since a record that passed fits has at most a million
    // vertices.
    const uint64_t t3 = 3 * g.triangle_range.count, e2 = 2 * g.edge_range.count;
    auto& batches = state.inline_batches;
    // A new batch starts when the layer, the cell (cut to 32 bits) or the world box differs from
    // the last batch.
    if (batches.empty() || batches.back().layer != g.layer ||
        batches.back().cell != static_cast<uint32_t>(g.cell) || !(batches.back().box == world))
        batches.push_back({g.layer, static_cast<uint32_t>(g.cell), world, 0, 0});
    InlineBatch& batch = batches.back();
    // Batch vertex counts are 32-bit.
    if (batch.triangle_vertex_count + t3 > UINT32_MAX || batch.edge_vertex_count + e2 > UINT32_MAX) {
        state.inline_budget_exhausted = true;
        return false;
    }
    const size_t triangles_before = state.inline_triangle_vertices.size();
    const size_t edges_before = state.inline_edge_vertices.size();
    // Rolls back the vertices this call appended. It drops the batch when it still holds no
    // vertices, as a batch made by this call does.
    const auto undo = [&] {
        state.inline_triangle_vertices.resize(triangles_before);
        state.inline_edge_vertices.resize(edges_before);
        if (batch.triangle_vertex_count == 0 && batch.edge_vertex_count == 0) batches.pop_back();
        return false;
    };
    // The record owns its elements: they are read without searching for their owner.
    const ElementOwner owner{g, id};
    // A failed read stops at the first invalid triangle or edge and undoes the whole record.
    for (uint64_t i = g.triangle_range.first; i < g.triangle_range.end(); ++i) {
        const ViewportTriangle tri = scene.triangle(i, &owner);
        for (uint64_t v : tri) append_vertex(state, transform, scene.mesh_vertex(v, &owner),
                                             state.inline_triangle_vertices);
        if (!scene.validation_ok()) return undo();
    }
    for (uint64_t i = g.edge_range.first; i < g.edge_range.end(); ++i) {
        const ViewportEdge edge = scene.edge(i, &owner);
        for (uint64_t v : edge) append_vertex(state, transform, scene.mesh_vertex(v, &owner),
                                              state.inline_edge_vertices);
        if (!scene.validation_ok()) return undo();
    }
    // Counts and totals change only after every read has succeeded.
    batch.triangle_vertex_count += static_cast<uint32_t>(t3);
    batch.edge_vertex_count += static_cast<uint32_t>(e2);
    state.inline_vertex_count += cost.first;
    state.inline_byte_estimate += cost.second;
    return true;
}

bool emit_visible_geometry(ViewportQueryState& state, const BoxD& local,
                           const ViewportTransform& transform, const BoxD& world, uint64_t id) {
    const ViewportGeometry g = state.scene.geometry_record(id, state.geometry_window);
    // A layer outside the table ends the visit.
    if (!state.scene.validation_ok() || g.layer >= state.scene.layers.size()) return false;
    // A hidden layer, or a record that misses the local box, is skipped while the visit goes on.
    if (state.hidden_layers[g.layer] || !boxes_meet(box_in_micrometres(g.bounds), local))
        return true;
    // The record counts as represented even if the budget then refuses it.
    add_saturating(state.represented_instances, 1);
    return emit_inline_geometry(state, g, id, transform, world);
}

bool collect_inline_geometry(ViewportQueryState& state, uint64_t cell,
                             const ViewportTransform& transform, const BoxD& world) {
    const ViewportScene& scene = state.scene;
    // Qualifies only for the direct field's cell when it is the top cell, has no placements, and
    // has positive minimum cell pixels and viewport sizes.
    if (!state.direct_field || state.direct_field->cell != cell || cell != scene.top_cell ||
        cell >= scene.cells.size() || scene.cells[cell].placement_range.count != 0 ||
        !(state.min_cell_pixels > 0.0) || !(state.viewport_width > 0.0) ||
        !(state.viewport_height > 0.0))
        return false;
    const BoxD local = invert_box(transform, state.box);
    uint64_t vertices = state.inline_vertex_count, bytes = state.inline_byte_estimate;
    std::vector<std::pair<uint64_t, uint64_t>> selection;  // (layer, geometry id)
    // Giving up still returns true: the cell is dealt with by the field's image, and nothing is
    // emitted.
    const auto give_up = [&] {
        state.direct_field_fallback = true;
        return true;
    };
    if (!scene.validation_ok()) return give_up();
    if (scene.cells[cell].geometry_range.count != 0) {
        // First pass: visible records are costed against local copies of the totals. The first
        // record that does not fit ends the visit and the cell falls back.
        const bool complete = visit_cell_geometry(scene, cell, local, [&](uint64_t id) {
            const ViewportGeometry g = scene.geometry_record(id, state.geometry_window);
            if (!scene.validation_ok() || g.layer >= scene.layers.size()) return false;
            if (state.hidden_layers[g.layer] || !boxes_meet(box_in_micrometres(g.bounds), local))
                return true;
            add_saturating(state.represented_instances, 1);
            const auto cost = record_cost(g);
            if (!fits(cost, vertices, bytes)) return false;
            vertices += cost.first;
            bytes += cost.second;
            selection.push_back({g.layer, id});
            return true;
        });
        if (!complete) return give_up();
    }
    // Sorting by (layer, id) puts each layer's records next to each other, so they fall into one
    // batch per layer.
    std::sort(selection.begin(), selection.end());
    // Second pass: the records are re-read from the same starting totals, and each layer's run is
    // checked against the 32-bit batch counts before anything is emitted.
    vertices = state.inline_vertex_count, bytes = state.inline_byte_estimate;
    uint64_t run_layer = UINT64_MAX, run_triangles = 0, run_edges = 0;
    for (const auto& [layer, id] : selection) {
        const ViewportGeometry g = scene.geometry_record(id, state.geometry_window);
        if (!scene.validation_ok()) return false;
        const auto cost = record_cost(g);
        if (layer != run_layer) run_layer = layer, run_triangles = run_edges = 0;
        add_saturating(run_triangles, multiply_saturating(3, g.triangle_range.count));
        add_saturating(run_edges, multiply_saturating(2, g.edge_range.count));
        if (!fits(cost, vertices, bytes) || run_triangles > UINT32_MAX || run_edges > UINT32_MAX)
            return give_up();
        vertices += cost.first;
        bytes += cost.second;
    }
    for (const auto& [layer, id] : selection) {
        const ViewportGeometry g = scene.geometry_record(id, state.geometry_window);
        if (!scene.validation_ok() || !emit_inline_geometry(state, g, id, transform, world))
            return false;
    }
    return true;
}

}  // namespace ostra
