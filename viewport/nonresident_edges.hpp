#pragma once

#include <cstdint>

#include "core/error_handler.hpp"
#include "viewport/packet.hpp"
#include "viewport/viewport_scene.hpp"

namespace ostra {

// Limits of the nonresident edge section (the last two are written into its head).
inline constexpr uint64_t nonresident_cell_record_limit = uint64_t(1) << 16;
inline constexpr uint64_t nonresident_record_budget = uint64_t(1) << 20;
inline constexpr uint64_t nonresident_cell_edge_limit = uint64_t(1) << 16;
inline constexpr uint64_t nonresident_section_limit = uint64_t(1) << 23;

// Payload of the nonresident edge section (asset section 10): the outline edges of cells without
// a geometry slot, in cell order, as f32 segments in micrometres relative to each cell's anchor,
// grouped in runs of one layer. A cell that does not fit the limits is left out whole; the scan
// reads at most 2^20 geometry records and the section stays within 8 MiB. Empty after a failure
// recorded in `error` (a failed or damaged scene, or a layer number or datatype of 2^31 or more).
PacketBuffer encode_nonresident_edges(const ViewportScene& scene, ErrorHandler& error);

}  // namespace ostra
