#pragma once

#include "core/error_handler.hpp"
#include "core/layer.hpp"
#include "core/properties.hpp"
#include "core/structure.hpp"
#include "geometry/label.hpp"
#include "geometry/polygon.hpp"
#include "layout/event_sink.hpp"
#include "layout/exact_rational.hpp"
#include "layout/gdsii_record_buffer.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ostra::layout {

// Largest number of SREFs an array at an angle that is not a multiple of 90 degrees is expanded
// into.
inline constexpr uint64_t max_gdsii_expanded_references = uint64_t(1) << 24;

// Largest layer, datatype and texttype number written: the records hold two bytes, which
// readers take as unsigned.
inline constexpr uint32_t max_gdsii_layer_number = 65535;

// A placement as the writer needs it: origin and spacings in coordinate units (1e-5 µm), rotation
// in degrees, the column step along the parent's x axis and the row step along its y axis.
struct GdsiiPlacement {
    int64_t origin_x = 0;
    int64_t origin_y = 0;
    double rotation = 0.0;
    double magnification = 1.0;
    bool x_reflection = false;
    uint32_t columns = 1;
    uint32_t rows = 1;
    int64_t spacing_x = 0;
    int64_t spacing_y = 0;
    const Properties* properties = nullptr;
};

// A label as the writer needs it (origin in coordinate units, rotation in degrees).
struct GdsiiLabel {
    std::string text;
    int64_t origin_x = 0;
    int64_t origin_y = 0;
    double rotation = 0.0;
    double scaling = 1.0;
    uint32_t anchor = 0;  // presentation code: horizontal in bits 0-1, vertical in bits 2-3
    bool x_reflection = false;
    const Properties* properties = nullptr;
};

// A path written as a GDSII PATH: its sampled centre line and end style.
struct GdsiiPath {
    std::vector<LayoutPoint> centre_line;  // coordinate units
    int64_t width = 0;                     // coordinate units
    bool round_ends = false;
    double begin_extension = 0.0;  // fractions of the width
    double end_extension = 0.0;
    bool scale_profile = true;
    const Properties* properties = nullptr;
};

// What the library writer needs of one component prepared for export: its unique name, its
// structures and labels in ascending layer order (each layer's items in their order), and its
// placements with the names of their targets' export versions. Pointers are borrowed.
struct GdsiiCell {
    std::string name;
    std::vector<std::pair<Layer, const Structure*>> structures;
    std::vector<std::pair<Layer, const Label*>> labels;
    std::vector<std::pair<GdsiiPlacement, std::string>> references;
};

// Coordinate conversions into file units of one grid step (the configured grid), rounding as
// every grid rounding does (geometry/grid.hpp: halves toward +infinity); errors are stored
// without a byte position.
bool to_gdsii_coordinate(int64_t value, int32_t& result, ErrorHandler& error);
bool exact_to_gdsii_coordinate(const BigInt& value, int32_t& result, ErrorHandler& error);
bool length_to_gdsii_coordinate(double length, const std::string& context, int32_t& result,
                                ErrorHandler& error);

// HEADER, BGNLIB, LIBNAME and UNITS (database unit = the configured grid); captures the local time
// used by every timestamp of the file.
bool write_gdsii_library_begin(gdsii_record_buffer& out, const std::string& library_name);
// ENDLIB and the final flush of the buffer.
bool write_gdsii_library_end(gdsii_record_buffer& out);
// BGNSTR and STRNAME.
bool write_gdsii_structure_begin(gdsii_record_buffer& out, const std::string& name);
bool write_gdsii_structure_end(gdsii_record_buffer& out);

// XY records of at most 8191 points each; closed repeats the first point at the end.
bool write_gdsii_xy(gdsii_record_buffer& out, const std::vector<LayoutPoint>& points, bool closed);
// XY records for points given in grid steps (x and y in turn); only the first `available` values
// are written, the headers still counting all points (what is left when a conversion failed).
bool write_gdsii_xy_steps(gdsii_record_buffer& out, const int32_t* steps, uint64_t points,
                          uint64_t available);
// PROPATTR/PROPVALUE pairs of the "S_GDS_PROPERTY" list; null writes nothing.
bool write_gdsii_properties(gdsii_record_buffer& out, const Properties* properties);
// STRANS, MAG and ANGLE as needed; nothing for the identity.
bool write_gdsii_transform(gdsii_record_buffer& out, bool x_reflection, double rotation,
                           double magnification);
// One BOUNDARY, closed; fewer than 3 vertices write nothing.
bool write_gdsii_boundary(gdsii_record_buffer& out, const std::vector<LayoutPoint>& vertices,
                          const Layer& layer, const Properties* properties);
// A polygon as BOUNDARY elements: polygons with holes, and outer rings of more than fracture_limit
// vertices when the limit is above 4, are cut into triangles (one BOUNDARY each). All elements
// carry the polygon's properties.
bool write_gdsii_polygon(gdsii_record_buffer& out, const Polygon& polygon, const Layer& layer,
                         uint64_t fracture_limit);
// One BOUNDARY per triangle of the polygon's triangulation.
bool fracture_gdsii_polygon(gdsii_record_buffer& out, const Polygon& polygon, const Layer& layer,
                            const Properties* properties);
// One PATH; an empty centre line writes nothing.
bool write_gdsii_path(gdsii_record_buffer& out, const GdsiiPath& path, const Layer& layer);
// One TEXT.
bool write_gdsii_label(gdsii_record_buffer& out, const GdsiiLabel& label, const Layer& layer);
// One SREF at an origin given in grid steps.
bool write_gdsii_sref(gdsii_record_buffer& out, const GdsiiPlacement& placement,
                      const std::string& target, const std::array<BigInt, 2>& origin);
// The three XY control points of an AREF, in grid steps.
bool write_gdsii_aref_xy(gdsii_record_buffer& out, const std::array<std::array<BigInt, 2>, 3>& points);
// A planar structure of a component: a path as one PATH when paths_to_polygons is off, both ends
// are alike, the width is uniform, there is no offset and the joins are simple; everything else
// through its polygon (sampled to the configured tolerance) and write_gdsii_polygon.
bool write_gdsii_structure(gdsii_record_buffer& out, const Structure& structure,
                           const Layer& layer, bool paths_to_polygons, uint64_t fracture_limit);
// One TEXT for a label of a component.
bool write_gdsii_label(gdsii_record_buffer& out, const Label& label, const Layer& layer);
// A placement as one SREF, one AREF (arrays at multiples of 90 degrees) or one SREF per instance.
// Each point written (the origin, the AREF's corners O + c·sx and O + r·sy, each expanded instance)
// is computed exactly and rounded to grid steps once, so readers place every instance within one
// grid step of its exact position.
bool write_gdsii_reference(gdsii_record_buffer& out, const GdsiiPlacement& placement,
                           const std::string& target);

// A whole library: the frame, one structure per cell in the given order (structures, labels,
// references), ENDLIB and the final flush of the buffer. A fracture_limit of 4 or less fractures
// only polygons with holes.
bool write_gdsii_library(gdsii_record_buffer& out, const std::string& library_name,
                         const std::vector<GdsiiCell>& cells, bool paths_to_polygons,
                         uint64_t fracture_limit);

// Writes the library into a new file (created or truncated); false with the error in the handler
// when the file cannot be opened or written. The file may be left incomplete after a failure.
bool write_gdsii_cells_file(const std::string& path, const std::string& library_name,
                            const std::vector<GdsiiCell>& cells, bool paths_to_polygons,
                            uint64_t fracture_limit, ErrorHandler& error);

}  // namespace ostra::layout
