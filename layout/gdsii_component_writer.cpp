/*
 * Writes prepared components as one GDSII library through the record writers: library begin, one
 * structure per component, then library end. For each component, write_component emits structures
 * and labels layer by layer, then turns each reference into a GdsiiPlacement. The name written for
 * a reference comes from the export map entry, not from the referenced component itself. The first
 * writer that fails stops the library, leaving the buffer partly written.
 */
#include "layout/gdsii_component_writer.hpp"

#include "component/reference.hpp"
#include "layout/gdsii_writer.hpp"

namespace ostra::layout {

namespace {

bool write_component(gdsii_record_buffer& out, const Component& component,
                     const GdsiiExportMap& export_map, bool paths_to_polygons,
                     uint64_t fracture_limit) {
    if (!write_gdsii_structure_begin(out, component.name)) return false;
    // Null structure and label entries are skipped, and the map's layer key is passed with each
    // entry.
    for (const auto& [layer, structures] : component.structures)
        for (const auto& structure : structures)
            if (structure && !write_gdsii_structure(out, *structure, layer, paths_to_polygons,
                                                    fracture_limit))
                return false;
    for (const auto& [layer, labels] : component.labels)
        for (const auto& label : labels)
            if (label && !write_gdsii_label(out, *label, layer)) return false;
    for (const auto& reference : component.references) {
        if (!reference) continue;
        // The lookup uses the raw pointer even when it is null. The condition below rejects a null
        // component either way.
        auto target = export_map.find(reference->component.get());
        // A missing map entry and an entry mapped to null both count as not prepared.
        if (!reference->component || target == export_map.end() || !target->second) {
            out.error.set_error("GDSII reference target was not prepared for export");
            return false;
        }
        GdsiiPlacement placement;
        placement.origin_x = reference->origin.x();
        placement.origin_y = reference->origin.y();
        placement.rotation = reference->rotation;
        placement.magnification = reference->scaling;
        placement.x_reflection = reference->x_reflection;
        placement.columns = reference->repetition.columns;
        placement.rows = reference->repetition.rows;
        placement.spacing_x = reference->repetition.spacing.x();
        placement.spacing_y = reference->repetition.spacing.y();
        // The placement only borrows the properties through a raw pointer taken from the
        // reference, which stays alive for this call.
        placement.properties = reference->properties.get();
        // The name of the mapped export component is written, so a reference to a component
        // exported as a copy names that copy.
        if (!write_gdsii_reference(out, placement, target->second->name)) return false;
    }
    return write_gdsii_structure_end(out);
}

}  // namespace

bool write_gdsii_library(gdsii_record_buffer& out, const std::string& library_name,
                         const std::vector<std::shared_ptr<Component>>& components,
                         const GdsiiExportMap& export_map, bool paths_to_polygons,
                         uint64_t fracture_limit) {
    if (!write_gdsii_library_begin(out, library_name)) return false;
    // Null components in the list are skipped without error.
    for (const auto& component : components)
        if (component &&
            !write_component(out, *component, export_map, paths_to_polygons, fracture_limit))
            return false;
    return write_gdsii_library_end(out);
}

}  // namespace ostra::layout
