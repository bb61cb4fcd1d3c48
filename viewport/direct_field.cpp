/*
 * Builds, stores and reloads a per-layer coverage raster for a top cell that holds only geometry
 * and is too heavy to draw shape by shape. plan_direct_field decides whether a field is made and
 * at what size. compute_direct_field fills each layer plane with a two-dimensional difference
 * array and a prefix sum. write_direct_field packs a fixed header, a plane table and the float
 * values, with an FNV-1a hash over everything after the hash field. read_direct_field checks a
 * mapped file against the key, the header, a fresh plan and every value before pointing into the
 * mapping. load_or_build_direct_field tries the file first, else computes, writes and reads it
 * back.
 */
#include "viewport/direct_field.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/atomic_file.hpp"
#include "viewport/sidecar.hpp"
#include "viewport/sidecar_format.hpp"
#include "viewport/viewport_scene.hpp"

namespace ostra {

namespace {

// Header bytes: the last header field, the values offset, is 8 bytes at offset 104.
constexpr uint64_t field_header_size = 112;
// Limit on values over all planes together.
constexpr uint64_t max_values = 24000000;

// Saturates at UINT64_MAX so huge counts compare as too large instead of wrapping.
uint64_t add_saturating(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
uint64_t multiply_saturating(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

void fit_size(uint32_t s, long double w, long double h, uint32_t& width, uint32_t& height) {
    // The longer side gets s pixels and the other is scaled and rounded, at least 1; s = 2000 with
    // bounds 4 : 1 gives 2000 × 500.
    if (w >= h) {
        width = s;
        height = static_cast<uint32_t>(std::max<long long>(1, std::llround(s * h / w)));
    } else {
        height = s;
        width = static_cast<uint32_t>(std::max<long long>(1, std::llround(s * w / h)));
    }
}

}  // namespace

bool plan_direct_field(const ViewportScene& scene, Box& bounds, std::vector<uint32_t>& layers,
                       uint32_t& width, uint32_t& height) {
    if (scene.top_cell >= scene.cells.size()) return false;
    const ViewportCell& top = scene.cells[scene.top_cell];
    const uint64_t n = top.geometry_range.count;
    // Only a top cell with geometry and no placements gets a field.
    if (n == 0 || top.placement_range.count != 0) return false;
    uint64_t weight = 0, bytes = 0;
    layers.clear();
    // Per-cell summaries are used only when their table has one entry per cell; otherwise every
    // geometry record is read.
    const bool summaries = scene.cell_triangle_counts.size() == scene.cells.size();
    if (!summaries) {
        Box box;
        std::vector<uint64_t> distinct;
        for (uint64_t k = 0; k < n; ++k) {
            const ViewportGeometry g = scene.geometry_record(top.geometry_range.first + k);
            // Weight is 3 per triangle plus 2 per edge; estimated bytes are 20 per weight unit
            // plus 40 per record.
            const uint64_t x = add_saturating(multiply_saturating(3, g.triangle_range.count),
                                              multiply_saturating(2, g.edge_range.count));
            weight = add_saturating(weight, x);
            bytes = add_saturating(bytes, add_saturating(multiply_saturating(20, x), 40));
            box.join(g.bounds);
            distinct.push_back(g.layer);
        }
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        for (uint64_t layer : distinct) {
            // Layers that don't fit in 32 bits or aren't scene layers make the plan fail.
            if (layer > UINT32_MAX || layer >= scene.layers.size()) return false;
            layers.push_back(static_cast<uint32_t>(layer));
        }
        bounds = box;
    } else {
        if (!scene.cell_geometry_bounds_valid[scene.top_cell]) return false;
        weight = add_saturating(multiply_saturating(3, scene.cell_triangle_counts[scene.top_cell]),
                                multiply_saturating(2, scene.cell_edge_counts[scene.top_cell]));
        bytes = add_saturating(multiply_saturating(20, weight), multiply_saturating(40, n));
        bounds = scene.cell_geometry_bounds[scene.top_cell];
        // In this branch the stored layer list is only checked against the 32-bit limit.
        for (uint64_t layer : scene.cell_layers[scene.top_cell]) {
            if (layer > UINT32_MAX) return false;
            layers.push_back(static_cast<uint32_t>(layer));
        }
    }
    // A field is made only when the weight or the byte estimate passes its limit.
    if (weight <= 1000000 && bytes <= 33554432) return false;
    if (bounds.empty() || !(bounds.min.x() < bounds.max.x()) || !(bounds.min.y() < bounds.max.y()) ||
        layers.empty())
        return false;
    const long double root = std::ceil(std::sqrt(static_cast<long double>(weight)));
    // Target longest side is √weight, clamped to [1024, 2560]; a weight of 4,000,000 gives 2000.
    const uint32_t L = static_cast<uint32_t>(std::clamp<long double>(root, 1024, 2560));
    const uint64_t P = layers.size();
    const long double w = static_cast<long double>(bounds.max.x()) - bounds.min.x();
    const long double h = static_cast<long double>(bounds.max.y()) - bounds.min.y();
    auto fits = [&](uint32_t s) {
        uint32_t a, b;
        fit_size(s, w, h, a, b);
        // The product is formed in 128 bits so it cannot overflow; "< max_values + 1" means at
        // most max_values.
        return static_cast<unsigned __int128>(P) * a * b < max_values + 1;
    };
    // Binary search for the largest side up to L that fits; the probe rounds up so low always
    // moves. With 10 planes, square bounds and L = 2000, it settles on 1549.
    uint32_t low = 1, high = L;
    while (low < high) {
        const uint32_t probe = low + (high - low + 1) / 2;
        if (fits(probe))
            low = probe;
        else
            high = probe - 1;
    }
    fit_size(low, w, h, width, height);
    // Even a side of 1 fails when the number of planes alone passes the limit.
    return static_cast<unsigned __int128>(P) * width * height < max_values + 1;
}

void pixel_span(int64_t a, int64_t b, int64_t c, int64_t d, uint32_t e, uint32_t& first,
                uint32_t& end) {
    // Exact integer arithmetic in 128 bits: the first pixel is floor(e·(a − c) / span) and the end
    // is ceil(e·(b − c) / span). With c = 0, d = 100, e = 10, [15, 30] gives pixels [1, 3).
    const __int128 span = static_cast<__int128>(d) - c;
    auto floor_div = [](__int128 n, __int128 q) {
        __int128 r = n / q;
        if ((n % q != 0) && ((n < 0) != (q < 0))) --r;
        return r;
    };
    __int128 f = floor_div(static_cast<__int128>(e) * (static_cast<__int128>(a) - c), span);
    __int128 g = -floor_div(-static_cast<__int128>(e) * (static_cast<__int128>(b) - c), span);
    f = std::clamp<__int128>(f, 0, e > 0 ? e - 1 : 0);
    g = std::clamp<__int128>(g, 0, e);
    first = static_cast<uint32_t>(f);
    end = static_cast<uint32_t>(g);
    // A non-empty interval always covers at least one pixel, even when it is thinner than a pixel.
    if (a < b && first >= end) end = first + 1;
}

void compute_direct_field(ViewportScene& scene) {
    // Cleared first so any early return leaves the scene without a field.
    scene.direct_field.reset();
    scene.direct_field_path.clear();
    scene.direct_field_cache_hit = false;
    auto field = std::make_shared<ViewportDirectField>();
    if (!plan_direct_field(scene, field->bounds, field->layers, field->width, field->height))
        return;
    field->cell = scene.top_cell;
    const uint32_t W = field->width, H = field->height;
    field->values.reserve(field->value_count());
    const ViewportRange range = scene.cells[scene.top_cell].geometry_range;
    // Holds one plane; every record is scanned once per layer.
    std::vector<int64_t> counters(static_cast<size_t>(W) * H);
    // One plane at a time keeps the counters at one plane's size.
    for (uint32_t layer : field->layers) {
        std::fill(counters.begin(), counters.end(), 0);
        for (uint64_t k = 0; k < range.count; ++k) {
            const ViewportGeometry g = scene.geometry_record(range.first + k);
            if (g.layer != layer) continue;
            uint32_t x0, x1, y0, y1;
            pixel_span(g.bounds.min.x(), g.bounds.max.x(), field->bounds.min.x(),
                       field->bounds.max.x(), W, x0, x1);
            pixel_span(g.bounds.min.y(), g.bounds.max.y(), field->bounds.min.y(),
                       field->bounds.max.y(), H, y0, y1);
            if (x0 >= x1 || y0 >= y1) continue;
            // Difference-array corners: +1 at (x0, y0), −1 at (x1, y0) and (x0, y1), +1 at (x1,
            // y1). Corners on the far edge are dropped because the prefix sum never reaches them.
            counters[size_t(y0) * W + x0] += 1;
            if (x1 < W) counters[size_t(y0) * W + x1] -= 1;
            if (y1 < H) counters[size_t(y1) * W + x0] -= 1;
            if (x1 < W && y1 < H) counters[size_t(y1) * W + x1] += 1;
        }
        // In-place prefix sum in row order: the cells to the left and above are already summed.
        // This turns the corners into shape counts per pixel, appended plane by plane in the
        // documented index order.
        for (uint32_t r = 0; r < H; ++r)
            for (uint32_t c = 0; c < W; ++c) {
                int64_t& v = counters[size_t(r) * W + c];
                if (c > 0) v += counters[size_t(r) * W + c - 1];
                if (r > 0) v += counters[size_t(r - 1) * W + c];
                if (r > 0 && c > 0) v -= counters[size_t(r - 1) * W + c - 1];
                field->values.push_back(static_cast<float>(v));
            }
    }
    scene.direct_field = std::move(field);
}

bool write_direct_field(const std::string& path, uint64_t key, const ViewportDirectField& field) {
    const uint64_t P = field.layers.size(), W = field.width, H = field.height;
    // A field whose values live only in a mapping has an empty vector and is refused here.
    if (field.values.size() != W * H * P) return false;
    remove_stale_temporaries(std::filesystem::path(path).parent_path().string(), ".vtvl");
    // Written through an owner-only atomic file and made visible only on commit.
    AtomicFile target(path, AtomicFile::Access::owner_only);
    std::FILE* file = target.stdio();
    if (!file) return false;
    // The plane table takes 16 bytes per plane, and the values start right after it.
    const uint64_t values_offset = field_header_size + 16 * P;
    const uint64_t size = values_offset + 4 * P * W * H;
    std::vector<uint8_t> out(size);
    uint64_t at = 0;
    auto put = [&](const void* data, size_t n) {
        if (n > size - at) return;  // cannot happen: the size is planned from the same fields
        std::memcpy(out.data() + at, data, n);
        at += n;
    };
    auto u16 = [&](uint16_t v) { put(&v, 2); };
    auto u32 = [&](uint32_t v) { put(&v, 4); };
    auto u64 = [&](uint64_t v) { put(&v, 8); };
    put("VTVL", 4);
    u16(1);
    u16(1);
    // Marker that read_direct_field compares.
    u32(0x01020304);
    u32(static_cast<uint32_t>(field_header_size));
    u64(size);
    u64(key);
    // Placeholder for the hash, which is filled in once the buffer is complete.
    u64(0);
    u64(field.cell);
    // Bounds are stored as raw 64-bit patterns and read back with the reverse cast.
    for (int64_t v : {field.bounds.min.x(), field.bounds.min.y(), field.bounds.max.x(),
                      field.bounds.max.y()})
        u64(static_cast<uint64_t>(v));
    u32(field.width);
    u32(field.height);
    u32(static_cast<uint32_t>(P));
    u32(1);
    u64(field_header_size);
    u64(values_offset);
    // Plane entry: layer, a zero pad, and the offset of that plane's values.
    for (uint64_t j = 0; j < P; ++j) {
        u32(field.layers[j]);
        u32(0);
        u64(values_offset + j * 4 * W * H);
    }
    put(field.values.data(), 4 * field.values.size());
    // The hash covers the bytes from offset 40 to the end, so it excludes itself.
    const uint64_t hash = sidecar::fnv1a(out.data() + 40, out.size() - 40);
    std::memcpy(out.data() + 32, &hash, 8);
    // at == size confirms that every put fit.
    return at == size && std::fwrite(out.data(), 1, out.size(), file) == size && target.commit();
}

std::shared_ptr<ViewportDirectField> read_direct_field(
    const std::shared_ptr<ViewportSidecarMapping>& mapping, uint64_t key,
    const ViewportScene& scene) {
    using sidecar::load_u32;
    using sidecar::load_u64;
    if (!mapping || mapping->size < field_header_size) return nullptr;
    const uint8_t* d = mapping->data;
    uint16_t major, minor;
    std::memcpy(&major, d + 4, 2);
    std::memcpy(&minor, d + 6, 2);
    // Checks the magic, version 1.1, marker and header size.
    if (std::memcmp(d, "VTVL", 4) != 0 || major != 1 || minor != 1 ||
        load_u32(d + 8) != 0x01020304 || load_u32(d + 12) != field_header_size)
        return nullptr;
    // Size, key and hash must all match, so a truncated or foreign file is refused.
    if (load_u64(d + 16) != mapping->size || load_u64(d + 24) != key ||
        sidecar::fnv1a(d + 40, mapping->size - 40) != load_u64(d + 32))
        return nullptr;
    const uint64_t W = load_u32(d + 80), H = load_u32(d + 84), P = load_u32(d + 88);
    const uint64_t values_offset = field_header_size + 16 * P;
    if (load_u32(d + 92) != 1 || load_u64(d + 96) != field_header_size ||
        load_u64(d + 104) != values_offset || load_u64(d + 40) != scene.top_cell)
        return nullptr;
    // The limits mirror the plan: sides up to the 2560 cap, the value cap, and an exact file size.
    if (W == 0 || W > 2560 || H == 0 || H > 2560 || P == 0 || P > scene.layers.size() ||
        W * H * P > max_values || mapping->size != values_offset + 4 * W * H * P)
        return nullptr;
    auto field = std::make_shared<ViewportDirectField>();
    uint32_t width, height;
    // Replans from the current scene; the stored sizes, layers and bounds must match the fresh
    // plan.
    if (!plan_direct_field(scene, field->bounds, field->layers, width, height) || width != W ||
        height != H || field->layers.size() != P)
        return nullptr;
    const Box stored({static_cast<int64_t>(load_u64(d + 48)), static_cast<int64_t>(load_u64(d + 56))},
                     {static_cast<int64_t>(load_u64(d + 64)), static_cast<int64_t>(load_u64(d + 72))});
    if (!(stored == field->bounds)) return nullptr;
    for (uint64_t j = 0; j < P; ++j) {
        const uint8_t* entry = d + field_header_size + 16 * j;
        // Each plane entry must name the planned layer, have a zero pad and point at its plane.
        if (load_u32(entry) != field->layers[j] || load_u32(entry + 4) != 0 ||
            load_u64(entry + 8) != values_offset + j * 4 * W * H)
            return nullptr;
    }
    for (uint64_t i = 0; i < W * H * P; ++i) {
        const uint32_t bits = load_u32(d + values_offset + 4 * i);
        // Only positive and negative zero and positive finite floats pass; infinities, NaNs and
        // negative values are refused.
        if ((bits & 0x7FFFFFFF) != 0 && bits > 0x7F7FFFFF) return nullptr;
    }
    field->cell = scene.top_cell;
    field->width = static_cast<uint32_t>(W);
    field->height = static_cast<uint32_t>(H);
    // Values point straight into the mapping, which the field keeps alive through its shared
    // pointer.
    field->mapped_values = reinterpret_cast<const float*>(d + values_offset);
    field->mapping = mapping;
    return field;
}

void load_or_build_direct_field(ViewportScene& scene, const std::string& sidecar_path,
                                uint64_t key) {
    try {
        const std::string path = std::filesystem::path(sidecar_path).replace_extension(".vtvl");
        if (auto mapping = ViewportSidecarMapping::open(path)) {
            if (auto field = read_direct_field(mapping, key, scene)) {
                scene.direct_field = std::move(field);
                scene.direct_field_path = path;
                scene.direct_field_cache_hit = true;
                mapping->release_pages();
                return;
            }
        }
        compute_direct_field(scene);
        // If writing fails, the field stays in memory without a path.
        if (!scene.direct_field || !write_direct_field(path, key, *scene.direct_field)) return;
        // Reading back swaps the in-memory field for a mapped one; if that fails, the in-memory
        // field stays.
        if (auto mapping = ViewportSidecarMapping::open(path)) {
            if (auto field = read_direct_field(mapping, key, scene)) {
                scene.direct_field = std::move(field);
                scene.direct_field_path = path;
                scene.direct_field_cache_hit = false;
                mapping->release_pages();
            }
        }
    } catch (...) {
        // Any exception leaves whatever field is set but clears the path and the cache flag.
        scene.direct_field_path.clear();
        scene.direct_field_cache_hit = false;
    }
}

}  // namespace ostra
