/*
 * Holds the per-query traversal state and turns it into packet sections. The constructor derives
 * per-query tables from the scene, the limits and the visibility: coverage, representative layers,
 * pixel scales and per-slot anchors. The traversal then fills instance lists, summary boxes,
 * inline geometry, atlas records and the density image. `add_summary_box` appends clipped boxes
 * and, when the scene is unfiltered, folds the excess into a single overflow box. Each writer
 * clears its buffer, refuses counts of 2^32 or more, reserves the exact size, and writes a header
 * followed by fixed-size records, with coordinates relative to the query box's lower-left corner.
 */
#include "viewport/query_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace ostra {

// Coverage starts at −1 and representative layers at −2 for every cell. The direct field is
// attached only when the visibility is unfiltered. Pixel scales are set only when both the
// viewport extent and the box extent are positive; otherwise they keep their defaults. The number
// of slots equals the number of cells with a non-negative `geometry_slot`. Anchors are stored only
// for slot numbers below that count.
ViewportQueryState::ViewportQueryState(const ViewportScene& scene_,
                                       const ViewportQueryLimits& limits,
                                       const ViewportVisibility& visibility_,
                                       std::vector<uint8_t> atlas_flags_)
    : scene(scene_),
      atlas_flags(std::move(atlas_flags_)),
      visibility(visibility_),
      box(limits.box),
      max_instances(limits.max_instances),
      max_depth(limits.max_depth),
      min_cell_pixels(limits.min_cell_pixels),
      hidden_layers_present(!limits.hidden_layers.empty()),
      hidden_layers(mark_hidden_layers(scene_, limits.hidden_layers)),
      representative_layers(scene_.cells.size(), -2),
      origin_x(limits.box.x0),
      origin_y(limits.box.y0),
      viewport_width(limits.viewport_width),
      viewport_height(limits.viewport_height),
      filtered(visibility_.filtered) {
    coverage.assign(scene.cells.size(), -1.0);
    summaries.max_load_factor(1.0f);
    if (!filtered) direct_field = scene.direct_field.get();
    const double width = box.x1 - box.x0, height = box.y1 - box.y0;
    if (viewport_width > 0.0 && width > 0.0) pixels_per_um_x = viewport_width / width;
    if (viewport_height > 0.0 && height > 0.0) pixels_per_um_y = viewport_height / height;
    uint64_t slots = 0;
    for (const ViewportCell& cell : scene.cells)
        if (cell.geometry_slot >= 0) ++slots;
    slot_instances.resize(slots);
    slot_anchors.resize(slots);
    for (const ViewportCell& cell : scene.cells) {
        const auto slot = static_cast<uint64_t>(cell.geometry_slot);
        if (cell.geometry_slot >= 0 && slot < slots) slot_anchors[slot] = cell_anchor(cell);
    }
}

// A walk is finished once any stop flag is raised or the scene stops validating. Traversal can
// consult this to stop early.
bool ViewportQueryState::finished() const {
    return stopped || cut || damaged || !scene.validation_ok();
}

// Returns silently, without adding a box, in three cases: the scene fails validation, the layer is
// outside the scene, or the box clipped to the query window has zero or negative width or height.
// Filtered scenes raise `stopped` at the limit. Unfiltered scenes reserve the last entry for one
// overflow box (cell UINT32_MAX, kind 1). It is created at size limit − 1 and every later box is
// merged into it, so the list never exceeds the limit. The overflow box keeps the colour of the
// first box that overflowed.
void add_summary_box(ViewportQueryState& state, uint64_t cell, int64_t layer, uint32_t kind,
                     const BoxD& box) {
    ErrorHandler scene_check;
    if (!state.scene.check_validation(scene_check)) return;
    if (layer < 0 || static_cast<uint64_t>(layer) >= state.scene.layers.size()) return;
    BoxD clipped{std::max(box.x0, state.box.x0), std::max(box.y0, state.box.y0),
                 std::min(box.x1, state.box.x1), std::min(box.y1, state.box.y1)};
    if (!(clipped.x1 > clipped.x0 && clipped.y1 > clipped.y0)) return;
    const auto& color = state.scene.layers[static_cast<uint64_t>(layer)].color;
    const uint64_t n = state.summary_boxes.size();
    if (state.filtered) {
        if (n >= query_summary_box_limit) {
            state.stopped = true;
            return;
        }
    } else if (n >= query_summary_box_limit - 1) {
        if (state.overflow_box >= 0) {
            BoxD& merged = state.summary_boxes[static_cast<uint64_t>(state.overflow_box)].box;
            merged = {std::min(merged.x0, clipped.x0), std::min(merged.y0, clipped.y0),
                      std::max(merged.x1, clipped.x1), std::max(merged.y1, clipped.y1)};
            return;
        }
        state.overflow_box = static_cast<int64_t>(n);
        state.summary_boxes.push_back({UINT32_MAX, 1, clipped, color});
        return;
    }
    state.summary_boxes.push_back({static_cast<uint32_t>(cell), kind, clipped, color});
}

namespace {

// Counts must be strictly below this value to fit a 32-bit field.
constexpr uint64_t u32_limit = uint64_t(1) << 32;

// Maps each 0–255 channel to 0–1, e.g. 255 becomes 1.0 and 128 about 0.502.
void append_color(PacketBuffer& buffer, const std::array<uint8_t, 4>& color) {
    for (uint8_t channel : color)
        append_f32(buffer, static_cast<double>(static_cast<float>(channel) / 255.0f));
}

// The six single-precision values of a transform, translation relative to the origin; false
// when one of them leaves the single-precision range.
bool append_transform(PacketBuffer& buffer, const ViewportTransform& t, double ox, double oy) {
    // All six values are checked before any is written, so a refusal appends nothing. The linear
    // part is written in the order m00, m10, m01, m11.
    const double values[6] = {t.m00, t.m10, t.m01, t.m11, t.tx - ox, t.ty - oy};
    for (double v : values)
        if (!std::isfinite(static_cast<float>(v))) return false;
    for (double v : values) append_f32(buffer, v);
    return true;
}

}  // namespace

// The 32-byte header holds a zero word, the group count, the box count, the represented instance
// count saturated at UINT32_MAX, and the f64 origin. It is followed by 8-byte (slot, count)
// groups, then 24-byte instance records, then 40-byte boxes, which matches the reservation. Groups
// and instances both follow slot order and skip empty slots, so a reader can pair them in
// sequence.
bool write_instance_section(const ViewportQueryState& state, PacketBuffer& buffer,
                            ErrorHandler& error) {
    buffer.clear();
    uint64_t groups = 0, instances = 0;
    for (const auto& list : state.slot_instances)
        if (!list.empty()) {
            ++groups;
            instances += list.size();
        }
    const uint64_t boxes = state.summary_boxes.size();
    if (groups >= u32_limit || boxes >= u32_limit || instances >= u32_limit) {
        error.set_error("Viewport query result exceeds the packet limit.");
        return false;
    }
    reserve_bytes(buffer, 32 + 8 * groups + 24 * instances + 40 * boxes);
    append_u32(buffer, 0);
    append_u32(buffer, static_cast<uint32_t>(groups));
    append_u32(buffer, static_cast<uint32_t>(boxes));
    append_u32(buffer, state.represented_instances > UINT32_MAX
                           ? UINT32_MAX
                           : static_cast<uint32_t>(state.represented_instances));
    append_f64(buffer, state.origin_x);
    append_f64(buffer, state.origin_y);
    for (uint64_t slot = 0; slot < state.slot_instances.size(); ++slot) {
        if (state.slot_instances[slot].empty()) continue;
        append_u32(buffer, static_cast<uint32_t>(slot));
        append_u32(buffer, static_cast<uint32_t>(state.slot_instances[slot].size()));
    }
    for (uint64_t slot = 0; slot < state.slot_instances.size(); ++slot) {
        // The written translation is where the transform maps the slot's anchor, e.g. identity,
        // anchor (3, 4), tx 10, origin x 0 gives x = 13.
        const auto [ax, ay] = state.slot_anchors[slot];
        for (const ViewportTransform& t : state.slot_instances[slot]) {
            append_f32(buffer, t.m00);
            append_f32(buffer, t.m10);
            append_f32(buffer, t.m01);
            append_f32(buffer, t.m11);
            append_f32(buffer, t.m00 * ax + t.m01 * ay + t.tx - state.origin_x);
            append_f32(buffer, t.m10 * ax + t.m11 * ay + t.ty - state.origin_y);
        }
    }
    for (const SummaryBox& b : state.summary_boxes) {
        append_u32(buffer, b.cell);
        append_u32(buffer, b.kind);
        // Boxes are written as the origin-relative lower-left corner plus width and height,
        // followed by four colour floats.
        append_f32(buffer, b.box.x0 - state.origin_x);
        append_f32(buffer, b.box.y0 - state.origin_y);
        append_f32(buffer, b.box.x1 - b.box.x0);
        append_f32(buffer, b.box.y1 - b.box.y0);
        append_color(buffer, b.color);
    }
    return true;
}

// Vertex lists hold x, y pairs, so vertex counts are half their sizes. Each vertex costs 20 bytes:
// two position floats plus three colour floats. Each batch costs 40 bytes: six words and four
// floats. All triangle positions are written first, then the triangle colours batch by batch, then
// the same for edges. Layer numbers and datatypes must stay below 2^31.
bool write_inline_geometry_section(const ViewportQueryState& state, PacketBuffer& buffer,
                                   ErrorHandler& error) {
    buffer.clear();
    const uint64_t triangles = state.inline_triangle_vertices.size() / 2;
    const uint64_t edges = state.inline_edge_vertices.size() / 2;
    const uint64_t batches = state.inline_batches.size();
    // The batches' counts must cover the vertex lists exactly, or the colours would not line up.
    uint64_t batch_triangles = 0, batch_edges = 0;
    for (const InlineBatch& batch : state.inline_batches) {
        batch_triangles += batch.triangle_vertex_count;
        batch_edges += batch.edge_vertex_count;
    }
    const bool consistent = batch_triangles == triangles && batch_edges == edges &&
                            state.inline_triangle_vertices.size() % 2 == 0 &&
                            state.inline_edge_vertices.size() % 2 == 0;
    if (triangles >= u32_limit || edges >= u32_limit || batches >= u32_limit || !consistent) {
        error.set_error("Viewport inline geometry exceeds the packet limit.");
        return false;
    }
    reserve_bytes(buffer, 32 + 20 * (triangles + edges) + 40 * batches);
    for (uint64_t v : {triangles, edges, batches, uint64_t(0)})
        append_u32(buffer, static_cast<uint32_t>(v));
    append_f64(buffer, state.origin_x);
    append_f64(buffer, state.origin_y);
    // A batch whose layer lies outside the scene is coloured all zero.
    const auto layer_color = [&](const InlineBatch& batch) {
        return batch.layer < state.scene.layers.size() ? state.scene.layers[batch.layer].color
                                                       : std::array<uint8_t, 4>{0, 0, 0, 0};
    };
    const auto append_vertices = [&](const std::vector<float>& vertices, bool triangle_run) {
        for (float v : vertices) append_f32(buffer, v);
        for (const InlineBatch& batch : state.inline_batches) {
            const auto color = layer_color(batch);
            const uint32_t n =
                triangle_run ? batch.triangle_vertex_count : batch.edge_vertex_count;
            for (uint32_t k = 0; k < n; ++k)
                for (int channel = 0; channel < 3; ++channel)
                    append_f32(buffer, static_cast<float>(color[channel]) / 255.0f);
        }
    };
    append_vertices(state.inline_triangle_vertices, true);
    append_vertices(state.inline_edge_vertices, false);
    for (const InlineBatch& batch : state.inline_batches) {
        // A batch naming no scene layer (damaged input) is refused like an unwritable layer.
        const uint64_t key =
            batch.layer < state.scene.layers.size() ? state.scene.layers[batch.layer].key : ~0ull;
        const uint32_t number = viewport_key_layer(key), datatype = viewport_key_datatype(key);
        if (number >= 0x80000000u || datatype >= 0x80000000u) {
            error.set_error("Viewport inline layer exceeds the packet limit.");
            buffer.clear();
            return false;
        }
        for (uint32_t v : {batch.cell, number, datatype, batch.triangle_vertex_count,
                           batch.edge_vertex_count, 0u})
            append_u32(buffer, v);
        for (double v : {batch.box.x0 - state.origin_x, batch.box.y0 - state.origin_y,
                         batch.box.x1 - state.origin_x, batch.box.y1 - state.origin_y})
            append_f32(buffer, v);
    }
    return true;
}

// The 40-byte header holds the f64 origin and six words: the proxy count, the block count, the
// record sizes 40 and 64, and two zeros. A proxy is four words plus a six-float transform, 40
// bytes. A block adds two more words and four step floats, 64 bytes.
bool write_atlas_section(const ViewportQueryState& state, PacketBuffer& buffer,
                         ErrorHandler& error) {
    buffer.clear();
    const uint64_t proxies = state.atlas_proxies.size(), blocks = state.atlas_blocks.size();
    if (proxies >= u32_limit || blocks >= u32_limit) {
        error.set_error("Viewport atlas proxy section exceeds the packet limit.");
        return false;
    }
    reserve_bytes(buffer, 40 + 40 * proxies + 64 * blocks);
    append_f64(buffer, state.origin_x);
    append_f64(buffer, state.origin_y);
    for (uint32_t v : {static_cast<uint32_t>(proxies), static_cast<uint32_t>(blocks), 40u, 64u, 0u,
                       0u})
        append_u32(buffer, v);
    for (const AtlasProxy& p : state.atlas_proxies) {
        for (uint32_t v : {p.cell, p.kind, p.slot, p.flag}) append_u32(buffer, v);
        if (!append_transform(buffer, p.transform, state.origin_x, state.origin_y)) {
            error.set_error("Viewport atlas proxy exceeds the float32 range.");
            buffer.clear();
            return false;
        }
    }
    for (const AtlasBlock& b : state.atlas_blocks) {
        const double steps[4] = {b.column_step_x, b.column_step_y, b.row_step_x, b.row_step_y};
        bool finite = true;
        // Steps are checked before the block's words are written. On failure the buffer is cleared
        // anyway, so the words already appended do not leak out.
        for (double v : steps) finite = finite && std::isfinite(static_cast<float>(v));
        for (uint32_t v : {b.cell, b.kind, b.slot, b.flag, b.columns, b.rows})
            append_u32(buffer, v);
        if (!finite || !append_transform(buffer, b.transform, state.origin_x, state.origin_y)) {
            error.set_error("Viewport atlas block exceeds the float32 range.");
            buffer.clear();
            return false;
        }
        for (double v : steps) append_f32(buffer, v);
    }
    return true;
}

// An absent image yields an empty section and success. Width and height must lie in 1..256, with 4
// bytes per pixel. The 48-byte header holds the box in absolute micrometres (not origin-relative),
// the width, the height, the value 1 and the row stride 4·w. For example, 256 × 256 pixels give
// 262144 image bytes.
bool write_density_image_section(const ViewportQueryState& state, PacketBuffer& buffer,
                                 ErrorHandler& error) {
    buffer.clear();
    if (!state.density_image_present) return true;
    const uint64_t w = state.density_width, h = state.density_height;
    if (w < 1 || w > 256 || h < 1 || h > 256 || state.density_image.size() != 4 * w * h) {
        error.set_error("Viewport density image exceeds the packet limit.");
        return false;
    }
    reserve_bytes(buffer, 48 + 4 * w * h);
    for (double v : {state.box.x0, state.box.y0, state.box.x1, state.box.y1}) append_f64(buffer, v);
    for (uint64_t v : {w, h, uint64_t(1), 4 * w}) append_u32(buffer, static_cast<uint32_t>(v));
    buffer.insert(buffer.end(), state.density_image.begin(), state.density_image.end());
    return true;
}

}  // namespace ostra
