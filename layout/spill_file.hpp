#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/error_handler.hpp"

namespace ostra::layout {

// Records of the temporary files of compact loading, written exactly as they lie in memory
// (native byte order), without header or padding. The reader always knows the record count.

// One spilled instance origin of a group.
struct SpillRecord {
    uint64_t group;
    int64_t x;
    int64_t y;
};

// One origin of a per-group list, a coverage list or the leftovers.
struct OriginRecord {
    int64_t x;
    int64_t y;
};

// Origins start, start + step, ... (count of them) along one row whose other coordinate is row.
struct RowRunRecord {
    int64_t start;
    int64_t row;
    int64_t step;
    uint64_t count;
};

static_assert(sizeof(SpillRecord) == 24 && sizeof(OriginRecord) == 16 &&
              sizeof(RowRunRecord) == 32);

// Bytes of origins a compact load holds in memory over all groups (16 per origin) before it
// moves them to a spill file.
inline constexpr uint64_t compact_workspace_limit = 1048576;

// Origins of a spilled load that its finishing works on in memory at a time (32 MiB of them);
// a group of more goes through files and external sorts.
inline constexpr uint64_t compact_batch_limit = uint64_t(1) << 21;

// A new empty temporary file opened for reading and writing, positioned at its start; null on
// failure with errno of the last attempt left for the caller. An empty temp_dir gives an
// unnamed file in the temporary folder ($TMPDIR, else /tmp), which the system removes on close;
// otherwise the file is created exclusively under temp_dir (as given, followed by
// "/veltrane_<counter>_<random>.tmp") and remembered by the calling thread so that
// close_spill_file removes it.
std::FILE* open_spill_file(const std::string& temp_dir);

// Closes the file (null is allowed) and removes it from the disk when open_spill_file named it
// on this thread. Reports nothing.
void close_spill_file(std::FILE* file);

// Named spill files opened and not yet closed on the calling thread.
uint64_t open_named_spill_files();

// Appends one OriginRecord; false with "<context>: unable to write temporary origin".
bool write_spill_origin(std::FILE* file, int64_t x, int64_t y, ErrorHandler& error,
                        const char* context);

// Copies count OriginRecords from the current position of source to that of destination in
// chunks of 4,096; false with "<context>: unable to copy temporary origins".
bool copy_spill_origins(std::FILE* source, uint64_t count, std::FILE* destination,
                        ErrorHandler& error, const char* context);

// Flushes the file and moves to its start; false when either fails.
bool rewind_spill_file(std::FILE* file);

// Reads or writes exactly one record; false on a short transfer.
template <typename Record>
bool read_spill_record(std::FILE* file, Record& record) {
    // A spill file belongs to one thread: the stream's lock is not needed.
    return fread_unlocked(&record, sizeof(Record), 1, file) == 1;
}
template <typename Record>
bool write_spill_record(std::FILE* file, const Record& record) {
    return fwrite_unlocked(&record, sizeof(Record), 1, file) == 1;
}

// Sole owner of a spill file: closes (and so removes) it when destroyed or reset.
class SpillFile {
public:
    SpillFile() = default;
    explicit SpillFile(std::FILE* file) : file(file) {}
    SpillFile(SpillFile&& other) noexcept : file(other.release()) {}
    SpillFile& operator=(SpillFile&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;
    ~SpillFile() { close_spill_file(file); }

    std::FILE* get() const { return file; }
    explicit operator bool() const { return file != nullptr; }
    // Hands the file on; the owner is empty afterwards.
    std::FILE* release() {
        std::FILE* taken = file;
        file = nullptr;
        return taken;
    }
    void reset(std::FILE* replacement = nullptr) {
        std::FILE* old = file;
        file = replacement;
        close_spill_file(old);
    }

private:
    std::FILE* file = nullptr;
};

}  // namespace ostra::layout
