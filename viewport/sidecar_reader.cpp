// Mapping and reopening a viewport sidecar. Everything is checked before the scene is served:
// header, section table, file hash, source identity and request, the copied tables, the metadata
// and the chunk table. The large sections stay in the mapping and are checked chunk by chunk on
// first read.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "viewport/mapping_guard.hpp"
#include "viewport/sidecar.hpp"
#include "viewport/sidecar_format.hpp"

namespace ostra {

using namespace sidecar;

namespace {

// The `size` bytes of the file open at `fd` in new private memory (read-only once filled), or
// null when they cannot all be read.
const uint8_t* read_whole(int fd, uint64_t size) {
    // Anonymous mmap gives memory the destructor can release with the same munmap as a file
    // mapping, and that mprotect can later make read-only.
    void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED) return nullptr;
    auto* bytes = static_cast<uint8_t*>(address);
    uint64_t done = 0;
    while (done < size) {
        // pread at an explicit offset leaves the file position alone. Short reads are resumed from
        // where they stopped.
        const ssize_t count = ::pread(fd, bytes + done, size - done, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;  // cut short meanwhile, or unreadable
        done += static_cast<uint64_t>(count);
    }
    // Write access is dropped once all bytes are in. On a short read or a failed mprotect, the
    // memory is released and null is returned.
    if (done < size || mprotect(address, size, PROT_READ) != 0) {
        munmap(address, size);
        return nullptr;
    }
    return bytes;
}

}  // namespace

// Returns null if the path cannot be opened, is a symlink, is not a non-empty regular file, or can
// be neither mapped nor read. Otherwise data covers the whole file.
std::shared_ptr<ViewportSidecarMapping> ViewportSidecarMapping::open(const std::string& path) {
    // Non-blocking, so that a named pipe planted in the cache cannot stall the open; only a
    // regular file is mapped.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat info;
    // An empty file is refused here, since a zero-length mmap fails and cannot hold a header.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        ::close(fd);
        return nullptr;
    }
    const auto size = static_cast<uint64_t>(info.st_size);
    void* address = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    auto mapping = std::make_shared<ViewportSidecarMapping>();
    mapping->data = static_cast<const uint8_t*>(address);
    mapping->size = size;
    if (!guard_mapping(mapping->data, size, &mapping->lost)) {
        // Every guard slot is taken: a file cut short under this mapping would end the process
        // with SIGBUS. Its bytes are read into memory instead.
        munmap(address, size);
        // If this read fails, data is null and null is returned. The destructor then sees null
        // data and releases nothing.
        mapping->data = read_whole(fd, size);
        mapping->in_memory = true;
    }
    ::close(fd);
    return mapping->data ? mapping : nullptr;
}

// Only file mappings were guarded, so only they are unguarded. Both forms came from mmap, so
// munmap releases either.
ViewportSidecarMapping::~ViewportSidecarMapping() {
    if (!data) return;
    if (!in_memory) unguard_mapping(data);
    munmap(const_cast<uint8_t*>(data), size);
}

void ViewportSidecarMapping::release_pages() const {
    // Dropping pages of a shared file mapping only evicts them; they are read back from the file
    // on next touch. For the anonymous copy, the bytes would be lost, so it is skipped.
    if (data && !in_memory) madvise(const_cast<uint8_t*>(data), size, MADV_DONTNEED);
}

namespace {

// A pointer and length into the mapping for one section. Sections are numbered 1 to 16, so index 0
// stays null and empty.
struct SectionView {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
};
using SectionViews = std::array<SectionView, 17>;

// Checks the fixed header fields, then walks the 16 table entries of 24 bytes each. Each entry's
// id must equal its position and its reserved word must be zero. The sections must lie back to
// back from payload_start and end exactly at the file end. Only then is the stored hash compared.
bool parse_header(const ViewportSidecarMapping& mapping, SectionViews& views) {
    const uint8_t* d = mapping.data;
    // Every fixed-offset read below relies on the file being at least payload_start bytes long, so
    // this comes before any byte is read.
    if (mapping.size < payload_start) return false;
    if (std::memcmp(d, magic, 4) != 0) return false;
    uint16_t major, minor;
    std::memcpy(&major, d + 4, 2);
    std::memcpy(&minor, d + 6, 2);
    // The size recorded at offset 24 must equal the real file size, so a file that was cut short
    // or extended after writing is rejected here.
    if (major != version || minor != minor_version || load_u32(d + 8) != byte_order_mark ||
        load_u32(d + 12) != section_count || load_u64(d + 16) != header_size ||
        load_u64(d + 24) != mapping.size)
        return false;
    uint64_t running = payload_start;
    for (uint32_t s = 1; s <= 16; ++s) {
        const uint8_t* entry = d + header_size + 24 * (s - 1);
        const uint64_t offset = load_u64(entry + 8), size = load_u64(entry + 16);
        // The bound is written as a subtraction so that running + size cannot overflow. running
        // never passes mapping.size because each step adds at most the remainder. Example: with a
        // 1000-byte file and running at 900, a size of 200 fails.
        if (load_u32(entry) != s || load_u32(entry + 4) != 0 || offset != running ||
            size > mapping.size - running)
            return false;
        views[s] = {d + offset, size};
        running += size;
    }
    if (running != mapping.size) return false;
    // The hash chains the section table and then sections 1, 2, 3, 4, 7, 8 and 16 in that order,
    // each call seeded with the previous result. The other sections are left out here; the chunk
    // table records a hash for each of their chunks.
    uint64_t hash = fnv1a(d + header_size, table_size);
    for (uint32_t s : {1u, 2u, 3u, 4u, 7u, 8u, 16u}) hash = fnv1a(views[s].data, views[s].size, hash);
    return hash == load_u64(d + 32);
}

bool check_source_metadata(const SectionView& view, const SourceIdentity& identity,
                           const SidecarRequest& request, std::string& top_name) {
    // Fields are read in fixed order and the cursor must end exactly at the section end. flag must
    // be 0 or 1. top_name is filled in even when the comparison below fails.
    Cursor c(view.data, view.size);
    SourceIdentity stored;
    uint64_t flag, fingerprint;
    std::string requested;
    int64_t grid, tolerance;
    if (!c.string(stored.canonical_path) || !c.u64(stored.file_size) ||
        !c.i64(stored.last_write_time) || !c.u64(flag) || flag > 1 || !c.string(requested) ||
        !c.string(top_name) || !c.u64(fingerprint) || !c.u64(stored.device) ||
        !c.u64(stored.inode) || !c.i64(stored.change_time) || !c.i64(grid) ||
        !c.i64(tolerance) || !c.at_end())
        return false;
    // The stored flag must match whether a top cell was requested, and the stored name must match
    // the requested one, or the empty default when none was. The fingerprint, grid and tolerance
    // must also match the request.
    return stored == identity && (flag == 1) == request.top_cell.has_value() &&
           requested == request.top_cell.value_or("") &&
           fingerprint == request.technology_fingerprint && grid == request.settings.grid &&
           tolerance == request.settings.tolerance;
}

bool read_range(Cursor& c, ViewportRange& r) { return c.u64(r.first) && c.u64(r.count); }

bool read_box(Cursor& c, Box& b) {
    // The order is min x, min y, max x, max y, with 8 bytes each.
    return c.i64(b.min.x()) && c.i64(b.min.y()) && c.i64(b.max.x()) && c.i64(b.max.y());
}

bool finite3(const std::array<double, 3>& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Reads the cells, layers, labels and ports tables. Each is an 8-byte count followed by records,
// and each section must be consumed exactly.
bool read_tables(const SectionViews& views, ViewportScene& scene) {
    uint64_t count;
    {
        Cursor c(views[cells].data, views[cells].size);
        // If the section is under 8 bytes, c.u64 fails first, so the subtraction never underflows.
        // The count is capped at what the section could hold at 152 bytes a record, so a forged
        // count cannot make resize allocate far beyond the file. Example: 312 bytes allow at most
        // 2 cells.
        if (!c.u64(count) || count > (views[cells].size - 8) / 152) return false;
        scene.cells.resize(count);
        for (ViewportCell& cell : scene.cells) {
            uint64_t valid;
            // geometry_slot is only range-checked here. reopen_sidecar later overwrites it.
            if (!c.string(cell.name) || !read_box(c, cell.bounds) || !c.u64(valid) || valid > 1 ||
                !c.i64(cell.geometry_slot) || cell.geometry_slot < -1 ||
                !read_range(c, cell.geometry_range) || !read_range(c, cell.placement_range) ||
                !read_range(c, cell.label_range) || !read_range(c, cell.port_range) ||
                !read_range(c, cell.connection_range) || !c.u64(cell.effective_geometry_count) ||
                !c.u64(cell.effective_instance_count))
                return false;
            cell.bounds_valid = valid == 1;
        }
        if (!c.at_end()) return false;
    }
    {
        Cursor c(views[layers].data, views[layers].size);
        // Uses the same count bound as the cells, at 28 bytes a layer.
        if (!c.u64(count) || count > (views[layers].size - 8) / 28) return false;
        scene.layers.resize(count);
        for (ViewportLayer& layer : scene.layers) {
            uint32_t number, datatype, pattern;
            // The colour is 4 raw bytes, and pattern must be 0 to 15.
            if (!c.u32(number) || !c.u32(datatype) || !c.string(layer.name) ||
                !c.string(layer.description) || !c.bytes(layer.color.data(), 4) ||
                !c.u32(pattern) || pattern > 15)
                return false;
            layer.key = viewport_layer_key(number, datatype);
            layer.pattern = static_cast<int32_t>(pattern);
        }
        if (!c.at_end()) return false;
    }
    {
        Cursor c(views[labels].data, views[labels].size);
        // Uses the same count bound, at 72 bytes a label.
        if (!c.u64(count) || count > (views[labels].size - 8) / 72) return false;
        scene.labels.resize(count);
        for (ViewportLabel& label : scene.labels) {
            uint32_t anchor, reflection;
            // anchor may be 0 to 10 except 3 and 7. rotation and scaling must be finite, and
            // reflection must be 0 or 1.
            if (!c.u64(label.cell) || !c.u64(label.layer) || !c.string(label.text) ||
                !c.i64(label.origin.x) || !c.i64(label.origin.y) || !c.f64(label.rotation) ||
                !std::isfinite(label.rotation) || !c.f64(label.scaling) ||
                !std::isfinite(label.scaling) || !c.u32(anchor) || anchor > 10 || anchor == 3 ||
                anchor == 7 || !c.u32(reflection) || reflection > 1 || !c.u64(label.source_value))
                return false;
            label.anchor = static_cast<int32_t>(anchor);
            label.x_reflection = reflection == 1;
        }
        if (!c.at_end()) return false;
    }
    {
        Cursor c(views[ports].data, views[ports].size);
        // Uses the same count bound, at 88 bytes a port.
        if (!c.u64(count) || count > (views[ports].size - 8) / 88) return false;
        scene.ports.resize(count);
        for (ViewportPort& port : scene.ports) {
            uint32_t kind, flags;
            // kind must be 0 to 2. flags may use only the three bits unpacked below: 1, 2 and 4.
            // Any input vector component that is NaN or infinite is rejected.
            if (!c.u64(port.cell) || !c.string(port.name) || !c.u32(kind) || kind > 2 ||
                !c.u32(flags) || flags > 7 || !c.i64(port.center[0]) || !c.i64(port.center[1]) ||
                !c.i64(port.center[2]) || !c.f64(port.input_vector[0]) ||
                !c.f64(port.input_vector[1]) || !c.f64(port.input_vector[2]) ||
                !finite3(port.input_vector) || !c.i64(port.bend_radius) || !c.i64(port.width))
                return false;
            port.kind = static_cast<int32_t>(kind);
            port.electrical = flags & 1;
            port.extended = flags & 2;
            port.inverted = flags & 4;
        }
        if (!c.at_end()) return false;
    }
    return true;
}

// Reads the metadata in this order: fixed header, 19 totals, one summary for each cell, the layer
// lists, then K chunk records. It cross-checks each part against the tables already read. On
// success it fills the per-cell arrays, the chunk table and the mapped spans; on failure the scene
// may be partly filled.
bool build_validation(const SectionViews& views, ViewportScene& scene) {
    const SectionView& meta = views[metadata];
    Cursor c(meta.data, meta.size);
    char head[4];
    uint16_t major, minor;
    uint32_t reserved, header, summary, chunk_size;
    // The record sizes stored in the metadata must equal the compiled constants, so every stride
    // used below matches the file.
    if (!c.bytes(head, 4) || std::memcmp(head, metadata_magic, 4) != 0 || !c.u16(major) ||
        !c.u16(minor) || major != version || minor != minor_version || !c.u32(reserved) ||
        reserved != 0 || !c.u32(header) || header != metadata_header_size || !c.u32(summary) ||
        summary != cell_summary_size || !c.u32(chunk_size) || chunk_size != chunk_record_size)
        return false;
    uint64_t v[19];
    for (uint64_t& value : v)
        if (!c.u64(value)) return false;
    const uint64_t K = v[0], m = v[1], entries = v[2], geometry_total = v[3], placement_total = v[4],
                   coordinate_total = v[5], stored_c = v[6], ring_total = v[7], stored_ring = v[8],
                   mesh_total = v[9], stored_m = v[10], triangle_total = v[11], stored_t = v[12],
                   edge_total = v[13], stored_e = v[14], offset_total = v[15], bins = v[16],
                   nodes = v[17], U = v[18];
    if (m != scene.cells.size()) return false;
    // U is capped at 2^31 - 1 and at each total divided by U's share: 4 coordinates, 4 mesh
    // vertices, 2 triangles and 4 edges per U. This keeps every "total - k * U" below non-negative
    // and free of overflow. Example: U = 3 needs coordinate_total of at least 12.
    if (U > 2147483647u || U > geometry_total || U > coordinate_total / 4 || U > ring_total ||
        U > mesh_total / 4 || U > triangle_total / 2 || U > edge_total / 4)
        return false;
    // Outline meshes leave out as many mesh vertices as edges; implicit triangles one triangle.
    if (stored_c != coordinate_total - 4 * U || stored_ring != 0 ||
        ring_total != geometry_total || stored_m > mesh_total - 4 * U ||
        stored_t > triangle_total - 2 * U || stored_e > edge_total - 4 * U ||
        mesh_total - 4 * U - stored_m != edge_total - 4 * U - stored_e)
        return false;
    // Example: mesh_total 100, U 5 and stored_m 60 leave 20 outline vertices. edge_total 50 with
    // stored_e 10 also leaves 50 - 20 - 10 = 20, so the check above passes.
    const uint64_t outline_total = mesh_total - 4 * U - stored_m;
    // The size is computed in 128 bits so that forged counts cannot wrap past 2^64 and match by
    // accident. Matching meta.size also bounds m, entries and K by the file, which limits the
    // resize and reserve calls that follow.
    unsigned __int128 expected = metadata_header_size + (unsigned __int128)cell_summary_size * m +
                                 (unsigned __int128)8 * entries +
                                 (unsigned __int128)chunk_record_size * K;
    if (expected != meta.size) return false;

    scene.cell_geometry_bounds.resize(m);
    scene.cell_geometry_bounds_valid.resize(m);
    scene.cell_triangle_counts.resize(m);
    scene.cell_edge_counts.resize(m);
    scene.cell_layer_run_counts.resize(m);
    scene.cell_levels.resize(m);
    scene.cell_grids.resize(m);
    // assign rather than resize, so every cell's layer list starts empty.
    scene.cell_layers.assign(m, {});
    std::vector<ViewportRange> list_ranges(m);
    uint64_t entry_total = 0, bin_total = 0, node_total = 0;
    for (uint64_t i = 0; i < m; ++i) {
        const uint64_t g = scene.cells[i].geometry_range.count;
        uint32_t valid, zero;
        uint64_t level, runs;
        ViewportRange list;
        CellGrid& grid = scene.cell_grids[i];
        // Bounds must be valid exactly when the cell has geometry. The padding word must be zero,
        // and level must be below the cell count.
        if (!read_box(c, scene.cell_geometry_bounds[i]) || !c.u32(valid) || !c.u32(zero) ||
            valid > 1 || zero != 0 || (valid == 1) != (g > 0) || !c.u64(level) || level >= m ||
            !c.u64(scene.cell_triangle_counts[i]) || !c.u64(scene.cell_edge_counts[i]) ||
            !c.u64(runs) || !read_range(c, list) || !c.u32(grid.columns) || !c.u32(grid.rows) ||
            !read_range(c, grid.bin_range) || !read_range(c, grid.node_range) ||
            !c.u64(grid.oversize_head))
            return false;
        const Box& b = scene.cell_geometry_bounds[i];
        if (valid == 1 && (b.max.x() < b.min.x() || b.max.y() < b.min.y())) return false;
        // Layer lists must follow one another in cell order. A list is empty exactly when the cell
        // has no geometry. runs lies between the number of layers and the geometry count; for
        // example, 10 items on 3 layers allow 3 to 10 runs.
        if (list.first != entry_total || list.count > entries - entry_total ||
            (list.count == 0) != (g == 0) || runs < list.count || runs > g)
            return false;
        // There must be one bin per grid cell. The product of two 32-bit values cannot overflow 64
        // bits. Cells without geometry have no bins.
        if (grid.bin_range.first != bin_total ||
            grid.bin_range.count != static_cast<uint64_t>(grid.columns) * grid.rows ||
            (grid.bin_range.count == 0) != (g == 0) || grid.bin_range.count > bins - bin_total)
            return false;
        if (grid.node_range.first != node_total || grid.node_range.count > nodes - node_total)
            return false;
        // An oversize head, when present, must point into the cell's own node range.
        if (grid.oversize_head != viewport_no_index && !grid.node_range.contains(grid.oversize_head))
            return false;
        scene.cell_geometry_bounds_valid[i] = static_cast<uint8_t>(valid);
        scene.cell_layer_run_counts[i] = runs;
        scene.cell_levels[i] = level;
        scene.hierarchy_depth = std::max(scene.hierarchy_depth, level);
        list_ranges[i] = list;
        entry_total += list.count;
        bin_total += grid.bin_range.count;
        node_total += grid.node_range.count;
    }
    // The per-cell ranges must use up each total exactly, with no tail left over.
    if (entry_total != entries || bin_total != bins || node_total != nodes) return false;
    // The layer lists follow all the summaries in cell order. Each list holds distinct layer
    // indexes below the layer count.
    for (uint64_t i = 0; i < m; ++i) {
        auto& list = scene.cell_layers[i];
        for (uint64_t k = 0; k < list_ranges[i].count; ++k) {
            uint64_t layer;
            if (!c.u64(layer) || layer >= scene.layers.size() ||
                std::find(list.begin(), list.end(), layer) != list.end())
                return false;
            list.push_back(layer);
        }
    }

    auto validation = std::make_shared<ViewportSceneValidation>();
    validation->chunks.reserve(K);
    // Per section, these track how far chunks have covered, in bytes and in elements. Chunks must
    // tile each section from zero with no gaps or overlap.
    std::array<uint64_t, 17> byte_end{}, element_end{};
    std::array<uint64_t, 6> geometry_counters{};
    uint64_t offset_counter = 0;
    // Chunks must come sorted by section and then by part. For the grid section, this places every
    // part 1 chunk before any part 2 chunk.
    uint32_t last_section = 0, last_part = 0;
    for (uint64_t k = 0; k < K; ++k) {
        auto chunk = std::make_unique<SidecarChunk>();
        if (!c.u32(chunk->section) || !c.u32(chunk->part) || !c.u64(chunk->byte_offset) ||
            !c.u64(chunk->byte_size) || !c.u64(chunk->first_element) ||
            !c.u64(chunk->element_count))
            return false;
        for (uint64_t& value : chunk->begin)
            if (!c.u64(value)) return false;
        for (uint64_t& value : chunk->end)
            if (!c.u64(value)) return false;
        if (!c.u64(chunk->hash)) return false;
        const uint32_t s = chunk->section, part = chunk->part;
        if (s < 1 || s > 16 || chunk->element_count == 0 || chunk->byte_size == 0 ||
            chunk->byte_size > chunk_bytes)
            return false;
        // element_size gives a record size for each section and part. Zero rejects the section.
        // Only grid_index uses parts, numbered 1 and 2; every other section uses part 0.
        const uint64_t size = element_size(s, part);
        if (size == 0 || (s == grid_index ? (part != 1 && part != 2) : part != 0)) return false;
        if (std::pair(s, part) < std::pair(last_section, last_part)) return false;
        last_section = s;
        last_part = part;
        uint64_t bytes;
        // The overflow-checked product of record size and element count must equal the stated byte
        // size.
        if (__builtin_mul_overflow(size, chunk->element_count, &bytes) || bytes != chunk->byte_size)
            return false;
        // min clamps the remainder to zero for an offset past the end instead of wrapping.
        // Example: a 4096-byte section at offset 4000 rejects a 200-byte chunk.
        if (chunk->byte_offset != byte_end[s] || chunk->first_element != element_end[s] ||
            chunk->byte_size > views[s].size - std::min(views[s].size, chunk->byte_offset))
            return false;
        // Node chunks cannot start among the bins, which take the first `bins` elements at 8 bytes
        // each.
        if (s == grid_index && part == 2 &&
            (chunk->first_element < bins || chunk->byte_offset < 8 * bins))
            return false;
        // Geometry chunks carry six running counters. Each chunk must begin where the previous one
        // ended, and no counter may go down.
        if (s == geometry) {
            if (chunk->begin != geometry_counters) return false;
            for (int j = 0; j < 6; ++j)
                if (chunk->end[j] < chunk->begin[j]) return false;
            geometry_counters = chunk->end;
        } else if (s == placements) {
            if (chunk->begin[0] != offset_counter || chunk->end[0] < offset_counter) return false;
            for (int j = 1; j < 6; ++j)
                if (chunk->begin[j] != 0 || chunk->end[j] != 0) return false;
            offset_counter = chunk->end[0];
        } else {
            for (int j = 0; j < 6; ++j)
                if (chunk->begin[j] != 0 || chunk->end[j] != 0) return false;
        }
        // Chunks are held by unique_ptr, so the raw pointers in section_chunks stay valid when the
        // chunks vector reallocates.
        chunk->data = views[s].data + chunk->byte_offset;
        byte_end[s] += chunk->byte_size;
        element_end[s] += chunk->element_count;
        validation->section_chunks[s].push_back(chunk.get());
        validation->chunks.push_back(std::move(chunk));
    }
    if (!c.at_end()) return false;
    // The final geometry counters must reach the totals from the metadata header, in the same
    // order as the chunk counters.
    if (geometry_counters != std::array<uint64_t, 6>{U, coordinate_total, outline_total, mesh_total,
                                                     triangle_total, edge_total} ||
        offset_counter != offset_total)
        return false;
    // Each chunked section must be fully covered in bytes and hold exactly the stored element
    // count. For grid_index, that count is the bins plus the nodes.
    const std::pair<uint32_t, uint64_t> totals[] = {
        {geometry, geometry_total}, {placements, placement_total}, {coordinates, stored_c},
        {ring_ends, stored_ring},   {mesh_vertices, stored_m},     {triangles, stored_t},
        {edges, stored_e},          {repetition_offsets, offset_total}, {grid_index, bins + nodes}};
    for (const auto& [s, total] : totals)
        if (byte_end[s] != views[s].size || element_end[s] != total) return false;

    scene.validation = std::move(validation);
    // These spans point into the mapping and carry stored counts. The *_count fields below hold
    // the full totals, including elements that are left implicit.
    scene.mapped_geometry = {views[geometry].data, geometry_total};
    scene.mapped_placements = {views[placements].data, placement_total};
    scene.mapped_coordinates = {views[coordinates].data, stored_c};
    scene.mapped_ring_ends = {views[ring_ends].data, stored_ring};
    scene.mapped_mesh_vertices = {views[mesh_vertices].data, stored_m};
    scene.mapped_triangles = {views[triangles].data, stored_t};
    scene.mapped_edges = {views[edges].data, stored_e};
    scene.mapped_repetition_offsets = {views[repetition_offsets].data, offset_total};
    scene.mapped_grid_bins = {views[grid_index].data, bins};
    // The nodes start right after the bins, at 8 bytes per bin.
    scene.mapped_grid_nodes = {views[grid_index].data + 8 * bins, nodes};
    scene.mapped_coordinate_count = coordinate_total;
    scene.mapped_ring_end_count = ring_total;
    scene.mapped_mesh_vertex_count = mesh_total;
    scene.mapped_triangle_count = triangle_total;
    scene.mapped_edge_count = edge_total;
    return true;
}

// Checks that the top cell index is in range and names the cell recorded in the source metadata.
// Each cell's geometry, placement, label, port and connection ranges must follow one another in
// cell order and cover each total exactly.
bool check_scene_ranges(const ViewportScene& scene, const std::string& top_name) {
    if (scene.cells.empty() || scene.top_cell >= scene.cells.size() ||
        scene.cells[scene.top_cell].name != top_name)
        return false;
    if (scene.cell_grids.size() != scene.cells.size() ||
        scene.cell_layers.size() != scene.cells.size())
        return false;
    const uint64_t totals[5] = {scene.geometry_count(), scene.placement_count(),
                                scene.labels.size(), scene.ports.size(), 0};
    uint64_t ends[5] = {0, 0, 0, 0, 0};
    for (uint64_t i = 0; i < scene.cells.size(); ++i) {
        const ViewportCell& cell = scene.cells[i];
        const ViewportRange ranges[5] = {cell.geometry_range, cell.placement_range,
                                         cell.label_range, cell.port_range,
                                         cell.connection_range};
        for (int t = 0; t < 5; ++t) {
            // Written as a subtraction so it cannot overflow, since ends[t] never exceeds
            // totals[t].
            if (ranges[t].first != ends[t] || ranges[t].count > totals[t] - ends[t]) return false;
            ends[t] += ranges[t].count;
        }
        // The label and port ranges were just bounded, so these indexes stay inside the tables.
        // Each label must name this cell and an existing layer.
        for (uint64_t k = 0; k < cell.label_range.count; ++k) {
            const ViewportLabel& label = scene.labels[cell.label_range.first + k];
            if (label.cell != i || label.layer >= scene.layers.size()) return false;
        }
        for (uint64_t k = 0; k < cell.port_range.count; ++k)
            if (scene.ports[cell.port_range.first + k].cell != i) return false;
    }
    for (int t = 0; t < 5; ++t)
        if (ends[t] != totals[t]) return false;
    return true;
}

}  // namespace

// Returns a scene only after every check passes, in this order: header and hash, source identity
// and request, the 16-byte scene header, the tables, the metadata, then the ranges. It returns
// null on the first failure.
std::shared_ptr<ViewportScene> reopen_sidecar(const std::shared_ptr<ViewportSidecarMapping>& mapping,
                                              const SourceIdentity& identity,
                                              const SidecarRequest& request) {
    if (!mapping) return nullptr;
    SectionViews views;
    if (!parse_header(*mapping, views)) return nullptr;
    std::string top_name;
    if (!check_source_metadata(views[source_metadata], identity, request, top_name)) return nullptr;
    auto scene = std::make_shared<ViewportScene>();
    if (views[scene_header].size != 16) return nullptr;
    // The scene header holds the top cell index followed by the instance count, 8 bytes each.
    scene->top_cell = load_u64(views[scene_header].data);
    scene->instance_count = load_u64(views[scene_header].data + 8);
    if (!read_tables(views, *scene) || !build_validation(views, *scene) ||
        !check_scene_ranges(*scene, top_name))
        return nullptr;
    // Slots go out in cell index order while budget remains. A cell that does not fit is skipped,
    // but a later, cheaper one may still get a slot. Example: a budget of 100 with costs 60, 50
    // and 30 gives slots 0, -1 and 1, leaving 10.
    uint64_t budget = viewport_slot_budget;
    int64_t slot = 0;
    for (uint64_t i = 0; i < scene->cells.size(); ++i) {
        ViewportCell& cell = scene->cells[i];
        cell.geometry_slot = -1;
        const uint64_t cost =
            viewport_slot_cost(cell.geometry_range.count, scene->cell_triangle_counts[i],
                               scene->cell_edge_counts[i], scene->cell_layer_run_counts[i]);
        if (cost == 0 || budget < cost) continue;
        cell.geometry_slot = slot++;
        budget -= cost;
    }
    // The scene keeps the mapping alive, so the mapped spans and chunk pointers stay valid for as
    // long as the scene exists.
    scene->mapping = mapping;
    return scene;
}

}  // namespace ostra
