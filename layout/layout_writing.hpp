#pragma once

#include <memory>
#include <string>
#include <vector>

#include "component/export.hpp"
#include "core/error_handler.hpp"

namespace ostra {
class Component;
}

namespace ostra::layout {

// Writes the components and everything they reach (prepared for export: unique non-empty
// names, shallow copies for the pre-export function) as a GDSII library (database unit: the
// configured grid). fracture_limit above 4 cuts larger polygons into triangles. False with the
// error in the handler, or without one when the pre-export function failed.
bool write_gdsii_components(const std::string& path,
                            const std::vector<std::shared_ptr<Component>>& components,
                            bool paths_to_polygons, uint64_t fracture_limit,
                            const std::string& library_name, const PreExportFunction& pre_export,
                            ErrorHandler& error);

}  // namespace ostra::layout
