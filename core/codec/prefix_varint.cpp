/*
 * Writes and reads the store's prefix varints on standard streams, together with the zig-zag
 * numbers and length-prefixed strings built on them. Encoding goes through encode_varint from the
 * header, and the bytes then go through detail::put_bytes. read_varint decodes the same forms as
 * decode_varint, but it pulls the first byte and then the following bytes from an istream.
 * VarintRun buffers encoded values and hands them to the stream buffer in finish().
 */
#include "core/codec/prefix_varint.hpp"

#include <algorithm>
#include <bit>
#include <istream>
#include <ostream>

#include "core/codec/buffer_bytes.hpp"

namespace ostra {

namespace {

constexpr const uint64_t* bias = varint_bias;

// Counts the bias thresholds that value reaches, capped at 8. For example, 200 is at least 128 but
// below 16512, so the result is 1.
constexpr int following_bytes(uint64_t value) {
    int n = 0;
    while (n < 8 && value >= bias[n + 1]) ++n;
    return n;
}

}  // namespace

// For example, 200 takes 2 bytes, while anything from 72624976668147840 up takes 9.
int varint_size(uint64_t value) { return following_bytes(value) + 1; }

void write_varint(std::ostream& out, uint64_t value) {
    // Nine bytes is the longest form: 0xFF followed by the 8 raw bytes.
    unsigned char bytes[9];
    const int size = encode_varint(bytes, value);
    detail::put_bytes(out, reinterpret_cast<const char*>(bytes), size);
}

void VarintRun::finish() {
    if (used_ == 0) return;
    // As ostream::write, without its per-call checks: a stream that is not good is not touched,
    // and a refused write leaves it bad.
    if (!out_.good()) {
        // A stream that is not good is left unwritten; only a bad one also gets failbit, and one
        // at eof or already failed keeps its state.
        if (out_.bad()) out_.setstate(std::ios::failbit);
    } else if (out_.rdbuf()->sputn(reinterpret_cast<const char*>(bytes_),
                                   static_cast<std::streamsize>(used_)) !=
               static_cast<std::streamsize>(used_)) {
        out_.setstate(std::ios::badbit);
    }
    // The buffer is emptied even when the write was refused, so those bytes are dropped and the
    // next add() starts from the front.
    used_ = 0;
}

void write_zigzag_varint(std::ostream& out, int64_t value) {
    write_varint(out, zigzag_encode(value));
}

void write_length_prefixed_string(std::ostream& out, std::string_view text) {
    // The written length is the cut length, so exactly as many bytes follow as the prefix says,
    // and the prefix always fits read_varint32.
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

// The buffer starts zeroed, so bytes that are not read add nothing to the assembled value.
uint64_t read_varint(std::istream& in) {
    unsigned char buffer[8] = {};
    if (!detail::get_bytes(in, buffer, 1)) return 0;
    uint8_t first = buffer[0];
    if (first < 0x80) return first;
    if (first == 0xFF) {
        if (!detail::get_bytes(in, buffer, 8)) return 0;
        uint64_t value = 0;
        // The 8 bytes are little-endian: buffer[7] is shifted in first and ends up highest.
        for (int i = 7; i >= 0; --i) value = (value << 8) | buffer[i];
        return value;
    }
    // Here first is between 0x80 and 0xFE, so its leading 1-bits give 1 to 7 following bytes.
    int n = std::countl_one(first);
    buffer[0] = 0;
    if (!detail::get_bytes(in, buffer, n)) return 0;
    uint64_t high = 0;
    for (int i = n - 1; i >= 0; --i) high = (high << 8) | buffer[i];
    int low_bits = 7 - n;
    uint64_t low = first & ((1u << low_bits) - 1u);
    // Example: 0x88 0x01 gives n = 1, high = 1 and low = 0x88 & 63 = 8, so the value is 8 + 64 +
    // 128 = 200.
    return low + (high << low_bits) + bias[n];
}

int64_t read_zigzag_varint(std::istream& in) { return zigzag_decode(read_varint(in)); }

uint32_t read_varint32(std::istream& in) { return static_cast<uint32_t>(read_varint(in)); }

std::string read_length_prefixed_string(std::istream& in) {
    uint32_t length = read_varint32(in);
    std::string text;
    // A failed length read gives an empty string and leaves the stream failed.
    if (!in) return text;
    constexpr size_t chunk = 1u << 16;
    while (text.size() < length) {
        size_t start = text.size();
        size_t count = std::min<size_t>(chunk, length - start);
        text.resize(start + count);
        in.read(text.data() + start, static_cast<std::streamsize>(count));
        // On a short read, only the bytes actually read are kept.
        if (static_cast<size_t>(in.gcount()) != count) {
            text.resize(start + static_cast<size_t>(in.gcount()));
            break;
        }
    }
    return text;
}

}  // namespace ostra
