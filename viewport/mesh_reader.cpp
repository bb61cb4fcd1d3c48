#include "viewport/mesh_reader.hpp"

#include "viewport/sidecar_format.hpp"

namespace ostra {

MeshReader::MeshReader(const ViewportScene& scene, const ViewportGeometry& record,
                       uint64_t geometry_id)
    : scene(scene), record(record) {
    if (!scene.mapped_geometry.data || record.implicit) return;
    direct = true;
    if (geometry_id >= scene.mapped_geometry.count) {
        fail();
        return;
    }
    const uint32_t flags = sidecar::load_u32(scene.mapped_geometry.data + 144 * geometry_id + 20);
    if (flags & 1) {
        fail();
        return;
    }
    implicit_before = flags >> 1;
}

bool MeshReader::fail() {
    valid = false;
    scene.mark_failed();
    return false;
}

bool MeshReader::locate(Table& table, const ViewportRange& range, uint64_t k,
                        uint64_t stored_count, uint32_t section, uint64_t id, uint64_t& stored) {
    if (!valid) return false;
    if (!range.contains(id)) return fail();
    if (!table.known) {
        if (range.first / k < implicit_before) return fail();
        table.stored_first = range.first - k * implicit_before;
        if (stored_count < table.stored_first || stored_count - table.stored_first < range.count)
            return fail();
        table.known = true;
    }
    stored = table.stored_first + (id - range.first);
    for (unsigned w = 0; w < 2; ++w)
        if (table.windows[w].contains(stored)) {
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

bool MeshReader::triangle(uint64_t id, ViewportTriangle& out) {
    if (!direct) {
        if (!record.triangle_range.contains(id)) return fail();
        out = scene.triangle(id);
        return scene.validation_ok();
    }
    uint64_t s;
    if (!locate(triangles, record.triangle_range, 2, scene.mapped_triangles.count,
                sidecar::triangles, id, s))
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
    if (!locate(vertices, record.mesh_vertex_range, 4, scene.mapped_mesh_vertices.count,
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
    uint64_t s;
    if (!locate(edges, record.edge_range, 4, scene.mapped_edges.count, sidecar::edges, id, s))
        return false;
    const uint8_t* p = scene.mapped_edges.data + 16 * s;
    out = {sidecar::load_u64(p), sidecar::load_u64(p + 8)};
    return true;
}

}  // namespace ostra
