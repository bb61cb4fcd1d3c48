#include "viewport/viewport_scene.hpp"

#include <cmath>

namespace ostra {

namespace {

constexpr double almost_half = 0.49999999999999994;

uint32_t bits2(uint64_t code, unsigned shift) { return static_cast<uint32_t>((code >> shift) & 3); }

bool adjacent(uint32_t a, uint32_t b) { return ((a + 1) & 3) == b || ((b + 1) & 3) == a; }

template <typename T>
uint64_t capacity_bytes(const std::vector<T>& v) {
    return static_cast<uint64_t>(v.capacity()) * sizeof(T);
}

}  // namespace

double round_half_away(double value) {
    return std::trunc(value >= 0 ? value + almost_half : value - almost_half);
}

bool rounded_fits_int64(double value) {
    if (!std::isfinite(value)) return false;
    const double r = round_half_away(value);
    return r >= -9223372036854775808.0 && r < 9223372036854775808.0;
}

ViewportPoint box_corner(const Box& box, uint32_t n) {
    switch (n & 3) {
        case 0: return {box.min.x(), box.min.y()};
        case 1: return {box.max.x(), box.min.y()};
        case 2: return {box.max.x(), box.max.y()};
        default: return {box.min.x(), box.max.y()};
    }
}

bool rectangle_code_valid(uint64_t code) {
    if (code >> 44) return false;
    // Outline: four distinct corners, each adjacent to the next.
    uint32_t seen = 0;
    for (unsigned i = 0; i < 4; ++i) {
        const uint32_t c = bits2(code, 2 * i);
        seen |= 1u << c;
        if (!adjacent(c, bits2(code, 2 * ((i + 1) % 4)))) return false;
    }
    if (seen != 15) return false;
    // Mesh vertices: the four corners in some order.
    uint32_t mesh[4];
    seen = 0;
    for (unsigned i = 0; i < 4; ++i) {
        mesh[i] = bits2(code, 8 + 2 * i);
        seen |= 1u << mesh[i];
    }
    if (seen != 15) return false;
    // Triangles: three distinct corners each, different sets sharing exactly one diagonal.
    uint32_t sets[2];
    for (unsigned k = 0; k < 2; ++k) {
        sets[k] = 0;
        for (unsigned v = 0; v < 3; ++v) sets[k] |= 1u << mesh[bits2(code, 16 + 6 * k + 2 * v)];
        if (__builtin_popcount(sets[k]) != 3) return false;
    }
    if (sets[0] == sets[1]) return false;
    const uint32_t shared = sets[0] & sets[1];
    if (shared != 0b0101 && shared != 0b1010) return false;
    // Edges: the four sides.
    uint32_t sides = 0;
    for (unsigned k = 0; k < 4; ++k) {
        const uint32_t a = mesh[bits2(code, 28 + 4 * k)];
        const uint32_t b = mesh[bits2(code, 30 + 4 * k)];
        if (!adjacent(a, b)) return false;
        const uint32_t low = ((a + 1) & 3) == b ? a : b;  // side low → low + 1
        sides |= 1u << low;
    }
    return sides == 15;
}

ViewportPlacement default_viewport_placement() {
    ViewportPlacement p;
    p.columns = 0;
    p.rows = 0;
    return p;
}

void ViewportScene::mark_failed() const {
    if (validation) validation->failed.store(1, std::memory_order_release);
}

bool ViewportScene::check_validation(ErrorHandler& error) const {
    if (!validation || validation->failed.load(std::memory_order_acquire) == 0) return true;
    if (!error.failed()) error.set_error("Viewport scene sidecar validation failed.");
    return false;
}

namespace {

template <typename T>
T read_or_default(const ViewportScene& scene, const std::vector<T>& table, uint64_t i, T fallback) {
    if (i < table.size()) return table[i];
    scene.mark_failed();
    return fallback;
}

}  // namespace

ViewportGeometry ViewportScene::geometry_record(uint64_t i) const {
    return read_or_default(*this, geometry, i, ViewportGeometry{});
}

ViewportPoint ViewportScene::point(uint64_t i) const {
    return read_or_default(*this, coordinates, i, ViewportPoint{});
}

uint64_t ViewportScene::ring_end(uint64_t i) const {
    return read_or_default(*this, ring_ends, i, uint64_t(0));
}

ViewportPointD ViewportScene::mesh_vertex(uint64_t i) const {
    return read_or_default(*this, mesh_vertices, i, ViewportPointD{});
}

ViewportTriangle ViewportScene::triangle(uint64_t i) const {
    return read_or_default(*this, triangles, i, ViewportTriangle{0, 0, 0});
}

ViewportEdge ViewportScene::edge(uint64_t i) const {
    return read_or_default(*this, edges, i, ViewportEdge{0, 0});
}

ViewportPlacement ViewportScene::placement(uint64_t i) const {
    return read_or_default(*this, placements, i, default_viewport_placement());
}

ViewportPoint ViewportScene::repetition_offset(uint64_t i) const {
    return read_or_default(*this, repetition_offsets, i, ViewportPoint{});
}

bool ViewportScene::repetition_origin(const ViewportPlacement& p, uint64_t column, uint64_t row,
                                      uint64_t explicit_index, ViewportPoint& origin) const {
    auto fail = [&] {
        mark_failed();
        return false;
    };
    if (p.repetition_kind == 0) {
        if (column >= p.columns || row >= p.rows) return fail();
        const double c = static_cast<double>(column), r = static_cast<double>(row);
        const double x = (p.column_step.x * c + p.grid_origin.x) + p.row_step.x * r;
        const double y = (p.column_step.y * c + p.grid_origin.y) + p.row_step.y * r;
        if (!rounded_fits_int64(x) || !rounded_fits_int64(y)) return fail();
        origin = {static_cast<int64_t>(round_half_away(x)),
                  static_cast<int64_t>(round_half_away(y))};
        return true;
    }
    if (p.repetition_kind == 1) {
        if (explicit_index >= p.offset_range.count) return fail();
        uint64_t position;
        if (__builtin_add_overflow(p.offset_range.first, explicit_index, &position)) return fail();
        if (position >= repetition_offsets.size()) return fail();
        const ViewportPoint offset = repetition_offsets[position];
        ViewportPoint result;
        if (__builtin_add_overflow(p.origin.x, offset.x, &result.x) ||
            __builtin_add_overflow(p.origin.y, offset.y, &result.y))
            return fail();
        origin = result;
        return true;
    }
    return fail();
}

uint64_t ViewportScene::retained_geometry_bytes() const {
    uint64_t total = capacity_bytes(geometry) + capacity_bytes(coordinates) +
                     capacity_bytes(ring_ends) + capacity_bytes(mesh_vertices) +
                     capacity_bytes(triangles) + capacity_bytes(edges) + capacity_bytes(grid_bins) +
                     capacity_bytes(grid_nodes);
    if (!validation) total += capacity_bytes(cell_grids);
    return total;
}

uint64_t ViewportScene::retained_placement_bytes() const {
    return capacity_bytes(placements) + capacity_bytes(repetition_offsets);
}

}  // namespace ostra
