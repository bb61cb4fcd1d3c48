#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/error_handler.hpp"
#include "core/layer.hpp"
#include "core/properties.hpp"
#include "layout/compact_builder.hpp"
#include "layout/stream.hpp"

namespace ostra::layout {

// Loads a GDSII or OASIS file (recognised by content) into components by unique cell name.
// layers and cell_names empty mean everything. library_properties receives the file's library
// properties. All or nothing: on any failure the map is empty and the handler holds the error;
// the warnings of the reader and the builder arrive as one joined warning after a success.
ComponentMap load_layout_file(const std::string& path,
                              std::shared_ptr<Properties>& library_properties,
                              std::shared_ptr<Technology> technology,
                              const std::unordered_set<Layer>& layers,
                              const std::vector<std::string>& cell_names, bool compact,
                              const std::string& temp_dir, ErrorHandler& error);

// The GDSII half of load_layout_file over an open stream positioned at the file's start.
ComponentMap load_gdsii(InputStream& stream, const std::string& path,
                        std::shared_ptr<Properties>& library_properties,
                        std::shared_ptr<Technology> technology,
                        const std::unordered_set<Layer>& layers,
                        const std::vector<std::string>& cell_names, bool compact,
                        const std::string& temp_dir, ErrorHandler& error);

}  // namespace ostra::layout
