#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/error_handler.hpp"
#include "viewport/occurrence_transforms.hpp"
#include "viewport/viewport_scene.hpp"

namespace ostra {

// Cuts of one hierarchy listing for the viewer's hierarchy panel.
inline constexpr uint64_t hierarchy_tree_node_limit = 20000;   // nodes per listing
inline constexpr uint64_t hierarchy_tree_box_limit = 200000;   // boxes per listing
inline constexpr uint64_t hierarchy_tree_depth_limit = 12;     // largest max_depth
inline constexpr uint64_t hierarchy_tree_reference_limit = 6000;  // references per node, no depth
inline constexpr uint64_t hierarchy_tree_unlimited_depth = 11;    // listing depth, no max_depth

// Error of a listing that meets a cell index outside the cell table.
inline constexpr const char* hierarchy_tree_failure = "Unable to build viewport tree.";

struct HierarchyTreeOptions {
    // False: each cell is expanded once and later occurrences are marked shared. True: every
    // occurrence is expanded and carries the world boxes of its instances.
    bool by_reference = false;
    uint64_t max_nodes = hierarchy_tree_node_limit;  // 1 or more; larger values act as the limit
    uint64_t max_depth = 0;                          // 0: no depth limit
};

// Where a listing starts: a cell and the world transforms of its occurrences along the path of
// placements that led there (the top cell under the identity to begin with).
struct HierarchyTreeCursor {
    uint64_t cell = 0;
    std::vector<OccurrenceTransform> transforms{OccurrenceTransform{}};
    bool boxes_truncated = false;  // some occurrences along the path were cut off
};

struct HierarchyTreeNode;

// A listed reference: placement `placement_id`, the `reference_index`th of its parent's.
struct HierarchyTreeReference {
    uint64_t placement_id = 0;
    uint64_t reference_index = 0;
    uint32_t columns = 0;
    uint32_t rows = 0;
    std::vector<HierarchyTreeNode> child;  // exactly one node
};

// References of a node left out of a listing: `omitted` of them from reference index `offset`.
struct HierarchyTreePlaceholder {
    uint64_t omitted = 0;
    uint64_t offset = 0;
};

struct HierarchyTreeNode {
    uint64_t cell = 0;
    bool shared = false;  // listed before; its references are not repeated
    std::vector<BoxD> boxes;  // world boxes of the occurrences, by-reference listings only
    bool boxes_truncated = false;
    std::vector<HierarchyTreeReference> references;
    std::optional<HierarchyTreePlaceholder> more;  // set when references were left out
};

// Moves the cursor through placement `placement_id` to its child cell. False, with the cursor
// unchanged, when the placement does not belong to the cursor's cell. A placement that cannot be
// read leaves a file-backed scene failed (see ViewportScene::check_validation).
bool descend_tree_path(const ViewportScene& scene, HierarchyTreeCursor& cursor,
                       uint64_t placement_id);

// The hierarchy below the cursor's cell, its references listed from index `offset` (at most its
// placement count). Cut by the node and box budgets, the depth limit and the per-node reference
// limit; cuts never fail, they end in placeholders and truncation flags. False, with the error
// in `error` and no tree, when the scene fails validation, a cell index is out of range or the
// work was interrupted.
bool build_hierarchy_tree(const ViewportScene& scene, const HierarchyTreeCursor& root,
                          uint64_t offset, const HierarchyTreeOptions& options,
                          HierarchyTreeNode& tree, ErrorHandler& error);

}  // namespace ostra
