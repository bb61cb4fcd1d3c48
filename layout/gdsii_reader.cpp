/*
 * Parses a GDSII stream record by record and turns it into EventSink calls. run reads one record
 * at a time, and handle_record advances a phase machine through header, library name, units and
 * structures. Inside a structure, element records fill one reused GdsElement until ENDEL.
 * end_element then checks that element, and send_element passes it to the sink. Hard problems stop
 * the read with a message that names the record and its byte position. Tolerable ones are counted
 * per distinct text and handed to the sink as warnings by finish_library after ENDLIB, together
 * with a summary of ignored record types.
 */
#include "layout/gdsii_reader.hpp"

#include "core/config_data.hpp"
#include "core/interrupt.hpp"
#include "layout/gdsii_properties.hpp"
#include "layout/gdsii_real.hpp"
#include "layout/gdsii_record.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace ostra::layout {

namespace {

using R = GdsRecordType;

// This cap covers all XY records of one element together and is checked before each record's
// points are stored.
constexpr uint64_t max_element_points = uint64_t(1) << 24;
// Upper limit on the coordinate pairs a single XY record may hold.
constexpr uint64_t max_xy_pairs = 8191;

// Each phase accepts the record it names and moves to the next. The library and structure phases
// loop until ENDSTR or ENDLIB.
enum class Phase { header, bgnlib, libname, units, library, strname, structure, done };

// none means no element is open. Any other value sends records to handle_element_record.
enum class Kind { none, boundary, path, sref, aref, text, node, textnode, box };

// Type and position of a record, kept to name it in messages.
struct RecordTag {
    GdsRecordType type = R::HEADER;
    uint64_t position = 0;
};

// Each field has a _seen flag, so a duplicate or a missing record can be told apart from a zero
// value.
struct GdsElement {
    Kind kind = Kind::none;
    RecordTag start;
    uint32_t layer = 0;
    bool layer_seen = false;
    uint32_t type = 0;
    bool type_seen = false;
    uint64_t width = 0;
    // The sign of WIDTH, kept apart from its magnitude. The sink receives it as width_scales.
    bool width_nonnegative = true;
    bool width_seen = false;
    uint32_t path_type = 0;
    bool path_type_seen = false;
    int64_t begin_extension = 0;
    bool begin_extension_seen = false;
    int64_t end_extension = 0;
    bool end_extension_seen = false;
    std::vector<LayoutPoint> points;
    // The latest point of an area element, held out of `points` until another XY record follows:
    // at the end it is the closing point, which the receiver does not take, so it never costs the
    // receiver's vector room.
    LayoutPoint held_point{0, 0};
    bool point_held = false;
    bool xy_seen = false;
    // Set by run once a non-XY record follows the XY records, so a later XY record is rejected.
    bool xy_closed = false;
    std::string target;
    bool target_seen = false;
    std::string text;
    bool text_seen = false;
    uint32_t anchor = 0;
    bool anchor_seen = false;
    bool x_reflection = false;
    bool strans_seen = false;
    double magnification = 1.0;
    bool magnification_seen = false;
    double rotation = 0.0;
    bool rotation_seen = false;
    uint32_t columns = 0;
    uint32_t rows = 0;
    bool colrow_seen = false;
    std::vector<std::pair<uint64_t, std::string>> properties;
    // A PROPATTR value waiting for the PROPVALUE that must come right after it.
    uint64_t pending_attribute = 0;
    bool attribute_pending = false;

    // Back to the start values; the points, names and properties keep their storage.
    void reset() {
        kind = Kind::none;
        start = RecordTag();
        layer = 0;
        type = 0;
        width = 0;
        width_nonnegative = true;
        path_type = 0;
        begin_extension = 0;
        end_extension = 0;
        points.clear();
        held_point = LayoutPoint{0, 0};
        target.clear();
        text.clear();
        anchor = 0;
        x_reflection = false;
        magnification = 1.0;
        rotation = 0.0;
        columns = 0;
        rows = 0;
        properties.clear();
        pending_attribute = 0;
        // Every _seen flag and pending marker is cleared in one chained assignment.
        layer_seen = type_seen = width_seen = path_type_seen = begin_extension_seen =
            end_extension_seen = point_held = xy_seen = xy_closed = target_seen = text_seen =
                anchor_seen = strans_seen = magnification_seen = rotation_seen = colrow_seen =
                    attribute_pending = false;
    }
};

// Holds the first record and context of a warning text, plus how many times that text occurred.
struct GroupedWarning {
    RecordTag record;
    std::string context;
    uint64_t count = 0;
};

// These records carry no geometry. They are accepted and counted at library level, between
// elements and inside elements.
bool is_geometry_neutral(GdsRecordType type) {
    switch (type) {
        case R::SPACING: case R::UINTEGER: case R::USTRING: case R::REFLIBS: case R::FONTS:
        case R::GENERATIONS: case R::ATTRTABLE: case R::STYPTABLE: case R::STRTYPE:
        case R::ELFLAGS: case R::ELKEY: case R::LINKTYPE: case R::LINKKEYS: case R::PLEX:
        case R::TAPENUM: case R::TAPECODE: case R::STRCLASS: case R::RESERVED: case R::FORMAT:
        case R::MASK: case R::ENDMASKS: case R::LIBDIRSIZE: case R::SRFNAME: case R::LIBSECUR:
            return true;
        default:
            return false;
    }
}

Kind element_kind(GdsRecordType type) {
    switch (type) {
        case R::BOUNDARY: return Kind::boundary;
        case R::PATH: return Kind::path;
        case R::SREF: return Kind::sref;
        case R::AREF: return Kind::aref;
        case R::TEXT: return Kind::text;
        case R::NODE: return Kind::node;
        case R::TEXTNODE: return Kind::textnode;
        case R::BOX: return Kind::box;
        default: return Kind::none;
    }
}

// The type tag record that goes with an element kind.
GdsRecordType type_tag_of(Kind kind) {
    switch (kind) {
        case Kind::box: return R::BOXTYPE;
        case Kind::text: return R::TEXTTYPE;
        case Kind::node:
        case Kind::textnode: return R::NODETYPE;
        default: return R::DATATYPE;
    }
}

// The text of a string record up to its first NUL byte: a string ends there, so the NUL that pads
// an odd length, any more that writers put there (names padded to a fixed length) and whatever
// follows a NUL inside the record are not part of it. KLayout and gdstk read the same texts.
std::string payload_string(const GdsRecord& record) {
    const char* text = reinterpret_cast<const char*>(record.payload);
    return std::string(text, std::find(text, text + record.payload_size, '\0'));
}

// Replaces the handler's error by text, keeping any warnings it held before.
void restate_error(ErrorHandler& error, std::string&& text) {
    // Level and message fall back to what the warnings alone give: the first warning at level 1,
    // or nothing at level 0. set_error then stores text.
    error.level = error.warnings.empty() ? 0 : 1;
    error.message = error.warnings.empty() ? std::string() : error.warnings.front();
    error.set_error(std::move(text));
}

bool is_quarter_turn(double rotation) {
    // k is the nearest multiple of 90 degrees. Example: 90.0 gives k = 1 and difference 0, so
    // true. 45.0 gives k = 1 and difference 45, so false.
    double k = std::round(rotation / 90.0);  // halves away from zero
    return std::fabs(k * 90.0 - rotation) < 1e-16;
}

// Holds references to the caller's stream, path, library properties, sink and handler. All of them
// must outlive run.
class GdsReader {
public:
    GdsReader(InputStream& stream, const std::string& path,
              std::shared_ptr<Properties>& library_properties, detail::EventSink& sink,
              ErrorHandler& error)
        : stream(stream), path(path), library_properties(library_properties), sink(sink),
          error(error) {}

    bool run();

private:
    std::string format_message(const RecordTag& tag, const std::string& context,
                               const std::string& message) const;
    bool fail(const RecordTag& tag, const std::string& context, const std::string& message);
    bool fail(const std::string& context, const std::string& message) {
        return fail(current_tag(), context, message);
    }
    void add_grouped_warning(const std::string& text, const RecordTag& tag,
                             const std::string& context);
    void group(const std::string& text, const std::string& context) {
        add_grouped_warning(text, current_tag(), context);
    }
    RecordTag current_tag() const { return {record.type, record.position}; }
    // The count is kept per record type code. The ordered map makes the final summary list the
    // types by code.
    void count_ignored() { ++ignored[static_cast<uint8_t>(record.type)]; }

    bool handle_record();
    bool handle_units();
    bool handle_element_record();
    bool handle_xy();
    bool handle_tag(bool is_layer);
    bool handle_real_transform(bool is_magnification);
    bool end_element();
    bool send_element();
    bool finish_library();

    // Requires both the data type and the exact payload size to match.
    bool form(GdsDataType type, size_t size) const {
        return record.data_type == static_cast<uint8_t>(type) && record.payload_size == size;
    }
    bool is_reference() const { return element.kind == Kind::sref || element.kind == Kind::aref; }

    InputStream& stream;
    const std::string& path;
    std::shared_ptr<Properties>& library_properties;
    detail::EventSink& sink;
    ErrorHandler& error;

    GdsRecord record;
    Phase phase = Phase::header;
    uint64_t cell = 0;
    GdsElement element;
    std::map<uint8_t, uint64_t> ignored;
    // Keyed by warning text, so the final warnings come out ordered by text, not by first
    // occurrence.
    std::map<std::string, GroupedWarning> grouped;
    // Makes the absolute-flags warning reach the sink only once per read.
    bool absolute_flags_warned = false;
};

std::string GdsReader::format_message(const RecordTag& tag, const std::string& context,
                                      const std::string& message) const {
    // Example: "a.gds: XY record at byte 120 in current element: message".
    std::string text = path + ": " + gdsii_record_name(tag.type) + " record at byte " +
                       std::to_string(tag.position);
    if (!context.empty()) text += " in " + context;
    return text + ": " + message;
}

bool GdsReader::fail(const RecordTag& tag, const std::string& context,
                     const std::string& message) {
    // An error the handler already holds is kept, so the first error's text is the one reported.
    if (error.level < 2) error.set_error(format_message(tag, context, message));
    return false;
}

void GdsReader::add_grouped_warning(const std::string& text, const RecordTag& tag,
                                    const std::string& context) {
    // The first occurrence supplies the record and context. Later occurrences only add to the
    // count.
    auto [entry, inserted] = grouped.try_emplace(text);
    if (inserted) {
        entry->second.record = tag;
        entry->second.context = context;
    }
    ++entry->second.count;
}

bool GdsReader::run() {
    while (phase != Phase::done) {
        // The interrupt is checked before every record, so a long file can be stopped between
        // records.
        if (interrupt_pending()) {
            error.set_error(interrupted_message);
            return false;
        }
        if (!read_gdsii_record(stream, record, error)) {
            // The path is prefixed to the reader's error unless the message already contains it.
            if (error.level >= 2 && !path.empty() &&
                error.message.find(path) == std::string::npos)
                error.message = path + ": " + error.message;
            return false;
        }
        // Any non-XY record inside an element ends the XY sequence.
        if (element.kind != Kind::none && element.xy_seen && record.type != R::XY)
            element.xy_closed = true;
        if (!handle_record()) return false;
        // A step may return true while a receiver has stored an error, and that still stops the
        // read.
        if (error.level >= 2) return false;
    }
    // Reached only after ENDLIB.
    return finish_library();
}

bool GdsReader::handle_record() {
    const GdsRecordType type = record.type;
    switch (phase) {
        case Phase::header:
            if (type != R::HEADER || !form(GdsDataType::int16, 2))
                return fail("library", "expected HEADER");
            phase = Phase::bgnlib;
            return true;
        case Phase::bgnlib:
            if (type != R::BGNLIB || !form(GdsDataType::int16, 24))
                return fail("library", "expected BGNLIB");
            phase = Phase::libname;
            return true;
        case Phase::libname:
            // These records may come before LIBNAME and are only counted.
            if (type == R::LIBDIRSIZE || type == R::SRFNAME || type == R::LIBSECUR) {
                count_ignored();
                return true;
            }
            // Only the type of LIBNAME is checked. Its text is not used.
            if (type != R::LIBNAME || record.data_type != static_cast<uint8_t>(GdsDataType::ascii))
                return fail("library", "expected LIBNAME");
            phase = Phase::units;
            return true;
        case Phase::units:
            if (type == R::REFLIBS || type == R::FONTS || type == R::GENERATIONS ||
                type == R::ATTRTABLE || type == R::FORMAT || type == R::MASK ||
                type == R::ENDMASKS) {
                count_ignored();
                return true;
            }
            // UNITS must hold two 8-byte reals, 16 bytes in all.
            if (type != R::UNITS || !form(GdsDataType::real64, 16))
                return fail("library", "expected UNITS");
            if (!handle_units()) return false;
            phase = Phase::library;
            return true;
        case Phase::library:
            if (type == R::BGNSTR) {
                if (!form(GdsDataType::int16, 24)) return fail("library", "invalid BGNSTR");
                phase = Phase::strname;
                return true;
            }
            if (type == R::ENDLIB) {
                if (!form(GdsDataType::none, 0)) return fail("library", "invalid ENDLIB");
                phase = Phase::done;
                return true;
            }
            if (is_geometry_neutral(type)) {
                count_ignored();
                return true;
            }
            // Anything else at library level is an error, including element records outside a
            // structure.
            return fail("library/cell", "unexpected library record");
        case Phase::strname:
            if (type != R::STRNAME || record.data_type != static_cast<uint8_t>(GdsDataType::ascii))
                return fail("structure", "expected STRNAME");
            // The sink's id for this cell is used for every element until ENDSTR.
            cell = sink.begin_cell(payload_string(record));
            phase = Phase::structure;
            return true;
        case Phase::structure:
            // While an element is open, every record goes to the element handler. Even ENDSTR goes
            // there and is rejected as an unknown record.
            if (element.kind != Kind::none) return handle_element_record();
            if (type == R::ENDSTR) {
                if (!form(GdsDataType::none, 0)) return fail("structure", "invalid ENDSTR");
                phase = Phase::library;
                return true;
            }
            // An element-start record must be empty. Its kind and position open the element.
            if (Kind kind = element_kind(type); kind != Kind::none) {
                if (!form(GdsDataType::none, 0))
                    return fail("structure", "element-start record must have no payload");
                element.kind = kind;
                element.start = current_tag();
                return true;
            }
            if (is_geometry_neutral(type)) {
                count_ignored();
                return true;
            }
            return fail("library/cell", "unexpected or geometry-bearing record");
        case Phase::done:
            return true;
    }
    return true;
}

// True when S/g lies within a relative 2^-52 of a positive integer k, where S is internal units
// per database unit and g is the grid. Example: S = 1000 and g = 1 give k = 1000 and difference 0,
// so true. S = 1/2 and g = 1 round k to 1 with difference 1 against step 2, so false.
bool gdsii_unit_fits_grid_impl(const ExactRational& scale, int64_t grid) {
    if (grid <= 0 || scale.denominator <= 0 || scale.numerator <= 0) return false;
    BigInt denominator = scale.denominator * grid;  // S / g = numerator / denominator
    BigInt k = scale.numerator / denominator;
    BigInt remainder = scale.numerator % denominator;
    // Rounds S/g to the nearest integer, with halves going up.
    if (2 * remainder >= denominator) k += 1;
    if (k <= 0) return false;
    BigInt step = k * denominator;  // k·g in units of 1/q
    BigInt difference = abs(scale.numerator - step);
    // This is difference/step <= 2^-52, done in integers.
    return (difference << 52) <= step;
}

bool GdsReader::handle_units() {
    ExactRational user_unit;
    ExactRational meter_unit;
    ErrorHandler decode_error;
    // Both reals are decoded into a scratch handler, so fail can wrap the decoder's message with
    // this record's position.
    bool decoded = decode_gdsii_real(gdsii_u64(record.payload), user_unit, decode_error) &&
                   decode_gdsii_real(gdsii_u64(record.payload + 8), meter_unit,
                                     decode_error);
    if (!decoded || user_unit.numerator <= 0 || meter_unit.numerator <= 0) {
        std::string message = decoded ? std::string("units must be positive")
                                      : decode_error.message;
        return fail("library UNITS", message);
    }
    ExactRational scale;
    // meter_unit is the database unit in metres. Multiplying by 1e11 gives internal units of 1e-11
    // m (1e-5 µm). user_unit is only checked for being positive.
    if (!make_rational(meter_unit.numerator * BigInt(100000000000LL), meter_unit.denominator,
                       scale, error, "GDSII unit scale"))
        return false;
    // A misfit only adds a warning, and reading goes on.
    if (!gdsii_unit_fits_grid_impl(scale, current_grid()))
        sink.add_warning(
            "current config.grid does not exactly support the GDSII database unit; polygon "
            "vertices are snapped to config.grid");
    if (!sink.set_units(scale)) {
        if (error.level < 2) error.set_error("layout receiver refused the GDSII units");
        return false;
    }
    // A new, empty Properties replaces whatever the caller passed in.
    library_properties = std::make_shared<Properties>();
    return true;
}

bool GdsReader::handle_xy() {
    if (element.xy_closed)
        return fail("current element", "late XY record is not adjacent to the coordinate sequence");
    size_t size = record.payload_size;
    if (record.data_type != static_cast<uint8_t>(GdsDataType::int32) || size == 0 || size % 8 != 0 ||
        size / 8 > max_xy_pairs)
        return fail("current element", "XY must contain 1 to 8191 complete coordinate pairs");
    // The held point counts toward the limit because it moves into points below.
    const uint64_t held = element.point_held ? 1 : 0;
    if (element.points.size() + held + size / 8 > max_element_points)
        return fail("current element", "logical XY count exceeds configured bound");
    const uint8_t* data = record.payload;
    const bool area = element.kind == Kind::boundary || element.kind == Kind::box;
    // Exactly the first record's points (the receiver may keep the vector as it is), less the
    // held point of an area element; later records of a long element grow it geometrically.
    if (element.points.empty() && !element.point_held)
        element.points.reserve(size / 8 - (area ? 1 : 0));
    // A point held from the previous record was not the closing one after all, so it joins points
    // before this record's pairs.
    if (element.point_held) {
        element.points.push_back(element.held_point);
        element.point_held = false;
    }
    // Area elements store all but this record's last pair, which becomes the new held point.
    const size_t end = area ? size - 8 : size;
    for (size_t offset = 0; offset < end; offset += 8)
        element.points.emplace_back(gdsii_i32(data + offset), gdsii_i32(data + offset + 4));
    if (area) {
        element.held_point = LayoutPoint{gdsii_i32(data + end), gdsii_i32(data + end + 4)};
        element.point_held = true;
    }
    element.xy_seen = true;
    return true;
}

bool GdsReader::handle_tag(bool is_layer) {
    uint32_t value = 0;
    // A 2-byte value is read unsigned, so values up to 65535 are kept.
    if (form(GdsDataType::int16, 2))
        value = gdsii_u16(record.payload);
    else if (form(GdsDataType::int32, 4))
        value = gdsii_u32(record.payload);
    else
        return fail("current element", "tag record must use a 2-byte or 4-byte integer");
    if (is_layer) {
        if (element.layer_seen) return fail("current element", "duplicate LAYER");
        element.layer = value;
        element.layer_seen = true;
        return true;
    }
    // LAYER fits any element, but the type record must match the kind. For example, TEXTTYPE in a
    // BOUNDARY fails.
    if (record.type != type_tag_of(element.kind) || element.type_seen)
        return fail("current element", "unexpected or duplicate element type record");
    element.type = value;
    element.type_seen = true;
    return true;
}

bool GdsReader::handle_real_transform(bool is_magnification) {
    // Inside TEXT, bad transforms only cause warnings. Inside references they stop the read.
    const bool in_text = element.kind == Kind::text;
    if (!is_reference() && !in_text) {
        group("transform record outside a reference or TEXT was ignored", "element");
        return true;
    }
    bool seen = is_magnification ? element.magnification_seen : element.rotation_seen;
    if (!form(GdsDataType::real64, 8) || seen) {
        if (in_text) {
            group("unusable transform record was ignored", "TEXT");
            return true;
        }
        return fail("transform", "invalid real transform");
    }
    ExactRational value;
    ErrorHandler decode_error;
    if (!decode_gdsii_real(gdsii_u64(record.payload), value, decode_error)) {
        if (in_text) {
            group("undecodable transform record was ignored", "TEXT");
            return true;
        }
        return fail("transform", decode_error.message);
    }
    // The value decoded with a warning is still used.
    if (decode_error.level == ErrorHandler::warning)
        group(noncanonical_zero_warning, in_text ? "TEXT" : "transform");
    if (is_magnification) {
        if (value.numerator <= 0) {
            if (in_text) {
                group("nonpositive magnification was ignored", "TEXT");
                return true;
            }
            return fail("transform", "magnification must be positive");
        }
        // Converted through long double division, so the exact ratio is not kept.
        element.magnification = rational_to_double(value);
        element.magnification_seen = true;
    } else {
        element.rotation = rational_to_double(value);
        element.rotation_seen = true;
    }
    return true;
}

bool GdsReader::handle_element_record() {
    const GdsRecordType type = record.type;
    const Kind kind = element.kind;
    const uint8_t* data = record.payload;
    const size_t size = record.payload_size;

    // A PROPATTR counts only when the very next record is a PROPVALUE. At ENDEL, end_element drops
    // it with its own warning instead.
    if (element.attribute_pending && type != R::PROPVALUE && type != R::ENDEL) {
        group("PROPATTR not followed by PROPVALUE was dropped", "current element");
        element.attribute_pending = false;
    }

    switch (type) {
        case R::XY:
            return handle_xy();
        case R::LAYER:
            return handle_tag(true);
        case R::DATATYPE:
        case R::TEXTTYPE:
        case R::NODETYPE:
        case R::BOXTYPE:
            return handle_tag(false);
        case R::WIDTH:
            if (kind == Kind::path) {
                if (!form(GdsDataType::int32, 4) || element.width_seen)
                    return fail("PATH", "invalid WIDTH");
                int64_t width = gdsii_i32(data);
                // The magnitude is taken in 64 bits, so −2^31 also negates without overflow. The
                // sign is kept in width_nonnegative.
                element.width = static_cast<uint64_t>(width < 0 ? -width : width);
                element.width_nonnegative = width >= 0;
                element.width_seen = true;
            } else if (kind != Kind::text) {
                group("WIDTH record outside PATH was ignored", "element");
            }
            return true;
        case R::PATHTYPE:
            if (kind == Kind::path) {
                if (!form(GdsDataType::int16, 2) || element.path_type_seen)
                    return fail("PATH", "invalid PATHTYPE");
                uint32_t value = gdsii_u16(data);
                // Accepted values are 0, 1, 2 and 4.
                if (value == 3 || value > 4) return fail("PATH", "unsupported PATHTYPE");
                element.path_type = value;
                element.path_type_seen = true;
            } else if (kind != Kind::text) {
                group("PATHTYPE record outside PATH was ignored", "element");
            }
            return true;
        case R::BGNEXTN:
        case R::ENDEXTN: {
            bool begin = type == R::BGNEXTN;
            bool& seen = begin ? element.begin_extension_seen : element.end_extension_seen;
            // Unlike WIDTH and PATHTYPE, an extension record outside a PATH stops the read.
            if (kind != Kind::path || !form(GdsDataType::int32, 4) || seen)
                return fail("PATH", "invalid path extension");
            (begin ? element.begin_extension : element.end_extension) = gdsii_i32(data);
            seen = true;
            return true;
        }
        case R::SNAME:
            if (!is_reference() || record.data_type != static_cast<uint8_t>(GdsDataType::ascii) ||
                element.target_seen)
                return fail("reference", "invalid SNAME");
            element.target = payload_string(record);
            element.target_seen = true;
            return true;
        case R::COLROW:
            if (kind != Kind::aref || !form(GdsDataType::int16, 4) || element.colrow_seen)
                return fail("AREF", "invalid COLROW");
            element.columns = gdsii_u16(data);
            element.rows = gdsii_u16(data + 2);
            // The counts are unsigned 16-bit values, so only zero needs rejecting.
            if (element.columns == 0 || element.rows == 0)
                return fail("AREF", "columns and rows must be positive");
            element.colrow_seen = true;
            return true;
        case R::STRING:
            if (kind != Kind::text) {
                group("STRING record outside TEXT was ignored", "element");
            } else if (element.text_seen) {
                group("duplicate STRING record was ignored", "TEXT");
            } else {
                if (record.data_type != static_cast<uint8_t>(GdsDataType::ascii))
                    group("STRING record is not an ASCII string", "TEXT");
                element.text = payload_string(record);
                element.text_seen = true;
            }
            return true;
        case R::PRESENTATION: {
            if (kind != Kind::text || size != 2 || element.anchor_seen) {
                group("unusable PRESENTATION record was ignored", "TEXT");
                return true;
            }
            if (record.data_type != static_cast<uint8_t>(GdsDataType::bit_array))
                group("PRESENTATION record is not a bit array", "TEXT");
            // Only the payload's low byte is used: bits 0–1 give the horizontal part and bits 2–3
            // the vertical part. Example: 0x06 gives horizontal 2 and vertical 1, so anchor 6.
            uint32_t horizontal = data[1] & 0x3;
            uint32_t vertical = (data[1] >> 2) & 0x3;
            if (horizontal == 3 || vertical == 3) {
                group("out-of-range presentation anchor subfield was clamped", "TEXT");
                if (horizontal == 3) horizontal = 0;
                if (vertical == 3) vertical = 0;
            }
            element.anchor = horizontal + 4 * vertical;
            element.anchor_seen = true;
            return true;
        }
        case R::STRANS: {
            bool in_text = kind == Kind::text;
            if (!is_reference() && !in_text) {
                group("STRANS record outside a reference or TEXT was ignored", "element");
                return true;
            }
            bool bit_array = record.data_type == static_cast<uint8_t>(GdsDataType::bit_array);
            // A reference needs a 2-byte bit array. TEXT accepts another data type with a warning.
            if (size != 2 || element.strans_seen || (!in_text && !bit_array)) {
                if (in_text) {
                    group("unusable STRANS record was ignored", "TEXT");
                    return true;
                }
                return fail("transform", "invalid STRANS");
            }
            if (!bit_array) group("STRANS record is not a bit array", "TEXT");
            uint16_t bits = gdsii_u16(data);
            // Bit 15 is the x reflection. Bits 1 and 2 are the absolute flags, which are only
            // warned about.
            element.x_reflection = (bits & 0x8000) != 0;
            element.strans_seen = true;
            if ((bits & 0x0006) != 0 && !absolute_flags_warned) {
                absolute_flags_warned = true;
                sink.add_warning("absolute GDSII magnification/rotation flags were ignored");
            }
            return true;
        }
        case R::MAG:
            return handle_real_transform(true);
        case R::ANGLE:
            return handle_real_transform(false);
        case R::PROPATTR:
            if (!form(GdsDataType::int16, 2)) {
                group("unusable PROPATTR record was ignored", "current element");
                return true;
            }
            element.pending_attribute = gdsii_u16(data);
            element.attribute_pending = true;
            return true;
        case R::PROPVALUE: {
            if (!element.attribute_pending ||
                record.data_type != static_cast<uint8_t>(GdsDataType::ascii)) {
                group("unusable PROPVALUE record was ignored", "current element");
                element.attribute_pending = false;
                return true;
            }
            // Pairs stay in file order here. collect_gdsii_properties reverses them when it builds
            // the properties.
            element.properties.emplace_back(element.pending_attribute,
                                            payload_string(record));
            element.attribute_pending = false;
            return true;
        }
        case R::ENDEL:
            if (!form(GdsDataType::none, 0)) return fail("current element", "invalid ENDEL");
            return end_element();
        default:
            if (is_geometry_neutral(type)) {
                count_ignored();
                return true;
            }
            return fail("current element", "unknown or invalid geometry-bearing record");
    }
}

bool GdsReader::end_element() {
    const Kind kind = element.kind;
    const RecordTag& start = element.start;
    if (element.attribute_pending) {
        group("PROPATTR without a PROPVALUE was dropped", "current element");
        element.attribute_pending = false;
    }

    bool complete;
    // References need a name and a position, AREF also needs COLROW, and every other kind needs a
    // layer, a type and a position.
    if (kind == Kind::sref)
        complete = element.target_seen && element.xy_seen;
    else if (kind == Kind::aref)
        complete = element.target_seen && element.xy_seen && element.colrow_seen;
    else
        complete = element.layer_seen && element.type_seen && element.xy_seen;
    const bool is_label = kind == Kind::text || kind == Kind::node || kind == Kind::textnode;
    if (!complete) {
        // A label missing required fields is skipped with a warning. Any other kind stops the
        // read.
        if (!is_label) return fail(start, "element", "missing required element field");
        add_grouped_warning("label without a layer, type, or position was skipped", start,
                            "element");
        element.reset();
        return true;
    }
    if (kind == Kind::text && !element.text_seen)
        add_grouped_warning("element without a STRING was kept empty", start, "TEXT");

    const auto& points = element.points;
    switch (kind) {
        case Kind::boundary:
        case Kind::box: {
            // The last point is held apart (see GdsElement).
            const LayoutPoint& first = points.empty() ? element.held_point : points.front();
            if (first != element.held_point)
                return fail(start, "area element", "polygon is not closed");
            // points leaves out the closing point, so a BOX of 5 pairs holds 4 here.
            if (kind == Kind::box && points.size() + 1 != 5)
                return fail(start, "BOX", "BOX must contain 5 points");
            break;
        }
        case Kind::sref:
            if (points.size() != 1)
                return fail(start, "element", "element must contain exactly 1 point");
            break;
        case Kind::aref:
            // The three points are the origin, the end of the columns and the end of the rows.
            if (points.size() != 3)
                return fail(start, "AREF", "AREF must contain exactly 3 control points");
            break;
        case Kind::text:
            if (points.size() > 1)
                add_grouped_warning("element with several points became one label per point",
                                    start, "TEXT");
            break;
        case Kind::path: {
            bool has_extension = element.begin_extension_seen || element.end_extension_seen;
            // PATHTYPE 4 and the extension records must come together: each one without the other
            // fails.
            if (element.path_type == 4 &&
                !(element.begin_extension_seen && element.end_extension_seen))
                return fail(start, "PATH", "PATHTYPE 4 requires BGNEXTN and ENDEXTN");
            if (element.path_type != 4 && has_extension)
                return fail(start, "PATH", "path extensions require PATHTYPE 4");
            break;
        }
        default:
            break;
    }

    if (!send_element()) {
        // The sink's message is copied before restate_error replaces it with a version that names
        // the element's start record.
        std::string message = error.message;
        restate_error(error, format_message(start, "element conversion", message));
        return false;
    }
    element.reset();
    return true;
}

bool GdsReader::send_element() {
    const LayoutRepetition single;
    // Null properties when the element had no pairs.
    std::shared_ptr<Properties> properties =
        element.properties.empty() ? nullptr : collect_gdsii_properties(element.properties);
    const Layer layer{element.layer, element.type};
    const uint64_t position = element.start.position;
    bool ok = true;
    switch (element.kind) {
        case Kind::boundary:
        case Kind::box:
            // The closing point is the held one, left out.
            ok = sink.polygon(cell, element.kind == Kind::box, layer, element.points, single,
                              properties, position);
            break;
        case Kind::path:
            ok = sink.path(cell, layer, element.points, static_cast<int64_t>(element.width),
                           element.width_nonnegative, static_cast<int32_t>(element.path_type),
                           {element.begin_extension, element.end_extension}, single, properties,
                           position);
            break;
        case Kind::text:
            ok = sink.label(cell, layer, element.points, element.text,
                            static_cast<int32_t>(element.anchor), element.rotation,
                            element.magnification, element.x_reflection, single, properties,
                            position);
            break;
        case Kind::node:
        case Kind::textnode:
            // NODE and TEXTNODE become empty labels with anchor 0 and no transform.
            ok = sink.label(cell, layer, element.points, std::string(), 0, 0.0, 1.0, false, single,
                            properties, position);
            break;
        case Kind::sref:
        case Kind::aref: {
            ReferenceEvent event;
            event.cell = cell;
            // The target is moved out. reset clears the moved-from string afterwards.
            event.target = std::move(element.target);
            event.origin = element.points[0];
            if (element.kind == Kind::aref) {
                LayoutRepetition& repetition = event.repetition;
                repetition.kind = LayoutRepetition::lattice;
                repetition.columns = element.columns;
                repetition.rows = element.rows;
                const LayoutPoint& o = element.points[0];
                // The vectors span the whole lattice and are divided by the counts. Example:
                // origin (0,0), column point (300,0) and 3 columns give a pitch of 100.
                repetition.column_vector = element.points[1] - o;
                repetition.row_vector = element.points[2] - o;
                repetition.column_divisor = element.columns;
                repetition.row_divisor = element.rows;
                // Only rotations that are multiples of 90 degrees keep the lattice regular.
                repetition.regular = is_quarter_turn(element.rotation);
            }
            event.rotation = element.rotation;
            event.magnification = element.magnification;
            event.x_reflection = element.x_reflection;
            event.source = element.kind == Kind::aref ? ReferenceEvent::gdsii_aref
                                                      : ReferenceEvent::gdsii_sref;
            event.properties = properties;
            event.position = position;
            ok = sink.reference(event);
            break;
        }
        case Kind::none:
            break;
    }
    // A sink may return true and still have stored an error.
    return ok && error.level < 2;
}

bool GdsReader::finish_library() {
    // Reads what follows ENDLIB in 4096-byte blocks. Zero bytes are skipped, and the first nonzero
    // byte ends the scan with one warning.
    uint8_t block[4096];
    for (;;) {
        uint64_t block_start = stream.position();
        uint64_t delivered = 0;
        if (!stream.read_some(block, sizeof block, delivered, error)) return false;
        if (delivered == 0) break;
        uint64_t index = 0;
        while (index < delivered && block[index] == 0) ++index;
        if (index < delivered) {
            sink.add_warning(path + ": nonzero trailing tape data at byte " +
                             std::to_string(block_start + index) +
                             " was ignored; only the first library was read");
            break;
        }
    }
    if (!ignored.empty()) {
        std::string summary = "ignored geometry-neutral GDSII records:";
        // The summary lists each ignored type by name with its count, ordered by type code.
        for (const auto& [type, count] : ignored) {
            summary += ' ';
            summary += gdsii_record_name(type);
            summary += '=';
            summary += std::to_string(count);
        }
        sink.add_warning(std::move(summary));
    }
    for (const auto& [text, warning] : grouped) {
        std::string message = format_message(warning.record, warning.context, text);
        // A count is added only when the same text occurred more than once.
        if (warning.count >= 2) message += " (" + std::to_string(warning.count) + " occurrences)";
        sink.add_warning(std::move(message));
    }
    return true;
}

}  // namespace

// Public entry to the grid check used by handle_units.
bool gdsii_unit_fits_grid(const ExactRational& scale, int64_t grid) {
    return gdsii_unit_fits_grid_impl(scale, grid);
}

bool read_gdsii(InputStream& stream, const std::string& path,
                std::shared_ptr<Properties>& library_properties, detail::EventSink& sink,
                ErrorHandler& error) {
    // The reader lives only for this call, and its references to the arguments end with it.
    GdsReader reader(stream, path, library_properties, sink, error);
    return reader.run();
}

}  // namespace ostra::layout
