/*
 * Test helpers for the layout readers. MemoryInputStream serves stored bytes in pieces of a chosen
 * size. GdsBytes builds big-endian GDSII records through chained calls, from single fields up to
 * library and structure headers. RecordingSink turns each reader callback into one line of text,
 * so tests can compare the event order and content as strings. The points, repetition and
 * properties formatters supply the shared parts of those lines.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/error_handler.hpp"
#include "layout/event_sink.hpp"
#include "layout/gdsii_properties.hpp"
#include "layout/gdsii_record.hpp"
#include "layout/stream.hpp"

namespace layout_test {

using ostra::ErrorHandler;
using ostra::layout::GdsRecordType;
using ostra::layout::LayoutPoint;

// Input from bytes held in memory, optionally delivered in small pieces.
class MemoryInputStream : public ostra::layout::InputStream {
public:
    // piece caps how many bytes one read call may deliver; the default of UINT64_MAX serves all
    // remaining bytes in one call.
    explicit MemoryInputStream(std::vector<uint8_t> data, uint64_t piece = UINT64_MAX)
        : data(std::move(data)), piece(piece) {}

    // Delivers the smallest of the request, the piece size and what is left. With 8 bytes and
    // piece 3, a request for 4 gets 3 bytes, and the next request gets 3 more. At the end of data
    // it returns true with 0 delivered rather than failing.
    bool read(uint8_t* buffer, uint64_t n, uint64_t& delivered, ErrorHandler&) override {
        ++raw_reads;
        // offset only grows by what was delivered, so it never passes data.size() and the
        // subtraction cannot wrap.
        delivered = std::min({n, piece, static_cast<uint64_t>(data.size() - offset)});
        if (delivered > 0) std::memcpy(buffer, data.data() + offset, delivered);
        offset += delivered;
        return true;
    }

    // The bytes to serve and the largest amount one call may deliver.
    std::vector<uint8_t> data;
    uint64_t piece;
    // offset is the index of the next byte read will deliver; raw_reads counts calls to read, so
    // tests can see how the input is pulled.
    uint64_t offset = 0;
    int raw_reads = 0;
};

// Builds GDSII record sequences byte by byte.
class GdsBytes {
public:
    // The 16-bit length counts the payload plus the 4 header bytes and is written high byte first,
    // then the record type and data type bytes. For example, a 2-byte payload gives length 6,
    // stored as 0x00 0x06.
    GdsBytes& record(GdsRecordType type, uint8_t data_type, const std::vector<uint8_t>& payload) {
        uint16_t length = static_cast<uint16_t>(payload.size() + 4);
        bytes.push_back(static_cast<uint8_t>(length >> 8));
        bytes.push_back(static_cast<uint8_t>(length));
        bytes.push_back(static_cast<uint8_t>(type));
        bytes.push_back(data_type);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return *this;
    }
    // A record with no payload has length 4 and data type 0.
    GdsBytes& empty(GdsRecordType type) { return record(type, 0, {}); }
    // Two bytes per value, high byte first, with data type 2; for example, 600 becomes 0x02 0x58.
    GdsBytes& i16(GdsRecordType type, std::vector<int> values) {
        std::vector<uint8_t> payload;
        for (int v : values) {
            payload.push_back(static_cast<uint8_t>(v >> 8));
            payload.push_back(static_cast<uint8_t>(v));
        }
        return record(type, 2, payload);
    }
    // Four bytes per value, high byte first, with data type 3; the cast to uint32_t gives
    // negatives in two's complement, so -1 becomes FF FF FF FF.
    GdsBytes& i32(GdsRecordType type, std::vector<int64_t> values) {
        std::vector<uint8_t> payload;
        for (int64_t v : values)
            for (int shift = 24; shift >= 0; shift -= 8)
                payload.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> shift));
        return record(type, 3, payload);
    }
    // Takes words that are already encoded and writes eight bytes each, high byte first, with data
    // type 5.
    GdsBytes& real(GdsRecordType type, std::vector<uint64_t> words) {
        std::vector<uint8_t> payload;
        for (uint64_t w : words)
            for (int shift = 56; shift >= 0; shift -= 8)
                payload.push_back(static_cast<uint8_t>(w >> shift));
        return record(type, 5, payload);
    }
    // An odd-length string gets one zero byte appended, so "LIB" becomes a 4-byte payload with
    // data type 6.
    GdsBytes& text(GdsRecordType type, const std::string& value) {
        std::vector<uint8_t> payload(value.begin(), value.end());
        if (payload.size() % 2) payload.push_back(0);
        return record(type, 6, payload);
    }
    // Writes a single 16-bit flag word with data type 1.
    GdsBytes& bits(GdsRecordType type, uint16_t value) {
        return record(type, 1, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
    }
    // Appends bytes with no record framing, which is useful for truncated or malformed input.
    GdsBytes& raw(std::vector<uint8_t> more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }

    // HEADER, BGNLIB, LIBNAME and UNITS (user unit, metre unit as GDSII real words).
    GdsBytes& library_start(uint64_t user = 0x3E4189374BC6A7F0ull,
                            uint64_t meter = 0x3944B82FA09B5A53ull) {
        // HEADER carries 600 and BGNLIB carries twelve 16-bit values that are all 1.
        return i16(GdsRecordType::HEADER, {600})
            .i16(GdsRecordType::BGNLIB, std::vector<int>(12, 1))
            .text(GdsRecordType::LIBNAME, "LIB")
            .real(GdsRecordType::UNITS, {user, meter});
    }
    GdsBytes& structure_start(const std::string& name) {
        // Opens a structure with a BGNSTR of twelve 1s followed by its STRNAME.
        return i16(GdsRecordType::BGNSTR, std::vector<int>(12, 1)).text(GdsRecordType::STRNAME, name);
    }

    // The finished byte sequence, ready to be handed to a MemoryInputStream.
    std::vector<uint8_t> bytes;
};

// Formats the points as "(x,y)" pairs separated by single spaces, with no leading space.
inline std::string points_text(const std::vector<LayoutPoint>& points) {
    std::ostringstream out;
    for (size_t i = 0; i < points.size(); ++i)
        out << (i ? " " : "") << "(" << points[i].x() << "," << points[i].y() << ")";
    return out.str();
}

// Kind 0 yields an empty string, so events without repetition have no suffix. Otherwise the text
// shows the counts, each vector over its divisor, and regularity, for example " lattice 2x3
// col=(0,40)/2 row=(30,0)/3 regular".
inline std::string repetition_text(const ostra::layout::LayoutRepetition& r) {
    if (r.kind == 0) return "";
    std::ostringstream out;
    out << " lattice " << r.columns << "x" << r.rows << " col=(" << r.column_vector.x() << ","
        << r.column_vector.y() << ")/" << r.column_divisor << " row=(" << r.row_vector.x()
        << "," << r.row_vector.y() << ")/" << r.row_divisor
        << (r.regular ? " regular" : " irregular");
    return out.str();
}

// Null properties add nothing; zero characters in values are printed as the two characters \0, so
// they stay visible in expected strings.
inline std::string properties_text(const std::shared_ptr<ostra::Properties>& properties) {
    if (!properties) return "";
    std::ostringstream out;
    out << " props=";
    for (auto& [attribute, value] : ostra::layout::gdsii_property_pairs(properties.get())) {
        out << "[" << attribute << ":";
        for (char c : value) {
            if (c == 0)
                out << "\\0";
            else
                out << c;
        }
        out << "]";
    }
    return out.str();
}

// Records every event as one line of text.
class RecordingSink : public ostra::layout::detail::EventSink {
public:
    // The handler is held by reference and must outlive the sink; polygon failures write into it.
    explicit RecordingSink(ErrorHandler& error) : error(error) {}

    // Logs the scale as numerator/denominator.
    bool set_units(const ostra::layout::ExactRational& scale) override {
        std::ostringstream out;
        out << "units " << scale.numerator << "/" << scale.denominator;
        events.push_back(out.str());
        return true;
    }
    // Returns the ids 0, 1, 2 and so on in the order the cells begin, and later events print these
    // ids; "polygon 1 ..." belongs to the second cell.
    uint64_t begin_cell(const std::string& name) override {
        events.push_back("cell " + name);
        return next_cell++;
    }
    // The event is logged before fail_polygons is checked, so a test still sees the polygon that
    // triggered the error.
    bool polygon(uint64_t cell, bool is_box, const ostra::Layer& layer,
                 std::vector<LayoutPoint>& points,
                 const ostra::layout::LayoutRepetition& repetition,
                 const std::shared_ptr<ostra::Properties>& properties,
                 uint64_t position) override {
        std::ostringstream out;
        out << (is_box ? "box " : "polygon ") << cell << " " << layer.layer << "/"
            << layer.datatype << " @" << position << " " << points_text(points)
            << repetition_text(repetition) << properties_text(properties);
        events.push_back(out.str());
        if (fail_polygons) {
            error.set_error("coordinate out of range");
            return false;
        }
        return true;
    }
    // Only the fact that a circle arrived is logged, not its values.
    bool circle(uint64_t, const ostra::Layer&, int64_t, int64_t, uint64_t,
                const ostra::layout::LayoutRepetition&, const std::shared_ptr<ostra::Properties>&,
                uint64_t) override {
        events.push_back("circle");
        return true;
    }
    // A width that does not scale is marked "absolute"; the extensions are printed as a pair.
    bool path(uint64_t cell, const ostra::Layer& layer, std::vector<LayoutPoint>& points,
              int64_t width, bool width_scales, int32_t path_type,
              std::pair<int64_t, int64_t> extensions,
              const ostra::layout::LayoutRepetition& repetition,
              const std::shared_ptr<ostra::Properties>& properties, uint64_t position) override {
        std::ostringstream out;
        out << "path " << cell << " " << layer.layer << "/" << layer.datatype << " @" << position
            << " " << points_text(points) << " width=" << width
            << (width_scales ? "" : " absolute") << " type=" << path_type << " ext=("
            << extensions.first << "," << extensions.second << ")" << repetition_text(repetition)
            << properties_text(properties);
        events.push_back(out.str());
        return true;
    }
    // Prints the text in quotes along with anchor, rotation and magnification, and adds "mirrored"
    // only when the label is reflected.
    bool label(uint64_t cell, const ostra::Layer& layer, std::vector<LayoutPoint>& points,
               const std::string& text, int32_t anchor, double rotation, double magnification,
               bool x_reflection, const ostra::layout::LayoutRepetition& repetition,
               const std::shared_ptr<ostra::Properties>& properties, uint64_t position) override {
        std::ostringstream out;
        out << "label " << cell << " " << layer.layer << "/" << layer.datatype << " @" << position
            << " " << points_text(points) << " '" << text << "' anchor=" << anchor
            << " rot=" << rotation << " mag=" << magnification << (x_reflection ? " mirrored" : "")
            << repetition_text(repetition) << properties_text(properties);
        events.push_back(out.str());
        return true;
    }
    // A source of 1 is logged as aref and any other value as sref, followed by the target's name.
    bool reference(ostra::layout::ReferenceEvent& event) override {
        std::ostringstream out;
        out << (event.source == 1 ? "aref " : "sref ") << event.cell << " " << event.target
            << " @" << event.position << " (" << event.origin.x() << ","
            << event.origin.y() << ") rot=" << event.rotation
            << " mag=" << event.magnification << (event.x_reflection ? " mirrored" : "")
            << repetition_text(event.repetition) << properties_text(event.properties);
        events.push_back(out.str());
        return true;
    }
    void set_cell_properties(uint64_t, std::shared_ptr<ostra::Properties>&&) override {
        events.push_back("cell properties");
    }
    void rename_cells(const std::unordered_map<std::string, std::string>&) override {
        events.push_back("rename");
    }
    bool finish() override {
        events.push_back("finish");
        return false;
    }

    // The fields tests read or set directly: the error handler, the logged lines, the next cell id
    // and the switch that makes polygon return false.
    ErrorHandler& error;
    std::vector<std::string> events;
    uint64_t next_cell = 0;
    bool fail_polygons = false;
};

}  // namespace layout_test
