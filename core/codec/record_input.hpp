#pragma once

#include <cstdint>
#include <ios>
#include <string>

namespace ostra {

class AbstractVtzStream;

// Readers of record bodies over an object-store stream opened for reading, at its read position.
// They decode what core/codec/prefix_varint.hpp and core/codec/fixed_width.hpp write. Once the input ends
// (or a stored size cannot fit in the bytes left) the byte stream is failed and every later read
// returns 0 or empty; record readers check `stream.io->fail()` before trusting what they read,
// and the object reader refuses a record that left the byte stream failed.

uint64_t read_varint(AbstractVtzStream& stream);
int64_t read_zigzag_varint(AbstractVtzStream& stream);
uint32_t read_varint32(AbstractVtzStream& stream);
uint8_t read_u8(AbstractVtzStream& stream);
double read_double(AbstractVtzStream& stream);

// A length-prefixed string; a stored length beyond the bytes left fails the stream and gives an
// empty string without allocating.
std::string read_length_prefixed_string(AbstractVtzStream& stream);

// Reads `size` raw bytes (an empty string and a failed stream when fewer are left).
std::string read_bytes(AbstractVtzStream& stream, uint64_t size);

// Reads an element count (unsigned varint) before a loop that reads that many elements of at
// least `min_element_size` bytes each. A count that cannot fit in the bytes left fails the stream
// and gives 0, so callers may reserve `count` elements safely.
uint64_t read_count(AbstractVtzStream& stream, uint64_t min_element_size = 1);

// The read position (as tellg: -1 once the stream has failed), and a move of it (as seekg to an
// absolute position: a position past the end fails the stream).
std::streamoff read_position(AbstractVtzStream& stream);
void move_read_position(AbstractVtzStream& stream, uint64_t position);

}  // namespace ostra
