/*
 * Rasterises a scene of nested cells into per-layer sample masks. render_raster walks the cell
 * placements with an explicit frame stack. For each cell it composes the placement transforms,
 * culls instances against the view box mapped into that cell, and hands the cell's own records to
 * draw_cell_geometry. Records are filled and outlined, or plotted as one dot when they are smaller
 * than a pixel; QuickDots answers that test cheaply and falls back to the exact one when in doubt.
 * raster_grid_ranges limits array placements to the columns and rows that can meet the view, and
 * raster_subtree_summary memoises the top visible layer of a subtree so that a sub-pixel instance
 * becomes one dot. Work and memory are bounded through the RasterContext counters and budget, and
 * many failures set c.status before returning false.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/units.hpp"
#include "viewport/grid_ranges.hpp"
#include "viewport/mesh_reader.hpp"
#include "viewport/raster_context.hpp"
#include "viewport/sidecar_format.hpp"
#include "viewport/visibility.hpp"

namespace ostra {

namespace {

// Conversion factor from database units to micrometres; geometry_centre (200000) and
// QuickDots::sample (5e-6) write the halved-sum form of this division as literals instead of
// deriving it from here.
constexpr double um = database_units_per_micrometre;

// Rejects NaN and infinite corners as well as inverted boxes; every comparison with NaN is false,
// so a NaN corner also fails the ordering test.
bool box_finite_ordered(const BoxD& b) {
    return std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) &&
           std::isfinite(b.y1) && b.x0 <= b.x1 && b.y0 <= b.y1;
}

// Affine map with a 2x2 matrix (m00 m01 / m10 m11) and translation (tx, ty), as used for every
// point and centre in this file.
ViewportPointD apply(const ViewportTransform& t, double x, double y) {
    return {t.m00 * x + t.m01 * y + t.tx, t.m10 * x + t.m11 * y + t.ty};
}

// Centre of a record's bounds in micrometres, formed without overflow.
ViewportPointD geometry_centre(const Box& bounds) {
    // The sum of two int64 coordinates can overflow int64, so it is formed in long double;
    // dividing the sum by 200000 both halves it and converts it to micrometres.
    const long double sx = static_cast<long double>(bounds.min.x()) + bounds.max.x();
    const long double sy = static_cast<long double>(bounds.min.y()) + bounds.max.y();
    return {static_cast<double>(sx / 200000.0L), static_cast<double>(sy / 200000.0L)};
}

// Exact comparison; only a transform that is exactly the identity lets place_record measure size
// from the integer bounds instead of the transformed box.
bool is_identity(const ViewportTransform& t) {
    return t.m00 == 1 && t.m01 == 0 && t.m10 == 0 && t.m11 == 1 && t.tx == 0 && t.ty == 0;
}

// What a record's layer and bounds decide on their own.
enum class RecordStep { done, dot, draw, failed };

// Filled by place_record and read by draw_record: b is the record's bounds in micrometres in the
// cell's frame, w is b mapped by the transform, and slot is the record layer's masks.
struct RecordPlace {
    LayerMasks* slot = nullptr;
    BoxD b, w;
    ViewportPointD dot;  // where the dot of a record below one pixel goes
};

// Culls a record (done), finds it below one pixel (dot, at place.dot), or leaves it to be drawn
// whole; failed sets the status. `slot` is taken for every record not culled.
RecordStep place_record(RasterContext& c, uint64_t layer, const Box& bounds,
                        const ViewportTransform& t, bool identity, const BoxD& local,
                        RecordPlace& place) {
    // Order matters: the layer index is checked before any table lookup, hidden layers and culled
    // records return before masks are allocated, and masks are taken only for records that will
    // set samples.
    const ViewportScene& scene = *c.scene;
    if (layer >= scene.layers.size()) {
        c.status |= raster_failure;
        return RecordStep::failed;
    }
    if (c.layer_hidden(layer)) return RecordStep::done;
    place.b = box_in_micrometres(bounds);
    // local is the view box already mapped into the cell's frame, so culling happens before any
    // transform work.
    if (!boxes_meet(place.b, local)) return RecordStep::done;
    place.w = transform_box(place.b, t);
    const BoxD& w = place.w;
    // A transform that overflows or yields NaN turns into a failure here rather than drawing
    // garbage.
    if (!box_finite_ordered(w)) {
        c.status |= raster_failure;
        return RecordStep::failed;
    }
    place.slot = layer_masks_for(c, layer);
    // No status is set here when no masks are returned; the caller only sees failed.
    if (!place.slot) return RecordStep::failed;
    double sx, sy;
    // With the identity transform the pixel size comes from the integer extents in long double,
    // which cannot overflow and avoids the rounding of converting each corner first.
    if (identity) {
        sx = static_cast<double>((static_cast<long double>(bounds.max.x()) - bounds.min.x()) /
                                 um / c.view.pixel_x);
        sy = static_cast<double>((static_cast<long double>(bounds.max.y()) - bounds.min.y()) /
                                 um / c.view.pixel_y);
    } else {
        sx = (w.x1 - w.x0) / c.view.pixel_x;
        sy = (w.y1 - w.y0) / c.view.pixel_y;
    }
    // Negative or non-finite sizes (for example a negative pixel size) are treated as failures,
    // not as sub-pixel records.
    if (!std::isfinite(sx) || !std::isfinite(sy) || sx < 0 || sy < 0) {
        c.status |= raster_failure;
        return RecordStep::failed;
    }
    // Both axes must be below one pixel: a record 0.6 px wide and 3 px tall is still drawn in
    // full.
    if (sx < 1 && sy < 1) {
        // The dot goes at the transformed centre of the integer bounds, not at the centre of w.
        const ViewportPointD centre = geometry_centre(bounds);
        place.dot = apply(t, centre.x, centre.y);
        return RecordStep::dot;
    }
    return RecordStep::draw;
}

// Interior and outline of a record at least one pixel wide, placed by place_record.
bool draw_record(RasterContext& c, uint64_t id, const ViewportGeometry& r,
                 const ViewportTransform& t, const RecordPlace& place) {
    // Fills the interior when the display mode asks for it, then strokes the outline, so each
    // record touches the interior mask once and the outline mask once.
    const ViewportScene& scene = *c.scene;
    LayerMasks* slot = place.slot;
    const BoxD &b = place.b, &w = place.w;
    const int32_t pattern = scene.layers[r.layer].pattern;
    MeshReader mesh(scene, r, id);
    // Mesh vertices in sample space, each read and mapped once: triangles and edges share them.
    constexpr uint64_t cached = 128;
    // Holds mapped sample-space points for the first 128 vertices of the record's range; known is
    // a two-word bitset marking which entries are filled.
    ViewportPointD points[cached];
    uint64_t known[cached / 64] = {0, 0};
    // After the first read, the record's vertices are usually read straight from their block.
    const uint8_t* block = nullptr;
    bool coordinates = false;
    auto vertex = [&](uint64_t v, ViewportPointD& out) {
        // The subtraction is unsigned: a vertex below the range start wraps to a huge k, so it is
        // neither cached nor read from the block and goes through the mesh reader.
        const uint64_t k = v - r.mesh_vertex_range.first;
        const bool cacheable = v >= r.mesh_vertex_range.first && k < cached;
        if (cacheable && (known[k / 64] >> (k % 64) & 1)) {
            out = points[k];
            return true;
        }
        ViewportPointD m;
        // Once a block is known, vertex k is read directly at 16 bytes per vertex, as two int64
        // coordinates or two doubles depending on the flag vertex_block returned.
        if (block && k < r.mesh_vertex_range.count) {
            const uint8_t* p = block + 16 * k;
            m = coordinates ? ViewportPointD{double(int64_t(sidecar::load_u64(p))),
                                             double(int64_t(sidecar::load_u64(p + 8)))}
                            : ViewportPointD{sidecar::load_f64(p), sidecar::load_f64(p + 8)};
        } else {
            // The first read goes through the reader, which validates it; the block pointer is
            // fetched only afterwards, so the direct path is only taken after one read has
            // succeeded.
            if (!mesh.vertex(v, m)) return false;
            block = mesh.vertex_block(coordinates);
        }
        // Vertices are in database units: dividing by um gives micrometres, t maps them to the
        // view, and sample_point takes them into sample space.
        const ViewportPointD point = sample_point(c, apply(t, m.x / um, m.y / um));
        if (cacheable) {
            points[k] = point;
            known[k / 64] |= uint64_t(1) << (k % 64);
        }
        out = point;
        return true;
    };
    // Display mode 1 always fills; mode 2 fills only layers whose pattern is not 1; any other mode
    // draws outlines only.
    if (c.display_mode == 1 || (c.display_mode == 2 && pattern != 1)) {
        bool filled = false;
        // A transform that only swaps or scales the axes keeps a box a box, so an implicit record
        // can be filled as the rectangle w without triangulating.
        const bool axis_aligned = (t.m01 == 0 && t.m10 == 0) || (t.m00 == 0 && t.m11 == 0);
        if (r.implicit && axis_aligned) {
            if (!fill_box(c, *slot, w, filled)) return false;
        } else {
            const uint8_t* triangles = nullptr;
            for (uint64_t k = 0; k < r.triangle_range.count; ++k) {
                ViewportTriangle tri;
                if (triangles) {
                    // As with vertices, triangles after the first are read straight from their
                    // block: three u64 vertex indices, 24 bytes each.
                    const uint8_t* p = triangles + 24 * k;
                    tri = {sidecar::load_u64(p), sidecar::load_u64(p + 8),
                           sidecar::load_u64(p + 16)};
                } else {
                    if (!mesh.triangle(r.triangle_range.first + k, tri)) return false;
                    triangles = mesh.triangle_block();
                }
                ViewportPointD v[3];
                for (int i = 0; i < 3; ++i)
                    if (!vertex(tri[i], v[i])) return false;
                if (!fill_sample_triangle(c, slot->interior, filled, v[0], v[1], v[2]))
                    return false;
            }
        }
        // A record thinner than the sample spacing still shows as one dot. A record that only
        // reaches into the tile (an L-shaped path around it, say) shows nothing here: its centre
        // may lie in empty space.
        const BoxD& tile = c.view.bordered;
        // bordered is the tile with its border; the fallback dot is only plotted when the whole
        // transformed record lies inside it.
        const bool whole = w.x0 >= tile.x0 && w.x1 <= tile.x1 && w.y0 >= tile.y0 && w.y1 <= tile.y1;
        // filled stays false when no fill call set a sample, for instance when every triangle fell
        // between sample points.
        if (!filled && whole) {
            const ViewportPointD centre = geometry_centre(r.bounds);
            const ViewportPointD p = apply(t, centre.x, centre.y);
            if (!plot_dot(c, *slot, true, false, p.x, p.y)) return false;
        }
    }
    // Implicit records have no edge list: their outline is the four sides of b, mapped by t but
    // not taken into sample space, so stroke_segment is used instead of stroke_sample_segment.
    if (r.implicit) {
        const ViewportPointD k[4] = {apply(t, b.x0, b.y0), apply(t, b.x1, b.y0),
                                     apply(t, b.x1, b.y1), apply(t, b.x0, b.y1)};
        for (int i = 0; i < 4; ++i)
            if (!stroke_segment(c, r.layer, slot->outline, k[i], k[(i + 1) % 4])) return false;
        return true;
    }
    // Each edge is read through the reader, while its endpoints come from the vertex cache shared
    // with the triangles; any failed read or stroke ends the record with false.
    for (uint64_t k = 0; k < r.edge_range.count; ++k) {
        ViewportEdge e;
        ViewportPointD a, z;
        if (!mesh.edge(r.edge_range.first + k, e) || !vertex(e[0], a) || !vertex(e[1], z) ||
            !stroke_sample_segment(c, r.layer, slot->outline, a, z))
            return false;
    }
    return true;
}

// Draws one record in full through place_record and draw_record; a culled or hidden record counts
// as success.
bool draw_geometry(RasterContext& c, uint64_t id, const ViewportGeometry& r,
                   const ViewportTransform& t, bool identity, const BoxD& local) {
    RecordPlace place;
    switch (place_record(c, r.layer, r.bounds, t, identity, local, place)) {
        case RecordStep::done: return true;
        case RecordStep::dot:
            // The sub-pixel dot fills the interior only in display mode 1, and always marks the
            // outline.
            return plot_dot(c, *place.slot, c.display_mode == 1, true, place.dot.x, place.dot.y);
        case RecordStep::draw: return draw_record(c, id, r, t, place);
        // failed already set the status or came from a failed mask allocation; both end in false
        // below.
        case RecordStep::failed: break;
    }
    return false;
}

// Records below one pixel without the extended-precision centre and the divisions: the size
// and the dot's sample are estimated in plain double arithmetic with a bound on how far the
// estimate can be from the exact computation (a thousand times the rounding involved), and
// answered only when no value within that bound is on the other side of a decision (one pixel;
// a sample boundary). Otherwise the caller computes exactly.
class QuickDots {
public:
    // unsure covers sizes within 0.001 of one pixel and every record the estimate cannot bound.
    enum Size { below_pixel, pixel_or_more, unsure };

    // For the records inside `cell` (database units) placed by `t`.
    QuickDots(const RasterContext& c, const ViewportTransform& t, const Box& cell)
        : c_(c), t_(t), cell_(cell), inv_x_(1 / c.view.pixel_x), inv_y_(1 / c.view.pixel_y) {
        // Coordinates below 2^52 in magnitude are exact as doubles, which the error bound relies
        // on.
        constexpr int64_t limit = int64_t(1) << 52;
        const int64_t coordinates[4] = {cell.min.x(), cell.min.y(), cell.max.x(), cell.max.y()};
        double reach = 0;
        // reach is the largest absolute micrometre coordinate of the cell, so every point of any
        // record inside the cell is bounded by it.
        usable_ = cell.min.x() <= cell.max.x() && cell.min.y() <= cell.max.y();
        for (int64_t v : coordinates) {
            usable_ = usable_ && v > -limit && v < limit;
            reach = std::max(reach, std::fabs(to_micrometres(v)));
        }
        // Caps on the matrix entries, translations and view origin keep the products below well
        // away from the double range.
        for (double m : {t.m00, t.m01, t.m10, t.m11}) usable_ = usable_ && std::fabs(m) <= 1e6;
        usable_ = usable_ && std::fabs(t.tx) <= 1e15 && std::fabs(t.ty) <= 1e15 &&
                  std::fabs(c.view.world.x0) <= 1e15 && std::fabs(c.view.world.y0) <= 1e15 &&
                  std::isfinite(inv_x_) && std::isfinite(inv_y_);
        if (!usable_) return;
        // Largest canvas coordinates the cell's points and their parts can reach, in pixels.
        const double mx = ((std::fabs(t.m00) + std::fabs(t.m01)) * reach + std::fabs(t.tx) +
                           std::fabs(c.view.world.x0)) * inv_x_;
        const double my = ((std::fabs(t.m10) + std::fabs(t.m11)) * reach + std::fabs(t.ty) +
                           std::fabs(c.view.world.y0)) * inv_y_;
        // Past 1e9 px the bound below would no longer cover the rounding, so the estimate is
        // refused.
        usable_ = mx <= 1e9 && my <= 1e9;
        // The allowed error grows with the size of the coordinates involved: for mx = 1e6 px,
        // bound_x_ is about 2e-6 px.
        bound_x_ = 1e-12 * (2 * mx + 1);
        bound_y_ = 1e-12 * (2 * my + 1);
    }

    Size size(const Box& bounds) const {
        // Only records inside the cell are within the reach the constructor bounded.
        if (!usable_ || !inside_cell(bounds)) return unsure;
        const double w = to_micrometres(bounds.max.x() - bounds.min.x());
        const double h = to_micrometres(bounds.max.y() - bounds.min.y());
        // The negated comparisons also catch NaN.
        if (!(w >= 0) || !(h >= 0)) return unsure;
        // Width of the transformed bounding box in pixels: |m00|·w + |m01|·h is the x extent of a
        // w×h box after the linear part of t.
        const double sx = (std::fabs(t_.m00) * w + std::fabs(t_.m01) * h) * inv_x_;
        const double sy = (std::fabs(t_.m10) * w + std::fabs(t_.m11) * h) * inv_y_;
        // The 0.001 margins leave room for the estimate's error; 0.9995 px, for example, gives
        // unsure and the caller measures exactly.
        if (sx < 0.999 && sy < 0.999) return below_pixel;
        if (sx > 1.001 || sy > 1.001) return pixel_or_more;
        return unsure;
    }

    // The sample of the dot of a record that `size` found below a pixel, as dot_sample finds
    // it; false when undecided.
    bool sample(const Box& bounds, bool& inside, uint64_t& column, uint64_t& row) const {
        // Centre in micrometres computed in double, the same value geometry_centre forms in long
        // double.
        const double cx = (double(bounds.min.x()) + double(bounds.max.x())) * 5e-6;
        const double cy = (double(bounds.min.y()) + double(bounds.max.y())) * 5e-6;
        int64_t sx, sy;
        // Canvas coordinate e = (mapped centre − view origin) / pixel size, taken to half-pixel
        // resolution by twice_floor; either axis undecided gives false.
        if (!twice_floor((t_.m00 * cx + t_.m01 * cy + t_.tx - c_.view.world.x0) * inv_x_, bound_x_, sx) ||
            !twice_floor((t_.m10 * cx + t_.m11 * cy + t_.ty - c_.view.world.y0) * inv_y_, bound_y_, sy))
            return false;
        // The raster pixel h = floor(e) - offset + 1 and the half of it: 2h + half.
        const int64_t x = sx - 2 * int64_t(c_.view.offset_x) + 2;
        const int64_t y = sy - 2 * int64_t(c_.view.offset_y) + 2;
        // Samples run at two per pixel, so the raster is 2·width by 2·height samples; outside it
        // the record sets nothing.
        inside = x >= 0 && y >= 0 && x < 2 * int64_t(c_.view.raster_width) &&
                 y < 2 * int64_t(c_.view.raster_height);
        column = static_cast<uint64_t>(x), row = static_cast<uint64_t>(y);
        return true;
    }

private:
    // Whole containment, not overlap: a record crossing the cell edge may reach beyond the bounded
    // coordinates.
    bool inside_cell(const Box& b) const {
        return b.min.x() >= cell_.min.x() && b.max.x() <= cell_.max.x() &&
               b.min.y() >= cell_.min.y() && b.max.y() <= cell_.max.y();
    }

    // floor(2e) of a canvas coordinate e, when every value within `bound` of it has the same
    // one and is not negative.
    static bool twice_floor(double e, double bound, int64_t& out) {
        // Both ends of the uncertainty interval in half pixels; lo must be non-negative so
        // truncation equals floor, and hi below 1e15 so the cast is exact.
        const double lo = 2 * (e - bound), hi = 2 * (e + bound);
        if (!(lo >= 0) || !(hi < 1e15)) return false;
        const int64_t f = static_cast<int64_t>(lo);
        // Example: e = 10.4999999 with bound 1e-6 gives lo = 20.999998 and hi = 21.000002; their
        // floors differ, so the answer is left to the exact path.
        if (static_cast<int64_t>(hi) != f) return false;
        out = f;
        return true;
    }

    const RasterContext& c_;
    ViewportTransform t_;
    Box cell_;
    double inv_x_, inv_y_;
    // Half-width of the interval around a canvas coordinate within which the exact value lies, in
    // pixels.
    double bound_x_ = 0, bound_y_ = 0;  // how far an estimate can be from the exact value
    bool usable_ = false;
};

// A cell whose every bucket is walked, and whose records are all hidden or below one pixel, is
// drawn in storage order: its records then stream through the caches instead of being fetched
// in bucket order. Dots only set samples, and a sample write is counted only for a clear bit, so
// the masks and every counter end as the bucket walk leaves them; the cell qualifies only when no
// limit, budget or layer table can be reached on the way. Gives false with nothing drawn (and
// no status) when the cell does not qualify; `ok` is the drawing's outcome otherwise.
bool draw_cell_dots(RasterContext& c, const ViewportCell& cell, const CellGrid& grid,
                    const ViewportTransform& t, bool identity, const BoxD& local, bool& ok) {
    // Called only when the view covers every bin of the cell, so the bucket walk would visit every
    // record once.
    const ViewportScene& scene = *c.scene;
    const ViewportRange range = cell.geometry_range;
    // Every record costs one visit and each dot at most two sample writes (interior and outline),
    // so the cell qualifies only when the remaining budgets cover range.count visits and
    // 2·range.count writes.
    if (c.geometry_visits > raster_max_geometry_visits ||
        range.count > raster_max_geometry_visits - c.geometry_visits ||
        c.sample_writes > raster_max_sample_writes ||
        range.count > (raster_max_sample_writes - c.sample_writes) / 2)
        return false;
    // The bucket walk reads the cell's nodes: check their chunks as it would.
    for (uint64_t n = grid.node_range.first; n < grid.node_range.end();) {
        ViewportRange window;
        // Without mapped grid nodes there are no chunks to check.
        if (!scene.mapped_grid_nodes.data) break;
        if (n >= scene.mapped_grid_nodes.count ||
            !scene.validated_range(sidecar::grid_index, 2, n, window) || !window.contains(n))
            return false;
        n = window.end();
    }
    ViewportRange record_window;
    const QuickDots quick(c, t, cell.bounds);
    // The sample each record sets (slot none: nothing), found before anything is drawn.
    struct Dot {
        uint32_t slot;
        uint32_t column, row;
    };
    // Marks a record that sets no sample: hidden, culled or outside the raster.
    constexpr uint32_t none = UINT32_MAX;
    // Caches the masks of the last record's layer, since neighbouring records often share one.
    LayerMasks* last_slot = nullptr;
    auto classify = [&](uint64_t g, Dot& dot) {
        uint64_t layer;
        Box bounds;
        if (!scene.geometry_layer_bounds(g, record_window, layer, bounds)) return false;
        // An unknown layer refuses the cell; the bucket walk then reaches the record and sets the
        // failure through place_record.
        if (layer >= scene.layers.size()) return false;
        if (c.layer_hidden(layer)) return true;
        const bool known = last_slot && last_slot->layer == layer;
        // A layer seen for the first time would need new masks; the cell is refused when that
        // could reach the layer limit or the byte budget, so the walk, not this path, meets the
        // limit.
        if (!known && std::none_of(c.slots.begin(), c.slots.end(),
                                   [&](const LayerMasks& s) { return s.layer == layer; }) &&
            (c.slots.size() + 1 >= raster_max_layers || c.budget_bytes > raster_byte_budget ||
             8 * c.words_per_mask > raster_byte_budget - c.budget_bytes))
            return false;  // a new layer's masks might not fit
        bool inside = false;
        uint64_t column = 0, row = 0;
        switch (quick.size(bounds)) {
            case QuickDots::below_pixel: {
                // Culled records set nothing and need no masks.
                if (!boxes_meet(box_in_micrometres(bounds), local)) return true;
                if (!known) last_slot = layer_masks_for(c, layer);
                if (!last_slot) return false;
                // When the quick estimate is undecided the exact centre and dot_sample give the
                // sample.
                if (!quick.sample(bounds, inside, column, row)) {
                    const ViewportPointD centre = geometry_centre(bounds);
                    const ViewportPointD p = apply(t, centre.x, centre.y);
                    if (!dot_sample(c, p.x, p.y, inside, column, row)) return false;
                }
                break;
            }
            // A record of a pixel or more must be drawn in full, which only the bucket walk does.
            case QuickDots::pixel_or_more: return false;
            case QuickDots::unsure: {
                RecordPlace place;
                // place_record may set status bits; they are rolled back on refusal so that a
                // refused cell leaves no status behind.
                const uint32_t status = c.status;
                const RecordStep step = place_record(c, layer, bounds, t, identity, local, place);
                // draw means the exact size is one pixel or more, so the cell is refused as in
                // pixel_or_more.
                if (step == RecordStep::failed || step == RecordStep::draw || c.status != status) {
                    c.status = status;
                    return false;
                }
                if (step == RecordStep::done) return true;
                last_slot = place.slot;
                if (!dot_sample(c, place.dot.x, place.dot.y, inside, column, row)) return false;
                break;
            }
        }
        // The slot is stored as an index into c.slots rather than as a pointer.
        if (inside)
            dot = Dot{static_cast<uint32_t>(last_slot - c.slots.data()),
                      static_cast<uint32_t>(column), static_cast<uint32_t>(row)};
        return true;
    };
    // The dot table is checked against the remaining budget before it is allocated.
    const uint64_t dot_bytes = sizeof(Dot) * range.count;
    if (c.budget_bytes > raster_byte_budget || dot_bytes > raster_byte_budget - c.budget_bytes)
        return false;
    std::vector<Dot> dots(range.count, Dot{none, 0, 0});
    const uint8_t* records = scene.mapped_geometry.data;
    constexpr uint64_t ahead = 16;  // records read ahead of their turn (mapped scenes)
    // Classifies every record before any sample is set, so a refusal leaves the masks untouched.
    for (uint64_t g = range.first; g < range.end(); ++g) {
        if (records && g + ahead < scene.mapped_geometry.count)
            __builtin_prefetch(records + sidecar::geometry_record_size * (g + ahead));
        if (!classify(g, dots[g - range.first]))
            return scene.validation_ok() ? false : (ok = false, true);
    }
    // Fits: the same amount was checked against the budget before the vector was made.
    c.charge(dot_bytes);
    // Every record is one visit and every dot one sample in one or both masks, each write
    // counted when its bit was clear; the cell qualified only when no limit can be reached.
    const bool interior = c.display_mode == 1;
    uint64_t writes = 0;
    for (const Dot& dot : dots) {
        if (dot.slot == none) continue;
        LayerMasks& slot = c.slots[dot.slot];
        // Masks are rows of 32-bit words: sample (column, row) is bit column % 32 of word
        // row·words_per_row + column / 32.
        const uint64_t word = dot.row * c.words_per_row + dot.column / 32;
        const uint32_t bit = uint32_t(1) << (dot.column % 32);
        if (interior) {
            // Only bits that were clear count, so two records landing on the same sample add one
            // write, as the walk would count them.
            writes += (slot.interior[word] & bit) == 0;
            slot.interior[word] |= bit;
        }
        writes += (slot.outline[word] & bit) == 0;
        slot.outline[word] |= bit;
    }
    c.geometry_visits += range.count;
    c.sample_writes += writes;
    // Each visit and each counted write is one work unit.
    c.work_units += range.count + writes;
    ok = true;
    c.release(dot_bytes);
    return true;
}

// Draws the cell's own records that may meet `local` (its frame), each once.
bool draw_cell_geometry(RasterContext& c, uint64_t cell, const ViewportTransform& t,
                        const BoxD& local) {
    const ViewportScene& scene = *c.scene;
    // Stops at once when earlier validation has failed or the cell index is out of range.
    if (!scene.validation_ok() || cell >= scene.cells.size()) return false;
    const ViewportCell& record = scene.cells[cell];
    if (record.geometry_range.count == 0) return true;
    // A cell with records but no grid entry is a failure.
    if (cell >= scene.cell_grids.size()) {
        c.status |= raster_failure;
        return false;
    }
    const CellGrid& grid = scene.cell_grids[cell];
    ViewportRange record_window, node_window;
    const bool identity = is_identity(t);
    const QuickDots quick(c, t, record.bounds);
    auto draw = [&](uint64_t g) {
        // Every record visit counts against the visit limit before anything is read.
        if (!c.count(c.geometry_visits, raster_max_geometry_visits, raster_visit_limit))
            return false;
        // A record surely below one pixel is a dot: its layer and bounds say where, and the rest
        // of it is not read.
        uint64_t layer;
        Box bounds;
        if (!scene.geometry_layer_bounds(g, record_window, layer, bounds)) return false;
        // The fast dot path reads only layer and bounds; unknown layers skip it so that
        // draw_geometry reports them.
        if (layer < scene.layers.size() && quick.size(bounds) == QuickDots::below_pixel) {
            if (c.layer_hidden(layer) || !boxes_meet(box_in_micrometres(bounds), local))
                return true;
            LayerMasks* slot = layer_masks_for(c, layer);
            if (!slot) return false;
            bool inside = false;
            uint64_t column = 0, row = 0;
            if (!quick.sample(bounds, inside, column, row)) {
                const ViewportPointD centre = geometry_centre(bounds);
                const ViewportPointD p = apply(t, centre.x, centre.y);
                // Unlike the dot path in draw_cell_dots, a failed exact sample here is a raster
                // failure.
                if (!dot_sample(c, p.x, p.y, inside, column, row)) {
                    c.status |= raster_failure;
                    return false;
                }
            }
            // A dot outside the raster succeeds without touching the masks.
            return !inside || plot_sample(c, *slot, c.display_mode == 1, true, column, row);
        }
        // Records that are not surely sub-pixel are read in full and drawn through draw_geometry.
        const ViewportGeometry r = scene.geometry_record(g, record_window);
        if (!scene.validation_ok()) return false;
        return draw_geometry(c, g, r, t, identity, local);
    };
    // Without bins the records are drawn in storage order, each once.
    if (grid.bin_range.count == 0) {
        for (uint64_t g = record.geometry_range.first; g < record.geometry_range.end(); ++g)
            if (!draw(g)) return false;
        return true;
    }
    // One bit per record rounded up to whole 64-bit words: 130 records charge 3 words, 24 bytes.
    const uint64_t seen_bytes = 8 * ((record.geometry_range.count + 63) / 64);
    if (!c.charge(seen_bytes)) return false;
    // A record can be linked from several bins; seen makes sure it is drawn once.
    std::vector<bool> seen(record.geometry_range.count, false);
    const BoxD b = box_in_micrometres(record.bounds);
    // Maps a coordinate to its bin along one axis, clamped to [0, n−1]; NaN gives 0. Example: lo
    // 0, hi 100, n 4, v 60 gives tt 0.6 and bin 2.
    auto index = [](double v, double lo, double hi, uint32_t n) -> uint32_t {
        const double tt = (v - lo) / (hi - lo);
        if (!(tt > 0)) return 0;
        if (tt >= 1) return n - 1;
        return std::min<uint32_t>(n - 1, static_cast<uint32_t>(std::trunc(tt * n)));
    };
    // With a single column or row, or degenerate cell bounds, the range stays at bin 0 on that
    // axis.
    uint32_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    if (grid.columns >= 2 && b.x0 < b.x1)
        c0 = index(local.x0, b.x0, b.x1, grid.columns), c1 = index(local.x1, b.x0, b.x1, grid.columns);
    if (grid.rows >= 2 && b.y0 < b.y1)
        r0 = index(local.y0, b.y0, b.y1, grid.rows), r1 = index(local.y1, b.y0, b.y1, grid.rows);
    const uint64_t node_count = scene.grid_node_count();
    auto walk = [&](uint64_t node) {
        // Follows a node chain; the step count stops a cycle after node_count steps and marks the
        // scene failed.
        for (uint64_t steps = 0; node != viewport_no_index; ++steps) {
            if (node >= node_count || steps >= node_count) {
                scene.mark_failed();
                return scene.validation_ok();
            }
            const GridNode n = scene.grid_node(cell, node, node_window);
            if (!scene.validation_ok()) return false;
            // A node pointing outside the cell's own records is a raster failure.
            if (!record.geometry_range.contains(n.geometry)) {
                c.status |= raster_failure;
                return false;
            }
            const uint64_t k = n.geometry - record.geometry_range.first;
            if (!seen[k]) {
                seen[k] = true;
                if (!draw(n.geometry)) return false;
            }
            node = n.next;
        }
        return true;
    };
    bool ok = true;
    // When the view covers every bin, the storage-order dot path is tried first; it gives false
    // when it does not qualify, and the bucket walk below runs instead.
    if (c0 == 0 && r0 == 0 && c1 + 1 == grid.columns && r1 + 1 == grid.rows &&
        draw_cell_dots(c, record, grid, t, identity, local, ok)) {
        c.release(seen_bytes);
        return ok;
    }
    // The oversize chain is walked before the bins, every time the bins are.
    ok = walk(grid.oversize_head);
    for (uint32_t r = r0; ok && r <= r1; ++r)
        for (uint32_t col = c0; ok && col <= c1; ++col) {
            // Bins are stored row-major from the cell's first bin.
            const uint64_t bin = grid.bin_range.first + uint64_t(r) * grid.columns + col;
            if (bin >= scene.grid_bin_count()) {
                scene.mark_failed();
                ok = false;
                break;
            }
            const uint64_t head = scene.grid_bin(bin);
            ok = scene.validation_ok() && walk(head);
        }
    c.release(seen_bytes);
    return ok;
}

}  // namespace

bool grid_steps_valid(const ViewportPlacement& p) {
    // Only grid placements (repetition_kind 0) with at least one column and row are checked.
    if (p.repetition_kind != 0 || p.columns == 0 || p.rows == 0) return false;
    // m is the largest step component, at least 1; a step counts as zero when all its components
    // are within viewport_singular_determinant·m.
    double m = 1;
    if (p.columns >= 2) m = std::max({m, std::fabs(p.column_step.x), std::fabs(p.column_step.y)});
    if (p.rows >= 2) m = std::max({m, std::fabs(p.row_step.x), std::fabs(p.row_step.y)});
    const double e = viewport_singular_determinant * m;
    if (p.columns >= 2 && std::max(std::fabs(p.column_step.x), std::fabs(p.column_step.y)) <= e)
        return false;
    if (p.rows >= 2 && std::max(std::fabs(p.row_step.x), std::fabs(p.row_step.y)) <= e)
        return false;
    // The determinant scales with the square of the steps, so it is compared against m·e, that is
    // m²·viewport_singular_determinant.
    if (p.columns >= 2 && p.rows >= 2) {
        const double det = p.row_step.y * p.column_step.x - p.column_step.y * p.row_step.x;
        if (!std::isfinite(det) || std::fabs(det) <= m * e) return false;
    }
    return true;
}

namespace {

// Turns a real index interval into an integer range widened by s on each side and clamped to [0,
// n−1]. Example: n 10, low 2.3, high 4.7, s 3 gives {0, 7}.
bool widen_index_range(uint64_t n, double s, long double low, long double high, IndexRange& out) {
    if (!std::isfinite(static_cast<double>(low)) || !std::isfinite(static_cast<double>(high)) ||
        s > 4096)
        return false;
    // ceil and floor shrink the interval to whole indices before widening, so the widening is the
    // only slack.
    const long double hi = std::floor(high) + s, lo = std::ceil(low) - s;
    // Entirely below 0 or above n−1 gives the empty range, which is still a valid answer.
    if (hi < 0 || lo > static_cast<long double>(n) - 1) {
        out = {};
        return true;
    }
    out = {static_cast<int64_t>(std::max<long double>(0, lo)),
           static_cast<int64_t>(std::min<long double>(n - 1, hi))};
    if (out.first > out.last) out = {};
    return true;
}

// The ranges of a single instance without column steps: (0, 0), or no column when the
// instance box widened by the tolerance misses L. Decided in double precision when the answer
// is clear by far more than the rounding; false when it is not.
bool single_instance_ranges(const ViewportPlacement& p, const BoxD& l, const BoxD& b,
                            IndexRange& columns, IndexRange& rows) {
    // Works in database units: the view box l and child box b are given in micrometres.
    const double lx0 = l.x0 * um, ly0 = l.y0 * um, lx1 = l.x1 * um, ly1 = l.y1 * um;
    const double bx0 = b.x0 * um, by0 = b.y0 * um, bx1 = b.x1 * um, by1 = b.y1 * um;
    const double ox = p.grid_origin.x, oy = p.grid_origin.y;
    // mx and my bound the magnitudes involved, and scale both the tolerance and the decision
    // margin.
    const double mx = std::fabs(ox) + std::fabs(lx0) + std::fabs(lx1) + std::fabs(bx0) + std::fabs(bx1) + 1;
    const double my = std::fabs(oy) + std::fabs(ly0) + std::fabs(ly1) + std::fabs(by0) + std::fabs(by1) + 1;
    if (!(mx < 1e300) || !(my < 1e300)) return false;
    // Same tolerance formula as raster_grid_ranges with its eps47, for one instance without steps.
    const double tx = mx * 7.105427357601002e-15 + 0.5, ty = my * 7.105427357601002e-15 + 0.5;
    const double margin_x = 1e-9 * mx, margin_y = 1e-9 * my;
    // The instance at the origin meets l when low bound ≤ 0 ≤ high bound on both axes, each
    // widened by the tolerance.
    const double bounds[4] = {lx0 - bx1 - ox - tx, lx1 - bx0 - ox + tx, ly0 - by1 - oy - ty,
                              ly1 - by0 - oy + ty};
    const double margins[4] = {margin_x, margin_x, margin_y, margin_y};
    // The instance is cut when a low bound is above 0 or a high bound below it.
    bool cut = false;
    for (int k = 0; k < 4; ++k) {
        // Odd entries are high bounds and are negated, so a positive v on any entry means the
        // instance misses l. Example: bounds {−5, 3, …} give v −5 and −3: not cut.
        const double v = k % 2 == 0 ? bounds[k] : -bounds[k];
        // A bound within the margin of zero is too close to call in double precision; long double
        // decides it.
        if (std::fabs(v) <= margins[k]) return false;
        cut = cut || v > 0;
    }
    // Inverted bounds leave the decision to the general path.
    if (bounds[0] > bounds[1] || bounds[2] > bounds[3]) return false;
    rows = {0, 0};
    columns = cut ? IndexRange{} : IndexRange{0, 0};
    return true;
}

}  // namespace

// Tolerant lattice ranges in database units; false when no safe range can be given.
bool raster_grid_ranges(const ViewportPlacement& p, const BoxD& l, const BoxD& b,
                        IndexRange& columns, IndexRange& rows) {
    // A single instance without a column step takes the double-precision path first; when it
    // cannot decide, the long double code below runs.
    if (p.columns == 1 && p.rows == 1 && p.column_step.x == 0 && p.column_step.y == 0 &&
        single_instance_ranges(p, l, b, columns, rows))
        return true;
    using LD = long double;
    const LD lx0 = LD(l.x0) * um, ly0 = LD(l.y0) * um, lx1 = LD(l.x1) * um, ly1 = LD(l.y1) * um;
    const LD bx0 = LD(b.x0) * um, by0 = LD(b.y0) * um, bx1 = LD(b.x1) * um, by1 = LD(b.y1) * um;
    const LD ox = p.grid_origin.x, oy = p.grid_origin.y;
    const LD cx = p.column_step.x, cy = p.column_step.y, rx = p.row_step.x, ry = p.row_step.y;
    const LD nc = p.columns, nr = p.rows;
    const LD eps47 = 7.105427357601002e-15L;
    // The tolerance grows with every magnitude that enters the bounds, including the full span of
    // the lattice, plus half a database unit.
    const LD tol_x = (std::fabs(ox) + (nc - 1) * std::fabs(cx) + (nr - 1) * std::fabs(rx) +
                      std::fabs(lx0) + std::fabs(lx1) + std::fabs(bx0) + std::fabs(bx1) + 1) *
                         eps47 + 0.5L;
    const LD tol_y = (std::fabs(oy) + (nc - 1) * std::fabs(cy) + (nr - 1) * std::fabs(ry) +
                      std::fabs(ly0) + std::fabs(ly1) + std::fabs(by0) + std::fabs(by1) + 1) *
                         eps47 + 0.5L;
    // lo and hi bound the lattice offset (i·column_step + j·row_step) for which the instance box
    // meets the view box.
    const LD lo_x = lx0 - bx1 - ox - tol_x, hi_x = lx1 - bx0 - ox + tol_x;
    const LD lo_y = ly0 - by1 - oy - tol_y, hi_y = ly1 - by0 - oy + tol_y;
    for (LD v : {lo_x, hi_x, lo_y, hi_y})
        if (!std::isfinite(static_cast<double>(v))) return false;
    // An inverted interval means no safe range can be given.
    if (lo_x > hi_x || lo_y > hi_y) return false;
    // One-axis lattice (one row or one column): each coordinate with a non-zero step component
    // bounds the index to lo/step..hi/step, swapped when the step is negative; a zero component
    // keeps all indices or none.
    auto axis = [&](uint64_t n, LD bxs, LD bys, IndexRange& out) {
        LD low = 0, high = LD(n) - 1;
        if (bxs != 0) {
            const LD a = lo_x / bxs, z = hi_x / bxs;
            low = std::max<LD>(0, std::min(a, z)), high = std::min<LD>(n - 1, std::max(a, z));
        } else if (lo_x > 0 || hi_x < 0) {
            out = {};
            return true;
        }
        if (bys != 0) {
            const LD a = lo_y / bys, z = hi_y / bys;
            low = std::max(low, std::min(a, z)), high = std::min(high, std::max(a, z));
        } else if (lo_y > 0 || hi_y < 0) {
            out = {};
            return true;
        }
        const LD h = std::max(std::fabs(bxs), std::fabs(bys));
        // Several instances with a zero step cannot be resolved into indices.
        if (n >= 2 && h == 0) return false;
        // Widening covers the tolerance measured in steps plus rounding that grows with the count;
        // it is capped so that the final widening stays at most 4096.
        const LD t = n == 1 ? 0 : std::max(tol_x, tol_y) / h + 2.220446049250313e-16L * 32 * n;
        if (!std::isfinite(static_cast<double>(t)) || t > 4094) return false;
        return widen_index_range(n, std::ceil(static_cast<double>(t)) + 2, low, high, out);
    };
    if (p.rows == 1) {
        rows = {0, 0};
        return axis(p.columns, cx, cy, columns);
    }
    if (p.columns == 1) {
        columns = {0, 0};
        return axis(p.rows, rx, ry, rows);
    }
    // Two-axis lattice: the offsets are solved for (i, j) by inverting the matrix whose columns
    // are the column and row steps.
    const LD det = cx * ry - rx * cy;
    if (!std::isfinite(static_cast<double>(det)) || det == 0) return false;
    const LD m = std::max(tol_x, tol_y);
    const LD s = std::max({LD(1), std::fabs(cx), std::fabs(cy), std::fabs(rx), std::fabs(ry)});
    const LD eps46 = 1.4210854715202004e-14L;
    // Padding in index units: the tolerance taken through the inverse matrix, plus rounding
    // growing with the step size and count.
    const LD pc = m * (std::fabs(rx) + std::fabs(ry)) / std::fabs(det) + s * s / std::fabs(det) * nc * eps46;
    const LD pr = m * (std::fabs(cx) + std::fabs(cy)) / std::fabs(det) + s * s / std::fabs(det) * nr * eps46;
    if (pc > 4094 || pr > 4094) return false;
    LD i0 = INFINITY, i1 = -INFINITY, j0 = INFINITY, j1 = -INFINITY;
    // The four corners of the offset box; since the map to (i, j) is linear, the index ranges are
    // bounded by their images.
    const LD xs[4] = {lo_x, hi_x, hi_x, lo_x}, ys[4] = {lo_y, lo_y, hi_y, hi_y};
    for (int k = 0; k < 4; ++k) {
        // Example: steps (10, 0) and (0, 20) give det 200; corner (35, 50) maps to i = 20·35/200 =
        // 3.5 and j = 10·50/200 = 2.5.
        const LD i = (ry * xs[k] - rx * ys[k]) / det, j = (cx * ys[k] - cy * xs[k]) / det;
        i0 = std::min(i0, i), i1 = std::max(i1, i), j0 = std::min(j0, j), j1 = std::max(j1, j);
    }
    return widen_index_range(p.columns, std::ceil(static_cast<double>(pc)) + 2, i0, i1, columns) &&
           widen_index_range(p.rows, std::ceil(static_cast<double>(pr)) + 2, j0, j1, rows);
}

namespace {

// One entry on the summary work stack: next is the next placement index to visit, value
// accumulates the subtree result, and started marks that the cell's own layers are counted.
struct SummaryItem {
    RasterSummaryKey key;
    uint64_t next = 0;
    RasterSummary value;
    bool started = false;
};

// Highest visible layer of a subtree and whether the filters make it path dependent; an
// explicit work stack and a memo shared by the whole raster.
bool raster_subtree_summary(RasterContext& c, const RasterSummaryKey& key, RasterSummary& out) {
    const ViewportScene& scene = *c.scene;
    const ViewportVisibility& vis = *c.visibility;
    // Every memo lookup costs one step, so c.step can stop a deep walk.
    auto find = [&](const RasterSummaryKey& k, RasterSummary& v, bool& found) {
        if (!c.step()) return false;
        const auto it = c.summaries.find(k);
        found = it != c.summaries.end();
        if (found) v = it->second;
        return true;
    };
    bool found = false;
    if (!find(key, out, found)) return false;
    if (found) return true;
    std::vector<SummaryItem> stack;
    if (!c.step()) return false;
    // Pushing the root is counted like every other push.
    stack.push_back(SummaryItem{key, 0, RasterSummary{}, false});
    // Folds a finished child into its parent: highest layer wins, path dependence spreads upward.
    auto merge = [&](const RasterSummary& v) {
        RasterSummary& top = stack.back().value;
        top.top_layer = std::max(top.top_layer, v.top_layer);
        top.path_dependent = top.path_dependent || v.path_dependent;
    };
    while (true) {
        SummaryItem& item = stack.back();
        // The memo is checked again when an item starts, since the same key may have been finished
        // while the item waited on the stack.
        if (!item.started) {
            RasterSummary hit;
            if (!find(item.key, hit, found)) return false;
            if (found) {
                stack.pop_back();
                if (stack.empty()) {
                    out = hit;
                    return true;
                }
                merge(hit);
                continue;
            }
            if (item.key.cell >= scene.cells.size()) {
                c.status |= raster_failure;
                return false;
            }
            const uint64_t cell = item.key.cell;
            // −1 marks a subtree with no visible layer; render_raster skips those.
            item.value.top_layer = -1;
            // Under a filter, a subtree reached through a trie node depends on the path that
            // reached it.
            item.value.path_dependent = vis.filtered && item.key.node != viewport_no_index;
            const bool hidden = vis.hidden_cells[cell];
            // A hidden cell contributes no layers and no children.
            if (hidden) {
                item.value.path_dependent = vis.filtered;
            } else if (cell < scene.cell_layers.size()) {
                for (uint64_t layer : scene.cell_layers[cell]) {
                    if (!c.step()) return false;
                    if (layer >= scene.layers.size()) {
                        c.status |= raster_failure;
                        return false;
                    }
                    if (c.layer_hidden(layer)) continue;
                    item.value.top_layer = std::max(item.value.top_layer, static_cast<int64_t>(layer));
                }
            }
            const ViewportRange range = scene.cells[cell].placement_range;
            // budget 1 means the child is at the depth limit, so its placements are not visited;
            // budget 0 means no limit and is passed on unchanged.
            item.next = hidden || item.key.budget == 1 ? range.end() : range.first;
            item.started = true;
            continue;
        }
        const ViewportRange range = scene.cells[item.key.cell].placement_range;
        if (item.next < range.end()) {
            if (!c.step()) return false;
            const uint64_t p = item.next++;
            const ViewportPlacement pl = scene.placement(p);
            if (!scene.validation_ok()) return false;
            if (pl.child_cell >= scene.cells.size()) {
                c.status |= raster_failure;
                return false;
            }
            // Placements without instances or with invalid child bounds are skipped, as
            // render_raster skips them.
            if (pl.instance_count() == 0 || !scene.cells[pl.child_cell].bounds_valid) continue;
            const uint64_t node = reference_trie_child(vis, item.key.node, p);
            // A hidden reference makes the result depend on the path.
            if (trie_node_hidden(vis, node)) {
                item.value.path_dependent = true;
                continue;
            }
            // The same placement checks as render_raster, so a summary never covers a placement
            // the walk would reject.
            if (!transform_is_invertible(placement_matrix(pl)) ||
                (pl.repetition_kind == 0 && !grid_steps_valid(pl))) {
                c.status |= raster_failure;
                return false;
            }
            const RasterSummaryKey child{pl.child_cell, node,
                                         item.key.budget == 0 ? 0 : item.key.budget - 1};
            RasterSummary v;
            if (!find(child, v, found)) return false;
            if (found) {
                merge(v);
            } else {
                if (!c.step()) return false;
                // Growth is charged only when the stack is full, in proportion to its size, with
                // 48 bytes per entry.
                if (stack.size() == stack.capacity() && !c.charge(48 * (stack.size() / 2 + 1)))
                    return false;
                stack.push_back(SummaryItem{child, 0, RasterSummary{}, false});
            }
            continue;
        }
        // Copied because pop_back ends the reference, and merge then writes into the new top.
        const SummaryItem done = item;
        if (!c.step()) return false;
        // New memo entries are charged 40 bytes each; overwriting one costs nothing.
        if (!c.summaries.contains(done.key) && !c.charge(40)) return false;
        c.summaries[done.key] = done.value;
        stack.pop_back();
        if (stack.empty()) {
            out = done.value;
            return true;
        }
        merge(done.value);
    }
}

// One stack entry per cell instance being drawn: node is its reference trie node, transform maps
// it to the view, and local is the view box in its frame. cursor and end run over its placements;
// placement, matrix, child_box and the column and row ranges describe the placement being
// expanded. drawn marks the cell's own geometry as done and prepared marks the current placement
// as set up.
struct RasterFrame {
    uint64_t cell = 0;
    uint64_t node = 0;
    ViewportTransform transform;
    BoxD local;
    uint64_t depth = 0;
    uint64_t cursor = 0;
    uint64_t end = 0;
    ViewportPlacement placement;
    uint64_t child_node = viewport_no_index;
    ViewportTransform matrix;
    BoxD child_box;
    IndexRange columns, rows;
    int64_t column = 0, row = 0;
    uint64_t explicit_cursor = 0;
    bool drawn = false;
    bool prepared = false;
};

}  // namespace

void render_raster(RasterContext& c, uint64_t top, uint64_t max_depth) {
    const ViewportScene& scene = *c.scene;
    const ViewportVisibility& vis = *c.visibility;
    std::vector<RasterFrame> stack;
    ViewportRange placement_window;
    // Grows the stack capacity by half at a time, charging the budget first; push is the last use
    // of a frame reference in each iteration because reserve can move the frames.
    auto push = [&](uint64_t cell, uint64_t node, const ViewportTransform& t, uint64_t depth,
                    bool counted) {
        if (counted && !c.step()) return false;
        if (stack.size() == stack.capacity()) {
            const uint64_t grow = std::max<uint64_t>(stack.capacity() / 2, 1);
            if (!c.charge(grow * sizeof(RasterFrame))) return false;
            stack.reserve(stack.capacity() + grow);
        }
        RasterFrame f;
        f.cell = cell;
        f.node = node;
        f.transform = t;
        f.depth = depth;
        stack.push_back(f);
        return true;
    };
    // The top cell is drawn with the identity transform and trie node 0, and its push costs no
    // step.
    if (!push(top, 0, ViewportTransform{}, 0, false)) return;
    // Any status bit stops the walk; drawn masks are left as they are.
    while (!stack.empty() && c.status == 0) {
        RasterFrame& f = stack.back();
        if (!f.drawn) {
            if (f.cell >= scene.cells.size()) {
                c.status |= raster_failure;
                return;
            }
            const ViewportCell& cell = scene.cells[f.cell];
            if (vis.hidden_cells[f.cell] || !cell.bounds_valid) {
                stack.pop_back();
                continue;
            }
            // local_view_box maps the stroked view box into the cell's frame; failing that is a
            // raster failure.
            if (!transform_is_invertible(f.transform) ||
                !local_view_box(f.transform, c.view.stroke, f.local)) {
                c.status |= raster_failure;
                return;
            }
            // A cell whose bounds miss the view is popped before its records are read.
            if (!boxes_meet(box_in_micrometres(cell.bounds), f.local)) {
                stack.pop_back();
                continue;
            }
            if (!draw_cell_geometry(c, f.cell, f.transform, f.local)) return;
            if (cell.placement_range.end() < cell.placement_range.first) {
                c.status |= raster_failure;
                return;
            }
            f.drawn = true;
            f.cursor = cell.placement_range.first;
            f.end = cell.placement_range.end();
            // max_depth 0 means no limit; with max_depth 1 the top cell, at depth 0, draws its
            // records but no placements.
            if (max_depth != 0 && f.depth + 1 >= max_depth) f.cursor = f.end;
        }
        if (!f.prepared) {
            if (f.cursor >= f.end) {
                stack.pop_back();
                continue;
            }
            if (!c.step()) return;
            const uint64_t p = f.cursor++;
            f.placement = scene.placement(p, placement_window);
            if (!scene.validation_ok()) return;
            const ViewportPlacement& pl = f.placement;
            if (pl.child_cell >= scene.cells.size()) {
                c.status |= raster_failure;
                return;
            }
            // Hidden references and empty or invalid placements are skipped without preparing the
            // placement.
            f.child_node = reference_trie_child(vis, f.node, p);
            if (trie_node_hidden(vis, f.child_node)) continue;
            const ViewportCell& child = scene.cells[pl.child_cell];
            if (!child.bounds_valid || pl.instance_count() == 0) continue;
            f.matrix = placement_matrix(pl);
            if (!transform_is_invertible(f.matrix)) {
                c.status |= raster_failure;
                return;
            }
            // Child bounds under the placement matrix without the instance offset; each instance
            // shifts this box by its origin.
            f.child_box = transform_box(box_in_micrometres(child.bounds), f.matrix);
            if (!box_finite_ordered(f.child_box)) {
                c.status |= raster_failure;
                return;
            }
            f.explicit_cursor = 0;
            if (pl.repetition_kind == 0) {
                if (!grid_steps_valid(pl)) {
                    c.status |= raster_failure;
                    return;
                }
                // When the lattice ranges cannot be decided, grids of up to 4096 instances are
                // tried in full; larger ones are failures.
                if (!raster_grid_ranges(pl, f.local, f.child_box, f.columns, f.rows)) {
                    if (uint64_t(pl.columns) * pl.rows > 4096) {
                        c.status |= raster_failure;
                        return;
                    }
                    f.columns = {0, int64_t(pl.columns) - 1};
                    f.rows = {0, int64_t(pl.rows) - 1};
                }
                // An empty range on either axis skips the placement.
                if (f.columns.empty() || f.rows.empty()) continue;
                f.column = f.columns.first;
                f.row = f.rows.first;
            }
            f.prepared = true;
        }
        const ViewportPlacement& pl = f.placement;
        ViewportPoint origin;
        bool ok = false;
        // Explicit repetitions are visited by offset index; grids are visited row by row within
        // the prepared ranges.
        if (pl.repetition_kind != 0) {
            if (f.explicit_cursor >= pl.offset_range.count) {
                f.prepared = false;
                continue;
            }
            if (!c.step()) return;
            ok = scene.repetition_origin(pl, 0, 0, f.explicit_cursor++, origin);
        } else {
            if (f.row > f.rows.last) {
                f.prepared = false;
                continue;
            }
            const int64_t column = f.column, row = f.row;
            // Advances column first, wrapping to the next row; the row check above ends the grid.
            if (f.column == f.columns.last) {
                f.column = f.columns.first;
                ++f.row;
            } else {
                ++f.column;
            }
            if (!c.step()) return;
            ok = scene.repetition_origin(pl, uint64_t(column), uint64_t(row), 0, origin);
        }
        if (!ok) {
            c.status |= raster_failure;
            return;
        }
        if (!scene.validation_ok()) return;
        // Origins are in database units; the instance box is the child box shifted by the origin
        // in micrometres.
        const double ox = origin.x / um, oy = origin.y / um;
        const BoxD instance{f.child_box.x0 + ox, f.child_box.y0 + oy, f.child_box.x1 + ox,
                            f.child_box.y1 + oy};
        if (!box_finite_ordered(instance)) {
            c.status |= raster_failure;
            return;
        }
        // Instances that miss the view are skipped before any summary or transform work.
        if (!boxes_meet(instance, f.local)) continue;
        const RasterSummaryKey key{pl.child_cell, f.child_node,
                                   max_depth != 0 ? max_depth - (f.depth + 1) : 0};
        RasterSummary summary;
        bool summarised = false;
        // With hidden layers or a filter the subtree may show nothing, and that is known from the
        // summary alone.
        if (c.scene_layer_hidden || vis.filtered) {
            if (!raster_subtree_summary(c, key, summary)) return;
            if (summary.top_layer < 0) continue;
            summarised = true;
        }
        const ViewportTransform t = compose_placement(f.transform, f.matrix, ox, oy);
        if (!transform_is_invertible(t)) {
            c.status |= raster_failure;
            return;
        }
        // Size of the whole child instance on screen, in pixels, from its bounds under the full
        // transform.
        const BoxD w = transform_box(box_in_micrometres(scene.cells[pl.child_cell].bounds), t);
        const double sx = (w.x1 - w.x0) / c.view.pixel_x, sy = (w.y1 - w.y0) / c.view.pixel_y;
        if (!box_finite_ordered(w) || !std::isfinite(sx) || !std::isfinite(sy) || sx < 0 ||
            sy < 0) {
            c.status |= raster_failure;
            return;
        }
        // A sub-pixel instance is plotted as one dot in its highest visible layer, at the centre
        // of its screen box, unless filters make the result depend on the path.
        if (sx < 1 && sy < 1) {
            if (!summarised) {
                if (!raster_subtree_summary(c, key, summary)) return;
                if (summary.top_layer < 0) continue;
            }
            // A path-dependent subtree is pushed and walked so that the trie decides each
            // reference.
            if (!summary.path_dependent) {
                LayerMasks* slot = layer_masks_for(c, static_cast<uint64_t>(summary.top_layer));
                if (!slot) return;
                if (!plot_dot(c, *slot, c.display_mode == 1, true, (w.x0 + w.x1) / 2,
                              (w.y0 + w.y1) / 2))
                    return;
                continue;
            }
        }
        // Values are copied before push, which can move the frames.
        const uint64_t child = pl.child_cell, node = f.child_node, depth = f.depth + 1;
        if (!push(child, node, t, depth, true)) return;
    }
}

}  // namespace ostra
