/*
 * Assembles GDSII records in a fixed 64 KiB byte array, most significant byte first, and hands the
 * filled part to an OutputStream. Every put and record method first calls reserve, which flushes
 * the whole buffer when the bytes to come do not fit, so a record can be split across two stream
 * writes. write_record_header checks the record length, and the typed record writers then append
 * the payload right after it. Each failure is stored in the shared ErrorHandler and reported as
 * false, so callers chain calls with && and stop at the first error.
 */
#include "layout/gdsii_record_buffer.hpp"

#include "layout/gdsii_real.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <ctime>

namespace ostra::layout {

namespace {

// The word with its bytes in file (big-endian) order, for a store in native order.
uint32_t big_endian_word(uint32_t word) {
    // On a little-endian host the bytes are swapped, so the memcpy that follows stores them most
    // significant first: 0x01020304 lands as 01 02 03 04. On a big-endian host the word is already
    // in file order.
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(word);
    return word;
}

}  // namespace

// Stores the raw tm_year and the zero-based tm_mon, and write_timestamp_record adjusts them on
// output. When time or localtime_r fails, every field keeps its zero default.
GdsTimestamp gdsii_local_time() {
    GdsTimestamp stamp;
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (now != static_cast<std::time_t>(-1) && localtime_r(&now, &parts)) {
        stamp.year = parts.tm_year;
        stamp.month = parts.tm_mon;
        stamp.day = parts.tm_mday;
        stamp.hour = parts.tm_hour;
        stamp.minute = parts.tm_min;
        stamp.second = parts.tm_sec;
    }
    return stamp;
}

gdsii_record_buffer::gdsii_record_buffer(OutputStream& stream, ErrorHandler& error)
    : stream(stream), error(error) {}

// fill is reset before the write, so the buffer counts as empty even when the write fails. The
// context is passed on for the stream's error message.
bool gdsii_record_buffer::flush(std::string_view context) {
    if (fill == 0) return true;
    uint32_t count = fill;
    fill = 0;
    return stream.write_counted(buffer.data(), count, error, context);
}

bool gdsii_record_buffer::reserve(uint32_t count, std::string_view context) {
    // When the free room is too small, the whole buffer is flushed rather than only part of it,
    // leaving 65536 free bytes afterwards. This is enough only for counts up to the buffer size,
    // and put_bytes sends larger counts around the buffer.
    if (buffer.size() - fill >= count) return true;
    return flush(context);
}

bool gdsii_record_buffer::put_u16(uint16_t value, std::string_view context) {
    if (!reserve(2, context)) return false;
    // The high byte comes first: 0x0258 is written as 02 58.
    buffer[fill++] = static_cast<uint8_t>(value >> 8);
    buffer[fill++] = static_cast<uint8_t>(value);
    return true;
}

bool gdsii_record_buffer::put_i32(int32_t value, std::string_view context) {
    if (!reserve(4, context)) return false;
    auto bits = static_cast<uint32_t>(value);
    // The shifts are 24, 16, 8 and 0, so the two's-complement bits go out most significant byte
    // first: -1 becomes FF FF FF FF.
    for (int shift = 24; shift >= 0; shift -= 8) buffer[fill++] = static_cast<uint8_t>(bits >> shift);
    return true;
}

bool gdsii_record_buffer::put_u64(uint64_t value, std::string_view context) {
    if (!reserve(8, context)) return false;
    for (int shift = 56; shift >= 0; shift -= 8) buffer[fill++] = static_cast<uint8_t>(value >> shift);
    return true;
}

bool gdsii_record_buffer::put_bytes(const uint8_t* bytes, uint64_t count,
                                    std::string_view context) {
    // A block that fits in the buffer is queued. A larger block first flushes what is queued and
    // then goes straight to the stream, so the byte order in the file is kept.
    if (count <= buffer.size()) {
        if (!reserve(static_cast<uint32_t>(count), context)) return false;
        if (count > 0) std::memcpy(buffer.data() + fill, bytes, count);
        fill += static_cast<uint32_t>(count);
        return true;
    }
    if (!flush(context)) return false;
    return stream.write_counted(bytes, count, error, context);
}

bool gdsii_record_buffer::put_i32_points(const int32_t* values, uint64_t count,
                                          std::string_view x_context,
                                          std::string_view y_context) {
    uint64_t done = 0;
    while (done < count) {
        // room is counted in whole 4-byte words: with fill at 65534 it is 0, and the buffer is
        // flushed before anything more is copied.
        uint64_t room = (buffer.size() - fill) / 4;
        if (room == 0) {
            // Values alternate x and y, so an even done means the value that did not fit is an x
            // coordinate.
            if (!flush(done % 2 == 0 ? x_context : y_context)) return false;
            continue;
        }
        // Copies as many words as fit, at most the rest of the values, and then loops back to
        // flush when the buffer is full.
        const uint64_t n = std::min(room, count - done);
        uint8_t* target = buffer.data() + fill;
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t word = big_endian_word(static_cast<uint32_t>(values[done + i]));
            std::memcpy(target + 4 * i, &word, 4);
        }
        fill += static_cast<uint32_t>(4 * n);
        done += n;
    }
    return true;
}

bool gdsii_record_buffer::write_record_header(GdsRecordType type, GdsDataType data_type,
                                              uint64_t payload_length) {
    // The 16-bit length field also counts the 4 header bytes, so the payload can be at most 65531
    // bytes, and GDSII records must have an even length. The check runs before anything is
    // written, so a rejected record leaves no bytes behind.
    if (payload_length > 65531 || payload_length % 2 != 0) {
        error.set_error("GDSII record payload exceeds the 16-bit record length");
        return false;
    }
    if (!reserve(4, "GDSII record header")) return false;
    // For a 4-byte payload the length written is 8.
    auto length = static_cast<uint16_t>(payload_length + 4);
    buffer[fill++] = static_cast<uint8_t>(length >> 8);
    buffer[fill++] = static_cast<uint8_t>(length);
    buffer[fill++] = static_cast<uint8_t>(type);
    buffer[fill++] = static_cast<uint8_t>(data_type);
    return true;
}

bool gdsii_record_buffer::write_empty_record(GdsRecordType type) {
    return write_record_header(type, GdsDataType::none, 0);
}

bool gdsii_record_buffer::write_i32_record(GdsRecordType type, int32_t value) {
    return write_record_header(type, GdsDataType::int32, 4) &&
           put_i32(value, "GDSII 32-bit record");
}

bool gdsii_record_buffer::write_int_record(GdsRecordType type, uint32_t value) {
    // The two-byte form is chosen from the value alone, and the data type in the header says which
    // size follows.
    if (value < 65536)
        return write_record_header(type, GdsDataType::int16, 2) &&
               put_u16(static_cast<uint16_t>(value), "GDSII 16-bit record");
    return write_i32_record(type, static_cast<int32_t>(value));
}

bool gdsii_record_buffer::write_string_record(GdsRecordType type, const std::string& text) {
    // An odd length is rounded up to even: 5 bytes of text give a payload of 6.
    uint64_t padded = text.size() + text.size() % 2;
    if (!write_record_header(type, GdsDataType::ascii, padded)) return false;
    if (!put_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "GDSII string"))
        return false;
    // When the length is even, no padding is needed and nothing follows the text.
    if (padded == text.size()) return true;
    const uint8_t nul = 0;
    return put_bytes(&nul, 1, "GDSII string");
}

bool gdsii_record_buffer::write_timestamp_record(GdsRecordType type) {
    if (!write_record_header(type, GdsDataType::int16, 24)) return false;
    // The month goes from zero-based to one-based; the year stays the raw count of years since
    // 1900.
    const int32_t values[6] = {timestamp.year,   timestamp.month + 1, timestamp.day,
                               timestamp.hour,   timestamp.minute,    timestamp.second};
    // The same six values are written twice, which fills the 24-byte payload (12 values of 2
    // bytes).
    for (int copy = 0; copy < 2; ++copy)
        for (int32_t value : values)
            if (!put_u16(static_cast<uint16_t>(value), "GDSII timestamp")) return false;
    return true;
}

bool gdsii_record_buffer::write_exact_real(const ExactRational& value,
                                           std::string_view context) {
    uint64_t word = 0;
    // encode_gdsii_real stores its own error, and nothing is written when it fails.
    if (!encode_gdsii_real(value, word, error)) return false;
    return put_u64(word, context);
}

bool gdsii_record_buffer::write_real_record(GdsRecordType type, double value,
                                            std::string_view context) {
    // The value is checked before anything else, so a value that is not finite writes no header.
    if (!std::isfinite(value)) {
        error.set_error(std::string(context) + " is not finite");
        return false;
    }
    ExactRational exact;
    if (!double_to_rational(value, exact, error, std::string(context))) return false;
    // The header goes out only after the exact conversion has worked, so a failed conversion
    // leaves no partial record.
    return write_record_header(type, GdsDataType::real64, 8) &&
           write_exact_real(exact, "GDSII real value");
}

}  // namespace ostra::layout
