/*
 * Opens vtz streams and reads or writes their header and trailer. AbstractVtzStream owns the byte
 * stream: a caller's iostream, or a file opened by path, written through an output committed only
 * at completion, or read through an in-memory buffer that memory_input exposes. VtzStream writes a
 * header with zero size fields at construction, and close writes the trailer and then patches
 * those fields. In read mode, construction checks the header and loads the whole trailer before
 * any record is read. close acts once; later calls and discard do nothing.
 */
#include "core/codec/vtz_stream.hpp"

#include <algorithm>
#include <istream>
#include <ostream>

#include "core/codec/file_streams.hpp"
#include "core/codec/fixed_width.hpp"
#include "core/codec/object_reader.hpp"
#include "core/codec/object_writer.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/codec/record_input.hpp"
#include "core/codec/record_output.hpp"
#include "core/config_data.hpp"
#include "core/properties.hpp"

namespace ostra {

namespace {

constexpr const char* unreadable_header = "Unable to read header from vtz stream.";

// Writes the count of `entries`, then each entry's location and type tag, through a buffer
// written out in large pieces. `for_each` calls its argument with every entry, in order.
template <class ForEach>
void write_location_entries(std::ostream& out, size_t count, ForEach&& for_each) {
    constexpr size_t piece = size_t{1} << 16;
    // The 16 bytes past `piece` hold the entry that crosses the threshold, since the check runs
    // only after an entry is appended.
    std::vector<unsigned char> bytes(piece + 16);
    size_t used = static_cast<size_t>(encode_varint(bytes.data(), count));
    for_each([&](const LocationEntry& entry) {
        used += static_cast<size_t>(
            encode_varint(bytes.data() + used, static_cast<uint64_t>(entry.location)));
        bytes[used++] = entry.type_tag;
        if (used >= piece) {
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(used));
            used = 0;
        }
    });
    // Writes what is left; with no entries this is just the count.
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(used));
}

}  // namespace

// ---------------------------------------------------------------- AbstractVtzStream

AbstractVtzStream::AbstractVtzStream(std::shared_ptr<std::iostream> io, int32_t mode)
    : BaseType(TypeTag::Store), io(std::move(io)), mode(mode) {}

AbstractVtzStream::AbstractVtzStream(const std::string& path, int32_t mode, ErrorHandler& error)
    : BaseType(TypeTag::Store), mode(mode) {
    // The header fields are patched at close by seeking back to offset 10, hence a seekable file
    // output.
    if (mode == write_mode) {
        // The header is filled in when the stream is closed.
        file_output_ = open_file_for_writing(path, AtomicFile::Order::seeking);
        io = file_output_;
    } else {
        io = open_file_for_reading(path);
    }
    // The error is recorded but construction goes on; read_or_write_header sees the failed stream
    // and returns at once.
    if (io->fail()) {
        error.set_error(with_failure_reason("Unable to open '" + path + "'", file_output_.get()));
    } else if (mode != write_mode) {
        // memory_io_ remembers which stream the buffer belongs to, so memory_input returns null
        // once `io` is replaced or released.
        memory_io_ = io;
        memory_ = static_cast<MemoryInputBuffer*>(io->rdbuf());
    }
}

AbstractVtzStream::~AbstractVtzStream() = default;

void AbstractVtzStream::discard() {
    if (closed) return;
    // Marked closed first so a later close returns at once; the uncommitted file output is dropped
    // and no trailer is written.
    closed = true;
    release_io();
}

bool AbstractVtzStream::commit_output(ErrorHandler& error) {
    // A stream over a caller's bytes has nothing to commit.
    if (!file_output_) return true;
    if (file_output_->commit()) return true;
    report_io_failure(error);
    return false;
}

void AbstractVtzStream::report_io_failure(ErrorHandler& error) const {
    error.set_error(with_failure_reason("File I/O error", file_output_.get()));
}

std::string AbstractVtzStream::to_string(bool repr) const {
    const char* letter = mode == read_mode ? "r" : mode == write_mode ? "w" : "";
    const char* word = mode == read_mode ? "read" : mode == write_mode ? "write" : "";
    if (repr) return std::string("VtzStream(..., '") + letter + "')";
    return std::string("VtzStream in ") + word + " mode";
}

// Without a memory buffer the end is found once by seeking, cached in input_size, and the read
// position restored. Example: input_size 1000 and position 960 give 40; a position past the end
// gives 0.
uint64_t AbstractVtzStream::bytes_left() {
    if (const MemoryInputBuffer* memory = memory_input()) return memory->left();
    if (!io || io->fail()) return 0;
    std::streamoff position = io->tellg();
    if (position < 0) return 0;
    // 0 means not yet measured, so an empty input is measured again on each call.
    if (input_size == 0) {
        io->seekg(0, std::ios::end);
        std::streamoff end = io->tellg();
        io->seekg(position);
        if (end < 0 || io->fail()) return 0;
        input_size = static_cast<uint64_t>(end);
    }
    uint64_t at = static_cast<uint64_t>(position);
    return input_size > at ? input_size - at : 0;
}

// ---------------------------------------------------------------- VtzStream

VtzStream::VtzStream(std::shared_ptr<std::iostream> io, int32_t mode, ErrorHandler& error)
    : AbstractVtzStream(std::move(io), mode) {
    read_or_write_header(error);
}

VtzStream::VtzStream(const std::string& path, int32_t mode, ErrorHandler& error)
    : AbstractVtzStream(path, mode, error) {
    read_or_write_header(error);
}

// A stream never closed explicitly still gets its trailer here, but any failure is lost.
VtzStream::~VtzStream() {
    ErrorHandler dropped;
    close(dropped);
}

void VtzStream::read_or_write_header(ErrorHandler& error) {
    // Cleared before the early return so even a failed stream has a zeroed table.
    type_versions.fill(0);
    // A stream that could not be opened has its error recorded already.
    if (!io || io->fail()) return;
    if (mode == write_mode)
        write_header(error);
    else
        read_header(error);
}

void VtzStream::write_header(ErrorHandler& error) {
    // A default header carries size and trailer offset 0; they change only when write_trailer
    // completes, so an unfinished file fails the size check when read.
    auto bytes = encode_vtz_header(VtzHeader{});
    io->write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (io->fail()) error.set_error("Unable to write header to vtz stream.");
}

void VtzStream::read_header(ErrorHandler& error) {
    io->seekg(0, std::ios::end);
    std::streamoff end = io->tellg();
    io->seekg(0, std::ios::beg);
    // Stored so that bytes_left reuses it instead of seeking again.
    input_size = end < 0 ? 0 : static_cast<uint64_t>(end);
    if (input_size < vtz_header_size) {
        error.set_error("Invalid header size for vtz stream.");
        return;
    }

    std::array<unsigned char, vtz_header_size> bytes{};
    io->read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    VtzHeader header = decode_vtz_header(bytes);
    version = header.version;
    if (header.magic != vtz_magic) {
        error.set_error("Invalid identifier in vtz stream header.");
        return;
    }
    // Only version 7 gets past these checks; 0, older and newer versions each get their own
    // message.
    if (version == 0) {
        error.set_error(
            "This vtz file was created with a beta version of veltrane and it is not supported by "
            "this release.");
        return;
    }
    if (version < vtz_format_version) {
        error.set_error("This vtz file does not support this function.");
        return;
    }
    if (version > vtz_format_version) {
        error.set_error(
            "This vtz file was created with a more recent version of veltrane and cannot be "
            "loaded in this version.");
        return;
    }
    // A file whose header was never patched (size 0) or that was cut short is refused here.
    if (header.stream_size != input_size) {
        error.set_error("Invalid vtz stream size.");
        return;
    }
    if (header.trailer_offset >= input_size) {
        error.set_error(unreadable_header);
        return;
    }

    io->seekg(static_cast<std::streamoff>(header.trailer_offset));
    // The trailer is read in the order write_trailer writes it: Properties location, type version
    // table, object index, top-level list, configuration bytes.
    uint64_t properties_location = read_varint(*this);
    uint8_t table_size = read_u8(*this);
    if (io->fail()) {
        error.set_error(unreadable_header);
        return;
    }
    // The table may be shorter than 36 entries, leaving later tags at 0, but never longer.
    if (table_size > vtz_type_table_size) {
        error.set_error("Invalid type version table size: corrupted or invalid file.");
        return;
    }
    // Tag 0 is never filled; the table starts at tag 1.
    for (uint8_t tag = 1; tag <= table_size; ++tag) type_versions[tag] = read_u8(*this);

    // Every entry is a location varint and a tag byte: at least two bytes.
    uint64_t index_count = read_count(*this, 2);
    // Packed while every location allows it (see LocationIndex::assign_packed).
    std::vector<uint64_t> packed;
    packed.reserve(index_count);
    std::vector<std::pair<uint64_t, uint8_t>> listed;
    bool packing = true;
    {
        // The cursor lives only in this block, ending before the following reads go through the
        // stream itself.
        RecordCursor cursor(*this);
        // A failed read ends the loop early; the failure is reported once the configuration bytes
        // have been read.
        for (uint64_t i = 0; i < index_count && !io->fail(); ++i) {
            const uint64_t location = cursor.varint();
            const uint8_t tag = cursor.u8();
            // Entries stay packed as location × 256 + tag (location 300, tag 5 gives 76805) while
            // each location is below packed_limit. The first larger one moves all earlier entries
            // into pairs and frees the packed vector.
            if (packing && location < LocationIndex::packed_limit) {
                packed.push_back(location << 8 | tag);
                continue;
            }
            if (packing) {
                packing = false;
                listed.reserve(index_count);
                for (const uint64_t item : packed)
                    listed.emplace_back(item >> 8, static_cast<uint8_t>(item));
                std::vector<uint64_t>().swap(packed);
            }
            listed.emplace_back(location, tag);
        }
    }
    if (packing)
        location_index.assign_packed(std::move(packed));
    else
        location_index.assign(std::move(listed));
    uint64_t top_count = read_count(*this, 2);
    top_level.reserve(top_count);
    for (uint64_t i = 0; i < top_count && !io->fail(); ++i) {
        uint64_t location = read_varint(*this);
        uint8_t tag = read_u8(*this);
        top_level.push_back(LocationEntry{static_cast<int64_t>(location), tag});
    }
    config_section = read_length_prefixed_string(*this);
    if (io->fail()) {
        error.set_error(unreadable_header);
        return;
    }
    // Read last, once location_index is in place, since the object reader caches records there.
    properties = read_object<Properties>(*this, properties_location, false, nullptr, error);
    if (io->fail()) error.set_error(unreadable_header);
}

void VtzStream::close(ErrorHandler& error) {
    // Set before anything else so a second call returns at once.
    if (closed) return;
    closed = true;
    if (mode == write_mode) {
        if (!io || io->fail())
            report_io_failure(error);
        else
            write_trailer(error);
    }
    uuid_index.clear();
    // The outputs are kept while a record is still being produced, since they are in use at that
    // depth.
    if (record_depth == 0) record_outputs.clear();
    location_index.clear();
    top_level.clear();
    release_io();
}

void VtzStream::write_trailer(ErrorHandler& error) {
    // The snapshot counts only records dropped while writing the configuration objects and
    // Properties at close.
    const uint64_t dropped_before = dropped_records;
    // The configuration objects become records before the trailer starts; config_section receives
    // the bytes stored at its end.
    if (with_tables) write_config_section(config_section, *this, error);
    int64_t trailer_offset = 0;
    if (with_properties) {
        int64_t properties_location = write_object<Properties>(*this, properties, false, error);
        // The trailer starts right after the Properties record, at the location varint that
        // read_header seeks to first.
        trailer_offset = static_cast<int64_t>(io->tellp());
        write_varint(*io, static_cast<uint64_t>(properties_location));
        if (with_tables) {
            write_u8(*io, vtz_type_table_size);
            for (uint8_t tag = 1; tag <= vtz_type_table_size; ++tag)
                write_u8(*io, type_versions[tag]);
            // The object index in the order of the identity bytes, then the top-level list.
            write_location_entries(*io, uuid_index.size(), [&](auto&& take) {
                uuid_index.for_each_in_order(
                    [&](const BaseType::Uuid&, const LocationEntry& entry) { take(entry); });
            });
            write_location_entries(*io, top_level.size(), [&](auto&& take) {
                for (const LocationEntry& entry : top_level) take(entry);
            });
        }
    }
    // The configuration bytes are the last thing in the stream, after the tables.
    if (with_tables) write_length_prefixed_string(*io, config_section);
    if (io->fail()) {
        report_io_failure(error);
        return;
    }
    // An object of the configuration that could not be written leaves the stream incomplete.
    if (dropped_records != dropped_before) {
        error.set_error("Unable to complete vtz stream: an object could not be written.");
        return;
    }
    // The end position is the stream size; it and the trailer offset are written at offset 10, the
    // only time the header loses its zero fields.
    int64_t stream_size = static_cast<int64_t>(io->tellp());
    io->seekp(static_cast<std::streamoff>(vtz_size_field_offset));
    write_u64(*io, static_cast<uint64_t>(stream_size));
    write_u64(*io, static_cast<uint64_t>(trailer_offset));
    // Flushed and checked before commit, so a failed write never replaces the target file.
    io->flush();
    if (io->fail()) {
        report_io_failure(error);
        return;
    }
    // A failed commit is reported through `error`.
    commit_output(error);
}

}  // namespace ostra
