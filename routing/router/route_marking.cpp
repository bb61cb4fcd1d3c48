/*
 * Turns route steps, port-to-port stubs and reserved cell lists into grid cells and adds or
 * removes them in the router's sparse occupancy grid. port_pair_offset and is_forward_multiple
 * classify geometry. move_cells maps one step between two route states to cells: a bend footprint,
 * a straight run or an S-bend section footprint. mark_route, mark_stub, mark_result_stubs,
 * reserve_cells and release_cells pass those cells to occupy_cell or vacate_cell, and
 * add_route_history raises per-direction history counters. Unmarking visits only the cells that
 * marking visited if it gets the same states, ports, owner and factory.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "component/component.hpp"
#include "routing/router/optical_router.hpp"
#include "technology/port.hpp"

namespace ostra {

// Only facing port pairs are valid: A's quantised direction must be opposite to B's, and both must
// quantise exactly. Example: A at (0, 0) with 180 and B at (1000, 200) with 0 give along 1000 and
// lateral 200. Diagonal pairs must lie on the exact diagonal and keep lateral 0. For example, 45
// and 225 with dx = dy = -500 give along llround(707.1) = 707.
PortPairOffset port_pair_offset(const Port& a, const Port& b) {
    PortPairOffset r;
    auto [da, ea] = quantize_direction(a.input_direction);
    auto [db, eb] = quantize_direction(b.input_direction);
    if (!ea || !eb) return r;
    const int64_t dx = b.center.x() - a.center.x();
    const int64_t dy = b.center.y() - a.center.y();
    // direction and valid are set before the chain; the final else resets to the default, so any
    // other pair comes back invalid.
    constexpr double sqrt2 = 1.4142135623730951;
    r.direction = da;
    r.valid = true;
    if (da == 180 && db == 0) r.along = dx, r.lateral = dy;
    else if (da == 270 && db == 90) r.along = dy, r.lateral = -dx;
    else if (da == 0 && db == 180) r.along = -dx, r.lateral = -dy;
    else if (da == 90 && db == 270) r.along = -dy, r.lateral = dx;
    else if (da == 225 && db == 45 && dx == dy) r.along = std::llround(double(dx) * sqrt2);
    else if (da == 45 && db == 225 && dx == dy) r.along = std::llround(double(dx) * -sqrt2);
    else if (da == 135 && db == 315 && dx == -dy) r.along = std::llround(double(dx) * sqrt2);
    else if (da == 315 && db == 135 && dx == -dy) r.along = std::llround(double(dx) * -sqrt2);
    else r = PortPairOffset{};
    return r;
}

void translate_footprint(const StampFootprint& footprint, Vector2i32 cell,
                         std::vector<Vector2i32>& cells) {
    cells.clear();
    cells.reserve(footprint.cells.size());
    for (const Vector2i32& c : footprint.cells) cells.push_back(c + cell);
}

// A zero displacement never counts. For example, 135 with (-3, 3) holds, and 135 with (-3, 4) does
// not.
bool is_forward_multiple(int32_t direction, int32_t dx, int32_t dy) {
    switch (direction) {
        case 0: return dx > 0 && dy == 0;
        case 45: return dx == dy && dx > 0;
        case 90: return dy > 0 && dx == 0;
        case 135: return dy > 0 && dx == -dy;
        case 180: return dx < 0 && dy == 0;
        case 225: return dx == dy && dx < 0;
        case 270: return dy < 0 && dx == 0;
        case 315: return dx > 0 && dx == -dy;
        default: return false;
    }
}

// Gives no cells and returns 0 for an invalid pair or one with non-positive along. With no lateral
// offset, it walks from A's snapped cell to B's, both ends included: (0, 0) to (3, 3) gives four
// cells. Otherwise the factory must build a two-port S-bend whose first port connects to A and
// whose second, once placed, connects to B.
int64_t OpticalRouter::stub_cells(const Port& a, const Port& b, const RouteSBendFactory& factory,
                                  std::vector<Vector2i32>& cells) const {
    cells.clear();
    PortPairOffset offset = port_pair_offset(a, b);
    if (!offset.valid || offset.along <= 0) return 0;
    if (offset.lateral == 0) {
        Vector2i32 ca = snap_point(a.center.x(), a.center.y());
        Vector2i32 cb = snap_point(b.center.x(), b.center.y());
        Vector2i32 d = cb - ca;
        auto sign = [](int32_t v) { return int32_t((v > 0) - (v < 0)); };
        int32_t n = std::max(std::abs(d.x()), std::abs(d.y()));
        for (int32_t i = 0; i <= n; ++i) cells.push_back(ca + Vector2i32{sign(d.x()), sign(d.y())} * i);
        return int64_t(cells.size());
    }
    if (!factory) return 0;
    // Factory and connection errors stay in this local handler and only make the stub empty.
    ErrorHandler local;
    auto component = factory(offset.along, offset.lateral, a.spec, local);
    if (local.failed() || !component || component->ports.size() != 2) return 0;
    Reference reference(component, {0, 0}, 0.0, 1.0, false);
    auto first = component->ports.begin();
    auto second = std::next(first);
    if (!reference.connect(first->first, a, 0, local) || local.failed()) return 0;
    auto placed = reference.get_ports(second->first);
    if (placed.size() != 1 || !Port::is_connected_to(*placed.front(), b)) return 0;
    return component_cells(reference, cells);
}

// The cell box spans the port centres and the collision polygons' bounds. The mask is indexed
// row-major from lo: with lo (2, 5) and width 3, cell (3, 6) is bit 1·3 + 1 = 4. The port cells
// are appended after the polygon cells, so a cell can appear twice.
int64_t OpticalRouter::component_cells(const Reference& reference,
                                       std::vector<Vector2i32>& cells) const {
    cells.clear();
    Box box;
    auto ports = reference.get_all_ports();
    for (const auto& [name, instances] : ports)
        for (const auto& port : instances) box.join(port->center);
    ErrorHandler local;
    std::vector<Polygon> polygons = collision_polygons(reference, local);
    if (local.failed()) return 0;
    for (const Polygon& p : polygons) box.join(p.bounds());
    if (box.empty()) return 0;
    CellBox cell_box = snap_box(box.min.x(), box.min.y(), box.max.x(), box.max.y());
    if (!polygons.empty()) {
        auto [lo, hi] = cell_box;
        auto mask = rasterise_polygons(polygons, lo.x(), lo.y(), hi.x(), hi.y(), local);
        if (local.failed()) return 0;
        const int64_t width = int64_t(hi.x()) - lo.x() + 1;
        for (int32_t y = lo.y(); y <= hi.y(); ++y)
            for (int32_t x = lo.x(); x <= hi.x(); ++x) {
                std::size_t bit = std::size_t((int64_t(y) - lo.y()) * width + (x - lo.x()));
                if ((mask[bit / 64] >> (bit % 64)) & 1u) cells.push_back({x, y});
            }
    }
    // Ports in map order, instances in order.
    for (const auto& [name, port] : reference.component->ports)
        for (const auto& placed : reference.get_ports(name))
            cells.push_back(snap_point(placed->center.x(), placed->center.y()));
    return int64_t(cells.size());
}

// cls stays 4 for bends, sections and steps that yield no cells; only straight runs get a
// direction class. The turn is normalised to (-180, 180]: 315 to 45 gives (-270 % 360 + 360) % 360
// = 90, so bend90 footprint [7][1] at the from cell. Any turn other than ±90 uses the 45-degree
// stamp.
void OpticalRouter::move_cells(const RouteState& from, const RouteState& to,
                               std::vector<Vector2i32>& cells, int32_t& cls) {
    cells.clear();
    cls = 4;
    const Vector2i32 f{from.x, from.y};
    if (from.direction != to.direction) {
        int32_t turn = ((to.direction - from.direction) % 360 + 360) % 360;
        if (turn > 180) turn -= 360;
        const ComponentStamp<2>& stamp = std::abs(turn) == 90 ? bend90_stamp : bend45_stamp;
        if (from.direction < 0 || from.direction >= 360 || from.direction % 45 != 0) return;
        translate_footprint(stamp.core_footprints[from.direction / 45][turn > 0 ? 1 : 0], f, cells);
        return;
    }
    // A straight run covers the cells after the from cell up to and including the to cell.
    const int32_t d = from.direction;
    const int32_t dx = to.x - from.x, dy = to.y - from.y;
    if (is_forward_multiple(d, dx, dy)) {
        Vector2i32 step = direction_step(d);
        int32_t n = std::max(std::abs(dx), std::abs(dy));
        for (int32_t i = 1; i <= n; ++i) cells.push_back(f + step * i);
        cls = direction_class(d);
        return;
    }
    // Otherwise the step is an S-bend on an axis. e is the offset in cells to the left of travel:
    // for 90 with (-2, 5) it gives e = 2, section offset 2·grid_size and footprint [2][1].
    // section_stamp may build and cache the stamp, which is why this method is not const.
    if (!is_axis_direction(d)) return;
    int32_t e = d == 0 ? dy : d == 90 ? -dx : d == 180 ? -dy : dx;
    const int64_t lateral = int64_t(e) * grid_size;
    const ComponentStamp<2>* stamp = section_stamp(lateral);
    if (!stamp) return;
    translate_footprint(stamp->core_footprints[d / 45][lateral > 0 ? 1 : 0], f, cells);
}

// Returns the cells visited, with repeats. Unlike mark_stub and reserve_cells, it leaves
// cell_owner_index as it is.
int64_t OpticalRouter::mark_route(const std::vector<RouteState>& states, bool add,
                                  uint64_t owner) {
    if (states.size() < 2) return 0;
    int64_t count = 0;
    std::vector<Vector2i32> cells;
    int32_t cls = 4;
    for (std::size_t i = 1; i < states.size(); ++i) {
        move_cells(states[i - 1], states[i], cells, cls);
        for (const Vector2i32& cell : cells) {
            if (add) occupy_cell(cell, cls, owner);
            else vacate_cell(cell, cls, owner);
        }
        count += int64_t(cells.size());
    }
    return count;
}

// A straight stub is marked in the direction class of A's quantised direction. An S-bend stub, or
// none, uses class 4.
int64_t OpticalRouter::mark_stub(const Port& a, const Port& b, bool add, uint64_t owner,
                                 const RouteSBendFactory& factory) {
    std::vector<Vector2i32> cells;
    stub_cells(a, b, factory, cells);
    PortPairOffset offset = port_pair_offset(a, b);
    int32_t cls = offset.valid && offset.lateral == 0 ? direction_class(offset.direction) : 4;
    for (const Vector2i32& cell : cells) {
        if (add) occupy_cell(cell, cls, owner);
        else vacate_cell(cell, cls, owner);
        update_owner_index(cell, cls, owner, add);
    }
    return int64_t(cells.size());
}

// Both end events must be endpoints with references, and the result must hold both ports. Each end
// is stood in for by a port at the endpoint reference's origin with its inversion flipped, and the
// end's port is turned 180 degrees. The stubs run from the source to that start and from the end
// to the target, owned by net_key.
int64_t OpticalRouter::mark_result_stubs(const OpticalRouterResult& result, bool add,
                                         const RouteSBendFactory& factory) {
    if (result.events.size() < 2) return 0;
    const PathEvent& first = result.events.front();
    const PathEvent& last = result.events.back();
    if (first.kind != PathEventKind::endpoint || last.kind != PathEventKind::endpoint ||
        !first.reference || !last.reference || !result.source_port || !result.target_port)
        return 0;
    const Port& source = *result.source_port;
    const Port& target = *result.target_port;
    Port start(first.reference->origin, 0, source.spec, true, first.reference->rotation,
               !source.inverted);
    Port end(last.reference->origin, 0, target.spec, true, last.reference->rotation + 180.0,
             !target.inverted);
    return mark_stub(source, start, add, result.net_key, factory) +
           mark_stub(end, target, add, result.net_key, factory);
}

// Reserved cells use class 4 and are also entered in the owner index, so release_cells must get
// the same cells and owner.
int64_t OpticalRouter::reserve_cells(const std::vector<Vector2i32>& cells, uint64_t owner) {
    for (const Vector2i32& cell : cells) {
        occupy_cell(cell, 4, owner);
        update_owner_index(cell, 4, owner, true);
    }
    return int64_t(cells.size());
}

int64_t OpticalRouter::release_cells(const std::vector<Vector2i32>& cells, uint64_t owner) {
    for (const Vector2i32& cell : cells) {
        vacate_cell(cell, 4, owner);
        update_owner_index(cell, 4, owner, false);
    }
    return int64_t(cells.size());
}

// A turn's history goes to the arriving direction. Each chunk allocates eight counters per cell
// the first time it is used. Entries are clamped to [0, count_saturated], so a negative amount can
// only bring an entry down to zero.
void OpticalRouter::add_route_history(const std::vector<RouteState>& states, int32_t amount) {
    if (amount == 0 || states.size() < 2) return;
    std::vector<Vector2i32> cells;
    int32_t cls = 4;
    for (std::size_t i = 1; i < states.size(); ++i) {
        const RouteState& f = states[i - 1];
        const RouteState& t = states[i];
        move_cells(f, t, cells, cls);
        int32_t direction = f.direction != t.direction ? t.direction : f.direction;
        if (direction < 0 || direction >= 360 || direction % 45 != 0) continue;
        for (const Vector2i32& cell : cells) {
            Vector2i32 c = chunk_of(cell);
            GridChunk& chunk = chunk_for(c);
            // Allocated only on the first history write, so chunks without history keep an empty
            // vector.
            if (chunk.history.empty()) chunk.history.assign(std::size_t(chunk_cells) * 8, 0);
            uint16_t& entry = chunk.history[chunk_index(cell, c) * 8 + direction / 45];
            // history_cells is bumped whenever an entry is zero before this update.
            if (entry == 0) ++chunk.history_cells;
            entry = uint16_t(std::clamp<int64_t>(int64_t(entry) + amount, 0, count_saturated));
        }
    }
}

}  // namespace ostra
