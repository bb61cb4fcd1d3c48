/*
 * Serialises a viewport scene into the asset packet the viewer loads.
 * encode_asset_geometry_section first collects the cells that own a geometry slot. A sizing pass
 * then checks each of their geometry records, totals triangle and edge vertices and groups
 * consecutive records of one layer into runs, so the exact byte size is known before anything is
 * written. A writing pass emits the header, per-slot ranges, anchors and bounds, vertex positions
 * and per-vertex colours, then the layer runs. encode_asset_packet joins that section with the
 * overlay, atlas recipe and nonresident edge sections and makes sure every failure leaves an error
 * message.
 */
#include "viewport/asset_packet.hpp"

#include <vector>

#include "core/units.hpp"
#include "viewport/atlas_recipe.hpp"
#include "viewport/nonresident_edges.hpp"
#include "viewport/overlay_section.hpp"

namespace ostra {

namespace {

// One stretch of consecutive geometry records in a slot that share a layer; vertex counts are
// already multiplied out, three per triangle and two per edge.
struct LayerRun {
    uint64_t layer = 0;  // scene layer index
    uint32_t triangle_vertices = 0;
    uint32_t edge_vertices = 0;
};

// The first/count pairs index the section's shared triangle and edge vertex arrays; `cell` is the
// scene cell that owns the slot.
struct AssetSlot {
    uint64_t cell = 0;
    uint32_t first_triangle_vertex = 0, triangle_vertex_count = 0;
    uint32_t first_edge_vertex = 0, edge_vertex_count = 0;
    std::vector<LayerRun> runs;
};

// What the colour blocks need of one geometry record of a slot.
struct AssetRecord {
    uint64_t layer = 0;
    uint64_t triangles = 0;
    uint64_t edges = 0;
};

// Checks that the range fits within `count` items without computing first + count, which could
// wrap; for count 10, first 8 and count 3 this tests 3 <= 2, so it is false.
bool inside(const ViewportRange& range, uint64_t count) {
    return range.first <= count && range.count <= count - range.first;
}

// Writes red, green and blue scaled from 0..255 to 0..1 floats, 12 bytes per colour.
void append_colour(PacketBuffer& out, const ViewportLayer& layer) {
    for (int k = 0; k < 3; ++k) append_f32(out, static_cast<float>(layer.color[k]) / 255.0f);
}

}  // namespace

PacketBuffer encode_asset_geometry_section(const ViewportScene& scene, ErrorHandler& error) {
    // u32_limit bounds every value later cast to u32; run_limit keeps each run's vertex counts
    // below 2^31.
    const uint64_t u32_limit = uint64_t(1) << 32;
    const uint64_t run_limit = (uint64_t(1) << 31) - 1;
    if (!scene.check_validation(error)) return {};

    std::vector<AssetSlot> slots;
    for (uint64_t x = 0; x < scene.cells.size(); ++x)
        if (scene.cells[x].geometry_slot >= 0) {
            // Slot numbers must be 0, 1, 2, … in the order of their cells; any gap or reordering
            // is reported as a damaged scene.
            if (uint64_t(scene.cells[x].geometry_slot) != slots.size()) {
                report_damaged_scene(scene, error);  // slots follow cell order
                return {};
            }
            slots.emplace_back().cell = x;
        }
    if (slots.size() >= u32_limit) {
        error.set_error("Viewport asset slot count exceeds the packet limit.");
        return {};
    }

    // Sizing pass.
    std::vector<AssetRecord> records;
    uint64_t t_total = 0, e_total = 0, r_total = 0;
    for (AssetSlot& slot : slots) {
        const ViewportCell& cell = scene.cells[slot.cell];
        // Start offsets are taken before the slot's records are added, and the slot's counts are
        // later taken as the difference from the running totals.
        slot.first_triangle_vertex = static_cast<uint32_t>(t_total);
        slot.first_edge_vertex = static_cast<uint32_t>(e_total);
        for (uint64_t i = 0; i < cell.geometry_range.count; ++i) {
            const ViewportGeometry g = scene.geometry_record(cell.geometry_range.first + i);
            // Reading a record can mark the scene invalid, so validation is rechecked after each
            // scene access here and in the later loops.
            if (!scene.check_validation(error)) return {};
            if (!inside(g.triangle_range, scene.triangle_count()) ||
                !inside(g.edge_range, scene.edge_count())) {
                report_damaged_scene(scene, error);
                return {};
            }
            const uint64_t tv = g.triangle_range.count, ev = g.edge_range.count;
            // Testing tv and ev against 2^32 first keeps 3*tv and 2*ev from overflowing 64 bits;
            // comparing them with u32_limit minus the running total keeps the totals below 2^32,
            // so the u32 casts are exact.
            if (tv >= u32_limit || 3 * tv >= u32_limit - t_total || ev >= u32_limit ||
                2 * ev >= u32_limit - e_total) {
                error.set_error("Viewport asset geometry exceeds the packet limit.");
                return {};
            }
            t_total += 3 * tv;
            e_total += 2 * ev;
            // A run starts only when the layer changes, so records on layers A, A, B, A give three
            // runs.
            if (slot.runs.empty() || slot.runs.back().layer != g.layer) {
                slot.runs.push_back({g.layer, 0, 0});
                ++r_total;
            }
            LayerRun& run = slot.runs.back();
            if (3 * tv > run_limit - run.triangle_vertices ||
                2 * ev > run_limit - run.edge_vertices) {
                error.set_error("Viewport asset layer run exceeds the packet limit.");
                return {};
            }
            run.triangle_vertices += static_cast<uint32_t>(3 * tv);
            run.edge_vertices += static_cast<uint32_t>(2 * ev);
            // `records` holds one entry per geometry record, in the same order in which the vertex
            // writers visit records, so each colour lines up with its vertex.
            records.push_back({g.layer, tv, ev});
        }
        slot.triangle_vertex_count = static_cast<uint32_t>(t_total - slot.first_triangle_vertex);
        slot.edge_vertex_count = static_cast<uint32_t>(e_total - slot.first_edge_vertex);
    }
    if (r_total >= u32_limit) {
        error.set_error("Viewport asset layer run count exceeds the packet limit.");
        return {};
    }
    // Bytes: 16 for the three header counts plus the later run total; 68 per slot for two ranges
    // (16), the anchor (16), bounds (16), the constant 0.5 (4), a colour (12) and a run count (4);
    // 16 per run; 20 per vertex for x, y (8) and colour (12).
    const uint64_t size =
        16 + 68 * uint64_t(slots.size()) + 16 * r_total + 20 * (t_total + e_total);
    if (size > asset_geometry_limit) {
        error.set_error("Viewport asset packet is too large.");
        return {};
    }

    PacketBuffer out;
    reserve_bytes(out, size);
    append_u32(out, static_cast<uint32_t>(slots.size()));
    append_u32(out, static_cast<uint32_t>(t_total));
    append_u32(out, static_cast<uint32_t>(e_total));
    for (const AssetSlot& slot : slots) {
        append_u32(out, slot.first_triangle_vertex);
        append_u32(out, slot.triangle_vertex_count);
    }
    for (const AssetSlot& slot : slots) {
        append_u32(out, slot.first_edge_vertex);
        append_u32(out, slot.edge_vertex_count);
    }

    // An out-of-range layer index marks the scene damaged and yields null, which callers turn into
    // an empty result.
    const auto layer_of = [&](uint64_t index) -> const ViewportLayer* {
        if (index < scene.layers.size()) return &scene.layers[index];
        report_damaged_scene(scene, error);
        return nullptr;
    };
    std::vector<std::pair<double, double>> anchors;
    anchors.reserve(slots.size());
    for (const AssetSlot& slot : slots) {
        const ViewportCell& cell = scene.cells[slot.cell];
        // Anchors are stored so that the vertex pass subtracts the same offsets as the bounds
        // written here.
        const auto [ax, ay] = cell_anchor(cell);
        anchors.emplace_back(ax, ay);
        append_f64(out, ax);
        append_f64(out, ay);
        const Box& b = cell.bounds;
        // When bounds are not valid, each coordinate is written as 0 minus the anchor.
        const auto um = [&](int64_t v) { return cell.bounds_valid ? to_micrometres(v) : 0.0; };
        append_f32(out, um(b.min.x()) - ax);
        append_f32(out, um(b.min.y()) - ay);
        append_f32(out, um(b.max.x()) - ax);
        append_f32(out, um(b.max.y()) - ay);
        append_f32(out, 0.5);
        // A slot takes the colour of its first run's layer; a slot without records uses layer
        // index 0.
        const ViewportLayer* layer = layer_of(slot.runs.empty() ? 0 : slot.runs.front().layer);
        if (!layer) return {};
        append_colour(out, *layer);
    }

    // Vertices of one kind (triangles or edges) of every slot, relative to the slot's anchor.
    const auto write_vertices = [&](bool triangles) {
        // Slots and records are walked in the same order as in the sizing pass, so the header
        // offsets point at these vertices.
        for (size_t s = 0; s < slots.size(); ++s) {
            const auto [ax, ay] = anchors[s];
            const ViewportRange records = scene.cells[slots[s].cell].geometry_range;
            for (uint64_t r = records.first; r < records.end(); ++r) {
                const ElementOwner owner{scene.geometry_record(r), r};
                if (!scene.check_validation(error)) return false;
                const ViewportRange range =
                    triangles ? owner.record.triangle_range : owner.record.edge_range;
                for (uint64_t e = range.first; e < range.end(); ++e) {
                    // Triangles yield three corner indices and edges yield two; k counts them.
                    uint64_t corners[3];
                    size_t k = 0;
                    if (triangles) {
                        for (uint64_t v : scene.triangle(e, &owner)) corners[k++] = v;
                    } else {
                        for (uint64_t v : scene.edge(e, &owner)) corners[k++] = v;
                    }
                    if (!scene.check_validation(error)) return false;
                    for (size_t j = 0; j < k; ++j) {
                        if (corners[j] >= scene.mesh_vertex_count())
                            return report_damaged_scene(scene, error);
                        const ViewportPointD p = scene.mesh_vertex(corners[j], &owner);
                        if (!scene.check_validation(error)) return false;
                        append_f32(out, to_micrometres(p.x) - ax);
                        append_f32(out, to_micrometres(p.y) - ay);
                    }
                }
            }
        }
        return true;
    };
    // Emits one colour per vertex: each record's layer colour is repeated three times per triangle
    // or twice per edge.
    const auto write_colours = [&](bool triangles) {
        for (const AssetRecord& record : records) {
            const ViewportLayer* layer = layer_of(record.layer);
            if (!layer) return false;
            const uint64_t n = triangles ? 3 * record.triangles : 2 * record.edges;
            for (uint64_t k = 0; k < n; ++k) append_colour(out, *layer);
        }
        return true;
    };
    // Block order is triangle positions, triangle colours, edge positions, edge colours;
    // short-circuiting stops at the first failure.
    if (!write_vertices(true) || !write_colours(true) || !write_vertices(false) ||
        !write_colours(false))
        return {};

    append_u32(out, static_cast<uint32_t>(r_total));
    for (const AssetSlot& slot : slots) append_u32(out, static_cast<uint32_t>(slot.runs.size()));
    for (const AssetSlot& slot : slots)
        for (const LayerRun& run : slot.runs) {
            const ViewportLayer* layer = layer_of(run.layer);
            if (!layer) return {};
            const uint32_t number = viewport_key_layer(layer->key);
            const uint32_t datatype = viewport_key_datatype(layer->key);
            // Layer and datatype numbers must stay below 2^31 to fit the packet.
            if (number >= (1u << 31) || datatype >= (1u << 31)) {
                error.set_error("Viewport layer exceeds the packet limit.");
                return {};
            }
            append_u32(out, number);
            append_u32(out, datatype);
            append_u32(out, run.triangle_vertices);
            append_u32(out, run.edge_vertices);
        }
    return out;
}

PacketBuffer encode_asset_packet(const ViewportScene& scene, uint64_t generation,
                                 ErrorHandler& error) {
    // The geometry section is encoded first, and an error it records ends the packet at once.
    const PacketBuffer geometry = encode_asset_geometry_section(scene, error);
    if (error.failed()) return {};
    // Every section holds at least its header, so an empty one is a failure even when nothing
    // was recorded.
    const auto failed = [&](const PacketBuffer& section) {
        // A section fails when it is empty or an error is set; an empty section with no message
        // gets a damaged-scene report, so `error` always explains the failure.
        if (!section.empty() && !error.failed()) return false;
        if (!error.failed()) report_damaged_scene(scene, error);
        return true;
    };
    if (failed(geometry)) return {};
    const PacketBuffer overlays = encode_overlay_section(scene, error);
    if (failed(overlays)) return {};
    const PacketBuffer atlas = encode_atlas_recipe_section(scene, error);
    if (failed(atlas)) return {};
    const PacketBuffer edges = encode_nonresident_edges(scene, error);
    if (failed(edges)) return {};
    // The scene is rechecked after all four encoders have read from it.
    if (!scene.check_validation(error)) return {};
    PacketBuffer packet = write_packet(asset_packet_kind, 0, generation,
                                       {{1, &geometry}, {4, &overlays}, {6, &atlas}, {10, &edges}},
                                       error);
    // Called only so that an empty packet still leaves a message; the packet is returned either
    // way.
    if (packet.empty()) failed(packet);
    return packet;
}

}  // namespace ostra
