#pragma once

#include <cstdint>
#include <vector>

#include "core/error_handler.hpp"
#include "viewport/packet.hpp"
#include "viewport/viewport_scene.hpp"

namespace ostra {

// What a viewer asks of the scene for one window: two opposite corners in micrometres, the
// viewport size in pixels and the filters.
struct ViewportQueryRequest {
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
    uint64_t generation = 0;
    uint64_t max_instances = 200000;
    uint64_t max_depth = 0;
    double viewport_width = 0.0, viewport_height = 0.0, min_cell_pixels = 0.0;
    std::vector<uint64_t> hidden_layers;  // datatype·2^32 + layer
    std::vector<uint64_t> hidden_cells;
    std::vector<std::vector<uint64_t>> hidden_references;
};

// Variant bits of the query packet.
inline constexpr uint8_t query_variant_summary_boxes = 1;
inline constexpr uint8_t query_variant_saturated_count = 2;
inline constexpr uint8_t query_variant_overlay_limit = 4;
inline constexpr uint8_t query_variant_field_image = 8;
inline constexpr uint8_t query_variant_stopped = 16;
inline constexpr uint8_t query_variant_step_budget = 32;

// The query packet (kind 2) with its six sections: instances (2), inline geometry (3), overlay
// instances (5), atlas (7), density image (8) and coverage-field image (9). Empty after a
// failure, which always leaves a sentence in `error`. A walk that ran out of its step budget
// ends early and sets the stopped and step-budget variant bits.
PacketBuffer encode_query_packet(const ViewportScene& scene, const ViewportQueryRequest& request,
                                 ErrorHandler& error);

}  // namespace ostra
