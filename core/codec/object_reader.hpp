#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/codec/record_codec.hpp"
#include "core/codec/vtz_stream.hpp"
#include "core/structure.hpp"

namespace ostra {

namespace detail {

using RecordReader = std::shared_ptr<BaseType> (*)(VtzStream& stream, ErrorHandler& error);

std::shared_ptr<BaseType> read_object(VtzStream& stream, uint64_t location, bool required,
                                      const char* label, ErrorHandler& error,
                                      RecordReader reader);

// The object as a T, or null. Planar structures are told by their type tag, which only they
// carry, without a dynamic cast (they are read by the million).
template <class T>
std::shared_ptr<T> object_as(std::shared_ptr<BaseType>&& object) {
    if constexpr (std::is_same_v<T, Structure>) {
        const uint8_t tag = object ? object->tag_value() : 0;
        if (tag >= static_cast<uint8_t>(TypeTag::Rectangle) &&
            tag <= static_cast<uint8_t>(TypeTag::Path))
            return std::static_pointer_cast<Structure>(std::move(object));
    }
    return std::dynamic_pointer_cast<T>(std::move(object));
}

}  // namespace detail

// The object stored at a location of a stream opened for reading, read once and then shared by
// every later request (so objects shared when written are shared again). Null for location 0
// (an error only when `required`) and after every failure; the read position is left where it
// was. Messages begin with `label` (null: "Object"):
//   "<label> required, but no location provided. Invalid vtz file."
//   "<label> not found in data: unknown location 0x<hex>"
//   "<label> at 0x<hex> is self-referencing. Invalid file."
//   "<label> at 0x<hex> is nested too deeply. Invalid file."
//   "<label> at 0x<hex> is truncated. Invalid file."
// An object already read that is not a T gives null without a message. The record functions
// are reached through RecordCodec<T> (core/codec/record_codec.hpp).
template <class T>
std::shared_ptr<T> read_object(VtzStream& stream, uint64_t location, bool required,
                               const char* label, ErrorHandler& error) {
    detail::RecordReader reader = [](VtzStream& s, ErrorHandler& e) -> std::shared_ptr<BaseType> {
        return RecordCodec<T>::read(s, e);
    };
    return detail::object_as<T>(
        detail::read_object(stream, location, required, label, error, reader));
}

template <class T>
std::vector<std::shared_ptr<T>> VtzStream::load_objects(uint8_t type_tag, const char* label,
                                                        bool only_explicit, ErrorHandler& error) {
    std::vector<uint64_t> locations;
    if (only_explicit) {
        for (const LocationEntry& entry : top_level)
            if (entry.type_tag == type_tag)
                locations.push_back(static_cast<uint64_t>(entry.location));
    } else {
        for (size_t at = 0; at < location_index.size(); ++at)
            if (location_index.type_tag(at) == type_tag)
                locations.push_back(location_index.location(at));
    }
    std::vector<std::shared_ptr<T>> result;
    for (uint64_t location : locations) {
        std::shared_ptr<T> object = read_object<T>(*this, location, true, label, error);
        if (!object) return {};
        result.push_back(std::move(object));
    }
    return result;
}

}  // namespace ostra
