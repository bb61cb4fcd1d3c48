// Encoding of one geometry event into scene records, and the implicit-rectangle code that lets
// staged and cached records of plain rectangles carry no elements at all.
#include <cmath>

#include "geometry/circle.hpp"
#include "geometry/polygon.hpp"
#include "viewport/scene_builder.hpp"
#include "viewport/viewport_triangulation.hpp"

namespace ostra {

namespace {

// Corner number of a point of a box, or -1.
int corner_of(int64_t x, int64_t y, const Box& box) {
    const bool lx = x == box.min.x(), hx = x == box.max.x();
    const bool ly = y == box.min.y(), hy = y == box.max.y();
    if (lx && ly) return 0;
    if (hx && ly) return 1;
    if (hx && hy) return 2;
    if (lx && hy) return 3;
    return -1;
}

int corner_of(double x, double y, const Box& box) {
    for (uint32_t n = 0; n < 4; ++n) {
        const ViewportPoint c = box_corner(box, n);
        if (x == static_cast<double>(c.x) && y == static_cast<double>(c.y)) return static_cast<int>(n);
    }
    return -1;
}

// Mesh vertices (the outline), triangles and edges of an implicit rectangle whose outline is
// `ring`, as its code gives them.
void append_rectangle_mesh(const Ring& ring, uint64_t code,
                           std::vector<ViewportPointD>& mesh_vertices,
                           std::vector<ViewportTriangle>& triangles,
                           std::vector<ViewportEdge>& edges) {
    const uint64_t b = mesh_vertices.size();
    for (const Vector2i& p : ring)
        mesh_vertices.push_back({static_cast<double>(p.x()), static_cast<double>(p.y())});
    auto bits = [code](unsigned shift) { return static_cast<uint64_t>((code >> shift) & 3); };
    for (unsigned k = 0; k < 2; ++k)
        triangles.push_back({b + bits(16 + 6 * k), b + bits(18 + 6 * k), b + bits(20 + 6 * k)});
    for (unsigned k = 0; k < 4; ++k) edges.push_back({b + bits(28 + 4 * k), b + bits(30 + 4 * k)});
}

}  // namespace

uint64_t rectangle_outline_code(const int corners[4]) {
    // Corners are numbered counter-clockwise, so the outline turns that way when its second
    // corner follows its first.
    const bool counter_clockwise = corners[1] == ((corners[0] + 1) & 3);
    uint64_t code = 0;
    auto put = [&code](unsigned shift, uint64_t value) { code |= value << shift; };
    for (unsigned i = 0; i < 4; ++i) {
        put(2 * i, static_cast<uint64_t>(corners[i]));
        put(8 + 2 * i, static_cast<uint64_t>(corners[i]));
    }
    // Both triangles share the diagonal from vertex 0 to vertex 2 and turn counter-clockwise;
    // the edges walk the outline counter-clockwise.
    const uint64_t triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
    const unsigned order[2][3] = {{0, 2, 1}, {0, 1, 2}};
    for (unsigned k = 0; k < 2; ++k)
        for (unsigned v = 0; v < 3; ++v)
            put(16 + 6 * k + 2 * v, triangles[k][order[counter_clockwise][v]]);
    for (unsigned k = 0; k < 4; ++k) {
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
    polygon.vertices = std::move(event.vertices);
    event.vertices = {};
    if (!event.repeats_removed) remove_repeated_vertices(polygon.vertices);
    const Ring& ring = polygon.vertices;

    bool candidate = false;
    Box corners;
    uint64_t outline_code = 0;
    if (!event.is_circle && ring.size() == 4) {
        for (const Vector2i& p : ring) corners.join(p);
        if (corners.min.x() < corners.max.x() && corners.min.y() < corners.max.y()) {
            int numbers[4];
            candidate = true;
            for (int i = 0; i < 4 && candidate; ++i) {
                numbers[i] = corner_of(ring[i].x(), ring[i].y(), corners);
                candidate = numbers[i] >= 0;
            }
            for (int i = 0; i < 4 && candidate; ++i) {
                const int a = numbers[i], b = numbers[(i + 1) % 4];
                candidate = ((a + 1) & 3) == b || ((b + 1) & 3) == a;
            }
            // Four distinct corners; an outline that doubles back along a side (visiting one
            // corner twice) encloses nothing and is left to the general road.
            candidate = candidate && (numbers[0] ^ numbers[2]) == 2 &&
                        (numbers[1] ^ numbers[3]) == 2;
            if (candidate) outline_code = rectangle_outline_code(numbers);
        }
    }

    Box bounds{{0, 0}, {0, 0}};
    if (event.is_circle) {
        const int64_t r = event.circle_radius;
        bounds = Box({event.circle_center.x - r, event.circle_center.y - r},
                     {event.circle_center.x + r, event.circle_center.y + r});
    } else if (!ring.empty()) {
        // The box of the outline, without the polygon's cached-value store.
        Box box;
        for (const Vector2i& p : ring) box.join(p);
        bounds = box;
    }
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
    scene.ring_ends.push_back(scene.coordinates.size());
    const uint64_t m0 = scene.mesh_vertices.size(), t0 = scene.triangles.size(),
                   e0 = scene.edges.size();

    if (event.is_circle) {
        const int64_t r = event.circle_radius;
        Circle shape(Vector2i{r, r}, Vector2i{0, 0},
                     Vector2i{event.circle_center.x, event.circle_center.y}, Vector2d{0.0, 0.0},
                     0.0, 0);
        if (event.circle_vertex_count != 0) shape.set_min_evals(event.circle_vertex_count);
        Polygon outline = shape.to_polygon(*error_handler);
        if (error_handler->failed()) return false;
        if (!triangulate_viewport_circle(outline, scene.mesh_vertices, scene.triangles,
                                         scene.edges, *error_handler))
            return false;
    } else if (candidate) {
        append_rectangle_mesh(ring, outline_code, scene.mesh_vertices, scene.triangles, scene.edges);
    } else if (!triangulate_viewport_polygon(polygon, settings.grid, scene.mesh_vertices,
                                             scene.triangles, scene.edges, *error_handler)) {
        return false;
    }
    record.mesh_vertex_range = {m0, scene.mesh_vertices.size() - m0};
    record.triangle_range = {t0, scene.triangles.size() - t0};
    record.edge_range = {e0, scene.edges.size() - e0};

    if (candidate) {
        auto refuse = [&] { return fail("Unable to encode implicit viewport rectangle."); };
        if (!(bounds == corners) || record.coordinate_range.count != 4 ||
            record.mesh_vertex_range.count != 4 || record.triangle_range.count != 2 ||
            record.edge_range.count != 4 ||
            scene.ring_ends[record.ring_range.first] != record.coordinate_range.first + 4)
            return refuse();
        uint64_t code = 0;
        for (unsigned i = 0; i < 4; ++i) {
            const ViewportPoint p = scene.coordinates[record.coordinate_range.first + i];
            const int n = corner_of(p.x, p.y, corners);
            if (n < 0) return refuse();
            code |= uint64_t(n) << (2 * i);
        }
        for (unsigned i = 0; i < 4; ++i) {
            const ViewportPointD p = scene.mesh_vertices[m0 + i];
            const int n = corner_of(p.x, p.y, corners);
            if (n < 0) return refuse();
            code |= uint64_t(n) << (8 + 2 * i);
        }
        auto local = [&](uint64_t v, uint64_t& out) {
            if (v < m0 || v - m0 >= 4) return false;
            out = v - m0;
            return true;
        };
        for (unsigned k = 0; k < 2; ++k)
            for (unsigned v = 0; v < 3; ++v) {
                uint64_t l;
                if (!local(scene.triangles[t0 + k][v], l)) return refuse();
                code |= l << (16 + 6 * k + 2 * v);
            }
        for (unsigned k = 0; k < 4; ++k)
            for (unsigned v = 0; v < 2; ++v) {
                uint64_t l;
                if (!local(scene.edges[e0 + k][v], l)) return refuse();
                code |= l << (28 + 4 * k + 2 * v);
            }
        if (!rectangle_code_valid(code)) return refuse();
        record.rectangle_code = code;
        record.implicit = true;
    }
    scene.geometry.push_back(record);
    return true;
}

bool append_staged_geometry(const std::unordered_map<uint64_t, uint64_t>& layer_map,
                            uint64_t cell, ViewportScene& scene, const StagedGeometry& record) {
    auto layer = layer_map.find(record.layer_key);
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
        for (unsigned i = 0; i < 4; ++i) scene.coordinates.push_back(box_corner(record.bounds, bits(2 * i)));
    } else {
        scene.coordinates.insert(scene.coordinates.end(), record.coordinates.begin(),
                                 record.coordinates.end());
    }
    if (record.coordinate_count > 0) scene.ring_ends.push_back(scene.coordinates.size());
    if (record.implicit) {
        for (unsigned i = 0; i < 4; ++i) {
            const ViewportPoint c = box_corner(record.bounds, bits(8 + 2 * i));
            scene.mesh_vertices.push_back({static_cast<double>(c.x), static_cast<double>(c.y)});
        }
    } else {
        for (const ViewportPointD& p : record.mesh_vertices) {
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
    g.ring_range = {r0, record.coordinate_count > 0 ? 1u : 0u};
    g.mesh_vertex_range = {m0, scene.mesh_vertices.size() - m0};
    g.triangle_range = {t0, scene.triangles.size() - t0};
    g.edge_range = {e0, scene.edges.size() - e0};
    scene.geometry.push_back(g);
    return true;
}

}  // namespace ostra
