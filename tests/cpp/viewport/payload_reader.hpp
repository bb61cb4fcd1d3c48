/*
 * Little-endian readers for payload checks: u64 and u32 build a value highest byte first through
 * at(), so a read past the end throws std::out_of_range, and f64 and f32 reinterpret those bits
 * with std::bit_cast.
 */
#pragma once

#include <bit>
#include <cstdint>
#include <string>

#include "viewport/packet.hpp"

namespace payload_reader {

inline uint64_t u64(const ostra::PacketBuffer& b, size_t at) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = v << 8 | b.at(at + k);
    return v;
}
inline uint32_t u32(const ostra::PacketBuffer& b, size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | b.at(at + k);
    return v;
}
inline double f64(const ostra::PacketBuffer& b, size_t at) {
    return std::bit_cast<double>(u64(b, at));
}
inline float f32(const ostra::PacketBuffer& b, size_t at) {
    return std::bit_cast<float>(u32(b, at));
}
inline std::string bytes(const ostra::PacketBuffer& b, size_t at, size_t n) {
    return std::string(reinterpret_cast<const char*>(b.data()) + at, n);
}

}  // namespace payload_reader
