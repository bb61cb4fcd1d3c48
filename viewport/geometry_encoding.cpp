// Encoding of one geometry event into scene records, and the implicit-rectangle code that lets
// staged and cached records of plain rectangles carry no elements at all.
#include <cmath>

#include "geometry/circle.hpp"
#include "geometry/polygon.hpp"
#include "viewport/scene_builder.hpp"
#include "viewport/viewport_triangulation.hpp"

namespace ostra {

namespace {

// Mesh vertices (the outline), triangles and edges of an implicit rectangle whose outline is
// `ring`, as its code gives them.
void append_rectangle_mesh(const Ring& ring, uint64_t code,
                           std::vector<ViewportPointD>& mesh_vertices,
                           std::vector<ViewportTriangle>& triangles,
                           std::vector<ViewportEdge>& edges) {
    // Mesh vertex numbers in the code are ring positions 0 to 3; b moves them past the vertices
    // already in the scene.
    const uint64_t b = mesh_vertices.size();
    for (const Vector2i& p : ring)
        mesh_vertices.push_back({static_cast<double>(p.x()), static_cast<double>(p.y())});
    // Every field of the code is two bits wide and names one of the four ring positions.
    auto bits = [code](unsigned shift) { return static_cast<uint64_t>((code >> shift) & 3); };
    for (unsigned k = 0; k < 2; ++k)
        triangles.push_back({b + bits(16 + 6 * k), b + bits(18 + 6 * k), b + bits(20 + 6 * k)});
    // Edge k reads its start from bits 28 + 4k and its end from bits 30 + 4k, so the four edges
    // fill bits 28 to 43.
    for (unsigned k = 0; k < 4; ++k) edges.push_back({b + bits(28 + 4 * k), b + bits(30 + 4 * k)});
}

}  // namespace

// Succeeds only for four points that each sit on a corner of their box and go around it once;
// corners[i] gets the corner number of point i. `box` is joined into here, never reset.
bool rectangle_outline(const std::vector<Vector2i>& ring, Box& box, int corners[4]) {
    if (ring.size() != 4) return false;
    for (const Vector2i& p : ring) box.join(p);
    // Points on one line fail here, so width and height are both positive past this test.
    if (!(box.min.x() < box.max.x() && box.min.y() < box.max.y())) return false;
    for (int i = 0; i < 4; ++i) {
        const bool high_x = ring[i].x() == box.max.x(), high_y = ring[i].y() == box.max.y();
        if (!high_x && ring[i].x() != box.min.x()) return false;
        if (!high_y && ring[i].y() != box.min.y()) return false;
        // Corner numbers run counter-clockwise: 0 at (min x, min y), 1 at (max x, min y), 2 at
        // (max x, max y), 3 at (min x, max y).
        corners[i] = high_y ? (high_x ? 2 : 3) : (high_x ? 1 : 0);
    }
    for (int i = 0; i < 4; ++i) {
        const int a = corners[i], b = corners[(i + 1) % 4];
        // Ring neighbours must be neighbouring corners: 3 then 0 passes because (3 + 1) & 3 is 0,
        // while 0 then 2 fails, and so does one corner twice in a row.
        if (((a + 1) & 3) != b && ((b + 1) & 3) != a) return false;
    }
    // Four distinct corners: an outline that doubles back along a side encloses nothing.
    return (corners[0] ^ corners[2]) == 2 && (corners[1] ^ corners[3]) == 2;
}

// For corners {0, 1, 2, 3}, bits 0 to 7 hold 0xE4, the triangles are (0, 1, 2) and (0, 2, 3), and
// the edges are 0-1, 1-2, 2-3 and 3-0.
uint64_t rectangle_outline_code(const int corners[4]) {
    // Corners are numbered counter-clockwise, so the outline turns that way when its second
    // corner follows its first.
    const bool counter_clockwise = corners[1] == ((corners[0] + 1) & 3);
    uint64_t code = 0;
    auto put = [&code](unsigned shift, uint64_t value) { code |= value << shift; };
    for (unsigned i = 0; i < 4; ++i) {
        // Bits 0 to 7 give the corner of each coordinate and bits 8 to 15 the corner of each mesh
        // vertex, so a reader can rebuild both lists from the bounds alone.
        put(2 * i, static_cast<uint64_t>(corners[i]));
        put(8 + 2 * i, static_cast<uint64_t>(corners[i]));
    }
    // Both triangles share the diagonal from vertex 0 to vertex 2 and turn counter-clockwise;
    // the edges walk the outline counter-clockwise.
    const uint64_t triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
    // Row 0 serves clockwise outlines: it swaps each triangle's last two vertices, giving (0, 2,
    // 1) and (0, 3, 2), so that both still turn counter-clockwise.
    const unsigned order[2][3] = {{0, 2, 1}, {0, 1, 2}};
    for (unsigned k = 0; k < 2; ++k)
        for (unsigned v = 0; v < 3; ++v)
            put(16 + 6 * k + 2 * v, triangles[k][order[counter_clockwise][v]]);
    for (unsigned k = 0; k < 4; ++k) {
        // When the outline is clockwise, edge k runs from vertex 3 - k to (6 - k) mod 4, giving
        // 3-2, 2-1, 1-0 and 0-3.
        put(28 + 4 * k, counter_clockwise ? k : 3 - k);
        put(30 + 4 * k, counter_clockwise ? (k + 1) % 4 : (6 - k) % 4);
    }
    return code;
}

bool ViewportSceneBuilder::encode_geometry(ViewportScene& scene, uint64_t cell, uint64_t layer,
                                           GeometryEvent&& event) {
    // The outline is already on the build's grid (snapped by the event handlers, or made by the
    // core shapes); taking it as it is keeps the build off the live configuration.
    Polygon polygon;
    // A moved-from vector is only valid-but-unspecified, which is why the event's vertices are
    // reset just after.
    polygon.vertices = std::move(event.vertices);
    event.vertices = {};
    if (!event.repeats_removed) remove_repeated_vertices(polygon.vertices);
    const Ring& ring = polygon.vertices;

    Box corners;
    int numbers[4];
    // A circle never takes the rectangle road, whatever its vertex list holds.
    const bool candidate = !event.is_circle && rectangle_outline(ring, corners, numbers);
    const uint64_t outline_code = candidate ? rectangle_outline_code(numbers) : 0;

    // A non-circle with no vertices keeps this all-zero box as its bounds.
    Box bounds{{0, 0}, {0, 0}};
    if (event.is_circle) {
        const int64_t r = event.circle_radius;
        // Centre (10, 4) with radius 3 gives bounds (7, 1) to (13, 7).
        bounds = Box({event.circle_center.x - r, event.circle_center.y - r},
                     {event.circle_center.x + r, event.circle_center.y + r});
    } else if (!ring.empty()) {
        // The box of the outline, without the polygon's cached-value store.
        Box box;
        for (const Vector2i& p : ring) box.join(p);
        bounds = box;
    }
    // This check comes before anything is appended, so a failure reported earlier leaves the scene
    // as it was.
    if (error_handler->failed()) return false;

    ViewportGeometry record;
    record.cell = cell;
    record.layer = layer;
    record.source_type = static_cast<int32_t>(event.source_type);
    record.bounds = bounds;
    record.source_value = event.source_value;
    record.coordinate_range = {scene.coordinates.size(), ring.size()};
    for (const Vector2i& p : ring) scene.coordinates.push_back({p.x(), p.y()});
    record.ring_range = {scene.ring_ends.size(), 1};
    // ring_ends holds running end offsets into coordinates, so the entry is the coordinate count
    // after the push, not the ring's length.
    scene.ring_ends.push_back(scene.coordinates.size());
    const uint64_t m0 = scene.mesh_vertices.size(), t0 = scene.triangles.size(),
                   e0 = scene.edges.size();

    if (event.is_circle) {
        const int64_t r = event.circle_radius;
        Circle shape(Vector2i{r, r}, Vector2i{0, 0},
                     Vector2i{event.circle_center.x, event.circle_center.y}, Vector2d{0.0, 0.0},
                     0.0, 0);
        // A count of zero keeps the shape's own number of vertices.
        if (event.circle_vertex_count != 0) shape.set_min_evals(event.circle_vertex_count);
        Polygon outline = shape.to_polygon(*error_handler);
        if (error_handler->failed()) return false;
        // Only the mesh comes from the circle's polygon; the record's coordinates stay the event's
        // outline.
        if (!triangulate_viewport_circle(outline, scene.mesh_vertices, scene.triangles,
                                         scene.edges, *error_handler))
            return false;
    } else if (candidate) {
        // No triangulation is run here: the mesh is the outline itself, with the triangles and
        // edges that the code names.
        append_rectangle_mesh(ring, outline_code, scene.mesh_vertices, scene.triangles, scene.edges);
    } else if (!triangulate_viewport_polygon(polygon, settings.grid, scene.mesh_vertices,
                                             scene.triangles, scene.edges, *error_handler)) {
        return false;
    }
    record.mesh_vertex_range = {m0, scene.mesh_vertices.size() - m0};
    record.triangle_range = {t0, scene.triangles.size() - t0};
    record.edge_range = {e0, scene.edges.size() - e0};

    if (candidate) {
        record.rectangle_code = outline_code;
        // Only a record that keeps this code can be rebuilt from its bounds by
        // append_staged_geometry.
        record.implicit = true;
    }
    scene.geometry.push_back(record);
    return true;
}

bool append_staged_geometry(const std::unordered_map<uint64_t, uint64_t>& layer_map,
                            uint64_t cell, ViewportScene& scene, const StagedGeometry& record) {
    auto layer = layer_map.find(record.layer_key);
    // An unknown layer key rejects the record before anything is appended to the scene.
    if (layer == layer_map.end()) return false;
    ViewportGeometry g;
    g.cell = cell;
    g.layer = layer->second;
    g.source_type = record.source_type;
    g.bounds = record.bounds;
    g.source_value = record.source_value;
    g.implicit = record.implicit;
    g.rectangle_code = record.implicit ? record.rectangle_code : 0;
    const uint64_t c0 = scene.coordinates.size(), r0 = scene.ring_ends.size();
    const uint64_t m0 = scene.mesh_vertices.size();
    const uint64_t code = record.rectangle_code;
    auto bits = [code](unsigned shift) { return static_cast<uint32_t>((code >> shift) & 3); };
    if (record.implicit) {
        // Each of the four coordinates is the box corner named by its field in bits 0 to 7.
        for (unsigned i = 0; i < 4; ++i) scene.coordinates.push_back(box_corner(record.bounds, bits(2 * i)));
    } else {
        scene.coordinates.insert(scene.coordinates.end(), record.coordinates.begin(),
                                 record.coordinates.end());
    }
    // A record with no coordinates gets no ring, so its ring range below has a count of 0.
    if (record.coordinate_count > 0) scene.ring_ends.push_back(scene.coordinates.size());
    if (record.implicit) {
        for (unsigned i = 0; i < 4; ++i) {
            // The mesh vertices use the corner fields in bits 8 to 15, turned into doubles.
            const ViewportPoint c = box_corner(record.bounds, bits(8 + 2 * i));
            scene.mesh_vertices.push_back({static_cast<double>(c.x), static_cast<double>(c.y)});
        }
    } else {
        for (const ViewportPointD& p : record.mesh_vertices) {
            // A mesh vertex that is not finite makes the call return false, and the record never
            // reaches scene.geometry.
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
            scene.mesh_vertices.push_back(p);
        }
    }
    const uint64_t t0 = scene.triangles.size();
    if (record.implicit) {
        for (unsigned k = 0; k < 2; ++k)
            scene.triangles.push_back({m0 + bits(16 + 6 * k), m0 + bits(18 + 6 * k),
                                       m0 + bits(20 + 6 * k)});
    } else {
        for (const ViewportTriangle& t : record.triangles)
            scene.triangles.push_back({m0 + t[0], m0 + t[1], m0 + t[2]});
    }
    const uint64_t e0 = scene.edges.size();
    if (record.implicit) {
        for (unsigned k = 0; k < 4; ++k)
            scene.edges.push_back({m0 + bits(28 + 4 * k), m0 + bits(30 + 4 * k)});
    } else {
        for (const ViewportEdge& e : record.edges) scene.edges.push_back({m0 + e[0], m0 + e[1]});
    }
    g.coordinate_range = {c0, record.coordinate_count};
    // The ring range points at the one end entry pushed above, or holds a count of 0 when none was
    // pushed.
    g.ring_range = {r0, record.coordinate_count > 0 ? 1u : 0u};
    g.mesh_vertex_range = {m0, scene.mesh_vertices.size() - m0};
    g.triangle_range = {t0, scene.triangles.size() - t0};
    g.edge_range = {e0, scene.edges.size() - e0};
    scene.geometry.push_back(g);
    return true;
}

}  // namespace ostra
