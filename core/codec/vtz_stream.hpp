#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <istream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base_type.hpp"
#include "core/codec/identity_index.hpp"
#include "core/codec/stream_identities.hpp"
#include "core/codec/location_index.hpp"
#include "core/codec/vtz_format.hpp"
#include "core/error_handler.hpp"

namespace ostra {

class Component;
class FileOutputStream;
class MemoryInputBuffer;
class RecordOutput;
class Technology;

// Handle through which the object store is read or written: one byte stream (a file the stream
// opens itself, or a memory stream handed to it) with a format version and a mode. It is a core
// object of its own (type tag 1, "Store") so that it carries Properties, which are stored in the
// file. Concrete classes: VtzStream (format 7) and the read-only legacy stream.
class AbstractVtzStream : public BaseType {
  public:
    static constexpr int32_t read_mode = 0;
    static constexpr int32_t write_mode = 1;

    // The byte stream; released (empty) by close.
    std::shared_ptr<std::iostream> io;
    // 7 on construction; the header step replaces it by the version found in the file.
    uint16_t version = vtz_format_version;
    int32_t mode;
    bool closed = false;
    // Size of the input in bytes, known once a read-mode header step has measured it.
    uint64_t input_size = 0;

    // Over a byte stream the caller supplies; reports nothing.
    AbstractVtzStream(std::shared_ptr<std::iostream> io, int32_t mode);
    // Opens the file itself; records "Unable to open '<path>'." when that fails (in write mode
    // with the system's reason: "Unable to open '<path>': Permission denied.") and is
    // constructed all the same. In write mode the bytes go to a temporary file that replaces the
    // file at `path` only when the stream is completed (core/codec/file_streams.hpp).
    AbstractVtzStream(const std::string& path, int32_t mode, ErrorHandler& error);
    AbstractVtzStream(const AbstractVtzStream&) = delete;
    AbstractVtzStream& operator=(const AbstractVtzStream&) = delete;
    ~AbstractVtzStream() override;

    // "VtzStream(..., 'r')" / "VtzStream(..., 'w')" for repr, else "VtzStream in read mode" or
    // "VtzStream in write mode".
    std::string to_string(bool repr) const override;

    // Ends the stream's life; a second call does nothing.
    virtual void close(ErrorHandler& error) = 0;
    // Ends the stream's life without completing it: a file this stream writes is left as it was
    // before the stream was opened. A closed stream stays as it is.
    void discard();

    // The names of the stored components (`only_explicit`: of those stored explicitly).
    virtual std::set<std::string> component_names(bool only_explicit, ErrorHandler& error) = 0;
    // The stored components (`only_explicit`: those stored explicitly).
    virtual std::vector<std::shared_ptr<Component>> load_components(bool only_explicit,
                                                                    ErrorHandler& error) = 0;
    // Every stored component with that name.
    virtual std::vector<std::shared_ptr<Component>> load_component(const std::string& name,
                                                                   ErrorHandler& error) = 0;
    // The (name, version) pairs of the stored technologies (`only_explicit`: of those written
    // explicitly). Empty, with the reader's message in `error`, when one cannot be read.
    virtual std::set<std::pair<std::string, std::string>> technology_names(
        bool only_explicit, ErrorHandler& error) = 0;
    // The stored technologies; empty (message in `error`) when one cannot be read.
    virtual std::vector<std::shared_ptr<Technology>> load_technologies(bool only_explicit,
                                                                       ErrorHandler& error) = 0;
    // Every stored technology with that name and version.
    virtual std::vector<std::shared_ptr<Technology>> load_technology(const std::string& name,
                                                                     const std::string& version,
                                                                     ErrorHandler& error) = 0;

    // Bytes between the read position and the end of the input (0 when unknown or failed).
    uint64_t bytes_left();

    // The file's bytes in memory, while `io` is the good stream this object opened over a file
    // for reading; null otherwise. Record readers decode straight from it
    // (core/codec/record_input.hpp).
    MemoryInputBuffer* memory_input() const {
        return memory_ && io == memory_io_ && io->good() ? memory_ : nullptr;
    }

  protected:
    // Releases the byte stream (at close); a file being written is dropped unless committed.
    void release_io() {
        io.reset();
        memory_io_.reset();
        memory_ = nullptr;
        file_output_.reset();
    }
    // Moves a file this stream writes over its path; true for streams over a caller's bytes.
    // False, with the failure reported as report_io_failure does, when that fails.
    bool commit_output(ErrorHandler& error);
    // Records "File I/O error." in `error`, with the system's reason before the period when this
    // stream writes a file that failed ("File I/O error: No space left on device.").
    void report_io_failure(ErrorHandler& error) const;

  private:
    // The file this stream writes (write mode over a path), committed when it is completed.
    std::shared_ptr<FileOutputStream> file_output_;
    // The stream opened over a file for reading, kept so that a replaced `io` is noticed.
    std::shared_ptr<std::iostream> memory_io_;
    MemoryInputBuffer* memory_ = nullptr;
};

// A stream of the current format (version 7), written or read.
//
// Writing: construction writes the 26-byte header; objects are added with write_object
// (core/codec/object_writer.hpp), each record once; close writes the configuration objects, the
// stream's own Properties and the trailer, then patches the header's size and trailer offset.
// A record that cannot be produced is left out with the records that refer to it, so the stream
// holds only whole records. A stream whose byte stream failed, or whose configuration objects
// cannot be written at close, is never completed: close reports the failure and leaves the
// header's size field 0, so the file is refused when read.
//
// Reading: construction checks the header and loads the trailer (type version table, object
// index, top-level list, configuration section, the stream's Properties); records are read on
// demand by read_object (core/codec/object_reader.hpp), each at most once while the stream is open.
class VtzStream : public AbstractVtzStream {
  public:
    // Deepest nesting of record reads; a deeper file is refused as damaged.
    static constexpr int max_read_depth = 512;

    // Serializer version of each type tag's records (index 0 to 36); 0 for tags without records.
    std::array<uint8_t, vtz_max_type_tag + 1> type_versions{};
    // Writer: one entry per object written (or being written); the trailer lists them ordered by
    // identity bytes.
    StreamIdentities uuid_index;
    // Reader: one entry per record of the trailer's object index; doubles as the object cache.
    LocationIndex location_index;
    // Objects written explicitly, in the order of their first explicit write; when reading, the
    // trailer's top-level list in file order.
    std::vector<LocationEntry> top_level;
    // The configuration section (see ConfigSection): built by close, or read from the trailer.
    std::string config_section;
    // Whether record headers carry Properties locations and the stream has a trailer.
    bool with_properties = true;
    // Whether the trailer's tables and the configuration section are written.
    bool with_tables = true;

    // Nesting of record reads in progress (see max_read_depth).
    int read_depth = 0;
    // Records below this location have been read ahead in file order (the component reader
    // does so to keep deep hierarchies shallow).
    uint64_t read_ahead_below = 0;
    // Records that could not be produced and were left out (see write_object).
    uint64_t dropped_records = 0;
    // Writer: one reusable output per nesting depth of the records being produced, and the
    // depth now.
    std::vector<std::unique_ptr<RecordOutput>> record_outputs;
    size_t record_depth = 0;

    // Over a caller's byte stream: in write mode it must be empty (the header is written at the
    // current position while close patches absolute offsets); in read mode the header must start
    // at offset 0. Failures of the header step go into `error`.
    VtzStream(std::shared_ptr<std::iostream> io, int32_t mode, ErrorHandler& error);
    VtzStream(const std::string& path, int32_t mode, ErrorHandler& error);
    // Closes with a private handler whose messages are dropped.
    ~VtzStream() override;

    void close(ErrorHandler& error) override;

    // These read every listed technology in full (with what it refers to), through the cache.
    std::set<std::pair<std::string, std::string>> technology_names(bool only_explicit,
                                                                   ErrorHandler& error) override;
    std::vector<std::shared_ptr<Technology>> load_technologies(bool only_explicit,
                                                               ErrorHandler& error) override;
    std::vector<std::shared_ptr<Technology>> load_technology(const std::string& name,
                                                             const std::string& version,
                                                             ErrorHandler& error) override;

    // The names of the stored components (`only_explicit`: of those written explicitly), the
    // components themselves, and every stored component of one name. Empty, with the reader's
    // message in `error`, when one cannot be read.
    std::set<std::string> component_names(bool only_explicit, ErrorHandler& error) override;
    std::vector<std::shared_ptr<Component>> load_components(bool only_explicit,
                                                            ErrorHandler& error) override;
    std::vector<std::shared_ptr<Component>> load_component(const std::string& name,
                                                           ErrorHandler& error) override;

    // The objects of one type tag as class T: with `only_explicit` the top-level entries in list
    // order, otherwise every indexed record of that tag. The first object that cannot be read
    // empties the result (the reader's message is in `error`). Defined in core/codec/object_reader.hpp.
    template <class T>
    std::vector<std::shared_ptr<T>> load_objects(uint8_t type_tag, const char* label,
                                                 bool only_explicit, ErrorHandler& error);

  private:
    void read_or_write_header(ErrorHandler& error);
    void write_header(ErrorHandler& error);
    void read_header(ErrorHandler& error);
    void write_trailer(ErrorHandler& error);
};

}  // namespace ostra
