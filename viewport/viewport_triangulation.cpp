#include "viewport/viewport_triangulation.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "core/units.hpp"
#include "geometry/exact.hpp"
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

// Whether the closed segments pq and rs share a point.
bool segments_meet(const Vector2i& p, const Vector2i& q, const Vector2i& r, const Vector2i& s) {
    const int a = detail::turn_sign(p, q, r), b = detail::turn_sign(p, q, s);
    const int c = detail::turn_sign(r, s, p), d = detail::turn_sign(r, s, q);
    if (a * b < 0 && c * d < 0) return true;
    auto within = [](const Vector2i& u, const Vector2i& v, const Vector2i& w) {
        return std::min(u.x(), v.x()) <= w.x() && w.x() <= std::max(u.x(), v.x()) &&
               std::min(u.y(), v.y()) <= w.y() && w.y() <= std::max(u.y(), v.y());
    };
    return (a == 0 && within(p, q, r)) || (b == 0 && within(p, q, s)) ||
           (c == 0 && within(r, s, p)) || (d == 0 && within(r, s, q));
}

// Whether a ring without repeated consecutive vertices bounds a region without touching
// itself: no two edges meet except neighbours at their shared vertex, and no edge folds back
// along the one before it.
bool ring_is_simple(const Ring& ring) {
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i) {
        const Vector2i &a = ring[i], &b = ring[(i + 1) % n], &c = ring[(i + 2) % n];
        // A fold-back: the next edge runs back along this one.
        if (detail::turn_sign(a, b, c) == 0 &&
            (__int128(b.x()) - a.x()) * (__int128(c.x()) - b.x()) +
                    (__int128(b.y()) - a.y()) * (__int128(c.y()) - b.y()) <
                0)
            return false;
        for (size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;  // neighbours through the closing vertex
            if (segments_meet(a, b, ring[j], ring[(j + 1) % n])) return false;
        }
    }
    return true;
}

// Triangles of a simple ring of at most `ear_clipping_limit` vertices, cut off one ear at a
// time: a vertex turning the ring's way whose triangle with its neighbours holds no other
// vertex of what is left, not even on its sides. `triangles` receives counter-clockwise index
// triples into the ring; false (with `triangles` cleared) when the ring is not simple or no ear
// is found, as with collinear vertices in awkward places.
constexpr size_t ear_clipping_limit = 64;

bool clip_ears(const Ring& ring, int turn, std::vector<ViewportTriangle>& triangles) {
    triangles.clear();
    const size_t n = ring.size();
    if (n < 3 || n > ear_clipping_limit || !ring_is_simple(ring)) return false;
    // The vertices left, in counter-clockwise order.
    std::array<uint8_t, ear_clipping_limit> left;
    for (size_t k = 0; k < n; ++k) left[k] = static_cast<uint8_t>(turn > 0 ? k : n - 1 - k);
    size_t count = n;
    while (count > 3) {
        bool clipped = false;
        for (size_t k = 0; k < count && !clipped; ++k) {
            const uint8_t ia = left[(k + count - 1) % count], ib = left[k],
                          ic = left[(k + 1) % count];
            const Vector2i &a = ring[ia], &b = ring[ib], &c = ring[ic];
            if (detail::turn_sign(a, b, c) <= 0) continue;
            bool empty = true;
            for (size_t j = 0; j < count && empty; ++j) {
                const uint8_t ip = left[j];
                if (ip == ia || ip == ib || ip == ic) continue;
                const Vector2i& p = ring[ip];
                empty = !(detail::turn_sign(a, b, p) >= 0 && detail::turn_sign(b, c, p) >= 0 &&
                          detail::turn_sign(c, a, p) >= 0);
            }
            if (!empty) continue;
            triangles.push_back({ia, ib, ic});
            std::copy(left.begin() + k + 1, left.begin() + count, left.begin() + k);
            --count;
            clipped = true;
        }
        if (!clipped) {
            triangles.clear();
            return false;
        }
    }
    if (detail::turn_sign(ring[left[0]], ring[left[1]], ring[left[2]]) <= 0) {
        triangles.clear();
        return false;
    }
    triangles.push_back({left[0], left[1], left[2]});
    return true;
}

// +1 or -1 as a simple ring turns counter-clockwise or clockwise, from the turn at its lowest
// (then leftmost) vertex; 0 when that turn is straight (the ring is then not simple).
int simple_ring_turn(const Ring& ring) {
    const size_t n = ring.size();
    if (n < 3) return 0;
    size_t low = 0;
    for (size_t k = 1; k < n; ++k)
        if (ring[k].y() < ring[low].y() || (ring[k].y() == ring[low].y() && ring[k].x() < ring[low].x()))
            low = k;
    return detail::turn_sign(ring[(low + n - 1) % n], ring[low], ring[(low + 1) % n]);
}

// The mesh of a simple ring: its vertices, the given triangles (indices into the ring) and its
// edges turning counter-clockwise.
void append_ring_mesh(const Ring& ring, bool counter_clockwise,
                      const std::vector<ViewportTriangle>& ring_triangles,
                      std::vector<ViewportPointD>& mesh_vertices,
                      std::vector<ViewportTriangle>& triangles, std::vector<ViewportEdge>& edges) {
    const uint64_t b = mesh_vertices.size(), n = ring.size();
    for (const Vector2i& p : ring)
        mesh_vertices.push_back({static_cast<double>(p.x()), static_cast<double>(p.y())});
    for (const ViewportTriangle& t : ring_triangles) triangles.push_back({b + t[0], b + t[1], b + t[2]});
    if (counter_clockwise) {
        for (uint64_t i = 0; i < n; ++i) edges.push_back({b + i, b + (i + 1) % n});
    } else {
        for (uint64_t i = n; i > 0; --i) edges.push_back({b + i % n, b + i - 1});
    }
}

// The even-odd area of `pieces` (rings that cross nowhere, as a union gives them, touching at
// most at vertices) as trapezoids between consecutive vertex heights, two triangles each, and
// the rings as outline edges. Never fails; for the shapes the direct triangulation refuses.
// Coordinates map to the scene by `scale` and the offset (ox, oy).
void append_slab_fill(const std::vector<Polygon>& pieces, double scale, double ox, double oy,
                      std::vector<ViewportPointD>& mesh_vertices,
                      std::vector<ViewportTriangle>& triangles,
                      std::vector<ViewportEdge>& edges) {
    struct Edge {
        Vector2i low, high;  // low.y() < high.y()
        double x_at(double y) const {
            const double t = (y - static_cast<double>(low.y())) /
                             (static_cast<double>(high.y()) - static_cast<double>(low.y()));
            return static_cast<double>(low.x()) +
                   t * (static_cast<double>(high.x()) - static_cast<double>(low.x()));
        }
    };
    std::vector<Edge> sloped;
    std::vector<int64_t> heights;
    auto add_ring = [&](const Ring& ring) {
        if (ring.size() < 2) return;
        const uint64_t first = mesh_vertices.size();
        for (size_t i = 0; i < ring.size(); ++i) {
            const Vector2i& a = ring[i];
            const Vector2i& b = ring[(i + 1) % ring.size()];
            mesh_vertices.push_back({static_cast<double>(a.x()) * scale + ox,
                                     static_cast<double>(a.y()) * scale + oy});
            edges.push_back({first + i, first + (i + 1) % ring.size()});
            heights.push_back(a.y());
            if (a.y() != b.y()) sloped.push_back(a.y() < b.y() ? Edge{a, b} : Edge{b, a});
        }
    };
    for (const Polygon& piece : pieces) {
        add_ring(piece.vertices);
        for (const Ring& hole : piece.holes) add_ring(hole);
    }
    std::sort(heights.begin(), heights.end());
    heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
    std::sort(sloped.begin(), sloped.end(),
              [](const Edge& a, const Edge& b) { return a.low.y() < b.low.y(); });
    std::vector<const Edge*> active;
    std::vector<std::pair<double, const Edge*>> crossing;
    size_t next = 0;
    for (size_t h = 0; h + 1 < heights.size(); ++h) {
        const double y0 = static_cast<double>(heights[h]);
        const double y1 = static_cast<double>(heights[h + 1]);
        std::erase_if(active, [&](const Edge* e) { return e->high.y() <= heights[h]; });
        while (next < sloped.size() && sloped[next].low.y() <= heights[h])
            active.push_back(&sloped[next++]);
        crossing.clear();
        const double middle = 0.5 * (y0 + y1);
        for (const Edge* e : active) crossing.emplace_back(e->x_at(middle), e);
        std::sort(crossing.begin(), crossing.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i + 1 < crossing.size(); i += 2) {
            const Edge& left = *crossing[i].second;
            const Edge& right = *crossing[i + 1].second;
            const uint64_t b = mesh_vertices.size();
            for (const auto& [x, y] : {std::pair{left.x_at(y0), y0}, std::pair{right.x_at(y0), y0},
                                       std::pair{right.x_at(y1), y1}, std::pair{left.x_at(y1), y1}})
                mesh_vertices.push_back({x * scale + ox, y * scale + oy});
            if (mesh_vertices[b + 1].x > mesh_vertices[b].x)
                triangles.push_back({b, b + 1, b + 2});
            if (mesh_vertices[b + 2].x > mesh_vertices[b + 3].x)
                triangles.push_back({b, b + 2, b + 3});
        }
    }
}

// Twice the area of a ring by the shoelace formula, without sign; exact at any span.
detail::WideSum twice_ring_area(const Ring& ring) {
    detail::WideSum sum;
    for (size_t i = 0; i < ring.size(); ++i) {
        const Vector2i& a = ring[i];
        const Vector2i& b = ring[(i + 1) % ring.size()];
        sum.add_product(a.x(), b.y());
        sum.add_product(-static_cast<__int128>(b.x()), a.y());
    }
    return sum.magnitude();
}

// Whether a direct triangulation covers the polygon's area exactly once: its triangles add up to
// the outer ring's area less the holes'. A ring that crosses itself, or holes that overlap the
// outline, give meshes that fold over and fail this.
bool covers_exactly(const Triangulation& t, const Polygon& polygon) {
    detail::WideSum covered;
    for (const auto& [i, j, k] : t.triangles) {
        const Vector2i &a = t.points[i], &b = t.points[j], &c = t.points[k];
        detail::WideSum cross;
        cross.add_product(__int128(b.x()) - a.x(), __int128(c.y()) - a.y());
        cross.add_product(-(__int128(b.y()) - a.y()), __int128(c.x()) - a.x());
        covered += cross.magnitude();
    }
    for (const Ring& hole : polygon.holes) covered += twice_ring_area(hole);
    return covered == twice_ring_area(polygon.vertices);
}

struct PointHash {
    size_t operator()(const Vector2i& p) const noexcept {
        return std::hash<int64_t>()(p.x()) * 31 ^ std::hash<int64_t>()(p.y());
    }
};

}  // namespace

int strictly_convex_turn(const Ring& ring) {
    const size_t n = ring.size();
    if (n < 3) return 0;
    int turn = 0, first_direction = 0, direction = 0, direction_changes = 0;
    for (size_t i = 0; i < n; ++i) {
        const Vector2i &a = ring[i], &b = ring[(i + 1) % n], &c = ring[(i + 2) % n];
        const int t = detail::turn_sign(a, b, c);
        if (t == 0 || (turn != 0 && t != turn)) return 0;
        turn = t;
        const int d = (b.x() > a.x()) - (b.x() < a.x());
        if (d == 0) continue;
        if (first_direction == 0)
            first_direction = d;
        else if (d != direction)
            ++direction_changes;
        direction = d;
    }
    if (direction != first_direction) ++direction_changes;
    return direction_changes == 2 ? turn : 0;
}

// The fan of triangles from the first vertex of a strictly convex ring of n vertices,
// counter-clockwise index triples into the ring.
void fan_triangles(uint64_t n, bool counter_clockwise, std::vector<ViewportTriangle>& triangles) {
    triangles.clear();
    for (uint64_t i = 1; i + 1 < n; ++i)
        triangles.push_back(counter_clockwise ? ViewportTriangle{0, i, i + 1}
                                              : ViewportTriangle{0, i + 1, i});
}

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
    // Most shapes of large layouts are small outlines without holes: a strictly convex one
    // (triangles, octagons, regular polygons) is fanned from its first vertex, a small simple one
    // (path outlines, L-shapes) has its ears clipped. The triangulation would only choose other
    // diagonals of the same region.
    if (polygon.holes.empty()) {
        thread_local std::vector<ViewportTriangle> ring_triangles;
        const Ring& ring = polygon.vertices;
        int turn = strictly_convex_turn(ring);
        if (turn != 0) {
            fan_triangles(ring.size(), turn > 0, ring_triangles);
        } else if (ring.size() <= ear_clipping_limit) {
            turn = simple_ring_turn(ring);
            if (turn != 0 && !clip_ears(ring, turn, ring_triangles)) turn = 0;
        }
        if (turn != 0) {
            append_ring_mesh(ring, turn > 0, ring_triangles, mesh_vertices, triangles, edges);
            return true;
        }
    }
    {
        Triangulation direct(polygon);
        if (!direct.triangles.empty() && covers_exactly(direct, polygon)) {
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
        cx = half_sum(box.min.x(), box.max.x());
        cy = half_sum(box.min.y(), box.max.y());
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
    const uint64_t t0 = triangles.size();
    const uint64_t e0 = edges.size();
    const double inverse = 1.0 / static_cast<double>(scale);
    // Pieces whose holes or outlines the direct triangulation cannot take are filled by slabs.
    auto fill_by_slabs = [&] {
        mesh_vertices.resize(m0);
        triangles.resize(t0);
        edges.resize(e0);
        append_slab_fill(pieces, inverse, static_cast<double>(cx), static_cast<double>(cy),
                         mesh_vertices, triangles, edges);
        return true;
    };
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
                if (found != 1) return fill_by_slabs();
                assigned[holder].push_back(std::move(hole_piece));
            }
        for (size_t o = 0; o < outers.size(); ++o) {
            Triangulation t(Polygon(outers[o], assigned[o]));
            if (t.triangles.empty()) return fill_by_slabs();
            append_triangulation(t, inverse, static_cast<double>(cx), static_cast<double>(cy),
                                 mesh_vertices, triangles, edges);
        }
    }
    if (mesh_vertices.size() == m0) return fill_by_slabs();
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
    const int turn = polygon.holes.empty() ? strictly_convex_turn(polygon.vertices) : 0;
    if (turn != 0) {
        // A strictly convex outline (a full circle) is fanned from its first point.
        const uint64_t n = polygon.vertices.size();
        corners.reserve(3 * (n - 2));
        for (uint64_t i = 1; i + 1 < n; ++i) {
            corners.push_back(points[0]);
            corners.push_back(points[turn > 0 ? i : i + 1]);
            corners.push_back(points[turn > 0 ? i + 1 : i]);
        }
    }
    ErrorHandler local;
    if (turn == 0 && (!triangulate_rings(points, ring_ends, corners, local) || local.failed())) {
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
