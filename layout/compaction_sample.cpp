#include "layout/compaction_sample.hpp"

#include <vector>

#include "core/error_handler.hpp"
#include "layout/compact_builder.hpp"
#include "layout/gdsii_reader.hpp"
#include "layout/layout_format.hpp"
#include "layout/oasis_reader.hpp"
#include "layout/stream.hpp"

namespace ostra::layout {

namespace {

// A compact builder that counts the single elements it groups and stops the reader once it has
// seen enough of them.
class SamplingBuilder : public CompactOstraBuilder {
public:
    SamplingBuilder(std::shared_ptr<Technology> technology, const std::unordered_set<Layer>& layers,
                    ErrorHandler& error_)
        : CompactOstraBuilder(std::move(technology), &layers, &no_cell_names, true, &error_, ""),
          error(error_) {}

    bool polygon(uint64_t cell, bool is_box, const Layer& layer, std::vector<LayoutPoint>& points,
                 const LayoutRepetition& repetition, const std::shared_ptr<Properties>& properties,
                 uint64_t position) override {
        return count(layer, repetition) &&
               CompactOstraBuilder::polygon(cell, is_box, layer, points, repetition, properties,
                                            position);
    }
    bool circle(uint64_t cell, const Layer& layer, int64_t center_x, int64_t center_y,
                uint64_t radius, const LayoutRepetition& repetition,
                const std::shared_ptr<Properties>& properties, uint64_t position) override {
        return count(layer, repetition) &&
               CompactOstraBuilder::circle(cell, layer, center_x, center_y, radius, repetition,
                                           properties, position);
    }
    bool reference(ReferenceEvent& event) override {
        if (event.repetition.kind == LayoutRepetition::single && !stop()) return false;
        return CompactOstraBuilder::reference(event);
    }

    uint64_t elements = 0;
    bool full = false;

private:
    bool count(const Layer& layer, const LayoutRepetition& repetition) {
        if (repetition.kind != LayoutRepetition::single) return true;
        if (!layer_kept(layer)) return true;
        return stop();
    }
    // Counts one element; false (the sample is complete) once the sample is full, or as soon as
    // the verdict (elements >= 2 groups) is no: the count stops at the sample size plus one and
    // groups never go away. (A yes cannot be known early: repeated elements add groups without
    // counting.)
    bool stop() {
        ++elements;
        if (elements <= compaction_sample_elements &&
            2 * group_records().size() <= compaction_sample_elements + 1)
            return true;
        full = true;
        error.set_error("sample complete");
        return false;
    }

    static inline const std::vector<std::string> no_cell_names;
    ErrorHandler& error;
};

}  // namespace

bool compaction_pays(const std::string& path, std::shared_ptr<Technology> technology,
                     const std::unordered_set<Layer>& layers) {
    ErrorHandler error;
    FileInputStream stream(path, error);
    if (!stream.is_open()) return true;
    LayoutFormat format = LayoutFormat::unknown;
    if (!detect_layout_format(stream, format, error)) return true;
    SamplingBuilder builder(std::move(technology), layers, error);
    std::shared_ptr<Properties> library_properties;
    bool read;
    if (format == LayoutFormat::gdsii) {
        read = read_gdsii(stream, path, library_properties, builder, error);
    } else {
        OasReader reader(stream, path, &library_properties, &builder, &error);
        read = reader.parse_start();
    }
    // A file that ended before the sample filled is judged on what it holds; any other failure
    // leaves the decision to compaction.
    if (!read && !builder.full) return true;
    const uint64_t groups = builder.group_records().size();
    return builder.elements >= 2 * groups;
}

}  // namespace ostra::layout
