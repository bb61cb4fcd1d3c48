#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error_handler.hpp"
#include "viewport/packet.hpp"
#include "viewport/viewport_scene.hpp"

namespace ostra {

// Entry sizes of the overlay section (asset section 4).
inline constexpr uint32_t overlay_cell_size = 32;
inline constexpr uint32_t overlay_label_size = 64;
inline constexpr uint32_t overlay_port_size = 80;
inline constexpr uint32_t overlay_connection_size = 96;

// Warning issued when a name or text was not valid UTF-8 and was sent repaired.
inline constexpr const char* overlay_utf8_repaired_warning =
    "Viewport overlay string is not valid UTF-8; invalid bytes were replaced with U+FFFD.";

// True when `text` is well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF). The empty string is valid.
bool valid_utf8(std::string_view text);

// `text` with every maximal ill-formed subsequence replaced by U+FFFD (EF BF BD), as the strict
// decoders of Python and the Unicode standard's recommended practice do.
std::string replace_invalid_utf8(std::string_view text);

// Distinct strings of one overlay section, numbered in order of first occurrence.
struct OverlayStringTable {
    std::unordered_map<std::string, uint32_t> index;  // original bytes -> id
    std::vector<std::string> strings;                 // valid UTF-8, by id
    uint64_t byte_total = 0;

    OverlayStringTable() { index.max_load_factor(1.0f); }
};

// Gives `text` an id (stored in `id`). Text that is not valid UTF-8 is stored repaired with
// replace_invalid_utf8 (sharing the id of an equal repaired string) and a warning is recorded.
// False, with "Viewport overlay string table exceeds the packet limit." in `error`, when the
// table would pass 2^32 − 1 strings or bytes.
bool intern_overlay_string(OverlayStringTable& table, const std::string& text, uint32_t& id,
                           ErrorHandler& error);

// Payload of the overlay section: a 48-byte header, one entry per cell, label, port and
// connection of the scene in table order (32, 64, 80 and 96 bytes), then the string directory
// (offset and length per string) and the string bytes. Coordinates in micrometres. Empty after a
// failure recorded in `error`.
PacketBuffer encode_overlay_section(const ViewportScene& scene, ErrorHandler& error);

}  // namespace ostra
