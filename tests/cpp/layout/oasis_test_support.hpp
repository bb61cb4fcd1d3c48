/*
 * Helpers for OASIS reader tests. OasBytes assembles files by hand from varints, strings, START
 * and END records and zlib-compressed CBLOCKs. OasRecordingSink turns each reader event into a
 * text line. read_oasis_bytes runs OasReader over the bytes and copies the lines, warnings and
 * library properties into a ReadResult. Repetitions and properties are formatted with property
 * names sorted, so expected strings don't depend on hash-map order.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "core/error_handler.hpp"
#include "core/properties.hpp"
#include "layout/event_sink.hpp"
#include "layout/oasis_reader.hpp"
#include "tests/cpp/layout/layout_test_support.hpp"

namespace oasis_test {

using ostra::ErrorHandler;
using ostra::layout::LayoutPoint;
using ostra::layout::LayoutRepetition;

// Builds OASIS byte sequences: integers, strings and records written by hand.
class OasBytes {
public:
    OasBytes& byte(uint8_t value) {
        bytes.push_back(value);
        return *this;
    }
    OasBytes& raw(const std::vector<uint8_t>& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    // Unsigned varint with seven bits per byte, lowest group first and the high bit marking
    // continuation; 300 becomes AC 02, and 0 still writes one 00 byte because the loop runs at
    // least once.
    OasBytes& u(uint64_t value) {
        do {
            uint8_t b = value & 0x7F;
            value >>= 7;
            if (value) b |= 0x80;
            bytes.push_back(b);
        } while (value);
        return *this;
    }
    // Signed form with the sign in bit 0 and the low six magnitude bits in bits 1 to 6, then any
    // remaining magnitude as an unsigned varint; -5 becomes 0B, and 100 becomes C8 01.
    OasBytes& s(int64_t value) {
        // Negating in unsigned arithmetic keeps INT64_MIN from overflowing.
        uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
        uint64_t low = (magnitude & 0x3F) << 1 | (value < 0 ? 1 : 0);
        uint64_t rest = magnitude >> 6;
        bytes.push_back(static_cast<uint8_t>(low | (rest ? 0x80 : 0)));
        if (rest) u(rest);
        return *this;
    }
    // Strings are a varint length followed by the raw characters, without a terminator.
    OasBytes& str(const std::string& text) {
        u(text.size());
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    // Magic and START with an integer unit and the table offsets in START (all zero).
    OasBytes& start(uint64_t unit = 1000) {
        // The count of 13 copies the magic without the array's terminating NUL.
        const char magic[] = "%SEMI-OASIS\r\n";
        bytes.insert(bytes.end(), magic, magic + 13);
        // Record id 1, version "1.0", real type 0 followed by the unit, an offset flag of 0, then
        // the twelve offset values.
        return u(1).str("1.0").u(0).u(unit).u(0).zero_offsets();
    }
    OasBytes& zero_offsets() {
        for (int i = 0; i < 12; ++i) u(0);
        return *this;
    }
    // END of exactly 256 bytes (plus extra, which may be negative) with the given scheme.
    OasBytes& end(uint64_t scheme = 0, int extra = 0, bool offsets = false) {
        size_t begin = bytes.size();
        u(2);
        if (offsets) zero_offsets();
        // Fixed bytes are the END id, any offsets, one length byte for the padding string and four
        // signature bytes when a scheme is used; the extra 1 subtracted below is the scheme byte.
        size_t fixed = bytes.size() - begin + 1 + (scheme ? 4 : 0);
        size_t padding = 256 - fixed - 1;
        // A padding length of 128 or more needs a two-byte varint, so one padding byte is dropped.
        // With no offsets and scheme 0: fixed is 2, padding 253 drops to 252, and 1 + 2 + 252 + 1
        // makes 256.
        if (padding >= 128) padding -= 1;
        // A nonzero extra makes END deliberately longer or shorter than 256 bytes.
        padding = static_cast<size_t>(static_cast<int64_t>(padding) + extra);
        str(std::string(padding, '\0'));
        u(scheme);
        uint32_t signature = 0;
        // The signature covers every byte so far, from the magic through the scheme byte: CRC-32
        // for scheme 1, a byte sum wrapping at 2^32 for scheme 2, stored least significant byte
        // first.
        if (scheme == 1) signature = static_cast<uint32_t>(crc32(0, bytes.data(), bytes.size()));
        if (scheme == 2)
            for (uint8_t b : bytes) signature += b;
        if (scheme)
            for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(signature >> (8 * i)));
        return *this;
    }
    // CBLOCK holding the given records, raw DEFLATE; the declared sizes may be adjusted.
    OasBytes& cblock(const std::vector<uint8_t>& records, int64_t uncompressed_delta = 0,
                     int64_t compressed_delta = 0, const std::vector<uint8_t>& tail = {}) {
        // The tail is appended after compression, and the declared compressed size below includes
        // it.
        std::vector<uint8_t> packed = deflate_raw(records);
        packed.insert(packed.end(), tail.begin(), tail.end());
        // Record id 34 with compression type 0, then the uncompressed and compressed sizes shifted
        // by the deltas so tests can declare wrong sizes.
        u(34).u(0).u(records.size() + uncompressed_delta).u(packed.size() + compressed_delta);
        return raw(packed);
    }

    static std::vector<uint8_t> deflate_raw(const std::vector<uint8_t>& data) {
        z_stream stream{};
        // Window bits of -15 give raw DEFLATE with no zlib header or trailer, at level 9.
        deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // deflateBound plus a margin sizes the buffer so a single Z_FINISH call finishes the
        // stream.
        std::vector<uint8_t> out(deflateBound(&stream, data.size()) + 16);
        stream.next_in = const_cast<uint8_t*>(data.data());
        stream.avail_in = static_cast<uInt>(data.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, Z_FINISH);
        out.resize(stream.total_out);
        deflateEnd(&stream);
        return out;
    }

    std::vector<uint8_t> bytes;
};

// Returns text with a leading space for lattices and displacement lists, and an empty string for
// other kinds. " odd" marks a lattice whose divisors aren't 1 or that is not regular.
inline std::string repetition_text(const LayoutRepetition& r) {
    std::ostringstream out;
    if (r.kind == LayoutRepetition::lattice) {
        out << " lattice " << r.columns << "x" << r.rows << " (" << r.column_vector.x() << ","
            << r.column_vector.y() << ") (" << r.row_vector.x() << "," << r.row_vector.y()
            << ")";
        if (r.column_divisor != 1 || r.row_divisor != 1 || !r.regular) out << " odd";
    } else if (r.kind == LayoutRepetition::displacement_list) {
        out << " list " << layout_test::points_text(r.displacements);
    }
    return out.str();
}

// Integers print bare, doubles get a "d" suffix and strings are single-quoted, so 2.5 prints as
// "2.5d" and text x as 'x'.
inline std::string scalar_text(const ostra::PropertyScalar& scalar) {
    std::ostringstream out;
    if (auto* i = std::get_if<int64_t>(&scalar)) out << *i;
    if (auto* d = std::get_if<double>(&scalar)) out << *d << "d";
    if (auto* s = std::get_if<std::string>(&scalar)) out << "'" << *s << "'";
    return out.str();
}

// Properties as "{name=[v, ...] ...}" with the names sorted.
inline std::string properties_text(const std::shared_ptr<ostra::Properties>& properties) {
    // Null properties give an empty string rather than " {}".
    if (!properties) return "";
    // Copying into std::map sorts the names.
    std::map<std::string, ostra::PropertyList> sorted(properties->entries.begin(),
                                                      properties->entries.end());
    std::ostringstream out;
    out << " {";
    bool first_name = true;
    for (const auto& [name, list] : sorted) {
        out << (first_name ? "" : " ") << name << "=";
        first_name = false;
        for (size_t i = 0; i < list.size(); ++i) {
            out << (i ? "," : "");
            // Values of one name are comma-separated and arrays are bracketed with spaces, e.g. "
            // {a=1,[2 'x']}".
            if (auto* array = std::get_if<std::vector<ostra::PropertyScalar>>(&list[i])) {
                out << "[";
                for (size_t j = 0; j < array->size(); ++j)
                    out << (j ? " " : "") << scalar_text((*array)[j]);
                out << "]";
            } else {
                std::visit(
                    [&](auto&& value) {
                        using T = std::decay_t<decltype(value)>;
                        // The constexpr guard lets the generic lambda compile for the array
                        // alternative, which the branch above already handles.
                        if constexpr (!std::is_same_v<T, std::vector<ostra::PropertyScalar>>)
                            out << scalar_text(value);
                    },
                    list[i]);
            }
        }
    }
    out << "}";
    return out.str();
}

// Records every event of an OASIS read as one line.
class OasRecordingSink : public ostra::layout::detail::EventSink {
public:
    explicit OasRecordingSink(ErrorHandler& error) : error(error) {}

    bool set_units(const ostra::layout::ExactRational& scale) override {
        std::ostringstream out;
        out << "units " << scale.numerator << "/" << scale.denominator;
        events.push_back(out.str());
        return true;
    }
    // Cell ids are handed out sequentially from 0 in call order.
    uint64_t begin_cell(const std::string& name) override {
        events.push_back("cell " + name);
        return next_cell++;
    }
    bool polygon(uint64_t cell, bool is_box, const ostra::Layer& layer,
                 std::vector<LayoutPoint>& points, const LayoutRepetition& repetition,
                 const std::shared_ptr<ostra::Properties>& properties, uint64_t) override {
        std::ostringstream out;
        out << (is_box ? "box " : "polygon ") << cell << " " << layer.layer << "/"
            << layer.datatype << " " << layout_test::points_text(points)
            << repetition_text(repetition);
        return record(out.str(), properties);
    }
    bool circle(uint64_t cell, const ostra::Layer& layer, int64_t x, int64_t y, uint64_t radius,
                const LayoutRepetition& repetition,
                const std::shared_ptr<ostra::Properties>& properties, uint64_t) override {
        std::ostringstream out;
        out << "circle " << cell << " " << layer.layer << "/" << layer.datatype << " (" << x
            << "," << y << ") r=" << radius << repetition_text(repetition);
        return record(out.str(), properties);
    }
    bool path(uint64_t cell, const ostra::Layer& layer, std::vector<LayoutPoint>& points,
              int64_t width, bool width_scales, int32_t path_type,
              std::pair<int64_t, int64_t> extensions, const LayoutRepetition& repetition,
              const std::shared_ptr<ostra::Properties>& properties, uint64_t) override {
        std::ostringstream out;
        out << "path " << cell << " " << layer.layer << "/" << layer.datatype << " "
            << layout_test::points_text(points) << " w=" << width
            << (width_scales ? "" : " absolute") << " type=" << path_type << " ext=("
            << extensions.first << "," << extensions.second << ")"
            << repetition_text(repetition);
        return record(out.str(), properties);
    }
    bool label(uint64_t cell, const ostra::Layer& layer, std::vector<LayoutPoint>& points,
               const std::string& text, int32_t anchor, double rotation, double magnification,
               bool x_reflection, const LayoutRepetition& repetition,
               const std::shared_ptr<ostra::Properties>& properties, uint64_t) override {
        std::ostringstream out;
        out << "label " << cell << " " << layer.layer << "/" << layer.datatype << " "
            << layout_test::points_text(points) << " '" << text << "' anchor=" << anchor
            << " rot=" << rotation << " mag=" << magnification << (x_reflection ? " flip" : "")
            << repetition_text(repetition);
        return record(out.str(), properties);
    }
    bool reference(ostra::layout::ReferenceEvent& event) override {
        std::ostringstream out;
        out << "ref " << event.cell << " " << event.target << " (" << event.origin.x() << ","
            << event.origin.y() << ") rot=" << event.rotation << " mag=" << event.magnification
            << (event.x_reflection ? " flip" : "") << repetition_text(event.repetition);
        return record(out.str(), event.properties);
    }
    void set_cell_properties(uint64_t cell,
                             std::shared_ptr<ostra::Properties>&& properties) override {
        // Unlike element lines, cell properties are formatted as soon as they arrive.
        cell_properties.push_back(std::to_string(cell) + properties_text(properties));
    }
    void rename_cells(const std::unordered_map<std::string, std::string>& map) override {
        // Stores a sorted copy for comparison and logs only the entry count as an event.
        renames = std::map<std::string, std::string>(map.begin(), map.end());
        events.push_back("rename " + std::to_string(map.size()));
    }
    bool finish() override {
        events.push_back("finish");
        // Returns the current cycle field, which a test can set to choose finish's result.
        return cycle;
    }

    // Element lines with properties resolved as they stand after the load.
    std::vector<std::string> elements() const {
        std::vector<std::string> out;
        for (const auto& [line, properties] : element_lines)
            out.push_back(line + properties_text(properties));
        return out;
    }

    ErrorHandler& error;
    std::vector<std::string> events;
    std::vector<std::pair<std::string, std::shared_ptr<ostra::Properties>>> element_lines;
    std::vector<std::string> cell_properties;
    std::map<std::string, std::string> renames;
    uint64_t next_cell = 0;
    bool cycle = false;
    int fail_after = -1;  // fail the element event with this index

private:
    bool record(std::string line, const std::shared_ptr<ostra::Properties>& properties) {
        events.push_back(line);
        element_lines.emplace_back(std::move(line), properties);
        // After the push, size greater than fail_after means this element's zero-based index is at
        // least fail_after, so with 0 every element is refused. A refused line is still recorded
        // before the error is set.
        if (fail_after >= 0 && static_cast<int>(element_lines.size()) > fail_after) {
            error.set_error("sink refused the element");
            return false;
        }
        return true;
    }
};

// message holds the error only at level 2 or above; lower levels leave it empty.
struct ReadResult {
    bool ok = false;
    std::string message;
    std::vector<std::string> events;
    std::vector<std::string> elements;
    std::vector<std::string> cell_properties;
    std::map<std::string, std::string> renames;
    std::vector<std::string> warnings;
    std::shared_ptr<ostra::Properties> library;
};

// Reads bytes as the file "f.oas" into a recording sink, optionally in small pieces.
inline ReadResult read_oasis_bytes(const std::vector<uint8_t>& bytes,
                                   uint64_t piece = UINT64_MAX) {
    ErrorHandler error;
    OasRecordingSink sink(error);
    // piece is passed to MemoryInputStream so reads can be split into small chunks; UINT64_MAX is
    // the default.
    layout_test::MemoryInputStream stream(bytes, piece);
    ReadResult result;
    {
        // The reader lives in its own scope so it is destroyed before the error and sink state are
        // copied out.
        ostra::layout::OasReader reader(stream, "f.oas", &result.library, &sink, &error);
        // Only parse_start is called, and its return value alone decides ok.
        result.ok = reader.parse_start();
    }
    result.message = error.level >= 2 ? error.message : "";
    result.events = sink.events;
    result.elements = sink.elements();
    result.cell_properties = sink.cell_properties;
    result.renames = sink.renames;
    result.warnings = sink.warnings();
    return result;
}

}  // namespace oasis_test
