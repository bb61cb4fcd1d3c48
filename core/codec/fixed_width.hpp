#pragma once

#include <cstdint>
#include <iosfwd>

namespace ostra {

// Fixed-width numbers of the object store: one byte, or little-endian 16 and 64 bits; doubles
// are their 8 IEEE 754 bytes, least significant first. As with the varints, writers leave
// failures in the stream's state and readers return 0 once the stream has failed.

void write_u8(std::ostream& out, uint8_t value);
void write_u16(std::ostream& out, uint16_t value);
void write_u64(std::ostream& out, uint64_t value);
void write_double(std::ostream& out, double value);

uint8_t read_u8(std::istream& in);
uint16_t read_u16(std::istream& in);
uint64_t read_u64(std::istream& in);
double read_double(std::istream& in);

// Little-endian decoding of bytes already in memory.
uint16_t load_u16(const unsigned char* bytes);
uint64_t load_u64(const unsigned char* bytes);
void store_u16(unsigned char* bytes, uint16_t value);
void store_u64(unsigned char* bytes, uint64_t value);

}  // namespace ostra
