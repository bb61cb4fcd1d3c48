/*
 * Builds the viewport query packet. The scene and the request are validated first and the
 * visibility filters are resolved. The hierarchy is then walked once from the top cell into a
 * `ViewportQueryState`, with a second overlay walk when labels, ports or connections exist. The
 * state is serialised section by section, and an optional coverage-field image is added inside the
 * remaining byte budget. Variant bits record how the walk ended. `encode_query_packet` wraps the
 * builder so that an empty result always comes with an error sentence.
 */
#include "viewport/query_packet.hpp"

#include <algorithm>
#include <cmath>

#include "viewport/atlas_recipe.hpp"
#include "viewport/lod_traversal.hpp"
#include "viewport/overlay_query.hpp"
#include "viewport/query_state.hpp"
#include "viewport/subtree_summary.hpp"
#include "viewport/visibility.hpp"

namespace ostra {

namespace {

// Cap on the whole packet, 4 MiB. The coverage-field image receives only what is left of it after
// the header, the table and the other sections.
constexpr uint64_t packet_byte_limit = 4194304;

// Zero is allowed here; NaN, infinities and negative values are refused.
bool non_negative(double v) { return std::isfinite(v) && v >= 0.0; }

PacketBuffer build_query_packet(const ViewportScene& scene, const ViewportQueryRequest& r,
                                ErrorHandler& error) {
    // Refuses an already invalid scene before any work is done, letting `check_validation` write
    // the report.
    if (!scene.validation_ok()) {
        scene.check_validation(error);
        return {};
    }
    ViewportVisibility visibility;
    if (!build_viewport_visibility(scene, r.hidden_cells, r.hidden_references, visibility, error))
        return {};
    if (!std::isfinite(r.x0) || !std::isfinite(r.y0) || !std::isfinite(r.x1) ||
        !std::isfinite(r.y1)) {
        error.set_error("Viewport query bounds must be finite.");
        return {};
    }
    if (!non_negative(r.viewport_width) || !non_negative(r.viewport_height) ||
        !non_negative(r.min_cell_pixels)) {
        error.set_error("Viewport dimensions and minimum cell pixels must be finite and non-negative.");
        return {};
    }
    // Instance budgets and cell numbers end up in 32-bit packet fields, so both must stay below
    // 2^32.
    if (r.max_instances >= (uint64_t(1) << 32)) {
        error.set_error("Viewport query instance budget exceeds the packet limit.");
        return {};
    }
    if (scene.cells.size() >= (uint64_t(1) << 32)) {
        error.set_error("Viewport query cell count exceeds the packet limit.");
        return {};
    }
    ViewportQueryLimits limits;
    // Normalises the corners so either order works, e.g. (5, 2) and (1, 8) give the box (1, 2, 5,
    // 8).
    limits.box = {std::min(r.x0, r.x1), std::min(r.y0, r.y1), std::max(r.x0, r.x1),
                  std::max(r.y0, r.y1)};
    limits.max_instances = r.max_instances;
    limits.max_depth = r.max_depth;
    limits.viewport_width = r.viewport_width;
    limits.viewport_height = r.viewport_height;
    limits.min_cell_pixels = r.min_cell_pixels;
    limits.hidden_layers = r.hidden_layers;
    std::vector<uint8_t> atlas_flags;
    // Atlas flags are only computed when a minimum cell size in pixels is set and no layer is
    // hidden. Otherwise the state receives an empty flag list.
    if (r.min_cell_pixels > 0.0 && r.hidden_layers.empty()) {
        const AtlasRecipePlan plan = atlas_recipe_plan(scene);
        atlas_flags.reserve(plan.entries.size());
        for (const AtlasPlanEntry& entry : plan.entries) atlas_flags.push_back(entry.atlas_flag);
    }
    ViewportQueryState state(scene, limits, visibility, std::move(atlas_flags));
    // The walk starts at the top cell at depth 0 with a default-constructed transform and fills
    // `state`.
    traverse_query_cell(state, scene.top_cell, 0, ViewportTransform{}, 0);
    OverlayQueryState overlays(state);
    // Overlays are skipped after a step-budget cut or a damaged walk, and when the scene has
    // nothing to overlay.
    if (!state.cut && !state.damaged &&
        (!scene.labels.empty() || !scene.ports.empty() || !scene.connections.empty()))
        overlay_query_cell(overlays, scene.top_cell, 0, ViewportTransform{}, 0);
    // Validation is checked again after the walks, because traversal can find problems that the
    // first check did not.
    if (!scene.check_validation(error)) return {};
    if (state.damaged) return report_damaged_scene(scene, error), PacketBuffer{};
    PacketBuffer instances, inline_geometry, overlay_instances, atlas, density, field;
    if (!write_instance_section(state, instances, error) ||
        !write_inline_geometry_section(state, inline_geometry, error) ||
        !write_overlay_instance_section(overlays, overlay_instances, error) ||
        !write_atlas_section(state, atlas, error) ||
        !write_density_image_section(state, density, error))
        return {};
    // The field image may only use the bytes left after the header, six table entries and the five
    // written sections. Requiring length ≤ limit − 1 guarantees a budget of at least one byte.
    if (state.direct_field_fallback) {
        const uint64_t length = packet_header_size + 6 * packet_table_entry_size +
                                instances.size() + inline_geometry.size() +
                                overlay_instances.size() + atlas.size() + density.size();
        const bool image =
            length <= packet_byte_limit - 1 &&
            write_direct_field_image(state, packet_byte_limit - length, field);
        // When the image does not fit or cannot be written, the field is dropped and replaced by
        // one summary box for the top cell over the field's bounds. The instance section is
        // rewritten so that it includes that box.
        if (!image) {
            field.clear();
            state.direct_field_fallback = false;
            const SubtreeSummary top = subtree_summary(state, scene.top_cell, 0, 0);
            add_summary_box(state, scene.top_cell, top.own_layer, 0,
                            box_in_micrometres(state.direct_field->bounds));
            if (!write_instance_section(state, instances, error)) return {};
        }
    }
    // A step-budget cut sets both the stopped and step-budget bits; a plain stop sets only the
    // stopped bit.
    uint8_t variant = 0;
    if (!state.summary_boxes.empty()) variant |= query_variant_summary_boxes;
    if (state.represented_instances > UINT32_MAX) variant |= query_variant_saturated_count;
    if (overlays.limit_reached) variant |= query_variant_overlay_limit;
    if (state.direct_field_fallback && !field.empty()) variant |= query_variant_field_image;
    if (state.stopped || state.cut) variant |= query_variant_stopped;
    if (state.cut) variant |= query_variant_step_budget;
    if (!scene.check_validation(error)) return {};
    // Section identifiers 2, 3, 5, 7, 8 and 9 pair each buffer with its slot in the packet table.
    return write_packet(query_packet_kind, variant, r.generation,
                        {{2, &instances}, {3, &inline_geometry}, {5, &overlay_instances},
                         {7, &atlas}, {8, &density}, {9, &field}},
                        error);
}

}  // namespace

PacketBuffer encode_query_packet(const ViewportScene& scene, const ViewportQueryRequest& request,
                                 ErrorHandler& error) {
    PacketBuffer packet = build_query_packet(scene, request, error);
    // An empty answer is never a success: make sure it carries a sentence.
    if (packet.empty() && error.level < 2) error.set_error("Unable to query viewport scene.");
    // Any error at level 2 or above discards even a non-empty packet. Lower levels leave a built
    // packet intact.
    if (error.level >= 2) packet.clear();
    return packet;
}

}  // namespace ostra
