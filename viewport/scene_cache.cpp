// Source identity, technology fingerprint, sidecar names and the cache directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "viewport/scene_cache.hpp"
#include "viewport/sidecar_format.hpp"

namespace ostra {

namespace {

// Accumulates an FNV-1a digest across calls. Each string is followed by a 0xFF byte, so the pair
// "ab", "c" feeds different bytes from "a", "bc".
class Digest {
  public:
    uint64_t value = sidecar::fnv_basis;
    void string(const std::string& s) {
        value = sidecar::fnv1a(s.data(), s.size(), value);
        const uint8_t end = 0xFF;
        value = sidecar::fnv1a(&end, 1, value);
    }
    // Feeds the eight bytes of v in the host's byte order.
    void u64(uint64_t v) { value = sidecar::fnv1a(&v, 8, value); }
};

int64_t nanoseconds(const struct timespec& t) {
    // Combines seconds and nanoseconds into one count, e.g. 2 s and 5 ns give 2000000005.
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Creates one directory level owner-only; an existing one is accepted as it is (checked later).
bool make_directory(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    return errno == EEXIST;
}

}  // namespace

bool read_source_identity(const std::string& path, SourceIdentity& identity) {
    std::error_code error;
    // Resolves symbolic links and relative parts, so different spellings of one file give one
    // canonical path. Fails when the file does not exist.
    const std::filesystem::path canonical = std::filesystem::canonical(path, error);
    if (error) return false;
    struct stat info;
    // Only regular files have an identity; directories and devices return false.
    if (::stat(canonical.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    identity.canonical_path = canonical.string();
    identity.file_size = static_cast<uint64_t>(info.st_size);
    identity.last_write_time = nanoseconds(info.st_mtim);
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.inode = static_cast<uint64_t>(info.st_ino);
    identity.change_time = nanoseconds(info.st_ctim);
    return true;
}

uint64_t technology_fingerprint(bool has_technology, const ViewportLayerTable& layers) {
    Digest d;
    // The leading flag keeps "no technology" apart from a technology whose layer table is empty.
    d.u64(has_technology ? 1 : 0);
    if (!has_technology) return d.value;
    for (const ViewportLayerSpec& spec : layers) {
        d.string(spec.name);
        d.u64(1);
        d.u64(viewport_key_layer(spec.key));
        d.u64(viewport_key_datatype(spec.key));
        d.string(spec.description);
        for (uint8_t component : spec.color) d.u64(component);
        // The pattern is sign-extended, so -1 is fed as all ones.
        d.u64(static_cast<uint64_t>(static_cast<int64_t>(spec.pattern)));
    }
    return d.value;
}

std::string sidecar_file_name(const SourceIdentity& identity, const SidecarRequest& request) {
    Digest d;
    d.string(identity.canonical_path);
    // The presence flag keeps an absent top cell apart from one named by an empty string.
    d.u64(request.top_cell ? 1 : 0);
    if (request.top_cell) d.string(*request.top_cell);
    d.u64(request.technology_fingerprint);
    d.u64(static_cast<uint64_t>(request.settings.grid));
    d.u64(static_cast<uint64_t>(request.settings.tolerance));
    char name[32];
    // A 64-bit digest is at most 16 hex digits, so with ".vtvs" and the terminator the name needs
    // 22 bytes and fits the buffer.
    std::snprintf(name, sizeof(name), "%llx.vtvs", static_cast<unsigned long long>(d.value));
    return name;
}

std::string default_cache_directory() {
    auto absolute = [](const char* value) { return value && value[0] == '/'; };
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // Relative or unset values fall through to the next choice.
    if (absolute(xdg)) return (std::filesystem::path(xdg) / "veltrane" / "live-viewer").string();
    const char* home = std::getenv("HOME");
    if (absolute(home))
        return (std::filesystem::path(home) / ".cache" / "veltrane" / "live-viewer").string();
    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error || temporary.empty()) return {};
    // The directory is per effective user, so users sharing one temp directory get separate
    // caches.
    return (temporary / ("veltrane-" + std::to_string(geteuid())) / "live-viewer").string();
}

bool prepare_cache_directory(const std::string& directory) {
    if (directory.empty()) return false;
    std::filesystem::path path(directory);
    std::filesystem::path partial;
    for (const auto& part : path) {
        partial /= part;
        // The root itself is neither created nor checked.
        if (partial == partial.root_path()) continue;
        if (!make_directory(partial)) return false;
        // Every level must belong to this user or the administrator, and others may not replace
        // what it holds (no group or world write unless the sticky bit protects the entries).
        struct stat level;
        // A shared level such as a root-owned /tmp with mode 1777 passes, since its sticky bit is
        // set.
        if (::stat(partial.c_str(), &level) != 0 || !S_ISDIR(level.st_mode) ||
            (level.st_uid != geteuid() && level.st_uid != 0) ||
            ((level.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (level.st_mode & S_ISVTX) == 0))
            return false;
    }
    // The directory itself must be a real directory of this user that nobody else may write.
    struct stat info;
    // lstat, not stat: a symbolic link at the final level is refused even if it points to a good
    // directory. Ownership by the administrator is not enough here, unlike the levels above.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    return true;
}

}  // namespace ostra
