/*
 * Answers point-in-polygon tests and takes axis-aligned cross-sections. point_in_ring is the exact
 * winding test behind contains_point and point_in_holes, which first check the cached boxes. slice
 * normalises a copy of the rings; slice_normalized then takes the outer ring's intervals from
 * ring_cross_section and cuts the hole intervals out of them. Each interval is a Vector2i of start
 * and end on the other axis.
 */
#include <algorithm>
#include <cmath>
#include <sstream>

#include "geometry/exact.hpp"
#include "geometry/point_list.hpp"
#include "geometry/polygon.hpp"

namespace ostra {

bool point_in_ring(const Vector2i& point, std::span<const Vector2i> ring) {
    if (ring.empty()) return false;
    // The last vertex is checked here because the first pass of the loop uses it only as the
    // previous point q.
    if (point == ring.back()) return true;
    const int64_t px = point[0];
    const int64_t py = point[1];
    int64_t winding = 0;
    const Vector2i* q = &ring.back();
    for (const Vector2i& r : ring) {
        if (r[1] == py) {
            if (r[0] == px) return true;
            // The point lies on a horizontal edge, strictly between its ends.
            if ((*q)[1] == py &&
                (((*q)[0] < px && px < r[0]) || (r[0] < px && px < (*q)[0])))
                return true;
        }
        // An edge counts only when exactly one of its ends is below the point's line, so a vertex
        // on that line is not counted twice.
        if (((*q)[1] < py) != (r[1] < py)) {
            const bool upward = (*q)[1] < r[1];
            const int64_t step = upward ? 1 : -1;
            // When both ends lie to the right, the crossing is right of the point and counts
            // without further arithmetic; when both lie to the left, it counts nothing.
            if ((*q)[0] >= px && r[0] > px) {
                winding += step;
            } else if (!((*q)[0] < px && r[0] <= px)) {
                // Otherwise the side comes from two products of the widened differences q - point
                // and r - point; zero means the point lies on the edge.
                const int d = detail::product_difference_sign(
                    detail::wide_difference((*q)[0], px), detail::wide_difference(r[1], py),
                    detail::wide_difference(r[0], px), detail::wide_difference((*q)[1], py));
                if (d == 0) return true;
                if ((d > 0) == upward) winding += step;
            }
        }
        q = &r;
    }
    // For the square (0,0),(10,0),(10,10),(0,10) and point (5,5), only the right edge crosses,
    // upward and wholly to the right, so winding is 1.
    return winding != 0;
}

bool Polygon::point_in_holes(const Vector2i& point) const {
    // Each hole's box is tested first. An empty hole's zero box can contain (0,0), but
    // point_in_ring returns false for an empty ring.
    const std::vector<Box> boxes = bounds_of_holes();
    for (std::size_t i = 0; i < holes.size(); ++i)
        if (boxes[i].contains(point) && point_in_ring(point, holes[i])) return true;
    return false;
}

bool Polygon::contains_point(const Vector2i& point, bool outer_only) const {
    if (!bounds().contains(point)) return false;
    if (!point_in_ring(point, vertices)) return false;
    if (outer_only) return true;
    return !point_in_holes(point);
}

namespace {

void report_inconsistency(const Ring& ring, ErrorHandler& error) {
    std::ostringstream text;
    text << "Inconsistency detected in cross-section results for polygonal ring ";
    detail::write_point_list(text, detail::to_micrometres(ring));
    error.set_error(text.str());
}

}  // namespace

std::vector<Vector2i> ring_cross_section(const Ring& ring, uint32_t axis, int64_t position,
                                         bool is_hole, ErrorHandler& error) {
    std::vector<Vector2i> intervals;
    const std::size_t n = ring.size();
    // Fewer than 3 points, or an axis other than 0 or 1, give no intervals.
    if (n < 3 || axis > 1) return intervals;
    const uint32_t other = 1 - axis;
    // along is a point's signed distance from the line on the chosen axis.
    auto along = [&](const Vector2i& p) { return detail::wide_difference(p[axis], position); };

    std::vector<int64_t> up;
    std::vector<int64_t> down;
    // Each step looks at the edge s to e and at the point after it, so every vertex e is judged
    // with both of its neighbours.
    for (std::size_t i = 0; i < n; ++i) {
        const Vector2i& s = ring[(i + n - 2) % n];
        const Vector2i& e = ring[(i + n - 1) % n];
        const Vector2i& next = ring[i];
        const __int128 g = along(s);
        const __int128 h = along(e);
        const __int128 m = along(next);
        // A strict crossing is interpolated on the other axis. It goes to up when the ring moves
        // toward larger axis values (g < 0).
        if ((g < 0 && h > 0) || (g > 0 && h < 0)) {
            const double gd = static_cast<double>(g);
            const double hd = static_cast<double>(h);
            const double k = 1.0 / static_cast<double>(h - g);
            const int64_t crossing = std::llround(static_cast<double>(s[other]) * (hd * k) -
                                                  static_cast<double>(e[other]) * (gd * k));
            (g < 0 ? up : down).push_back(crossing);
            continue;
        }
        // From here e lies on the line. It adds an entry only when the tests on its neighbours
        // find the ring passing across; touching the line and turning back adds nothing.
        if (h != 0) continue;
        const int64_t f = e[other];
        const int64_t l = next[other];
        const int64_t a = s[other];
        if (g < 0) {
            if (m > 0 || (m == 0 && l >= f)) up.push_back(f);
        } else if (g > 0) {
            if (m < 0 || (m == 0 && l <= f)) down.push_back(f);
        } else {
            if (a >= f && m > 0)
                up.push_back(f);
            else if (a <= f && m < 0)
                down.push_back(f);
        }
    }

    bool reported = false;
    // Unequal counts are reported, but the pairing still runs.
    if (up.size() != down.size()) {
        report_inconsistency(ring, error);
        reported = true;
    }
    // On a counter-clockwise outer ring, crossings toward larger x lie at the low end of a
    // vertical line, so up holds the starts for axis 0; axis 1 or a clockwise hole swaps the
    // roles. The square (0,0),(10,0),(10,10),(0,10) at axis 0, position 5 gives up = [0], down =
    // [10] and the interval (0,10).
    const bool swap = (axis == 1) != is_hole;
    std::vector<int64_t>& starts = swap ? down : up;
    std::vector<int64_t>& ends = swap ? up : down;
    std::sort(starts.begin(), starts.end());
    std::sort(ends.begin(), ends.end());

    std::size_t i = 0;
    std::size_t j = 0;
    while (i < starts.size() && j < ends.size()) {
        const int64_t a = starts[i];
        const int64_t z = ends[j];
        // Sorted starts and ends are paired in order. Zero-length pairs are dropped, and an
        // interval starting at or before the previous end extends it.
        if (z >= a) {
            if (z > a) {
                if (!intervals.empty() && a <= intervals.back()[1])
                    intervals.back()[1] = z;
                else
                    intervals.push_back({a, z});
            }
            ++i;
            ++j;
        } else {
            if (!reported) {
                report_inconsistency(ring, error);
                reported = true;
            }
            ++j;
        }
    }
    return intervals;
}

std::vector<Vector2i> Polygon::slice(uint32_t axis, int64_t position, ErrorHandler& error) {
    if (axis > 1) return {};
    // A query: the cross-section is taken from a normalised copy of the rings.
    Polygon work;
    work.vertices = vertices;
    work.holes = holes;
    if (!work.normalize()) return {};
    return work.slice_normalized(axis, position, error);
}

std::vector<Vector2i> Polygon::slice_normalized(uint32_t axis, int64_t position,
                                                ErrorHandler& error) const {
    const Box box = bounds();
    // A line outside the bounds meets nothing.
    if (position < box.min[axis] || position > box.max[axis]) return {};
    std::vector<Vector2i> result = ring_cross_section(vertices, axis, position, false, error);
    // With no outer intervals, there is nothing for the holes to cut.
    if (result.empty()) return result;
    for (const Ring& hole : holes) {
        for (const Vector2i& cut : ring_cross_section(hole, axis, position, true, error)) {
            const int64_t hs = cut[0];
            const int64_t he = cut[1];
            for (std::size_t k = 0; k < result.size(); ++k) {
                const int64_t rs = result[k][0];
                const int64_t re = result[k][1];
                // Only the first result interval that wholly contains the hole interval is cut. A
                // split appends its right part at the end, so the result is not kept sorted.
                if (!(rs <= hs && he <= re)) continue;
                if (rs == hs && re == he) {
                    result.erase(result.begin() + static_cast<std::ptrdiff_t>(k));
                } else if (rs == hs) {
                    result[k] = {he, re};
                } else {
                    result[k] = {rs, hs};
                    if (he != re) result.push_back({he, re});
                }
                break;
            }
        }
    }
    return result;
}

}  // namespace ostra
