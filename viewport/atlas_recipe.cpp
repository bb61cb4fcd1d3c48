/*
 * Builds the atlas recipe section: each cell's bounds, dominant layer and fill, and, for cells
 * whose whole placement hierarchy can be replayed, their placements and repetition offsets.
 * atlas_recipe_plan runs an iterative depth-first search over the placement graph. It makes a cell
 * eligible only when every child is eligible and the shared placement and step budgets cover it,
 * then flattens the eligible cells' placements into one list. cell_fill_summary picks the layer
 * that covers the most area in a cell and computes its fill ratio. encode_atlas_recipe_section
 * writes a header, one record per cell, one per planned placement and the offsets of expanded
 * repetitions, in that order.
 */
#include "viewport/atlas_recipe.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "core/units.hpp"

namespace ostra {

namespace {

// new is unvisited and on_stack is on the current search path; eligible and rejected are final
// states.
enum : uint8_t { plan_new = 0, plan_on_stack = 1, plan_eligible = 2, plan_rejected = 3 };

// One level of the search: the cell being planned, how far through its placements the search has
// got, and the child it waits on.
struct PlanFrame {
    uint64_t cell;
    uint64_t next;     // next placement of the cell to look at
    uint64_t waiting;  // child being planned, or viewport_no_index
};

// Width and height are computed in long double so that max - min cannot overflow int64; inverted
// boxes give zero area.
long double box_area(const Box& box) {
    const long double w = static_cast<long double>(box.max.x()) - box.min.x();
    const long double h = static_cast<long double>(box.max.y()) - box.min.y();
    return std::max(w, 0.0L) * std::max(h, 0.0L);
}

bool validation_failed(const ViewportScene& scene, ErrorHandler& error) {
    return !scene.check_validation(error);
}

}  // namespace

AtlasRecipePlan atlas_recipe_plan(const ViewportScene& scene) {
    const uint64_t cell_count = scene.cells.size();
    AtlasRecipePlan plan;
    plan.entries.assign(cell_count, AtlasPlanEntry{});
    std::vector<uint8_t> state(cell_count, plan_new);
    const auto n = [&](uint64_t x) { return scene.cells[x].placement_range.count; };
    const auto make_eligible = [&](uint64_t x) {
        state[x] = plan_eligible;
        plan.entries[x].recipe_flag = plan.entries[x].atlas_flag = 1;
    };
    // Cells without placements are eligible at once; the top cell and cells over the per-cell
    // placement limit are rejected before the search.
    for (uint64_t x = 0; x < cell_count; ++x) {
        if (n(x) == 0)
            make_eligible(x);
        else if (n(x) > atlas_cell_placement_limit || x == scene.top_cell)
            state[x] = plan_rejected;
    }

    // Both budgets shrink over the whole search, not per cell: A by the placements of each cell
    // made eligible, B by each placement read.
    uint64_t placements_left = atlas_placement_budget;  // A
    uint64_t steps_left = atlas_step_budget;            // B
    std::vector<PlanFrame> stack;
    stack.reserve(cell_count);
    const auto push = [&](uint64_t x) {
        // A cell is rejected instead of pushed when the remaining budgets could not cover even its
        // own placements.
        if (n(x) > placements_left || n(x) > steps_left) {
            state[x] = plan_rejected;
            return;
        }
        state[x] = plan_on_stack;
        stack.push_back({x, 0, viewport_no_index});
    };
    const auto reject_top = [&] {
        state[stack.back().cell] = plan_rejected;
        stack.pop_back();
    };
    // A search starts from each cell still unvisited; cells settled by earlier searches are
    // skipped.
    for (uint64_t x = 0; x < cell_count; ++x) {
        if (state[x] != plan_new) continue;
        push(x);
        while (!stack.empty()) {
            PlanFrame& frame = stack.back();
            const uint64_t y = frame.cell;
            // A frame can be rejected while others sit above it, for example by a cycle, and is
            // dropped when it reaches the top.
            if (state[y] == plan_rejected) {
                stack.pop_back();
                continue;
            }
            // On resuming after a child's frame finishes, the cell cannot become eligible unless
            // the child did.
            if (frame.waiting != viewport_no_index) {
                if (state[frame.waiting] != plan_eligible) {
                    reject_top();
                    continue;
                }
                frame.waiting = viewport_no_index;
            }
            // When all placements have been read and every child is eligible, the cell's
            // placements are charged to A if they fit.
            if (frame.next == n(y)) {
                if (placements_left < n(y)) {
                    reject_top();
                } else {
                    placements_left -= n(y);
                    make_eligible(y);
                    stack.pop_back();
                }
                continue;
            }
            // Abandons the cell early when its placements could no longer be charged or read; with
            // 5 placements, 2 read and steps_left 2, the 3 still unread exceed the budget.
            if (n(y) > placements_left || n(y) - frame.next > steps_left) {
                reject_top();
                continue;
            }
            --steps_left;
            const ViewportPlacement p =
                scene.placement(scene.cells[y].placement_range.first + frame.next);
            // A failed scene read ends the plan early; the caller checks validation before using
            // it.
            if (!scene.validation_ok()) return plan;
            ++frame.next;
            const uint64_t c = p.child_cell;
            // A child that is out of range or already rejected rejects this cell; an eligible
            // child needs nothing more, and the next placement is read on the next pass.
            if (c >= cell_count || state[c] == plan_rejected) {
                reject_top();
            } else if (state[c] == plan_on_stack) {  // a cycle
                // The child on the stack is an ancestor. Rejecting it makes each frame in between
                // fail on its waiting child, and its own frame is then dropped by the check for
                // rejected cells.
                state[c] = plan_rejected;
                reject_top();
            } else if (state[c] == plan_new) {
                frame.waiting = c;
                push(c);  // may reallocate: `frame` is not used after this
            }
        }
    }

    // A minus placements_left equals the summed placement counts of the cells made eligible, so
    // this is the exact size.
    plan.placements.reserve(atlas_placement_budget - placements_left);
    for (uint64_t x = 0; x < cell_count; ++x) {
        AtlasPlanEntry& entry = plan.entries[x];
        // first_placement indexes the flat list; cells without recipe placements point at its
        // current end.
        entry.first_placement = plan.placements.size();
        if (entry.recipe_flag && n(x) > 0) {
            entry.placement_count = n(x);
            const uint64_t first = scene.cells[x].placement_range.first;
            for (uint64_t k = 0; k < n(x); ++k) plan.placements.push_back(first + k);
        }
    }
    return plan;
}

CellFillSummary cell_fill_summary(const ViewportScene& scene, const ViewportCell& cell) {
    const CellFillSummary none;
    const uint64_t count = cell.geometry_range.count;
    if (count == 0) return none;
    // Cells with a slot weigh all their records; others weigh only the first
    // atlas_weighed_record_limit records.
    const uint64_t weighed =
        cell.geometry_slot >= 0 ? count : std::min(count, atlas_weighed_record_limit);
    std::map<uint64_t, long double> weights;  // by layer index, ascending
    long double total = 0.0L;
    for (uint64_t i = 0; i < weighed; ++i) {
        const ViewportGeometry g = scene.geometry_record(cell.geometry_range.first + i);
        if (!scene.validation_ok()) return none;
        const long double area = box_area(g.bounds);
        // Records with zero area weigh 1 so that layers of lines still count, while the total adds
        // only real area; a box of area 4 on layer 2 and two zero-area records on layer 1 give
        // weights 4 and 2 and a total of 4.
        weights[g.layer] += area > 0 ? area : 1.0L;
        total += area;
    }
    uint64_t dominant = 0;
    long double best = -1.0L;
    for (const auto& [layer, weight] : weights)
        if (weight > best) best = weight, dominant = layer;
    if (!scene.validation_ok() || dominant >= scene.layers.size()) return none;

    CellFillSummary summary;
    summary.layer = viewport_key_layer(scene.layers[dominant].key);
    summary.datatype = viewport_key_datatype(scene.layers[dominant].key);
    // When records were sampled, the true fill is unknown, so full fill is reported and flagged.
    if (weighed < count) {
        summary.fill = 1.0f;
        summary.sampled = true;
        return summary;
    }
    const long double cell_area = cell.bounds_valid ? box_area(cell.bounds) : 0.0L;
    // Missing or non-positive cell area reports full fill; otherwise the ratio is clamped to 1
    // because summed record boxes can exceed the cell, and a total of 4 in a cell of area 16 gives
    // 0.25.
    if (!(cell_area > 0)) {
        summary.fill = 1.0f;
    } else {
        const long double ratio = std::min(total / cell_area, 1.0L);
        summary.fill = std::isnan(ratio) ? 1.0f : static_cast<float>(ratio);
    }
    return summary;
}

PacketBuffer encode_atlas_recipe_section(const ViewportScene& scene, ErrorHandler& error) {
    // Counts and indices are written as u32, so 0xFFFFFFFF bounds them.
    const uint64_t limit = 0xFFFFFFFFu;
    if (scene.cells.size() > limit) {
        error.set_error("Viewport atlas recipe count exceeds the packet limit.");
        return {};
    }
    const AtlasRecipePlan plan = atlas_recipe_plan(scene);
    if (validation_failed(scene, error)) return {};

    // Which explicit repetitions are sent in full.
    std::vector<uint8_t> expanded(plan.placements.size(), 0);
    uint64_t instance_total = 0;
    // Explicit offset repetitions (kind 1) are expanded in placement order while each fits
    // atlas_offset_limit and the remaining instance budget; one that does not fit is skipped and
    // later ones may still be taken.
    for (size_t v = 0; v < plan.placements.size(); ++v) {
        const ViewportPlacement p = scene.placement(plan.placements[v]);
        if (validation_failed(scene, error)) return {};
        if (p.child_cell > limit || p.offset_range.count > limit) {
            error.set_error("Viewport atlas placement exceeds the packet limit.");
            return {};
        }
        const uint64_t k = p.offset_range.count;
        if (p.repetition_kind == 1 && k <= atlas_offset_limit &&
            k <= atlas_instance_budget - instance_total) {
            expanded[v] = 1;
            instance_total += k;
        }
    }

    PacketBuffer out;
    // The 40 bytes are the ten u32 header values written below.
    reserve_bytes(out, 40 + uint64_t(atlas_cell_recipe_size) * scene.cells.size() +
                           uint64_t(atlas_placement_size) * plan.placements.size() +
                           uint64_t(atlas_instance_size) * instance_total);
    for (uint64_t value : {uint64_t(scene.cells.size()), uint64_t(plan.placements.size()),
                           instance_total, uint64_t(atlas_cell_recipe_size),
                           uint64_t(atlas_placement_size), uint64_t(atlas_instance_size),
                           atlas_cell_placement_limit, atlas_placement_budget,
                           atlas_offset_limit, atlas_instance_budget})
        append_u32(out, static_cast<uint32_t>(value));

    for (uint64_t x = 0; x < scene.cells.size(); ++x) {
        const ViewportCell& cell = scene.cells[x];
        // 0xFFFFFFFF marks a cell without a slot, so a slot index must stay below it.
        if (cell.geometry_slot >= int64_t(limit)) {
            error.set_error("Viewport atlas cell range exceeds the packet limit.");
            return {};
        }
        const CellFillSummary fill = cell_fill_summary(scene, cell);
        if (validation_failed(scene, error)) return {};
        const Box& b = cell.bounds;
        for (int64_t v : {b.min.x(), b.min.y(), b.max.x(), b.max.y()})
            append_f64(out, cell.bounds_valid ? to_micrometres(v) : 0.0);
        const bool slotted = cell.geometry_slot >= 0;
        append_u32(out, slotted ? static_cast<uint32_t>(cell.geometry_slot) : 0xFFFFFFFFu);
        append_u32(out, fill.layer);
        append_u32(out, fill.datatype);
        const AtlasPlanEntry& entry = plan.entries[x];
        // Flag bits: 1 valid bounds, 2 has geometry records, 4 has a slot, 8 fill was sampled, 16
        // placements are in the recipe.
        append_u32(out, (cell.bounds_valid ? 1u : 0u) |
                            (cell.geometry_range.count != 0 ? 2u : 0u) | (slotted ? 4u : 0u) |
                            (fill.sampled ? 8u : 0u) | (entry.recipe_flag ? 16u : 0u));
        append_u32(out, static_cast<uint32_t>(entry.first_placement));
        append_u32(out, static_cast<uint32_t>(entry.placement_count));
        append_u64(out, cell.geometry_range.count);
        append_f32(out, fill.fill);
        append_u32(out, 0);
    }

    // The running total gives each expanded placement the start of its offsets in the instance
    // block.
    uint64_t first_instance = 0;
    for (size_t v = 0; v < plan.placements.size(); ++v) {
        const ViewportPlacement p = scene.placement(plan.placements[v]);
        if (validation_failed(scene, error)) return {};
        const bool offsets = p.repetition_kind == 1;
        const uint64_t instances = expanded[v] ? p.offset_range.count : 0;
        append_u32(out, static_cast<uint32_t>(p.child_cell));
        append_u32(out, p.repetition_kind);
        // 1 means the repetition is fully described here (a non-offset kind or expanded offsets);
        // 2 means its explicit offsets are not sent.
        append_u32(out, !offsets || expanded[v] ? 1u : 2u);
        append_u32(out, static_cast<uint32_t>(first_instance));
        append_u32(out, static_cast<uint32_t>(instances));
        append_u32(out, offsets ? static_cast<uint32_t>(p.offset_range.count) : 0u);
        append_u32(out, p.columns);
        append_u32(out, p.rows);
        // The matrix columns are the rotated x axis scaled by s and the rotated y axis scaled by
        // t, which is negative under x reflection; rotation 90, scaling 2 with reflection gives
        // (0, 2, 2, 0).
        const double r = p.rotation * std::numbers::pi / 180.0;
        const double s = p.scaling, t = p.x_reflection ? -p.scaling : p.scaling;
        const double sin_r = std::sin(r), cos_r = std::cos(r);
        append_f64(out, s * cos_r);
        append_f64(out, s * sin_r);
        append_f64(out, -t * sin_r);
        append_f64(out, t * cos_r);
        // Explicit offset repetitions send `origin`; other kinds send `grid_origin`.
        if (offsets) {
            append_f64(out, to_micrometres(p.origin.x));
            append_f64(out, to_micrometres(p.origin.y));
        } else {
            append_f64(out, to_micrometres(p.grid_origin.x));
            append_f64(out, to_micrometres(p.grid_origin.y));
        }
        for (double d : {p.column_step.x, p.column_step.y, p.row_step.x, p.row_step.y})
            append_f64(out, to_micrometres(d));
        first_instance += instances;
    }

    // Offsets follow the same placement order as the instance starts written above.
    for (size_t v = 0; v < plan.placements.size(); ++v) {
        if (!expanded[v]) continue;
        const ViewportPlacement p = scene.placement(plan.placements[v]);
        if (validation_failed(scene, error)) return {};
        for (uint64_t j = 0; j < p.offset_range.count; ++j) {
            ViewportPoint origin;
            // A failing repetition_origin lookup is reported as a damaged scene before the offset
            // is read.
            if (!scene.repetition_origin(p, 0, 0, j, origin)) {
                report_damaged_scene(scene, error);
                return {};
            }
            const ViewportPoint offset = scene.repetition_offset(p.offset_range.first + j);
            if (validation_failed(scene, error)) return {};
            append_f64(out, to_micrometres(offset.x));
            append_f64(out, to_micrometres(offset.y));
        }
    }
    return out;
}

}  // namespace ostra
