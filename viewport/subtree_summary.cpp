#include "viewport/subtree_summary.hpp"

#include <vector>

#include "viewport/density_image.hpp"
#include "viewport/repetition_bounds.hpp"
#include "viewport/visibility.hpp"

namespace ostra {

namespace {

struct SummaryFrame {
    SubtreeKey key;
    SubtreeSummary summary;
    uint64_t next = 0;  // next placement index
    uint64_t end = 0;
    bool waiting = false;  // for the summary of `child_key`
    SubtreeKey child_key;
    ViewportPlacement placement;
    uint64_t instances = 0;
};

bool depth_allows_children(const ViewportQueryState& state, uint64_t depth) {
    return state.max_depth == 0 || depth + 1 < state.max_depth;
}

// Everything before the children. True when the summary is complete already (stored).
bool start_summary(ViewportQueryState& state, const SubtreeKey& key, SummaryFrame& frame) {
    const ViewportScene& scene = state.scene;
    const ViewportVisibility& visibility = state.visibility;
    frame = SummaryFrame{};
    frame.key = key;
    SubtreeSummary& s = frame.summary;
    const uint64_t c = key.cell;
    if (!scene.validation_ok() || c >= scene.cells.size() ||
        (c < visibility.hidden_cells.size() && visibility.hidden_cells[c])) {
        s.path_dependent = visibility.filtered;
        state.summaries.emplace(key, s);
        return true;
    }
    const bool reaches_hidden =
        c < visibility.hidden_subtrees.size() && visibility.hidden_subtrees[c];
    s.path_dependent = visibility.filtered && (key.node != viewport_no_index || reaches_hidden);
    const ViewportCell& cell = scene.cells[c];
    const auto& own_layers = c < scene.cell_layers.size() ? scene.cell_layers[c]
                                                          : std::vector<uint64_t>{};
    if (!s.path_dependent && !state.hidden_layers_present && state.max_depth == 0) {
        s.bounds = box_in_micrometres(cell.bounds);
        s.bounds_valid = cell.bounds_valid;
        s.instance_count = cell.effective_instance_count;
        s.own_layer = own_layers.empty() ? -1 : static_cast<int64_t>(own_layers.front());
        s.first_layer = representative_layer(state, c);
        state.summaries.emplace(key, s);
        return true;
    }
    if (s.path_dependent && cell.bounds_valid) {
        s.bounds = box_in_micrometres(cell.bounds);
        s.bounds_valid = true;
    }
    for (uint64_t layer : own_layers) {
        if (layer >= scene.layers.size() || state.hidden_layers[layer]) continue;
        s.own_layer = s.first_layer = static_cast<int64_t>(layer);
        s.instance_count = 1;
        s.own_bounds_valid = own_geometry_bounds(state, c, s.own_bounds);
        if (s.own_bounds_valid && !s.bounds_valid) {
            s.bounds = s.own_bounds;
            s.bounds_valid = true;
        }
        break;
    }
    if (depth_allows_children(state, key.depth)) {
        frame.next = cell.placement_range.first;
        frame.end = cell.placement_range.end();
    } else {
        frame.next = frame.end = 0;
    }
    return false;
}

// Folds a child's summary into its parent's; false when the loop must stop.
bool add_child(ViewportQueryState& state, SummaryFrame& frame, const SubtreeSummary& child) {
    SubtreeSummary& s = frame.summary;
    s.path_dependent = s.path_dependent || child.path_dependent;
    if (!child.bounds_valid) return true;
    add_saturating(s.instance_count, multiply_saturating(child.instance_count, frame.instances));
    if (s.first_layer < 0) s.first_layer = child.first_layer;
    if (s.path_dependent) return true;
    const BoxD b = placement_bounds(state.scene, frame.placement,
                                    transform_box(child.bounds, placement_matrix(frame.placement)));
    if (!state.scene.validation_ok()) return false;
    s.bounds = s.bounds_valid ? merge_boxes(s.bounds, b) : b;
    s.bounds_valid = true;
    return true;
}

}  // namespace

bool own_geometry_bounds(const ViewportQueryState& state, uint64_t c, BoxD& box) {
    const ViewportScene& scene = state.scene;
    if (c >= scene.cells.size()) return false;
    if (!state.hidden_layers_present &&
        scene.cell_geometry_bounds_valid.size() == scene.cells.size() &&
        scene.cell_geometry_bounds.size() == scene.cells.size() &&
        scene.cell_geometry_bounds_valid[c] != 0) {
        box = box_in_micrometres(scene.cell_geometry_bounds[c]);
        return true;
    }
    const ViewportRange range = scene.cells[c].geometry_range;
    bool found = false;
    for (uint64_t i = range.first; i < range.end(); ++i) {
        const ViewportGeometry g = scene.geometry_record(i);
        if (!scene.validation_ok() || g.layer >= scene.layers.size()) return false;
        if (state.hidden_layers[g.layer]) continue;
        const BoxD b = box_in_micrometres(g.bounds);
        box = found ? merge_boxes(box, b) : b;
        found = true;
    }
    return found;
}

SubtreeSummary subtree_summary(ViewportQueryState& state, uint64_t cell, uint64_t node,
                               uint64_t depth) {
    const SubtreeKey top{cell, node, depth};
    if (auto found = state.summaries.find(top); found != state.summaries.end())
        return found->second;
    const ViewportScene& scene = state.scene;
    std::vector<SummaryFrame> stack(1);
    if (start_summary(state, top, stack.back())) return state.summaries.at(top);
    const auto finish = [&] {
        state.summaries.emplace(stack.back().key, stack.back().summary);
        stack.pop_back();
    };
    while (!stack.empty()) {
        SummaryFrame& frame = stack.back();
        if (frame.waiting) {
            frame.waiting = false;
            if (!add_child(state, frame, state.summaries.at(frame.child_key))) {
                finish();
                continue;
            }
        }
        if (frame.next >= frame.end || state.cut || !state.step()) {
            finish();
            continue;
        }
        const uint64_t index = frame.next++;
        const ViewportPlacement p = scene.placement(index);
        if (!scene.validation_ok() || p.child_cell >= scene.cells.size()) {
            frame.next = frame.end;
            continue;
        }
        const uint64_t instances = p.instance_count();
        if (instances == 0) continue;
        const uint64_t child_node = reference_trie_child(state.visibility, frame.key.node, index);
        if (trie_node_hidden(state.visibility, child_node)) {
            frame.summary.path_dependent = true;
            continue;
        }
        frame.placement = p;
        frame.instances = instances;
        frame.child_key = {p.child_cell, child_node, frame.key.depth + 1};
        frame.waiting = true;
        if (state.summaries.count(frame.child_key)) continue;
        if (stack.size() >= ViewportQueryState::query_depth_budget) {
            state.cut = true;
            frame.waiting = false;
            frame.next = frame.end;
            continue;
        }
        SummaryFrame child;
        if (!start_summary(state, frame.child_key, child)) stack.push_back(std::move(child));
    }
    return state.summaries.at(top);
}

}  // namespace ostra
