/*
 * Computes 2-D convex hulls of integer points, mainly through Qhull. Points go to Qhull converted
 * by to_micrometres, and its vertices are mapped back by point id, so the hull holds exact input
 * points. When Qhull fails on flat input, the result is the two ends of the line. Any other Qhull
 * failure falls back to an exact integer monotone chain. convex_hull returns very small inputs
 * unchanged and halves inputs too large for Qhull's int ids. Each Qhull call builds and frees its
 * own qhT state.
 */
#include "geometry/convex_hull.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "core/units.hpp"

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

namespace ostra {

namespace {

// Largest point count handed to Qhull in one call (its point ids are ints).
constexpr size_t qhull_max_points = 2147483631;

// Twice the signed area of triangle o, a, b, with products taken in 128 bits; it is positive for a
// left turn. For example, o=(0,0), a=(1,0), b=(0,1) gives 1.
__int128 turn(const Vector2i& o, const Vector2i& a, const Vector2i& b) {
    return static_cast<__int128>(a.x() - o.x()) * (b.y() - o.y()) -
           static_cast<__int128>(a.y() - o.y()) * (b.x() - o.x());
}

// Exact hull in integer arithmetic (monotone chain), counter-clockwise, collinear points
// dropped: the answer when Qhull fails for a reason other than flat input.
std::vector<Vector2i> exact_hull(const Vector2i* first, const Vector2i* last) {
    std::vector<Vector2i> sorted(first, last);
    std::sort(sorted.begin(), sorted.end());
    // Duplicates are removed so that equal points cannot make zero-length edges; fewer than 3
    // distinct points come back as they are.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (sorted.size() < 3) return sorted;
    std::vector<Vector2i> hull(2 * sorted.size());
    size_t k = 0;
    for (const Vector2i& p : sorted) {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], p) <= 0) --k;
        hull[k++] = p;
    }
    // The upper chain starts from the second-to-last point. Popping stops at lower, so the lower
    // chain already built is never touched.
    for (size_t i = sorted.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && turn(hull[k - 2], hull[k - 1], sorted[i]) <= 0) --k;
        hull[k++] = sorted[i];
    }
    // The upper chain ends on the first point again, and dropping it leaves each vertex once. For
    // example, the unit square gives (0,0),(1,0),(1,1),(0,1).
    hull.resize(k - 1);
    return hull;
}

// True when all points lie on one line (or coincide), tested exactly.
bool collinear(const Vector2i* first, const Vector2i* last) {
    const Vector2i* a = first;
    // b is the first point different from a; if every point equals a, the input is one point.
    const Vector2i* b = std::find_if(first, last, [&](const Vector2i& p) { return p != *a; });
    if (b == last) return true;
    for (const Vector2i* p = b; p != last; ++p)
        if (turn(*a, *b, *p) != 0) return false;
    return true;
}

// The two ends of the line that flat input lies on, lowest x first.
std::vector<Vector2i> line_ends(const Vector2i* first, const Vector2i* last) {
    int64_t min_x = first->x(), max_x = first->x(), min_y = first->y(), max_y = first->y();
    for (const Vector2i* p = first; p != last; ++p) {
        min_x = std::min(min_x, p->x());
        max_x = std::max(max_x, p->x());
        min_y = std::min(min_y, p->y());
        max_y = std::max(max_y, p->y());
    }
    // On a line the ends are two opposite corners of the bounds. A rising or axis-parallel line
    // passes through (min_x,min_y) or (max_x,max_y); otherwise the line falls. For example,
    // (0,2),(1,1),(2,0) gives (0,2) and (2,0).
    Vector2i low{min_x, min_y}, high{max_x, max_y};
    if (std::find(first, last, low) != last || std::find(first, last, high) != last)
        return {low, high};
    return {Vector2i{min_x, max_y}, Vector2i{max_x, min_y}};
}

std::vector<Vector2i> qhull_hull(const Vector2i* first, const Vector2i* last) {
    size_t n = static_cast<size_t>(last - first);
    std::vector<coordT> coordinates(2 * n);
    for (size_t i = 0; i < n; ++i) {
        coordinates[2 * i] = to_micrometres(first[i].x());
        coordinates[2 * i + 1] = to_micrometres(first[i].y());
    }

    std::vector<Vector2i> hull;
    auto state = std::make_unique<qhT>();
    qhT* qh = state.get();
    QHULL_LIB_CHECK
    qh_zero(qh, stderr);
    // qh_new_qhull takes a non-const char*, hence a writable array.
    char options[] = "qhull";
    // n fits an int because convex_hull splits any larger input before it gets here.
    int code = qh_new_qhull(qh, 2, static_cast<int>(n), coordinates.data(), False, options, nullptr,
                            stderr);
    if (code == 0) {
        // Walking the 2-d facets yields each hull vertex once, counter-clockwise. The vertices
        // are mapped back to the input points by id, so the hull holds exact input points.
        hull.reserve(static_cast<size_t>(qh->num_vertices));
        facetT* facet = qh->facet_list;
        // The loop stops after num_vertices steps or at a null facet, whichever comes first.
        for (int i = 0; i < qh->num_vertices && facet; ++i) {
            vertexT* vertex = nullptr;
            facet = qh_nextfacet2d(facet, &vertex);
            int id = qh_pointid(qh, vertex->point);
            // Ids outside the input are skipped rather than indexed.
            if (id >= 0 && static_cast<size_t>(id) < n) hull.push_back(first[id]);
        }
    } else if (code == qh_ERRsingular && collinear(first, last)) {
        hull = line_ends(first, last);
    } else {
        hull = exact_hull(first, last);
    }

    // Qhull's memory is released on every path, after the hull has been copied into exact points.
    int current_long = 0, total_long = 0;
    qh_freeqhull(qh, !qh_ALL);
    qh_memfreeshort(qh, &current_long, &total_long);
    if (current_long || total_long)
        std::fprintf(stderr,
                     "Qhull internal warning: did not free %d bytes of long memory (%d pieces)\n",
                     total_long, current_long);
    return hull;
}

}  // namespace

std::vector<Vector2i> convex_hull(const Vector2i* first, const Vector2i* last) {
    size_t n = static_cast<size_t>(last - first);
    // Three or fewer points are returned as given, without removing repeats or collinear points.
    if (n <= 3) return std::vector<Vector2i>(first, last);
    if (n > qhull_max_points) {
        // Each half's hull is far smaller than the half, so the joined hull points can be hulled
        // again in one Qhull call.
        const Vector2i* middle = first + n / 2;
        std::vector<Vector2i> joined = convex_hull(first, middle);
        std::vector<Vector2i> second = convex_hull(middle, last);
        joined.insert(joined.end(), second.begin(), second.end());
        return convex_hull(joined.data(), joined.data() + joined.size());
    }
    return qhull_hull(first, last);
}

std::vector<Vector2i> convex_hull_of_vector(const std::vector<Vector2i>& points) {
    return convex_hull(points.data(), points.data() + points.size());
}

// Only each polygon's outer vertices are gathered; holes cannot lie outside them.
Polygon convex_hull_polygon(const std::vector<std::shared_ptr<Polygon>>& polygons) {
    std::vector<Vector2i> points;
    for (const auto& polygon : polygons)
        points.insert(points.end(), polygon->vertices.begin(), polygon->vertices.end());
    return Polygon(convex_hull_of_vector(points));
}

}  // namespace ostra
