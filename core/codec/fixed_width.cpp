/*
 * Encodes and decodes the store's fixed-width numbers, least significant byte first. The load and
 * store functions work on bytes in memory, and the read and write functions move those same bytes
 * through a stream with the detail byte helpers. Doubles travel as their raw 64-bit pattern.
 */
#include "core/codec/fixed_width.hpp"

#include <bit>
#include <istream>
#include <ostream>

#include "core/codec/buffer_bytes.hpp"

namespace ostra {

uint16_t load_u16(const unsigned char* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint64_t load_u64(const unsigned char* bytes) {
    uint64_t value = 0;
    // Works from the last byte down, so each earlier byte ends up lower: bytes 01 00 00 00 00 00
    // 00 00 give 1.
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

void store_u16(unsigned char* bytes, uint16_t value) {
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
}

void store_u64(unsigned char* bytes, uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

void write_u8(std::ostream& out, uint8_t value) {
    const char byte = static_cast<char>(value);
    detail::put_bytes(out, &byte, 1);
}

void write_u16(std::ostream& out, uint16_t value) {
    unsigned char bytes[2];
    store_u16(bytes, value);
    detail::put_bytes(out, reinterpret_cast<const char*>(bytes), 2);
}

void write_u64(std::ostream& out, uint64_t value) {
    unsigned char bytes[8];
    store_u64(bytes, value);
    detail::put_bytes(out, reinterpret_cast<const char*>(bytes), 8);
}

void write_double(std::ostream& out, double value) {
    write_u64(out, std::bit_cast<uint64_t>(value));
}

uint8_t read_u8(std::istream& in) {
    unsigned char byte = 0;
    // When the byte cannot be read, the function returns 0, as promised for a failed stream.
    if (!detail::get_bytes(in, &byte, 1)) return 0;
    return byte;
}

uint16_t read_u16(std::istream& in) {
    unsigned char bytes[2] = {};
    if (!detail::get_bytes(in, bytes, 2)) return 0;
    return load_u16(bytes);
}

uint64_t read_u64(std::istream& in) {
    unsigned char bytes[8] = {};
    if (!detail::get_bytes(in, bytes, 8)) return 0;
    return load_u64(bytes);
}

// A failed read yields the bit pattern 0, which is +0.0.
double read_double(std::istream& in) { return std::bit_cast<double>(read_u64(in)); }

}  // namespace ostra
