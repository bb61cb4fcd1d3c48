#pragma once

#include <cstdint>
#include <forward_list>
#include <span>
#include <vector>

#include "core/vector.hpp"
#include "geometry/polygon.hpp"

namespace ostra {

// Nesting tree of one cross-section: the root has an empty ring, its children are outer rings,
// their children holes, the holes' children the outer rings of polygons inside them, and so on.
// Sibling lists are ordered by geometry only, and `signature` fingerprints the subtree (nesting
// depth and convexity of every ring), so equal root signatures mean equal topology.
struct RingNode {
    Ring ring;
    std::forward_list<RingNode> children;
    std::vector<int32_t> signature;
};

// The tree of a polygon set (normally the result of offset_polygons). Outer rings of zero or
// negative area are dropped with their holes, holes of zero area are dropped.
RingNode build_ring_tree(const std::vector<Polygon>& polygons);
// Moves an outer-ring node (already carrying its holes) under `parent`, descending into the hole
// that contains it and adopting the parent's children that lie in one of its holes.
void insert_ring_node(RingNode& parent, RingNode&& node);
// Orders every sibling list by the integer mean point of the rings (x, then y).
void sort_ring_tree(RingNode& node);
// Fills the signatures of the node and its descendants.
void ring_tree_signature(RingNode& node);
// True when all non-zero turns of the ring have one sign; false for fewer than three vertices.
bool is_convex_ring(std::span<const Vector2i> ring);

}  // namespace ostra
