#include "viewport/scene_open.hpp"

#include "layout/layout_format.hpp"

namespace ostra {

std::shared_ptr<ViewportScene> open_viewport_scene(const std::string& path,
                                                   const ViewportLayerTable& layers,
                                                   const std::optional<std::string>& top_cell,
                                                   const std::optional<std::string>&,
                                                   const ViewportBuildSettings& settings,
                                                   ErrorHandler& errors) {
    ViewportSceneBuilder builder(layers, top_cell, &errors, settings);
    std::shared_ptr<Properties> library_properties;
    if (!layout::read_layout_file(path, builder, library_properties, errors)) return nullptr;
    std::shared_ptr<ViewportScene> scene = build_scene_from_layout(builder, true);
    if (!scene && !errors.failed()) {
        if (top_cell)
            errors.set_error("Viewport top cell '" + *top_cell + "' was not found in the layout.");
        else
            errors.set_error("Viewport layout contains no cells.");
    }
    builder.report_warnings(errors);
    if (!scene || errors.failed()) return nullptr;
    return scene;
}

}  // namespace ostra
