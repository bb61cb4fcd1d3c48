/*
 * Parses an OASIS byte stream record by record and passes its contents to an event sink, keeping
 * name tables, modal state and file-wide byte bounds on the reader. parse_start checks the magic
 * and START, then parse_records reads each record ID and dispatches it to a handler. A CBLOCK
 * re-enters parse_records on a decompressing input. END checks size, signature and trailing bytes
 * and stops the loop. Each handler installs a pending target that later PROPERTY records attach
 * to, and that target is delivered before the next structural record. Errors get the source name,
 * record name, ID and byte positions through report_record_error, and load_oasis returns the
 * builder's map only when nothing failed.
 */
#include "layout/oasis_reader.hpp"

#include "core/interrupt.hpp"

#include "layout/oasis_integer.hpp"
#include "layout/oasis_real.hpp"

#include <cstring>

namespace ostra::layout {

namespace {

// The 13 bytes every file starts with; parse_start compares exactly 13 bytes, so the array's
// terminating NUL is never compared.
constexpr char oasis_magic[] = "%SEMI-OASIS\r\n";
// Per-string length bound handed to read_oasis_string (2^26 bytes).
constexpr uint64_t max_string_bytes = uint64_t(1) << 26;
// Bound on the sum of all strings read through read_name_string (2^29 bytes), accumulated in
// string_bytes.
constexpr uint64_t max_total_string_bytes = uint64_t(1) << 29;
// Per-table record bound; add_table_entry increments count before comparing, so record number 2^24
// + 1 is the first to fail.
constexpr uint64_t max_table_entries = uint64_t(1) << 24;
// Bound on compressed plus uncompressed bytes, checked per CBLOCK and summed over all CBLOCKs in
// cblock_bytes.
constexpr uint64_t max_cblock_bytes = uint64_t(1) << 29;
// Span from END's record-ID byte to the last byte of the file, signature included, that parse_end
// requires.
constexpr uint64_t end_record_size = 256;
// Longest END padding string read_oasis_string accepts here.
constexpr uint64_t end_padding_bound = 255;

// Indexed by record ID 0..34; the implicit and explicit forms of one record share a name.
constexpr const char* record_names[35] = {
    "PAD",        "START",       "END",       "CELLNAME",  "CELLNAME",      "TEXTSTRING",
    "TEXTSTRING", "PROPNAME",    "PROPNAME",  "PROPSTRING", "PROPSTRING",   "LAYERNAME",
    "LAYERNAME",  "CELL",        "CELL",      "XYABSOLUTE", "XYRELATIVE",   "PLACEMENT",
    "PLACEMENT",  "TEXT",        "RECTANGLE", "POLYGON",    "PATH",         "TRAPEZOID",
    "TRAPEZOID",  "TRAPEZOID",   "CTRAPEZOID", "CIRCLE",    "PROPERTY",     "LAST_PROPERTY",
    "XNAME",      "XNAME",       "XELEMENT",  "XGEOMETRY", "CBLOCK"};

// Any ID of 35 or more, including the 35 used when the ID itself could not be read, maps to
// "UNKNOWN".
const char* record_name(uint64_t id) { return id < 35 ? record_names[id] : "UNKNOWN"; }

// unique_values makes add_table_entry reject a value already bound to another reference number; of
// the five tables, only XNAME is built with false.
NameTable make_table(const char* name, bool unique_values) {
    NameTable table;
    table.name = name;
    table.unique_values = unique_values;
    return table;
}

}  // namespace

OasReader::OasReader(InputStream& source, std::string source_name,
                     std::shared_ptr<Properties>* library_properties, detail::EventSink* sink,
                     ErrorHandler* errors)
    : physical(source),
      source_name(std::move(source_name)),
      library_properties(library_properties),
      sink(sink),
      errors(errors),
      cellname_table(make_table("CELLNAME", true)),
      textstring_table(make_table("TEXTSTRING", true)),
      propname_table(make_table("PROPNAME", true)),
      propstring_table(make_table("PROPSTRING", true)),
      xname_table(make_table("XNAME", false)) {}

// Always returns false so callers can return it directly. When an error is already stored (level 2
// or more), it writes nothing and the first error is kept. Example text: "a.oas: CELL record 14 at
// byte 120: message".
bool OasReader::report_record_error(const OasRecordContext& context, const std::string& message) {
    if (errors->level >= 2) return false;
    std::string text = source_name + ": " + record_name(context.record_id) + " record " +
                       std::to_string(context.record_id) + " at byte " +
                       std::to_string(context.position);
    // Inside a CBLOCK, position holds the CBLOCK's file offset, so the record's offset in the
    // decompressed data is appended to locate it.
    if (context.in_cblock)
        text += " (CBLOCK at byte " + std::to_string(context.cblock_position) +
                ", decompressed byte " + std::to_string(context.stream_position) + ")";
    errors->set_error(text + ": " + message);
    return false;
}

// Takes the error a lower reader stored, or "invalid record" when there is none. It then resets
// the handler to clean, or to warning with the first warning as its message. Without this reset,
// report_record_error would see level 2 and write nothing, so the message would lose its record
// context.
bool OasReader::report_handler_error(const OasRecordContext& context) {
    std::string message =
        errors->level >= 2 && !errors->message.empty() ? errors->message : "invalid record";
    errors->message.clear();
    errors->level = errors->warnings.empty() ? ErrorHandler::clean : ErrorHandler::warning;
    if (errors->level == ErrorHandler::warning) errors->message = errors->warnings.front();
    return report_record_error(context, message);
}

bool OasReader::read_unsigned(InputStream& stream, uint64_t& output, std::string_view context) {
    uint8_t flags = 0;
    return read_oasis_varint(stream, 0, flags, output, *errors, context);
}

bool OasReader::read_signed(InputStream& stream, int64_t& output, std::string_view context) {
    return read_oasis_signed(stream, output, *errors, context);
}

bool OasReader::read_info_byte(InputStream& stream, uint8_t& info) {
    return stream.read_exact(&info, 1, *errors, "OASIS info byte");
}

// kind selects the check. 'n' must be non-empty with bytes 0x21..0x7E, 'a' allows 0x20..0x7E and
// may be empty, and 'b' accepts any bytes. For example, "A B" passes 'a' but fails 'n' because the
// space is 0x20. The aggregate count is charged before the character checks, so a rejected string
// still counts toward the bound.
bool OasReader::read_name_string(InputStream& stream, char kind, std::string& output,
                                 std::string_view context) {
    std::vector<uint8_t> bytes;
    if (!read_oasis_string(stream, bytes, max_string_bytes, *errors, context)) return false;
    // Checked before adding, so string_bytes never exceeds max_total_string_bytes.
    if (string_bytes + bytes.size() > max_total_string_bytes) {
        errors->set_error("OASIS strings exceed the configured aggregate byte bound");
        return false;
    }
    string_bytes += bytes.size();
    if (kind == 'n' && bytes.empty()) {
        errors->set_error(std::string(context) + " is an empty n-string");
        return false;
    }
    if (kind != 'b') {
        uint8_t low = kind == 'n' ? 0x21 : 0x20;
        for (uint8_t byte : bytes) {
            if (byte < low || byte > 0x7E) {
                errors->set_error(std::string(context) + " contains an invalid character");
                return false;
            }
        }
    }
    output.assign(bytes.begin(), bytes.end());
    return true;
}

// A value above UINT32_MAX is an error rather than being truncated; 4294967296 fails.
bool OasReader::read_uint32(InputStream& stream, uint32_t& output, std::string_view context) {
    uint64_t value = 0;
    if (!read_unsigned(stream, value, context)) return false;
    if (value > UINT32_MAX) {
        errors->set_error(std::string(context) + " exceeds uint32 range");
        return false;
    }
    output = static_cast<uint32_t>(value);
    return true;
}

// The body runs in a lambda so that every exit, early or late, passes through the source-name
// prefixing below. Order: magic, START ID, version, unit, offset flag, optional table offsets,
// units to the sink, all records, end-of-file resolution, then sink->finish.
bool OasReader::parse_start() {
    // Record ID 1 at byte 13, just past the 13 magic bytes, outside any CBLOCK.
    const OasRecordContext start_context{1, 13, false, 13, 0};
    bool ok = [&] {
        uint8_t magic[13];
        if (!physical.read_exact(magic, 13, *errors, "OASIS magic"))
            return report_handler_error(start_context);
        if (std::memcmp(magic, oasis_magic, 13) != 0)
            return report_record_error(start_context, "invalid OASIS magic");
        uint64_t id = 0;
        if (!read_unsigned(physical, id, "OASIS START record ID"))
            return report_handler_error(start_context);
        if (id != 1) {
            OasRecordContext context = start_context;
            context.record_id = id;
            return report_record_error(context, "expected START as the first record");
        }
        std::string version;
        if (!read_name_string(physical, 'a', version, "OASIS version string"))
            return report_handler_error(start_context);
        if (version != "1.0")
            return report_record_error(start_context, "unsupported OASIS version");
        ExactRational unit;
        if (!read_oasis_real(physical, unit, *errors)) return report_handler_error(start_context);
        if (unit.numerator <= 0 || unit.denominator <= 0)
            return report_record_error(start_context, "OASIS unit must be positive");
        // scale = 100000 × denominator / numerator; for example, a unit of 1000/1 gives a scale of
        // 100000/1000 = 100.
        if (!make_rational(BigInt(100000) * unit.denominator, unit.numerator, scale, *errors,
                           "OASIS source-to-Ostra scale"))
            return report_handler_error(start_context);
        uint64_t offset_flag = 0;
        if (!read_unsigned(physical, offset_flag, "OASIS offset flag"))
            return report_handler_error(start_context);
        if (offset_flag > 1)
            return report_record_error(start_context, "offset flag must be 0 or 1");
        // With flag 1, parse_end reads the six table-offset pairs from END; with flag 0 they
        // follow here.
        offsets_in_end = offset_flag == 1;
        if (!offsets_in_end && !read_table_offsets(physical))
            return report_handler_error(start_context);
        if (!sink->set_units(scale)) return report_handler_error(start_context);

        modal.reset(false);
        // PROPERTY records right after START attach to this target, which stores them in
        // *library_properties.
        pending_target.has_target = true;
        pending_target.context = start_context;
        pending_target.function = [this](std::shared_ptr<Properties> properties) {
            *library_properties = std::move(properties);
            return true;
        };
        if (!parse_records(physical, false, 0)) return false;
        if (!resolve_end_of_file()) return false;
        if (ignored_name_properties > 0)
            sink->add_warning("unsupported name-table property metadata was ignored");
        // A true result from sink->finish is reported as a reference cycle against the saved END
        // context.
        if (sink->finish()) return report_record_error(end_context, "reference cycle detected");
        return errors->level < 2;
    }();
    // Errors stored by lower readers without context get the source name prefixed once; messages
    // that already contain it are left unchanged.
    if (errors->level >= 2 && !source_name.empty() &&
        errors->message.find(source_name) == std::string::npos)
        errors->message = source_name + ": " + errors->message;
    // Success needs both the lambda's result and no stored error.
    return ok && errors->level < 2;
}

// Reads six (strict, offset) pairs, one per table_offsets slot; a strict flag other than 0 or 1
// fails. The offsets are checked against the file size later, in parse_end.
bool OasReader::read_table_offsets(InputStream& stream) {
    for (auto& [strict, offset] : table_offsets) {
        if (!read_unsigned(stream, strict, "OASIS table strict-mode flag")) return false;
        if (!read_unsigned(stream, offset, "OASIS table offset")) return false;
        if (strict > 1) {
            errors->set_error("OASIS table strict-mode flag must be 0 or 1");
            return false;
        }
    }
    return true;
}

// Loops until END sets end_seen, or until a CBLOCK's decompressed data runs out. Outside a CBLOCK,
// context_at sets position and stream_position both to p. Inside, position is the CBLOCK's file
// offset and stream_position is p within the decompressed data.
bool OasReader::parse_records(InputStream& stream, bool in_cblock, uint64_t cblock_position) {
    auto context_at = [&](uint64_t id, uint64_t p) {
        return OasRecordContext{id, in_cblock ? cblock_position : p, in_cblock, p,
                                in_cblock ? cblock_position : 0};
    };
    while (!end_seen) {
        // Checked once per record, so a long parse can be cancelled between records.
        if (interrupt_pending()) {
            errors->set_error(interrupted_message);
            return false;
        }
        // With nothing buffered, one byte is peeked to detect end of data. Inside a CBLOCK that
        // means the block is done; at file level it means END never came.
        if (stream.lookahead_size() == 0) {
            uint64_t delivered = 0;
            if (!stream.peek_more(1, delivered, *errors)) {
                // An error that already names the source is returned as is; otherwise it is
                // re-reported with ID 35, since no ID was read yet.
                if (source_name.empty() || errors->message.find(source_name) != std::string::npos)
                    return false;
                return report_handler_error(context_at(35, stream.position()));
            }
            if (delivered == 0) {
                if (in_cblock) return true;
                return report_record_error(context_at(2, stream.position()),
                                           "missing END record");
            }
        }
        uint64_t p = stream.position();
        uint64_t id = 0;
        if (!read_unsigned(stream, id, "OASIS record ID"))
            return report_handler_error(context_at(35, p));
        OasRecordContext context = context_at(id, p);
        // Valid IDs are 0..34; ID 0 is PAD and is skipped.
        if (id > 34) return report_record_error(context, "record ID exceeds 34");
        if (id == 0) continue;
        // START, END, CELL (13, 14) and a nested CBLOCK are rejected inside decompressed data.
        if (in_cblock) {
            if (id == 1 || id == 2 || id == 13 || id == 14)
                return report_record_error(context,
                                           std::string(record_name(id)) +
                                               " is forbidden inside CBLOCK");
            if (id == 34) return report_record_error(context, "nested CBLOCK is forbidden");
        }
        bool ok = true;
        switch (id) {
            // parse_start consumed the real START before this loop, so any ID 1 here is a second
            // one.
            case 1: ok = report_record_error(context, "START is not the first record"); break;
            case 2: ok = parse_end(context); break;
            case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12:
            case 30: case 31:
                ok = parse_name(stream, context);
                break;
            case 13: case 14: ok = parse_cell(stream, context); break;
            case 15: ok = xy_mode_record(context, true); break;
            case 16: ok = xy_mode_record(context, false); break;
            case 17: case 18: ok = parse_placement(stream, context); break;
            case 19: ok = parse_text(stream, context); break;
            case 20: ok = parse_rectangle(stream, context); break;
            case 21: ok = parse_polygon(stream, context); break;
            case 22: ok = parse_path(stream, context); break;
            case 23: case 24: case 25: ok = parse_trapezoid(stream, context); break;
            case 26: ok = parse_ctrapezoid(stream, context); break;
            case 27: ok = parse_circle(stream, context); break;
            case 28: case 29: ok = parse_property(stream, context); break;
            case 32: ok = report_record_error(context, "XELEMENT is unsupported"); break;
            case 33: ok = report_record_error(context, "XGEOMETRY is unsupported"); break;
            case 34: ok = parse_cblock(stream, context); break;
        }
        // The loop also stops when a handler returned true while an error was recorded.
        if (!ok) return false;
        if (errors->level >= 2) return false;
    }
    return true;
}

// Only valid inside a cell. Properties waiting for the previous element are delivered and the
// target dropped, so PROPERTY records after this mode switch do not attach to that element.
bool OasReader::xy_mode_record(const OasRecordContext& context, bool absolute) {
    if (!in_cell) return report_record_error(context, "XY mode record appears outside a cell");
    if (!deliver_pending_properties()) return false;
    drop_pending_target();
    modal.xy_defined = true;
    modal.xy_absolute = absolute;
    return true;
}

// end_context is saved so parse_start can report a reference cycle against END. Read order: table
// offsets (when flagged in START), padding, scheme, optional 4-byte signature; the size,
// signature, offset and trailing-byte checks follow.
bool OasReader::parse_end(OasRecordContext context) {
    end_context = context;
    if (!deliver_pending_properties()) return false;
    in_cell = false;
    if (offsets_in_end && !read_table_offsets(physical)) return report_handler_error(context);
    std::vector<uint8_t> padding;
    if (!read_oasis_string(physical, padding, end_padding_bound, *errors,
                           "OASIS END padding string"))
        return report_handler_error(context);
    uint64_t scheme = 0;
    if (!read_unsigned(physical, scheme, "OASIS validation scheme"))
        return report_handler_error(context);
    if (scheme > 2) return report_record_error(context, "validation scheme exceeds 2");
    // Both values are taken before the signature bytes are read.
    uint32_t crc = physical.crc32();
    uint32_t checksum = physical.checksum32();
    uint32_t signature = 0;
    if (scheme != 0) {
        uint8_t bytes[4];
        if (!physical.read_exact(bytes, 4, *errors, "OASIS validation signature"))
            return report_handler_error(context);
        // Assembled little-endian: bytes 01 02 03 04 give 0x04030201.
        signature = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                    uint32_t(bytes[3]) << 24;
    }
    uint64_t file_size = physical.position();
    // If END's ID byte sits at offset 1000, the file must end exactly at 1256; with scheme 0 there
    // are no signature bytes, so the padding makes up the difference.
    if (file_size - context.stream_position != end_record_size)
        return report_record_error(context, "END record is not exactly 256 bytes");
    if ((scheme == 1 && signature != crc) || (scheme == 2 && signature != checksum))
        return report_record_error(context, "validation signature mismatch");
    // Offset 0 means the table has no offset; any other offset must lie before the end of the
    // file.
    for (const auto& [strict, offset] : table_offsets)
        if (offset != 0 && offset >= file_size)
            return report_record_error(context, "table offset lies outside the file");
    uint64_t delivered = 0;
    // One byte is peeked past END; any byte there is an error.
    if (physical.lookahead_size() == 0 && !physical.peek_more(1, delivered, *errors))
        return report_handler_error(context);
    if (physical.lookahead_size() > 0)
        return report_record_error(context, "trailing bytes follow END");
    end_seen = true;
    return true;
}

// Only compression type 0 is accepted. Each count alone, and the running total, must stay within
// max_cblock_bytes. For example, two blocks of 100 compressed and 300 uncompressed bytes add 800
// to cblock_bytes.
bool OasReader::parse_cblock(InputStream& stream, const OasRecordContext& context) {
    uint64_t type = 0, uncompressed = 0, compressed = 0;
    if (!read_unsigned(stream, type, "OASIS CBLOCK compression type") ||
        !read_unsigned(stream, uncompressed, "OASIS CBLOCK uncompressed byte count") ||
        !read_unsigned(stream, compressed, "OASIS CBLOCK compressed byte count"))
        return report_handler_error(context);
    if (type != 0) return report_record_error(context, "unsupported CBLOCK compression type");
    if (uncompressed == 0)
        return report_record_error(context, "CBLOCK contains no decompressed records");
    if (uncompressed > max_cblock_bytes || compressed > max_cblock_bytes ||
        cblock_bytes + compressed + uncompressed > max_cblock_bytes)
        return report_record_error(context, "CBLOCK exceeds the configured byte/work bound");
    cblock_bytes += compressed + uncompressed;
    // The decompressing input may store an error while it is being constructed, which the next
    // line checks.
    OasCblockInput input(stream, uncompressed, compressed, source_name, context.position,
                         *errors);
    if (errors->level >= 2) return false;
    // The block's records are parsed with in_cblock set so forbidden IDs are rejected; the outer
    // loop resumes after the block.
    return parse_records(input, true, context.position);
}

// Reads one interval and keeps nothing. Type 0 has no bound, types 1 to 3 have one bound, and type
// 4 has low and high with high not below low.
bool OasReader::parse_layername(InputStream& stream) {
    uint64_t type = 0;
    if (!read_unsigned(stream, type, "OASIS LAYERNAME interval type")) return false;
    if (type > 4) {
        errors->set_error("OASIS LAYERNAME interval type exceeds 4");
        return false;
    }
    if (type == 0) return true;
    uint64_t low = 0;
    if (!read_unsigned(stream, low, "OASIS LAYERNAME interval bound")) return false;
    if (type < 4) return true;
    uint64_t high = 0;
    if (!read_unsigned(stream, high, "OASIS LAYERNAME interval bound")) return false;
    if (high < low) {
        errors->set_error("OASIS LAYERNAME bounded interval is reversed");
        return false;
    }
    return true;
}

// mode 1 is implicit and mode 2 explicit; one table may not mix them. A reference number may
// appear only once. With unique_values, a value already bound to another number fails.
bool OasReader::add_table_entry(NameTable& table, bool implicit, uint64_t number,
                                const std::string& value) {
    uint32_t kind = implicit ? 1 : 2;
    if (table.mode != 0 && table.mode != kind) {
        errors->set_error(table.name + " table mixes implicit and explicit records");
        return false;
    }
    table.mode = kind;
    table.count += 1;
    if (table.count > max_table_entries) {
        errors->set_error(table.name + " table exceeds the configured entry bound");
        return false;
    }
    if (table.entries.contains(number)) {
        errors->set_error(table.name + " table repeats reference " + std::to_string(number));
        return false;
    }
    if (table.unique_values) {
        auto [it, inserted] = table.values.try_emplace(value, number);
        if (!inserted && it->second != number) {
            errors->set_error(table.name + " table assigns one value to multiple references");
            return false;
        }
    }
    table.entries.emplace(number, value);
    // If a placeholder name was handed out earlier for this number, a rename from that placeholder
    // to the real value is recorded.
    if (auto it = table.forward.find(number); it != table.forward.end())
        renames[it->second] = value;
    return true;
}

// A name record ends the current cell: in_cell is cleared and the modal state reset, after the
// previous element's properties are delivered.
bool OasReader::parse_name(InputStream& stream, const OasRecordContext& context) {
    if (!deliver_pending_properties()) return false;
    in_cell = false;
    modal.reset(false);
    if (!parse_name_record(stream, context)) return report_handler_error(context);
    return true;
}

// Target for records whose properties are not kept; it counts each non-null property set so
// parse_start can warn once.
OasReader::TargetFunction OasReader::counting_target() {
    return [this](std::shared_ptr<Properties> properties) {
        if (properties) ++ignored_name_properties;
        return true;
    };
}

// IDs 11 and 12 are LAYERNAME and 30 and 31 are XNAME; IDs 3 to 10 fill the four other tables.
bool OasReader::parse_name_record(InputStream& stream, const OasRecordContext& context) {
    uint64_t id = context.record_id;
    if (id == 11 || id == 12) {
        std::string name;
        if (!read_name_string(stream, 'n', name, "OASIS LAYERNAME string")) return false;
        if (!parse_layername(stream) || !parse_layername(stream)) return false;
        sink->add_warning("LAYERNAME metadata was ignored");
        return install_property_target(context, counting_target());
    }
    if (id == 30 || id == 31) {
        uint64_t attribute = 0;
        if (!read_unsigned(stream, attribute, "OASIS XNAME attribute")) return false;
        std::string text;
        if (!read_name_string(stream, 'b', text, "OASIS XNAME string")) return false;
        // An implicit XNAME takes the table's current count as its number.
        uint64_t number = xname_table.count;
        if (id == 31 && !read_unsigned(stream, number, "OASIS XNAME reference")) return false;
        // The stored value is the decimal attribute, a NUL, then the string; attribute 5 with "ab"
        // gives "5\0ab".
        std::string value = std::to_string(attribute);
        value.push_back('\0');
        value += text;
        if (!add_table_entry(xname_table, id == 30, number, value)) return false;
        sink->add_warning("XNAME metadata was ignored");
        return install_property_target(context, counting_target());
    }
    // IDs 3–4 CELLNAME, 5–6 TEXTSTRING, 7–8 PROPNAME, 9–10 PROPSTRING.
    NameTable* table = id <= 4 ? &cellname_table
                       : id <= 6 ? &textstring_table
                       : id <= 8 ? &propname_table
                                 : &propstring_table;
    // CELLNAME and PROPNAME need n-strings, TEXTSTRING a-strings and PROPSTRING b-strings.
    char kind = (id <= 4 || id == 7 || id == 8) ? 'n' : id <= 6 ? 'a' : 'b';
    std::string value;
    if (!read_name_string(stream, kind, value, "OASIS " + table->name + " string")) return false;
    // Odd IDs are the implicit forms, numbered by the record count: the third implicit CELLNAME
    // gets number 2.
    bool implicit = id % 2 == 1;
    uint64_t number = table->count;
    if (!implicit && !read_unsigned(stream, number, "OASIS name reference")) return false;
    if (!add_table_entry(*table, implicit, number, value)) return false;
    if (table == &cellname_table) {
        // record_ordinal is shared with CELL records, giving one order across both kinds.
        uint64_t ordinal = record_ordinal++;
        return install_property_target(
            context, [this, value, ordinal](std::shared_ptr<Properties> properties) {
                cellname_records.push_back({value, std::move(properties), ordinal});
                return true;
            });
    }
    return install_property_target(context, counting_target());
}

ComponentMap load_oasis(InputStream& stream, const std::string& path,
                        std::shared_ptr<Properties>& library_properties,
                        std::shared_ptr<Technology> technology,
                        const std::unordered_set<Layer>& layers,
                        const std::vector<std::string>& cell_names, bool compact,
                        const std::string& temp_dir, ErrorHandler& error) {
    // The builder is the reader's event sink and outlives it; the reader sits in its own scope, so
    // it is destroyed before compaction runs.
    CompactOstraBuilder builder(std::move(technology), &layers, &cell_names, compact, &error,
                                temp_dir);
    ComponentMap result;
    {
        OasReader reader(stream, path, &library_properties, &builder, &error);
        if (!reader.parse_start()) return {};
    }
    builder.check_reference_cycles = false;
    result = builder.finish_spilled_compaction();
    builder.report_warnings(error);
    // A failure recorded during compaction or warning reporting discards the map, keeping the
    // result all or nothing.
    if (error.failed()) return {};
    return result;
}

}  // namespace ostra::layout
