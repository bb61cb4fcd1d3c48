/*
 * Builds a tree of nested rings from polygons. The root's children are outer rings, their children
 * are hole rings, and a polygon lying inside a hole becomes a child of that hole, so levels
 * alternate between outer rings and holes. build_ring_tree inserts each polygon with
 * insert_ring_node, then sorts every level by mean point and computes the convexity signatures.
 * The signatures read children in list order, so they must be computed after the sort.
 */
#include "solid/ring_tree.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace ostra {

namespace {

bool ring_inside(std::span<const Vector2i> inner, std::span<const Vector2i> outer) {
    for (const Vector2i& p : inner)
        if (!point_in_ring(p, outer)) return false;
    return true;
}

bool any_vertex_inside(std::span<const Vector2i> ring, std::span<const Vector2i> container) {
    for (const Vector2i& p : ring)
        if (point_in_ring(p, container)) return true;
    return false;
}

// An empty ring gets the lowest coordinates as its key. Any other ring gets the integer mean of
// its points, summed in 128 bits and truncated toward zero.
Vector2i mean_point(const Ring& ring) {
    if (ring.empty())
        return Vector2i(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min());
    __int128 sx = 0, sy = 0;
    for (const Vector2i& p : ring) {
        sx += p[0];
        sy += p[1];
    }
    const auto n = static_cast<__int128>(ring.size());
    return Vector2i(static_cast<int64_t>(sx / n), static_cast<int64_t>(sy / n));
}

}  // namespace

RingNode build_ring_tree(const std::vector<Polygon>& polygons) {
    RingNode root;
    for (const Polygon& polygon : polygons) {
        const SignedArea area = polygon_signed_area(polygon.vertices);
        // Zero-area and negative-area outlines are dropped, and so are zero-area holes. Holes are
        // pushed to the front, which reverses their order until the sort.
        if (area.magnitude == 0 || area.negative) continue;
        RingNode node;
        node.ring = polygon.vertices;
        for (const Ring& hole : polygon.holes) {
            if (polygon_signed_area(hole).magnitude == 0) continue;
            RingNode child;
            child.ring = hole;
            node.children.push_front(std::move(child));
        }
        insert_ring_node(root, std::move(node));
    }
    sort_ring_tree(root);
    ring_tree_signature(root);
    return root;
}

void insert_ring_node(RingNode& parent, RingNode&& node) {
    RingNode* p = &parent;
    // Descends while the new ring lies wholly inside a hole of some polygon at the current level;
    // p ends at the root or at the innermost such hole.
    for (bool descended = true; descended;) {
        descended = false;
        for (RingNode& s : p->children) {
            for (RingNode& g : s.children) {
                if (ring_inside(node.ring, g.ring)) {
                    p = &g;
                    descended = true;
                    break;
                }
            }
            if (descended) break;
        }
    }
    // Existing polygons at that level that lie inside the new outline and have a vertex inside one
    // of its holes are moved into that hole. The others stay siblings of the new node.
    auto before = p->children.before_begin();
    for (auto it = p->children.begin(); it != p->children.end();) {
        RingNode* hole = nullptr;
        if (ring_inside(it->ring, node.ring)) {
            for (RingNode& h : node.children) {
                if (any_vertex_inside(it->ring, h.ring)) {
                    hole = &h;
                    break;
                }
            }
        }
        if (hole) {
            RingNode moved = std::move(*it);
            // erase_after returns the next element and leaves before in place, so the iteration
            // continues without skipping.
            it = p->children.erase_after(before);
            insert_ring_node(*hole, std::move(moved));
        } else {
            before = it;
            ++it;
        }
    }
    p->children.push_front(std::move(node));
}

void sort_ring_tree(RingNode& node) {
    // Children are sorted after their own subtrees; std::sort is not stable, so children with
    // equal means can swap. The pointers stay valid because node.children is replaced only after
    // every child has been moved out.
    std::vector<std::pair<Vector2i, RingNode*>> keyed;
    for (RingNode& child : node.children) {
        sort_ring_tree(child);
        keyed.emplace_back(mean_point(child.ring), &child);
    }
    if (keyed.size() < 2) return;
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::forward_list<RingNode> sorted;
    auto tail = sorted.before_begin();
    for (auto& [key, child] : keyed) tail = sorted.insert_after(tail, std::move(*child));
    node.children = std::move(sorted);
}

void ring_tree_signature(RingNode& node) {
    node.signature.clear();
    // A node's first entry is 0 for fewer than three vertices, 1 for a convex ring and -1
    // otherwise. The children's entries follow, with their magnitude raised by one per level. A
    // convex outline holding a non-convex hole that holds a convex island gives [1, -2, 3].
    node.signature.push_back(node.ring.size() < 3 ? 0 : is_convex_ring(node.ring) ? 1 : -1);
    for (RingNode& child : node.children) {
        ring_tree_signature(child);
        for (int32_t v : child.signature)
            node.signature.push_back(v > 0 ? v + 1 : v < 0 ? v - 1 : 0);
    }
}

bool is_convex_ring(std::span<const Vector2i> ring) {
    const std::size_t n = ring.size();
    if (n < 3) return false;
    // Starts with the edge into the last vertex, so every vertex's turn is tested, including the
    // wrap-around; for the square (0,0), (1,0), (1,1), (0,1) every turn is +1. Zero turns from
    // collinear or repeated points are skipped, so an all-collinear ring counts as convex. The
    // 128-bit products avoid overflow.
    Vector2i e = ring[n - 1] - ring[n - 2];
    Vector2i a = ring[n - 1];
    int sign = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vector2i d = ring[i] - a;
        const __int128 turn = static_cast<__int128>(e[0]) * d[1] - static_cast<__int128>(e[1]) * d[0];
        if (turn != 0) {
            const int s = turn > 0 ? 1 : -1;
            if (sign == 0)
                sign = s;
            else if (s != sign)
                return false;
        }
        e = d;
        a = ring[i];
    }
    return true;
}

}  // namespace ostra
