// Writing a viewport sidecar from a scene built on the sidecar road: the staged geometry is read
// once, and every large section streams to its planned place in the file through a buffer of its
// own; nothing proportional to the geometry is held in memory. The file is created exclusively
// beside its final path and published by a rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>

#include "core/atomic_file.hpp"
#include "viewport/sidecar.hpp"
#include "viewport/sidecar_format.hpp"

namespace ostra {

namespace {

using namespace sidecar;

// A chunk record as written (the reader's ChunkRecord adds its check state).
struct ChunkRecord {
    uint32_t section = 0;
    uint32_t part = 0;
    uint64_t byte_offset = 0;
    uint64_t byte_size = 0;
    uint64_t first_element = 0;
    uint64_t element_count = 0;
    std::array<uint64_t, 6> begin{};
    std::array<uint64_t, 6> end{};
    uint64_t hash = 0;
};

// Serialises values into a byte vector (the small sections, built in memory).
class Bytes {
  public:
    std::vector<uint8_t> data;

    void bytes(const void* p, uint64_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        data.insert(data.end(), b, b + n);
    }
    void u16(uint16_t v) { bytes(&v, 2); }
    void u32(uint32_t v) { bytes(&v, 4); }
    void u64(uint64_t v) { bytes(&v, 8); }
    void i64(int64_t v) { bytes(&v, 8); }
    void f64(double v) { bytes(&v, 8); }
    void string(const std::string& s) {
        u64(s.size());
        bytes(s.data(), s.size());
    }
    void box(const Box& b) {
        i64(b.min.x());
        i64(b.min.y());
        i64(b.max.x());
        i64(b.max.y());
    }
};

// Fills one fixed-size element in place.
class Put {
  public:
    explicit Put(uint8_t* p) : p(p) {}
    Put& u32(uint32_t v) { return raw(&v, 4); }
    Put& u64(uint64_t v) { return raw(&v, 8); }
    Put& i64(int64_t v) { return raw(&v, 8); }
    Put& f64(double v) { return raw(&v, 8); }
    Put& box(const Box& b) { return i64(b.min.x()).i64(b.min.y()).i64(b.max.x()).i64(b.max.y()); }

  private:
    Put& raw(const void* v, unsigned n) {
        std::memcpy(p, v, n);
        p += n;
        return *this;
    }
    uint8_t* p;
};

bool write_at(int fd, const uint8_t* data, uint64_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t n = pwrite(fd, data, std::min<uint64_t>(size, 1u << 30), static_cast<off_t>(offset));
        if (n <= 0) return false;
        data += n;
        size -= static_cast<uint64_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

constexpr std::array<uint64_t, 6> zero_counters{};

// One chunked section (or part) written at its own place in the file while the geometry is
// read once: elements are filled in a buffer, cut into chunks and digested on the way out.
class ChunkStream {
  public:
    ChunkStream(int fd, uint64_t file_offset, uint32_t section, uint32_t part,
                uint64_t first_offset = 0, uint64_t first_element = 0)
        : fd(fd), file_position(file_offset), section(section), part(part),
          size(element_size(section, part)), per_chunk(elements_per_chunk(section, part)),
          next_offset(first_offset), next_element(first_element) {
        buffer_elements = capacity / size;
        buffer.resize(buffer_elements * size);
    }

    // Room for the next element, whose counters before it are `counters`.
    uint8_t* next(const std::array<uint64_t, 6>& counters = zero_counters) {
        if (open && open->element_count == per_chunk) close(counters);
        if (!open) {
            open = ChunkRecord{};
            open->section = section;
            open->part = part;
            open->byte_offset = next_offset;
            open->first_element = next_element;
            open->begin = counters;
            digest = ChunkDigest{};
        }
        if (buffered == buffer_elements) flush();
        ++open->element_count;
        return buffer.data() + size * buffered++;
    }
    // Appends `count` elements stored back to back in their section's layout (zero counters),
    // each of their 64-bit values plus `base` (0 copies them).
    void append(const void* data, uint64_t count, uint64_t base = 0) {
        const auto* p = static_cast<const uint8_t*>(data);
        while (count > 0) {
            uint8_t* out = next();
            const uint64_t room =
                std::min(per_chunk - open->element_count, buffer_elements - buffered);
            const uint64_t more = std::min(count - 1, room);
            const uint64_t bytes = size * (1 + more);
            if (base == 0) {
                std::memcpy(out, p, bytes);
            } else {
                for (uint64_t k = 0; k < bytes; k += 8) {
                    uint64_t v;
                    std::memcpy(&v, p + k, 8);
                    v += base;
                    std::memcpy(out + k, &v, 8);
                }
            }
            buffered += more;
            open->element_count += more;
            p += bytes;
            count -= 1 + more;
        }
    }
    // Ends the section with the counters after its last element.
    bool finish(const std::array<uint64_t, 6>& counters = zero_counters) {
        close(counters);
        return ok;
    }
    uint64_t bytes_written() const { return written; }

    bool ok = true;
    std::vector<ChunkRecord> chunks;

  private:
    void flush() {
        if (buffered == 0) return;
        const uint64_t fill = size * buffered;
        digest.add(buffer.data(), fill);
        ok = ok && write_at(fd, buffer.data(), fill, file_position);
        file_position += fill;
        written += fill;
        buffered = 0;
    }
    void close(const std::array<uint64_t, 6>& counters) {
        if (!open) return;
        flush();
        open->byte_size = open->element_count * size;
        open->end = counters;
        open->hash = digest.value();
        next_offset += open->byte_size;
        next_element += open->element_count;
        chunks.push_back(*open);
        open.reset();
    }

    static constexpr uint64_t capacity = 1 << 18;
    int fd;
    uint64_t file_position;
    uint32_t section, part;
    uint64_t size, per_chunk;
    uint64_t next_offset, next_element;
    std::vector<uint8_t> buffer;
    uint64_t buffer_elements = 0;  // elements the buffer holds
    uint64_t buffered = 0;         // elements in it now
    uint64_t written = 0;
    std::optional<ChunkRecord> open;
    ChunkDigest digest;
};

uint64_t chunk_count(uint64_t elements, uint64_t per_chunk) {
    return elements / per_chunk + (elements % per_chunk ? 1 : 0);
}

// Columns and rows of the bucket grid of a cell's own geometry: about 64 records a bucket, at
// most 131072 buckets, the shape following the cell's bounds. Zero for a cell without geometry.
CellGrid grid_shape(const ViewportCell& cell) {
    CellGrid grid;
    const uint64_t n = cell.geometry_range.count;
    if (n == 0) return grid;
    const int64_t x0 = cell.bounds.min.x(), y0 = cell.bounds.min.y();
    const int64_t x1 = cell.bounds.max.x(), y1 = cell.bounds.max.y();
    const uint64_t m = n + 63 <= 127 ? 1 : std::min<uint64_t>((n + 63) / 64, 131072);
    const long double w = std::max<long double>(static_cast<long double>(x1) - x0, 1);
    const long double h = std::max<long double>(static_cast<long double>(y1) - y0, 1);
    uint32_t columns = static_cast<uint32_t>(static_cast<uint64_t>(std::ceil(std::sqrt(w * m / h))));
    if (columns == 0) columns = 1;
    uint32_t rows = static_cast<uint32_t>(
        static_cast<uint64_t>(std::ceil(static_cast<long double>(m) / columns)));
    if (rows == 0) rows = 1;
    while (static_cast<uint64_t>(columns) * rows > 131072) {
        if (columns < rows)
            --rows;
        else
            --columns;
    }
    grid.columns = columns;
    grid.rows = rows;
    return grid;
}

// Bucket grid of one cell, filled while its records stream by: nodes go out as they are made,
// the bucket heads when the cell ends.
class GridBuilder {
  public:
    GridBuilder(const ViewportCell& cell, const CellGrid& shape, uint64_t bin_first,
                uint64_t node_first)
        : grid(shape), x0(cell.bounds.min.x()), y0(cell.bounds.min.y()),
          x1(cell.bounds.max.x()), y1(cell.bounds.max.y()), x_axis(x0, x1, grid.columns),
          y_axis(y0, y1, grid.rows), geometry_first(cell.geometry_range.first),
          geometry_count(cell.geometry_range.count) {
        grid.bin_range = {bin_first, uint64_t(grid.columns) * grid.rows};
        grid.node_range = {node_first, 0};
        heads.assign(grid.bin_range.count, viewport_no_index);
    }
    void add(ChunkStream& nodes, uint64_t geometry_id, const Box& b) {
        uint32_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
        if (x1 > x0 && grid.columns >= 2) {
            c0 = x_axis.bin(b.min.x());
            c1 = x_axis.bin(b.max.x());
        }
        if (y1 > y0 && grid.rows >= 2) {
            r0 = y_axis.bin(b.min.y());
            r1 = y_axis.bin(b.max.y());
        }
        // Nodes name the geometry and the next node by their numbers within the cell.
        auto node = [&](uint64_t next) {
            if (!fits_cell_number(grid.node_range.count) ||
                geometry_id - geometry_first >= geometry_count)
                ok = false;
            Put(nodes.next())
                .u32(static_cast<uint32_t>(geometry_id - geometry_first))
                .u32(next == viewport_no_index
                         ? no_local_node
                         : static_cast<uint32_t>(next - grid.node_range.first));
            return grid.node_range.first + grid.node_range.count++;
        };
        if (static_cast<uint64_t>(c1 - c0 + 1) * (r1 - r0 + 1) > 4) {
            grid.oversize_head = node(grid.oversize_head);
        } else {
            for (uint32_t r = r0; r <= r1; ++r)
                for (uint32_t c = c0; c <= c1; ++c) {
                    uint64_t& head = heads[uint64_t(r) * grid.columns + c];
                    head = node(head);
                }
        }
    }
    void finish(ChunkStream& bins) const {
        for (uint64_t head : heads) Put(bins.next()).u64(head);
    }

    CellGrid grid;
    bool ok = true;  // false once a node's number does not fit

  private:
    int64_t x0, y0, x1, y1;
    GridAxis x_axis, y_axis;
    uint64_t geometry_first, geometry_count;
    std::vector<uint64_t> heads;
};

// Levels of a cycle-free hierarchy (roots 0, every child above its parents); false on a cycle.
bool cell_levels(const ViewportScene& scene, std::vector<uint64_t>& levels) {
    const uint64_t n = scene.cells.size();
    std::vector<uint64_t> in_degree(n, 0);
    for (const ViewportPlacement& p : scene.placements) {
        if (p.child_cell >= n) return false;
        ++in_degree[p.child_cell];
    }
    levels.assign(n, 0);
    std::deque<uint64_t> queue;
    for (uint64_t i = 0; i < n; ++i)
        if (in_degree[i] == 0) queue.push_back(i);
    uint64_t taken = 0;
    while (!queue.empty()) {
        const uint64_t cell = queue.front();
        queue.pop_front();
        ++taken;
        const ViewportRange range = scene.cells[cell].placement_range;
        for (uint64_t k = 0; k < range.count; ++k) {
            const uint64_t child = scene.placements[range.first + k].child_cell;
            levels[child] = std::max(levels[child], levels[cell] + 1);
            if (--in_degree[child] == 0) queue.push_back(child);
        }
    }
    return taken == n;
}

}  // namespace

bool write_sidecar(ViewportSceneBuilder& builder, const std::string& path,
                   const ViewportScene& scene, const SourceIdentity& identity,
                   const SidecarRequest& request) {
    const auto& selected = builder.selected_cells;
    if (selected.size() != scene.cells.size() || scene.cells.empty()) return false;
    // Geometry records hold cell and layer ids in 32 bits.
    if ((scene.cells.size() >> 32) != 0 || (scene.layers.size() >> 32) != 0) return false;

    // Totals of the staged geometry.
    uint64_t g = 0, r = 0, c = 0, m = 0, t = 0, e = 0, layer_entries = 0;
    uint64_t outline = 0, implicit_triangles = 0;  // elements of outline meshes left out
    for (uint64_t cell : selected) {
        const BuilderCell& b = builder.cells[cell];
        if (__builtin_add_overflow(outline, b.outline_mesh_total, &outline) ||
            __builtin_add_overflow(implicit_triangles, b.implicit_triangle_count,
                                   &implicit_triangles) ||
            __builtin_add_overflow(g, b.geometry_count, &g) ||
            __builtin_add_overflow(r, b.implicit_count, &r) ||
            __builtin_add_overflow(c, b.coordinate_total, &c) ||
            __builtin_add_overflow(m, b.mesh_vertex_total, &m) ||
            __builtin_add_overflow(t, b.triangle_total, &t) ||
            __builtin_add_overflow(e, b.edge_total, &e))
            return false;
        layer_entries += b.layers.size();
    }
    if (r > 2147483647u || g < r || c < 4 * r || m < 4 * r || t < 2 * r || e < 4 * r ||
        m - 4 * r < outline || e - 4 * r < outline || t - 2 * r < implicit_triangles)
        return false;
    // Ring ends are not stored: each record's one ring ends where its coordinates do.
    const uint64_t stored_c = c - 4 * r, stored_ring = 0, stored_m = m - 4 * r - outline,
                   stored_t = t - 2 * r - implicit_triangles, stored_e = e - 4 * r - outline;
    const uint64_t placement_total = scene.placement_count();
    const uint64_t offsets = scene.repetition_offset_count();
    std::vector<uint64_t> levels;
    if (!cell_levels(scene, levels)) return false;
    std::vector<CellGrid> shapes(scene.cells.size());
    uint64_t bin_total = 0;
    for (uint64_t i = 0; i < scene.cells.size(); ++i) {
        // Grid nodes number a cell's geometries in 32 bits, all ones meaning none.
        if (!fits_cell_number(scene.cells[i].geometry_range.count)) return false;
        shapes[i] = grid_shape(scene.cells[i]);
        bin_total += uint64_t(shapes[i].columns) * shapes[i].rows;
    }

    // The small sections, in memory.
    const std::string top_name = scene.cells[scene.top_cell].name;
    const std::string requested = request.top_cell.value_or("");
    Bytes s1, s2, s3, s4, s7, s8;
    s1.string(identity.canonical_path);
    s1.u64(identity.file_size);
    s1.i64(identity.last_write_time);
    s1.u64(request.top_cell ? 1 : 0);
    s1.string(requested);
    s1.string(top_name);
    s1.u64(request.technology_fingerprint);
    s1.u64(identity.device);
    s1.u64(identity.inode);
    s1.i64(identity.change_time);
    s1.i64(request.settings.grid);
    s1.i64(request.settings.tolerance);
    s2.u64(scene.top_cell);
    s2.u64(scene.instance_count);
    s3.u64(scene.cells.size());
    for (const ViewportCell& cell : scene.cells) {
        s3.string(cell.name);
        s3.box(cell.bounds);
        s3.u64(cell.bounds_valid ? 1 : 0);
        s3.i64(cell.geometry_slot);
        for (const ViewportRange& range : {cell.geometry_range, cell.placement_range,
                                           cell.label_range, cell.port_range,
                                           cell.connection_range}) {
            s3.u64(range.first);
            s3.u64(range.count);
        }
        s3.u64(cell.effective_geometry_count);
        s3.u64(cell.effective_instance_count);
    }
    s4.u64(scene.layers.size());
    for (const ViewportLayer& layer : scene.layers) {
        s4.u32(viewport_key_layer(layer.key));
        s4.u32(viewport_key_datatype(layer.key));
        s4.string(layer.name);
        s4.string(layer.description);
        s4.bytes(layer.color.data(), 4);
        s4.u32(static_cast<uint32_t>(layer.pattern));
    }
    s7.u64(scene.labels.size());
    for (const ViewportLabel& label : scene.labels) {
        s7.u64(label.cell);
        s7.u64(label.layer);
        s7.string(label.text);
        s7.i64(label.origin.x);
        s7.i64(label.origin.y);
        s7.f64(label.rotation);
        s7.f64(label.scaling);
        s7.u32(static_cast<uint32_t>(label.anchor));
        s7.u32(label.x_reflection ? 1 : 0);
        s7.u64(label.source_value);
    }
    s8.u64(scene.ports.size());
    for (const ViewportPort& port : scene.ports) {
        s8.u64(port.cell);
        s8.string(port.name);
        s8.u32(static_cast<uint32_t>(port.kind));
        s8.u32((port.electrical ? 1u : 0u) | (port.extended ? 2u : 0u) | (port.inverted ? 4u : 0u));
        for (int64_t v : port.center) s8.i64(v);
        for (double v : port.input_vector) s8.f64(v);
        s8.i64(port.bend_radius);
        s8.i64(port.width);
    }

    // Plan the sections up to the grid bins; the grid nodes and the metadata follow the pass.
    std::array<unsigned __int128, 17> size{};
    size[source_metadata] = s1.data.size();
    size[scene_header] = s2.data.size();
    size[cells] = s3.data.size();
    size[layers] = s4.data.size();
    size[geometry] = (unsigned __int128)g * geometry_record_size;
    size[sidecar::placements] = (unsigned __int128)placement_total * 160;
    size[labels] = s7.data.size();
    size[ports] = s8.data.size();
    size[coordinates] = (unsigned __int128)stored_c * 16;
    size[ring_ends] = (unsigned __int128)stored_ring * 8;
    size[mesh_vertices] = (unsigned __int128)stored_m * 16;
    size[triangles] = (unsigned __int128)stored_t * 24;
    size[edges] = (unsigned __int128)stored_e * 16;
    size[repetition_offsets] = (unsigned __int128)offsets * 16;
    std::array<uint64_t, 17> offset{};
    unsigned __int128 running = payload_start;
    for (uint32_t s = 1; s <= grid_index; ++s) {
        offset[s] = static_cast<uint64_t>(running);
        running += size[s];
        if (running >> 62) return false;
    }
    if ((running + (unsigned __int128)bin_total * 8) >> 62) return false;

    builder.prepare_staging_reads();

    // The temporary file beside the sidecar is created exclusively, never through a link, and is
    // readable by the owner only; it replaces the sidecar only when complete. Temporary files
    // left by killed writers go first.
    remove_stale_temporaries(std::filesystem::path(path).parent_path().string(), ".vtvs");
    AtomicFile file(path, AtomicFile::Access::owner_only);
    if (!file.is_open()) return false;
    const int fd = file.descriptor();

    ChunkStream geometry_out(fd, offset[geometry], geometry, 0);
    ChunkStream placement_out(fd, offset[sidecar::placements], sidecar::placements, 0);
    ChunkStream coordinate_out(fd, offset[coordinates], coordinates, 0);
    ChunkStream ring_out(fd, offset[ring_ends], ring_ends, 0);
    ChunkStream mesh_out(fd, offset[mesh_vertices], mesh_vertices, 0);
    ChunkStream triangle_out(fd, offset[triangles], triangles, 0);
    ChunkStream edge_out(fd, offset[edges], edges, 0);
    ChunkStream offset_out(fd, offset[repetition_offsets], repetition_offsets, 0);
    ChunkStream bin_out(fd, offset[grid_index], grid_index, 1);
    ChunkStream node_out(fd, offset[grid_index] + 8 * bin_total, grid_index, 2, 8 * bin_total,
                         bin_total);

    // One pass over the staged geometry writes the records, their element tables and the grids.
    std::vector<CellGrid> grids;
    grids.reserve(scene.cells.size());
    // Implicit rectangles, coordinates, outline-mesh vertices, mesh vertices, triangles and
    // edges before the next record, and its implicit triangles before it.
    std::array<uint64_t, 6> counters{};
    uint64_t triangles_left_out = 0;
    uint64_t geometry_id = 0, bin_first = 0, node_first = 0;
    uint64_t layer_key = 0, layer_id = 0;  // the last layer looked up
    bool has_layer = false;
    for (uint64_t i = 0; i < selected.size(); ++i) {
        GridBuilder grid(scene.cells[i], shapes[i], bin_first, node_first);
        const bool gridded = grid.grid.bin_range.count != 0;
        const bool read = builder.for_each_staged_geometry(
            selected[i], true, [&](const StagedGeometry& record) {
                if (!has_layer || record.layer_key != layer_key) {
                    auto found = builder.layer_map.find(record.layer_key);
                    if (found == builder.layer_map.end()) return false;
                    layer_key = record.layer_key;
                    layer_id = found->second;
                    has_layer = true;
                }
                const bool outline_mesh = record.outline_mesh && !record.implicit;
                const bool implicit_fan = outline_mesh && record.implicit_fan;
                GeometryRecord out;
                out.cell = i;
                out.layer = layer_id;
                out.type = static_cast<uint32_t>(record.source_type) |
                           (outline_mesh ? outline_mesh_bit : 0) |
                           (implicit_fan ? implicit_fan_bit : 0) |
                           (outline_mesh && record.reversed_ring ? reversed_ring_bit : 0);
                out.flags = static_cast<uint32_t>(2 * counters[0] + (record.implicit ? 1 : 0));
                out.bounds[0] = record.bounds.min.x();
                out.bounds[1] = record.bounds.min.y();
                out.bounds[2] = record.bounds.max.x();
                out.bounds[3] = record.bounds.max.y();
                out.coordinate_first = counters[1];
                out.outline_before = counters[2];
                out.triangles_before = triangles_left_out;
                out.mesh_vertex_first = counters[3];
                out.triangle_first = counters[4];
                out.edge_first = counters[5];
                out.source_value = record.source_value;
                out.coordinate_count = record.coordinate_count;
                out.mesh_vertex_count = record.mesh_vertex_count;
                out.triangle_count = record.triangle_count;
                out.edge_count = outline_mesh ? record.ring_start : record.edge_count;
                out.rectangle_code = record.rectangle_code;
                if (!pack_geometry_record(out, geometry_out.next(counters))) return false;
                if (!record.implicit) {
                    const uint64_t mesh_base = counters[3];
                    // Points are two little-endian 64-bit values in staging and in the file.
                    coordinate_out.append(record.coordinates.data(), record.coordinates.size());
                    if (!outline_mesh)
                        mesh_out.append(record.mesh_vertices.data(), record.mesh_vertices.size());
                    // Triangles and edges are staged with indices into the record's own mesh.
                    static_assert(sizeof(ViewportTriangle) == 24 && sizeof(ViewportEdge) == 16);
                    if (!implicit_fan)
                        triangle_out.append(record.triangles.data(), record.triangles.size(),
                                            mesh_base);
                    if (!outline_mesh)
                        edge_out.append(record.edges.data(), record.edges.size(), mesh_base);
                }
                if (gridded) grid.add(node_out, geometry_id, record.bounds);
                ++geometry_id;
                if (record.implicit) ++counters[0];
                counters[1] += record.coordinate_count;
                if (outline_mesh) counters[2] += record.coordinate_count;
                if (implicit_fan) triangles_left_out += record.triangle_count;
                counters[3] += record.mesh_vertex_count;
                counters[4] += record.triangle_count;
                counters[5] += record.edge_count;
                return geometry_out.ok && node_out.ok && grid.ok;
            },
            {}, false);
        if (!read) return false;
        grid.finish(bin_out);
        grids.push_back(grid.grid);
        bin_first += grid.grid.bin_range.count;
        node_first = grid.grid.node_range.end();
    }
    const uint64_t node_total = node_first;
    std::array<uint64_t, 6> placement_counters{};
    for (uint64_t i = 0; i < placement_total; ++i) {
        const ViewportPlacement p = scene.placement(i);
        Put(placement_out.next(placement_counters))
            .u64(p.parent_cell)
            .u64(p.child_cell)
            .i64(p.origin.x)
            .i64(p.origin.y)
            .f64(p.rotation)
            .f64(p.scaling)
            .u64(p.x_reflection ? 1 : 0)
            .u32(p.columns)
            .u32(p.rows)
            .i64(p.spacing.x)
            .i64(p.spacing.y)
            .u32(p.repetition_kind)
            .u32(0)
            .f64(p.grid_origin.x)
            .f64(p.grid_origin.y)
            .f64(p.column_step.x)
            .f64(p.column_step.y)
            .f64(p.row_step.x)
            .f64(p.row_step.y)
            .u64(p.offset_range.first)
            .u64(p.offset_range.count)
            .u64(p.source_value);
        placement_counters[0] += p.offset_range.count;
    }
    for (uint64_t i = 0; i < offsets; ++i) {
        const ViewportPoint p = scene.repetition_offset(i);
        Put(offset_out.next()).i64(p.x).i64(p.y);
    }
    ChunkStream* streams[] = {&geometry_out, &placement_out, &coordinate_out, &ring_out,
                              &mesh_out,     &triangle_out,  &edge_out,       &offset_out,
                              &bin_out,      &node_out};
    const unsigned __int128 expected[] = {size[geometry],      size[sidecar::placements],
                                          size[coordinates],   size[ring_ends],
                                          size[mesh_vertices], size[triangles],
                                          size[edges],         size[repetition_offsets],
                                          (unsigned __int128)bin_total * 8,
                                          (unsigned __int128)node_total * 8};
    std::vector<ChunkRecord> chunks;
    for (unsigned k = 0; k < 10; ++k) {
        ChunkStream& stream = *streams[k];
        const bool ok = k == 0   ? stream.finish(counters)
                        : k == 1 ? stream.finish(placement_counters)
                                 : stream.finish();
        if (!ok || stream.bytes_written() != expected[k]) return false;
        chunks.insert(chunks.end(), stream.chunks.begin(), stream.chunks.end());
    }
    const std::pair<uint64_t, std::pair<uint32_t, uint32_t>> tables[] = {
        {g, {geometry, 0}},          {placement_total, {sidecar::placements, 0}},
        {stored_c, {coordinates, 0}}, {stored_ring, {ring_ends, 0}},
        {stored_m, {mesh_vertices, 0}}, {stored_t, {triangles, 0}},
        {stored_e, {edges, 0}},       {offsets, {repetition_offsets, 0}},
        {bin_total, {grid_index, 1}}, {node_total, {grid_index, 2}}};
    uint64_t planned_chunks = 0;
    for (const auto& [elements, section] : tables)
        planned_chunks += chunk_count(elements, elements_per_chunk(section.first, section.second));
    if (chunks.size() != planned_chunks) return false;

    // Section 16: metadata.
    Bytes s16;
    s16.bytes(metadata_magic, 4);
    s16.u16(version);
    s16.u16(minor_version);
    s16.u32(0);
    s16.u32(static_cast<uint32_t>(metadata_header_size));
    s16.u32(static_cast<uint32_t>(cell_summary_size));
    s16.u32(static_cast<uint32_t>(chunk_record_size));
    for (uint64_t v : {uint64_t(chunks.size()), uint64_t(scene.cells.size()), layer_entries, g,
                       placement_total, c, stored_c, g, stored_ring, m, stored_m, t, stored_t, e,
                       stored_e, offsets, bin_total, node_total, r})
        s16.u64(v);
    std::vector<std::vector<uint64_t>> layer_lists(selected.size());
    uint64_t list_first = 0;
    for (uint64_t i = 0; i < selected.size(); ++i) {
        const BuilderCell& b = builder.cells[selected[i]];
        for (uint64_t key : b.layers) {
            auto layer = builder.layer_map.find(key);
            if (layer == builder.layer_map.end()) return false;
            layer_lists[i].push_back(layer->second);
        }
        std::sort(layer_lists[i].begin(), layer_lists[i].end());
        s16.box(b.geometry_bounds_valid ? b.geometry_bounds : Box({0, 0}, {0, 0}));
        s16.u32(b.geometry_bounds_valid ? 1 : 0);
        s16.u32(0);
        s16.u64(levels[i]);
        s16.u64(b.triangle_total);
        s16.u64(b.edge_total);
        s16.u64(b.layer_run_count);
        s16.u64(list_first);
        s16.u64(layer_lists[i].size());
        list_first += layer_lists[i].size();
        const CellGrid& grid = grids[i];
        s16.u32(grid.columns);
        s16.u32(grid.rows);
        s16.u64(grid.bin_range.first);
        s16.u64(grid.bin_range.count);
        s16.u64(grid.node_range.first);
        s16.u64(grid.node_range.count);
        s16.u64(grid.oversize_head);
    }
    for (const auto& list : layer_lists)
        for (uint64_t layer : list) s16.u64(layer);
    for (const ChunkRecord& chunk : chunks) {
        s16.u32(chunk.section);
        s16.u32(chunk.part);
        s16.u64(chunk.byte_offset);
        s16.u64(chunk.byte_size);
        s16.u64(chunk.first_element);
        s16.u64(chunk.element_count);
        for (uint64_t v : chunk.begin) s16.u64(v);
        for (uint64_t v : chunk.end) s16.u64(v);
        s16.u64(chunk.hash);
    }
    size[grid_index] = ((unsigned __int128)bin_total + node_total) * 8;
    offset[metadata] = static_cast<uint64_t>(offset[grid_index] + size[grid_index]);
    size[metadata] = s16.data.size();
    const unsigned __int128 end = offset[metadata] + size[metadata];
    if (end >> 62) return false;
    const uint64_t total_size = static_cast<uint64_t>(end);

    // Header and section table; the file hash covers the table and the small sections.
    Bytes table;
    for (uint32_t s = 1; s <= 16; ++s) {
        table.u32(s);
        table.u32(0);
        table.u64(offset[s]);
        table.u64(static_cast<uint64_t>(size[s]));
    }
    uint64_t file_hash = fnv1a(table.data.data(), table.data.size());
    const std::pair<uint32_t, const Bytes*> small[] = {{source_metadata, &s1}, {scene_header, &s2},
                                                       {cells, &s3},           {layers, &s4},
                                                       {labels, &s7},          {ports, &s8},
                                                       {metadata, &s16}};
    for (const auto& [s, bytes] : small)
        file_hash = fnv1a(bytes->data.data(), bytes->data.size(), file_hash);
    Bytes head;
    head.bytes(magic, 4);
    head.u16(version);
    head.u16(minor_version);
    head.u32(byte_order_mark);
    head.u32(section_count);
    head.u64(header_size);
    head.u64(total_size);
    head.u64(file_hash);
    head.bytes(table.data.data(), table.data.size());
    if (!write_at(fd, head.data.data(), head.data.size(), 0)) return false;
    for (const auto& [s, bytes] : small)
        if (!write_at(fd, bytes->data.data(), bytes->data.size(), offset[s])) return false;
    struct stat written;
    if (fstat(fd, &written) != 0 || static_cast<uint64_t>(written.st_size) != total_size)
        return false;
    return file.commit();
}

}  // namespace ostra
