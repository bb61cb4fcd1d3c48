/*
 * Decodes the primitive values of legacy vtz records from a byte stream: varints, signed varints,
 * strings, counts, points and delta-coded point lists, and the property block that ends most
 * records. Each reader that allocates checks its sizes against Vtz6Stream::bytes_left() first. The
 * string reader that takes a bare istream grows its buffer in chunks instead. Failure is signalled
 * only through the stream's fail state. Callers read fields in a fixed order and test that state
 * afterwards.
 */
#include "store/legacy/legacy_coding.hpp"

#include <algorithm>
#include <istream>
#include <memory>

#include "core/base_type.hpp"
#include "core/codec/fixed_width.hpp"
#include "core/properties.hpp"
#include "store/legacy/vtz6_stream.hpp"

namespace ostra {

namespace {

// The accumulator of one varint: 7-bit groups, the k-th shifted left by 7k modulo 64.
uint64_t read_accumulator(std::istream& in) {
    uint64_t accumulator = 0;
    unsigned shift = 0;
    for (;;) {
        int c = in.get();
        // At end of input the bits gathered so far are returned. in.get() has already set eof and
        // fail, and callers detect the truncation from that.
        if (c == std::char_traits<char>::eof()) return accumulator;
        accumulator |= static_cast<uint64_t>(c & 0x7F) << shift;
        if ((c & 0x80) == 0) return accumulator;
        // The shift wraps back to 0 after 63, so a varint longer than ten bytes ORs its later
        // groups into the low bits instead of shifting past 64, which would be undefined.
        shift = (shift + 7) % 64;
    }
}

// Chunk size of strings read without knowing how much input is left.
constexpr std::size_t string_chunk = 1 << 16;

// The buffer grows by at most 64 KiB per step, so a huge stored length does not allocate its full
// size before any bytes are read. For example, a length of 100000 is read as 65536 bytes and then
// 34464 bytes.
std::string read_bytes_chunked(std::istream& in, uint64_t length) {
    std::string bytes;
    while (length > 0) {
        std::size_t part = static_cast<std::size_t>(std::min<uint64_t>(length, string_chunk));
        std::size_t at = bytes.size();
        bytes.resize(at + part);
        in.read(bytes.data() + at, static_cast<std::streamsize>(part));
        if (in.fail()) {
            // On a short read the buffer is cut back to the bytes actually received.
            bytes.resize(at + static_cast<std::size_t>(in.gcount()));
            return bytes;
        }
        length -= part;
    }
    return bytes;
}

PropertyScalar read_scalar(Vtz6Stream& stream, uint8_t kind) {
    std::istream& in = *stream.io;
    switch (kind) {
        case 1:
            return read_legacy_signed_varint(in);
        case 2:
            return read_double(in);
        case 3:
            return read_legacy_string(stream);
        default:
            // Any kind other than 1 to 3 gives integer 0 and consumes no payload bytes.
            return int64_t{0};
    }
}

PropertyValue read_value(Vtz6Stream& stream) {
    uint8_t kind = read_u8(*stream.io);
    if (kind >= 1 && kind <= 3) {
        PropertyScalar scalar = read_scalar(stream, kind);
        // The visit rewraps the scalar alternative that was read into the matching PropertyValue
        // alternative.
        return std::visit([](auto&& v) -> PropertyValue { return v; }, std::move(scalar));
    }
    // Kinds 0 and 5 and above also give integer 0, after only the kind byte has been consumed.
    if (kind != 4) return int64_t{0};
    uint64_t count = read_legacy_count(stream, 1);
    std::vector<PropertyScalar> array;
    array.reserve(count);
    for (uint64_t i = 0; i < count && !stream.io->fail(); ++i)
        array.push_back(read_scalar(stream, read_u8(*stream.io)));
    return array;
}

}  // namespace

uint64_t read_legacy_varint(std::istream& in) { return read_accumulator(in) >> 1; }

int64_t read_legacy_signed_varint(std::istream& in) {
    uint64_t accumulator = read_accumulator(in);
    int64_t magnitude = static_cast<int64_t>(accumulator >> 1);
    // The lowest accumulated bit is the sign. For example, the byte 0B accumulates to 11, which
    // has its low bit set and a magnitude of 5, so it reads as -5.
    return (accumulator & 1) ? -magnitude : magnitude;
}

std::string read_legacy_string(std::istream& in) {
    uint32_t length = static_cast<uint32_t>(read_legacy_varint(in));
    if (in.fail()) return {};
    return read_bytes_chunked(in, length);
}

std::string read_legacy_string(Vtz6Stream& stream) {
    std::istream& in = *stream.io;
    uint32_t length = static_cast<uint32_t>(read_legacy_varint(in));
    if (in.fail()) return {};
    // A length beyond the bytes left fails the stream before anything is allocated, and the result
    // is empty. The istream overload instead returns whatever prefix was present.
    if (length > stream.bytes_left()) {
        in.setstate(std::ios::failbit);
        return {};
    }
    std::string bytes(length, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    return bytes;
}

uint64_t read_legacy_count(Vtz6Stream& stream, uint64_t min_element_size) {
    uint64_t count = read_legacy_varint(*stream.io);
    if (stream.io->fail()) return 0;
    // A minimum size of 0 is treated as 1, which avoids dividing by zero.
    if (min_element_size == 0) min_element_size = 1;
    // For example, with 10 bytes left and a minimum size of 2, a count up to 5 is accepted and a
    // count of 6 fails the stream.
    if (count > stream.bytes_left() / min_element_size) {
        stream.io->setstate(std::ios::failbit);
        return 0;
    }
    return count;
}

Vector2i read_legacy_point(std::istream& in) {
    int64_t x = read_legacy_signed_varint(in);
    int64_t y = read_legacy_signed_varint(in);
    return Vector2i(x, y);
}

Vector3i read_legacy_point3d(std::istream& in) {
    int64_t x = read_legacy_signed_varint(in);
    int64_t y = read_legacy_signed_varint(in);
    int64_t z = read_legacy_signed_varint(in);
    return Vector3i(x, y, z);
}

std::vector<Vector2i> read_legacy_point_list(Vtz6Stream& stream) {
    std::istream& in = *stream.io;
    // Each point takes at least two bytes, one varint for each coordinate.
    uint64_t count = read_legacy_count(stream, 2);
    std::vector<Vector2i> points;
    points.reserve(count);
    // Sums wrap instead of overflowing; the readers refuse points out of range where it matters.
    uint64_t x = 0;
    uint64_t y = 0;
    for (uint64_t i = 0; i < count; ++i) {
        x += static_cast<uint64_t>(read_legacy_signed_varint(in));
        y += static_cast<uint64_t>(read_legacy_signed_varint(in));
        if (in.fail()) return {};
        // For example, the stored pairs (3, 4) and (-1, 2) become the points (3, 4) and (2, 6).
        points.emplace_back(static_cast<int64_t>(x), static_cast<int64_t>(y));
    }
    return points;
}

void read_legacy_base(BaseType& object, Vtz6Stream& stream) {
    std::istream& in = *stream.io;
    if (stream.version >= 2) read_legacy_string(stream);
    read_legacy_string(stream);
    // Versions before 6 have no property block, and the object's existing Properties are left
    // untouched.
    if (stream.version < 6) return;

    // Every property takes at least its name length and its value count.
    uint64_t count = read_legacy_count(stream, 2);
    std::unordered_map<std::string, PropertyList> entries;
    for (uint64_t i = 0; i < count && !in.fail(); ++i) {
        std::string name = read_legacy_string(stream);
        uint64_t value_count = read_legacy_count(stream, 1);
        PropertyList values;
        values.reserve(value_count);
        for (uint64_t k = 0; k < value_count && !in.fail(); ++k) values.push_back(read_value(stream));
        // try_emplace keeps the first list when a name appears twice.
        entries.try_emplace(std::move(name), std::move(values));
    }
    // A failed read also drops any Properties the object already had, not only the partial entries
    // just read.
    if (in.fail() || entries.empty()) {
        object.properties.reset();
        return;
    }
    if (!object.properties) object.properties = std::make_shared<Properties>();
    object.properties->entries = std::move(entries);
}

}  // namespace ostra
