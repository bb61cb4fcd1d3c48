#pragma once

#include "core/error_handler.hpp"
#include "layout/exact_rational.hpp"
#include "layout/stream.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace ostra::layout {

// A decoded OASIS delta, exact: either component may reach ±(2^64 − 1).
struct ExactDelta {
    BigInt x = 0;
    BigInt y = 0;

    bool operator==(const ExactDelta&) const = default;
};

// A decoded OASIS delta in 128-bit integers: exact for every delta, since each component's
// magnitude is below 2^64. Point lists sum up to their bounded count of them without overflow.
struct WideDelta {
    __int128 x = 0;
    __int128 y = 0;
};

// Bytes an encoded integer may occupy before the reader gives up.
constexpr uint64_t oasis_integer_byte_bound = 1024;

// The general route of read_oasis_varint, byte by byte through the stream: integers that
// straddle the look-ahead's end, run past 64 bits or fail.
bool read_oasis_varint_slowly(InputStream& stream, unsigned k, uint8_t& flags, uint64_t& value,
                              ErrorHandler& error, std::string_view context);

// Unsigned integer of 7-bit groups, least significant first, whose first byte carries k (0 to 4)
// flag bits in its low bits. Errors are positioned at the integer's first byte.
inline bool read_oasis_varint(InputStream& stream, unsigned k, uint8_t& flags, uint64_t& value,
                              ErrorHandler& error, std::string_view context) {
    // Common case, inline: the whole integer, within 64 bits, is in the look-ahead.
    const uint8_t* bytes = stream.lookahead_data();
    const uint64_t available = std::min<uint64_t>(stream.lookahead_size(), 9);
    uint64_t fast = 0;
    for (uint64_t i = 0; i < available; ++i) {
        fast |= static_cast<uint64_t>(bytes[i] & 0x7F) << (7 * i);
        if (!(bytes[i] & 0x80)) {
            flags = static_cast<uint8_t>(bytes[0] & ((1u << k) - 1));
            value = fast >> k;
            stream.skip_lookahead(i + 1);
            return true;
        }
    }
    return read_oasis_varint_slowly(stream, k, flags, value, error, context);
}

// Unsigned integer without flag bits.
bool read_oasis_unsigned(InputStream& stream, uint64_t& value, ErrorHandler& error,
                         std::string_view context);

// Signed integer (sign in bit 0). On failure value is unchanged.
bool read_oasis_signed(InputStream& stream, int64_t& value, ErrorHandler& error,
                       std::string_view context);

// Length-prefixed byte string of at most bound bytes; the length is checked before any payload
// byte is read.
bool read_oasis_string(InputStream& stream, std::vector<uint8_t>& value, uint64_t bound,
                       ErrorHandler& error, std::string_view context);

// 1-delta: a signed integer; the caller knows its axis.
bool read_oasis_1delta(InputStream& stream, int64_t& value, ErrorHandler& error);

// 2-delta (east, north, west, south).
bool read_oasis_2delta(InputStream& stream, ExactDelta& value, ErrorHandler& error);
bool read_oasis_2delta(InputStream& stream, WideDelta& value, ErrorHandler& error);

// 3-delta (the four axis directions and the four diagonals).
bool read_oasis_3delta(InputStream& stream, ExactDelta& value, ErrorHandler& error);
bool read_oasis_3delta(InputStream& stream, WideDelta& value, ErrorHandler& error);

// g-delta in either form; the form bit is peeked through the stream's look-ahead.
bool read_oasis_gdelta(InputStream& stream, ExactDelta& value, ErrorHandler& error);
bool read_oasis_gdelta(InputStream& stream, WideDelta& value, ErrorHandler& error);

// Encodes value with k flag bits into bytes (at most 10) and returns their number.
inline unsigned encode_oasis_varint(uint64_t value, unsigned k, uint8_t flags, uint8_t* bytes) {
    const unsigned first_bits = 7 - k;
    bytes[0] = static_cast<uint8_t>((flags & ((1u << k) - 1)) |
                                    ((value & ((uint64_t(1) << first_bits) - 1)) << k));
    uint64_t rest = value >> first_bits;
    unsigned n = 1;
    while (rest != 0) {
        bytes[n - 1] |= 0x80;
        bytes[n++] = static_cast<uint8_t>(rest & 0x7F);
        rest >>= 7;
    }
    return n;
}

// Encodes a signed integer (the magnitude with k = 1 and the sign as flag) into bytes (at most
// 10) and returns their number.
inline unsigned encode_oasis_signed(int64_t value, uint8_t* bytes) {
    const uint64_t magnitude = value < 0 ? uint64_t(0) - static_cast<uint64_t>(value)
                                         : static_cast<uint64_t>(value);
    return encode_oasis_varint(magnitude, 1, value < 0 ? 1 : 0, bytes);
}

// Encodes the g-delta of a 64-bit delta into bytes (at most 20) and returns their number: one
// integer for an octangular delta, two otherwise.
inline unsigned encode_oasis_gdelta(int64_t x, int64_t y, uint8_t* bytes) {
    const uint64_t ax = x < 0 ? uint64_t(0) - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
    const uint64_t ay = y < 0 ? uint64_t(0) - static_cast<uint64_t>(y) : static_cast<uint64_t>(y);
    int direction = -1;
    if (y == 0)
        direction = x >= 0 ? 0 : 2;
    else if (x == 0)
        direction = y > 0 ? 1 : 3;
    else if (ax == ay)
        direction = x > 0 ? (y > 0 ? 4 : 7) : (y > 0 ? 5 : 6);
    if (direction >= 0)
        return encode_oasis_varint(x == 0 ? ay : ax, 4, static_cast<uint8_t>(direction * 2), bytes);
    const unsigned n = encode_oasis_varint(ax, 2, x < 0 ? 3 : 1, bytes);
    return n + encode_oasis_varint(ay, 1, y < 0 ? 1 : 0, bytes + n);
}

// Writes value with k flag bits in one write; the byte count grows by the bytes written.
bool write_oasis_varint(OutputStream& stream, uint64_t value, unsigned k, uint8_t flags,
                        ErrorHandler& error, std::string_view context);

// Unsigned integer without flag bits.
inline bool write_oasis_unsigned(OutputStream& stream, uint64_t value, ErrorHandler& error,
                                 std::string_view context) {
    return write_oasis_varint(stream, value, 0, 0, error, context);
}

// Signed integer: the magnitude with k = 1 and the sign as flag.
bool write_oasis_signed(OutputStream& stream, int64_t value, ErrorHandler& error,
                        std::string_view context);

// Length-prefixed byte string.
bool write_oasis_string(OutputStream& stream, const std::string& value, ErrorHandler& error,
                        std::string_view context);

// g-delta: one integer for octangular deltas whose magnitude fits 64 bits, two otherwise;
// components beyond 64 bits of magnitude fail with "delta magnitude exceeds supported range".
bool write_oasis_gdelta(OutputStream& stream, const ExactDelta& value, ErrorHandler& error);

// g-delta of a 64-bit delta, which always fits one of the two forms.
bool write_oasis_gdelta(OutputStream& stream, int64_t x, int64_t y, ErrorHandler& error);

// The move of direction code 0 to 7 (east, north, west, south, northeast, northwest, southwest,
// southeast) by magnitude.
ExactDelta oasis_direction_delta(unsigned direction, uint64_t magnitude);
WideDelta oasis_direction_wide_delta(unsigned direction, uint64_t magnitude);

// The exact value of a 128-bit integer.
BigInt exact_integer(__int128 value);

}  // namespace ostra::layout
