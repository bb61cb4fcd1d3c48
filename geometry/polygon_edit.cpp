/*
 * Edits rings and polygons: it removes collinear vertices, rounds corners with arcs, and splits
 * the boundary into straight stretches between corners. The free functions each work on one ring,
 * and the Polygon methods run them over the outer ring and every hole. Filleting removes collinear
 * vertices first, so only real corners get arcs. When holes exist, filleting relies on normalize
 * to rebuild them and restores the old rings if that fails.
 */
#include <cmath>

#include "core/config_data.hpp"
#include "geometry/arc_sampling.hpp"
#include "geometry/exact.hpp"
#include "geometry/polygon.hpp"

namespace ostra {

namespace {

constexpr double pi = 3.141592653589793;

bool collinear(const Vector2i& u, const Vector2i& v, const Vector2i& w) {
    return detail::turn_sign(u, v, w) == 0;
}

Vector2d difference(const Vector2i& a, const Vector2i& b) {
    return {static_cast<double>(detail::wide_difference(a[0], b[0])),
            static_cast<double>(detail::wide_difference(a[1], b[1]))};
}

}  // namespace

// Rings of three or fewer points come back untouched, so a triangle is never reduced.
int64_t remove_collinear_vertices(Ring& ring) {
    const std::size_t n = ring.size();
    if (n < 4) return 0;
    // Reads come from this copy while the survivors are packed into the front of ring; kept never
    // passes i, so no unread point is overwritten. Each candidate is tested against the last kept
    // point rather than its original predecessor, so a run of collinear points collapses to its
    // two ends: (0,0),(5,0),(10,0),(10,10),(0,10) loses (5,0) and returns 1.
    const Ring original = ring;
    std::size_t kept = 1;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        if (collinear(ring[kept - 1], original[i], original[i + 1])) continue;
        ring[kept++] = original[i];
    }
    // The last point is always kept here; the test across the closing edge is made after the
    // resize.
    ring[kept++] = original[n - 1];
    ring.resize(kept);
    // The size guards stop the wrap-around checks from taking the ring below three points.
    if (ring.size() > 3 && collinear(ring[ring.size() - 2], ring.back(), ring.front()))
        ring.pop_back();
    if (ring.size() > 3 && collinear(ring.back(), ring.front(), ring[1])) ring.erase(ring.begin());
    return static_cast<int64_t>(n - ring.size());
}

int64_t Polygon::remove_collinear() {
    int64_t removed = remove_collinear_vertices(vertices);
    for (Ring& hole : holes) removed += remove_collinear_vertices(hole);
    // The caches are dropped only when some ring changed.
    if (removed > 0) clear_caches();
    return removed;
}

void fillet_ring(Ring& ring, double radius) {
    // Collinear vertices go first so that a straight joint never gets an arc.
    remove_collinear_vertices(ring);
    const std::size_t n = ring.size();
    if (n < 3) return;
    const double t = static_cast<double>(current_tolerance());
    Ring result;
    result.reserve(n);
    for (std::size_t j = 0; j < n; ++j) {
        const Vector2i& a = ring[(j + n - 1) % n];
        const Vector2i& c = ring[j];
        const Vector2i& b = ring[(j + 1) % n];
        const Vector2d in = difference(c, a);
        const Vector2d out = difference(b, c);
        const double v = std::hypot(in[0], in[1]);
        const double w = std::hypot(out[0], out[1]);
        // A corner whose edge is shorter than twice the tolerance stays sharp.
        if (2 * t > v || 2 * t > w) {
            result.push_back(c);
            continue;
        }
        const Vector2d i = in / v;
        const Vector2d o = out / w;
        const double x = dot(i, o);
        // x is the cosine of the turn: near +1 the path runs straight on, and near -1 it folds
        // back; both keep the vertex.
        if (1.0 - std::fabs(x) < 1e-10) {
            result.push_back(c);
            continue;
        }
        const double theta = std::acos(x);
        // s is the distance from the corner to each tangent point per unit of radius.
        const double s = std::tan(theta / 2);
        double r = radius;
        // The radius is cut so that neither tangent point passes the middle of its edge, with the
        // shorter half-edge deciding. A right angle (s = 1) with radius 10, incoming edge 8 and
        // outgoing edge 30 gives r = 4.
        if (std::min(v / 2, s * radius) > w / 2)
            r = (w / 2) / s;
        else if (v / 2 < s * radius)
            r = (v / 2) / s;
        // A radius clamped below the tolerance leaves the corner sharp.
        if (t > r) {
            result.push_back(c);
            continue;
        }
        const Vector2d bisector = o - i;
        // o - i points along the bisector into the turn with length 2 sin(theta/2). Dividing it by
        // sin(theta) gives to_center a length of 1/cos(theta/2), the distance from the corner to
        // the arc centre per unit of radius.
        const double scale = std::cos(theta / 2) * std::hypot(bisector[0], bisector[1]);
        const Vector2d to_center = bisector / scale;
        const Vector2d m{static_cast<double>(c[0]) + r * to_center[0],
                         static_cast<double>(c[1]) + r * to_center[1]};
        // start and end are the unit-radius offsets from the centre to the tangent points c -
        // r*s*i and c + r*s*o.
        const Vector2d start = -s * i - to_center;
        const Vector2d end = s * o - to_center;
        const double a0 = std::atan2(start[1], start[0]);
        double a1 = std::atan2(end[1], end[0]);
        // Shifting the end angle by a full turn keeps the sweep within pi either way, so the arc
        // takes the short way round.
        if (a1 - a0 > pi)
            a1 -= 6.283185307179586;
        else if (a1 - a0 < -pi)
            a1 += 6.283185307179586;
        const double sweep = a1 - a0;
        uint64_t k = arc_segment_count(sweep, r);
        // Counts below 3 become 2, so only the two tangent points are kept, joined by a chord;
        // this also keeps k - 1 from being zero in the division below.
        if (k < 3) k = 2;
        for (uint64_t q = 0; q < k; ++q) {
            const double angle = (static_cast<double>(q) * sweep) / static_cast<double>(k - 1) + a0;
            result.push_back({std::llround(std::cos(angle) * r + m[0]),
                              std::llround(std::sin(angle) * r + m[1])});
        }
    }
    // When the radius was clamped to half an edge, neighbouring arcs meet at that edge's midpoint
    // and give the same point twice.
    remove_repeated_vertices(result);
    ring = std::move(result);
}

void Polygon::fillet(int64_t radius, ErrorHandler& error) {
    if (radius <= 0) return;
    // The copies are taken before any change, so a failed hole rebuild can restore the polygon
    // exactly.
    const Ring kept_outer = vertices;
    fillet_ring(vertices, static_cast<double>(radius));
    if (!holes.empty()) {
        const std::vector<Ring> kept_holes = holes;
        for (Ring& hole : holes) fillet_ring(hole, static_cast<double>(radius));
        clear_caches();
        // Filleted holes may overlap each other or the outer ring, so normalize rebuilds them; on
        // failure both the outer ring and the holes are restored.
        if (!normalize()) {
            vertices = kept_outer;
            holes = kept_holes;
            clear_caches();
            error.report(ErrorHandler::warning,
                         "Fillet radius invalidated polygon holes; polygon unchanged.");
            return;
        }
    }
    // snap_to_grid also clears the caches, which covers the path without holes.
    snap_to_grid();
}

void ring_boundary_segments(const Ring& ring, bool skip_collinear, double angle,
                            std::vector<Segment>& segments) {
    const std::size_t n = ring.size();
    if (n == 0) return;
    // Without a positive angle, the threshold 2 lies above any dot product of unit vectors, so
    // every vertex that is not skipped is a corner. Otherwise a vertex is a corner when the cosine
    // of its turn is at most cos(angle).
    const double threshold = angle > 0 ? std::cos(angle * (pi / 180.0)) : 2.0;
    auto unit = [](Vector2d d) {
        const double l = std::hypot(d[0], d[1]);
        // A zero-length edge from a repeated point stays a zero vector and gives a dot product of
        // 0.
        return l < 1e-16 ? d : d / l;
    };
    // The marks are 0 for a skipped collinear vertex, 1 for a corner and -1 for a vertex that
    // bends less than the angle.
    std::vector<int> marks(n, 0);
    for (std::size_t j = 0; j < n; ++j) {
        const Vector2i& a = ring[(j + n - 1) % n];
        const Vector2i& c = ring[j];
        const Vector2i& b = ring[(j + 1) % n];
        if (skip_collinear && collinear(a, c, b)) {
            marks[j] = 0;
            continue;
        }
        const double d = dot(unit(difference(c, a)), unit(difference(b, c)));
        marks[j] = threshold >= d ? 1 : -1;
    }
    std::size_t first = n;
    for (std::size_t j = 0; j < n; ++j)
        if (marks[j] != 0) {
            first = j;
            break;
        }
    if (first == n) return;
    std::size_t current = first;
    do {
        std::size_t next = (current + 1) % n;
        while (marks[next] == 0) next = (next + 1) % n;
        // A stretch is emitted only between two consecutive corners, with 0 marks passed over. A
        // -1 vertex drops both stretches that touch it: with angle 45, neither edge meeting a 10
        // degree bend is listed.
        if (marks[current] == 1 && marks[next] == 1)
            segments.emplace_back(ring[current], ring[next]);
        current = next;
    } while (current != first);
}

std::vector<Segment> Polygon::boundary_segments(bool skip_collinear, double angle) const {
    std::vector<Segment> segments;
    // Either branch gives at most one segment per vertex, so this reserve is an upper bound.
    segments.reserve(vertex_count());
    auto every_edge = [&segments](const Ring& ring) {
        if (ring.empty()) return;
        // Starting from the last point emits the closing edge first; a one-point ring gives one
        // segment from the point to itself.
        const Vector2i* previous = &ring.back();
        for (const Vector2i& p : ring) {
            segments.emplace_back(*previous, p);
            previous = &p;
        }
    };
    if (angle > 0 || skip_collinear) {
        ring_boundary_segments(vertices, skip_collinear, angle, segments);
        for (const Ring& hole : holes)
            ring_boundary_segments(hole, skip_collinear, angle, segments);
    } else {
        every_edge(vertices);
        for (const Ring& hole : holes) every_edge(hole);
    }
    return segments;
}

}  // namespace ostra
