/*
 * Writes components as a GDSII library. prepare_export_components collects every component to
 * write and maps each original to its prepared copy. Each copy becomes a GdsiiCell that holds
 * borrowed pointers to its structures and labels and its references as placements, and
 * write_gdsii_cells_file encodes the list. The cells only point into the prepared components, so
 * list and map must outlive the final write.
 */
#include "layout/layout_writing.hpp"

#include <algorithm>

#include "component/component.hpp"
#include "component/reference.hpp"
#include "component/top_level.hpp"
#include "core/interrupt.hpp"
#include "layout/gdsii_writer.hpp"

namespace ostra::layout {

bool write_gdsii_components(const std::string& path,
                            const std::vector<std::shared_ptr<Component>>& components,
                            bool paths_to_polygons, uint64_t fracture_limit,
                            const std::string& library_name, const PreExportFunction& pre_export,
                            ErrorHandler& error) {
    ExportList list;
    ExportMap map;
    if (!prepare_export_components(components, list, map, pre_export, error)) return false;
    std::vector<GdsiiCell> cells(list.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // An interrupt stops the conversion between cells.
        if (stop_for_interrupt(error)) return false;
        const Component& component = *list[i];
        GdsiiCell& cell = cells[i];
        cell.name = component.name;
        for (const auto& [layer, structures] : component.structures)
            for (const auto& structure : structures)
                if (structure) cell.structures.emplace_back(layer, structure.get());
        for (const auto& [layer, labels] : component.labels)
            for (const auto& label : labels)
                if (label) cell.labels.emplace_back(layer, label.get());
        // A reference is kept only when its target was prepared; it names the prepared copy, whose
        // name is the one that copy's cell carries.
        for (const auto& reference : component.references) {
            if (!reference->component) continue;
            auto target = map.find(reference->component.get());
            if (target == map.end() || !target->second) continue;
            // Transform and repetition are copied field by field; the properties stay borrowed
            // from the reference.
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
            cell.references.emplace_back(placement, target->second->name);
        }
    }
    // KLayout takes its context cell for what it is only when it comes before the cells it
    // describes, as KLayout writes it: that cell goes first.
    std::stable_partition(cells.begin(), cells.end(),
                          [](const GdsiiCell& cell) { return is_layout_context_cell(cell.name); });
    return write_gdsii_cells_file(path, library_name, cells, paths_to_polygons, fracture_limit,
                                  error);
}

}  // namespace ostra::layout
