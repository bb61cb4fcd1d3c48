// Stand-ins for the record and configuration functions that the core object model declares and
// builds on the object store. They are weak definitions: the core's own definitions replace them
// as soon as they are linked. This file goes away once the core defines all four.

#include <ostream>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "core/properties.hpp"
#include "store/fixed_width.hpp"
#include "store/object_reader.hpp"
#include "store/object_writer.hpp"
#include "store/prefix_varint.hpp"
#include "store/record_header.hpp"
#include "store/record_input.hpp"

namespace ostra {

namespace {

// Writes one code byte and then the payload: 1 for an int64_t as a zigzag varint, 2 for a double,
// 3 for a length-prefixed string. The last branch takes the string alternative without checking,
// and std::get throws if the scalar holds some other type.
void write_scalar(std::ostream& out, const PropertyScalar& scalar) {
    if (const auto* i = std::get_if<int64_t>(&scalar)) {
        write_u8(out, 1);
        write_zigzag_varint(out, *i);
    } else if (const auto* d = std::get_if<double>(&scalar)) {
        write_u8(out, 2);
        write_double(out, *d);
    } else {
        write_u8(out, 3);
        write_length_prefixed_string(out, std::get<std::string>(scalar));
    }
}

// Arrays get code 4, an element count and then each element with its own code byte. Their elements
// are scalars, so arrays never nest.
void write_value(std::ostream& out, const PropertyValue& value) {
    if (const auto* array = std::get_if<std::vector<PropertyScalar>>(&value)) {
        write_u8(out, 4);
        write_varint(out, array->size());
        for (const PropertyScalar& scalar : *array) write_scalar(out, scalar);
    } else {
        // Every other alternative is turned into a PropertyScalar and written with codes 1 to 3. A
        // plain scalar and a one-element array therefore encode differently: code 1 and a varint
        // for the scalar, against 4, count 1, code 1 and a varint for the array.
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                // The lambda is also instantiated for the vector alternative. This guard keeps
                // that branch from building a PropertyScalar out of a vector, which would not
                // compile.
                if constexpr (!std::is_same_v<V, std::vector<PropertyScalar>>)
                    write_scalar(out, PropertyScalar(v));
            },
            value);
    }
}

// Reads back what write_scalar wrote, given the code byte already read. Any other code gives
// integer 0 and consumes no payload bytes.
PropertyScalar read_scalar(VtzStream& stream, uint8_t code) {
    switch (code) {
        case 1:
            return read_zigzag_varint(stream);
        case 2:
            return read_double(stream);
        case 3:
            return read_length_prefixed_string(stream);
        default:
            return int64_t{0};
    }
}

PropertyValue read_value(VtzStream& stream) {
    uint8_t code = read_u8(stream);
    if (code == 4) {
        std::vector<PropertyScalar> array;
        // Each array element takes at least its code byte, so the minimum size is 1. The count is
        // bounded by the bytes left before reserve.
        uint64_t count = read_count(stream, 1);
        array.reserve(count);
        for (uint64_t i = 0; i < count && !stream.io->fail(); ++i)
            array.push_back(read_scalar(stream, read_u8(stream)));
        return array;
    }
    // The visit rewraps whichever scalar alternative was read into the matching PropertyValue
    // alternative.
    return std::visit([](auto&& v) -> PropertyValue { return std::move(v); },
                      read_scalar(stream, code));
}

}  // namespace

__attribute__((weak)) void Properties::write_record(VtzStream& stream, std::ostream& out,
                                                    const std::shared_ptr<Properties>& properties,
                                                    ErrorHandler& error) {
    // After the header comes the layout that read_record expects: a name count, then for each name
    // the string, a value count and the coded values.
    write_record_header(stream, out, properties, 1, error);
    write_varint(out, properties->entries.size());
    for (const auto& [name, list] : properties->entries) {
        write_length_prefixed_string(out, name);
        write_varint(out, list.size());
        for (const PropertyValue& value : list) write_value(out, value);
    }
}

// If the header read fails, the freshly made Properties is dropped and the caller gets null.
__attribute__((weak)) std::shared_ptr<Properties> Properties::read_record(VtzStream& stream,
                                                                          ErrorHandler& error) {
    auto properties = std::make_shared<Properties>();
    std::shared_ptr<Properties> own;
    if (!read_record_header(stream, TypeTag::Properties, 1, own, error)) return nullptr;
    // A name takes at least its length byte and its value count.
    uint64_t count = read_count(stream, 2);
    for (uint64_t i = 0; i < count && !stream.io->fail(); ++i) {
        std::string name = read_length_prefixed_string(stream);
        uint64_t values = read_count(stream, 1);
        PropertyList list;
        list.reserve(values);
        for (uint64_t j = 0; j < values && !stream.io->fail(); ++j)
            list.push_back(read_value(stream));
        // emplace leaves an existing entry in place, so when a name is stored twice the first list
        // is kept.
        properties->entries.emplace(std::move(name), std::move(list));
    }
    // No entries, whether from a stored count of 0 or a read that failed before the first name,
    // gives null instead of an empty Properties.
    if (properties->entries.empty()) return nullptr;
    return properties;
}

__attribute__((weak)) bool write_config_section(std::string& out, VtzStream&, ErrorHandler&) {
    // Only grid, tolerance and mesh_refinement from the global config go into the section. The
    // stream and error handler are not used, and the result is always true.
    ConfigSection section;
    section.grid = config.grid;
    section.tolerance = config.tolerance;
    section.mesh_refinement = config.mesh_refinement;
    out = encode_config_section(section);
    return true;
}

__attribute__((weak)) bool config_to_json(nlohmann::json& out, Store&, ErrorHandler&) {
    // The three default_ keys are always written as JSON null. Only the three numeric settings
    // carry values from the global config.
    out = nlohmann::json{{"default_kwargs", nullptr},
                         {"default_technology", nullptr},
                         {"default_time_steppers", nullptr},
                         {"grid", config.grid},
                         {"mesh_refinement", config.mesh_refinement},
                         {"tolerance", config.tolerance}};
    return true;
}

}  // namespace ostra
