#include "viewport/scene_open.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/interrupt.hpp"
#include "layout/layout_format.hpp"
#include "viewport/scene_cache.hpp"
#include "viewport/sidecar_format.hpp"

namespace ostra {

namespace {

// The file hash in a sidecar's header, the key of its direct-field cache file.
uint64_t file_hash(const ViewportSidecarMapping& mapping) {
    return sidecar::load_u64(mapping.data + 32);
}

constexpr const char* unpublished_warning =
    "Unable to publish the viewport sidecar: the scene is served from memory.";

// Whether a new sidecar can be placed at `sidecar_path`: the directory takes new files and no
// directory stands at that name. (A full disk shows only when the sidecar is written.)
bool can_publish(const std::string& directory, const std::string& sidecar_path) {
    struct stat info;
    if (::lstat(sidecar_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return false;
    return ::access(directory.c_str(), W_OK | X_OK) == 0;
}

// Reads the layout into `builder` and builds the scene; null with the message in `errors`, which
// also gets the builder's warnings.
std::shared_ptr<ViewportScene> build_from_file(ViewportSceneBuilder& builder,
                                               const std::string& path,
                                               const std::optional<std::string>& top_cell,
                                               bool in_memory, ErrorHandler& errors) {
    std::shared_ptr<Properties> library_properties;
    // Ctrl-C stops the open between its phases (the reader itself polls too).
    if (!layout::read_layout_file(path, builder, library_properties, errors) ||
        stop_for_interrupt(errors))
        return nullptr;
    std::shared_ptr<ViewportScene> scene = build_scene_from_layout(builder, in_memory);
    if (!scene && !errors.failed()) {
        if (top_cell)
            errors.set_error("Viewport top cell '" + *top_cell + "' was not found in the layout.");
        else
            errors.set_error("Viewport layout contains no cells.");
    }
    builder.report_warnings(errors);
    if (!scene || errors.failed() || stop_for_interrupt(errors)) return nullptr;
    return scene;
}

// An in-memory scene with its direct field, or without one when that cannot be computed.
std::shared_ptr<ViewportScene> served_from_memory(std::shared_ptr<ViewportScene> scene) {
    try {
        compute_direct_field(*scene);
    } catch (...) {
        scene->direct_field.reset();
    }
    return scene;
}

// Writes the sidecar of a scene built for it, maps it and serves the scene from the mapping.
// Null with an error in `errors` when the published sidecar cannot be served, and null with no
// error when no sidecar could be written.
std::shared_ptr<ViewportScene> publish(ViewportSceneBuilder& builder, const std::string& path,
                                       const std::string& sidecar_path,
                                       const ViewportScene& scene, const SourceIdentity& identity,
                                       const SidecarRequest& request, ErrorHandler& errors) {
    SourceIdentity again;
    if (!read_source_identity(path, again) || !(again == identity)) {
        errors.set_error("Viewport source changed while the sidecar was being built.");
        return nullptr;
    }
    try {
        if (!write_sidecar(builder, sidecar_path, scene, identity, request)) return nullptr;
        auto mapping = ViewportSidecarMapping::open(sidecar_path);
        auto published = mapping ? reopen_sidecar(mapping, identity, request) : nullptr;
        if (!published) {
            errors.set_error("Published viewport sidecar failed validation.");
            return nullptr;
        }
        published->file_backed = true;
        published->sidecar_path = sidecar_path;
        load_or_build_direct_field(*published, sidecar_path, file_hash(*mapping));
        mapping->release_pages();
        return published;
    } catch (...) {
        errors.set_error("Unable to reopen the published viewport sidecar.");
        return nullptr;
    }
}

}  // namespace

std::shared_ptr<ViewportScene> open_viewport_scene(const std::string& path, bool has_technology,
                                                   const ViewportLayerTable& layers,
                                                   const std::optional<std::string>& top_cell,
                                                   const std::optional<std::string>& cache_dir,
                                                   const ViewportBuildSettings& settings,
                                                   ErrorHandler& errors) {
    SidecarRequest request{top_cell, technology_fingerprint(has_technology, layers), settings};
    const std::string directory = cache_dir ? *cache_dir : default_cache_directory();
    SourceIdentity identity;
    std::string sidecar_path;
    if (!directory.empty() && read_source_identity(path, identity) &&
        prepare_cache_directory(directory))
        sidecar_path = (std::filesystem::path(directory) / sidecar_file_name(identity, request)).string();

    // Reuse road.
    if (!sidecar_path.empty()) {
        try {
            auto mapping = ViewportSidecarMapping::open(sidecar_path);
            auto scene = mapping ? reopen_sidecar(mapping, identity, request) : nullptr;
            SourceIdentity again;
            if (scene && read_source_identity(path, again) && again == identity) {
                scene->file_backed = true;
                scene->cache_hit = true;
                scene->sidecar_path = sidecar_path;
                load_or_build_direct_field(*scene, sidecar_path, file_hash(*mapping));
                mapping->release_pages();
                return scene;
            }
        } catch (...) {
            // A sidecar that cannot be served is rebuilt.
        }
    }

    // A cache directory that takes no new file (read-only, full of links to elsewhere) or holds a
    // directory at the sidecar's name cannot publish: the scene is served from memory at once.
    if (!sidecar_path.empty() && !can_publish(directory, sidecar_path)) {
        errors.warn(unpublished_warning);
        sidecar_path.clear();
    }

    // Build.
    const bool in_memory = sidecar_path.empty();
    std::shared_ptr<ViewportScene> scene;
    {
        ViewportSceneBuilder builder(layers, top_cell, &errors, settings);
        scene = build_from_file(builder, path, top_cell, in_memory, errors);
        if (!scene) return nullptr;
        if (in_memory) return served_from_memory(scene);
        scene = publish(builder, path, sidecar_path, *scene, identity, request, errors);
        if (scene || errors.failed()) return scene;
    }
    // The sidecar could not be written (a full disk, for one): the scene is built again, this
    // time in memory, since the first build left its geometry to the sidecar.
    errors.warn(unpublished_warning);
    ViewportSceneBuilder builder(layers, top_cell, &errors, settings);
    scene = build_from_file(builder, path, top_cell, true, errors);
    return scene ? served_from_memory(scene) : nullptr;
}

}  // namespace ostra
