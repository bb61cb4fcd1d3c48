#pragma once

#include "core/atomic_file.hpp"
#include "core/error_handler.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostra::layout {

// Stores "<context> at byte <position>: <message>" as the handler's error, unless it already holds
// one (the first error of an operation wins).
void report_layout_error(ErrorHandler& error, uint64_t position, std::string_view context,
                         std::string_view message);

// Byte source with a look-ahead buffer and a running byte position (the file offset of the next
// byte handed out; fetched bytes that are not consumed yet are not counted). Requests the
// look-ahead can answer are served inline, so that decoders may read byte by byte.
class InputStream {
public:
    virtual ~InputStream() = default;

    // Raw source: writes up to n bytes into buffer and sets delivered. Fewer bytes (0 at the end of
    // the data) with true is normal; false only after an error was stored.
    virtual bool read(uint8_t* buffer, uint64_t n, uint64_t& delivered, ErrorHandler& error) = 0;

    // Delivers up to n bytes, look-ahead first, then at most one raw read (or one read-ahead).
    bool read_some(uint8_t* buffer, uint64_t n, uint64_t& delivered, ErrorHandler& error);

    // Delivers exactly n bytes; a source that runs dry stores "truncated input" with the context at
    // the position the call started from.
    bool read_exact(uint8_t* buffer, uint64_t n, ErrorHandler& error, std::string_view context) {
        if (n <= filled - consumed) {
            if (n > 0) std::memcpy(buffer, lookahead.data() + consumed, n);
            consumed += n;
            byte_position += n;
            return true;
        }
        return read_exact_more(buffer, n, error, context);
    }

    // Appends at least up to n bytes from the raw source to the look-ahead buffer (a stream with
    // read-ahead fetches a whole block) without moving the byte position; returns the raw read's
    // result and sets delivered to what was appended.
    bool peek_more(uint64_t n, uint64_t& delivered, ErrorHandler& error);

    // Bytes fetched ahead and not consumed yet.
    const uint8_t* lookahead_data() const { return lookahead.data() + consumed; }
    uint64_t lookahead_size() const { return filled - consumed; }

    // Consumes n bytes of the look-ahead (n at most lookahead_size()), as read_exact would.
    void skip_lookahead(uint64_t n) {
        consumed += n;
        byte_position += n;
    }

    uint64_t position() const { return byte_position; }

protected:
    // Reads of fewer bytes than this that find the look-ahead empty fetch this many bytes ahead
    // (0, the default: every byte is fetched when it is asked for). A raw read that fails after
    // delivering some bytes keeps its error back until those bytes are used up, so that errors
    // arrive where the reader reaches them, as without read-ahead.
    void set_read_ahead(uint64_t bytes) { read_ahead = bytes; }

    // Receives every consumed byte exactly once, in stream order: look-ahead bytes some time after
    // their consumption (at the latest on release_consumed), raw reads into a caller's buffer at
    // once. Does nothing unless overridden.
    virtual void release(const uint8_t*, uint64_t) {}
    // Releases the consumed bytes the look-ahead still holds.
    void release_consumed();

private:
    bool read_exact_more(uint8_t* buffer, uint64_t n, ErrorHandler& error,
                         std::string_view context);
    uint64_t take_lookahead(uint8_t* buffer, uint64_t n);
    // One raw read of up to n bytes straight into the caller's buffer; the bytes count as consumed.
    bool read_direct(uint8_t* buffer, uint64_t n, uint64_t& got, ErrorHandler& error);
    // Appends at least up to n bytes (read-ahead: a whole block) to the look-ahead, dropping the
    // consumed bytes first.
    bool fill(uint64_t n, uint64_t& delivered, ErrorHandler& error);

    // lookahead[consumed, filled) is unconsumed; lookahead[released, consumed) is consumed but not
    // yet released.
    std::vector<uint8_t> lookahead;
    uint64_t consumed = 0;
    uint64_t filled = 0;
    uint64_t released = 0;
    uint64_t byte_position = 0;
    uint64_t read_ahead = 0;
    // The error of a read-ahead that still delivered bytes, kept back until they are used up.
    bool deferred_failure = false;
    std::string deferred_message;
};

// Input from a file opened "rb", fetched in blocks of 1 MiB ahead of its reader; the path is kept
// for messages.
class FileInputStream : public InputStream {
public:
    // An open failure leaves the stream without a file and stores the system's error text at byte 0
    // with the context "layout file <path>"; check is_open() before use.
    FileInputStream(const std::string& path, ErrorHandler& error);
    ~FileInputStream() override;
    FileInputStream(const FileInputStream&) = delete;
    FileInputStream& operator=(const FileInputStream&) = delete;

    bool read(uint8_t* buffer, uint64_t n, uint64_t& delivered, ErrorHandler& error) override;
    bool is_open() const { return file != nullptr; }
    const std::string& path() const { return file_path; }

private:
    std::FILE* file = nullptr;
    std::string file_path;
};

// Runs work that reads and writes only bytes one export owns (compression, file output), never
// the objects being exported, so that a caller holding a lock that other threads need to change
// those objects may release it around the work. An exception thrown by the work leaves the runner
// (taking such a lock again first). An empty runner runs the work inline.
using ByteWorkRunner = std::function<void(const std::function<void()>&)>;

// Runs work through runner, or inline when runner is empty.
inline void run_byte_work(const ByteWorkRunner& runner, const std::function<void()>& work) {
    if (runner)
        runner(work);
    else
        work();
}

// Byte sink. The byte count is kept by write_counted, not by the implementations of write.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    virtual bool write(const uint8_t* buffer, uint64_t n, ErrorHandler& error) = 0;
    virtual bool flush(ErrorHandler& error) = 0;

    // Writes and adds n to the byte count; a failure stores "write failed" with the context at the
    // count from before the write (unless an error is already stored).
    bool write_counted(const uint8_t* buffer, uint64_t n, ErrorHandler& error,
                       std::string_view context);

    uint64_t byte_count = 0;
};

// Output to a file through stdio, written beside the file at the path and moved over it only by
// commit (core/atomic_file.hpp): a stream destroyed without a commit leaves that file as it was.
class FileOutputStream : public OutputStream {
public:
    // An open failure leaves the stream without a file and stores the system's error text at byte 0.
    FileOutputStream(const std::string& path, ErrorHandler& error);
    ~FileOutputStream() override;
    FileOutputStream(const FileOutputStream&) = delete;
    FileOutputStream& operator=(const FileOutputStream&) = delete;

    bool write(const uint8_t* buffer, uint64_t n, ErrorHandler& error) override;
    bool flush(ErrorHandler& error) override;
    bool is_open() const { return file != nullptr; }
    // Flushes and moves the written file over the path; afterwards the stream takes no more
    // bytes. False with the system's error text stored.
    bool commit(ErrorHandler& error);

private:
    std::string file_path;
    AtomicFile target;
    // The target's stdio stream, owned by it; null when not open or after commit.
    std::FILE* file = nullptr;
};

// Output collected in memory; never fails.
class MemoryOutputStream : public OutputStream {
public:
    bool write(const uint8_t* buffer, uint64_t n, ErrorHandler& error) override;
    bool flush(ErrorHandler& error) override;

    std::vector<uint8_t> bytes;
};

}  // namespace ostra::layout
