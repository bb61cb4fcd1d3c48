#pragma once

#include "core/error_handler.hpp"
#include "core/vector.hpp"
#include "layout/exact_rational.hpp"
#include "layout/gdsii_record.hpp"
#include "layout/stream.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostra::layout {

// Broken-down local time as written into BGNLIB and BGNSTR.
struct GdsTimestamp {
    int32_t year = 0;  // years since 1900, the raw value
    int32_t month = 0;  // counted from 0
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
};

// The current local time; all zero when it is unavailable.
GdsTimestamp gdsii_local_time();

// Output state of one GDSII export: records are assembled in a 64 KiB byte queue that is written to
// the stream when full (a record may straddle a flush). Every operation returns false after an
// error was stored; the stream's byte count gives the positions of write failures.
struct gdsii_record_buffer {
    gdsii_record_buffer(OutputStream& stream, ErrorHandler& error);

    // Writes the buffered bytes (context names what did not fit) and empties the buffer.
    bool flush(std::string_view context);

    // Refuses payloads longer than 65531 bytes or of odd length.
    bool write_record_header(GdsRecordType type, GdsDataType data_type, uint64_t payload_length);
    bool write_empty_record(GdsRecordType type);
    bool write_i32_record(GdsRecordType type, int32_t value);
    // A two-byte integer below 65536, else a four-byte integer.
    bool write_int_record(GdsRecordType type, uint32_t value);
    // The text's bytes, with one NUL byte appended when its length is odd.
    bool write_string_record(GdsRecordType type, const std::string& text);
    // Twelve two-byte values: the stored timestamp twice.
    bool write_timestamp_record(GdsRecordType type);
    // One 8-byte real; a value that is not finite fails with "<context> is not finite".
    bool write_real_record(GdsRecordType type, double value, std::string_view context);
    // One 8-byte real from an exact value.
    bool write_exact_real(const ExactRational& value, std::string_view context);

    bool put_u16(uint16_t value, std::string_view context);
    bool put_i32(int32_t value, std::string_view context);
    bool put_u64(uint64_t value, std::string_view context);
    bool put_bytes(const uint8_t* bytes, uint64_t count, std::string_view context);
    // Big-endian 32-bit values, x and y of points in turn. When the buffer fills up, it is flushed
    // with the context of the value that did not fit, exactly as one put_i32 per value would.
    bool put_i32_points(const int32_t* values, uint64_t count, std::string_view x_context,
                        std::string_view y_context);

    OutputStream& stream;
    ErrorHandler& error;
    GdsTimestamp timestamp;
    std::array<uint8_t, 65536> buffer{};
    uint32_t fill = 0;
    // Scratch space of the element writers (coordinates in grid steps, and a ring of points in
    // database units), kept between elements.
    std::vector<int32_t> steps;
    std::vector<Vector2i> ring;

private:
    bool reserve(uint32_t count, std::string_view context);
};

}  // namespace ostra::layout
