/*
 * Encodes a scene's overlay definitions (cells, labels, ports and connections) into one section
 * payload, with each name or text interned once into a string table that holds only well-formed
 * UTF-8. Encoding runs in two passes. The first interns the texts in write order into a flat id
 * list. The second writes the header, the fixed-size entries and the string directory, reading
 * that id list with one cursor in the same order. Validation and repair share one sequence
 * scanner, so they always agree on where a sequence ends.
 */
#include "viewport/overlay_section.hpp"

#include "core/units.hpp"

namespace ostra {

namespace {

// Length of the well-formed sequence that starts at text[i], or 0 when there is none; then `bad`
// holds the length of the maximal ill-formed prefix (at least 1) that one U+FFFD replaces.
size_t utf8_sequence_at(std::string_view text, size_t i, size_t& bad) {
    // Bytes are read unsigned so the range comparisons below see 0x80 to 0xFF rather than negative
    // values.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned lead = byte(i);
    if (lead < 0x80) return 1;
    size_t trail = 0;
    unsigned low = 0x80, high = 0xBF;  // range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
    } else if (lead == 0xE0) {
        trail = 2, low = 0xA0;  // no overlong three-byte forms
    } else if (lead == 0xED) {
        trail = 2, high = 0x9F;  // no surrogates
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        trail = 2;
    } else if (lead == 0xF0) {
        trail = 3, low = 0x90;  // no overlong four-byte forms
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        trail = 3;
    } else if (lead == 0xF4) {
        trail = 3, high = 0x8F;  // nothing above U+10FFFF
    } else {
        // Leads 0x80 to 0xC1 and 0xF5 to 0xFF never start a sequence, so only the lead byte is
        // replaced.
        bad = 1;
        return 0;
    }
    for (size_t k = 1; k <= trail; ++k) {
        // A sequence cut short by the end of the text, or a byte outside the allowed range, ends
        // the ill-formed prefix just before byte k. For E0 80, the first continuation byte must be
        // A0 to BF, so bad is 1 and 80 is scanned again on its own. For E2 82 at the end of the
        // text, bad is 2 and both bytes become one U+FFFD.
        if (i + k >= text.size() || byte(i + k) < low || byte(i + k) > high) {
            bad = k;
            return 0;
        }
        // Only the first continuation byte has a narrowed range; later ones take the full 80 to
        // BF.
        low = 0x80, high = 0xBF;
    }
    return trail + 1;
}

double to_um(int64_t value) { return to_micrometres(value); }

}  // namespace

bool valid_utf8(std::string_view text) {
    size_t bad = 0;
    for (size_t i = 0; i < text.size();) {
        // A zero length marks the first ill-formed prefix. The empty string never enters the loop
        // and counts as valid.
        const size_t n = utf8_sequence_at(text, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view text) {
    std::string out;
    // This leaves room for the input plus a few replacements. Each ill-formed prefix of 1 or 2
    // bytes grows to 3 bytes, so many repairs may still reallocate.
    out.reserve(text.size() + 8);
    size_t bad = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8_sequence_at(text, i, bad);
        if (n > 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            // bad is at least 1, so the scan always advances.
            i += bad;
        }
    }
    return out;
}

bool intern_overlay_string(OverlayStringTable& table, const std::string& text, uint32_t& id,
                           ErrorHandler& error) {
    // The lookup uses the original bytes first, so repeated text, valid or not, returns its id
    // without revalidating or warning again.
    if (auto it = table.index.find(text); it != table.index.end()) {
        id = it->second;
        return true;
    }
    const bool valid = valid_utf8(text);
    std::string stored = valid ? text : replace_invalid_utf8(text);
    if (!valid) {
        error.warn(overlay_utf8_repaired_warning);
        // Two different ill-formed texts can repair to the same string. The new spelling then
        // becomes an alias of that id and no string is added.
        if (auto it = table.index.find(stored); it != table.index.end()) {
            id = it->second;
            table.index.emplace(text, id);
            return true;
        }
    }
    // These limits keep the new id at most 0xFFFFFFFE and byte_total within 32 bits, so the
    // header's u32 string count, its byte total and every directory offset are exact.
    if (table.strings.size() > 0xFFFFFFFEu || stored.size() > 0xFFFFFFFFu - table.byte_total) {
        error.set_error("Viewport overlay string table exceeds the packet limit.");
        return false;
    }
    id = static_cast<uint32_t>(table.strings.size());
    // The repaired form is indexed as well, so later valid text equal to it, or another text that
    // repairs to it, shares the id.
    if (!valid) table.index.emplace(stored, id);
    table.index.emplace(text, id);
    table.byte_total += stored.size();
    table.strings.push_back(std::move(stored));
    return true;
}

PacketBuffer encode_overlay_section(const ViewportScene& scene, ErrorHandler& error) {
    // Every count and index is written as u32, so anything above 0xFFFFFFFF is refused before any
    // bytes are written.
    const uint64_t limit = 0xFFFFFFFFu;
    if (scene.cells.size() > limit || scene.labels.size() > limit || scene.ports.size() > limit ||
        scene.connections.size() > limit) {
        error.set_error("Viewport overlay definition count exceeds the packet limit.");
        return {};
    }

    // Pass 1: every text gets its id, in the order the entries are written.
    OverlayStringTable table;
    // There is one id per text, in the order cells, labels, ports, then two per connection. Pass 2
    // reads them through next_id in exactly that order, so reordering either pass misnumbers every
    // later entry.
    std::vector<uint32_t> ids;
    ids.reserve(scene.cells.size() + scene.labels.size() + scene.ports.size() +
                2 * scene.connections.size());
    const auto intern = [&](const std::string& text) {
        uint32_t id = 0;
        if (!intern_overlay_string(table, text, id, error)) return false;
        ids.push_back(id);
        return true;
    };
    for (const ViewportCell& cell : scene.cells)
        if (!intern(cell.name)) return {};
    for (const ViewportLabel& label : scene.labels)
        if (!intern(label.text)) return {};
    for (const ViewportPort& port : scene.ports)
        if (!intern(port.name)) return {};
    for (const ViewportConnection& connection : scene.connections)
        if (!intern(connection.endpoint_names[0]) || !intern(connection.endpoint_names[1]))
            return {};

    // Pass 2: the payload, reserved at its exact size.
    PacketBuffer out;
    // The 48-byte header is 12 u32 words: four counts, four entry sizes, the string count, the
    // byte total and two zero words. The directory adds 8 bytes per string.
    reserve_bytes(out, 48 + uint64_t(overlay_cell_size) * scene.cells.size() +
                           uint64_t(overlay_label_size) * scene.labels.size() +
                           uint64_t(overlay_port_size) * scene.ports.size() +
                           uint64_t(overlay_connection_size) * scene.connections.size() +
                           8 * uint64_t(table.strings.size()) + table.byte_total);
    for (uint64_t count : {scene.cells.size(), scene.labels.size(), scene.ports.size(),
                           scene.connections.size()})
        append_u32(out, static_cast<uint32_t>(count));
    for (uint32_t size : {overlay_cell_size, overlay_label_size, overlay_port_size,
                          overlay_connection_size})
        append_u32(out, size);
    append_u32(out, static_cast<uint32_t>(table.strings.size()));
    append_u32(out, static_cast<uint32_t>(table.byte_total));
    append_u32(out, 0);
    append_u32(out, 0);

    size_t next_id = 0;
    for (const ViewportCell& cell : scene.cells) {
        // A cell entry is 32 bytes: the name id, three first/count pairs and the geometry slot.
        const ViewportRange ranges[3] = {cell.label_range, cell.port_range, cell.connection_range};
        for (const ViewportRange& r : ranges)
            if (r.first > limit || r.count > limit) {
                error.set_error("Viewport overlay cell range exceeds the packet limit.");
                return {};
            }
        append_u32(out, ids[next_id++]);
        for (const ViewportRange& r : ranges) {
            append_u32(out, static_cast<uint32_t>(r.first));
            append_u32(out, static_cast<uint32_t>(r.count));
        }
        // A negative slot is written as 0xFFFFFFFF.
        append_u32(out, cell.geometry_slot < 0 ? 0xFFFFFFFFu
                                               : static_cast<uint32_t>(cell.geometry_slot));
    }
    for (const ViewportLabel& label : scene.labels) {
        // A label entry is 64 bytes: four u32 words, then origin x and y, rotation and scaling as
        // doubles, then the anchor, a zero word and the 64-bit source value.
        append_u32(out, static_cast<uint32_t>(label.cell));
        append_u32(out, static_cast<uint32_t>(label.layer));
        append_u32(out, ids[next_id++]);
        append_u32(out, label.x_reflection ? 1 : 0);
        append_f64(out, to_um(label.origin.x));
        append_f64(out, to_um(label.origin.y));
        append_f64(out, label.rotation);
        append_f64(out, label.scaling);
        append_u32(out, static_cast<uint32_t>(label.anchor));
        append_u32(out, 0);
        append_u64(out, label.source_value);
    }
    for (const ViewportPort& port : scene.ports) {
        append_u32(out, static_cast<uint32_t>(port.cell));
        append_u32(out, ids[next_id++]);
        append_u32(out, static_cast<uint32_t>(port.kind));
        // Flag bits are electrical 1, extended 2 and inverted 4; an electrical, inverted port
        // writes 5.
        append_u32(out, (port.electrical ? 1u : 0u) | (port.extended ? 2u : 0u) |
                            (port.inverted ? 4u : 0u));
        for (int64_t c : port.center) append_f64(out, to_um(c));
        for (double v : port.input_vector) append_f64(out, v);
        append_f64(out, to_um(port.width));
        append_f64(out, to_um(port.bend_radius));
    }
    for (const ViewportConnection& connection : scene.connections) {
        if (connection.definition_id > limit) {
            error.set_error("Viewport connection definition ID exceeds the packet limit.");
            return {};
        }
        const auto& c = connection.centers;
        const auto& n = connection.normals;
        // A connection entry is 96 bytes: five u32 words and three zero words, then, for each end,
        // its centre x and y in micrometres followed by its normal x and y.
        append_u32(out, static_cast<uint32_t>(connection.cell));
        append_u32(out, static_cast<uint32_t>(connection.definition_id));
        append_u32(out, ids[next_id++]);
        append_u32(out, ids[next_id++]);
        // This flag is 1 when both endpoint centres coincide; centers holds x and y of the first
        // end, then x and y of the second.
        append_u32(out, c[0] == c[2] && c[1] == c[3] ? 1 : 0);
        for (int k = 0; k < 3; ++k) append_u32(out, 0);
        for (int end = 0; end < 2; ++end) {
            append_f64(out, to_micrometres(c[2 * end]));
            append_f64(out, to_micrometres(c[2 * end + 1]));
            append_f64(out, n[2 * end]);
            append_f64(out, n[2 * end + 1]);
        }
    }

    // Offsets are cumulative lengths in the same order the bytes are appended below, so strings of
    // 3 and 5 bytes get offsets 0 and 3.
    uint32_t offset = 0;
    for (const std::string& s : table.strings) {
        append_u32(out, offset);
        append_u32(out, static_cast<uint32_t>(s.size()));
        offset += static_cast<uint32_t>(s.size());
    }
    for (const std::string& s : table.strings) out.insert(out.end(), s.begin(), s.end());
    return out;
}

}  // namespace ostra
