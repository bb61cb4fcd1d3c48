/*
 * Reads one object at a given location of a VtzStream through a caller's record reader, caching
 * the result in the stream's LocationIndex. A look-up finds the entry and returns a cached object
 * or a remembered empty result. Otherwise it marks the entry in progress by setting its tag to 0,
 * seeks to the record, runs the reader under a depth counter and seeks back. A tag of 0 met on a
 * later request is reported as self-reference.
 */
#include "core/codec/object_reader.hpp"

#include <charconv>
#include <istream>
#include <string>

#include "core/codec/record_input.hpp"

namespace ostra::detail {

namespace {

// Lower-case hex digits with no prefix, and 16 digits hold any uint64_t: 255 gives "ff".
std::string hexadecimal(uint64_t value) {
    char digits[16];
    auto result = std::to_chars(digits, digits + sizeof digits, value, 16);
    return std::string(digits, result.ptr);
}

std::string at_location(const char* label, uint64_t location, const char* problem) {
    return std::string(label) + " at 0x" + hexadecimal(location) + problem;
}

}  // namespace

std::shared_ptr<BaseType> read_object(VtzStream& stream, uint64_t location, bool required,
                                      const char* label, ErrorHandler& error,
                                      RecordReader reader) {
    if (!label) label = "Object";
    if (location == 0) {
        if (required)
            error.set_error(std::string(label) +
                            " required, but no location provided. Invalid vtz file.");
        return nullptr;
    }
    LocationIndex& index = stream.location_index;
    const size_t entry = index.find(location);
    if (entry == LocationIndex::npos) {
        error.set_error(std::string(label) + " not found in data: unknown location 0x" +
                        hexadecimal(location));
        return nullptr;
    }
    // A cached object returns as it is, and an entry marked absent returns its null object, both
    // without reading.
    if (index.object(entry) || index.absent(entry)) return index.object(entry);
    if (index.type_tag(entry) == 0) {
        error.set_error(at_location(label, location, " is self-referencing. Invalid file."));
        return nullptr;
    }
    if (stream.read_depth >= VtzStream::max_read_depth) {
        error.set_error(at_location(label, location, " is nested too deeply. Invalid file."));
        return nullptr;
    }
    std::istream& in = *stream.io;
    if (in.fail()) {
        error.set_error(at_location(label, location, " is truncated. Invalid file."));
        return nullptr;
    }

    // The entry keeps its position while nested reads run: they never add or remove entries.
    index.set_type_tag(entry, 0);
    const std::streamoff position = read_position(stream);
    move_read_position(stream, location);
    // An empty result is remembered as absent only if the handler held no error before the read
    // and still holds none after it.
    bool failed_before = error.failed();
    std::shared_ptr<BaseType> object;
    {
        struct DepthGuard {
            int& depth;
            explicit DepthGuard(int& d) : depth(d) { ++depth; }
            ~DepthGuard() { --depth; }
        } guard(stream.read_depth);
        object = reader(stream, error);
    }
    // Closed by code the reader ran: the byte stream and the index are gone.
    if (stream.closed) return nullptr;
    if (in.fail()) {
        error.set_error(at_location(label, location, " is truncated. Invalid file."));
        object.reset();
        // Resets the fail state so that the seek back and later reads can work on the stream.
        in.clear();
    }
    move_read_position(stream, static_cast<uint64_t>(position));

    if (object) {
        index.object(entry) = object;
        index.set_type_tag(entry, object->tag_value());
    } else if (!failed_before && !error.failed()) {
        // The reader found nothing to make (a Properties record without names): remember the
        // location as empty rather than as a failed read.
        index.set_absent(entry, true);
    }
    return object;
}

}  // namespace ostra::detail
