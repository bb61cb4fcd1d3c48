#include "layout/spill_file.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/temporary_file.hpp"

namespace ostra::layout {

namespace {

// Shared by every thread so that no two threads of the process build the same name.
std::atomic<uint64_t> spill_file_counter{0};

// A spill file this thread has open: the path it was created at (empty for an anonymous file)
// and the stream buffer, which must outlive the stream.
struct OpenSpillFile {
    std::string path;
    std::unique_ptr<char[]> buffer;
};

std::unordered_map<std::FILE*, OpenSpillFile>& open_spill_files() {
    thread_local std::unordered_map<std::FILE*, OpenSpillFile> files;
    return files;
}

constexpr int name_attempts = 8;

// One value of the system's random device; where that device is unavailable the clock stands
// in, since the exclusive creation already protects against a repeated name.
uint32_t random_seed() {
    try {
        std::random_device device;
        return device();
    } catch (const std::exception&) {
        return static_cast<uint32_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
    }
}
constexpr uint64_t copy_chunk_records = 4096;
constexpr std::size_t spill_buffer_bytes = std::size_t(1) << 18;

}  // namespace

namespace {

// Spill files are written and read a record at a time; a larger buffer than stdio's default
// (one file-system block) saves most of the system calls. stdio takes the size only together
// with a buffer of the caller's, so the file's entry owns it.
std::FILE* registered(std::FILE* file, std::string path) {
    if (!file) return nullptr;
    try {
        OpenSpillFile entry{path, std::make_unique<char[]>(spill_buffer_bytes)};
        char* buffer = entry.buffer.get();
        open_spill_files().insert_or_assign(file, std::move(entry));
        // Set once the registry owns the buffer, so a failure above leaves the stream unbuffered.
        std::setvbuf(file, buffer, _IOFBF, spill_buffer_bytes);
    } catch (...) {
        // Out of memory: the file is closed and removed, not left behind in the directory.
        std::fclose(file);
        if (!path.empty()) std::remove(path.c_str());
        throw;
    }
    return file;
}

}  // namespace

std::FILE* open_spill_file(const std::string& temp_dir) {
    if (temp_dir.empty()) {
        const int descriptor = open_unnamed_file(temporary_folder());
        if (descriptor < 0) return nullptr;
        std::FILE* file = ::fdopen(descriptor, "w+b");
        if (!file) {
            const int code = errno;
            ::close(descriptor);
            errno = code;
        }
        return registered(file, {});
    }
    std::mt19937_64 generator(random_seed());
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        std::string path = temp_dir;
        path += "/veltrane_";
        path += std::to_string(spill_file_counter.fetch_add(1));
        path += "_";
        path += std::to_string(generator());
        path += ".tmp";
        // Exclusive creation, so a leftover or foreign file is never opened; readable by the
        // owner only, since the origins are the caller's design data.
        const int descriptor =
            ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (descriptor < 0) continue;
        std::FILE* file = ::fdopen(descriptor, "w+b");
        if (!file) {
            ::close(descriptor);
            std::remove(path.c_str());
            continue;
        }
        return registered(file, std::move(path));
    }
    return nullptr;
}

void close_spill_file(std::FILE* file) {
    if (file) std::fclose(file);
    auto& files = open_spill_files();
    auto found = files.find(file);
    if (found == files.end()) return;
    if (!found->second.path.empty()) std::remove(found->second.path.c_str());
    files.erase(found);
}

uint64_t open_named_spill_files() {
    uint64_t named = 0;
    for (const auto& [file, entry] : open_spill_files()) named += !entry.path.empty();
    return named;
}

bool write_spill_origin(std::FILE* file, int64_t x, int64_t y, ErrorHandler& error,
                        const char* context) {
    if (write_spill_record(file, OriginRecord{x, y})) return true;
    error.set_error(std::string(context) + ": unable to write temporary origin");
    return false;
}

bool copy_spill_origins(std::FILE* source, uint64_t count, std::FILE* destination,
                        ErrorHandler& error, const char* context) {
    if (count == 0) return true;
    std::vector<OriginRecord> chunk(std::min(count, copy_chunk_records));
    while (count > 0) {
        const uint64_t n = std::min(count, copy_chunk_records);
        if (std::fread(chunk.data(), sizeof(OriginRecord), n, source) != n ||
            std::fwrite(chunk.data(), sizeof(OriginRecord), n, destination) != n) {
            error.set_error(std::string(context) + ": unable to copy temporary origins");
            return false;
        }
        count -= n;
    }
    return true;
}

bool rewind_spill_file(std::FILE* file) {
    return std::fflush(file) == 0 && std::fseek(file, 0, SEEK_SET) == 0;
}

}  // namespace ostra::layout
