// The intersection test of two polygons, exact at any span of 64-bit coordinates.

#include <algorithm>
#include <vector>

#include "core/box.hpp"
#include "geometry/boolean.hpp"
#include "geometry/exact.hpp"

namespace ostra {

namespace {

// A boundary edge from a to b with its extent along x.
struct Edge {
    Vector2i a;
    Vector2i b;
    int64_t x_min;
    int64_t x_max;
};

// Whether the point lies on the closed segment from a to b, given that it lies on its line.
bool within_segment_box(const Vector2i& a, const Vector2i& b, const Vector2i& p) {
    return std::min(a.x(), b.x()) <= p.x() && p.x() <= std::max(a.x(), b.x()) &&
           std::min(a.y(), b.y()) <= p.y() && p.y() <= std::max(a.y(), b.y());
}

// Whether the closed segments share a point (crossing, touching or overlapping).
bool segments_meet(const Edge& e, const Edge& f) {
    if (std::max(e.a.y(), e.b.y()) < std::min(f.a.y(), f.b.y()) ||
        std::max(f.a.y(), f.b.y()) < std::min(e.a.y(), e.b.y()))
        return false;
    // Sides of each end against the other segment's line (turn_sign is exact).
    const int f_a = detail::turn_sign(e.a, e.b, f.a), f_b = detail::turn_sign(e.a, e.b, f.b);
    const int e_a = detail::turn_sign(f.a, f.b, e.a), e_b = detail::turn_sign(f.a, f.b, e.b);
    if (f_a * f_b < 0 && e_a * e_b < 0) return true;
    return (f_a == 0 && within_segment_box(e.a, e.b, f.a)) ||
           (f_b == 0 && within_segment_box(e.a, e.b, f.b)) ||
           (e_a == 0 && within_segment_box(f.a, f.b, e.a)) ||
           (e_b == 0 && within_segment_box(f.a, f.b, e.b));
}

// The polygon's edges (outline and holes) that reach into the window, by their least x.
std::vector<Edge> edges_in(const Polygon& polygon, const Box& window) {
    std::vector<Edge> edges;
    auto add_ring = [&](const Ring& ring) {
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const Vector2i& a = ring[i];
            const Vector2i& b = ring[(i + 1) % ring.size()];
            const Box box({std::min(a.x(), b.x()), std::min(a.y(), b.y())},
                          {std::max(a.x(), b.x()), std::max(a.y(), b.y())});
            if (box.overlaps(window)) edges.push_back({a, b, box.min.x(), box.max.x()});
        }
    };
    add_ring(polygon.vertices);
    for (const Ring& hole : polygon.holes) add_ring(hole);
    std::sort(edges.begin(), edges.end(),
              [](const Edge& e, const Edge& f) { return e.x_min < f.x_min; });
    return edges;
}

// Whether an edge of one list meets an edge of the other: a sweep along x that compares only
// edges whose x extents overlap.
bool boundaries_meet(const std::vector<Edge>& first, const std::vector<Edge>& second) {
    std::vector<const Edge*> active[2];
    std::size_t next[2] = {0, 0};
    const std::vector<Edge>* lists[2] = {&first, &second};
    while (next[0] < first.size() || next[1] < second.size()) {
        const int side = next[1] >= second.size() ||
                                 (next[0] < first.size() &&
                                  first[next[0]].x_min <= second[next[1]].x_min)
                             ? 0
                             : 1;
        const Edge& edge = (*lists[side])[next[side]++];
        std::vector<const Edge*>& others = active[1 - side];
        std::erase_if(others, [&](const Edge* other) { return other->x_max < edge.x_min; });
        for (const Edge* other : others)
            if (segments_meet(edge, *other)) return true;
        active[side].push_back(&edge);
    }
    return false;
}

}  // namespace

bool polygons_intersect(const Polygon& polygon1, const Polygon& polygon2) {
    if (polygon1.vertices.empty() || polygon2.vertices.empty()) return false;
    const Box bounds1 = polygon1.bounds();
    const Box bounds2 = polygon2.bounds();
    if (!bounds1.overlaps(bounds2)) return false;
    const Box window({std::max(bounds1.min.x(), bounds2.min.x()),
                      std::max(bounds1.min.y(), bounds2.min.y())},
                     {std::min(bounds1.max.x(), bounds2.max.x()),
                      std::min(bounds1.max.y(), bounds2.max.y())});
    if (boundaries_meet(edges_in(polygon1, window), edges_in(polygon2, window))) return true;
    // With boundaries apart, each outline lies wholly inside or outside the other polygon.
    return polygon2.contains_point(polygon1.vertices[0], false) ||
           polygon1.contains_point(polygon2.vertices[0], false);
}

}  // namespace ostra
