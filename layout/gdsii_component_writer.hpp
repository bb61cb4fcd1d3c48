#pragma once

#include "component/component.hpp"
#include "core/error_handler.hpp"
#include "layout/gdsii_record_buffer.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostra::layout {

// Maps every component reached in a hierarchy to the component that represents it in the export
// (itself, or its shallow copy), whose name is written.
using GdsiiExportMap = std::unordered_map<const Component*, const Component*>;

// Writes the prepared components as one library, each once in the given order: its structures
// and labels in ascending layer order, then its references, whose targets must be in the export
// map ("GDSII reference target was not prepared for export" otherwise).
bool write_gdsii_library(gdsii_record_buffer& out, const std::string& library_name,
                         const std::vector<std::shared_ptr<Component>>& components,
                         const GdsiiExportMap& export_map, bool paths_to_polygons,
                         uint64_t fracture_limit);

}  // namespace ostra::layout
