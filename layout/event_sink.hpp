#pragma once

#include "core/error_handler.hpp"
#include "core/layer.hpp"
#include "core/properties.hpp"
#include "core/vector.hpp"
#include "layout/exact_rational.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ostra::layout {

// An (x, y) point in the file's database units; a vector of them is a geometry Ring, so
// receivers can take a reader's points as polygon vertices without copying.
using LayoutPoint = Vector2i;

// Repetition of an element or placement. Instance (i, j) of a lattice lies at
// origin + i × column_vector / column_divisor + j × row_vector / row_divisor (exact), instance k of
// a displacement list at origin + displacements[k].
struct LayoutRepetition {
    enum Kind : uint32_t { single = 0, lattice = 1, displacement_list = 2 };

    uint32_t kind = single;
    uint32_t columns = 1;
    uint32_t rows = 1;
    LayoutPoint column_vector{0, 0};
    LayoutPoint row_vector{0, 0};
    uint32_t column_divisor = 1;
    uint32_t row_divisor = 1;
    // False when the receiver must place every instance on its own (a lattice at an angle that is
    // not a multiple of 90 degrees).
    bool regular = true;
    std::vector<LayoutPoint> displacements;
};

// One placement of a cell inside another.
struct ReferenceEvent {
    enum Source : uint32_t { gdsii_sref = 0, gdsii_aref = 1, oasis_placement = 2 };

    uint64_t cell = 0;    // id returned by begin_cell for the containing cell
    std::string target;   // name of the placed cell; it may come later in the file or never
    LayoutPoint origin{0, 0};
    LayoutRepetition repetition;
    double rotation = 0.0;  // degrees, counter-clockwise
    double magnification = 1.0;
    bool x_reflection = false;  // applied before the rotation
    uint32_t source = gdsii_sref;
    std::shared_ptr<Properties> properties;
    uint64_t position = 0;  // byte offset of the record in the file
};

namespace detail {

// Receiver of layout reader events. Coordinates, widths and displacements are in the file's database
// units; set_units gives the exact number of internal coordinate units (1e-5 µm) per database unit.
// Operations returning bool let the reader go on with true; false stops the reader, after the
// receiver stored an error in the handler it was built with. Element events end with the repetition,
// the properties (null when none) and the byte position of the element in the file.
class EventSink {
public:
    virtual ~EventSink() = default;

    virtual bool set_units(const ExactRational& scale) = 0;

    // Returns the receiver's id for the cell; names may repeat in a malformed file.
    virtual uint64_t begin_cell(const std::string& name) = 0;

    // Closed ring without a repeated closing vertex; is_box marks a box given by its four corners.
    // The receiver may take the contents of points.
    virtual bool polygon(uint64_t cell, bool is_box, const Layer& layer,
                         std::vector<LayoutPoint>& points, const LayoutRepetition& repetition,
                         const std::shared_ptr<Properties>& properties, uint64_t position) = 0;

    virtual bool circle(uint64_t cell, const Layer& layer, int64_t center_x, int64_t center_y,
                        uint64_t radius, const LayoutRepetition& repetition,
                        const std::shared_ptr<Properties>& properties, uint64_t position) = 0;

    // width is the full width; width_scales is false for an absolute width that must not follow a
    // magnification. path_type: 0 flush, 1 round, 2 extended by half the width, 4 extended by
    // extensions (begin, end).
    virtual bool path(uint64_t cell, const Layer& layer, std::vector<LayoutPoint>& points,
                      int64_t width, bool width_scales, int32_t path_type,
                      std::pair<int64_t, int64_t> extensions, const LayoutRepetition& repetition,
                      const std::shared_ptr<Properties>& properties, uint64_t position) = 0;

    // One label per point. anchor = horizontal (0 left, 1 centre, 2 right) + 4 × vertical (0 top,
    // 1 middle, 2 bottom).
    virtual bool label(uint64_t cell, const Layer& layer, std::vector<LayoutPoint>& points,
                       const std::string& text, int32_t anchor, double rotation,
                       double magnification, bool x_reflection,
                       const LayoutRepetition& repetition,
                       const std::shared_ptr<Properties>& properties, uint64_t position) = 0;

    // The receiver may move the event's contents.
    virtual bool reference(ReferenceEvent& event) = 0;

    virtual void set_cell_properties(uint64_t cell, std::shared_ptr<Properties>&& properties) = 0;

    // Replaces every cell name, reference target and label text that is a key by its value.
    virtual void rename_cells(const std::unordered_map<std::string, std::string>& renames) = 0;

    // Called once after the last event; true when the placements contain a cycle.
    virtual bool finish() = 0;

    // Keeps each distinct text once, in first-added order.
    void add_warning(std::string&& text);

    // Hands every collected text, joined with "; ", to the handler as one warning, unless the
    // handler already holds an error or nothing was collected.
    void report_warnings(ErrorHandler& error) const;

    const std::vector<std::string>& warnings() const { return warning_list; }

private:
    std::vector<std::string> warning_list;
    std::unordered_set<std::string> warning_set;
};

}  // namespace detail
}  // namespace ostra::layout
