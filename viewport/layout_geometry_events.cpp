// Polygon, circle and path events of the viewport scene builder: exact unit scaling, grid
// snapping, circle and rectangle recognition, and outlines of circles and paths.
#include <algorithm>

#include "core/units.hpp"
#include "geometry/arc_sampling.hpp"
#include "geometry/circle.hpp"
#include "geometry/grid.hpp"
#include "geometry/polygon.hpp"
#include "path/path.hpp"
#include "viewport/scene_builder.hpp"

namespace ostra {

namespace {

// Snaps v to the grid g (geometry/grid.hpp). False when the result leaves int64.
bool snap_event_coordinate(int64_t& v, int64_t g) { return snap_coordinate_checked(v, g, v); }

}  // namespace

// The sums are taken in __int128, so cx±r cannot overflow. A centre at INT64_MAX-5 with radius 10
// fails.
bool ViewportSceneBuilder::check_circle_bounds(int64_t cx, int64_t cy, int64_t r) {
    if (fits_int64(__int128(cx) - r) && fits_int64(__int128(cy) - r) &&
        fits_int64(__int128(cx) + r) && fits_int64(__int128(cy) + r))
        return true;
    return fail("layout circle bounds exceed the coordinate range");
}

bool ViewportSceneBuilder::polygon(uint64_t cell, bool is_box, const Layer& layer,
                                   std::vector<layout::LayoutPoint>& points,
                                   const layout::LayoutRepetition& repetition,
                                   const std::shared_ptr<Properties>&, uint64_t position) {
    // The cell index is checked before any point is read.
    if (cell >= cells.size()) return fail("Viewport layout event names an unknown cell.");
    std::vector<Vector2i> vertices = std::move(points);
    // Values scaled by a whole factor that is a multiple of the grid are on the grid already.
    bool on_grid = near_factor_on_grid;
    for (Vector2i& p : vertices) {
        on_grid = on_grid && p.x() >= -near_limit && p.x() <= near_limit &&
                  p.y() >= -near_limit && p.y() <= near_limit;
        if (!scale(p.x(), "layout area coordinate", p.x()) ||
            !scale(p.y(), "layout area coordinate", p.y()))
            return false;
    }
    if (!on_grid)
        for (Vector2i& p : vertices)
            if (!snap_event_coordinate(p.x(), settings.grid) ||
                !snap_event_coordinate(p.y(), settings.grid))
                return fail("layout area snapping exceeds the coordinate range");
    // Repeated vertices are removed from general polygons only; repeats_removed below records
    // this.
    if (!is_box) {
        remove_repeated_vertices(vertices);
        if (vertices.size() < 3) {
            add_warning("layout polygon with fewer than three vertices was skipped");
            return true;
        }
    } else if (vertices.empty()) {
        // A box with no corners has nothing to show; staging it would give a ring of no
        // coordinates.
        add_warning("layout polygon with fewer than three vertices was skipped");
        return true;
    }
    // One event object serves every polygon; each field is set here.
    GeometryEvent& event = polygon_event;
    event.layer_key = viewport_layer_key(layer.layer, layer.datatype);
    event.source_type = 2;
    event.source_value = position;
    event.is_circle = false;
    event.circle_center = {};
    event.circle_radius = 0;
    event.circle_vertex_count = 0;
    int64_t radius = 0;
    Vector2i center{0, 0};
    Box box;
    // Circle fitting is tried only for non-boxes with a positive tolerance. The stored vertex
    // count is capped at INT32_MAX.
    if (!is_box && settings.tolerance > 0 && fit_circle(vertices, radius, center)) {
        if (!check_circle_bounds(center.x(), center.y(), radius)) return false;
        event.source_type = 1;
        event.is_circle = true;
        event.circle_center = {center.x(), center.y()};
        event.circle_radius = radius;
        event.circle_vertex_count = static_cast<int32_t>(
            std::min<size_t>(vertices.size(), static_cast<size_t>(INT32_MAX)));
    } else if (axis_aligned_box(vertices, box)) {
        const __int128 w = __int128(box.max.x()) - box.min.x();
        const __int128 h = __int128(box.max.y()) - box.min.y();
        if (w % 2 == 0 && h % 2 == 0) event.source_type = 0;
    }
    event.vertices = std::move(vertices);
    event.repeats_removed = !is_box;
    const bool added = add_geometry(cell, std::move(event), repetition);
    // The reader fills the same vector for its next element: hand back the storage the staging
    // left (the encoding may have taken it), so that no element needs a new allocation.
    points = std::move(event.vertices);
    points.clear();
    return added;
}

bool ViewportSceneBuilder::circle(uint64_t cell, const Layer& layer, int64_t center_x,
                                  int64_t center_y, uint64_t radius,
                                  const layout::LayoutRepetition& repetition,
                                  const std::shared_ptr<Properties>&, uint64_t position) {
    if (cell >= cells.size()) return fail("Viewport layout event names an unknown cell.");
    int64_t cx, cy, r = 0;
    // The radius is checked against INT64_MAX before the signed cast. Any scaling failure fails
    // the circle.
    if (!scale(center_x, "OASIS circle center", cx) || !scale(center_y, "OASIS circle center", cy) ||
        radius > static_cast<uint64_t>(INT64_MAX) ||
        !scale(static_cast<int64_t>(radius), "OASIS circle radius", r))
        return fail("OASIS circle radius exceeds the supported range");
    if (!check_circle_bounds(cx, cy, r)) return false;
    Circle shape(Vector2i{r, r}, Vector2i{0, 0}, Vector2i{cx, cy}, Vector2d{0.0, 0.0}, 0.0, 0);
    // The circle is stored both as its outline polygon and as centre and radius.
    Polygon outline = shape.to_polygon(*error_handler);
    if (error_handler->failed()) return false;
    GeometryEvent event;
    event.layer_key = viewport_layer_key(layer.layer, layer.datatype);
    event.source_type = 1;
    event.vertices = std::move(outline.vertices);
    event.is_circle = true;
    event.circle_center = {cx, cy};
    event.circle_radius = r;
    event.source_value = position;
    return add_geometry(cell, std::move(event), repetition);
}

bool ViewportSceneBuilder::path(uint64_t cell, const Layer& layer,
                                std::vector<layout::LayoutPoint>& points, int64_t width,
                                bool width_scales, int32_t path_type,
                                std::pair<int64_t, int64_t> extensions,
                                const layout::LayoutRepetition& repetition,
                                const std::shared_ptr<Properties>&, uint64_t position) {
    if (cell >= cells.size()) return fail("Viewport layout event names an unknown cell.");
    int64_t w;
    if (!scale(width, "layout path width", w)) return false;
    std::vector<Vector2i> vertices = std::move(points);
    for (Vector2i& p : vertices)
        if (!scale(p.x(), "layout path coordinate", p.x()) ||
            !scale(p.y(), "layout path coordinate", p.y()))
            return false;
    if (vertices.empty()) return fail("layout path has no coordinates");
    int64_t b = 0, e = 0;
    if (path_type == 4 && (!scale(extensions.first, "layout path begin extension", b) ||
                           !scale(extensions.second, "layout path end extension", e)))
        return false;
    // The margin is the full width plus, for type 4, the larger extension. Each axis must keep its
    // span, and its extremes widened by the margin, inside int64.
    const __int128 margin = __int128(w) + (path_type == 4 ? std::max(b, e) : 0);
    for (int axis = 0; axis < 2; ++axis) {
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (const Vector2i& p : vertices) {
            lo = std::min(lo, p[axis]);
            hi = std::max(hi, p[axis]);
        }
        if (__int128(hi) - lo > INT64_MAX || !fits_int64(__int128(lo) - margin) ||
            !fits_int64(__int128(hi) + margin))
            return fail("layout path geometry exceeds the coordinate range");
    }
    // Width must be a multiple of the grid, and extensions and points of half the grid, each at
    // least 1. With grid 10, width 30 and extension 15 pass; width 25 fails.
    const int64_t G = std::max<int64_t>(settings.grid, 1);
    const int64_t H = std::max<int64_t>(settings.grid / 2, 1);
    if (w % G != 0 || (path_type == 4 && (b % H != 0 || e % H != 0)))
        return fail("layout path width or extension is not representable on the configured Path "
                    "grid");
    // Off-grid points are snapped as polygon vertices are (the reader warned about the units).
    for (Vector2i& p : vertices)
        if (!snap_event_coordinate(p.x(), H) || !snap_event_coordinate(p.y(), H))
            return fail("layout path snapping exceeds the coordinate range");
    std::array<bool, 2> round_caps{false, false};
    std::array<double, 2> caps{0.0, 0.0};
    // Type 1 has round caps and type 2 caps of half the width. Type 4 caps are extension over
    // width: b 20 with w 40 gives 0.5. Any other type, or type 4 with width 0, keeps flat caps.
    if (path_type == 1) {
        round_caps = {true, true};
    } else if (path_type == 2) {
        caps = {0.5, 0.5};
    } else if (path_type == 4 && w != 0) {
        caps = {static_cast<double>(b) / static_cast<double>(w),
                static_cast<double>(e) / static_cast<double>(w)};
    }
    Path shape(vertices.front(), w, 0, round_caps, caps, width_scales);
    // A single-vertex path adds no segment.
    if (vertices.size() > 1) {
        std::vector<Vec2i> rest(vertices.begin() + 1, vertices.end());
        shape.segment(rest, false, false, 0, 10000, 1.0, nullptr, nullptr, *error_handler);
        if (error_handler->failed()) return false;
    }
    // The path is staged as its outline polygon.
    Polygon outline = shape.to_polygon(*error_handler);
    if (error_handler->failed()) return false;
    GeometryEvent event;
    event.layer_key = viewport_layer_key(layer.layer, layer.datatype);
    event.source_type = 3;
    event.vertices = std::move(outline.vertices);
    event.source_value = position;
    return add_geometry(cell, std::move(event), repetition);
}

}  // namespace ostra
