#pragma once

#include "core/error_handler.hpp"
#include "layout/stream.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace ostra::layout {

// GDSII record types in the standard's numbering; any other byte value may occur in a file.
enum class GdsRecordType : uint8_t {
    HEADER = 0x00, BGNLIB, LIBNAME, UNITS, ENDLIB, BGNSTR, STRNAME, ENDSTR,
    BOUNDARY = 0x08, PATH, SREF, AREF, TEXT, LAYER, DATATYPE, WIDTH,
    XY = 0x10, ENDEL, SNAME, COLROW, TEXTNODE, NODE, TEXTTYPE, PRESENTATION,
    SPACING = 0x18, STRING, STRANS, MAG, ANGLE, UINTEGER, USTRING, REFLIBS,
    FONTS = 0x20, PATHTYPE, GENERATIONS, ATTRTABLE, STYPTABLE, STRTYPE, ELFLAGS, ELKEY,
    LINKTYPE = 0x28, LINKKEYS, NODETYPE, PROPATTR, PROPVALUE, BOX, BOXTYPE, PLEX,
    BGNEXTN = 0x30, ENDEXTN, TAPENUM, TAPECODE, STRCLASS, RESERVED, FORMAT, MASK,
    ENDMASKS = 0x38, LIBDIRSIZE, SRFNAME, LIBSECUR,
};

// GDSII data types of the record header.
enum class GdsDataType : uint8_t {
    none = 0, bit_array = 1, int16 = 2, int32 = 3, real32 = 4, real64 = 5, ascii = 6,
};

// One record as read. The payload lies in the stream's look-ahead when the whole record was
// there (valid until the stream is read again), else in storage, reused from record to record.
struct GdsRecord {
    uint16_t length = 0;  // total length, header included
    GdsRecordType type = GdsRecordType::HEADER;
    uint8_t data_type = 0;
    uint64_t position = 0;  // byte position of the first header byte
    const uint8_t* payload = nullptr;
    uint32_t payload_size = 0;
    std::vector<uint8_t> storage;
};

// The standard name of a record type, or "0x" and the type in lower-case hexadecimal beyond 59.
std::string gdsii_record_name(uint8_t type);
inline std::string gdsii_record_name(GdsRecordType type) {
    return gdsii_record_name(static_cast<uint8_t>(type));
}

// Reads and checks a 4-byte record header (length, type, data type against the payload size).
bool read_gdsii_record_header(InputStream& stream, GdsRecord& record, ErrorHandler& error);

// Reads a header and its payload. A payload cut short is reported as
// "GDSII record 0x<type> payload at byte <position + 4>: truncated input".
bool read_gdsii_record(InputStream& stream, GdsRecord& record, ErrorHandler& error);

// Big-endian payload values.
inline uint16_t gdsii_u16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t gdsii_u32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline int32_t gdsii_i32(const uint8_t* p) { return static_cast<int32_t>(gdsii_u32(p)); }
inline uint64_t gdsii_u64(const uint8_t* p) {
    return (uint64_t(gdsii_u32(p)) << 32) | gdsii_u32(p + 4);
}

}  // namespace ostra::layout
