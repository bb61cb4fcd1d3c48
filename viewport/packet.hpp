#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/error_handler.hpp"
#include "viewport/viewport_scene.hpp"

namespace ostra {

// Kinds of viewer packets (byte 6 of the header).
inline constexpr uint8_t asset_packet_kind = 1;
inline constexpr uint8_t query_packet_kind = 2;
inline constexpr uint8_t raster_packet_kind = 3;

// Header (28 bytes) and one section-table entry (24 bytes).
inline constexpr uint64_t packet_header_size = 28;
inline constexpr uint64_t packet_table_entry_size = 24;

using PacketBuffer = std::vector<uint8_t>;

// One payload of a packet; the buffer stays owned by the encoder.
struct PacketSection {
    uint32_t id = 0;
    const PacketBuffer* payload = nullptr;
};

// Little-endian appends at the end of a growable buffer; nothing is aligned.
void append_u8(PacketBuffer& buffer, uint8_t value);
void append_u32(PacketBuffer& buffer, uint32_t value);
void append_u64(PacketBuffer& buffer, uint64_t value);
void append_f32(PacketBuffer& buffer, double value);  // rounded to single precision
void append_f64(PacketBuffer& buffer, double value);
void reserve_bytes(PacketBuffer& buffer, uint64_t n);

// Lays out "VTLV", version 1, kind, variant, the section table and the payloads back to back.
// Empty on failure (reported through `error`); the length equals the header's total size.
PacketBuffer write_packet(uint8_t kind, uint8_t variant, uint64_t generation,
                          const std::vector<PacketSection>& sections, ErrorHandler& error);

// The header and section table of a packet with one section of `size` bytes, with room reserved
// for the section, which the caller appends (exactly `size` bytes) after them.
PacketBuffer begin_single_section_packet(uint8_t kind, uint8_t variant, uint64_t generation,
                                         uint32_t id, uint64_t size);

// Midpoint of a cell's bounds in micrometres, (0, 0) when the bounds are not valid. The sum is
// formed in extended precision, so no coordinate pair overflows.
std::pair<double, double> cell_anchor(const ViewportCell& cell);

// Records the sentence of a damaged scene: "Viewport scene sidecar validation failed." for a
// file-backed scene (which is marked failed), "Viewport scene is inconsistent." for one built in
// memory. Returns false for use in failure paths.
bool report_damaged_scene(const ViewportScene& scene, ErrorHandler& error);

}  // namespace ostra
