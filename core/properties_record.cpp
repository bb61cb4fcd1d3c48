// Object-store record of Properties (version 1).

#include <istream>
#include <ostream>

#include "core/codec/fixed_width.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/codec/record_header.hpp"
#include "core/codec/record_input.hpp"
#include "core/codec/vtz_stream.hpp"
#include "core/error_handler.hpp"
#include "core/properties.hpp"

namespace ostra {

namespace {

// Code bytes that open each encoded value. A scalar uses codes 1 to 3; code 4 appears only at the
// top level of a value, since arrays do not nest.
constexpr uint8_t integer_code = 1;
constexpr uint8_t double_code = 2;
constexpr uint8_t string_code = 3;
constexpr uint8_t array_code = 4;

// Reads the payload that follows an already consumed code byte. Any other code, including the
// array code 4 met inside an array, yields the integer 0 and reads nothing further.
PropertyScalar read_scalar_payload(VtzStream& stream, uint8_t code) {
    switch (code) {
        case integer_code:
            return read_zigzag_varint(stream);
        case double_code:
            return read_double(stream);
        case string_code:
            return read_length_prefixed_string(stream);
        default:
            return int64_t{0};
    }
}

}  // namespace

// Strings are the only alternative left after the two checks, so std::get cannot throw here.
void write_property_scalar(std::ostream& out, const PropertyScalar& scalar) {
    if (const auto* i = std::get_if<int64_t>(&scalar)) {
        write_u8(out, integer_code);
        write_zigzag_varint(out, *i);
    } else if (const auto* d = std::get_if<double>(&scalar)) {
        write_u8(out, double_code);
        write_double(out, *d);
    } else {
        write_u8(out, string_code);
        write_length_prefixed_string(out, std::get<std::string>(scalar));
    }
}

// Scalar alternatives are written exactly as a PropertyScalar, so read_property_value decodes them
// with the scalar reader. Index 3, the array, is written as code 4, then a varint element count,
// then each element as a scalar.
void write_property_value(std::ostream& out, const PropertyValue& value) {
    switch (value.index()) {
        case 0:
            write_property_scalar(out, std::get<int64_t>(value));
            break;
        case 1:
            write_property_scalar(out, std::get<double>(value));
            break;
        case 2:
            write_property_scalar(out, std::get<std::string>(value));
            break;
        default: {
            const auto& array = std::get<std::vector<PropertyScalar>>(value);
            write_u8(out, array_code);
            write_varint(out, array.size());
            for (const PropertyScalar& scalar : array) write_property_scalar(out, scalar);
        }
    }
}

PropertyScalar read_property_scalar(VtzStream& stream) {
    return read_scalar_payload(stream, read_u8(stream));
}

// Reads the code byte itself to tell arrays from scalars. A scalar code goes through the scalar
// reader, and the result is moved into the matching PropertyValue alternative, so unknown codes
// end up as the integer 0.
PropertyValue read_property_value(VtzStream& stream) {
    const uint8_t code = read_u8(stream);
    if (code == array_code) {
        std::vector<PropertyScalar> array;
        // A scalar takes at least its code byte.
        const uint64_t count = read_count(stream, 1);
        array.reserve(count);
        // The loop also stops once the stream has failed, so a truncated record gives a shorter
        // array instead of further reads.
        for (uint64_t i = 0; i < count && !stream.io->fail(); ++i)
            array.push_back(read_property_scalar(stream));
        return array;
    }
    PropertyScalar scalar = read_scalar_payload(stream, code);
    switch (scalar.index()) {
        case 1:
            return std::get<double>(scalar);
        case 2:
            return std::move(std::get<std::string>(scalar));
        default:
            return std::get<int64_t>(scalar);
    }
}

// Layout after the header: the name count, then for each name its length-prefixed bytes, its value
// count and each value. Names follow the hash map's iteration order, so equal Properties can
// produce different bytes.
void Properties::write_record(VtzStream& stream, std::ostream& out,
                              const std::shared_ptr<Properties>& properties, ErrorHandler& error) {
    write_record_header(stream, out, properties, 1, error);
    write_varint(out, properties->entries.size());
    for (const auto& [name, list] : properties->entries) {
        write_length_prefixed_string(out, name);
        write_varint(out, list.size());
        for (const PropertyValue& value : list) write_property_value(out, value);
    }
}

std::shared_ptr<Properties> Properties::read_record(VtzStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> own;
    if (!read_record_header(stream, TypeTag::Properties, 1, own, error)) return nullptr;
    auto properties = std::make_shared<Properties>();
    // A name takes at least its length byte and its value count.
    const uint64_t count = read_count(stream, 2);
    // The loop stops on a failed stream, keeping the names read so far.
    for (uint64_t i = 0; i < count && !stream.io->fail(); ++i) {
        std::string name = read_length_prefixed_string(stream);
        const uint64_t values = read_count(stream, 1);
        PropertyList list;
        list.reserve(values);
        for (uint64_t j = 0; j < values && !stream.io->fail(); ++j)
            list.push_back(read_property_value(stream));
        // emplace leaves an existing entry untouched, so when a name repeats in the record, only
        // its first list is kept.
        properties->entries.emplace(std::move(name), std::move(list));
    }
    // An empty map, from a zero count or from a stream that failed before the first name, is
    // returned as null, the same as an object without Properties.
    if (properties->entries.empty()) return nullptr;
    return properties;
}

}  // namespace ostra
