#include "viewport/viewport_triangulation.hpp"

#include <unordered_map>

#include "geometry/offset.hpp"
#include "geometry/triangulation.hpp"

namespace ostra {

namespace {

const char* triangulation_failure = "Unable to triangulate viewport polygon.";

void append_triangulation(const Triangulation& t, double scale, double ox, double oy,
                          std::vector<ViewportPointD>& mesh_vertices,
                          std::vector<ViewportTriangle>& triangles,
                          std::vector<ViewportEdge>& edges) {
    const uint64_t b = mesh_vertices.size();
    for (const Vector2i& p : t.points)
        mesh_vertices.push_back({static_cast<double>(p.x()) * scale + ox,
                                 static_cast<double>(p.y()) * scale + oy});
    for (const auto& tri : t.triangles) triangles.push_back({b + tri[0], b + tri[1], b + tri[2]});
    for (const auto& ring : t.boundaries) {
        if (ring.empty()) continue;
        for (size_t i = 0; i + 1 < ring.size(); ++i) edges.push_back({b + ring[i], b + ring[i + 1]});
        edges.push_back({b + ring.back(), b + ring.front()});
    }
}

struct PointHash {
    size_t operator()(const Vector2i& p) const noexcept {
        return std::hash<int64_t>()(p.x()) * 31 ^ std::hash<int64_t>()(p.y());
    }
};

}  // namespace

std::vector<Ring> split_ring_at_repeated_vertices(const Ring& ring) {
    std::vector<Ring> result;
    std::vector<Ring> stack{ring};
    while (!stack.empty()) {
        Ring r = std::move(stack.back());
        stack.pop_back();
        std::unordered_map<Vector2i, size_t, PointHash> first_index;
        bool split = false;
        for (size_t i = 0; i < r.size(); ++i) {
            auto [it, inserted] = first_index.emplace(r[i], i);
            if (inserted) continue;
            const size_t j = it->second;
            Ring piece(r.begin() + j, r.begin() + i);
            Ring rest(r.begin(), r.begin() + j + 1);
            rest.insert(rest.end(), r.begin() + i + 1, r.end());
            if (piece.size() > 2) stack.push_back(std::move(piece));
            if (rest.size() > 2) stack.push_back(std::move(rest));
            split = true;
            break;
        }
        if (!split && r.size() > 2) result.push_back(std::move(r));
    }
    return result;
}

bool triangulate_viewport_polygon(const Polygon& polygon, int64_t grid,
                                  std::vector<ViewportPointD>& mesh_vertices,
                                  std::vector<ViewportTriangle>& triangles,
                                  std::vector<ViewportEdge>& edges, ErrorHandler& error) {
    // A plain triangle is its own mesh; most shapes of large layouts are that simple.
    if (polygon.holes.empty() && polygon.vertices.size() == 3) {
        const Vector2i &a = polygon.vertices[0], &b = polygon.vertices[1], &c = polygon.vertices[2];
        const __int128 cross = (__int128(b.x()) - a.x()) * (__int128(c.y()) - a.y()) -
                               (__int128(b.y()) - a.y()) * (__int128(c.x()) - a.x());
        if (cross != 0) {
            const uint64_t base = mesh_vertices.size();
            for (const Vector2i& p : polygon.vertices)
                mesh_vertices.push_back({static_cast<double>(p.x()), static_cast<double>(p.y())});
            const uint64_t second = cross > 0 ? 1 : 2, third = cross > 0 ? 2 : 1;
            triangles.push_back({base, base + second, base + third});
            edges.push_back({base, base + second});
            edges.push_back({base + second, base + third});
            edges.push_back({base + third, base});
            return true;
        }
    }
    {
        Triangulation direct(polygon);
        if (!direct.triangles.empty()) {
            append_triangulation(direct, 1.0, 0.0, 0.0, mesh_vertices, triangles, edges);
            return true;
        }
    }
    auto fail = [&] {
        error.report(ErrorHandler::error, triangulation_failure);
        return false;
    };
    const __int128 k = grid >= 2 ? grid : 1;
    const __int128 scale = k * k;
    Box box;
    for (const Vector2i& p : polygon.vertices) box.join(p);
    for (const Ring& hole : polygon.holes)
        for (const Vector2i& p : hole) box.join(p);
    __int128 cx = 0, cy = 0;
    if (!box.empty()) {
        cx = (static_cast<__int128>(box.min.x()) + box.max.x()) / 2;
        cy = (static_cast<__int128>(box.min.y()) + box.max.y()) / 2;
    }
    const __int128 limit = __int128(1) << 61;
    bool out_of_range = false;
    auto move_ring = [&](const Ring& ring) {
        Ring moved;
        moved.reserve(ring.size());
        for (const Vector2i& p : ring) {
            const __int128 x = (p.x() - cx) * scale, y = (p.y() - cy) * scale;
            if (x >= limit || x <= -limit || y >= limit || y <= -limit) out_of_range = true;
            moved.push_back({static_cast<int64_t>(x), static_cast<int64_t>(y)});
        }
        return moved;
    };
    Ring outer = move_ring(polygon.vertices);
    std::vector<Ring> holes;
    for (const Ring& hole : polygon.holes) holes.push_back(move_ring(hole));
    if (out_of_range) return fail();
    // The moved rings are multiples of grid², already on the grid: no snapping needed.
    Polygon moved;
    moved.vertices = std::move(outer);
    moved.holes = std::move(holes);
    remove_repeated_vertices(moved.vertices);
    for (Ring& hole : moved.holes) remove_repeated_vertices(hole);
    const std::vector<Polygon> pieces = union_to_tree({moved});
    if (pieces.empty()) return true;
    const uint64_t m0 = mesh_vertices.size();
    const double inverse = 1.0 / static_cast<double>(scale);
    for (const Polygon& piece : pieces) {
        std::vector<Ring> outers = split_ring_at_repeated_vertices(piece.vertices);
        std::vector<std::vector<Ring>> assigned(outers.size());
        for (const Ring& hole : piece.holes)
            for (Ring& hole_piece : split_ring_at_repeated_vertices(hole)) {
                size_t holder = outers.size(), found = 0;
                for (size_t o = 0; o < outers.size(); ++o) {
                    bool all = true;
                    for (const Vector2i& p : hole_piece)
                        if (!point_in_ring(p, outers[o])) {
                            all = false;
                            break;
                        }
                    if (all) {
                        holder = o;
                        ++found;
                    }
                }
                if (found != 1) return fail();
                assigned[holder].push_back(std::move(hole_piece));
            }
        for (size_t o = 0; o < outers.size(); ++o) {
            Triangulation t(Polygon(outers[o], assigned[o]));
            if (t.triangles.empty()) return fail();
            append_triangulation(t, inverse, static_cast<double>(cx), static_cast<double>(cy),
                                 mesh_vertices, triangles, edges);
        }
    }
    if (mesh_vertices.size() == m0) return fail();
    return true;
}

bool triangulate_viewport_circle(const Polygon& polygon,
                                 std::vector<ViewportPointD>& mesh_vertices,
                                 std::vector<ViewportTriangle>& triangles,
                                 std::vector<ViewportEdge>& edges, ErrorHandler& error) {
    std::vector<Vector2d> points;
    std::vector<uint64_t> ring_ends;
    auto add_ring = [&](const Ring& ring) {
        for (const Vector2i& p : ring)
            points.push_back({static_cast<double>(p.x()), static_cast<double>(p.y())});
        ring_ends.push_back(points.size());
    };
    add_ring(polygon.vertices);
    for (const Ring& hole : polygon.holes) add_ring(hole);
    const uint64_t b = mesh_vertices.size();
    for (const Vector2d& p : points) mesh_vertices.push_back({p.x(), p.y()});
    uint64_t s = 0;
    for (uint64_t e : ring_ends) {
        if (e > s) {
            for (uint64_t i = s; i + 1 < e; ++i) edges.push_back({b + i, b + i + 1});
            edges.push_back({b + e - 1, b + s});
        }
        s = e;
    }
    std::vector<Vector2d> corners;
    ErrorHandler local;
    if (!triangulate_rings(points, ring_ends, corners, local) || local.failed()) {
        if (polygon.vertices.size() <= 2) return true;
        error.report(ErrorHandler::error, local.message);
        return false;
    }
    for (size_t i = 0; i + 2 < corners.size(); i += 3) {
        const uint64_t t = mesh_vertices.size();
        for (int j = 0; j < 3; ++j) mesh_vertices.push_back({corners[i + j].x(), corners[i + j].y()});
        triangles.push_back({t, t + 1, t + 2});
    }
    return true;
}

}  // namespace ostra
