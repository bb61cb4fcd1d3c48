#include "core/codec/object_writer.hpp"

#include <istream>
#include <ostream>

#include "core/codec/record_output.hpp"

namespace ostra {

namespace {

void mark_written_top_level(VtzStream& stream, const BaseType& object) {
    LocationEntry entry;
    if (!stream.uuid_index.find(object, entry)) return;
    // Location 0 is an object whose record is still being produced (a reference cycle).
    if (entry.location == 0) return;
    for (const LocationEntry& top : stream.top_level)
        if (top.location == entry.location) return;
    stream.top_level.push_back(entry);
}

}  // namespace

void mark_top_level(VtzStream& stream, const std::shared_ptr<BaseType>& object) {
    if (object) mark_written_top_level(stream, *object);
}

}  // namespace ostra

namespace ostra::detail {

namespace {

// The reusable output of the record produced at the current nesting depth, for the scope's life.
class RecordScope {
  public:
    explicit RecordScope(VtzStream& stream) : stream_(stream), out(acquire(stream)) {}
    RecordScope(const RecordScope&) = delete;
    RecordScope& operator=(const RecordScope&) = delete;
    ~RecordScope() { --stream_.record_depth; }

  private:
    static RecordOutput& acquire(VtzStream& stream) {
        if (stream.record_outputs.size() <= stream.record_depth)
            stream.record_outputs.push_back(std::make_unique<RecordOutput>());
        RecordOutput& out = *stream.record_outputs[stream.record_depth++];
        out.restart();
        return out;
    }

    VtzStream& stream_;

  public:
    RecordOutput& out;
};

}  // namespace

int64_t write_object(VtzStream& stream, BaseType& object, const void* typed, bool explicit_,
                     ErrorHandler& error, RecordWriter writer) {
    object.ensure_uuid();

    LocationEntry existing;
    StreamIdentities::Handle handle;
    if (!stream.uuid_index.insert(object, existing, handle)) {
        if (explicit_) mark_written_top_level(stream, object);
        return existing.location;
    }

    // The object is not touched once its writer has run.
    const uint8_t tag = object.tag_value();
    RecordScope record(stream);
    RecordOutput& out = record.out;
    const bool failed_before = error.failed();
    const uint64_t dropped_before = stream.dropped_records;
    bool written = writer(stream, out, typed, error);
    // Every record begins with its header: an empty one was not produced. A record that refers to
    // one that was left out is left out too (its writer may not have noticed, as when a Python
    // value fails with a Python exception only).
    if (!written || out.fail() || out.size() == 0 || (!failed_before && error.failed()) ||
        stream.dropped_records != dropped_before) {
        stream.uuid_index.erase(handle);
        ++stream.dropped_records;
        return 0;
    }

    // The stream's position and write, as tellp and write do them on a good stream, without
    // their per-call checks.
    std::ostream* io = stream.io.get();
    int64_t location = -1;
    if (io && io->good()) {
        const std::streamoff position = io->rdbuf()->pubseekoff(0, std::ios::cur, std::ios::out);
        if (position >= 0) location = static_cast<int64_t>(position);
    } else if (io && !io->fail()) {
        const std::streamoff position = io->tellp();
        if (position >= 0) location = static_cast<int64_t>(position);
    }
    LocationEntry entry{location, tag};
    // Through the handle: the nested writes of the record writer may have moved the entry.
    stream.uuid_index.set(handle, entry);
    if (location >= 0) {
        const auto size = static_cast<std::streamsize>(out.size());
        if (!io->good())
            io->write(out.data(), size);
        else if (io->rdbuf()->sputn(out.data(), size) != size)
            io->setstate(std::ios::badbit);
    }
    if (explicit_) stream.top_level.push_back(entry);
    return location;
}

}  // namespace ostra::detail
