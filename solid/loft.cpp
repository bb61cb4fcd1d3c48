/*
 * Builds closed triangle meshes between two horizontal cross-sections described by ring trees, and
 * also flat extrusions and per-polygon triangulations of a single tree. triangulate_ring_tree
 * flattens a tree depth first into triangulations. loft_ring_trees then walks two trees in
 * lockstep with tessellate_solid and takes one triangulation from each list per polygon, so both
 * lists must come from trees of the same shape and in that order. Each polygon becomes either a
 * straight prism, when delta is zero, or a lofted mesh. A lofted mesh takes its caps from the two
 * triangulations, and build_wall makes its side walls from paired boundary rings with the CDT
 * library.
 */
#include "solid/loft.hpp"

#include <CDT.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <unordered_set>
#include <utility>

#include "core/config_data.hpp"

namespace ostra {

namespace {

using Index = uint64_t;
using Rings = std::vector<std::vector<Index>>;
using TriangulationIterator = TriangulationList::const_iterator;

Vector2i planar(const Vector3i& v) { return Vector2i(v[0], v[1]); }

// Integer mean of the ring's x and y. The sums are kept in 128 bits so large coordinates cannot
// overflow them, and the division truncates toward zero, so x values 1 and 2 give 1. An empty ring
// gives the origin.
Vector2i mean_of(const std::vector<Index>& ring, const std::vector<Vector3i>& vertices) {
    if (ring.empty()) return Vector2i(0, 0);
    __int128 sx = 0, sy = 0;
    for (Index i : ring) {
        sx += vertices[i][0];
        sy += vertices[i][1];
    }
    const auto n = static_cast<__int128>(ring.size());
    return Vector2i(static_cast<int64_t>(sx / n), static_cast<int64_t>(sy / n));
}

// Vertices 0 to n-1 are the triangulation's points at z_a, and n to 2n-1 are the same points at
// z_b. Null for a triangulation without points.
std::shared_ptr<Polyhedron> straight_prism(const Triangulation& t, int64_t z_a, int64_t z_b,
                                           const std::shared_ptr<Medium>& medium) {
    if (t.points.empty()) return nullptr;
    auto mesh = std::make_shared<Polyhedron>(medium);
    const Index n = t.points.size();
    std::size_t wall = 0;
    // Each boundary vertex closes one side quad, which is split into two triangles.
    for (const auto& ring : t.boundaries) wall += 2 * ring.size();
    mesh->vertices.reserve(2 * n);
    mesh->triangles.reserve(2 * t.triangles.size() + wall);
    for (const Vector2i& p : t.points) mesh->vertices.emplace_back(p[0], p[1], z_a);
    for (const Vector2i& p : t.points) mesh->vertices.emplace_back(p[0], p[1], z_b);
    for (const auto& tri : t.triangles) {
        // The z_a cap reverses the triangulation's winding and the z_b cap keeps it, so the two
        // caps face opposite ways.
        mesh->triangles.push_back({tri[2], tri[1], tri[0]});
        mesh->triangles.push_back({tri[0] + n, tri[1] + n, tri[2] + n});
    }
    for (const auto& ring : t.boundaries) {
        if (ring.empty()) continue;
        // Starting p at the last vertex makes the first quad the closing edge from the ring's end
        // back to its start; for ring [4, 7, 9] the quads are 9-4, 4-7 and 7-9.
        Index p = ring.back();
        for (Index c : ring) {
            // Quad with p, c at z_a and p+n, c+n at z_b, split along the diagonal from p to c+n.
            mesh->triangles.push_back({c + n, p + n, p});
            mesh->triangles.push_back({p, c, c + n});
            p = c;
        }
    }
    return mesh;
}

// True when every vertex of enclosed passes point_in_ring against the planar outline of enclosing;
// z is dropped.
bool ring_encloses(const std::vector<Index>& enclosing, const std::vector<Index>& enclosed,
                   const std::vector<Vector3i>& vertices) {
    std::vector<Vector2i> ring;
    ring.reserve(enclosing.size());
    for (Index i : enclosing) ring.push_back(planar(vertices[i]));
    for (Index i : enclosed)
        if (!point_in_ring(planar(vertices[i]), ring)) return false;
    return true;
}

// Triangulates the planar region between rings a and b and appends its triangles (as mesh
// indices) to the mesh. False when the region cannot be triangulated into a proper wall.
bool build_wall(Polyhedron& mesh, const std::vector<Index>& a, const std::vector<Index>& b,
                bool outer, int64_t delta) {
    const std::vector<Vector3i>& vertices = mesh.vertices;
    // Decides which ring must contain the other. For the outer ring (outer true) with delta 5 this
    // is false, so every vertex of a must lie inside b; a hole with the same delta needs b to lie
    // inside a.
    const bool a_encloses = (delta > 0) != outer;
    if (a_encloses ? !ring_encloses(a, b, vertices) : !ring_encloses(b, a, vertices)) return false;

    const std::size_t ma = a.size(), mb = b.size();
    // Coordinates are scaled by s before CDT sees them. Mirroring y when delta > 0 reverses the
    // winding CDT's triangles have once their indices are mapped back onto the unmirrored mesh, so
    // the sign of delta decides which way the wall triangles wind.
    const double s = 0.001 / static_cast<double>(config.grid);
    const double ys = delta > 0 ? -s : s;
    std::vector<CDT::V2d<double>> points;
    points.reserve(ma + mb);
    // CDT indices 0 to ma-1 are ring a's vertices and ma to ma+mb-1 are ring b's, each in ring
    // order.
    for (Index i : a)
        points.push_back(CDT::V2d<double>(vertices[i][0] * s, vertices[i][1] * ys));
    for (Index i : b)
        points.push_back(CDT::V2d<double>(vertices[i][0] * s, vertices[i][1] * ys));
    CDT::EdgeVec edges;
    edges.reserve(ma + mb);
    // Constrains a ring's edges, closing edge first; an empty ring adds none.
    auto add_ring = [&](std::size_t start, std::size_t count) {
        if (count == 0) return;
        edges.emplace_back(static_cast<CDT::VertInd>(start + count - 1),
                           static_cast<CDT::VertInd>(start));
        for (std::size_t i = start; i + 1 < start + count; ++i)
            edges.emplace_back(static_cast<CDT::VertInd>(i), static_cast<CDT::VertInd>(i + 1));
    };
    add_ring(0, ma);
    add_ring(ma, mb);

    CDT::Triangulation<double> cdt;
    // Erasing outer triangles and holes leaves only the region between the two constraint rings.
    // Any std::exception from the library counts as failure.
    try {
        cdt.insertVertices(points);
        cdt.insertEdges(edges);
        cdt.eraseOuterTrianglesAndHoles();
    } catch (const std::exception&) {
        return false;
    }
    CDT::TriangleVec& triangles = cdt.triangles;
    // Nothing left between the rings means there is no wall.
    if (triangles.empty()) return false;

    // on_a tells ring a's CDT indices apart from ring b's. A flat triangle has all three corners
    // on one ring, so it does not join the two rings.
    auto on_a = [ma](CDT::VertInd v) { return v < ma; };
    auto flat = [&](const CDT::Triangle& t) {
        const bool first = on_a(t.vertices[0]);
        return on_a(t.vertices[1]) == first && on_a(t.vertices[2]) == first;
    };

    // Each flat triangle seeds a flood fill over neighbours. Triangles with all corners on the
    // seed's ring spread the fill further. A triangle that reaches the other ring stops the fill
    // but stays in the region, and it supplies x (its corner on the other ring) with z and y after
    // it in winding order; the last such triangle popped wins.
    for (std::size_t ti = 0; ti < triangles.size(); ++ti) {
        if (!flat(triangles[ti])) continue;
        const bool ring_a = on_a(triangles[ti].vertices[0]);
        std::vector<CDT::TriInd> region{static_cast<CDT::TriInd>(ti)};
        std::unordered_set<CDT::TriInd> added{static_cast<CDT::TriInd>(ti)};
        std::vector<CDT::TriInd> stack{static_cast<CDT::TriInd>(ti)};
        CDT::VertInd x = 0, y = 0, z = 0;
        bool bordered = false;
        while (!stack.empty()) {
            const CDT::TriInd current = stack.back();
            stack.pop_back();
            const CDT::Triangle& t = triangles[current];
            int last_other = -1;
            for (int k = 0; k < 3; ++k)
                if (on_a(t.vertices[k]) != ring_a) last_other = k;
            if (last_other < 0) {
                for (int k = 0; k < 3; ++k) {
                    const CDT::TriInd neighbour = t.neighbors[k];
                    if (neighbour == CDT::noNeighbor || added.count(neighbour)) continue;
                    added.insert(neighbour);
                    region.push_back(neighbour);
                    stack.push_back(neighbour);
                }
            } else {
                x = t.vertices[last_other];
                z = t.vertices[(last_other + 1) % 3];
                y = t.vertices[(last_other + 2) % 3];
                bordered = true;
            }
        }
        // A flat region that never meets a triangle reaching the other ring cannot be rewired.
        if (!bordered) return false;
        const CDT::VertInd low = ring_a ? 0 : static_cast<CDT::VertInd>(ma);
        const CDT::VertInd count = static_cast<CDT::VertInd>(ring_a ? ma : mb);
        // Rewrites the region as a fan from x over consecutive ring vertices, one step per region
        // triangle, starting at z and going forward on ring a or backward on ring b, so each
        // rewritten triangle has a corner on both rings. With ring a of 6 vertices, z = 2 and
        // three region triangles, this writes (2,3,x), (3,4,x), (4,5,x) and ends at 5.
        CDT::VertInd cur = z, next = z;
        for (CDT::TriInd member : region) {
            const CDT::VertInd offset = cur - low;
            next = low + (ring_a ? (offset + 1) % count : (offset + count - 1) % count);
            triangles[member].vertices = {cur, next, x};
            cur = next;
        }
        // The walk must end exactly at y, the bordering triangle's other corner on the same ring,
        // so the fan's span matches the region's size.
        if (next != y) return false;
    }

    // CDT indices become mesh indices through the two rings, so wall triangles reuse the cap
    // vertices.
    for (const CDT::Triangle& t : triangles) {
        Polyhedron::Triangle mapped;
        for (int k = 0; k < 3; ++k) {
            const CDT::VertInd j = t.vertices[k];
            mapped[k] = j < ma ? a[j] : b[j - ma];
        }
        mesh.triangles.push_back(mapped);
    }
    return true;
}

// Vertices are ta's points at z_a followed by tb's points at z_b, so tb's ring indices are shifted
// by na. Null when ta has no points, when the ring counts differ, or when any wall fails.
std::shared_ptr<Polyhedron> lofted_mesh(const Triangulation& ta, const Triangulation& tb,
                                        int64_t z_a, int64_t z_b, int64_t delta,
                                        const std::shared_ptr<Medium>& medium) {
    if (ta.points.empty() || ta.boundaries.size() != tb.boundaries.size()) return nullptr;
    auto mesh = std::make_shared<Polyhedron>(medium);
    const Index na = ta.points.size();
    mesh->vertices.reserve(na + tb.points.size());
    mesh->triangles.reserve(ta.triangles.size() + tb.triangles.size() + na + tb.points.size());
    for (const Vector2i& p : ta.points) mesh->vertices.emplace_back(p[0], p[1], z_a);
    for (const Vector2i& p : tb.points) mesh->vertices.emplace_back(p[0], p[1], z_b);
    for (const auto& t : ta.triangles) mesh->triangles.push_back({t[2], t[1], t[0]});
    for (const auto& t : tb.triangles) mesh->triangles.push_back({t[0] + na, t[1] + na, t[2] + na});

    Rings ra = ta.boundaries;
    Rings rb = tb.boundaries;
    for (auto& ring : rb)
        for (Index& i : ring) i += na;
    // With two or more rings, both sides are reordered the same way so that walls pair rings by
    // position, and ring 0 after ordering is treated as the outer boundary. A single ring is taken
    // as outer without ordering.
    if (ra.size() >= 2) {
        order_loft_rings(ra, mesh->vertices);
        order_loft_rings(rb, mesh->vertices);
    }
    for (std::size_t k = 0; k < ra.size(); ++k)
        if (!build_wall(*mesh, ra[k], rb[k], k == 0, delta)) return nullptr;
    return mesh;
}

// Walks the polygons under node_a and node_b in lockstep, taking one triangulation from each list
// per polygon, then descends into hole pairs that contain polygons; this is the same depth-first
// order triangulate_into emits. True only when both child lists end together and every mesh
// succeeded. The iterators advance through the shared references either way.
bool tessellate_solid(const RingNode& node_a, const RingNode& node_b, TriangulationIterator& pos_a,
                      TriangulationIterator end_a, TriangulationIterator& pos_b,
                      TriangulationIterator end_b, int64_t z_a, int64_t z_b, int64_t delta,
                      const std::shared_ptr<Medium>& medium,
                      std::vector<std::shared_ptr<Polyhedron>>& output) {
    auto a = node_a.children.begin();
    auto b = node_b.children.begin();
    for (;; ++a, ++b) {
        const bool a_end = a == node_a.children.end();
        const bool b_end = b == node_b.children.end();
        if (a_end || b_end) return a_end && b_end;
        if (pos_a == end_a || pos_b == end_b) return false;
        const Triangulation& ta = *pos_a++;
        const Triangulation& tb = *pos_b++;
        auto mesh = delta == 0 ? straight_prism(ta, z_a, z_b, medium)
                               : lofted_mesh(ta, tb, z_a, z_b, delta, medium);
        if (!mesh) return false;
        output.push_back(std::move(mesh));
        auto ha = a->children.begin();
        auto hb = b->children.begin();
        for (;; ++ha, ++hb) {
            const bool ha_end = ha == a->children.end();
            const bool hb_end = hb == b->children.end();
            // A different number of holes in the two polygons ends the loft.
            if (ha_end != hb_end) return false;
            if (ha_end) break;
            // Holes with no polygons inside have no triangulations to consume. When only one side
            // has polygons, the recursive call returns false at its first step.
            if (ha->children.empty() && hb->children.empty()) continue;
            if (!tessellate_solid(*ha, *hb, pos_a, end_a, pos_b, end_b, z_a, z_b, delta, medium,
                                  output))
                return false;
        }
    }
}

// Appends a polygon's triangulation, built from its outer ring and its hole rings, before those of
// the polygons inside its holes.
void triangulate_into(const RingNode& node, TriangulationList& list) {
    for (const RingNode& outer : node.children) {
        std::vector<std::vector<Vector2i>> holes;
        for (const RingNode& hole : outer.children) holes.push_back(hole.ring);
        list.emplace_back(outer.ring, holes);
        for (const RingNode& hole : outer.children) triangulate_into(hole, list);
    }
}

}  // namespace

void extrude_ring_tree(const RingNode& node, Vector2i limits, Vector2i dilations, int32_t axis,
                       const std::shared_ptr<Medium>& medium,
                       std::vector<std::shared_ptr<Structure3D>>& output) {
    for (const RingNode& outer : node.children) {
        std::vector<Ring> holes;
        for (const RingNode& hole : outer.children) {
            // Polygons inside a hole are extruded before the polygon that holds them.
            extrude_ring_tree(hole, limits, dilations, axis, medium, output);
            holes.push_back(hole.ring);
        }
        auto face = std::make_shared<Polygon>(outer.ring, holes);
        output.push_back(std::make_shared<Extruded>(std::move(face), limits, dilations, axis, medium));
    }
}

std::shared_ptr<const TriangulationList> triangulate_ring_tree(const RingNode& root) {
    auto list = std::make_shared<TriangulationList>();
    triangulate_into(root, *list);
    return list;
}

std::vector<std::shared_ptr<Polyhedron>> loft_ring_trees(const RingNode& tree_a,
                                                         const RingNode& tree_b,
                                                         const TriangulationList& triangulations_a,
                                                         const TriangulationList& triangulations_b,
                                                         int64_t z_a, int64_t z_b, int64_t delta,
                                                         const std::shared_ptr<Medium>& medium) {
    std::vector<std::shared_ptr<Polyhedron>> output;
    // Equal heights give no solid.
    if (z_a == z_b) return output;
    auto pos_a = triangulations_a.begin();
    auto pos_b = triangulations_b.begin();
    // Any failure, or a triangulation left unconsumed on either side, discards every mesh built so
    // far.
    if (tessellate_solid(tree_a, tree_b, pos_a, triangulations_a.end(), pos_b,
                         triangulations_b.end(), z_a, z_b, delta, medium, output) &&
        pos_a == triangulations_a.end() && pos_b == triangulations_b.end())
        return output;
    return {};
}

// A ring's extent is the larger side of its bounding box, or 0 for an empty ring. The strict >
// keeps the earliest ring on ties.
void order_loft_rings(Rings& rings, const std::vector<Vector3i>& vertices) {
    if (rings.empty()) return;
    std::size_t largest = 0;
    int64_t largest_extent = std::numeric_limits<int64_t>::min();
    for (std::size_t k = 0; k < rings.size(); ++k) {
        int64_t extent = 0;
        if (!rings[k].empty()) {
            int64_t lo_x = std::numeric_limits<int64_t>::max(), hi_x = std::numeric_limits<int64_t>::min();
            int64_t lo_y = lo_x, hi_y = hi_x;
            for (Index i : rings[k]) {
                lo_x = std::min(lo_x, vertices[i][0]);
                hi_x = std::max(hi_x, vertices[i][0]);
                lo_y = std::min(lo_y, vertices[i][1]);
                hi_y = std::max(hi_y, vertices[i][1]);
            }
            extent = std::max(hi_x - lo_x, hi_y - lo_y);
        }
        if (extent > largest_extent) {
            largest_extent = extent;
            largest = k;
        }
    }
    std::swap(rings[0], rings[largest]);
    // With fewer than three rings, the swap alone fixes the order.
    if (rings.size() < 3) return;
    std::vector<std::pair<Vector2i, std::size_t>> keyed;
    // The remaining rings are keyed by their mean point. std::sort is not stable, so rings with
    // equal means may come out in any order.
    for (std::size_t k = 1; k < rings.size(); ++k) keyed.emplace_back(mean_of(rings[k], vertices), k);
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });
    Rings sorted;
    sorted.reserve(rings.size());
    sorted.push_back(std::move(rings[0]));
    for (auto& [key, k] : keyed) sorted.push_back(std::move(rings[k]));
    rings = std::move(sorted);
}

}  // namespace ostra
