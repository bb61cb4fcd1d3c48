// Assembly of a viewport scene from a filled layout scene builder.
#include <deque>

#include "viewport/scene_builder.hpp"

namespace ostra {

// Takes the cells reachable from the top cell chosen by the builder and renumbers them
// breadth-first, with the top cell as 0. It copies their geometry ranges, placements and labels
// into a new scene. It returns null on an empty cell list, an out-of-range top cell, a cycle,
// unreadable staging data, instance-count overflow or a failed finish_bounds. Placement and label
// storage in the builder cells is released once it has been consumed.
std::shared_ptr<ViewportScene> build_scene_from_layout(ViewportSceneBuilder& builder,
                                                       bool in_memory) {
    ErrorHandler& error = *builder.error_handler;
    auto& cells = builder.cells;
    if (cells.empty()) return nullptr;
    const uint64_t top = builder.choose_top_cell();
    if (top >= cells.size()) return nullptr;

    // list is a breadth-first queue that grows while it is iterated, and map gives each builder
    // index its position in list. For example, top 5 with children 2 and 7 gives list {5,2,7} and
    // map {5:0,2:1,7:2}. A child reached twice is entered once.
    std::vector<uint64_t> list{top};
    std::unordered_map<uint64_t, uint64_t> map{{top, 0}};
    for (uint64_t k = 0; k < list.size(); ++k)
        for (const BuilderPlacement& p : cells[list[k]].placements) {
            const uint64_t child = builder.resolve_child(p);
            // An unresolved child only adds a warning; the later copy loop skips that placement.
            if (child >= cells.size()) {
                builder.add_warning("cell '" + p.child_name + "' missing in layout");
            } else if (!map.contains(child)) {
                map.emplace(child, list.size());
                list.push_back(child);
            }
        }
    // The cycle check runs before any scene object is allocated, so a failure leaves nothing
    // half-built.
    if (builder.selected_cycle(list, map)) {
        error.set_error("Viewport scene component hierarchy contains a cycle.");
        return nullptr;
    }

    auto scene = std::make_shared<ViewportScene>();
    builder.selected_cells = list;
    // layer_map is rebuilt so that each key's scene layer index is its position in layer_keys.
    builder.layer_map.clear();
    for (uint64_t key : builder.layer_keys) {
        builder.layer_map[key] = scene->layers.size();
        scene->layers.push_back(make_layer_record(key, builder.technology_layers));
    }
    // Unreachable cells give up their labels and placements; swapping with an empty vector also
    // releases capacity.
    for (uint64_t i = 0; i < cells.size(); ++i)
        if (!map.contains(i)) {
            std::vector<BuilderLabel>().swap(cells[i].labels);
            std::vector<BuilderPlacement>().swap(cells[i].placements);
        }

    scene->cells.resize(list.size());
    uint64_t running_geometry = 0;
    for (uint64_t i = 0; i < list.size(); ++i) {
        BuilderCell& c = cells[list[i]];
        ViewportCell& cell = scene->cells[i];
        cell.name = c.display_name;
        cell.geometry_slot = -1;
        // In memory, the staged records are appended now and the range is measured from how much
        // scene geometry grew. Otherwise ranges are laid end to end from the counts, so counts 3
        // and 4 give {0,3} and {3,4}.
        if (in_memory) {
            const uint64_t first = scene->geometry.size();
            const bool read = builder.for_each_staged_geometry(
                list[i], false, [&](const StagedGeometry& record) {
                    return append_staged_geometry(builder.layer_map, i, *scene, record);
                });
            if (!read) {
                error.set_error("Unable to read viewport geometry staging data.");
                return nullptr;
            }
            cell.geometry_range = {first, scene->geometry.size() - first};
        } else {
            cell.geometry_range = {running_geometry, c.geometry_count};
            running_geometry += c.geometry_count;
        }
        if (c.geometry_bounds_valid) {
            cell.bounds = c.geometry_bounds;
            cell.bounds_valid = true;
        }

        const uint64_t placement_first = scene->placements.size();
        for (BuilderPlacement& bp : c.placements) {
            const uint64_t child = builder.resolve_child(bp);
            auto selected = map.find(child);
            // Placements whose child is missing or unselected are dropped, and child indices are
            // rewritten to the new numbering.
            if (child >= cells.size() || selected == map.end()) continue;
            ViewportPlacement p = bp.placement;
            p.parent_cell = i;
            p.child_cell = selected->second;
            // Explicit offsets are appended to one shared array; the placement keeps only their
            // start and count.
            p.offset_range = {scene->repetition_offsets.size(), bp.explicit_offsets.size()};
            scene->repetition_offsets.insert(scene->repetition_offsets.end(),
                                             bp.explicit_offsets.begin(),
                                             bp.explicit_offsets.end());
            // The scene-wide instance total must not wrap, so the sum is checked for overflow.
            if (__builtin_add_overflow(scene->instance_count, p.instance_count(),
                                       &scene->instance_count)) {
                error.set_error("Viewport scene instance count overflow.");
                return nullptr;
            }
            scene->placements.push_back(p);
        }
        cell.placement_range = {placement_first, scene->placements.size() - placement_first};
        std::vector<BuilderPlacement>().swap(c.placements);

        const uint64_t label_first = scene->labels.size();
        for (BuilderLabel& bl : c.labels) {
            ViewportLabel label;
            label.cell = i;
            label.layer = builder.layer_map[bl.layer_key];
            label.text = std::move(bl.text);
            label.origin = bl.origin;
            label.rotation = bl.rotation;
            label.scaling = bl.magnification;
            label.anchor = bl.anchor;
            label.x_reflection = bl.x_reflection != 0;
            label.source_value = bl.source_value;
            // Labels widen the cell bounds; a cell without geometry bounds starts from the first
            // label's origin point.
            if (!cell.bounds_valid) {
                cell.bounds = Box({label.origin.x, label.origin.y}, {label.origin.x, label.origin.y});
                cell.bounds_valid = true;
            }
            cell.bounds.join(Vector2i{label.origin.x, label.origin.y});
            scene->labels.push_back(std::move(label));
        }
        cell.label_range = {label_first, scene->labels.size() - label_first};
        // Ports and connections get empty ranges placed at the current ends of their arrays.
        cell.port_range = {scene->ports.size(), 0};
        cell.connection_range = {scene->connections.size(), 0};
        std::vector<BuilderLabel>().swap(c.labels);
    }

    // Breadth-first numbering puts the chosen top cell at index 0.
    scene->top_cell = 0;
    if (!builder.finish_bounds(*scene)) return nullptr;
    if (in_memory) {
        assign_geometry_slots(*scene);
        build_cell_grids(*scene);
        build_cell_layers(*scene);
    } else {
        // Without in-memory geometry, slots are handed out in selected order while the budget
        // lasts. A zero-cost cell, or one costing more than what is left, gets none, but a later
        // cheaper cell may still fit. For example, budget 10 and costs 6, 6, 3 give slots 0, none,
        // 1.
        uint64_t budget = viewport_slot_budget;
        int64_t slot = 0;
        for (uint64_t i = 0; i < list.size(); ++i) {
            const BuilderCell& c = cells[list[i]];
            const uint64_t cost = viewport_slot_cost(c.geometry_count, c.triangle_total,
                                                     c.edge_total, c.layer_run_count);
            if (cost == 0 || budget < cost) continue;
            scene->cells[i].geometry_slot = slot++;
            budget -= cost;
        }
    }
    // One zeroed state byte per cell is shared by every call, so each call sees the states left by
    // earlier ones.
    std::vector<uint8_t> states(scene->cells.size(), 0);
    for (uint64_t i = 0; i < scene->cells.size(); ++i)
        compute_effective_counts(i, scene->cells, scene->placements, states);
    return scene;
}

}  // namespace ostra
