#pragma once

#include <memory>

#include "core/error_handler.hpp"
#include "viewport/scene_building.hpp"
#include "viewport/viewport_scene.hpp"

namespace ostra {

class Component;

// Scene of a component hierarchy held in memory: one cell per distinct component (breadth-first,
// the root first), its structures triangulated, references as placements, labels, ports and
// resolvable virtual connections. Layers are named and coloured from `layers`. Null after an
// error in `error`. Runs with the hierarchy unchanged (the caller holds the interpreter lock).
std::shared_ptr<ViewportScene> build_scene_from_component(
    const std::shared_ptr<Component>& component, const ViewportLayerTable& layers, int64_t grid,
    ErrorHandler& error);

}  // namespace ostra
