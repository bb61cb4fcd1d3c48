/*
 * Reads GDSII records, each a 4-byte big-endian header (total length, record type, data type)
 * followed by a payload, and checks that the payload size suits the data type. read_gdsii_record
 * takes a record straight from the stream's look-ahead when all of it is buffered and only moves
 * past it. Otherwise it reads the header through read_gdsii_record_header and copies the payload
 * into the record's own storage. Names for messages come from a table indexed by the type byte.
 */
#include "layout/gdsii_record.hpp"

#include <array>
#include <cstdio>

namespace ostra::layout {

namespace {

// Indexed by the type byte in the order of GdsRecordType, so entry 0x10 is XY.
constexpr std::array<const char*, 60> record_names = {
    "HEADER",     "BGNLIB",    "LIBNAME",  "UNITS",      "ENDLIB",    "BGNSTR",
    "STRNAME",    "ENDSTR",    "BOUNDARY", "PATH",       "SREF",      "AREF",
    "TEXT",       "LAYER",     "DATATYPE", "WIDTH",      "XY",        "ENDEL",
    "SNAME",      "COLROW",    "TEXTNODE", "NODE",       "TEXTTYPE",  "PRESENTATION",
    "SPACING",    "STRING",    "STRANS",   "MAG",        "ANGLE",     "UINTEGER",
    "USTRING",    "REFLIBS",   "FONTS",    "PATHTYPE",   "GENERATIONS", "ATTRTABLE",
    "STYPTABLE",  "STRTYPE",   "ELFLAGS",  "ELKEY",      "LINKTYPE",  "LINKKEYS",
    "NODETYPE",   "PROPATTR",  "PROPVALUE", "BOX",       "BOXTYPE",   "PLEX",
    "BGNEXTN",    "ENDEXTN",   "TAPENUM",  "TAPECODE",   "STRCLASS",  "RESERVED",
    "FORMAT",     "MASK",      "ENDMASKS", "LIBDIRSIZE", "SRFNAME",   "LIBSECUR",
};

std::string hex_byte(uint8_t value) {
    char text[8];
    // Lower-case hexadecimal without padding: 5 prints as "5", 0x3b as "3b".
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

// Data type 0 has no payload, 1 exactly 2 bytes, 2 and 6 an even count, 3 and 4 multiples of 4, 5
// multiples of 8; any data type above 6 is refused.
bool payload_fits_data_type(uint8_t data_type, uint32_t payload) {
    switch (data_type) {
        case 0: return payload == 0;
        case 1: return payload == 2;
        case 2: return payload % 2 == 0;
        case 3:
        case 4: return payload % 4 == 0;
        case 5: return payload % 8 == 0;
        case 6: return payload % 2 == 0;
        default: return false;
    }
}

}  // namespace

std::string gdsii_record_name(uint8_t type) {
    if (type < record_names.size()) return record_names[type];
    return "0x" + hex_byte(type);
}

bool read_gdsii_record_header(InputStream& stream, GdsRecord& record, ErrorHandler& error) {
    // Taken before the read, so messages point at the first header byte.
    record.position = stream.position();
    uint8_t header[4];
    if (!stream.read_exact(header, 4, error, "GDSII record header")) return false;
    record.length = gdsii_u16(header);
    record.type = static_cast<GdsRecordType>(header[2]);
    record.data_type = header[3];
    // The length counts the 4 header bytes, so less than 4 is impossible; refusing odd lengths
    // caps a record at 65534 bytes.
    if (record.length < 4 || record.length % 2 != 0) {
        report_layout_error(error, record.position, "GDSII record header", "invalid record length");
        return false;
    }
    if (!payload_fits_data_type(record.data_type, record.length - 4u)) {
        report_layout_error(error, record.position, "GDSII record header",
                            "invalid data type or payload size");
        return false;
    }
    return true;
}

bool read_gdsii_record(InputStream& stream, GdsRecord& record, ErrorHandler& error) {
    // A sound record that lies whole in the look-ahead is used where it lies; everything else,
    // failures included, takes the reads below.
    if (stream.lookahead_size() >= 4) {
        const uint8_t* bytes = stream.lookahead_data();
        const uint16_t length = gdsii_u16(bytes);
        // The same checks as read_gdsii_record_header. A record that fails them, or runs past the
        // buffered bytes, goes to the reads below, which report the error or fetch the rest.
        if (length >= 4 && length % 2 == 0 && length <= stream.lookahead_size() &&
            payload_fits_data_type(bytes[3], length - 4u)) {
            record.position = stream.position();
            record.length = length;
            record.type = static_cast<GdsRecordType>(bytes[2]);
            record.data_type = bytes[3];
            record.payload = bytes + 4;
            record.payload_size = length - 4u;
            // Consumes the whole record; the payload pointer stays valid only until the stream is
            // read again.
            stream.skip_lookahead(length);
            return true;
        }
    }
    if (!read_gdsii_record_header(stream, record, error)) return false;
    record.storage.resize(record.length - 4u);
    record.payload = record.storage.data();
    record.payload_size = record.length - 4u;
    if (stream.read_exact(record.storage.data(), record.storage.size(), error,
                          "GDSII record payload"))
        return true;
    // Only a truncation is restated, in a fresh handler naming the record type and the payload's
    // position; an XY record starting at byte 100 is reported at byte 104. Other failures keep the
    // stream's message.
    if (error.message.find("truncated input") != std::string::npos) {
        error = ErrorHandler();
        report_layout_error(error, record.position + 4,
                            "GDSII record 0x" + hex_byte(static_cast<uint8_t>(record.type)) +
                                " payload",
                            "truncated input");
    }
    return false;
}

}  // namespace ostra::layout
