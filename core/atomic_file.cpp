#include "core/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/codec/file_streams.hpp"
#include "core/temporary_file.hpp"

namespace ostra {

namespace {

std::atomic<uint64_t> temporary_counter{0};

constexpr const char temporary_marker[] = ".tmp.";

// The absolute path without links, or `path` itself when that cannot be found.
std::string real_path_or_same(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// The part of `path` up to and including its last slash; empty for a bare name.
std::string folder_prefix(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Links followed in one path before open() gives up with ELOOP (Linux's limit).
constexpr int link_limit = 40;

// The file `path` names once the links in its last component are followed, as open() follows
// them: a link to a file that does not exist yet names that file, which open(path, "w") would
// create. A path that is no link, or whose links cannot be read, is returned as it is (the open
// that follows reports why). Empty, with errno ELOOP, for a chain longer than open() follows.
std::string follow_links(std::string path) {
    for (int followed = 0;; ++followed) {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        if (followed == link_limit) {
            errno = ELOOP;
            return {};
        }
        std::string link(PATH_MAX, '\0');
        const ssize_t size = ::readlink(path.c_str(), link.data(), link.size());
        if (size <= 0 || static_cast<size_t>(size) >= link.size()) return path;
        link.resize(static_cast<size_t>(size));
        path = link.front() == '/' ? link : folder_prefix(path) + link;
    }
}

// "<target>.tmp.<process id>.<count>". Where that is longer than the folder takes (255 bytes on
// most file systems), whole characters are dropped from the start of the target's name; the
// ending, which remove_stale_temporaries looks for, stays.
std::string temporary_name(const std::string& target, uint64_t count) {
    const std::string ending =
        temporary_marker + std::to_string(::getpid()) + "." + std::to_string(count);
    const std::string folder = folder_prefix(target);
    std::string_view name = std::string_view(target).substr(folder.size());
    const long name_max = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    size_t room = (name_max > 0 ? static_cast<size_t>(name_max) : size_t{NAME_MAX});
    room = std::min(room, size_t{PATH_MAX - 1} - std::min(size_t{PATH_MAX - 1}, folder.size()));
    room -= std::min(room, ending.size());
    if (name.size() > room && room > 0) {
        size_t first = name.size() - room;
        // Never a name that starts inside a UTF-8 character.
        while (first < name.size() && (static_cast<unsigned char>(name[first]) & 0xC0) == 0x80)
            ++first;
        name.remove_prefix(first);
    }
    return folder + std::string(name) + ending;
}

// The folder that holds `path`, made absolute where it can be.
std::string folder_of(const std::string& path) {
    const std::string folder = folder_prefix(path);
    return real_path_or_same(folder.empty() ? "." : folder);
}

// Decimal digits only, at least one.
bool all_digits(const char* text, size_t size) {
    if (size == 0) return false;
    for (size_t i = 0; i < size; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

}  // namespace

AtomicFile::AtomicFile(const std::string& target, Access access, Order order)
    : target_(access == Access::shared ? follow_links(target) : target),
      sync_(access == Access::shared) {
    const bool shared = access == Access::shared;
    if (target_.empty()) {
        fail(errno);
        return;
    }
    struct stat existing;
    const bool exists = ::lstat(target_.c_str(), &existing) == 0;
    if (!exists && errno == ENAMETOOLONG) {
        // Refused before a byte is written: the temporary name is cut to fit, but the rename
        // to this name would fail at the end.
        fail(ENAMETOOLONG);
        return;
    }
    if (exists && S_ISDIR(existing.st_mode)) {
        fail(EISDIR);
        return;
    }
    if (shared && exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
        // A device or a pipe: nothing to replace, and renaming over it would be wrong.
        fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) {
            fail(errno);
            return;
        }
        if (order == Order::sequential || ::lseek(fd_, 0, SEEK_CUR) >= 0) return;
        // A pipe cannot go back: the file is assembled in a scratch file and sent by commit().
        pipe_ = fd_;
        const std::string folder = temporary_folder();
        fd_ = open_unnamed_file(folder);
        if (fd_ < 0) {
            const int code = errno;
            ::close(pipe_);
            pipe_ = -1;
            failure_ = "a file for a pipe is assembled first in the temporary folder '" + folder +
                       "', where no file can be created (" + std::strerror(code) + ")";
            failure_code_ = code;
            return;
        }
        sync_ = false;
        return;
    }
    // A file that open(path, "w") would refuse (mode 0444, say) is not replaced either; the
    // effective ids decide, so the administrator keeps the override open() gives.
    if (exists && S_ISREG(existing.st_mode) &&
        ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
        fail(errno);
        return;
    }
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | (shared ? 0 : O_NOFOLLOW);
    const mode_t mode = shared ? 0666 : 0600;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary_ = temporary_name(target_, temporary_counter.fetch_add(1));
        fd_ = ::open(temporary_.c_str(), flags, mode);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        const int code = errno;
        temporary_.clear();
        if (code == EACCES || code == EPERM) {
            // Never written in place instead, even when the file itself is writable: an
            // interrupted or failed write would leave it half-written.
            failure_ = "no new file can be created in the folder '" + folder_of(target_) + "' (" +
                       std::strerror(code) +
                       "), and a file is only ever replaced whole, by a new file in its folder";
            failure_code_ = code;
            return;
        }
        fail(code);
        return;
    }
    if (shared && exists && S_ISREG(existing.st_mode)) {
        // Best effort: a file that cannot take the old owner or mode keeps the new one.
        [[maybe_unused]] const int owner = ::fchown(fd_, existing.st_uid, existing.st_gid);
        [[maybe_unused]] const int mode_kept = ::fchmod(fd_, existing.st_mode & 07777);
    }
}

AtomicFile::~AtomicFile() { discard(); }

std::FILE* AtomicFile::stdio() {
    if (!file_ && fd_ >= 0) {
        file_ = ::fdopen(fd_, "wb");
        if (!file_) fail(errno);
    }
    return file_;
}

void AtomicFile::fail(int code) {
    if (!failure_.empty()) return;
    failure_ = std::strerror(code);
    failure_code_ = code;
}

bool AtomicFile::close_file() {
    bool ok = true;
    if (file_) {
        if (std::fflush(file_) != 0) {
            fail(errno);
            ok = false;
        }
    }
    if (ok && sync_ && fd_ >= 0 && ::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        fail(errno);
        ok = false;
    }
    if (file_) {
        if (std::fclose(file_) != 0 && ok) {
            fail(errno);
            ok = false;
        }
    } else if (fd_ >= 0 && ::close(fd_) != 0 && ok) {
        fail(errno);
        ok = false;
    }
    file_ = nullptr;
    fd_ = -1;
    return ok;
}

// Copies the scratch file, complete now, into the pipe from its start.
bool AtomicFile::send_to_pipe() {
    if (file_ && std::fflush(file_) != 0) {
        fail(errno);
        return false;
    }
    if (::lseek(fd_, 0, SEEK_SET) != 0) {
        fail(errno);
        return false;
    }
    std::vector<char> piece(size_t{1} << 20);
    for (;;) {
        ssize_t count = ::read(fd_, piece.data(), piece.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            fail(errno);
            return false;
        }
        if (count == 0) return true;
        if (!write_all(pipe_, piece.data(), static_cast<size_t>(count))) {
            fail(errno);
            return false;
        }
    }
}

bool AtomicFile::commit() {
    if (fd_ < 0) return false;
    bool ok = pipe_ < 0 || send_to_pipe();
    ok = close_file() && ok;
    if (pipe_ >= 0 && ::close(pipe_) != 0 && ok) {
        fail(errno);
        ok = false;
    }
    pipe_ = -1;
    if (ok && !temporary_.empty() && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        fail(errno);
        ok = false;
    }
    if (!ok && !temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    return ok;
}

void AtomicFile::discard() {
    if (file_)
        std::fclose(file_);
    else if (fd_ >= 0)
        ::close(fd_);
    file_ = nullptr;
    fd_ = -1;
    if (pipe_ >= 0) ::close(pipe_);
    pipe_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

void remove_stale_temporaries(const std::string& directory, const std::string& suffix) {
    DIR* listing = ::opendir(directory.c_str());
    if (!listing) return;
    const std::string marker = suffix + temporary_marker;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name(entry->d_name);
        // <name><suffix>.tmp.<pid>.<n>
        const size_t at = name.rfind(marker);
        if (at == std::string::npos || at == 0) continue;
        const size_t pid_first = at + marker.size();
        const size_t dot = name.find('.', pid_first);
        if (dot == std::string::npos ||
            !all_digits(name.data() + pid_first, dot - pid_first) ||
            !all_digits(name.data() + dot + 1, name.size() - dot - 1) || dot - pid_first > 9)
            continue;
        const long pid = std::strtol(name.c_str() + pid_first, nullptr, 10);
        if (pid <= 0 || pid > INT_MAX || pid == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        ::unlinkat(::dirfd(listing), name.c_str(), 0);
    }
    ::closedir(listing);
}

}  // namespace ostra
