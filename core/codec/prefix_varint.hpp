#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace ostra {

// The object store's integer coding: 1 to 9 bytes, the count of leading 1-bits of the first
// byte telling how many little-endian bytes follow, with a bias per length so that every value
// below 72624976668147840 has exactly one form; larger values are 0xFF and the raw 8 bytes.
//
// Writers never report: a failing stream keeps its own error state for the caller to inspect.
// Readers leave the stream failed when the input ends early; the value returned then is
// meaningless and callers stop at the stream's failed state.

// Largest length a length-prefixed string or byte array carries; longer ones are cut.
inline constexpr uint64_t max_prefixed_length = 4294967295u;

// Number of bytes the unsigned form of `value` takes (1 to 9).
int varint_size(uint64_t value);

// varint_bias[n]: smallest value of the form with n following bytes (varint_bias[8] only closes
// the form of 7).
inline constexpr uint64_t varint_bias[9] = {0u,
                                            128u,
                                            16512u,
                                            2113664u,
                                            270549120u,
                                            34630287488u,
                                            4432676798592u,
                                            567382630219904u,
                                            72624976668147840u};

// The unsigned form of `value` into `bytes` (room for 9); returns the bytes it took.
inline int encode_varint(unsigned char* bytes, uint64_t value) {
    const uint64_t* bias = varint_bias;
    if (value < bias[1]) {
        bytes[0] = static_cast<unsigned char>(value);
        return 1;
    }
    int n = 1;
    while (n < 8 && value >= bias[n + 1]) ++n;
    if (n == 8) {
        bytes[0] = 0xFF;
        for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<unsigned char>(value >> (8 * i));
        return 9;
    }
    uint64_t offset = value - bias[n];
    const int low_bits = 7 - n;
    bytes[0] = static_cast<unsigned char>((0xFF00u >> n) | (offset & ((1u << low_bits) - 1u)));
    offset >>= low_bits;
    for (int i = 1; i <= n; ++i) {
        bytes[i] = static_cast<unsigned char>(offset);
        offset >>= 8;
    }
    return n + 1;
}

void write_varint(std::ostream& out, uint64_t value);


// Sign and magnitude, not the exclusive-or zig-zag: -1 is written as 3 and 1 as 2. The most
// negative value is written as (and reads back as) the most negative value plus one.
void write_zigzag_varint(std::ostream& out, int64_t value);

// Length (capped at max_prefixed_length), then that many bytes; no terminator.
void write_length_prefixed_string(std::ostream& out, std::string_view text);
void write_length_prefixed_bytes(std::ostream& out, std::span<const uint8_t> bytes);

// Decodes one unsigned form from bytes in memory into `value`: the byte after it, or null when
// the bytes end first.
inline const unsigned char* decode_varint(const unsigned char* at, const unsigned char* end,
                                          uint64_t& value) {
    if (at == end) return nullptr;
    const unsigned first = *at;
    if (first < 0x80) {
        value = first;
        return at + 1;
    }
    if (first == 0xFF) {
        if (end - at < 9) return nullptr;
        value = 0;
        for (int i = 8; i >= 1; --i) value = (value << 8) | at[i];
        return at + 9;
    }
    // The count of leading 1-bits: the bytes that follow (1 to 7).
    const int n = __builtin_clz(~first & 0xFFu) - 24;
    if (end - at <= n) return nullptr;
    uint64_t high = 0;
    for (int i = n; i >= 1; --i) high = (high << 8) | at[i];
    const int low_bits = 7 - n;
    value = (first & ((1u << low_bits) - 1u)) + (high << low_bits) + varint_bias[n];
    return at + n + 1;
}

uint64_t read_varint(std::istream& in);
int64_t read_zigzag_varint(std::istream& in);

// Reads one unsigned form and keeps its low 32 bits.
uint32_t read_varint32(std::istream& in);

// Reads a length (as read_varint32) and that many bytes. Memory grows with the bytes actually
// read, so a damaged length cannot make it reserve more than the input holds; when the input
// ends early the stream is failed and the bytes read so far are returned.
std::string read_length_prefixed_string(std::istream& in);

// The signed mapping on its own (exposed for the tests and the parameter coding).
inline uint64_t zigzag_encode(int64_t value) {
    if (value >= 0) return static_cast<uint64_t>(value) << 1;
    const uint64_t magnitude =
        value == INT64_MIN ? static_cast<uint64_t>(INT64_MAX) : static_cast<uint64_t>(-value);
    return (magnitude << 1) | 1u;
}
inline int64_t zigzag_decode(uint64_t value) {
    const int64_t magnitude = static_cast<int64_t>(value >> 1);
    return (value & 1u) ? -magnitude : magnitude;
}

// Writes a run of numbers to a stream in a few pieces rather than one stream call each: values
// are encoded into a small buffer, which goes to the stream whenever it fills and at finish().
// The stream receives the same bytes, and keeps the same state, as with one call per value.
class VarintRun {
  public:
    explicit VarintRun(std::ostream& out) : out_(out) {}
    VarintRun(const VarintRun&) = delete;
    VarintRun& operator=(const VarintRun&) = delete;

    void add(uint64_t value) {
        if (used_ > sizeof(bytes_) - 9) finish();
        used_ += static_cast<size_t>(encode_varint(bytes_ + used_, value));
    }
    void add_signed(int64_t value) { add(zigzag_encode(value)); }
    // Writes out what is buffered.
    void finish();

  private:
    std::ostream& out_;
    size_t used_ = 0;
    unsigned char bytes_[256];
};

}  // namespace ostra
