/*
 * Reads the triangles, vertices and edges of one geometry record, either through the scene's
 * accessors or, on a mapped scene with a non-implicit record, straight from the mapped tables. The
 * constructor picks the mode and asks the scene which tables the record stores. Each direct read
 * then turns an element id into a stored index through locate, which checks the chunk through the
 * scene and remembers the last two checked chunks per table. Elements that are not stored are
 * derived from the record's ranges instead. A failure clears `valid` and marks the scene failed,
 * and from then on direct reads return false.
 */
#include "viewport/mesh_reader.hpp"

#include "viewport/sidecar_format.hpp"

namespace ostra {

MeshReader::MeshReader(const ViewportScene& scene, const ViewportGeometry& record,
                       uint64_t geometry_id)
    : scene(scene), record(record) {
    // Without mapped geometry, or for an implicit record, `direct` stays false and every read goes
    // through the scene accessors.
    if (!scene.mapped_geometry.data || record.implicit) return;
    direct = true;
    // An id past the mapped records leaves `valid` false, so every later direct read fails.
    if (geometry_id >= scene.mapped_geometry.count) {
        fail();
        return;
    }
    // The second argument of stored_elements for each table, in the order of `tables`; each
    // table's `skip` is passed along with it.
    const uint64_t skip_of[4] = {0, 2, 3, 4};  // coordinates, mesh vertices, triangles, edges
    Table* tables[4] = {&coordinates, &vertices, &triangles, &edges};
    for (int t = 0; t < 4; ++t) {
        tables[t]->stored = scene.stored_elements(geometry_id, static_cast<int>(skip_of[t]),
                                                  tables[t]->skip);
        if (t == 0 && !tables[t]->stored) {
            // Only implicit rectangles store no coordinates, and they are read through the scene.
            fail();
            return;
        }
    }
    if (!edges.stored) {
        ring_start = scene.ring_start(geometry_id);
        reversed = scene.ring_reversed(geometry_id);
    }
}

bool MeshReader::fail() {
    valid = false;
    scene.mark_failed();
    return false;
}

// The first call fixes where the record's elements start in storage. After that, any id maps to
// stored_first plus its offset in the range: with range.first 100 and skip 30, id 105 is stored
// element 75. Two windows are remembered. On a miss the scene is asked for the checked chunk that
// holds the element, and that chunk overwrites the window used less recently.
bool MeshReader::locate(Table& table, const ViewportRange& range, uint64_t stored_count,
                        uint32_t section, uint64_t id, uint64_t& stored) {
    if (!valid) return false;
    if (!range.contains(id)) return fail();
    if (!table.known) {
        // A range that starts before the skipped elements has no place in storage; without this
        // check the subtraction would wrap.
        if (range.first < table.skip) return fail();
        table.stored_first = range.first - table.skip;
        // The same test as stored_first + range.count > stored_count, written so that it cannot
        // overflow.
        if (stored_count < table.stored_first || stored_count - table.stored_first < range.count)
            return fail();
        table.known = true;
    }
    stored = table.stored_first + (id - range.first);
    for (unsigned w = 0; w < 2; ++w)
        if (table.windows[w].contains(stored)) {
            // The window just hit is kept; the other one is replaced on the next miss.
            table.next = 1 - w;
            return true;
        }
    ViewportRange window;
    if (!scene.validated_range(section, 0, stored, window)) return fail();
    if (!window.contains(stored)) return fail();
    table.windows[table.next] = window;
    table.next = 1 - table.next;
    return true;
}

const uint8_t* MeshReader::block(const Table& table, const ViewportRange& range,
                                 const uint8_t* data, uint64_t size) {
    if (!table.known) return nullptr;
    for (const ViewportRange& window : table.windows)
        if (table.stored_first >= window.first && window.end() >= table.stored_first &&
            range.count <= window.end() - table.stored_first)
            return data + size * table.stored_first;
    return nullptr;
}

const uint8_t* MeshReader::vertex_block(bool& coordinates_only) const {
    if (!direct || !valid) return nullptr;
    // Without stored vertices, the mesh vertices are the record's coordinates, so the coordinate
    // block stands in only when both ranges have the same count.
    coordinates_only = !vertices.stored;
    if (coordinates_only)
        return record.coordinate_range.count == record.mesh_vertex_range.count
                   ? block(coordinates, record.coordinate_range, scene.mapped_coordinates.data, 16)
                   : nullptr;
    return block(vertices, record.mesh_vertex_range, scene.mapped_mesh_vertices.data, 16);
}

const uint8_t* MeshReader::triangle_block() const {
    if (!direct || !valid || !triangles.stored) return nullptr;
    return block(triangles, record.triangle_range, scene.mapped_triangles.data, 24);
}

bool MeshReader::triangle(uint64_t id, ViewportTriangle& out) {
    if (!direct) {
        if (!record.triangle_range.contains(id)) return fail();
        out = scene.triangle(id);
        return scene.validation_ok();
    }
    // A fan of n triangles needs exactly n + 2 vertices; any other count fails the read.
    if (!triangles.stored) {
        // An implicit fan: its triangles fan out from its first vertex.
        if (!valid || !record.triangle_range.contains(id) ||
            record.triangle_range.count + 2 != record.mesh_vertex_range.count)
            return fail();
        // Example: a triangle range starting at 10 and a vertex range at 50 give id 12 k = 2 and
        // the triangle {50, 52, 53}, or {50, 53, 52} when reversed.
        const uint64_t first = record.mesh_vertex_range.first, k = id - record.triangle_range.first;
        out = reversed ? ViewportTriangle{first, first + k + 2, first + k + 1}
                       : ViewportTriangle{first, first + k + 1, first + k + 2};
        return true;
    }
    uint64_t s;
    if (!locate(triangles, record.triangle_range, scene.mapped_triangles.count, sidecar::triangles,
                id, s))
        return false;
    const uint8_t* p = scene.mapped_triangles.data + 24 * s;
    out = {sidecar::load_u64(p), sidecar::load_u64(p + 8), sidecar::load_u64(p + 16)};
    return true;
}

bool MeshReader::vertex(uint64_t id, ViewportPointD& out) {
    if (!direct) {
        if (!record.mesh_vertex_range.contains(id)) return fail();
        out = scene.mesh_vertex(id);
        return scene.validation_ok();
    }
    uint64_t s;
    if (!vertices.stored) {
        // An outline mesh: the vertex is the outline coordinate of the same number.
        if (!valid || !record.mesh_vertex_range.contains(id) ||
            record.coordinate_range.count != record.mesh_vertex_range.count)
            return fail();
        // The vertex keeps its offset: the k-th vertex of the mesh range is the k-th coordinate of
        // the coordinate range.
        if (!locate(coordinates, record.coordinate_range, scene.mapped_coordinates.count,
                    sidecar::coordinates,
                    record.coordinate_range.first + (id - record.mesh_vertex_range.first), s))
            return false;
        const ViewportPoint c = scene.read_coordinate(s);
        out = {static_cast<double>(c.x), static_cast<double>(c.y)};
        return true;
    }
    if (!locate(vertices, record.mesh_vertex_range, scene.mapped_mesh_vertices.count,
                sidecar::mesh_vertices, id, s))
        return false;
    const uint8_t* p = scene.mapped_mesh_vertices.data + 16 * s;
    out = {sidecar::load_f64(p), sidecar::load_f64(p + 8)};
    return true;
}

bool MeshReader::edge(uint64_t id, ViewportEdge& out) {
    if (!direct) {
        if (!record.edge_range.contains(id)) return fail();
        out = scene.edge(id);
        return scene.validation_ok();
    }
    if (!edges.stored) {
        // An outline mesh's edges join its vertices in a ring from its ring start.
        const uint64_t n = record.mesh_vertex_range.count;
        if (!valid || !record.edge_range.contains(id) || record.edge_range.count != n)
            return fail();
        const uint64_t local = id - record.edge_range.first, first = record.mesh_vertex_range.first;
        // The ring positions modulo n, without dividing where the start lies on the ring.
        auto wrap = [n](uint64_t k) { return k < n ? k : k - n < n ? k - n : k % n; };
        // Example with n = 5 and ring_start 3: local 4 gives k = 2 and the edge {first + 2, first
        // + 3}; reversed, it gives k = 4 and the edge {first + 4, first + 3}.
        if (reversed) {
            const uint64_t k =
                ring_start < n ? wrap(ring_start + n - local) : (ring_start + n - local) % n;
            out = {first + k, first + wrap(k + n - 1)};
        } else {
            const uint64_t k = ring_start < n ? wrap(ring_start + local) : (ring_start + local) % n;
            out = {first + k, first + wrap(k + 1)};
        }
        return true;
    }
    uint64_t s;
    if (!locate(edges, record.edge_range, scene.mapped_edges.count, sidecar::edges, id, s))
        return false;
    const uint8_t* p = scene.mapped_edges.data + 16 * s;
    out = {sidecar::load_u64(p), sidecar::load_u64(p + 8)};
    return true;
}

}  // namespace ostra
