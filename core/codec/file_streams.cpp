/*
 * Gives the codec file streams. Reading loads a whole file into memory and serves it from a
 * MemoryInputBuffer owned by a MemoryInputStream, so seeks never touch the file. Writing goes
 * through FileOutputBuffer, a 1 MiB buffer in front of an AtomicFile, wrapped by FileOutputStream.
 * The target changes only when commit() succeeds; a stream dropped without it leaves the target as
 * it was. write_all is the shared loop for every write to a descriptor.
 */
#include "core/codec/file_streams.hpp"

#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <vector>

namespace ostra {

namespace {

// Reads what is left of `fd` into `bytes`; false on a read error.
bool read_all(int fd, MemoryInputBuffer::Bytes& bytes) {
    // The size is only a starting capacity and is used only for regular files; pipes and devices
    // start at 64 KiB. Example: a 100-byte file gives max(101, 65536) = 65536 bytes, and a
    // 1,000,000-byte file gives 1,000,001.
    struct stat status {};
    size_t expected = 0;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        expected = static_cast<size_t>(status.st_size);
    // One byte more than the size, so that a regular file ends with a short read and then none.
    // The bytes are not cleared first: the reads fill them.
    bytes.resize(std::max<size_t>(expected + 1, size_t{1} << 16));
    size_t used = 0;
    for (;;) {
        // The buffer is never smaller than 64 KiB, so doubling it always grows it.
        if (used == bytes.size()) bytes.resize(2 * used);
        ssize_t count = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        // A read of zero bytes is the end of the file.
        if (count == 0) break;
        used += static_cast<size_t>(count);
    }
    // Shrinks the buffer to the bytes actually read.
    bytes.resize(used);
    return true;
}

// The stream over a MemoryInputBuffer, which is a base built first.
struct MemoryInputBufferHolder {
    explicit MemoryInputBufferHolder(MemoryInputBuffer::Bytes bytes) : buffer(std::move(bytes)) {}
    MemoryInputBuffer buffer;
};

// The holder is the first base, so the buffer is built before std::iostream receives its address.
class MemoryInputStream final : private MemoryInputBufferHolder, public std::iostream {
  public:
    explicit MemoryInputStream(MemoryInputBuffer::Bytes bytes)
        : MemoryInputBufferHolder(std::move(bytes)), std::iostream(&buffer) {}
};

}  // namespace

// Output to the temporary file of an AtomicFile through a fixed buffer that knows its own position
// in the file.
class FileOutputBuffer final : public std::streambuf {
  public:
    static constexpr size_t buffer_size = size_t{1} << 20;

    FileOutputBuffer(const std::string& path, AtomicFile::Order order)
        : file_(path, AtomicFile::Access::shared, order), buffer_(buffer_size) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    FileOutputBuffer(const FileOutputBuffer&) = delete;
    FileOutputBuffer& operator=(const FileOutputBuffer&) = delete;

    bool is_open() const { return file_.is_open(); }

    // The && skips the file's commit when flushing the buffer fails.
    bool commit() { return write_buffer() && file_.commit(); }

    // The system's text for the first failure: of a write or seek here, else of the file.
    const std::string& failure() const { return failure_.empty() ? file_.failure() : failure_; }

  protected:
    int_type overflow(int_type c) override {
        if (!write_buffer()) return traits_type::eof();
        // A flush request (eof) reports success once the buffer is written.
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }

    // A write that fits is copied into the buffer. Otherwise the buffer is flushed. A write of at
    // least 1 MiB then goes straight to the descriptor; a smaller one is copied into the now empty
    // buffer. Example: with 900 KiB buffered, 200 KiB flushes the 900 and is copied, while 3 MiB
    // flushes and is written directly.
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        if (count <= 0) return 0;
        const size_t size = static_cast<size_t>(count);
        if (size <= static_cast<size_t>(epptr() - pptr())) {
            std::memcpy(pptr(), bytes, size);
            pbump(static_cast<int>(size));
            return count;
        }
        if (!write_buffer()) return 0;
        if (size >= buffer_size) {
            // Returning 0 tells the stream nothing was written, which sets badbit.
            if (!write_all(file_.descriptor(), bytes, size)) return fail(0);
            position_ += size;
            return count;
        }
        std::memcpy(pptr(), bytes, size);
        pbump(static_cast<int>(size));
        return count;
    }

    int sync() override { return write_buffer() ? 0 : -1; }

    pos_type seekoff(off_type offset, std::ios_base::seekdir way,
                     std::ios_base::openmode which) override {
        if (!(which & std::ios_base::out) || !file_.is_open()) return pos_type(off_type(-1));
        // tellp is answered from position_ plus the buffered count, without flushing or a system
        // call.
        if (way == std::ios_base::cur && offset == 0)
            return pos_type(static_cast<off_type>(position_ + (pptr() - pbase())));
        // Buffered bytes are flushed first so they land at their own position before the file
        // position moves.
        if (!write_buffer()) return pos_type(off_type(-1));
        const int whence = way == std::ios_base::beg   ? SEEK_SET
                           : way == std::ios_base::cur ? SEEK_CUR
                                                       : SEEK_END;
        const off_t target = ::lseek(file_.descriptor(), static_cast<off_t>(offset), whence);
        // A target that cannot seek fails here.
        if (target < 0) return fail(pos_type(off_type(-1)));
        position_ = static_cast<uint64_t>(target);
        return pos_type(static_cast<off_type>(target));
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }

  private:
    // Writes the buffered bytes at the file position and empties the buffer (also on failure).
    bool write_buffer() {
        const size_t size = static_cast<size_t>(pptr() - pbase());
        // An empty buffer still reports a failed open as a failure.
        if (size == 0) return file_.is_open();
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        if (!file_.is_open()) return false;
        if (!write_all(file_.descriptor(), buffer_.data(), size)) return fail(false);
        position_ += size;
        return true;
    }

    // Keeps the system's text of the call that just failed; returns `result`.
    template <class Result>
    Result fail(Result result) {
        // Only the first failure is kept, read from errno right after the failing call.
        if (failure_.empty()) failure_ = std::strerror(errno);
        return result;
    }

    // file_ is declared before buffer_, so it is destroyed after it; bytes still buffered at
    // destruction are dropped, not written.
    AtomicFile file_;
    std::string failure_;
    std::vector<char> buffer_;
    // File position of the buffer's first byte.
    uint64_t position_ = 0;
};

FileOutputStream::FileOutputStream(const std::string& path, AtomicFile::Order order)
    : std::iostream(nullptr), buffer_(std::make_unique<FileOutputBuffer>(path, order)) {
    rdbuf(buffer_.get());
    // rdbuf() clears the stream state, so failbit is set after it.
    if (!buffer_->is_open()) setstate(std::ios::failbit);
}

FileOutputStream::~FileOutputStream() = default;

bool FileOutputStream::commit() {
    // A stream that has already failed never commits, and is marked bad.
    if (fail() || !buffer_->commit()) {
        setstate(std::ios::badbit);
        return false;
    }
    return true;
}

const std::string& FileOutputStream::failure() const { return buffer_->failure(); }

std::string with_failure_reason(const std::string& message, const FileOutputStream* file) {
    // Example: "Cannot write" becomes "Cannot write." without a recorded failure, and "Cannot
    // write: <system text>." with one.
    if (!file || file->failure().empty()) return message + ".";
    return message + ": " + file->failure() + ".";
}

bool write_all(int fd, const void* bytes, size_t size) {
    const char* next = static_cast<const char*>(bytes);
    while (size > 0) {
        ssize_t count = ::write(fd, next, size);
        if (count < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin forever.
        if (count <= 0) return false;
        next += count;
        size -= static_cast<size_t>(count);
    }
    return true;
}

MemoryInputBuffer::MemoryInputBuffer(Bytes bytes) : bytes_(std::move(bytes)) {
    setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
}

MemoryInputBuffer::pos_type MemoryInputBuffer::seekoff(off_type offset, std::ios_base::seekdir way,
                                                       std::ios_base::openmode which) {
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    const off_type size = egptr() - eback();
    const off_type base = way == std::ios_base::beg   ? 0
                          : way == std::ios_base::cur ? gptr() - eback()
                                                      : size;
    // Offsets are checked against what is left before they are added, so none can overflow.
    if (offset < -base || offset > size - base) return pos_type(off_type(-1));
    setg(eback(), eback() + base + offset, egptr());
    return pos_type(base + offset);
}

MemoryInputBuffer::pos_type MemoryInputBuffer::seekpos(pos_type position,
                                                       std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

// The whole file is read and the descriptor closed before returning. A failure still returns a
// stream, empty and with failbit set, never null.
std::shared_ptr<std::iostream> open_file_for_reading(const std::string& path) {
    MemoryInputBuffer::Bytes bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool read = fd >= 0 && read_all(fd, bytes);
    if (fd >= 0) ::close(fd);
    if (!read) bytes.clear();
    auto stream = std::make_shared<MemoryInputStream>(std::move(bytes));
    if (!read) stream->setstate(std::ios::failbit);
    return stream;
}

std::shared_ptr<FileOutputStream> open_file_for_writing(const std::string& path,
                                                        AtomicFile::Order order) {
    // Failure to open is not checked here: the returned stream carries failbit and failure().
    return std::make_shared<FileOutputStream>(path, order);
}

}  // namespace ostra
