/*
 * Turns a routing component into grid stamps for the router. Its collision polygons are rasterised
 * into core cells, and again after growing by the collision offset into clearance cells. Each port
 * is snapped to a cell, and pushed one cell outward when it landed inward, with the extra straight
 * length charged to the stamp's cost. The cells are clipped to the side of the ports the component
 * occupies, then oriented into footprints for all eight directions and both turn sides. The
 * stamp's reference must be set before create_stamp is called.
 */
#include <algorithm>
#include <cmath>

#include "component/component.hpp"
#include "core/interrupt.hpp"
#include "geometry/boolean.hpp"
#include "geometry/offset.hpp"
#include "routing/router/optical_router.hpp"
#include "technology/port.hpp"

namespace ostra {

namespace {

// Weight of a 45-degree bend's diagonal exit step, which covers sqrt(2) cells of length.
constexpr double sqrt2 = 1.4142135623730951;

// Kind codes shared by the helpers and create_stamp; these names appear only in messages.
const char* stamp_kind_name(int kind) {
    switch (kind) {
        case 1: return "90° bend";
        case 2: return "45° bend";
        case 3: return "Crossing";
        case 4: return "S bend";
        default: return "Route section";
    }
}

// Port extension of one stamp port: outward step, axis (0 x, 1 y) and weight.
struct Extension {
    Vector2i32 step;
    int axis;
    double weight;
};

// Reports whether the kind has this port: two ports for kinds 1, 2 and 4, four for the crossing.
// Port 0 is the entry, with outward step -x because stamps are entered along +x. The axis picks
// the coordinate that decides snapping.
bool extension_of(int kind, std::size_t port, Extension& out) {
    switch (kind) {
        case 1:
            if (port == 0) out = {{-1, 0}, 0, 1.0};
            else out = {{0, 1}, 1, 1.0};
            return port < 2;
        case 2:
            if (port == 0) out = {{-1, 0}, 0, 1.0};
            else out = {{1, 1}, 0, sqrt2};
            return port < 2;
        case 3: {
            const Extension rows[4] = {
                {{-1, 0}, 0, 1.0}, {{1, 0}, 0, 1.0}, {{0, -1}, 1, 1.0}, {{0, 1}, 1, 1.0}};
            if (port >= 4) return false;
            out = rows[port];
            return true;
        }
        case 4:
            if (port == 0) out = {{-1, 0}, 0, 1.0};
            else out = {{1, 0}, 0, 1.0};
            return port < 2;
        default:
            return false;
    }
}

// The eight symmetries of the square grid; footprint_transforms picks one per direction and turn
// side.
Vector2i32 transform_offset(int transform, Vector2i32 c) {
    int32_t x = c.x(), y = c.y();
    switch (transform) {
        case 1: return {x, -y};   // mirror (x, -y)
        case 2: return {-y, x};   // rotation by 90
        case 3: return {y, x};    // swap
        case 4: return {-x, -y};  // rotation by 180
        case 5: return {-x, y};   // mirror (-x, y)
        case 6: return {y, -x};   // rotation by 270
        case 7: return {-y, -x};  // anti-swap
        default: return c;        // identity
    }
}

// Transform index per direction / 45, left turn then right turn.
constexpr int footprint_transforms[8][2] = {{0, 1}, {7, 4}, {2, 3}, {1, 6},
                                            {4, 5}, {3, 0}, {6, 7}, {5, 2}};

// Cells are taken relative to the entry port cell and turned into the frame of `direction`; on
// diagonal directions ports 0 and 1 swap roles. For example, exit minus entry (2, 2) gives delta
// (2, 2) at 0 left, (2, -2) at 0 right and (-2, 2) at 90 left. A direction that is not a multiple
// of 45 in [0, 360) leaves the cells unturned.
template <std::size_t N>
StampFootprint orient_footprint(const ComponentStamp<N>& stamp, int32_t direction, bool left,
                                const std::vector<Vector2i32>& list) {
    bool diagonal = direction == 45 || direction == 135 || direction == 225 || direction == 315;
    Vector2i32 entry = stamp.port_cells[diagonal ? 1 : 0];
    Vector2i32 exit = stamp.port_cells[diagonal ? 0 : 1];
    int transform = 0;
    if (direction >= 0 && direction < 360 && direction % 45 == 0)
        transform = footprint_transforms[direction / 45][left ? 0 : 1];
    StampFootprint footprint;
    footprint.delta = transform_offset(transform, exit - entry);
    footprint.cells.reserve(list.size());
    for (const Vector2i32& c : list) footprint.cells.push_back(transform_offset(transform, c - entry));
    set_footprint_bounds(footprint);
    return footprint;
}

// Bits are row-major, with cell (x, y) at (y - y0) * width + (x - x0), 64 to a word; `bit` must
// lie inside the mask.
bool mask_bit(const std::vector<uint64_t>& mask, std::size_t bit) {
    return (mask[bit / 64] >> (bit % 64)) & 1u;
}

}  // namespace

// Without collision layers one get_polygons call supplies the result, leaving its error for the
// caller. Otherwise every listed layer is gathered, and a failure on any layer returns an empty
// list.
std::vector<Polygon> OpticalRouter::collision_polygons(const Reference& reference,
                                                       ErrorHandler& error) const {
    std::vector<Polygon> polygons;
    if (collision_layers.empty()) return reference.get_polygons(false, Layer{}, -1, {}, error);
    for (const Layer& layer : collision_layers) {
        auto on_layer = reference.get_polygons(true, layer, -1, {}, error);
        if (error.failed()) return {};
        for (Polygon& p : on_layer) polygons.push_back(std::move(p));
    }
    return polygons;
}

// Cell (x, y) is the square of side grid_size centred at (grid_size * x, grid_size * y); with
// grid_size 1000, cell 3 spans 2500 to 3500. The row pass sets each row from the leftmost to the
// rightmost point the polygons reach in its strip. The column pass then clears cells outside each
// column's reach, so a cell stays set only inside both spans.
std::vector<uint64_t> OpticalRouter::rasterise_polygons(const std::vector<Polygon>& polygons,
                                                        int32_t x0, int32_t y0, int32_t x1,
                                                        int32_t y1, ErrorHandler& error) const {
    if (x1 < x0 || y1 < y0) return {};
    const int64_t g = grid_size, h = grid_size / 2;
    const int64_t width = int64_t(x1) - x0 + 1, height = int64_t(y1) - y0 + 1;
    std::vector<uint64_t> mask(std::size_t((width * height + 63) / 64), 0);
    auto set_bit = [&](int64_t x, int64_t y, bool on) {
        std::size_t bit = std::size_t((y - y0) * width + (x - x0));
        if (on) mask[bit / 64] |= uint64_t(1) << (bit % 64);
        else mask[bit / 64] &= ~(uint64_t(1) << (bit % 64));
    };
    // Only the polygons whose bounds reach a strip take part in its intersection.
    std::vector<Box> bounds;
    bounds.reserve(polygons.size());
    for (const Polygon& p : polygons) bounds.push_back(p.bounds());
    auto strip_span = [&](const Box& strip, int axis, int64_t start_min, int64_t start_max) {
        std::vector<Polygon> near;
        for (std::size_t i = 0; i < polygons.size(); ++i)
            if (!bounds[i].empty() && bounds[i].min[0] <= strip.max[0] &&
                bounds[i].max[0] >= strip.min[0] && bounds[i].min[1] <= strip.max[1] &&
                bounds[i].max[1] >= strip.min[1])
                near.push_back(polygons[i]);
        // The start values arrive inverted (min above max), so a strip the polygons miss gives an
        // empty span: nothing is set in the row pass, and everything is cleared in the column
        // pass.
        int64_t lo = start_min, hi = start_max;
        if (near.empty()) return std::pair{lo, hi};
        Polygon rect(Ring{strip.min, {strip.max[0], strip.min[1]}, strip.max,
                          {strip.min[0], strip.max[1]}});
        for (const Polygon& piece :
             boolean_sets({rect}, near, BooleanOperation::Intersection)) {
            for (const Vector2i& v : piece.vertices) {
                lo = std::min(lo, v[axis]);
                hi = std::max(hi, v[axis]);
            }
        }
        return std::pair{lo, hi};
    };
    // A large shape on a fine grid takes a while: Ctrl-C stops it (with the error set; the mask
    // keeps its size, so callers index it safely, but is incomplete).
    for (int64_t y = y0; y <= y1; ++y) {
        if (stop_for_interrupt(error)) return mask;
        Box strip{{g * x0 - h, g * y - h}, {g * x1 + h, g * y + h}};
        auto [lo, hi] = strip_span(strip, 0, g * x1 + h, g * x0 - h);
        int64_t first = std::max<int64_t>(coordinate_to_cell(lo), x0);
        int64_t last = std::min<int64_t>(coordinate_to_cell(hi), x1);
        for (int64_t x = first; x <= last; ++x) set_bit(x, y, true);
    }
    for (int64_t x = x0; x <= x1; ++x) {
        if (stop_for_interrupt(error)) return mask;
        Box strip{{g * x - h, g * y0 - h}, {g * x + h, g * y1 + h}};
        auto [lo, hi] = strip_span(strip, 1, g * y1 + h, g * y0 - h);
        int64_t below = coordinate_to_cell(lo), above = coordinate_to_cell(hi);
        for (int64_t y = y0; y <= y1; ++y)
            if (y < below || y > above) set_bit(x, y, false);
    }
    return mask;
}

template <std::size_t N>
bool OpticalRouter::create_stamp(ComponentStamp<N>& stamp, const std::array<std::string, N>& names,
                                 int kind, ErrorHandler& error) const {
    auto ports = stamp.reference.get_all_ports();
    Box box;
    for (const auto& [name, instances] : ports)
        for (const auto& port : instances) box.join(port->center);
    std::vector<Polygon> polygons = collision_polygons(stamp.reference, error);
    if (error.failed()) return false;
    // Missing polygons only warn; the stamp is still built from its port cells.
    if (polygons.empty() && !collision_layers.empty())
        error.warn(std::string(stamp_kind_name(kind)) +
                   " contains no polygons in the provided 'collision_layers'. Collisions cannot "
                   "be calculated for this route section.");
    std::vector<Polygon> grown = offset_polygons(polygons, collision_offset, true);
    for (const Polygon& p : grown) box.join(p.bounds());
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (!box.empty()) {
        x0 = coordinate_to_cell(box.min.x());
        y0 = coordinate_to_cell(box.min.y());
        x1 = coordinate_to_cell(box.max.x());
        y1 = coordinate_to_cell(box.max.y());
        // The product is taken in 64 bits so a huge box cannot overflow before grid_limit_message,
        // whose non-empty text refuses the stamp.
        const uint64_t cells = uint64_t(int64_t(x1) - x0 + 1) * uint64_t(int64_t(y1) - y0 + 1);
        const std::string refusal = grid_limit_message(
            std::string(stamp_kind_name(kind)) + " stamp", grid_size, box, cells, max_stamp_cells);
        if (!refusal.empty()) {
            error.set_error(refusal);
            return false;
        }
    }
    std::array<Vector2i, N> centres{};
    for (std::size_t i = 0; i < N; ++i) {
        auto it = ports.find(names[i]);
        // A port name the reference lacks leaves its centre at (0, 0); with several instances the
        // first is used.
        if (it != ports.end() && !it->second.empty()) centres[i] = it->second.front()->center;
        stamp.port_cells[i] = snap_point(centres[i].x(), centres[i].y());
    }
    bool moved[N] = {};
    for (std::size_t i = 0; i < N; ++i) {
        Extension ext;
        if (!extension_of(kind, i, ext)) continue;
        Vector2i32& c = stamp.port_cells[i];
        // v is the port's coordinate on its extension axis and sa the sign of its outward step. f
        // is the first cell at or beyond the port outward; a snapped cell off f moves one step
        // outward, and the box grows to hold it. The cost adds the weighted straight length in
        // cells from the port out to its cell centre. Example, grid_size 1000, port 0 at v = 1700:
        // f = 1, so a snapped cell 2 moves to 1, e = 1000, and the cost gains 0.7 × length_cost.
        const int64_t v = centres[i][ext.axis];
        const int64_t sa = ext.step[ext.axis];
        if (int64_t(c[ext.axis]) * grid_size == v) continue;
        int64_t half = grid_size / 2;
        int64_t f = int64_t(std::floor(double(v + sa * half + int32_t(half)) / double(grid_size)));
        int64_t e;
        if (f != c[ext.axis]) {
            e = grid_size * (int64_t(c[ext.axis]) + sa);
            c += ext.step;
            moved[i] = true;
            x0 = std::min(x0, c.x());
            y0 = std::min(y0, c.y());
            x1 = std::max(x1, c.x());
            y1 = std::max(y1, c.y());
        } else {
            e = int64_t(c[ext.axis]) * grid_size;
        }
        stamp.cost += ext.weight * (double(e - v) * double(sa) / double(grid_size)) * length_cost;
    }
    stamp.origin = {x0, y0};
    stamp.size = {x1 - x0 + 1, y1 - y0 + 1};
    const auto& pc = stamp.port_cells;
    // Keeps cells on the component's side of its port cells. A 90-degree bend keeps cells not
    // behind its entry nor past its exit row, and a 45-degree bend stops at the diagonal through
    // its exit. A crossing keeps the rectangle of its four ports, and an S-bend the columns
    // between its two ports. `% N` only keeps the index in range for two-port builds.
    auto keep = [&](int32_t x, int32_t y) {
        switch (kind) {
            case 1: return x >= pc[0].x() && y <= pc[1].y();
            case 2: return x >= pc[0].x() && x + y <= pc[1].x() + pc[1].y();
            case 3: return pc[0].x() <= x && x <= pc[1].x() && pc[2 % N].y() <= y &&
                           y <= pc[3 % N].y();
            case 4: return pc[0].x() <= x && x <= pc[1].x();
            default: return true;
        }
    };
    auto fill = [&](const std::vector<Polygon>& source, std::vector<Vector2i32>& cells) {
        cells.clear();
        // After a 45-degree bend's exit moved one diagonal step, the two cells beside that step
        // fill the corner it cuts.
        if (kind == 2 && moved[1]) {
            cells.push_back({pc[1].x(), pc[1].y() - 1});
            cells.push_back({pc[1].x() - 1, pc[1].y()});
        }
        if (!source.empty()) {
            auto mask = rasterise_polygons(source, x0, y0, x1, y1, error);
            if (error.failed()) return;
            const int64_t width = int64_t(x1) - x0 + 1;
            for (int32_t y = y0; y <= y1; ++y)
                for (int32_t x = x0; x <= x1; ++x)
                    if (mask_bit(mask, std::size_t((y - y0) * width + (x - x0))) && keep(x, y))
                        cells.push_back({x, y});
        }
    };
    fill(polygons, stamp.core_cells);
    fill(grown, stamp.clearance_cells);
    // Port cells join both lists so every footprint holds them even where no polygon covers them;
    // a cell may then appear twice.
    for (std::size_t i = 0; i < N; ++i) stamp.core_cells.push_back(pc[i]);
    for (std::size_t i = 0; i < N; ++i) stamp.clearance_cells.push_back(pc[i]);
    for (int32_t d = 0; d < 360; d += 45) {
        for (int left = 0; left < 2; ++left) {
            stamp.core_footprints[d / 45][left] = orient_footprint(stamp, d, left, stamp.core_cells);
            stamp.clearance_footprints[d / 45][left] =
                orient_footprint(stamp, d, left, stamp.clearance_cells);
        }
    }
    return !error.failed();
}

template bool OpticalRouter::create_stamp<2>(ComponentStamp<2>&, const std::array<std::string, 2>&,
                                             int, ErrorHandler&) const;
template bool OpticalRouter::create_stamp<4>(ComponentStamp<4>&, const std::array<std::string, 4>&,
                                             int, ErrorHandler&) const;

}  // namespace ostra
