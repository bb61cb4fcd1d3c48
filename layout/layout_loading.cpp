/*
 * Loads a layout file into components. The file is opened, its format is detected from its
 * content, and the GDSII or OASIS loader runs over that same stream. The GDSII loader feeds the
 * reader's events into a CompactOstraBuilder, and the finished map is returned only if no error is
 * recorded by the end.
 */
#include "layout/layout_loading.hpp"

#include "component/component.hpp"
#include "layout/gdsii_reader.hpp"
#include "layout/layout_format.hpp"
#include "layout/oasis_reader.hpp"

namespace ostra::layout {

ComponentMap load_gdsii(InputStream& stream, const std::string& path,
                        std::shared_ptr<Properties>& library_properties,
                        std::shared_ptr<Technology> technology,
                        const std::unordered_set<Layer>& layers,
                        const std::vector<std::string>& cell_names, bool compact,
                        const std::string& temp_dir, ErrorHandler& error) {
    CompactOstraBuilder builder(std::move(technology), &layers, &cell_names, compact, &error,
                                temp_dir);
    // A reader failure returns at once, without finishing the builder.
    if (!read_gdsii(stream, path, library_properties, builder, error)) return {};
    // Warnings are reported before the failure check, and a failure after them still empties the
    // whole result.
    ComponentMap result = builder.finish_spilled_compaction();
    builder.report_warnings(error);
    if (error.failed()) return {};
    return result;
}

ComponentMap load_layout_file(const std::string& path,
                              std::shared_ptr<Properties>& library_properties,
                              std::shared_ptr<Technology> technology,
                              const std::unordered_set<Layer>& layers,
                              const std::vector<std::string>& cell_names, bool compact,
                              const std::string& temp_dir, ErrorHandler& error) {
    FileInputStream stream(path, error);
    if (!stream.is_open()) return {};
    LayoutFormat format = LayoutFormat::unknown;
    if (!detect_layout_format(stream, format, error)) return {};
    if (format == LayoutFormat::gdsii)
        return load_gdsii(stream, path, library_properties, std::move(technology), layers,
                          cell_names, compact, temp_dir, error);
    return load_oasis(stream, path, library_properties, std::move(technology), layers, cell_names,
                      compact, temp_dir, error);
}

}  // namespace ostra::layout
