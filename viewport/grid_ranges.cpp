/*
 * Finds which columns and rows of a repeated placement can overlap a query box, in constant time.
 * regular_grid_ranges converts the origin and steps from database units to micrometres. It then
 * takes one of three paths: it solves each axis alone through axis_index_range, handles a single
 * line of instances by slab intersection, or maps the corners of the allowed offset box through
 * the inverse step matrix. clamp_interval turns the real bounds of the last two paths into
 * inclusive index ranges.
 */
#include "viewport/grid_ranges.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/units.hpp"

namespace ostra {

namespace {

// Lets a bound that is only a rounding error past an integer keep that integer, so a lower bound
// of 2.0000000001 still yields index 2.
constexpr double index_tolerance = 1e-9;

// Clamps a real index interval to [0, n - 1] with the index tolerance.
IndexRange clamp_interval(double lower, double upper, uint32_t n) {
    // The negated comparisons also reject NaN bounds.
    if (n == 0 || !(upper >= 0.0) || !(lower <= static_cast<double>(n) - 1.0)) return {};
    const double f = std::max(std::ceil(lower - index_tolerance), 0.0);
    const double l = std::min(std::floor(upper + index_tolerance), static_cast<double>(n) - 1.0);
    if (f > l) return {};
    return {static_cast<int64_t>(f), static_cast<int64_t>(l)};
}

}  // namespace

IndexRange axis_index_range(uint32_t count, double query_min, double query_max, double origin,
                            double box_min, double box_max, double step) {
    if (count == 0) return {};
    // With a zero step or a single instance, every instance sits at the origin, so either all of
    // them meet the query or none does.
    if (step == 0.0 || count == 1) {
        if (box_min + origin <= query_max && origin + box_max >= query_min)
            return {0, static_cast<int64_t>(count) - 1};
        return {};
    }
    // Mirrors the grid so the last instance becomes the origin with a positive step; each index k
    // of the mirrored result maps back to count - 1 - k.
    if (step < 0.0) {
        const IndexRange r = axis_index_range(count, query_min, query_max,
                                              origin + (count - 1.0) * step, box_min, box_max,
                                              -step);
        if (r.empty()) return {};
        return {static_cast<int64_t>(count) - 1 - r.last, static_cast<int64_t>(count) - 1 - r.first};
    }
    const double n = static_cast<double>(count);
    // Example: origin 0, box [0, 1], step 2 and query [3, 6] give first = ceil(2/2) = 1 and last =
    // floor(6/2) = 3.
    double first = std::ceil((query_min - origin - box_max) / step);
    double last = std::floor((query_max - origin - box_min) / step);
    if (std::isnan(first) || std::isnan(last)) return {};
    // Clamping before the cast keeps infinite bounds within int64_t, and a first of n still yields
    // an empty range.
    if (first >= n) first = n;
    if (first <= 0.0) first = 0.0;
    if (last >= n) last = n - 1.0;
    if (last < 0.0) last = -1.0;
    if (first > last) return {};
    return {static_cast<int64_t>(first), static_cast<int64_t>(last)};
}

bool regular_grid_ranges(const ViewportPlacement& p, const BoxD& query, const BoxD& instance,
                         IndexRange& columns, IndexRange& rows) {
    if (p.repetition_kind != 0) return false;
    constexpr double um = database_units_per_micrometre;
    const double ox = p.grid_origin.x / um, oy = p.grid_origin.y / um;
    const double cx = p.column_step.x / um, cy = p.column_step.y / um;
    const double rx = p.row_step.x / um, ry = p.row_step.y / um;
    if (axis_aligned_integral_grid(p)) {
        columns = axis_index_range(p.columns, query.x0, query.x1, ox, instance.x0, instance.x1, cx);
        rows = axis_index_range(p.rows, query.y0, query.y1, oy, instance.y0, instance.y1, ry);
        return true;
    }
    // Offsets from the grid origin at which an instance box touches the query.
    const BoxD d{query.x0 - instance.x1 - ox, query.y0 - instance.y1 - oy,
                 query.x1 - instance.x0 - ox, query.y1 - instance.y0 - oy};
    auto line = [&](double sx, double sy, uint32_t n) -> IndexRange {
        double lower = 0.0, upper = static_cast<double>(n) - 1.0;
        const double s[2] = {sx, sy};
        const double lo[2] = {d.x0, d.y0}, hi[2] = {d.x1, d.y1};
        for (int a = 0; a < 2; ++a) {
            // A zero step component never moves instances along that axis, so offset 0 must lie
            // inside that slab.
            if (s[a] == 0.0) {
                if (!(lo[a] <= 0.0 && 0.0 <= hi[a])) return {};
                continue;
            }
            const double t1 = lo[a] / s[a], t2 = hi[a] / s[a];
            lower = std::max(lower, std::min(t1, t2));
            upper = std::min(upper, std::max(t1, t2));
        }
        return clamp_interval(lower, upper, n);
    };
    if (p.rows == 1) {
        columns = line(cx, cy, p.columns);
        rows = {0, 0};
        return true;
    }
    if (p.columns == 1) {
        columns = {0, 0};
        rows = line(rx, ry, p.rows);
        return true;
    }
    const double det = cx * ry - cy * rx;
    const double w = std::max({std::fabs(cx), std::fabs(cy), std::fabs(rx), std::fabs(ry), 1.0});
    // The threshold scales with the square of the largest step component, which is at least 1, and
    // a NaN determinant also fails it.
    if (!(std::fabs(det) > viewport_singular_determinant * w * w)) return false;
    double i0 = std::numeric_limits<double>::infinity(), i1 = -i0, j0 = i0, j1 = -i0;
    const double xs[4] = {d.x0, d.x1, d.x1, d.x0}, ys[4] = {d.y0, d.y0, d.y1, d.y1};
    for (int k = 0; k < 4; ++k) {
        // Cramer's rule solves corner = i·column_step + j·row_step for each corner; the bounding
        // box of the four (i, j) pairs may include extra instances.
        const double i = (ry * xs[k] - rx * ys[k]) / det;
        const double j = (cx * ys[k] - cy * xs[k]) / det;
        i0 = std::min(i0, i), i1 = std::max(i1, i), j0 = std::min(j0, j), j1 = std::max(j1, j);
    }
    columns = clamp_interval(i0, i1, p.columns);
    rows = clamp_interval(j0, j1, p.rows);
    return true;
}

}  // namespace ostra
