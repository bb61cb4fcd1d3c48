#include "layout/layout_writing.hpp"

#include <unordered_set>

#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/deep_copy_memo.hpp"
#include "layout/gdsii_writer.hpp"

namespace ostra::layout {

bool prepare_layout_export(const std::vector<std::shared_ptr<Component>>& top,
                           const PreExportFunction& pre_export, ExportList& list,
                           ErrorHandler& error) {
    std::vector<std::shared_ptr<Component>> originals;
    std::unordered_set<const Component*> seen;
    std::vector<std::shared_ptr<Component>> stack;
    for (auto first = top.rbegin(); first != top.rend(); ++first)
        if (*first) stack.push_back(*first);
    while (!stack.empty()) {
        std::shared_ptr<Component> component = std::move(stack.back());
        stack.pop_back();
        if (!seen.insert(component.get()).second) continue;
        originals.push_back(component);
        const auto& references = component->references;
        for (auto item = references.rbegin(); item != references.rend(); ++item)
            if ((*item)->component && !seen.count((*item)->component.get()))
                stack.push_back((*item)->component);
    }

    list.components.clear();
    list.names.clear();
    list.name_of.clear();
    DeepCopyMemo memo;
    for (const auto& component : originals) {
        if (!pre_export) {
            list.components.push_back(component);
            continue;
        }
        auto copy = component->copy(false, false, memo);
        if (!copy) {
            if (!error.failed()) error.set_error("Unable to copy component for export.");
            return false;
        }
        if (!pre_export(copy)) return false;
        list.components.push_back(std::move(copy));
    }

    std::unordered_set<std::string> used;
    std::vector<std::string> renamed;
    for (std::size_t i = 0; i < list.components.size(); ++i) {
        const std::string& original = list.components[i]->name;
        std::string name = original.empty() ? std::string("Unnamed") : original;
        if (original.empty() || used.count(name)) {
            const std::string base = name;
            for (uint64_t k = 1; used.count(name); ++k) name = base + "_" + std::to_string(k);
            renamed.push_back(original);
        }
        used.insert(name);
        list.names.push_back(name);
        list.name_of[originals[i].get()] = name;
    }
    if (!renamed.empty()) {
        std::string message =
            "The following components have been renamed in the layout because all names must be "
            "non-empty and unique: '";
        for (std::size_t i = 0; i < renamed.size(); ++i) {
            if (i > 0) message += "', '";
            message += renamed[i];
        }
        error.warn(message + "'.");
    }
    return true;
}

bool write_gdsii_components(const std::string& path,
                            const std::vector<std::shared_ptr<Component>>& components,
                            bool paths_to_polygons, uint64_t fracture_limit,
                            const std::string& library_name, const PreExportFunction& pre_export,
                            ErrorHandler& error) {
    ExportList list;
    if (!prepare_layout_export(components, pre_export, list, error)) return false;
    std::vector<GdsiiCell> cells(list.components.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Component& component = *list.components[i];
        GdsiiCell& cell = cells[i];
        cell.name = list.names[i];
        for (const auto& [layer, structures] : component.structures)
            for (const auto& structure : structures)
                if (structure) cell.structures.emplace_back(layer, structure.get());
        for (const auto& [layer, labels] : component.labels)
            for (const auto& label : labels)
                if (label) cell.labels.emplace_back(layer, label.get());
        for (const auto& reference : component.references) {
            if (!reference->component) continue;
            auto target = list.name_of.find(reference->component.get());
            if (target == list.name_of.end()) continue;
            GdsiiPlacement placement;
            placement.origin_x = reference->origin[0];
            placement.origin_y = reference->origin[1];
            placement.rotation = reference->rotation;
            placement.magnification = reference->scaling;
            placement.x_reflection = reference->x_reflection;
            placement.columns = reference->repetition.columns;
            placement.rows = reference->repetition.rows;
            placement.spacing_x = reference->repetition.spacing[0];
            placement.spacing_y = reference->repetition.spacing[1];
            placement.properties = reference->properties.get();
            cell.references.emplace_back(placement, target->second);
        }
    }
    return write_gdsii_cells_file(path, library_name, cells, paths_to_polygons, fracture_limit,
                                  error);
}

}  // namespace ostra::layout
