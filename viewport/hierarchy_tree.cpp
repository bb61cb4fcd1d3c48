/*
 * Lists the placement tree below a cursor cell for the hierarchy panel. descend_tree_path moves a
 * cursor down one placement, composing the world transforms of its occurrences.
 * build_hierarchy_tree runs one TreeWalk, whose node() recurses into the child of each listed
 * placement. The walk keeps the set of cells listed so far, used to mark repeats as shared, and
 * the node and box counts spent against the listing's budgets. The tree reaches the caller only
 * when the whole walk and the scene's validation succeed.
 */
#include "viewport/hierarchy_tree.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/interrupt.hpp"

namespace ostra {

namespace {

// One listing: the options, the cells listed so far and the two budgets.
class TreeWalk {
  public:
    TreeWalk(const ViewportScene& scene, const HierarchyTreeOptions& options, ErrorHandler& error)
        : scene_(scene), options_(options), error_(error) {}

    // Node of `cell` at `depth` whose references are listed from `offset`; false on failure.
    bool node(uint64_t cell, uint64_t depth, const std::vector<OccurrenceTransform>& transforms,
              uint64_t node_limit, uint64_t offset, bool inherited, HierarchyTreeNode& out) {
        // Each node checks validation and interruption before doing any work, so a long listing
        // can stop between nodes.
        if (!scene_.validation_ok() || stop_for_interrupt(error_)) return false;
        if (cell >= scene_.cells.size()) {
            error_.set_error(hierarchy_tree_failure);
            return false;
        }
        const ViewportCell& record = scene_.cells[cell];
        out.cell = cell;
        // Repeats are marked shared only when not listing by reference. A shared node lists no
        // references, because count is 0 below.
        out.shared = !options_.by_reference && listed_.contains(cell);
        listed_.insert(cell);

        const bool depth_limited = options_.max_depth != 0;
        // Boxes are made only by reference, and with a depth limit only at exactly max_depth.
        if (options_.by_reference && (!depth_limited || depth == options_.max_depth) &&
            record.bounds_valid) {
            // With boxes_ at 199990 and 25 transforms, 10 boxes are made and the node is marked
            // truncated. A node is also marked truncated when truncation is inherited.
            const uint64_t remaining =
                boxes_ < hierarchy_tree_box_limit ? hierarchy_tree_box_limit - boxes_ : 0;
            const uint64_t count = std::min<uint64_t>(remaining, transforms.size());
            out.boxes = occurrence_bboxes(record, transforms, count);
            out.boxes_truncated = remaining < transforms.size() || inherited;
            boxes_ += count;
        }

        const uint64_t placements = record.placement_range.count;
        // An offset past the placement count leaves nothing to list.
        const uint64_t count = out.shared || offset > placements ? 0 : placements - offset;
        // The node budget is what remains of node_limit. nodes_ starts at 1 for the root.
        uint64_t budget = node_limit > nodes_ ? node_limit - nodes_ : 0;
        uint64_t shown = 0;
        bool at_limit = false;
        // At max_depth no references are shown and no placeholder is set. Without a depth limit,
        // at most 6000 references are shown per node and none at depth 11 or deeper; those nodes
        // do get a placeholder.
        if (depth_limited) {
            at_limit = depth >= options_.max_depth;
            shown = at_limit ? 0 : std::min(budget, count);
        } else {
            budget = std::min(budget, hierarchy_tree_reference_limit);
            shown = depth + 1 <= hierarchy_tree_unlimited_depth ? std::min(budget, count) : 0;
        }

        out.references.reserve(shown);
        for (uint64_t i = 0; i < shown; ++i) {
            const uint64_t id = record.placement_range.first + offset + i;
            const ViewportPlacement placement = scene_.placement(id);
            bool truncated = false;
            const std::vector<OccurrenceTransform> child_transforms =
                compose_placement_transforms(scene_, placement, transforms, &truncated);
            if (!scene_.validation_ok()) return false;
            ++nodes_;
            HierarchyTreeReference& reference = out.references.emplace_back();
            reference.placement_id = id;
            reference.reference_index = offset + i;
            reference.columns = placement.columns;
            reference.rows = placement.rows;
            // One node of the budget stays reserved for each later sibling.
            if (!node(placement.child_cell, depth + 1, child_transforms, node_limit - shown + 1 + i,
                      0, truncated || (inherited && placement.instance_count() != 0),
                      reference.child.emplace_back()))
                return false;
        }
        // The placeholder holds how many references were left out and the offset at which a later
        // call can resume them.
        if (!at_limit && count > shown)
            out.more = HierarchyTreePlaceholder{count - shown, offset + shown};
        return true;
    }

  private:
    const ViewportScene& scene_;
    const HierarchyTreeOptions& options_;
    ErrorHandler& error_;
    std::unordered_set<uint64_t> listed_;
    uint64_t nodes_ = 1;  // the root
    uint64_t boxes_ = 0;
};

}  // namespace

bool descend_tree_path(const ViewportScene& scene, HierarchyTreeCursor& cursor,
                       uint64_t placement_id) {
    // The cursor is changed only after the placement is found in its cell's range.
    if (cursor.cell >= scene.cells.size() ||
        !scene.cells[cursor.cell].placement_range.contains(placement_id))
        return false;
    const ViewportPlacement placement = scene.placement(placement_id);
    bool truncated = false;
    cursor.transforms =
        compose_placement_transforms(scene, placement, cursor.transforms, &truncated);
    // Truncation is inherited only through a placement that has instances.
    cursor.boxes_truncated =
        truncated || (cursor.boxes_truncated && placement.instance_count() != 0);
    cursor.cell = placement.child_cell;
    return true;
}

bool build_hierarchy_tree(const ViewportScene& scene, const HierarchyTreeCursor& root,
                          uint64_t offset, const HierarchyTreeOptions& options,
                          HierarchyTreeNode& tree, ErrorHandler& error) {
    TreeWalk walk(scene, options, error);
    HierarchyTreeNode result;
    // max_nodes is capped at the listing's node limit.
    const uint64_t node_limit = std::min(options.max_nodes, hierarchy_tree_node_limit);
    const bool built =
        walk.node(root.cell, 0, root.transforms, node_limit, offset, root.boxes_truncated, result);
    // Validation is checked first, so an error it reports stands. `tree` is assigned only on
    // success.
    if (!scene.check_validation(error) || !built) {
        error.set_error(hierarchy_tree_failure);  // unless reported above
        return false;
    }
    tree = std::move(result);
    return true;
}

}  // namespace ostra
