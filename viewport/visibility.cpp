/*
 * Builds the per-request visibility filter from hidden cell IDs and hidden placement paths, and
 * answers lookups on it. build_viewport_visibility checks every ID against the scene and stores
 * each path in a trie whose node 0 is the top cell. Only when cells are hidden does it walk the
 * placement hierarchy with an explicit stack, marking each cell that reaches a hidden cell through
 * placements with instances. A drawing walk then follows its placement path with
 * reference_trie_child and asks trie_node_hidden, while mark_hidden_layers turns layer keys into
 * one bit per scene layer.
 */
#include "viewport/visibility.hpp"

#include <algorithm>
#include <utility>

namespace ostra {

namespace {

constexpr uint64_t max_filters = 1024;
constexpr uint64_t max_path_ids = 1024;
constexpr uint64_t max_total_ids = 65536;
// One node per path ID plus the root node.
constexpr uint64_t max_trie_nodes = 65537;

const char* const too_many_ids = "Viewport visibility contains too many reference path IDs.";

bool has_instances(const ViewportPlacement& p) { return p.instance_count() != 0; }

}  // namespace

bool build_viewport_visibility(const ViewportScene& scene, const std::vector<uint64_t>& hidden_cells,
                               const std::vector<std::vector<uint64_t>>& hidden_references,
                               ViewportVisibility& v, ErrorHandler& error) {
    // Counts are checked before anything is allocated or written.
    if (hidden_cells.size() > max_filters || hidden_references.size() > max_filters) {
        error.set_error("Viewport visibility contains too many filters.");
        return false;
    }
    v.filtered = !hidden_cells.empty() || !hidden_references.empty();
    const uint64_t cell_count = scene.cells.size();
    // assign discards any earlier contents; a repeated cell ID only sets the same bit again.
    v.hidden_cells.assign(cell_count, false);
    for (uint64_t c : hidden_cells) {
        if (c >= cell_count) {
            error.set_error("Viewport visibility contains an invalid cell ID.");
            return false;
        }
        v.hidden_cells[c] = true;
    }
    uint64_t total = 0;
    for (const std::vector<uint64_t>& path : hidden_references) {
        if (path.empty()) {
            error.set_error("Viewport visibility contains an empty reference path.");
            return false;
        }
        // Written as a subtraction so that total plus the path size cannot overflow. For example,
        // with total 65000 a path of 600 IDs is refused because only 536 remain.
        if (path.size() > max_path_ids || path.size() > max_total_ids - total) {
            error.set_error(too_many_ids);
            return false;
        }
        total += path.size();
        // Each ID must be a global placement index inside the current cell's placement range; the
        // walk then descends to that placement's child cell.
        uint64_t c = scene.top_cell;
        uint64_t n = 0;
        for (uint64_t p : path) {
            // The scene placement is read only after the range check passes.
            const ViewportPlacement placement =
                c < cell_count && scene.cells[c].placement_range.contains(p)
                    ? scene.placement(p)
                    : default_viewport_placement();
            if (c >= cell_count || !scene.cells[c].placement_range.contains(p) ||
                !scene.validation_ok() ||
                placement.child_cell >= cell_count) {
                error.set_error("Viewport visibility contains an invalid reference path.");
                return false;
            }
            // Paths with a shared prefix reuse nodes, so a duplicate path ends at the node already
            // marked.
            const auto found = v.nodes[n].children.find(p);
            if (found != v.nodes[n].children.end()) {
                n = found->second;
            } else {
                if (v.nodes.size() >= max_trie_nodes) {
                    error.set_error(too_many_ids);
                    return false;
                }
                const uint64_t child = v.nodes.size();
                v.nodes.emplace_back();
                v.nodes[n].children.emplace(p, child);
                n = child;
            }
            c = placement.child_cell;
        }
        // Only the node at the end of the path is marked, and a prefix of a longer path may be
        // marked as well.
        v.nodes[n].hidden = true;
    }
    v.hidden_subtrees.assign(cell_count, false);
    // Without hidden cells every subtree flag stays false and the hierarchy is not walked, so
    // cycles go unnoticed in that case.
    if (hidden_cells.empty()) return true;

    // 0 means unvisited, 1 on the stack and 2 finished; every cell is used as a start, so cells
    // the top cell cannot reach also get a flag.
    std::vector<uint8_t> state(cell_count, 0);
    std::vector<std::pair<uint64_t, uint64_t>> stack;
    for (uint64_t s = 0; s < cell_count; ++s) {
        if (state[s] != 0) continue;
        state[s] = 1;
        v.hidden_subtrees[s] = v.hidden_cells[s];
        stack.emplace_back(s, scene.cells[s].placement_range.first);
        while (!stack.empty()) {
            // j is the next global placement index to inspect in cell c.
            auto& [c, j] = stack.back();
            if (j >= scene.cells[c].placement_range.end()) {
                const uint64_t done = c;
                state[done] = 2;
                stack.pop_back();
                // A finished cell passes its flag up to the cell that placed it.
                if (!stack.empty() && v.hidden_subtrees[done])
                    v.hidden_subtrees[stack.back().first] = true;
                continue;
            }
            const ViewportPlacement placement = scene.placement(j);
            ++j;
            const uint64_t d = placement.child_cell;
            if (!scene.validation_ok() || d >= cell_count) {
                error.set_error("Viewport visibility cannot inspect the scene hierarchy.");
                return false;
            }
            // A placement without instances draws nothing, so it neither spreads hiding nor counts
            // toward a cycle.
            if (!has_instances(placement)) continue;
            if (state[d] == 2) {
                if (v.hidden_subtrees[d]) v.hidden_subtrees[c] = true;
            } else if (state[d] == 1) {
                error.set_error("Viewport visibility cannot traverse a cyclic hierarchy.");
                return false;
            } else {
                state[d] = 1;
                v.hidden_subtrees[d] = v.hidden_cells[d];
                stack.emplace_back(d, scene.cells[d].placement_range.first);
            }
        }
    }
    return true;
}

uint64_t reference_trie_child(const ViewportVisibility& v, uint64_t node, uint64_t placement) {
    // An out-of-range node, viewport_no_index included, has no children, so a walk that has left
    // the trie stays out of it.
    if (node >= v.nodes.size()) return viewport_no_index;
    const auto found = v.nodes[node].children.find(placement);
    return found == v.nodes[node].children.end() ? viewport_no_index : found->second;
}

bool trie_node_hidden(const ViewportVisibility& v, uint64_t node) {
    return node != viewport_no_index && v.nodes[node].hidden;
}

std::vector<bool> mark_hidden_layers(const ViewportScene& scene,
                                     const std::vector<uint64_t>& hidden_layers) {
    std::vector<bool> bits(scene.layers.size(), false);
    // Linear search of the list for each layer.
    for (size_t i = 0; i < scene.layers.size(); ++i)
        bits[i] = std::find(hidden_layers.begin(), hidden_layers.end(), scene.layers[i].key) !=
                  hidden_layers.end();
    return bits;
}

}  // namespace ostra
