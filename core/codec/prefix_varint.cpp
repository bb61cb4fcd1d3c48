#include "core/codec/prefix_varint.hpp"

#include <algorithm>
#include <bit>
#include <istream>
#include <ostream>

#include "core/codec/buffer_bytes.hpp"

namespace ostra {

namespace {

// bias[n]: smallest value of the form with n following bytes (bias[8] only closes form 7).
constexpr uint64_t bias[9] = {
    0u,
    128u,
    16512u,
    2113664u,
    270549120u,
    34630287488u,
    4432676798592u,
    567382630219904u,
    72624976668147840u,
};

constexpr int following_bytes(uint64_t value) {
    int n = 0;
    while (n < 8 && value >= bias[n + 1]) ++n;
    return n;
}

}  // namespace

int varint_size(uint64_t value) { return following_bytes(value) + 1; }

uint64_t zigzag_encode(int64_t value) {
    if (value >= 0) return static_cast<uint64_t>(value) << 1;
    uint64_t magnitude =
        value == INT64_MIN ? static_cast<uint64_t>(INT64_MAX) : static_cast<uint64_t>(-value);
    return (magnitude << 1) | 1u;
}

int64_t zigzag_decode(uint64_t value) {
    int64_t magnitude = static_cast<int64_t>(value >> 1);
    return (value & 1u) ? -magnitude : magnitude;
}

void write_varint(std::ostream& out, uint64_t value) {
    unsigned char bytes[9];
    const int size = encode_varint(bytes, value);
    detail::put_bytes(out, reinterpret_cast<const char*>(bytes), size);
}

void write_zigzag_varint(std::ostream& out, int64_t value) {
    write_varint(out, zigzag_encode(value));
}

void write_length_prefixed_string(std::ostream& out, std::string_view text) {
    uint64_t length = std::min<uint64_t>(text.size(), max_prefixed_length);
    write_varint(out, length);
    // Short texts (names, mostly) byte by byte; longer ones in one copy.
    if (length <= 32)
        detail::put_bytes(out, text.data(), static_cast<int>(length));
    else
        out.write(text.data(), static_cast<std::streamsize>(length));
}

void write_length_prefixed_bytes(std::ostream& out, std::span<const uint8_t> bytes) {
    write_length_prefixed_string(
        out, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

const unsigned char* decode_varint(const unsigned char* at, const unsigned char* end,
                                   uint64_t& value) {
    if (at == end) return nullptr;
    const uint8_t first = *at;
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
    const int n = std::countl_one(first);
    if (end - at <= n) return nullptr;
    uint64_t high = 0;
    for (int i = n; i >= 1; --i) high = (high << 8) | at[i];
    const int low_bits = 7 - n;
    value = (first & ((1u << low_bits) - 1u)) + (high << low_bits) + bias[n];
    return at + n + 1;
}

uint64_t read_varint(std::istream& in) {
    unsigned char buffer[8] = {};
    if (!detail::get_bytes(in, buffer, 1)) return 0;
    uint8_t first = buffer[0];
    if (first < 0x80) return first;
    if (first == 0xFF) {
        if (!detail::get_bytes(in, buffer, 8)) return 0;
        uint64_t value = 0;
        for (int i = 7; i >= 0; --i) value = (value << 8) | buffer[i];
        return value;
    }
    int n = std::countl_one(first);
    buffer[0] = 0;
    if (!detail::get_bytes(in, buffer, n)) return 0;
    uint64_t high = 0;
    for (int i = n - 1; i >= 0; --i) high = (high << 8) | buffer[i];
    int low_bits = 7 - n;
    uint64_t low = first & ((1u << low_bits) - 1u);
    return low + (high << low_bits) + bias[n];
}

int64_t read_zigzag_varint(std::istream& in) { return zigzag_decode(read_varint(in)); }

uint32_t read_varint32(std::istream& in) { return static_cast<uint32_t>(read_varint(in)); }

std::string read_length_prefixed_string(std::istream& in) {
    uint32_t length = read_varint32(in);
    std::string text;
    if (!in) return text;
    constexpr size_t chunk = 1u << 16;
    while (text.size() < length) {
        size_t start = text.size();
        size_t count = std::min<size_t>(chunk, length - start);
        text.resize(start + count);
        in.read(text.data() + start, static_cast<std::streamsize>(count));
        if (static_cast<size_t>(in.gcount()) != count) {
            text.resize(start + static_cast<size_t>(in.gcount()));
            break;
        }
    }
    return text;
}

}  // namespace ostra
