#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error_handler.hpp"

namespace ostra {
class Component;
}

namespace ostra::layout {

// Called on each exported component (a shallow copy) before it is written; false stops the export.
using PreExportFunction = std::function<bool(const std::shared_ptr<Component>&)>;

// Components reached from the top components through references, each once, in depth-first
// pre-order, with the unique non-empty names they are written under.
struct ExportList {
    std::vector<std::shared_ptr<Component>> components;
    std::vector<std::string> names;
    // Export name of every reached component, by the address of the original.
    std::unordered_map<const Component*, std::string> name_of;
};

// Builds the export list (iteratively, so deep hierarchies cannot overflow the stack). With a
// pre-export function each entry is a shallow copy on which it was called. Names that had to
// change are reported as one warning. False when the pre-export function reported failure.
bool prepare_layout_export(const std::vector<std::shared_ptr<Component>>& top,
                           const PreExportFunction& pre_export, ExportList& list,
                           ErrorHandler& error);

// Writes the components and everything they reach as a GDSII library (database unit: the
// configured grid). fracture_limit above 4 cuts larger polygons into triangles. False with the
// error in the handler, or without one when the pre-export function failed.
bool write_gdsii_components(const std::string& path,
                            const std::vector<std::shared_ptr<Component>>& components,
                            bool paths_to_polygons, uint64_t fracture_limit,
                            const std::string& library_name, const PreExportFunction& pre_export,
                            ErrorHandler& error);

}  // namespace ostra::layout
