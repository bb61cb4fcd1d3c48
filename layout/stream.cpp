#include "layout/stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ostra::layout {

void report_layout_error(ErrorHandler& error, uint64_t position, std::string_view context,
                         std::string_view message) {
    if (error.level >= 2) return;
    std::string text(context);
    text += " at byte ";
    text += std::to_string(position);
    text += ": ";
    text += message;
    error.set_error(std::move(text));
}

uint64_t InputStream::take_lookahead(uint8_t* buffer, uint64_t n) {
    uint64_t available = lookahead.size() - consumed;
    uint64_t taken = std::min(available, n);
    if (taken > 0) {
        std::memcpy(buffer, lookahead.data() + consumed, taken);
        consumed += taken;
        byte_position += taken;
    }
    if (consumed == lookahead.size()) {
        lookahead.clear();
        consumed = 0;
    }
    return taken;
}

bool InputStream::read_some(uint8_t* buffer, uint64_t n, uint64_t& delivered,
                            ErrorHandler& error) {
    delivered = take_lookahead(buffer, n);
    if (delivered == n) return true;
    uint64_t got = 0;
    bool ok = read(buffer + delivered, n - delivered, got, error);
    delivered += got;
    byte_position += got;
    return ok;
}

bool InputStream::read_exact(uint8_t* buffer, uint64_t n, ErrorHandler& error,
                             std::string_view context) {
    uint64_t start = byte_position;
    uint64_t done = 0;
    while (done < n) {
        uint64_t progress = take_lookahead(buffer + done, n - done);
        done += progress;
        if (done == n) break;
        uint64_t got = 0;
        if (!read(buffer + done, n - done, got, error)) return false;
        done += got;
        byte_position += got;
        progress += got;
        if (progress == 0) {
            report_layout_error(error, start, context, "truncated input");
            return false;
        }
    }
    return true;
}

bool InputStream::peek_more(uint64_t n, uint64_t& delivered, ErrorHandler& error) {
    delivered = 0;
    if (n == 0) return true;
    size_t old_size = lookahead.size();
    lookahead.resize(old_size + n);
    bool ok = read(lookahead.data() + old_size, n, delivered, error);
    lookahead.resize(old_size + delivered);
    return ok;
}

FileInputStream::FileInputStream(const std::string& path, ErrorHandler& error) : file_path(path) {
    file = std::fopen(path.c_str(), "rb");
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
    if (block_begin == block_end) {
        // Large requests go straight to the caller's buffer; small ones refill the block.
        constexpr size_t block_size = size_t(1) << 20;
        block_begin = block_end = 0;
        uint64_t got = 0;
        if (n >= block_size) {
            got = delivered = std::fread(buffer, 1, n, file);
        } else {
            if (block.size() != block_size) block.resize(block_size);
            got = block_end = std::fread(block.data(), 1, block_size, file);
        }
        if (got < n && std::ferror(file)) {
            int code = errno;
            report_layout_error(error, position(), "layout file " + file_path,
                                std::strerror(code));
            return false;
        }
        if (n >= block_size) return true;
    }
    delivered = std::min<uint64_t>(n, block_end - block_begin);
    if (delivered > 0) std::memcpy(buffer, block.data() + block_begin, delivered);
    block_begin += delivered;
    return true;
}

bool OutputStream::write_counted(const uint8_t* buffer, uint64_t n, ErrorHandler& error,
                                 std::string_view context) {
    uint64_t before = byte_count;
    if (write(buffer, n, error)) {
        byte_count += n;
        return true;
    }
    if (error.level < 2) report_layout_error(error, before, context, "write failed");
    return false;
}

FileOutputStream::FileOutputStream(const std::string& path, ErrorHandler& error)
    : file_path(path) {
    file = std::fopen(path.c_str(), "wb");
    if (!file) report_layout_error(error, 0, "layout file " + path, std::strerror(errno));
}

FileOutputStream::~FileOutputStream() {
    if (file) std::fclose(file);
}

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

bool MemoryOutputStream::write(const uint8_t* buffer, uint64_t n, ErrorHandler&) {
    bytes.insert(bytes.end(), buffer, buffer + n);
    return true;
}

bool MemoryOutputStream::flush(ErrorHandler&) { return true; }

}  // namespace ostra::layout
