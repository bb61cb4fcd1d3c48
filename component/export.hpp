#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"

namespace ostra {

class Component;

// Components to write, each once, parents before the components they reference (depth-first
// pre-order from the top components).
using ExportList = std::vector<std::shared_ptr<Component>>;
// Source component -> the component written in its place (itself or its shallow copy).
using ExportMap = std::unordered_map<const Component*, std::shared_ptr<Component>>;
// Called once per distinct component copy before writing; false aborts the export.
using PreExportFunction = std::function<bool(const std::shared_ptr<Component>&)>;
// Names already given during one renaming pass.
using NameMap = std::unordered_map<std::string, const Component*>;

// The name the component gets: its own when free (or already its own in the map), "C_0" for an
// empty name, else the first free "<name>_<k>" ("C_<k>" for an empty name), recorded in the map.
std::string unique_component_name(const Component& component, NameMap& names);

// Gives every component of the given hierarchies a unique non-empty name (permanently), each
// given component followed by its dependencies in name order; returns the components whose names
// changed, in that order.
std::vector<std::shared_ptr<Component>> assign_unique_names(
    const std::vector<std::shared_ptr<Component>>& components);

// Adds the component and everything below it to the list and map as non-owning pointers (the
// source components themselves). A reference cycle is reported and gives false.
bool collect_export_components(const Component& component, ExportList& list, ExportMap& map,
                               ErrorHandler& error);

// Adds shallow copies of the component and everything below it, calling the pre-export function
// on each copy, parent first. False (error recorded) when a copy fails, the function refuses or
// a reference cycle is met.
bool copy_export_components(const Component& component, ExportList& list, ExportMap& map,
                            DeepCopyMemo& memo, const PreExportFunction& pre_export,
                            ErrorHandler& error);

// Fills the list and map for writing the top components: the sources themselves when their
// names are unique and non-empty and no pre-export function is given, otherwise renamed shallow
// copies (the renaming is reported as a warning). False, with an error recorded, when the export
// must stop.
bool prepare_export_components(const std::vector<std::shared_ptr<Component>>& top,
                               ExportList& list, ExportMap& map,
                               const PreExportFunction& pre_export, ErrorHandler& error);

// The printable ASCII bytes of the name without "/", ":" and backslash ("component" when none
// remain), followed by the extension (".gds" or ".oas").
std::string default_layout_filename(const std::string& name, const std::string& extension);

}  // namespace ostra
