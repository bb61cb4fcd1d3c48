#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "viewport/scene_builder.hpp"
#include "viewport/viewport_scene.hpp"

namespace ostra {

// A whole file mapped read-only; unmapped with the last reference. The mapping is guarded
// (viewport/mapping_guard.hpp): when the file is cut short under it, reads past its new end give
// zeros and set `lost`, which fails the scene's validation. When no guard is left (more than a
// thousand files mapped at once), the file is read into memory instead, where nothing can cut it
// short; a mapping is never read unguarded.
class ViewportSidecarMapping {
  public:
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    std::atomic<uint8_t> lost{0};
    // The bytes were read into memory instead of mapped.
    bool in_memory = false;

    // Maps the file at `path`; null when it is missing, empty or cannot be mapped (or read).
    static std::shared_ptr<ViewportSidecarMapping> open(const std::string& path);
    ~ViewportSidecarMapping();

    // Lets the system drop the mapped pages from memory (they are read again from the file when
    // next used); does nothing to bytes read into memory.
    void release_pages() const;
};

// Identity of a source file: a sidecar made from it is served only while all of these match.
// Device, inode and change time catch edits that keep the size and the modification time.
struct SourceIdentity {
    std::string canonical_path;
    uint64_t file_size = 0;
    int64_t last_write_time = 0;  // ns since 1970
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t change_time = 0;  // ns since 1970
    friend bool operator==(const SourceIdentity&, const SourceIdentity&) = default;
};

// Everything a sidecar depends on besides the source file: the top-cell request, the layer table
// (through its fingerprint) and the build settings.
struct SidecarRequest {
    std::optional<std::string> top_cell;
    uint64_t technology_fingerprint = 0;
    ViewportBuildSettings settings;
};

// Reads the identity without throwing; false when any part cannot be read.
bool read_source_identity(const std::string& path, SourceIdentity& identity);

// Digest of the layer table (names, numbers, descriptions, colours, patterns).
uint64_t technology_fingerprint(bool has_technology, const ViewportLayerTable& layers);

// Name of the sidecar of a source and request: lower-case hex digest + ".vtvs".
std::string sidecar_file_name(const SourceIdentity& identity, const SidecarRequest& request);

// Writes the sidecar of a scene built on the sidecar road (geometry still staged in `builder`)
// to a new file beside `path` (created exclusively, mode 0600) and renames it over `path`.
// False when nothing was published.
bool write_sidecar(ViewportSceneBuilder& builder, const std::string& path,
                   const ViewportScene& scene, const SourceIdentity& identity,
                   const SidecarRequest& request);

// Builds a scene over a mapped sidecar: header, file hash, source identity and request, copied
// small tables, metadata and chunk table; the large tables stay mapped and are checked chunk by
// chunk on first read. Null when the file must not be served.
std::shared_ptr<ViewportScene> reopen_sidecar(const std::shared_ptr<ViewportSidecarMapping>& mapping,
                                              const SourceIdentity& identity,
                                              const SidecarRequest& request);

}  // namespace ostra
