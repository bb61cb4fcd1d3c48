#include "core/codec/object_writer.hpp"

#include <ostream>
#include <sstream>
#include <string>

namespace ostra {

void mark_top_level(VtzStream& stream, const std::shared_ptr<BaseType>& object) {
    if (!object || !object->uuid_made) return;
    auto found = stream.uuid_index.find(object->uuid);
    if (found == stream.uuid_index.end()) return;
    const LocationEntry entry = found->second;
    // Location 0 is an object whose record is still being produced (a reference cycle).
    if (entry.location == 0) return;
    for (const LocationEntry& top : stream.top_level)
        if (top.location == entry.location) return;
    stream.top_level.push_back(entry);
}

}  // namespace ostra

namespace ostra::detail {

int64_t write_object(VtzStream& stream, const std::shared_ptr<BaseType>& object, bool explicit_,
                     ErrorHandler& error, RecordWriter writer) {
    if (!object) return 0;
    object->ensure_uuid();
    const BaseType::Uuid uuid = object->uuid;

    auto found = stream.uuid_index.find(uuid);
    if (found != stream.uuid_index.end()) {
        if (explicit_) mark_top_level(stream, object);
        return found->second.location;
    }

    stream.uuid_index.emplace(uuid, LocationEntry{});
    std::ostringstream out(std::ios::binary);
    const bool failed_before = error.failed();
    const uint64_t dropped_before = stream.dropped_records;
    bool written = writer(stream, out, object, error);
    // Every record begins with its header: an empty one was not produced. A record that refers to
    // one that was left out is left out too (its writer may not have noticed, as when a Python
    // value fails with a Python exception only).
    if (!written || out.tellp() <= 0 || (!failed_before && error.failed()) ||
        stream.dropped_records != dropped_before) {
        stream.uuid_index.erase(uuid);
        ++stream.dropped_records;
        return 0;
    }

    int64_t location = -1;
    if (stream.io && !stream.io->fail()) {
        std::streamoff position = stream.io->tellp();
        if (position >= 0) location = static_cast<int64_t>(position);
    }
    LocationEntry entry{location, object->tag_value()};
    // The nested writes of the record writer have inserted entries meanwhile: look again.
    stream.uuid_index[uuid] = entry;
    if (location >= 0) {
        const std::string bytes = std::move(out).str();
        stream.io->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (explicit_) stream.top_level.push_back(entry);
    return location;
}

}  // namespace ostra::detail
