/*
 * Encodes and decodes OASIS integers: unsigned varints of 7-bit groups with k flag bits in the
 * first byte, signed integers with the sign as flag, length-prefixed strings, and 2-, 3- and
 * g-deltas. Delta readers decode into 128-bit WideDelta values, and the ExactDelta overloads widen
 * those through exact_integer. Readers note the stream position before reading, so their errors
 * point at the first byte of the failing item. Writers encode into a small stack buffer and pass
 * it to write_counted; a g-delta is one integer for octangular moves and two otherwise.
 */
#include "layout/oasis_integer.hpp"

#include <algorithm>
#include <limits>

namespace ostra::layout {

namespace {

constexpr const char* gdelta_context = "OASIS general delta";
// Most bytes read_oasis_string adds to its buffer per read, so memory grows only with what the
// input really delivers.
constexpr uint64_t string_chunk = 65536;

// Whether a nonnegative BigInt can be cast to uint64_t; the g-delta writer checks magnitudes with
// it before encoding.
bool fits_u64(const BigInt& magnitude) {
    return magnitude <= BigInt(std::numeric_limits<uint64_t>::max());
}

// The low k bits of the first byte are the direction code: k = 2 gives codes 0 to 3 (axis moves),
// k = 3 gives 0 to 7 including the diagonals.
bool read_delta(InputStream& stream, unsigned k, WideDelta& value, ErrorHandler& error,
                std::string_view context) {
    uint8_t direction = 0;
    uint64_t magnitude = 0;
    if (!read_oasis_varint(stream, k, direction, magnitude, error, context)) return false;
    value = oasis_direction_wide_delta(direction, magnitude);
    return true;
}

ExactDelta to_exact(const WideDelta& value) {
    return {exact_integer(value.x), exact_integer(value.y)};
}

// Reads a delta with the 128-bit `read` and widens it to exact integers.
bool read_exact(InputStream& stream, ExactDelta& value, ErrorHandler& error,
                bool (*read)(InputStream&, WideDelta&, ErrorHandler&)) {
    WideDelta wide;
    if (!read(stream, wide, error)) return false;
    value = to_exact(wide);
    return true;
}

}  // namespace

// BigInt is built from the two 64-bit halves of the magnitude; the negation is done in unsigned
// 128-bit arithmetic, so the most negative value yields its magnitude without overflow. Example:
// -(2^64 + 5) gives high half 1 and low half 5, so (1 << 64) + 5, then negated.
BigInt exact_integer(__int128 value) {
    const unsigned __int128 magnitude =
        value < 0 ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
    BigInt result = static_cast<uint64_t>(magnitude >> 64);
    result <<= 64;
    result += static_cast<uint64_t>(magnitude);
    if (value < 0) result = -result;
    return result;
}

WideDelta oasis_direction_wide_delta(unsigned direction, uint64_t magnitude) {
    // Widened before negating: a magnitude up to 2^64 − 1 has no negative in int64_t, but in
    // __int128 -m is exact.
    const __int128 m = magnitude;
    const __int128 n = -m;
    // Only the low three bits count, so code 7 (southeast) is the default branch.
    switch (direction & 7) {
        case 0: return {m, 0};
        case 1: return {0, m};
        case 2: return {n, 0};
        case 3: return {0, n};
        case 4: return {m, m};
        case 5: return {n, m};
        case 6: return {n, n};
        default: return {m, n};
    }
}

ExactDelta oasis_direction_delta(unsigned direction, uint64_t magnitude) {
    return to_exact(oasis_direction_wide_delta(direction, magnitude));
}

// Example with k = 1 and bytes 0x85 0x01: the first byte gives flag 1 and value bits 0b10 = 2, and
// its top bit continues; the next group 1 lands at shift 7 − 1 = 6, adding 64, for 66.
bool read_oasis_varint_slowly(InputStream& stream, unsigned k, uint8_t& flags, uint64_t& value,
                              ErrorHandler& error, std::string_view context) {
    uint64_t start = stream.position();
    uint8_t byte = 0;
    if (!stream.read_exact(&byte, 1, error, context)) return false;
    uint8_t flag_bits = static_cast<uint8_t>(byte & ((1u << k) - 1));
    uint64_t result = static_cast<uint64_t>(byte & 0x7F) >> k;
    uint64_t count = 1;
    while (byte & 0x80) {
        // Runs of continuation bytes are cut off at the byte bound, even when all their groups are
        // zero.
        if (count >= oasis_integer_byte_bound) {
            report_layout_error(error, start, context, "integer encoding exceeds configured bound");
            return false;
        }
        if (!stream.read_exact(&byte, 1, error, context)) return false;
        uint64_t payload = byte & 0x7F;
        uint64_t shift = 7 * count - k;
        ++count;
        // Groups lying wholly above bit 63 are accepted only when zero, so padded encodings still
        // decode while any real bit there is an overflow.
        if (shift > 63) {
            if (payload != 0) {
                report_layout_error(error, start, context, "integer overflow");
                return false;
            }
            continue;
        }
        // Checks that payload << shift keeps every bit; earlier groups only fill bits below shift,
        // so the addition that follows cannot carry.
        if (payload > (std::numeric_limits<uint64_t>::max() >> shift)) {
            report_layout_error(error, start, context, "integer overflow");
            return false;
        }
        result += payload << shift;
    }
    // flags and value are written only on success.
    flags = flag_bits;
    value = result;
    return true;
}

bool read_oasis_unsigned(InputStream& stream, uint64_t& value, ErrorHandler& error,
                         std::string_view context) {
    uint8_t flags = 0;
    return read_oasis_varint(stream, 0, flags, value, error, context);
}

bool read_oasis_signed(InputStream& stream, int64_t& value, ErrorHandler& error,
                       std::string_view context) {
    uint64_t start = stream.position();
    uint8_t sign = 0;
    uint64_t magnitude = 0;
    if (!read_oasis_varint(stream, 1, sign, magnitude, error, context)) return false;
    // Negative magnitudes may reach 2^63, which maps to INT64_MIN because negating it as int64_t
    // would overflow; positive ones must stay below 2^63. A set sign with magnitude 0 reads as 0.
    constexpr uint64_t limit = uint64_t(1) << 63;
    if (sign) {
        if (magnitude > limit) {
            report_layout_error(error, start, context, "negative value exceeds int64 range");
            return false;
        }
        value = magnitude == limit ? std::numeric_limits<int64_t>::min()
                                   : -static_cast<int64_t>(magnitude);
    } else {
        if (magnitude >= limit) {
            report_layout_error(error, start, context, "positive value exceeds int64 range");
            return false;
        }
        value = static_cast<int64_t>(magnitude);
    }
    return true;
}

bool read_oasis_string(InputStream& stream, std::vector<uint8_t>& value, uint64_t bound,
                       ErrorHandler& error, std::string_view context) {
    uint64_t start = stream.position();
    uint64_t length = 0;
    if (!read_oasis_unsigned(stream, length, error, std::string(context) + " length")) return false;
    if (length > bound) {
        report_layout_error(error, start, context, "length exceeds configured bound");
        return false;
    }
    // Grown chunk by chunk, so that a huge length in a truncated file costs no more memory than
    // the bytes that are really there.
    uint64_t payload_start = stream.position();
    value.clear();
    // Example: a length of 150000 with 10 bytes left: the buffer grows to 65536, read_some
    // delivers 10 and it shrinks to 10; the next round gets 0 bytes and reports truncation.
    while (value.size() < length) {
        uint64_t done = value.size();
        uint64_t want = std::min<uint64_t>(length - done, string_chunk);
        value.resize(done + want);
        uint64_t got = 0;
        if (!stream.read_some(value.data() + done, want, got, error)) return false;
        value.resize(done + got);
        if (got == 0) {
            report_layout_error(error, payload_start, context, "truncated input");
            return false;
        }
    }
    return true;
}

bool read_oasis_1delta(InputStream& stream, int64_t& value, ErrorHandler& error) {
    return read_oasis_signed(stream, value, error, "OASIS 1-delta");
}

bool read_oasis_2delta(InputStream& stream, WideDelta& value, ErrorHandler& error) {
    return read_delta(stream, 2, value, error, "OASIS 2-delta");
}

bool read_oasis_3delta(InputStream& stream, WideDelta& value, ErrorHandler& error) {
    return read_delta(stream, 3, value, error, "OASIS 3-delta");
}

bool read_oasis_gdelta(InputStream& stream, WideDelta& value, ErrorHandler& error) {
    uint64_t start = stream.position();
    // The form is chosen by bit 0 of the first byte, so that byte is peeked without consuming it;
    // an empty look-ahead is refilled with at least one byte or reported as truncated.
    if (stream.lookahead_size() == 0) {
        uint64_t delivered = 0;
        if (!stream.peek_more(1, delivered, error)) return false;
        if (delivered == 0) {
            report_layout_error(error, start, gdelta_context, "truncated input");
            return false;
        }
    }
    // Bit 0 clear: one integer with k = 4, bit 0 being the form bit and bits 1 to 3 the direction
    // code, hence flags >> 1.
    if ((stream.lookahead_data()[0] & 1) == 0) {
        uint8_t flags = 0;
        uint64_t magnitude = 0;
        if (!read_oasis_varint(stream, 4, flags, magnitude, error, gdelta_context)) return false;
        value = oasis_direction_wide_delta(flags >> 1, magnitude);
        return true;
    }
    // Bit 0 set: x with k = 2 (form bit, then sign in bit 1) and y with k = 1 (sign in bit 0).
    uint8_t x_flags = 0, y_flags = 0;
    uint64_t x = 0, y = 0;
    if (!read_oasis_varint(stream, 2, x_flags, x, error, "OASIS general delta x")) return false;
    if (!read_oasis_varint(stream, 1, y_flags, y, error, "OASIS general delta y")) return false;
    // Magnitudes up to 2^64 − 1 are negated in 128 bits, where they stay exact.
    value.x = x_flags & 2 ? -static_cast<__int128>(x) : static_cast<__int128>(x);
    value.y = y_flags & 1 ? -static_cast<__int128>(y) : static_cast<__int128>(y);
    return true;
}

// The ExactDelta readers reuse the WideDelta ones and widen the result.
bool read_oasis_2delta(InputStream& stream, ExactDelta& value, ErrorHandler& error) {
    return read_exact(stream, value, error, read_oasis_2delta);
}

bool read_oasis_3delta(InputStream& stream, ExactDelta& value, ErrorHandler& error) {
    return read_exact(stream, value, error, read_oasis_3delta);
}

bool read_oasis_gdelta(InputStream& stream, ExactDelta& value, ErrorHandler& error) {
    return read_exact(stream, value, error, read_oasis_gdelta);
}

bool write_oasis_varint(OutputStream& stream, uint64_t value, unsigned k, uint8_t flags,
                        ErrorHandler& error, std::string_view context) {
    // Ten bytes are enough: the first holds 7 − k value bits, at least 3, leaving at most 61 bits
    // for nine 7-bit groups.
    uint8_t bytes[10];
    unsigned n = encode_oasis_varint(value, k, flags, bytes);
    return stream.write_counted(bytes, n, error, context);
}

bool write_oasis_signed(OutputStream& stream, int64_t value, ErrorHandler& error,
                        std::string_view context) {
    // Magnitude by unsigned subtraction, so INT64_MIN gives 2^63 without signed overflow.
    uint64_t magnitude = value < 0 ? uint64_t(0) - static_cast<uint64_t>(value)
                                   : static_cast<uint64_t>(value);
    return write_oasis_varint(stream, magnitude, 1, value < 0 ? 1 : 0, error, context);
}

bool write_oasis_string(OutputStream& stream, const std::string& value, ErrorHandler& error,
                        std::string_view context) {
    // The length goes first under "<context> length", then the raw bytes unchanged.
    if (!write_oasis_unsigned(stream, value.size(), error, std::string(context) + " length")) return false;
    return stream.write_counted(reinterpret_cast<const uint8_t*>(value.data()), value.size(),
                                error, context);
}

bool write_oasis_gdelta(OutputStream& stream, const ExactDelta& value, ErrorHandler& error) {
    const BigInt& x = value.x;
    const BigInt& y = value.y;
    // Direction codes as oasis_direction_wide_delta reads them; -1 marks a delta that is not
    // octangular. A zero delta takes code 0 with magnitude 0.
    int direction = -1;
    if (y == 0)
        direction = x >= 0 ? 0 : 2;
    else if (x == 0)
        direction = y > 0 ? 1 : 3;
    else if (abs(x) == abs(y)) {
        if (x > 0)
            direction = y > 0 ? 4 : 7;
        else
            direction = y > 0 ? 5 : 6;
    }
    if (direction >= 0) {
        BigInt magnitude = x == 0 ? BigInt(abs(y)) : BigInt(abs(x));
        // The code is doubled into the flags because bit 0 of the one-integer form is the form
        // bit, which must stay clear. An octangular delta too large for 64 bits falls through and
        // fails below, since one of its components is equally large.
        if (fits_u64(magnitude))
            return write_oasis_varint(stream, static_cast<uint64_t>(magnitude), 4,
                                      static_cast<uint8_t>(direction * 2), error, gdelta_context);
    }
    BigInt ax = abs(x), ay = abs(y);
    if (!fits_u64(ax) || !fits_u64(ay)) {
        // The error is positioned at the stream's byte count, before anything of this delta is
        // written.
        report_layout_error(error, stream.byte_count, gdelta_context,
                            "delta magnitude exceeds supported range");
        return false;
    }
    // Two-integer form: flags 1 or 3 set the form bit and, for negative x, the sign in bit 1.
    if (!write_oasis_varint(stream, static_cast<uint64_t>(ax), 2, x < 0 ? 3 : 1, error,
                            "OASIS general delta x"))
        return false;
    return write_oasis_varint(stream, static_cast<uint64_t>(ay), 1, y < 0 ? 1 : 0, error,
                              "OASIS general delta y");
}

}  // namespace ostra::layout

namespace ostra::layout {

// Octangular deltas go through encode_oasis_gdelta in a single write; the others are written as
// two integers with the same flags as the ExactDelta writer.
bool write_oasis_gdelta(OutputStream& stream, int64_t x, int64_t y, ErrorHandler& error) {
    auto magnitude = [](int64_t v) {
        return v < 0 ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    };
    const uint64_t ax = magnitude(x), ay = magnitude(y);
    if (x == 0 || y == 0 || ax == ay) {
        uint8_t bytes[10];
        return stream.write_counted(bytes, encode_oasis_gdelta(x, y, bytes), error, gdelta_context);
    }
    return write_oasis_varint(stream, ax, 2, x < 0 ? 3 : 1, error, "OASIS general delta x") &&
           write_oasis_varint(stream, ay, 1, y < 0 ? 1 : 0, error, "OASIS general delta y");
}

}  // namespace ostra::layout
