#pragma once

#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/codec/json_store.hpp"
#include "core/codec/object_reader.hpp"
#include "core/codec/object_writer.hpp"
#include "core/codec/vtz_format.hpp"
#include "core/codec/vtz_stream.hpp"
#include "core/error_handler.hpp"

namespace ostra::technology_test {

inline std::shared_ptr<std::stringstream> memory(const std::string& bytes = {}) {
    return std::make_shared<std::stringstream>(bytes,
                                               std::ios::in | std::ios::out | std::ios::binary);
}

// A complete vtz stream holding `object`, and its location.
template <class T>
std::string write_vtz(const std::shared_ptr<T>& object, int64_t& location, ErrorHandler& error) {
    auto io = memory();
    VtzStream stream(io, VtzStream::write_mode, error);
    location = write_object(stream, object, true, error);
    stream.close(error);
    return io->str();
}

template <class T>
std::shared_ptr<T> read_vtz(const std::string& bytes, int64_t location, ErrorHandler& error) {
    VtzStream stream(memory(bytes), VtzStream::read_mode, error);
    if (error.level >= ErrorHandler::error) return nullptr;
    return read_object<T>(stream, static_cast<uint64_t>(location), true, "Object", error);
}

// A complete vtz stream holding one record written by hand at the first location after the
// header, with the given record version for its type tag (every other tag at version 0). The
// record starts with its tag byte; returns the stream bytes and the record's location.
inline std::string vtz_with_record(const std::string& record, uint8_t version, int64_t& location) {
    const auto tag = static_cast<uint8_t>(record.at(0));
    location = static_cast<int64_t>(vtz_header_size);
    std::string trailer;
    trailer += '\0';  // no stream Properties
    trailer += static_cast<char>(vtz_type_table_size);
    for (uint8_t t = 1; t <= vtz_type_table_size; ++t)
        trailer += static_cast<char>(t == tag ? version : 0);
    const char entry[] = {1, static_cast<char>(location), static_cast<char>(tag)};
    trailer.append(entry, sizeof entry);  // object index: one entry
    trailer.append(entry, sizeof entry);  // top-level list: the same entry
    trailer += '\0';                      // empty configuration section
    VtzHeader header;
    header.trailer_offset = vtz_header_size + record.size();
    header.stream_size = header.trailer_offset + trailer.size();
    const auto head = encode_vtz_header(header);
    return std::string(head.begin(), head.end()) + record + trailer;
}

template <class T>
std::shared_ptr<T> vtz_round_trip(const std::shared_ptr<T>& object, ErrorHandler& error) {
    int64_t location = 0;
    std::string bytes = write_vtz(object, location, error);
    if (error.level >= ErrorHandler::error) return nullptr;
    return read_vtz<T>(bytes, location, error);
}

template <class T>
nlohmann::json json_of(const std::shared_ptr<T>& object) {
    ErrorHandler error;
    Store store(error);
    nlohmann::json out;
    T::to_json(out, store, object, error);
    return out;
}

template <class T>
std::shared_ptr<T> from_json_value(const nlohmann::json& value, ErrorHandler& error) {
    Store store(error);
    return T::from_json(store, value, error);
}

template <class T>
std::shared_ptr<T> json_round_trip(const std::shared_ptr<T>& object, ErrorHandler& error) {
    return from_json_value<T>(json_of(object), error);
}

}  // namespace ostra::technology_test
