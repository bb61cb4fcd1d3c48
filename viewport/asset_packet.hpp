#pragma once

#include <cstdint>

#include "core/error_handler.hpp"
#include "viewport/packet.hpp"
#include "viewport/viewport_scene.hpp"

namespace ostra {

// Largest asset geometry section (24 MiB).
inline constexpr uint64_t asset_geometry_limit = uint64_t(24) << 20;

// Payload of the asset geometry section (id 1): per geometry slot its anchor, bounds, triangle
// and edge vertices (f32 micrometres relative to the anchor) with a colour per vertex, and runs of
// vertices per layer. Exactly 16 + 68·slots + 16·runs + 20·(triangle + edge vertices) bytes.
// Empty after a failure, which always leaves a sentence in `error`.
PacketBuffer encode_asset_geometry_section(const ViewportScene& scene, ErrorHandler& error);

// The packet the viewer loads once per scene: kind 1 with the asset geometry (1), overlay (4),
// atlas recipe (6) and nonresident edge (10) sections. Empty after a failure, which always leaves
// a sentence in `error`; warnings (repaired names) may be recorded beside a packet.
PacketBuffer encode_asset_packet(const ViewportScene& scene, uint64_t generation,
                                 ErrorHandler& error);

}  // namespace ostra
