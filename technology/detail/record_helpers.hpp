#pragma once

#include <cstdint>
#include <istream>
#include <memory>

#include "core/codec/record_header.hpp"
#include "core/codec/record_input.hpp"
#include "core/codec/vtz_stream.hpp"
#include "core/properties.hpp"
#include "core/type_tag.hpp"

namespace ostra::detail {

// Reads the record header of `tag` (versions up to `max_version`) into `object`'s Properties;
// false when the header is refused (the store has reported why).
template <class T>
bool read_header_into(VtzStream& stream, TypeTag tag, uint8_t max_version, T& object,
                      ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!read_record_header(stream, tag, max_version, properties, error)) return false;
    object.properties = std::move(properties);
    return true;
}

// The stored version of `tag`'s records in this stream.
inline uint8_t record_version(const VtzStream& stream, TypeTag tag) {
    return stream.type_versions[static_cast<uint8_t>(tag)];
}

}  // namespace ostra::detail
