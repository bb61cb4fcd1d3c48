#include "core/codec/record_input.hpp"

#include <istream>

#include "core/codec/fixed_width.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/codec/vtz_stream.hpp"

namespace ostra {

uint64_t read_varint(AbstractVtzStream& stream) { return read_varint(*stream.io); }

int64_t read_zigzag_varint(AbstractVtzStream& stream) { return read_zigzag_varint(*stream.io); }

uint32_t read_varint32(AbstractVtzStream& stream) { return read_varint32(*stream.io); }

uint8_t read_u8(AbstractVtzStream& stream) { return read_u8(*stream.io); }

double read_double(AbstractVtzStream& stream) { return read_double(*stream.io); }

std::string read_bytes(AbstractVtzStream& stream, uint64_t size) {
    if (size > stream.bytes_left()) {
        stream.io->setstate(std::ios::failbit);
        return {};
    }
    std::string bytes(size, '\0');
    stream.io->read(bytes.data(), static_cast<std::streamsize>(size));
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
    if (min_element_size > 0 && count > stream.bytes_left() / min_element_size) {
        stream.io->setstate(std::ios::failbit);
        return 0;
    }
    return count;
}

}  // namespace ostra
