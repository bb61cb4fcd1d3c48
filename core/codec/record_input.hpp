#pragma once

#include <cstdint>
#include <ios>
#include <string>

#include "core/codec/prefix_varint.hpp"

namespace ostra {

class AbstractVtzStream;
class MemoryInputBuffer;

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

// Reads many small values in a row (the points of a ring, the entries of a table) straight from
// the file in memory, without a call per value. Where the bytes run out, or the stream is not
// read from memory, each value is read by the readers above, so values and stream states are
// theirs. The stream's read position is brought up to date by done() (also run on destruction);
// until then the stream must not be read otherwise.
class RecordCursor {
  public:
    explicit RecordCursor(AbstractVtzStream& stream);
    RecordCursor(const RecordCursor&) = delete;
    RecordCursor& operator=(const RecordCursor&) = delete;
    ~RecordCursor() { done(); }

    uint64_t varint() {
        uint64_t value = 0;
        if (at_) {
            if (const unsigned char* next = decode_varint(at_, end_, value)) {
                at_ = next;
                return value;
            }
        }
        return varint_by_stream();
    }
    int64_t zigzag_varint() { return zigzag_decode(varint()); }
    uint8_t u8() {
        if (at_ && at_ != end_) return *at_++;
        return u8_by_stream();
    }
    void done();

  private:
    uint64_t varint_by_stream();
    uint8_t u8_by_stream();
    void resume();

    AbstractVtzStream& stream_;
    MemoryInputBuffer* memory_ = nullptr;
    const unsigned char* at_ = nullptr;
    const unsigned char* end_ = nullptr;
};

}  // namespace ostra
