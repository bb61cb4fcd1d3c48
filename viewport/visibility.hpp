#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/error_handler.hpp"
#include "viewport/viewport_scene.hpp"

namespace ostra {

// One node of the trie of hidden placement paths; node 0 stands for the top cell.
struct ReferenceTrieNode {
    std::unordered_map<uint64_t, uint64_t> children;  // global placement index -> node
    bool hidden = false;
};

// Per-request filter of hidden cells and hidden placement paths, read-only once built.
struct ViewportVisibility {
    std::vector<bool> hidden_cells;     // named cells
    std::vector<bool> hidden_subtrees;  // cells that are hidden or reach a hidden cell
    std::vector<ReferenceTrieNode> nodes{ReferenceTrieNode{}};
    bool filtered = false;  // any hidden cell or path was given
};

// Checks the filters against the scene and builds the visibility (iteratively; cycles are
// refused only when hidden cells are given). False after reporting the first violation.
bool build_viewport_visibility(const ViewportScene& scene, const std::vector<uint64_t>& hidden_cells,
                               const std::vector<std::vector<uint64_t>>& hidden_references,
                               ViewportVisibility& visibility, ErrorHandler& error);

// Child of `node` for a placement, or viewport_no_index.
uint64_t reference_trie_child(const ViewportVisibility& visibility, uint64_t node,
                              uint64_t placement);

// True when trie node `node` hides its placement's subtree; viewport_no_index (a path outside the
// trie) hides nothing.
bool trie_node_hidden(const ViewportVisibility& visibility, uint64_t node);

// One bit per scene layer: set when the layer's key is in the list (datatype·2^32 + layer).
std::vector<bool> mark_hidden_layers(const ViewportScene& scene,
                                     const std::vector<uint64_t>& hidden_layers);

}  // namespace ostra
