#include "viewport/scene_open.hpp"

#include <sys/mman.h>

#include <filesystem>

#include "layout/layout_format.hpp"
#include "viewport/scene_cache.hpp"
#include "viewport/sidecar_format.hpp"

namespace ostra {

namespace {

void advise_not_needed(const ViewportSidecarMapping& mapping) {
    madvise(const_cast<uint8_t*>(mapping.data), mapping.size, MADV_DONTNEED);
}

// The file hash in a sidecar's header, the key of its direct-field cache file.
uint64_t file_hash(const ViewportSidecarMapping& mapping) {
    return sidecar::load_u64(mapping.data + 32);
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
                advise_not_needed(*mapping);
                return scene;
            }
        } catch (...) {
            // A sidecar that cannot be served is rebuilt.
        }
    }

    // Build.
    const bool in_memory = sidecar_path.empty();
    ViewportSceneBuilder builder(layers, top_cell, &errors, settings);
    std::shared_ptr<Properties> library_properties;
    if (!layout::read_layout_file(path, builder, library_properties, errors)) return nullptr;
    std::shared_ptr<ViewportScene> scene = build_scene_from_layout(builder, in_memory);
    if (!scene && !errors.failed()) {
        if (top_cell)
            errors.set_error("Viewport top cell '" + *top_cell + "' was not found in the layout.");
        else
            errors.set_error("Viewport layout contains no cells.");
    }
    builder.report_warnings(errors);
    if (!scene || errors.failed()) return nullptr;
    if (in_memory) {
        try {
            compute_direct_field(*scene);
        } catch (...) {
            scene->direct_field.reset();
        }
        return scene;
    }

    // Publish road.
    SourceIdentity again;
    if (!read_source_identity(path, again) || !(again == identity)) {
        errors.set_error("Viewport source changed while the sidecar was being built.");
        return nullptr;
    }
    try {
        if (!write_sidecar(builder, sidecar_path, *scene, identity, request)) {
            errors.set_error("Unable to publish the viewport sidecar.");
            return nullptr;
        }
        auto mapping = ViewportSidecarMapping::open(sidecar_path);
        auto published = mapping ? reopen_sidecar(mapping, identity, request) : nullptr;
        if (!published) {
            errors.set_error("Published viewport sidecar failed validation.");
            return nullptr;
        }
        published->file_backed = true;
        published->sidecar_path = sidecar_path;
        load_or_build_direct_field(*published, sidecar_path, file_hash(*mapping));
        advise_not_needed(*mapping);
        return published;
    } catch (...) {
        errors.set_error("Unable to reopen the published viewport sidecar.");
        return nullptr;
    }
}

}  // namespace ostra
