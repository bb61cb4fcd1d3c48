#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/error_handler.hpp"
#include "viewport/scene_builder.hpp"
#include "viewport/viewport_scene.hpp"

namespace ostra {

// Opens a GDSII or OASIS file as a viewport scene without building components. `layers` and
// `settings` are copies taken before the call (the call may run without the interpreter lock).
// `top_cell` names the top cell (display name); absent lets the build choose. `cache_dir`:
// absent for the default cache directory, empty for no cache, else that directory. With a cache
// directory the scene is served from a memory-mapped sidecar: reused when one matches the source
// (path, size, times, device, inode), the request, the layer table and the grid settings, else
// built, published by an atomic rename and mapped. Null with the reason in `errors` on failure;
// the reader's and builder's warnings arrive in `errors` too.
std::shared_ptr<ViewportScene> open_viewport_scene(const std::string& path, bool has_technology,
                                                   const ViewportLayerTable& layers,
                                                   const std::optional<std::string>& top_cell,
                                                   const std::optional<std::string>& cache_dir,
                                                   const ViewportBuildSettings& settings,
                                                   ErrorHandler& errors);

}  // namespace ostra
