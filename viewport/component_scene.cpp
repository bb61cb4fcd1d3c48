/*
 * Turns an in-memory component hierarchy into a flat viewport scene. A first pass lists each
 * distinct component breadth-first from the root and indexes it. It also rejects null or invalid
 * structures, labels, ports and terminals, gathers layer keys, and numbers the layers in key
 * order. A second pass fills cell i from component i. It appends polygons (rings plus triangulated
 * meshes), references as placements, labels, ports and resolvable virtual connections to the
 * scene's shared arrays, and records each as a range in the cell. The derived tables are built
 * last, once every range exists.
 */
#include "viewport/component_scene.hpp"

#include <cmath>
#include <numbers>
#include <set>
#include <unordered_map>

#include "component/component.hpp"
#include "component/geometry_memo.hpp"
#include "component/reference.hpp"
#include "geometry/label.hpp"
#include "geometry/polygon.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"
#include "technology/port_mode.hpp"
#include "technology/port_spec.hpp"
#include "viewport/scene_builder.hpp"
#include "viewport/viewport_triangulation.hpp"

namespace ostra {

namespace {

// Sets the message and returns null, so each check can fail in one statement.
std::shared_ptr<ViewportScene> failure(ErrorHandler& error, const char* message) {
    error.set_error(message);
    return nullptr;
}

// Kind 0 marks a planar port: z is 0 and the input direction in degrees becomes a unit vector in
// the plane, e.g. 90 gives about (0, 1, 0).
ViewportPort planar_port_record(uint64_t cell, const std::string& name, const Port& port) {
    ViewportPort record;
    record.cell = cell;
    record.name = name;
    record.kind = 0;
    record.center = {port.center.x(), port.center.y(), 0};
    const double theta = port.input_direction * std::numbers::pi / 180.0;
    record.input_vector = {std::cos(theta), std::sin(theta), 0.0};
    record.bend_radius = port.bend_radius;
    record.width = port.spec ? port.spec->width : 0;
    record.electrical = port.spec && port.spec->electrical_spec != nullptr;
    record.extended = port.extended;
    record.inverted = port.inverted;
    return record;
}

// Centre and normal of one endpoint of a virtual connection, in the cell's coordinates.
bool resolve_endpoint(const std::shared_ptr<Reference>& reference, const std::string& name,
                      uint64_t index, double* center, double* normal) {
    // A false result makes the caller drop the whole connection.
    if (!reference) return false;
    const auto ports = reference->get_ports(name);
    // Planar ports of the name take precedence. 3D ports are searched only when there is none, and
    // then only the x and y of the 3D centre and input vector are kept.
    if (!ports.empty()) {
        // The repetition index picks one of the ports the reference returns for the name. An index
        // out of range, or a null port, fails.
        if (index >= ports.size() || !ports[index]) return false;
        const Port& port = *ports[index];
        center[0] = static_cast<double>(port.center.x());
        center[1] = static_cast<double>(port.center.y());
        const double theta = port.input_direction * std::numbers::pi / 180.0;
        normal[0] = std::cos(theta);
        normal[1] = std::sin(theta);
        return true;
    }
    const auto ports3d = reference->get_ports3d(name);
    if (index >= ports3d.size() || !ports3d[index]) return false;
    const Port3D& port = *ports3d[index];
    center[0] = static_cast<double>(port.center.x());
    center[1] = static_cast<double>(port.center.y());
    normal[0] = port.input_vector.x();
    normal[1] = port.input_vector.y();
    return true;
}

}  // namespace

std::shared_ptr<ViewportScene> build_scene_from_component(
    const std::shared_ptr<Component>& root, const ViewportLayerTable& layer_table, int64_t grid,
    ErrorHandler& error) {
    if (!root) return failure(error, "Viewport scene requires a component.");
    // The list grows while it is scanned. `emplace` succeeds only for a component not seen before,
    // so a component shared by several references gets one cell, and the root keeps index 0.
    std::vector<std::shared_ptr<Component>> list{root};
    std::unordered_map<const Component*, uint64_t> index{{root.get(), 0}};
    for (uint64_t i = 0; i < list.size(); ++i)
        for (const auto& reference : list[i]->references) {
            if (!reference) return failure(error, "Viewport scene found a null reference.");
            if (!reference->component)
                return failure(error, "Viewport scene reference is missing a component.");
            if (index.emplace(reference->component.get(), list.size()).second)
                list.push_back(reference->component);
        }
    // The breadth-first listing ends even on a cycle, because each component is added once. The
    // cycle is therefore rejected here, before any scene data is built.
    if (root->detect_dependency_cycle())
        return failure(error, "Viewport scene component hierarchy contains a cycle.");

    // The ordered set merges duplicate keys, and layer indices follow its order, so the same
    // hierarchy always gives the same layer numbering.
    std::set<uint64_t, LayerKeyLess> keys;
    for (const auto& component : list) {
        for (const auto& [layer, structures] : component->structures)
            for (const auto& structure : structures) {
                if (!structure) return failure(error, "Viewport scene found a null structure.");
                keys.insert(viewport_layer_key(layer.layer, layer.datatype));
            }
        for (const auto& [layer, labels] : component->labels)
            for (const auto& label : labels) {
                if (!label) return failure(error, "Viewport scene found a null label.");
                keys.insert(viewport_layer_key(layer.layer, layer.datatype));
            }
        // These checks let the later loops dereference each port, its spec and each 3D port's mode
        // without further tests.
        for (const auto& [name, port] : component->ports)
            if (!port || !port->spec) return failure(error, "Viewport scene found an invalid port.");
        for (const auto& [name, port] : component->port3ds)
            if (!port || !port->mode)
                return failure(error, "Viewport scene found an invalid 3D port.");
        for (const auto& [name, terminal] : component->terminals)
            if (!terminal) return failure(error, "Viewport scene found a null terminal.");
    }

    auto scene = std::make_shared<ViewportScene>();
    std::unordered_map<uint64_t, uint64_t> layer_index;
    for (uint64_t key : keys) {
        layer_index[key] = scene->layers.size();
        scene->layers.push_back(make_layer_record(key, layer_table));
    }
    // Cell i matches list[i], so the indices stored in `index` are valid child cells for
    // placements.
    scene->cells.resize(list.size());
    BoundsMemo bounds_memo;
    HullMemo hull_memo;
    for (uint64_t i = 0; i < list.size(); ++i) {
        const Component& component = *list[i];
        ViewportCell& cell = scene->cells[i];
        cell.name = component.name;
        // The memos are shared across components. Any error reported through `error` stops the
        // build with null.
        const Box bounds = component.bounds(true, true, nullptr, bounds_memo, hull_memo, error);
        if (error.failed()) return nullptr;
        if (!bounds.empty()) cell.bounds = bounds;
        // Validity depends on whether the component has any content at all, not on whether its
        // bounds came out empty.
        cell.bounds_valid = component.structure_count() > 0 || component.label_count() > 0 ||
                            !component.ports.empty() || !component.port3ds.empty() ||
                            !component.terminals.empty();

        const uint64_t geometry_first = scene->geometry.size();
        for (const auto& [layer, structures] : component.structures)
            for (const auto& structure : structures) {
                const Polygon polygon = structure->to_polygon(error);
                if (error.failed()) return nullptr;
                ViewportGeometry g;
                g.cell = i;
                g.layer = layer_index[viewport_layer_key(layer.layer, layer.datatype)];
                g.source_type = static_cast<int32_t>(structure->kind);
                g.bounds = polygon.vertices.empty() ? Box({0, 0}, {0, 0}) : polygon.bounds();
                // Start offsets into the shared arrays are taken before appending, so each
                // record's ranges are {start, count}.
                const uint64_t c0 = scene->coordinates.size(), r0 = scene->ring_ends.size();
                // ring_ends holds the running end of each ring in `coordinates`, and empty rings
                // add nothing. Example: with c0 = 10, an outer ring of 4 points and a hole of 3
                // give ring ends 14 and 17, a coordinate range {10, 7} and a ring range {r0, 2}.
                auto add_ring = [&](const Ring& ring) {
                    if (ring.empty()) return;
                    for (const Vector2i& p : ring) scene->coordinates.push_back({p.x(), p.y()});
                    scene->ring_ends.push_back(scene->coordinates.size());
                };
                add_ring(polygon.vertices);
                for (const Ring& hole : polygon.holes) add_ring(hole);
                g.coordinate_range = {c0, scene->coordinates.size() - c0};
                g.ring_range = {r0, scene->ring_ends.size() - r0};
                const uint64_t m0 = scene->mesh_vertices.size(), t0 = scene->triangles.size(),
                               e0 = scene->edges.size();
                // Circles use their own triangulation, while every other structure is triangulated
                // with `grid`.
                const bool ok =
                    structure->kind == StructureKind::Circle
                        ? triangulate_viewport_circle(polygon, scene->mesh_vertices,
                                                      scene->triangles, scene->edges, error)
                        : triangulate_viewport_polygon(polygon, grid, scene->mesh_vertices,
                                                       scene->triangles, scene->edges, error);
                // A failed triangulation returns null without a message being set here.
                if (!ok) return nullptr;
                g.mesh_vertex_range = {m0, scene->mesh_vertices.size() - m0};
                g.triangle_range = {t0, scene->triangles.size() - t0};
                g.edge_range = {e0, scene->edges.size() - e0};
                scene->geometry.push_back(g);
            }
        cell.geometry_range = {geometry_first, scene->geometry.size() - geometry_first};

        const uint64_t placement_first = scene->placements.size();
        for (const auto& reference : component.references) {
            const uint64_t n = reference->repetition.size();
            // instance_count sums the repetition size of every reference in every cell. The
            // checked add stops the build instead of wrapping.
            if (__builtin_add_overflow(scene->instance_count, n, &scene->instance_count))
                return failure(error, "Viewport scene instance count overflow.");
            ViewportPlacement p;
            p.parent_cell = i;
            // The lookup always finds the child, because the first pass indexed every referenced
            // component.
            p.child_cell = index[reference->component.get()];
            p.origin = {reference->origin.x(), reference->origin.y()};
            p.rotation = reference->rotation;
            p.scaling = reference->scaling;
            p.x_reflection = reference->x_reflection;
            p.columns = reference->repetition.columns;
            p.rows = reference->repetition.rows;
            p.spacing = {reference->repetition.spacing.x(), reference->repetition.spacing.y()};
            // Kind 0 is a regular grid anchored at the reference origin, with axis-aligned steps
            // equal to the spacing. The offset range is empty, positioned at the current end of
            // the explicit offsets.
            p.repetition_kind = 0;
            p.grid_origin = {static_cast<double>(p.origin.x), static_cast<double>(p.origin.y)};
            p.column_step = {static_cast<double>(p.spacing.x), 0.0};
            p.row_step = {0.0, static_cast<double>(p.spacing.y)};
            p.offset_range = {scene->repetition_offsets.size(), 0};
            scene->placements.push_back(p);
        }
        cell.placement_range = {placement_first, scene->placements.size() - placement_first};

        const uint64_t label_first = scene->labels.size();
        for (const auto& [layer, labels] : component.labels)
            for (const auto& label : labels) {
                ViewportLabel record;
                record.cell = i;
                record.layer = layer_index[viewport_layer_key(layer.layer, layer.datatype)];
                record.text = label->text;
                record.origin = {label->origin.x(), label->origin.y()};
                record.rotation = label->rotation;
                record.scaling = label->scaling;
                record.anchor = static_cast<int32_t>(label->anchor);
                record.x_reflection = label->x_reflection;
                scene->labels.push_back(std::move(record));
            }
        cell.label_range = {label_first, scene->labels.size() - label_first};

        const uint64_t port_first = scene->ports.size();
        for (const auto& [name, port] : component.ports)
            scene->ports.push_back(planar_port_record(i, name, *port));
        for (const auto& [name, port] : component.port3ds) {
            ViewportPort record;
            record.cell = i;
            record.name = name;
            // Gaussian modes give kind 1 and any other mode kind 2. Width and bend radius are left
            // at their defaults for 3D ports.
            record.kind = port->mode->kind == PortModeKind::gaussian ? 1 : 2;
            record.center = {port->center.x(), port->center.y(), port->center.z()};
            record.input_vector = {port->input_vector.x(), port->input_vector.y(),
                                   port->input_vector.z()};
            scene->ports.push_back(std::move(record));
        }
        cell.port_range = {port_first, scene->ports.size() - port_first};

        const uint64_t connection_first = scene->connections.size();
        // k is stored as definition_id, so a record stays tied to its source connection even when
        // earlier connections were skipped.
        for (uint64_t k = 0; k < component.virtual_connections.size(); ++k) {
            const VirtualConnection& v = component.virtual_connections[k];
            ViewportConnection record;
            // Each endpoint takes two doubles: endpoint 0 at indices 0 and 1, endpoint 1 at
            // indices 2 and 3.
            if (!resolve_endpoint(v.reference0, v.port_name0, v.repetition_index0,
                                  &record.centers[0], &record.normals[0]) ||
                !resolve_endpoint(v.reference1, v.port_name1, v.repetition_index1,
                                  &record.centers[2], &record.normals[2]))
                continue;
            record.cell = i;
            record.definition_id = k;
            record.endpoint_names = {v.port_name0, v.port_name1};
            scene->connections.push_back(std::move(record));
        }
        cell.connection_range = {connection_first, scene->connections.size() - connection_first};
    }

    // These builders run only after every cell's ranges and the shared arrays are complete.
    assign_geometry_slots(*scene);
    build_cell_grids(*scene);
    build_cell_layers(*scene);
    // The state vector is cleared before each pass, and each pass is started from every cell, so
    // cells no placement reaches are covered too. The depth starts at cell 0, the root.
    std::vector<uint8_t> states(scene->cells.size(), 0);
    for (uint64_t i = 0; i < scene->cells.size(); ++i)
        propagate_bounds_valid(i, scene->cells, scene->placements, states);
    states.assign(scene->cells.size(), 0);
    for (uint64_t i = 0; i < scene->cells.size(); ++i)
        compute_effective_counts(i, scene->cells, scene->placements, states);
    states.assign(scene->cells.size(), 0);
    std::vector<uint64_t> depths(scene->cells.size(), 0);
    scene->hierarchy_depth =
        compute_hierarchy_depth(0, scene->cells, scene->placements, depths, states);
    // If building the direct field throws, the scene is still returned, with its direct field
    // reset.
    try {
        compute_direct_field(*scene);
    } catch (...) {
        scene->direct_field.reset();
    }
    return scene;
}

}  // namespace ostra
