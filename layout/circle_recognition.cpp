#include "layout/circle_recognition.hpp"

#include <algorithm>
#include <limits>
#include <numbers>

#include "core/config_data.hpp"
#include "geometry/arc_sampling.hpp"
#include "geometry/circle.hpp"
#include "geometry/grid.hpp"
#include "layout/group_keys.hpp"

namespace ostra::layout {

namespace {

constexpr int64_t int64_max = std::numeric_limits<int64_t>::max();
constexpr int64_t int64_min = std::numeric_limits<int64_t>::min();

// Recent ring shapes kept, by hash.
constexpr std::size_t kept_shapes = 256;

bool bounds_fit(const Vector2i& center, int64_t radius) {
    ErrorHandler scratch;
    return circle_bounds_fit(center[0], center[1], radius, scratch);
}

// The circle with centre and radius rounded to the grid, when that is another circle (with a
// positive radius, within the coordinate range) to try.
bool circle_on_grid(const Vector2i& center, int64_t radius, int64_t grid, Vector2i& on_grid,
                    int64_t& radius_on_grid) {
    if (grid <= 1 || radius > int64_max - grid || center[0] > int64_max - grid ||
        center[0] < int64_min + grid || center[1] > int64_max - grid ||
        center[1] < int64_min + grid)
        return false;
    on_grid = snap_point(center, grid);
    radius_on_grid = snap_coordinate(radius, grid);
    return (on_grid != center || radius_on_grid != radius) && radius_on_grid > 0 &&
           bounds_fit(on_grid, radius_on_grid);
}

// circle_outline_is_ring through the circle's own outline.
bool sampled_outline_is_ring(const std::vector<Vector2i>& ring, const Vector2i& center,
                             int64_t radius) {
    const uint64_t n = ring.size();
    Circle circle(Vector2i{radius, radius}, Vector2i{0, 0}, center, Vector2d{0.0, 0.0}, 0.0, 0);
    circle.set_min_evals(static_cast<int32_t>(n));
    const std::vector<Vector2i> sampled = std::move(circle.outline().vertices);
    if (sampled.size() != n) return false;
    uint64_t start = 0;
    while (start < n && sampled[start] != ring[0]) ++start;
    if (start == n) return false;
    bool same = true;
    for (uint64_t i = 0, j = start; i < n && same; ++i, j = j + 1 == n ? 0 : j + 1)
        same = sampled[j] == ring[i];
    if (same) return true;
    for (uint64_t i = 0, j = start; i < n; ++i, j = j == 0 ? n - 1 : j - 1)
        if (sampled[j] != ring[i]) return false;
    return true;
}

// Hash of the vertex count and of a few vertices less the first one: enough to tell the shapes of
// a layout apart, while the full comparison stays the only pass over the ring.
uint64_t relative_hash(const std::vector<Vector2i>& ring) {
    const std::size_t n = ring.size();
    const Vector2i& o = ring[0];
    uint64_t h = n * 0x9E3779B97F4A7C15ull;
    for (std::size_t i : {std::size_t(1), std::size_t(2), n / 2, n - 1}) {
        const uint64_t dx = static_cast<uint64_t>(ring[i][0]) - static_cast<uint64_t>(o[0]);
        const uint64_t dy = static_cast<uint64_t>(ring[i][1]) - static_cast<uint64_t>(o[1]);
        h = (h ^ dx) * 0x100000001B3ull;
        h = (h ^ dy) * 0x100000001B3ull;
    }
    return h ^ (h >> 29);
}

// The ring less its first vertex, false when a difference is not below 2^52 / n in magnitude
// (such rings are not kept).
bool relative_ring(const std::vector<Vector2i>& ring, std::vector<Vector2i>& relative) {
    const Vector2i& o = ring[0];
    const int64_t bound = (int64_t(1) << 52) / static_cast<int64_t>(ring.size());
    relative.resize(ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
        Vector2i& d = relative[i];
        if (__builtin_sub_overflow(ring[i][0], o[0], &d[0]) ||
            __builtin_sub_overflow(ring[i][1], o[1], &d[1]) || d[0] >= bound || d[0] <= -bound ||
            d[1] >= bound || d[1] <= -bound)
            return false;
    }
    return true;
}

bool same_relative(const std::vector<Vector2i>& relative, const std::vector<Vector2i>& ring) {
    if (relative.size() != ring.size()) return false;
    const Vector2i& o = ring[0];
    bool same = true;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        int64_t dx = 0, dy = 0;
        const bool wraps = __builtin_sub_overflow(ring[i][0], o[0], &dx) |
                           __builtin_sub_overflow(ring[i][1], o[1], &dy);
        same &= !wraps && relative[i][0] == dx && relative[i][1] == dy;
    }
    return same;
}

}  // namespace

// The outline is that of ellipse_points(radius, radius, n, false) moved to the centre, snapped
// and cleaned of repeated vertices. When the ring has the point count that sampling gives (no
// more vertices than the radius needs) its points are compared one at a time, as they are made,
// from the first that equals the ring's first vertex: the ring has no repeated vertex, so a
// complete match also shows that the outline has none (and keeps all its points).
bool circle_outline_is_ring(const std::vector<Vector2i>& ring, const Vector2i& center,
                            int64_t radius) {
    const uint64_t n = ring.size();
    const double r = static_cast<double>(radius);
    const double* cos = nullptr;
    const double* sin = nullptr;
    if (n >= 3 && arc_segment_count(2.0 * std::numbers::pi, r) <= n)
        ostra::detail::ring_angle_table(n, cos, sin);
    if (!cos) return sampled_outline_is_ring(ring, center, radius);
    const int64_t grid = current_grid();
    auto point = [&](uint64_t j) {
        return snap_point({ostra::detail::round_half_away(cos[j] * r) + center[0],
                           ostra::detail::round_half_away(sin[j] * r) + center[1]},
                          grid);
    };
    uint64_t start = 0;
    while (start < n && point(start) != ring[0]) ++start;
    if (start == n) return false;
    for (uint64_t i = 0; i < n; ++i)
        if (ring[i] == ring[i == 0 ? n - 1 : i - 1]) return false;
    bool same = true;
    for (uint64_t i = 1, j = start + 1; i < n && same; ++i, ++j) same = point(j % n) == ring[i];
    if (same) return true;
    for (uint64_t i = 1, j = start + n - 1; i < n; ++i, --j)
        if (point(j % n) != ring[i]) return false;
    return true;
}

CircleRecognizer::CircleRecognizer() : shapes(kept_shapes) {}

bool CircleRecognizer::recognise_directly(const std::vector<Vector2i>& ring, Vector2i& center,
                                          int64_t& radius) {
    if (!fit_circle(ring, radius, center)) return false;
    if (radius > 0 && bounds_fit(center, radius) && circle_outline_is_ring(ring, center, radius))
        return true;
    Vector2i on_grid;
    int64_t radius_on_grid = 0;
    if (!circle_on_grid(center, radius, current_grid(), on_grid, radius_on_grid) ||
        !circle_outline_is_ring(ring, on_grid, radius_on_grid))
        return false;
    center = on_grid;
    radius = radius_on_grid;
    return true;
}

bool CircleRecognizer::recognise(const std::vector<Vector2i>& ring, Vector2i& center,
                                 int64_t& radius) {
    const std::size_t n = ring.size();
    const int64_t tolerance = current_tolerance();
    const int64_t grid = current_grid();
    if (n < 5 || tolerance <= 0) return false;
    const uint64_t hash = relative_hash(ring);
    // Two places per hash, so that two frequent shapes on one place do not take turns there.
    const std::size_t places = shapes.size() / 2;
    Shape* pair = &shapes[2 * (hash % places)];
    auto kept = [&](const Shape& s) {
        return s.filled && s.hash == hash && s.tolerance == tolerance && s.grid == grid &&
               same_relative(s.relative, ring);
    };
    const int way = kept(pair[0]) ? 0 : kept(pair[1]) ? 1 : -1;
    Shape& shape = pair[way >= 0 ? way : pair[0].recent ? 1 : 0];
    pair[0].recent = &shape == &pair[0];
    pair[1].recent = &shape == &pair[1];
    if (way < 0) {
        shape.filled = false;
        if (!relative_ring(ring, shape.relative)) return recognise_directly(ring, center, radius);
        shape.filled = true;
        shape.hash = hash;
        shape.tolerance = tolerance;
        shape.grid = grid;
        shape.too_few_vertices = ostra::detail::too_few_for_extent(ring, tolerance);
        if (!shape.too_few_vertices) shape.fit = ostra::detail::fit_ring(ring);
        shape.tested = false;
    }
    if (shape.too_few_vertices) return false;

    // fit_circle, with the fit of the shape placed at this ring's first vertex.
    const Vector2i& origin = ring[0];
    double fitted_radius = 0;
    Vector2i offset{0, 0};
    switch (ostra::detail::place_ring_fit(shape.fit, origin, fitted_radius, offset[0], offset[1])) {
        case ostra::detail::FitAnswer::refused:
            return false;
        case ostra::detail::FitAnswer::open:
            return recognise_directly(ring, center, radius);
        case ostra::detail::FitAnswer::fitted:
            break;
    }
    const __int128 cx = __int128(origin[0]) + offset[0];
    const __int128 cy = __int128(origin[1]) + offset[1];
    if (!(fitted_radius > 0) || cx < int64_min || cx > int64_max || cy < int64_min ||
        cy > int64_max)
        return false;
    radius = static_cast<int64_t>(fitted_radius);
    center = {static_cast<int64_t>(cx), static_cast<int64_t>(cy)};
    if (!shape.tested || shape.radius != radius || shape.center != offset) {
        shape.tested = true;
        shape.radius = radius;
        shape.center = offset;
        shape.tests_hold = ostra::detail::circle_tests_hold(shape.relative, {0, 0}, radius,
                                                            offset, tolerance, grid);
        shape.fitted_outline = -1;
        shape.grid_outline = -1;
    }
    if (!shape.tests_hold) return false;
    return outline_of_shape(ring, shape, grid, center, radius);
}

// The outline steps of recognise_directly for a ring of the shape at `origin`, whose fitted
// centre and radius are given. Snapping commutes with moves by multiples of an even grid (away
// from the ends of the coordinate range), so the outline of the shape's circle decides for every
// such copy; otherwise the ring is compared as it lies.
bool CircleRecognizer::outline_of_shape(const std::vector<Vector2i>& ring, Shape& shape,
                                        int64_t grid, Vector2i& center, int64_t& radius) {
    const Vector2i& origin = ring[0];
    constexpr int64_t reach = int64_t(1) << 61;
    const bool moves_with_grid =
        (grid <= 1 || (grid % 2 == 0 && origin[0] % grid == 0 && origin[1] % grid == 0)) &&
        radius < reach && center[0] < reach && center[0] > -reach && center[1] < reach &&
        center[1] > -reach;
    auto outline = [&](int8_t& known, const Vector2i& relative_center, int64_t r) {
        if (!moves_with_grid) return circle_outline_is_ring(ring, relative_center + origin, r);
        if (known < 0) known = circle_outline_is_ring(shape.relative, relative_center, r);
        return known == 1;
    };
    if (bounds_fit(center, radius) && outline(shape.fitted_outline, shape.center, radius))
        return true;
    Vector2i on_grid;
    int64_t radius_on_grid = 0;
    if (!circle_on_grid(center, radius, grid, on_grid, radius_on_grid)) return false;
    const Vector2i relative = on_grid - origin;
    if (shape.grid_center != relative || shape.grid_radius != radius_on_grid) {
        shape.grid_center = relative;
        shape.grid_radius = radius_on_grid;
        shape.grid_outline = -1;
    }
    if (!outline(shape.grid_outline, relative, radius_on_grid)) return false;
    center = on_grid;
    radius = radius_on_grid;
    return true;
}

}  // namespace ostra::layout
