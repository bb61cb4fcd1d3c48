#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/codec/zeroed_pages.hpp"

namespace ostra {

// The input buffer of a stream from open_file_for_reading: the whole file in memory. The read
// position is open to decoders, which read records straight from memory (see
// core/codec/record_input.hpp) and keep the stream's position where the stream's own reads would
// leave it.
class MemoryInputBuffer final : public std::streambuf {
  public:
    using Bytes = std::vector<char, FillAllocator<char>>;

    explicit MemoryInputBuffer(Bytes bytes);

    const unsigned char* begin() const { return reinterpret_cast<const unsigned char*>(eback()); }
    const unsigned char* position() const {
        return reinterpret_cast<const unsigned char*>(gptr());
    }
    const unsigned char* end() const { return reinterpret_cast<const unsigned char*>(egptr()); }
    size_t left() const { return static_cast<size_t>(egptr() - gptr()); }
    // Moves the read position to `at`, between begin() and end().
    void move_to(const unsigned char* at) {
        setg(eback(), eback() + (at - begin()), egptr());
    }

  protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir way,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

  private:
    Bytes bytes_;
};

// Writes `size` bytes to the file descriptor `fd`, going on after short or interrupted writes;
// false when a write fails.
bool write_all(int fd, const void* bytes, size_t size);

// Byte streams over files for the object store. A stream whose file cannot be opened (or, for
// reading, read in full) is returned failed.

// The whole file, read into memory at once: the reader's seeks, position queries and small reads
// then cost no system call. The stream is read-only; its buffer is a MemoryInputBuffer.
std::shared_ptr<std::iostream> open_file_for_reading(const std::string& path);

class FileOutputBuffer;

// A file written through a 1 MiB buffer into a temporary file beside its path, which replaces the
// file at the path only on commit (see core/atomic_file.hpp): a stream dropped without a commit
// leaves that file as it was. Asking for the write position costs no system call; seeking
// elsewhere (to patch the header) writes the buffer out first, and so does flush. A failed write
// leaves the stream bad. A writer that seeks says so in `order`, so that a pipe at the path gets
// the file only when it is complete.
class FileOutputStream final : public std::iostream {
  public:
    explicit FileOutputStream(const std::string& path,
                              AtomicFile::Order order = AtomicFile::Order::sequential);
    ~FileOutputStream() override;

    // Writes out the buffer and moves the file over its path; false, with the stream bad, when
    // the stream had failed or that fails.
    bool commit();

    // The system's text for the first failure of opening, writing or committing the file, or
    // empty.
    const std::string& failure() const;

  private:
    std::unique_ptr<FileOutputBuffer> buffer_;
};

std::shared_ptr<FileOutputStream> open_file_for_writing(
    const std::string& path, AtomicFile::Order order = AtomicFile::Order::sequential);

// `message` and a period, with ": " and the system's reason between them when `file` (which may
// be null) has failed: "File I/O error: No space left on device.".
std::string with_failure_reason(const std::string& message, const FileOutputStream* file);

}  // namespace ostra
