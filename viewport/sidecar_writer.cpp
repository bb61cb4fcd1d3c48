// Writing a viewport sidecar from a scene built on the sidecar road: the geometry streams from
// the builder's staging files, section by section; nothing proportional to the geometry is held
// in memory. The file is created exclusively beside its final path and published by a rename.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>

#include "viewport/sidecar.hpp"
#include "viewport/sidecar_format.hpp"

namespace ostra {

namespace {

using namespace sidecar;

std::atomic<uint64_t> temporary_name_counter{0};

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

// Closes a FILE* on scope exit.
struct FileCloser {
    std::FILE* file = nullptr;
    ~FileCloser() {
        if (file) std::fclose(file);
    }
};

// Sequential output through a buffer of its own; bytes are hashed as they are appended.
class Writer {
  public:
    std::FILE* file = nullptr;
    bool ok = true;
    bool file_hashing = false;
    bool chunk_hashing = false;
    uint64_t file_hash = fnv_basis;
    uint64_t chunk_hash = fnv_basis;
    uint64_t position = 0;

    Writer() { buffer.reserve(capacity); }

    void bytes(const void* data, uint64_t n) {
        if (!ok) return;
        if (file_hashing) file_hash = fnv1a(data, n, file_hash);
        if (chunk_hashing) chunk_hash = fnv1a(data, n, chunk_hash);
        if (buffer.size() + n > capacity && !flush()) return;
        if (n >= capacity) {
            ok = std::fwrite(data, 1, n, file) == n;
        } else {
            const auto* p = static_cast<const uint8_t*>(data);
            buffer.insert(buffer.end(), p, p + n);
        }
        position += n;
    }
    bool flush() {
        if (ok && !buffer.empty())
            ok = std::fwrite(buffer.data(), 1, buffer.size(), file) == buffer.size();
        buffer.clear();
        return ok;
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

  private:
    static constexpr uint64_t capacity = 1 << 20;
    std::vector<uint8_t> buffer;
};

// Cuts one section into chunks while its elements are written.
class ChunkedSection {
  public:
    ChunkedSection(Writer& writer, std::vector<ChunkRecord>& chunks, uint32_t section,
                   uint32_t part, uint64_t first_offset = 0, uint64_t first_element = 0)
        : writer(writer), chunks(chunks), section(section), part(part),
          size(element_size(section, part)), per_chunk(elements_per_chunk(section, part)),
          next_offset(first_offset), next_element(first_element) {}

    // Call before each element with the counters before it.
    void before(const std::array<uint64_t, 6>& counters) {
        if (open && open->element_count == per_chunk) close(counters);
        if (!open) {
            open = ChunkRecord{};
            open->section = section;
            open->part = part;
            open->byte_offset = next_offset;
            open->first_element = next_element;
            open->begin = counters;
            writer.chunk_hash = fnv_basis;
            writer.chunk_hashing = true;
        }
        ++open->element_count;
    }
    void close(const std::array<uint64_t, 6>& counters) {
        if (!open) return;
        open->byte_size = open->element_count * size;
        open->end = counters;
        open->hash = writer.chunk_hash;
        writer.chunk_hashing = false;
        next_offset += open->byte_size;
        next_element += open->element_count;
        chunks.push_back(std::move(*open));
        open.reset();
    }

  private:
    Writer& writer;
    std::vector<ChunkRecord>& chunks;
    uint32_t section, part;
    uint64_t size, per_chunk;
    uint64_t next_offset, next_element;
    std::optional<ChunkRecord> open;
};

constexpr std::array<uint64_t, 6> zero_counters{};

uint64_t chunk_count(uint64_t elements, uint64_t per_chunk) {
    return elements / per_chunk + (elements % per_chunk ? 1 : 0);
}

// Grid of one cell's own geometry, staged to the two temporary files.
struct GridStaging {
    FileCloser bins, nodes;
    uint64_t bin_total = 0, node_total = 0;
    std::vector<CellGrid> grids;
};

uint32_t grid_index_of(int64_t v, int64_t lo, int64_t hi, uint32_t count) {
    const long double t = (static_cast<long double>(v) - lo) / (static_cast<long double>(hi) - lo);
    if (t <= 0) return 0;
    if (t >= 1) return count - 1;
    return std::min<uint64_t>(count - 1, static_cast<uint64_t>(t * count));
}

bool stage_cell_grids(ViewportSceneBuilder& builder, const ViewportScene& scene,
                      GridStaging& staging) {
    staging.bins.file = std::tmpfile();
    staging.nodes.file = std::tmpfile();
    if (!staging.bins.file || !staging.nodes.file) return false;
    uint64_t geometry_id = 0;
    for (uint64_t i = 0; i < scene.cells.size(); ++i) {
        const ViewportCell& cell = scene.cells[i];
        const uint64_t n = cell.geometry_range.count;
        CellGrid grid;
        grid.bin_range = {staging.bin_total, 0};
        grid.node_range = {staging.node_total, 0};
        if (n == 0) {
            staging.grids.push_back(grid);
            continue;
        }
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
        const uint64_t bins = static_cast<uint64_t>(columns) * rows;
        std::vector<uint64_t> heads(bins, viewport_no_index);
        bool write_ok = true;
        auto write_node = [&](uint64_t geometry, uint64_t next) {
            const uint64_t node[2] = {geometry, next};
            write_ok = write_ok && std::fwrite(node, 8, 2, staging.nodes.file) == 2;
            return staging.node_total++;
        };
        const bool read = builder.for_each_staged_geometry(
            builder.selected_cells[i], false, [&](const StagedGeometry& record) {
                const Box& b = record.bounds;
                uint32_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
                if (x1 > x0 && columns >= 2) {
                    c0 = grid_index_of(b.min.x(), x0, x1, columns);
                    c1 = grid_index_of(b.max.x(), x0, x1, columns);
                }
                if (y1 > y0 && rows >= 2) {
                    r0 = grid_index_of(b.min.y(), y0, y1, rows);
                    r1 = grid_index_of(b.max.y(), y0, y1, rows);
                }
                if (static_cast<uint64_t>(c1 - c0 + 1) * (r1 - r0 + 1) > 4) {
                    grid.oversize_head = write_node(geometry_id, grid.oversize_head);
                } else {
                    for (uint32_t r = r0; r <= r1; ++r)
                        for (uint32_t c = c0; c <= c1; ++c) {
                            uint64_t& head = heads[uint64_t(r) * columns + c];
                            head = write_node(geometry_id, head);
                        }
                }
                ++geometry_id;
                return write_ok;
            });
        if (!read || !write_ok) return false;
        if (std::fwrite(heads.data(), 8, bins, staging.bins.file) != bins) return false;
        grid.bin_range = {staging.bin_total, bins};
        staging.bin_total += bins;
        grid.node_range.count = staging.node_total - grid.node_range.first;
        staging.grids.push_back(grid);
    }
    return std::fflush(staging.bins.file) == 0 && std::fflush(staging.nodes.file) == 0;
}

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

bool copy_grid_part(Writer& writer, std::vector<ChunkRecord>& chunks, std::FILE* file,
                    uint32_t part, uint64_t count, uint64_t bin_total) {
    if (std::fseek(file, 0, SEEK_SET) != 0) return false;
    const uint64_t size = element_size(grid_index, part);
    const uint64_t per_chunk = elements_per_chunk(grid_index, part);
    std::vector<uint8_t> buffer;
    uint64_t done = 0;
    while (done < count) {
        const uint64_t n = std::min(per_chunk, count - done);
        buffer.resize(n * size);
        if (std::fread(buffer.data(), 1, buffer.size(), file) != buffer.size()) return false;
        ChunkRecord chunk;
        chunk.section = grid_index;
        chunk.part = part;
        chunk.byte_offset = (part == 2 ? 8 * bin_total : 0) + done * size;
        chunk.first_element = (part == 2 ? bin_total : 0) + done;
        chunk.element_count = n;
        chunk.byte_size = buffer.size();
        writer.chunk_hash = fnv_basis;
        writer.chunk_hashing = true;
        writer.bytes(buffer.data(), buffer.size());
        writer.chunk_hashing = false;
        chunk.hash = writer.chunk_hash;
        chunks.push_back(std::move(chunk));
        done += n;
    }
    return std::fgetc(file) == EOF;
}

}  // namespace

bool write_sidecar(ViewportSceneBuilder& builder, const std::string& path,
                   const ViewportScene& scene, const SourceIdentity& identity,
                   const SidecarRequest& request) {
    const auto& selected = builder.selected_cells;
    if (selected.size() != scene.cells.size() || scene.cells.empty()) return false;
    GridStaging grids;
    if (!stage_cell_grids(builder, scene, grids)) return false;

    // Totals of the staged geometry.
    uint64_t g = 0, r = 0, c = 0, m = 0, t = 0, e = 0, layer_entries = 0;
    for (uint64_t cell : selected) {
        const BuilderCell& b = builder.cells[cell];
        if (__builtin_add_overflow(g, b.geometry_count, &g) ||
            __builtin_add_overflow(r, b.implicit_count, &r) ||
            __builtin_add_overflow(c, b.coordinate_total, &c) ||
            __builtin_add_overflow(m, b.mesh_vertex_total, &m) ||
            __builtin_add_overflow(t, b.triangle_total, &t) ||
            __builtin_add_overflow(e, b.edge_total, &e))
            return false;
        layer_entries += b.layers.size();
    }
    if (r > 2147483647u || g < r || c < 4 * r || m < 4 * r || t < 2 * r || e < 4 * r) return false;
    const uint64_t stored_c = c - 4 * r, stored_ring = g - r, stored_m = m - 4 * r,
                   stored_t = t - 2 * r, stored_e = e - 4 * r;
    const uint64_t placement_total = scene.placement_count();
    const uint64_t offsets = scene.repetition_offset_count();
    std::vector<uint64_t> levels;
    if (!cell_levels(scene, levels)) return false;

    // Plan the sections.
    std::array<unsigned __int128, 17> size{};
    const std::string top_name = scene.cells[scene.top_cell].name;
    const std::string requested = request.top_cell.value_or("");
    size[source_metadata] = 8 + identity.canonical_path.size() + 8 + 8 + 8 + 8 + requested.size() +
                            8 + top_name.size() + 8 + 5 * 8;
    size[scene_header] = 16;
    size[cells] = 8;
    for (const ViewportCell& cell : scene.cells) size[cells] += 152 + cell.name.size();
    size[layers] = 8;
    for (const ViewportLayer& layer : scene.layers)
        size[layers] += 32 + layer.name.size() + layer.description.size();
    size[geometry] = (unsigned __int128)g * 144;
    size[sidecar::placements] = (unsigned __int128)placement_total * 160;
    size[labels] = 8;
    for (const ViewportLabel& label : scene.labels) size[labels] += 72 + label.text.size();
    size[ports] = 8;
    for (const ViewportPort& port : scene.ports) size[ports] += 88 + port.name.size();
    size[coordinates] = (unsigned __int128)stored_c * 16;
    size[ring_ends] = (unsigned __int128)stored_ring * 8;
    size[mesh_vertices] = (unsigned __int128)stored_m * 16;
    size[triangles] = (unsigned __int128)stored_t * 24;
    size[edges] = (unsigned __int128)stored_e * 16;
    size[repetition_offsets] = (unsigned __int128)offsets * 16;
    size[grid_index] = (unsigned __int128)grids.bin_total * 8 + (unsigned __int128)grids.node_total * 16;
    const uint64_t planned_chunks =
        chunk_count(g, 29127) + chunk_count(placement_total, 26214) + chunk_count(stored_c, 262144) +
        chunk_count(stored_ring, 524288) + chunk_count(stored_m, 262144) +
        chunk_count(stored_t, 174762) + chunk_count(stored_e, 262144) +
        chunk_count(offsets, 262144) + chunk_count(grids.bin_total, 524288) +
        chunk_count(grids.node_total, 262144);
    size[metadata] = metadata_header_size + (unsigned __int128)cell_summary_size * scene.cells.size() +
                     (unsigned __int128)8 * layer_entries +
                     (unsigned __int128)chunk_record_size * planned_chunks;
    std::array<uint64_t, 17> offset{};
    unsigned __int128 running = payload_start;
    for (uint32_t s = 1; s <= 16; ++s) {
        offset[s] = static_cast<uint64_t>(running);
        running += size[s];
        if (running >> 63) return false;
    }
    const uint64_t total_size = static_cast<uint64_t>(running);

    builder.prepare_staging_reads();

    // Create the temporary file exclusively, never through a link, readable by the owner only.
    const std::string temporary = path + ".tmp." + std::to_string(getpid()) + "." +
                                  std::to_string(temporary_name_counter.fetch_add(1));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0) return false;
    FileCloser out{fdopen(fd, "wb")};
    if (!out.file) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    Writer w;
    w.file = out.file;
    auto fail = [&] {
        std::fclose(out.file);
        out.file = nullptr;
        ::unlink(temporary.c_str());
        return false;
    };

    w.bytes(magic, 4);
    w.u16(version);
    w.u16(minor_version);
    w.u32(byte_order_mark);
    w.u32(section_count);
    w.u64(header_size);
    w.u64(total_size);
    w.u64(0);
    w.file_hashing = true;
    for (uint32_t s = 1; s <= 16; ++s) {
        w.u32(s);
        w.u32(0);
        w.u64(offset[s]);
        w.u64(static_cast<uint64_t>(size[s]));
    }
    // Section 1: source identity and request.
    w.string(identity.canonical_path);
    w.u64(identity.file_size);
    w.i64(identity.last_write_time);
    w.u64(request.top_cell ? 1 : 0);
    w.string(requested);
    w.string(top_name);
    w.u64(request.technology_fingerprint);
    w.u64(identity.device);
    w.u64(identity.inode);
    w.i64(identity.change_time);
    w.i64(request.settings.grid);
    w.i64(request.settings.tolerance);
    // Section 2, 3, 4.
    w.u64(scene.top_cell);
    w.u64(scene.instance_count);
    w.u64(scene.cells.size());
    for (const ViewportCell& cell : scene.cells) {
        w.string(cell.name);
        w.box(cell.bounds);
        w.u64(cell.bounds_valid ? 1 : 0);
        w.i64(cell.geometry_slot);
        for (const ViewportRange& range : {cell.geometry_range, cell.placement_range,
                                           cell.label_range, cell.port_range,
                                           cell.connection_range}) {
            w.u64(range.first);
            w.u64(range.count);
        }
        w.u64(cell.effective_geometry_count);
        w.u64(cell.effective_instance_count);
    }
    w.u64(scene.layers.size());
    for (const ViewportLayer& layer : scene.layers) {
        w.u32(viewport_key_layer(layer.key));
        w.u32(viewport_key_datatype(layer.key));
        w.string(layer.name);
        w.string(layer.description);
        w.bytes(layer.color.data(), 4);
        w.u32(static_cast<uint32_t>(layer.pattern));
    }
    w.file_hashing = false;

    std::vector<ChunkRecord> chunks;
    chunks.reserve(planned_chunks);
    // Section 5: geometry records streamed from staging.
    {
        ChunkedSection section(w, chunks, geometry, 0);
        std::array<uint64_t, 6> counters{};  // implicit, coordinates, rings, mesh, triangles, edges
        for (uint64_t i = 0; i < selected.size() && w.ok; ++i) {
            const bool read = builder.for_each_staged_geometry(
                selected[i], true, [&](const StagedGeometry& record) {
                    auto layer = builder.layer_map.find(record.layer_key);
                    if (layer == builder.layer_map.end()) return false;
                    section.before(counters);
                    w.u64(i);
                    w.u64(layer->second);
                    w.u32(static_cast<uint32_t>(record.source_type));
                    w.u32(static_cast<uint32_t>(2 * counters[0] + (record.implicit ? 1 : 0)));
                    w.box(record.bounds);
                    w.u64(counters[1]);
                    w.u64(record.implicit ? record.rectangle_code : record.coordinate_count);
                    w.u64(counters[2]);
                    w.u64(1);
                    w.u64(counters[3]);
                    w.u64(record.mesh_vertex_count);
                    w.u64(counters[4]);
                    w.u64(record.triangle_count);
                    w.u64(counters[5]);
                    w.u64(record.edge_count);
                    w.u64(record.source_value);
                    if (record.implicit) ++counters[0];
                    counters[1] += record.coordinate_count;
                    counters[2] += 1;
                    counters[3] += record.mesh_vertex_count;
                    counters[4] += record.triangle_count;
                    counters[5] += record.edge_count;
                    return w.ok;
                });
            if (!read) return fail();
        }
        section.close(counters);
    }
    // Section 6: placements.
    {
        ChunkedSection section(w, chunks, sidecar::placements, 0);
        std::array<uint64_t, 6> counters{};
        for (uint64_t i = 0; i < placement_total; ++i) {
            const ViewportPlacement p = scene.placement(i);
            section.before(counters);
            w.u64(p.parent_cell);
            w.u64(p.child_cell);
            w.i64(p.origin.x);
            w.i64(p.origin.y);
            w.f64(p.rotation);
            w.f64(p.scaling);
            w.u64(p.x_reflection ? 1 : 0);
            w.u32(p.columns);
            w.u32(p.rows);
            w.i64(p.spacing.x);
            w.i64(p.spacing.y);
            w.u32(p.repetition_kind);
            w.u32(0);
            for (double v : {p.grid_origin.x, p.grid_origin.y, p.column_step.x, p.column_step.y,
                             p.row_step.x, p.row_step.y})
                w.f64(v);
            w.u64(p.offset_range.first);
            w.u64(p.offset_range.count);
            w.u64(p.source_value);
            counters[0] += p.offset_range.count;
        }
        section.close(counters);
    }
    // Sections 7, 8.
    w.file_hashing = true;
    w.u64(scene.labels.size());
    for (const ViewportLabel& label : scene.labels) {
        w.u64(label.cell);
        w.u64(label.layer);
        w.string(label.text);
        w.i64(label.origin.x);
        w.i64(label.origin.y);
        w.f64(label.rotation);
        w.f64(label.scaling);
        w.u32(static_cast<uint32_t>(label.anchor));
        w.u32(label.x_reflection ? 1 : 0);
        w.u64(label.source_value);
    }
    w.u64(scene.ports.size());
    for (const ViewportPort& port : scene.ports) {
        w.u64(port.cell);
        w.string(port.name);
        w.u32(static_cast<uint32_t>(port.kind));
        w.u32((port.electrical ? 1u : 0u) | (port.extended ? 2u : 0u) | (port.inverted ? 4u : 0u));
        for (int64_t v : port.center) w.i64(v);
        for (double v : port.input_vector) w.f64(v);
        w.i64(port.bend_radius);
        w.i64(port.width);
    }
    w.file_hashing = false;
    // Sections 9 to 13: the stored element arrays, one pass each.
    for (uint32_t kind = 0; kind < 5 && w.ok; ++kind) {
        const uint32_t id = coordinates + kind;
        ChunkedSection section(w, chunks, id, 0);
        uint64_t coordinate_end = 0, mesh_base = 0;
        for (uint64_t cell : selected) {
            const bool read = builder.for_each_staged_geometry(
                cell, false, [&](const StagedGeometry& record) {
                    if (record.implicit) {
                        coordinate_end += 4;
                        mesh_base += 4;
                        return true;
                    }
                    switch (id) {
                        case coordinates:
                            for (const ViewportPoint& p : record.coordinates) {
                                section.before(zero_counters);
                                w.i64(p.x);
                                w.i64(p.y);
                            }
                            break;
                        case ring_ends:
                            coordinate_end += record.coordinate_count;
                            section.before(zero_counters);
                            w.u64(coordinate_end);
                            break;
                        case mesh_vertices:
                            for (const ViewportPointD& p : record.mesh_vertices) {
                                section.before(zero_counters);
                                w.f64(p.x);
                                w.f64(p.y);
                            }
                            break;
                        case triangles:
                            for (const ViewportTriangle& tri : record.triangles) {
                                section.before(zero_counters);
                                for (uint64_t v : tri) w.u64(mesh_base + v);
                            }
                            break;
                        default:
                            for (const ViewportEdge& edge : record.edges) {
                                section.before(zero_counters);
                                for (uint64_t v : edge) w.u64(mesh_base + v);
                            }
                    }
                    mesh_base += record.mesh_vertex_count;
                    return w.ok;
                },
                [&](uint64_t rectangles) {  // a closed chunk of implicit rectangles only
                    coordinate_end += 4 * rectangles;
                    mesh_base += 4 * rectangles;
                });
            if (!read) return fail();
        }
        section.close(zero_counters);
    }
    // Section 14: repetition offsets.
    {
        ChunkedSection section(w, chunks, repetition_offsets, 0);
        for (uint64_t i = 0; i < offsets; ++i) {
            const ViewportPoint p = scene.repetition_offset(i);
            section.before(zero_counters);
            w.i64(p.x);
            w.i64(p.y);
        }
        section.close(zero_counters);
    }
    // Section 15: the grid index, copied from its staging files.
    if (!copy_grid_part(w, chunks, grids.bins.file, 1, grids.bin_total, grids.bin_total) ||
        !copy_grid_part(w, chunks, grids.nodes.file, 2, grids.node_total, grids.bin_total))
        return fail();
    if (chunks.size() != planned_chunks) return fail();

    // Section 16: metadata.
    w.file_hashing = true;
    w.bytes(metadata_magic, 4);
    w.u16(version);
    w.u16(minor_version);
    w.u32(0);
    w.u32(static_cast<uint32_t>(metadata_header_size));
    w.u32(static_cast<uint32_t>(cell_summary_size));
    w.u32(static_cast<uint32_t>(chunk_record_size));
    for (uint64_t v : {uint64_t(chunks.size()), uint64_t(scene.cells.size()), layer_entries, g,
                       placement_total, c, stored_c, g, stored_ring, m, stored_m, t, stored_t, e,
                       stored_e, offsets, grids.bin_total, grids.node_total, r})
        w.u64(v);
    std::vector<std::vector<uint64_t>> layer_lists(selected.size());
    uint64_t list_first = 0;
    for (uint64_t i = 0; i < selected.size(); ++i) {
        const BuilderCell& b = builder.cells[selected[i]];
        for (uint64_t key : b.layers) {
            auto layer = builder.layer_map.find(key);
            if (layer == builder.layer_map.end()) return fail();
            layer_lists[i].push_back(layer->second);
        }
        std::sort(layer_lists[i].begin(), layer_lists[i].end());
        w.box(b.geometry_bounds_valid ? b.geometry_bounds : Box({0, 0}, {0, 0}));
        w.u32(b.geometry_bounds_valid ? 1 : 0);
        w.u32(0);
        w.u64(levels[i]);
        w.u64(b.triangle_total);
        w.u64(b.edge_total);
        w.u64(b.layer_run_count);
        w.u64(list_first);
        w.u64(layer_lists[i].size());
        list_first += layer_lists[i].size();
        const CellGrid& grid = grids.grids[i];
        w.u32(grid.columns);
        w.u32(grid.rows);
        w.u64(grid.bin_range.first);
        w.u64(grid.bin_range.count);
        w.u64(grid.node_range.first);
        w.u64(grid.node_range.count);
        w.u64(grid.oversize_head);
    }
    for (const auto& list : layer_lists)
        for (uint64_t layer : list) w.u64(layer);
    for (const ChunkRecord& chunk : chunks) {
        w.u32(chunk.section);
        w.u32(chunk.part);
        w.u64(chunk.byte_offset);
        w.u64(chunk.byte_size);
        w.u64(chunk.first_element);
        w.u64(chunk.element_count);
        for (uint64_t v : chunk.begin) w.u64(v);
        for (uint64_t v : chunk.end) w.u64(v);
        w.u64(chunk.hash);
    }
    w.file_hashing = false;
    if (!w.flush() || w.position != total_size) return fail();
    if (std::fflush(out.file) != 0) return fail();
    const uint64_t hash = w.file_hash;
    if (pwrite(fileno(out.file), &hash, 8, 32) != 8) return fail();
    const int closed = std::fclose(out.file);
    out.file = nullptr;
    if (closed != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace ostra
