/*
 * Reads record values, served directly from the in-memory file where possible. take() and
 * decode_varint work on the MemoryInputBuffer's pointers and move its position. When that is not
 * possible, the istream overloads from prefix_varint and fixed_width run instead. read_bytes and
 * read_count compare stored sizes with bytes_left before anything is allocated. RecordCursor keeps
 * its own pointer into the buffer and writes it back in done().
 */
#include "core/codec/record_input.hpp"

#include <bit>
#include <istream>

#include "core/codec/file_streams.hpp"
#include "core/codec/fixed_width.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/codec/vtz_stream.hpp"

// Each reader decodes straight from memory when the stream reads a file held in memory and the
// bytes it needs are there; otherwise (other streams, the end of the input, a failed stream) the
// stream's own reads run and leave the states they leave.

namespace ostra {

namespace {

// Takes `size` bytes at the read position of the file in memory; null when there are fewer.
const unsigned char* take(AbstractVtzStream& stream, size_t size) {
    MemoryInputBuffer* memory = stream.memory_input();
    // When null is returned, the memory position has not moved, so the stream read that follows
    // starts at the same byte.
    if (!memory || memory->left() < size) return nullptr;
    const unsigned char* at = memory->position();
    memory->move_to(at + size);
    return at;
}

}  // namespace

uint64_t read_varint(AbstractVtzStream& stream) {
    if (MemoryInputBuffer* memory = stream.memory_input()) {
        uint64_t value = 0;
        // decode_varint gives null when the form runs past the end. The stream read then reaches
        // the end and fails the stream.
        if (const unsigned char* next = decode_varint(memory->position(), memory->end(), value)) {
            memory->move_to(next);
            return value;
        }
    }
    return read_varint(*stream.io);
}

int64_t read_zigzag_varint(AbstractVtzStream& stream) {
    return zigzag_decode(read_varint(stream));
}

uint32_t read_varint32(AbstractVtzStream& stream) {
    return static_cast<uint32_t>(read_varint(stream));
}

uint8_t read_u8(AbstractVtzStream& stream) {
    if (const unsigned char* at = take(stream, 1)) return *at;
    return read_u8(*stream.io);
}

double read_double(AbstractVtzStream& stream) {
    if (const unsigned char* at = take(stream, 8)) {
        return std::bit_cast<double>(load_u64(at));
    }
    return read_double(*stream.io);
}

std::string read_bytes(AbstractVtzStream& stream, uint64_t size) {
    // The check comes before any allocation, so a damaged size cannot make this reserve more than
    // the input holds.
    if (size > stream.bytes_left()) {
        stream.io->setstate(std::ios::failbit);
        return {};
    }
    if (const unsigned char* at = take(stream, static_cast<size_t>(size)))
        return std::string(reinterpret_cast<const char*>(at), static_cast<size_t>(size));
    std::string bytes(size, '\0');
    stream.io->read(bytes.data(), static_cast<std::streamsize>(size));
    // Bytes from a short read are dropped rather than returned in part.
    if (stream.io->fail()) return {};
    return bytes;
}

std::string read_length_prefixed_string(AbstractVtzStream& stream) {
    uint32_t length = read_varint32(stream);
    if (stream.io->fail()) return {};
    return read_bytes(stream, length);
}

uint64_t read_count(AbstractVtzStream& stream, uint64_t min_element_size) {
    uint64_t count = read_varint(stream);
    if (stream.io->fail()) return 0;
    // Dividing avoids overflowing count * min_element_size. For example, with 100 bytes left and
    // 4-byte elements, any count above 25 fails.
    if (min_element_size > 0 && count > stream.bytes_left() / min_element_size) {
        stream.io->setstate(std::ios::failbit);
        return 0;
    }
    return count;
}

std::streamoff read_position(AbstractVtzStream& stream) {
    if (const MemoryInputBuffer* memory = stream.memory_input())
        return static_cast<std::streamoff>(memory->position() - memory->begin());
    return stream.io->tellg();
}

void move_read_position(AbstractVtzStream& stream, uint64_t position) {
    std::istream& in = *stream.io;
    // Only eofbit is cleared, so a stream that was already failed or bad stays that way.
    in.clear(in.rdstate() & ~std::ios::eofbit);
    if (MemoryInputBuffer* memory = stream.memory_input()) {
        // A position equal to the size is allowed and means the end of the input.
        if (position <= static_cast<uint64_t>(memory->end() - memory->begin()))
            memory->move_to(memory->begin() + position);
        else
            in.setstate(std::ios::failbit);
        return;
    }
    in.seekg(static_cast<std::streamoff>(position));
}

RecordCursor::RecordCursor(AbstractVtzStream& stream) : stream_(stream) { resume(); }

void RecordCursor::resume() {
    memory_ = stream_.memory_input();
    at_ = memory_ ? memory_->position() : nullptr;
    end_ = memory_ ? memory_->end() : nullptr;
}

void RecordCursor::done() {
    // The cursor's private position is written back to the buffer, so the next stream read starts
    // after the values it consumed.
    if (at_) memory_->move_to(at_);
    at_ = end_ = nullptr;
    memory_ = nullptr;
}

uint64_t RecordCursor::varint_by_stream() {
    // The stream read moves the buffer's position itself, so the pointers are released first and
    // reloaded afterwards.
    done();
    const uint64_t value = read_varint(stream_);
    resume();
    return value;
}

uint8_t RecordCursor::u8_by_stream() {
    done();
    const uint8_t value = read_u8(stream_);
    resume();
    return value;
}

}  // namespace ostra
