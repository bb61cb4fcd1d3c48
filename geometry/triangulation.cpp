/*
 * Builds constrained Delaunay triangulations of polygons with holes through the CDT library, in
 * two forms. The Triangulation constructor scales integer rings so one grid step becomes 0.001,
 * turns each ring into closing constraint edges, merges duplicate vertices, triangulates, keeps
 * only the inside, traces the outline loops and rounds the vertices back to database units; any
 * failure leaves the record empty. triangulate_rings takes concatenated double rings split by
 * cumulative ends and validates them. It rescales extreme magnitudes and compares areas to confirm
 * that the holes are disjoint and inside the exterior, then returns flat triangle corners.
 */
#include "geometry/triangulation.hpp"

#include <CDT.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/config_data.hpp"

namespace ostra {

namespace {

using Vertices = std::vector<CDT::V2d<double>>;

// Constraint edges closing each ring of k points starting at s: (s+k−1, s), (s, s+1), ...
void add_ring_edges(CDT::EdgeVec& edges, size_t start, size_t count) {
    // An empty ring adds no edge. A ring of one point adds the edge (start, start), which
    // remove_duplicates later drops because it has collapsed.
    if (count == 0) return;
    // The closing edge comes first; for start 4 and count 3 the edges are (6, 4), (4, 5), (5, 6).
    edges.emplace_back(static_cast<CDT::VertInd>(start + count - 1),
                       static_cast<CDT::VertInd>(start));
    for (size_t i = start; i + 1 < start + count; ++i)
        edges.emplace_back(static_cast<CDT::VertInd>(i), static_cast<CDT::VertInd>(i + 1));
}

// Removes duplicate vertices (remapping the edges) and drops the edges that collapsed to a point.
void remove_duplicates(Vertices& vertices, CDT::EdgeVec& edges) {
    // Edge indices are remapped onto the merged vertices, so two consecutive ring vertices at one
    // position turn their edge into a loop, which is removed next.
    CDT::RemoveDuplicatesAndRemapEdges(vertices, edges);
    edges.erase(std::remove_if(edges.begin(), edges.end(),
                               [](const CDT::Edge& e) { return e.v1() == e.v2(); }),
                edges.end());
}

// Triangulates with default settings (crossing constraints refused) and keeps the inside.
CDT::Triangulation<double> triangulate(const Vertices& vertices, const CDT::EdgeVec& edges) {
    CDT::Triangulation<double> cdt;
    cdt.insertVertices(vertices);
    cdt.insertEdges(edges);
    // The constructor later reads cdt.vertices index for index as the deduplicated input vertices.
    cdt.eraseOuterTrianglesAndHoles();
    return cdt;
}

// Packs a directed edge into one key, with a in the high 32 bits and b in the low ones;
// trace_boundaries unpacks it with >> 32 and & 0xffffffff, so indices must fit in 32 bits.
uint64_t edge_key(uint64_t a, uint64_t b) { return (a << 32) | b; }

// Traces the outline loops of the triangles, region on the left. False when a loop through a
// vertex shared by several loops cannot be continued.
bool trace_boundaries(const CDT::TriangleVec& triangles,
                      std::vector<std::vector<uint64_t>>& boundaries) {
    // Directed boundary edges: an edge whose reverse belongs to another triangle is interior.
    std::unordered_map<uint64_t, CDT::TriInd> edge_triangle;
    // An edge shared by two triangles is met once in each direction, so the second sighting erases
    // the first. Only edges belonging to a single triangle remain, which are the boundary, each
    // mapped to its triangle.
    for (CDT::TriInd t = 0; t < triangles.size(); ++t) {
        const auto& v = triangles[t].vertices;
        for (int i = 0; i < 3; ++i) {
            uint64_t a = v[i], b = v[(i + 1) % 3];
            auto reverse = edge_triangle.find(edge_key(b, a));
            if (reverse != edge_triangle.end())
                edge_triangle.erase(reverse);
            else
                edge_triangle.emplace(edge_key(a, b), t);
        }
    }

    // Outgoing boundary edges of each vertex: (end vertex, triangle).
    std::unordered_map<uint64_t, std::vector<std::pair<uint64_t, CDT::TriInd>>> outgoing;
    for (const auto& [key, t] : edge_triangle)
        outgoing[key >> 32].emplace_back(key & 0xffffffffu, t);

    // Each pass starts from the end vertex of some remaining edge without consuming that edge. The
    // walk consumes it when it comes round to the edge's start, then stops at the already erased
    // end vertex. For the loop 0→1→2→3→0 started from edge 0→1, the loop records 2, 3, 0, 1.
    while (!outgoing.empty()) {
        auto [vertex, triangle] = outgoing.begin()->second.front();
        std::vector<uint64_t> loop;
        for (;;) {
            auto entry = outgoing.find(vertex);
            if (entry == outgoing.end()) break;
            auto& list = entry->second;
            // A last remaining outgoing edge is taken without checking its triangle, and the
            // vertex's entry is erased. A vertex shared by several loops loses one edge per visit,
            // so its final visit lands here and its list is never left empty.
            if (list.size() == 1) {
                auto [next, next_triangle] = list.front();
                outgoing.erase(entry);
                loop.push_back(next);
                triangle = next_triangle;
                vertex = next;
                continue;
            }
            // Several loops touch here: turn around the vertex through the triangles until the
            // one owning an outgoing boundary edge is reached.
            for (size_t turns = 0;; ++turns) {
                auto match = std::find_if(list.begin(), list.end(),
                                          [&](const auto& e) { return e.second == triangle; });
                if (match != list.end()) {
                    uint64_t next = match->first;
                    list.erase(match);
                    loop.push_back(next);
                    vertex = next;
                    break;
                }
                // The triangle of the incoming edge owns no remaining outgoing edge here, so the
                // walk steps to the neighbour stored at the vertex's position and tries again. A
                // vertex missing from the triangle, a hull edge or more turns than there are
                // triangles abandons the whole trace.
                const auto& t = triangles[triangle];
                int i = 0;
                while (i < 3 && t.vertices[i] != vertex) ++i;
                if (i == 3 || t.neighbors[i] == CDT::noNeighbor || turns > triangles.size()) {
                    boundaries.clear();
                    return false;
                }
                triangle = t.neighbors[i];
            }
        }
        boundaries.push_back(std::move(loop));
    }
    return true;
}

}  // namespace

Triangulation::Triangulation(const std::vector<Vector2i>& outer,
                             const std::vector<std::vector<Vector2i>>& holes) {
    // Example: with grid 5 the scale is 0.0002, so x = 1000 works as 0.2.
    coordinate_scale = 0.001 / static_cast<double>(current_grid());
    Vertices vertices;
    CDT::EdgeVec edges;
    auto add_ring = [&](const std::vector<Vector2i>& ring) {
        // Edges are added before the ring's points so that vertices.size() is still the index of
        // the ring's first point.
        add_ring_edges(edges, vertices.size(), ring.size());
        for (const Vector2i& p : ring)
            vertices.push_back(CDT::V2d<double>(static_cast<double>(p.x()) * coordinate_scale,
                                                static_cast<double>(p.y()) * coordinate_scale));
    };
    add_ring(outer);
    for (const auto& hole : holes) add_ring(hole);
    // When the vertex count leaves fewer than three spare indices in CDT::VertInd, nothing is
    // triangulated and the record stays empty.
    if (vertices.size() > std::numeric_limits<CDT::VertInd>::max() - 3) return;

    remove_duplicates(vertices, edges);
    if (vertices.size() < 3) return;

    CDT::Triangulation<double> cdt;
    // Refused input, such as crossing constraint edges, throws from the triangulator; the record
    // then stays empty.
    try {
        cdt = triangulate(vertices, edges);
    } catch (const std::exception&) {
        return;
    }
    // On failure trace_boundaries has already cleared boundaries, and points and triangles are
    // only filled after this, so the record is empty.
    if (!trace_boundaries(cdt.triangles, boundaries)) return;

    double factor = 1.0 / coordinate_scale;
    points.reserve(cdt.vertices.size());
    // factor is grid / 0.001; with grid 5 it is 5000, and 0.2 × 5000 rounds back to 1000.
    for (const auto& v : cdt.vertices)
        points.push_back(Vector2i{std::llround(v.x * factor), std::llround(v.y * factor)});
    triangles.reserve(cdt.triangles.size());
    for (const auto& t : cdt.triangles)
        triangles.push_back({t.vertices[0], t.vertices[1], t.vertices[2]});
}

namespace {

// The checks and the triangulation of triangulate_rings; throws what the triangulator throws.
bool triangulate_rings_checked(const std::vector<Vector2d>& vertices,
                               const std::vector<uint64_t>& ring_ends,
                               std::vector<Vector2d>& output, ErrorHandler& error) {
    const uint64_t count = vertices.size();
    // ring_ends holds exclusive ends: a 4-point exterior followed by a 3-point hole gives {4, 7},
    // and the last must equal the vertex count.
    if (ring_ends.empty() || ring_ends.back() != count) {
        error.set_error("Ring ends must terminate at the vertex count.");
        return false;
    }

    double largest = 0.0;
    for (const Vector2d& v : vertices) {
        if (!std::isfinite(v.x()) || !std::isfinite(v.y())) {
            error.set_error("Triangulation vertices must be finite.");
            return false;
        }
        largest = std::max({largest, std::fabs(v.x()), std::fabs(v.y())});
    }
    // Magnitudes above 1e100 or below 1e-100 are divided by the largest one, which brings every
    // coordinate into [-1, 1] and keeps area products within double range. Any other input passes
    // unchanged (scale 1). The output corners are multiplied back by the same scale.
    const double scale = (largest > 1e100 || (largest > 0 && largest < 1e-100)) ? largest : 1.0;
    if (count > std::numeric_limits<CDT::VertInd>::max() - 3) {
        error.set_error("Unable to triangulate polygon.");
        return false;
    }

    Vertices working;
    working.reserve(count);
    for (const Vector2d& v : vertices)
        working.push_back(CDT::V2d<double>(v.x() / scale, v.y() / scale));

    CDT::EdgeVec edges;
    long double total_area = 0;
    uint64_t start = 0;
    for (size_t k = 0; k < ring_ends.size(); ++k) {
        const uint64_t end = ring_ends[k];
        // Ring ends must strictly increase, stay within the vertex count and leave 3 vertices.
        if (start >= end || end - start < 3 || end > count) {
            error.set_error("Each triangulation ring must contain at least 3 vertices.");
            return false;
        }
        long double doubled = 0;
        // The ring's last vertex closes to its first. Duplicates are checked on the unscaled
        // input, and each edge adds its term to twice the signed shoelace area.
        for (uint64_t i = start; i < end; ++i) {
            const uint64_t j = i + 1 < end ? i + 1 : start;
            if (vertices[i] == vertices[j]) {
                error.set_error(
                    "Triangulation rings cannot contain consecutive duplicate vertices.");
                return false;
            }
            edges.emplace_back(static_cast<CDT::VertInd>(i), static_cast<CDT::VertInd>(j));
            doubled += static_cast<long double>(working[i].x) * working[j].y -
                       static_cast<long double>(working[j].x) * working[i].y;
        }
        if (doubled == 0) {
            error.set_error("Triangulation rings must have nonzero area.");
            return false;
        }
        // fabs makes orientation irrelevant: the exterior adds its area and each hole subtracts
        // its own. A 4 × 4 exterior with a 2 × 2 hole gives 16 − 4 = 12.
        total_area += (k == 0 ? 0.5L : -0.5L) * std::fabs(doubled);
        start = end;
    }
    if (total_area <= 0) {
        error.set_error("Hole area must be smaller than the exterior area.");
        return false;
    }

    // Repeats that are not consecutive, within one ring or across rings, are merged here rather
    // than refused.
    remove_duplicates(working, edges);
    if (working.size() < 3) {
        error.set_error("Triangulation requires at least 3 distinct vertices.");
        return false;
    }

    CDT::Triangulation<double> cdt = triangulate(working, edges);
    long double triangle_area = 0;
    for (const auto& t : cdt.triangles) {
        const auto& a = cdt.vertices[t.vertices[0]];
        const auto& b = cdt.vertices[t.vertices[1]];
        const auto& c = cdt.vertices[t.vertices[2]];
        long double cross =
            (static_cast<long double>(b.x) - a.x) * (static_cast<long double>(c.y) - a.y) -
            (static_cast<long double>(b.y) - a.y) * (static_cast<long double>(c.x) - a.x);
        triangle_area += 0.5L * std::fabs(cross);
    }
    // The kept triangles cover the exterior minus the holes only when the holes are disjoint and
    // inside it; an overlap or a protruding hole changes the covered area. The tolerance is
    // relative, 1e-10 of the larger area.
    if (std::fabs(triangle_area - total_area) > 1e-10L * std::max(triangle_area, total_area)) {
        error.set_error("Hole rings must be disjoint and contained by the exterior ring.");
        return false;
    }

    output.reserve(3 * cdt.triangles.size());
    for (const auto& t : cdt.triangles)
        for (int i = 0; i < 3; ++i) {
            const auto& v = cdt.vertices[t.vertices[i]];
            output.push_back(Vector2d{v.x * scale, v.y * scale});
        }
    return true;
}

}  // namespace

bool triangulate_rings(const std::vector<Vector2d>& vertices,
                       const std::vector<uint64_t>& ring_ends, std::vector<Vector2d>& output,
                       ErrorHandler& error) {
    // Cleared first so that output holds only this call's triangles; any failure, whether returned
    // or thrown, clears it again.
    output.clear();
    bool ok = false;
    try {
        ok = triangulate_rings_checked(vertices, ring_ends, output, error);
    } catch (const std::exception& e) {
        error.set_error(std::string("Unable to triangulate polygon: ") + e.what());
    } catch (...) {
        error.set_error("Unable to triangulate polygon.");
    }
    if (!ok) output.clear();
    return ok;
}

}  // namespace ostra
