#include "geometry/detail/touching_rings.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace ostra::detail {

namespace {

bool point_less(const Vector2i& a, const Vector2i& b) {
    return a.x() != b.x() ? a.x() < b.x() : a.y() < b.y();
}

// The ring cut at its repeated points into loops that repeat none: walking the ring, a point
// met again closes the loop walked since its first visit.
std::vector<Ring> loops_of(const Ring& ring) {
    std::vector<Ring> loops;
    Ring path;
    std::map<Vector2i, size_t, decltype(&point_less)> position(&point_less);
    for (const Vector2i& p : ring) {
        const auto found = position.find(p);
        if (found == position.end()) {
            position.emplace(p, path.size());
            path.push_back(p);
            continue;
        }
        const size_t start = found->second;
        loops.emplace_back(path.begin() + static_cast<std::ptrdiff_t>(start), path.end());
        for (size_t i = start + 1; i < path.size(); ++i) position.erase(path[i]);
        path.resize(start + 1);
    }
    loops.push_back(std::move(path));
    return loops;
}

// True when every point of the hole lies inside or on the outline.
bool holds(const Ring& outline, const Ring& hole) {
    return std::all_of(hole.begin(), hole.end(),
                       [&](const Vector2i& p) { return point_in_ring(p, outline); });
}

}  // namespace

bool ring_repeats_a_point(const Ring& ring) {
    // Two loops of three points sharing one: no shorter ring can touch itself.
    if (ring.size() < 6) return false;
    Ring sorted = ring;
    std::sort(sorted.begin(), sorted.end(), point_less);
    return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

std::vector<RingSet> cut_touching_rings(Ring&& outer, std::vector<Ring>&& holes) {
    std::vector<Ring> outlines, inner;
    // Appends the loops of a ring: those turning as the ring does to `same`, the others to
    // `other`.
    auto sort_loops = [](const Ring& ring, std::vector<Ring>& same, std::vector<Ring>& other) {
        const bool negative = polygon_signed_area(ring).negative;
        for (Ring& loop : loops_of(ring)) {
            const SignedArea area = polygon_signed_area(loop);
            if (area.magnitude == 0) continue;
            (area.negative == negative ? same : other).push_back(std::move(loop));
        }
    };
    sort_loops(outer, outlines, inner);
    for (const Ring& hole : holes) sort_loops(hole, inner, outlines);
    std::vector<RingSet> result(outlines.size());
    std::vector<unsigned __int128> areas(outlines.size());
    for (size_t i = 0; i < outlines.size(); ++i) {
        areas[i] = polygon_signed_area(outlines[i]).magnitude;
        result[i].outer = std::move(outlines[i]);
    }
    for (Ring& hole : inner) {
        size_t best = result.size();
        for (size_t i = 0; i < result.size(); ++i) {
            if ((best == result.size() || areas[i] < areas[best]) && holds(result[i].outer, hole))
                best = i;
        }
        if (best < result.size()) result[best].holes.push_back(std::move(hole));
    }
    return result;
}

}  // namespace ostra::detail
