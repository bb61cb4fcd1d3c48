#include "geometry/detail/boolean_split.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>

#include "core/interrupt.hpp"
#include "geometry/detail/boolean_engine.hpp"
#include "geometry/grid.hpp"

namespace ostra::detail {

namespace {

// Bounds further apart than this (grid steps) never interact in the engine's sweep: it snaps
// an edge only to points inside its bounds or within one step of it.
constexpr int64_t kSafeGap = 2;
// Rounds of alternating x and y splits; enough for layouts, and it bounds the work on
// contrived ones (each round sorts every polygon once).
constexpr int kMaxSplitRounds = 16;
constexpr size_t kMaxCheckedPairsRingSize = 64;
// Coordinates of kept rings stay within ±2^40, so every cross product below fits in 128 bits.
constexpr int64_t kMaxKeptCoordinate = int64_t(1) << 40;

bool far_apart(int64_t low_max, int64_t high_min, int64_t grid) {
    return static_cast<__int128>(snap_steps(high_min, grid)) - snap_steps(low_max, grid) >
           kSafeGap;
}

// Polygons [first, last) to be split along `axis`; `other_gapless` says that no gap along
// the other axis separates them.
struct Range {
    size_t first, last;
    int axis;
    bool other_gapless;
    int rounds;
};

__int128 cross(const Vector2i& origin, const Vector2i& a, const Vector2i& b) {
    return static_cast<__int128>(a.x() - origin.x()) * (b.y() - origin.y()) -
           static_cast<__int128>(a.y() - origin.y()) * (b.x() - origin.x());
}

int sign(__int128 value) { return (value > 0) - (value < 0); }

// True when the vertex lies further than two units from the line through p and q:
// |cross| > 2 (|dx| + |dy|) >= 2 length.
bool far_from_line(const Vector2i& v, const Vector2i& p, const Vector2i& q) {
    const __int128 reach = 2 * (static_cast<__int128>(std::llabs(q.x() - p.x())) +
                                std::llabs(q.y() - p.y()));
    const __int128 c = cross(p, q, v);
    return c > reach || -c > reach;
}

// True when the vertex lies more than two units from the segment: outside its bounds grown by
// two, or further than two from its line.
bool far_from_segment(const Vector2i& v, const Vector2i& p, const Vector2i& q) {
    if (v.x() < std::min(p.x(), q.x()) - kSafeGap || v.x() > std::max(p.x(), q.x()) + kSafeGap ||
        v.y() < std::min(p.y(), q.y()) - kSafeGap || v.y() > std::max(p.y(), q.y()) + kSafeGap)
        return true;
    return far_from_line(v, p, q);
}

// True when every vertex turns the same way, none straight, and the ring winds once (the edges'
// x steps change sign exactly twice around it): a convex ring that cannot cross itself.
bool is_strictly_convex(const Ring& ring) {
    const size_t n = ring.size();
    int turn = 0, x_changes = 0, last_x = 0;
    for (size_t i = 0; i < n; ++i) {
        const Vector2i& a = ring[i];
        const Vector2i& b = ring[(i + 1) % n];
        const int s = sign(cross(a, b, ring[(i + 2) % n]));
        if (s == 0 || (turn != 0 && s != turn)) return false;
        turn = s;
        const int x = (b.x() > a.x()) - (b.x() < a.x());
        if (x == 0) continue;
        if (last_x != 0 && x != last_x) ++x_changes;
        last_x = x;
    }
    // The count above misses the change between the last non-zero step and the first.
    for (size_t i = 0; i < n; ++i) {
        const int x = (ring[(i + 1) % n].x() > ring[i].x()) - (ring[(i + 1) % n].x() < ring[i].x());
        if (x == 0) continue;
        if (x != last_x) ++x_changes;
        break;
    }
    return x_changes == 2;
}

// True when the two segments cross or touch (collinear overlaps included).
bool segments_meet(const Vector2i& a, const Vector2i& b, const Vector2i& c, const Vector2i& d) {
    if (std::max(a.x(), b.x()) < std::min(c.x(), d.x()) ||
        std::max(c.x(), d.x()) < std::min(a.x(), b.x()) ||
        std::max(a.y(), b.y()) < std::min(c.y(), d.y()) ||
        std::max(c.y(), d.y()) < std::min(a.y(), b.y()))
        return false;
    const int d1 = sign(cross(a, b, c)), d2 = sign(cross(a, b, d));
    const int d3 = sign(cross(c, d, a)), d4 = sign(cross(c, d, b));
    if (d1 == 0 || d2 == 0 || d3 == 0 || d4 == 0) return true;  // conservative
    return d1 != d2 && d3 != d4;
}

bool greater_vertex(const Vector2i& a, const Vector2i& b) {
    return a.x() != b.x() ? a.x() > b.x() : a.y() > b.y();
}

}  // namespace

std::vector<std::vector<OperandPolygon>> separated_groups(std::vector<OperandPolygon> polygons) {
    std::erase_if(polygons, [](const OperandPolygon& p) {
        size_t size = p.polygon->vertices.size();
        for (const Ring& hole : p.polygon->holes) size = std::max(size, hole.size());
        return size < 2;
    });
    const int64_t grid = engine_grid();
    std::vector<std::vector<OperandPolygon>> groups;
    std::vector<Range> pending;
    if (!polygons.empty()) pending.push_back({0, polygons.size(), 0, false, 0});
    while (!pending.empty()) {
        throw_if_interrupted();
        const Range range = pending.back();
        pending.pop_back();
        std::span<OperandPolygon> items(polygons.data() + range.first, range.last - range.first);
        if (items.size() > 1 && range.rounds < kMaxSplitRounds) {
            const int axis = range.axis;
            std::sort(items.begin(), items.end(), [axis](const auto& a, const auto& b) {
                return a.bounds.min.e[axis] < b.bounds.min.e[axis];
            });
            size_t start = 0;
            int64_t reach = items[0].bounds.max.e[axis];
            for (size_t i = 1; i < items.size(); ++i) {
                if (far_apart(reach, items[i].bounds.min.e[axis], grid)) {
                    pending.push_back({range.first + start, range.first + i, 1 - axis, true,
                                       range.rounds + 1});
                    start = i;
                }
                reach = std::max(reach, items[i].bounds.max.e[axis]);
            }
            if (start > 0) {
                pending.push_back({range.first + start, range.last, 1 - axis, true,
                                   range.rounds + 1});
                continue;
            }
            if (!range.other_gapless) {
                pending.push_back({range.first, range.last, 1 - axis, true, range.rounds + 1});
                continue;
            }
        }
        groups.emplace_back(items.begin(), items.end());
    }
    return groups;
}

bool engine_keeps_ring(const Ring& ring) {
    const size_t n = ring.size();
    if (n < 3) return false;
    for (const Vector2i& v : ring) {
        if (std::llabs(v.x()) > kMaxKeptCoordinate || std::llabs(v.y()) > kMaxKeptCoordinate)
            return false;
    }
    if (is_strictly_convex(ring)) {
        // Along a convex ring the distance to an edge's line rises and falls once, so the
        // vertices nearest to the edge among those it does not end are its ends' neighbours.
        for (size_t i = 0; i < n; ++i) {
            const Vector2i& p = ring[i];
            const Vector2i& q = ring[(i + 1) % n];
            if (!far_from_line(ring[(i + 2) % n], p, q) ||
                !far_from_line(ring[(i + n - 1) % n], p, q))
                return false;
        }
        return true;
    }
    if (n > kMaxCheckedPairsRingSize) return false;
    for (size_t i = 0; i < n; ++i) {
        const Vector2i& p = ring[i];
        const Vector2i& q = ring[(i + 1) % n];
        for (size_t j = 0; j < n; ++j) {
            if (j == i || j == (i + 1) % n) continue;
            if (!far_from_segment(ring[j], p, q)) return false;
        }
        // Edges that share no vertex: i + 2 up to the edge before i.
        for (size_t j = i + 2; j < n; ++j) {
            if ((j + 1) % n == i) continue;
            if (segments_meet(p, q, ring[j], ring[(j + 1) % n])) return false;
        }
    }
    return true;
}

Ring engine_form_of_kept_ring(Ring ring) {
    __int128 twice_area = 0;
    for (size_t i = 0; i < ring.size(); ++i)
        twice_area += cross(Vector2i{0, 0}, ring[i], ring[(i + 1) % ring.size()]);
    if (twice_area < 0) std::reverse(ring.begin(), ring.end());
    auto greatest = std::max_element(ring.begin(), ring.end(),
                                     [](const Vector2i& a, const Vector2i& b) {
                                         return greater_vertex(b, a);
                                     });
    std::rotate(ring.begin(), greatest + 1, ring.end());
    return ring;
}

}  // namespace ostra::detail
