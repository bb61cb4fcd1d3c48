/*
 * Reads layout bytes either through a lookahead buffer or straight into the caller's buffer, and
 * writes them to a file or to memory while counting the bytes. In the lookahead, released ≤
 * consumed ≤ filled, and the release hook receives each delivered byte range once, either from the
 * lookahead or from a direct read. A read error during read-ahead is held back while bytes already
 * arrived can still be used, and surfaces on the next fill or direct read. Errors carry a context
 * and a byte offset.
 */
#include "layout/stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ostra::layout {

void report_layout_error(ErrorHandler& error, uint64_t position, std::string_view context,
                         std::string_view message) {
    // A handler at level 2 or above keeps the message it already holds.
    if (error.level >= 2) return;
    std::string text(context);
    text += " at byte ";
    text += std::to_string(position);
    text += ": ";
    text += message;
    error.set_error(std::move(text));
}

uint64_t InputStream::take_lookahead(uint8_t* buffer, uint64_t n) {
    // For example, filled 10, consumed 4 and n 8 take 6 bytes, leaving the lookahead empty.
    const uint64_t taken = std::min(filled - consumed, n);
    if (taken > 0) {
        std::memcpy(buffer, lookahead.data() + consumed, taken);
        consumed += taken;
        byte_position += taken;
    }
    return taken;
}

void InputStream::release_consumed() {
    // Must run before fill moves bytes to the front, or the hook would see moved or overwritten
    // data.
    if (consumed > released) {
        release(lookahead.data() + released, consumed - released);
        released = consumed;
    }
}

namespace {

// Hands a kept-back read error over to the caller's handler; false when there was none.
bool surface(bool& deferred_failure, std::string& deferred_message, ErrorHandler& error) {
    if (!deferred_failure) return false;
    deferred_failure = false;
    if (!deferred_message.empty()) error.set_error(std::move(deferred_message));
    deferred_message.clear();
    return true;
}

}  // namespace

bool InputStream::read_direct(uint8_t* buffer, uint64_t n, uint64_t& got, ErrorHandler& error) {
    got = 0;
    // A failure held back by an earlier fill is reported before any new read, after the bytes that
    // came before it were served.
    if (surface(deferred_failure, deferred_message, error)) return false;
    release_consumed();
    const bool ok = read(buffer, n, got, error);
    byte_position += got;
    // Bytes read directly never enter the lookahead, so they are released here at once.
    if (got > 0) release(buffer, got);
    return ok;
}

bool InputStream::fill(uint64_t n, uint64_t& delivered, ErrorHandler& error) {
    delivered = 0;
    if (surface(deferred_failure, deferred_message, error)) return false;
    release_consumed();
    // All consumed bytes were released just above, so released can restart at 0 with the
    // unconsumed tail.
    if (consumed > 0) {
        std::memmove(lookahead.data(), lookahead.data() + consumed, filled - consumed);
        filled -= consumed;
        consumed = 0;
        released = 0;
    }
    // For example, with 1 MiB of read-ahead, a request for 100 bytes reads up to 1 MiB.
    const uint64_t want = std::max(n, read_ahead);
    if (lookahead.size() < filled + want) lookahead.resize(filled + want);
    if (read_ahead == 0) {
        const bool ok = read(lookahead.data() + filled, want, delivered, error);
        filled += delivered;
        return ok;
    }
    // The read reports into a local handler, so a failure that still delivered bytes does not
    // reach the caller yet.
    ErrorHandler own;
    const bool ok = read(lookahead.data() + filled, want, delivered, own);
    filled += delivered;
    if (ok) return true;
    std::string message = own.level >= 2 ? std::move(own.message) : std::string();
    // With nothing delivered there is nothing to serve first, so the error is reported now.
    if (delivered == 0) {
        if (!message.empty()) error.set_error(std::move(message));
        return false;
    }
    deferred_failure = true;
    deferred_message = std::move(message);
    return true;
}

bool InputStream::read_some(uint8_t* buffer, uint64_t n, uint64_t& delivered,
                            ErrorHandler& error) {
    delivered = take_lookahead(buffer, n);
    if (delivered == n) return true;
    uint64_t got = 0;
    bool ok = true;
    // A short remainder goes through the lookahead. A remainder of at least read_ahead, or any
    // remainder without read-ahead, is read straight into the buffer and is not copied.
    if (read_ahead > 0 && n - delivered < read_ahead) {
        ok = fill(n - delivered, got, error);
        // fill may bring more than the remainder, and the rest stays in the lookahead.
        delivered += take_lookahead(buffer + delivered, n - delivered);
    } else {
        ok = read_direct(buffer + delivered, n - delivered, got, error);
        delivered += got;
    }
    return ok;
}

bool InputStream::read_exact_more(uint8_t* buffer, uint64_t n, ErrorHandler& error,
                                  std::string_view context) {
    // Kept so that a truncation is reported at the offset where this read began.
    const uint64_t start = byte_position;
    uint64_t done = take_lookahead(buffer, n);
    while (done < n) {
        uint64_t got = 0;
        if (read_ahead > 0 && n - done < read_ahead) {
            if (!fill(n - done, got, error)) return false;
            done += take_lookahead(buffer + done, n - done);
        } else {
            if (!read_direct(buffer + done, n - done, got, error)) return false;
            done += got;
        }
        // A successful read of no bytes means end of input before n bytes.
        if (got == 0) {
            report_layout_error(error, start, context, "truncated input");
            return false;
        }
    }
    return true;
}

bool InputStream::peek_more(uint64_t n, uint64_t& delivered, ErrorHandler& error) {
    delivered = 0;
    // delivered counts only the bytes newly read, not the ones already waiting in the lookahead.
    if (n == 0) return true;
    return fill(n, delivered, error);
}

FileInputStream::FileInputStream(const std::string& path, ErrorHandler& error) : file_path(path) {
    set_read_ahead(uint64_t(1) << 20);
    file = std::fopen(path.c_str(), "rb");
    // The file stays null, so every later read reports "file is not open".
    if (!file) report_layout_error(error, 0, "layout file " + path, std::strerror(errno));
}

FileInputStream::~FileInputStream() {
    if (file) std::fclose(file);
}

bool FileInputStream::read(uint8_t* buffer, uint64_t n, uint64_t& delivered, ErrorHandler& error) {
    delivered = 0;
    if (!file) {
        report_layout_error(error, position(), "layout file " + file_path, "file is not open");
        return false;
    }
    if (n == 0) return true;
    const uint64_t got = std::fread(buffer, 1, n, file);
    // A short count without ferror is end of file. It succeeds and delivers what arrived.
    if (got < n && std::ferror(file)) {
        const int code = errno;
        report_layout_error(error, position(), "layout file " + file_path, std::strerror(code));
        return false;
    }
    delivered = got;
    return true;
}

bool OutputStream::write_counted(const uint8_t* buffer, uint64_t n, ErrorHandler& error,
                                 std::string_view context) {
    uint64_t before = byte_count;
    if (write(buffer, n, error)) {
        // Only counted on success, so a failure is reported at the offset where the write started.
        byte_count += n;
        return true;
    }
    // A write that already reported its own error at level 2 keeps that message.
    if (error.level < 2) report_layout_error(error, before, context, "write failed");
    return false;
}

FileOutputStream::FileOutputStream(const std::string& path, ErrorHandler& error)
    : file_path(path), target(path) {
    file = target.stdio();
    if (!file)
        report_layout_error(error, 0, "layout file " + path,
                            target.failure().empty() ? "file is not open" : target.failure());
}

// The temporary file is removed by the AtomicFile unless commit moved it over the path.
FileOutputStream::~FileOutputStream() = default;

bool FileOutputStream::write(const uint8_t* buffer, uint64_t n, ErrorHandler& error) {
    if (!file) {
        report_layout_error(error, byte_count, "layout file " + file_path, "file is not open");
        return false;
    }
    if (n == 0) return true;
    if (std::fwrite(buffer, 1, n, file) < n) {
        int code = errno;
        report_layout_error(error, byte_count, "layout file " + file_path, std::strerror(code));
        return false;
    }
    return true;
}

bool FileOutputStream::flush(ErrorHandler& error) {
    if (!file) {
        report_layout_error(error, byte_count, "layout file " + file_path, "file is not open");
        return false;
    }
    if (std::fflush(file) != 0) {
        int code = errno;
        report_layout_error(error, byte_count, "layout file " + file_path, std::strerror(code));
        return false;
    }
    return true;
}

bool FileOutputStream::commit(ErrorHandler& error) {
    if (!flush(error)) return false;
    // Cleared first, so any write after commit reports "file is not open" instead of using the
    // moved file.
    file = nullptr;
    if (target.commit()) return true;
    report_layout_error(error, byte_count, "layout file " + file_path, target.failure());
    return false;
}

bool MemoryOutputStream::write(const uint8_t* buffer, uint64_t n, ErrorHandler&) {
    // Memory writes never fail, so the handler is unused.
    bytes.insert(bytes.end(), buffer, buffer + n);
    return true;
}

bool MemoryOutputStream::flush(ErrorHandler&) { return true; }

}  // namespace ostra::layout
