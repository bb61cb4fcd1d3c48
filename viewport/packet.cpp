/*
 * Serialises viewer packets as little-endian integers and IEEE floats, framed by a 28-byte header,
 * a section table and the payloads back to back. write_packet assembles a complete packet from
 * payload buffers the caller keeps. begin_single_section_packet emits only the framing for one
 * section, which the caller then appends. Two scene helpers sit alongside: a cell midpoint and the
 * damaged-scene report.
 */
#include "viewport/packet.hpp"

#include <bit>
#include <cstring>

namespace ostra {

void append_u8(PacketBuffer& buffer, uint8_t value) { buffer.push_back(value); }

void append_u32(PacketBuffer& buffer, uint32_t value) {
    // The least significant byte goes first, so 0x01020304 is appended as 04 03 02 01.
    for (int k = 0; k < 4; ++k) buffer.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

void append_u64(PacketBuffer& buffer, uint64_t value) {
    for (int k = 0; k < 8; ++k) buffer.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

void append_f32(PacketBuffer& buffer, double value) {
    // The value is narrowed to float first and its bit pattern is written, so precision beyond
    // single is lost.
    append_u32(buffer, std::bit_cast<uint32_t>(static_cast<float>(value)));
}

void append_f64(PacketBuffer& buffer, double value) {
    append_u64(buffer, std::bit_cast<uint64_t>(value));
}

void reserve_bytes(PacketBuffer& buffer, uint64_t n) {
    // Asking for more than max_size would make reserve throw, so growth is left to the appends
    // instead.
    if (n > buffer.max_size() - buffer.size()) return;  // the appends report the real limit
    buffer.reserve(buffer.size() + n);
}

namespace {

void append_packet_header(PacketBuffer& out, uint8_t kind, uint8_t variant, uint64_t generation,
                          uint64_t sections, uint64_t total) {
    // The header is 4 magic bytes, version bytes 1 and 0, kind and variant (8 bytes so far), a u32
    // section count (12), a u64 generation (20) and a u64 total (28), matching packet_header_size.
    for (char c : {'V', 'T', 'L', 'V'}) append_u8(out, static_cast<uint8_t>(c));
    append_u8(out, 1);
    append_u8(out, 0);
    append_u8(out, kind);
    append_u8(out, variant);
    append_u32(out, static_cast<uint32_t>(sections));
    append_u64(out, generation);
    append_u64(out, total);
}

}  // namespace

PacketBuffer begin_single_section_packet(uint8_t kind, uint8_t variant, uint64_t generation,
                                         uint32_t id, uint64_t size) {
    // One 24-byte table entry after the 28-byte header puts the payload at byte 52, so the total
    // is 52 + size.
    const uint64_t start = packet_header_size + packet_table_entry_size;
    PacketBuffer out;
    out.reserve(start + size);
    append_packet_header(out, kind, variant, generation, 1, start + size);
    // A table entry is the id, a zero word, the offset and the size, 24 bytes in all.
    append_u32(out, id);
    append_u32(out, 0);
    append_u64(out, start);
    append_u64(out, size);
    return out;
}

PacketBuffer write_packet(uint8_t kind, uint8_t variant, uint64_t generation,
                          const std::vector<PacketSection>& sections, ErrorHandler& error) {
    const uint64_t n = sections.size();
    // Keeping the count below 2^32 makes the header's u32 section count exact.
    if (n >= (uint64_t(1) << 32)) {
        error.set_error("Viewport packet section count exceeds the packet limit.");
        return {};
    }
    uint64_t total = packet_header_size + packet_table_entry_size * n;
    for (const PacketSection& section : sections) {
        const uint64_t size = section.payload ? section.payload->size() : 0;
        // This guards the running total against wrapping. A null payload counts as zero bytes and
        // contributes nothing below.
        if (size > UINT64_MAX - total) {
            error.set_error("Viewport packet size exceeds the packet limit.");
            return {};
        }
        total += size;
    }
    PacketBuffer out;
    out.reserve(total);
    append_packet_header(out, kind, variant, generation, n, total);
    // Two payloads of 10 and 6 bytes give a table ending at 28 + 48 = 76, offsets 76 and 86, and a
    // total of 92.
    uint64_t offset = packet_header_size + packet_table_entry_size * n;
    for (const PacketSection& section : sections) {
        const uint64_t size = section.payload ? section.payload->size() : 0;
        append_u32(out, section.id);
        append_u32(out, 0);
        append_u64(out, offset);
        append_u64(out, size);
        offset += size;
    }
    for (const PacketSection& section : sections)
        if (section.payload) out.insert(out.end(), section.payload->begin(), section.payload->end());
    return out;
}

std::pair<double, double> cell_anchor(const ViewportCell& cell) {
    if (!cell.bounds_valid) return {0.0, 0.0};
    // Each sum is formed in long double, so adding two large 64-bit coordinates cannot overflow.
    const long double sx = static_cast<long double>(cell.bounds.min.x()) + cell.bounds.max.x();
    const long double sy = static_cast<long double>(cell.bounds.min.y()) + cell.bounds.max.y();
    return {static_cast<double>(sx / 200000.0L), static_cast<double>(sy / 200000.0L)};
}

bool report_damaged_scene(const ViewportScene& scene, ErrorHandler& error) {
    // The scene is marked failed first. check_validation then records its own message if it fails,
    // and the generic sentence is set only when validation still passes.
    scene.mark_failed();
    if (!scene.check_validation(error)) return false;
    error.set_error("Viewport scene is inconsistent.");
    return false;
}

}  // namespace ostra
