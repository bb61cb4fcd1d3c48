#pragma once

#include "core/layer.hpp"
#include "core/properties.hpp"
#include "core/vector.hpp"
#include "geometry/grid.hpp"
#include "geometry/polygon.hpp"
#include "layout/oasis_writer.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ostra {
class Component;
}

namespace ostra::layout {

// Asks for the first two cache lines of the object a few places ahead of index i in a list of
// shared objects: the writers walk many heap objects in turn, each one a cache miss otherwise.
template <typename T>
inline void fetch_ahead(const std::vector<std::shared_ptr<T>>& list, size_t i) {
    constexpr size_t ahead = 8;
    if (i + ahead >= list.size()) return;
    if (const T* object = list[i + ahead].get()) {
        __builtin_prefetch(object);
        __builtin_prefetch(reinterpret_cast<const char*>(object) + 64);
    }
}

// The records of a component's structures (ascending layer order), references and labels
// (ascending layer order), each followed by its PROPERTY records.
bool write_oasis_cell_body(OasWriter& writer, OutputStream& stream, const Component& component);

// The PROPERTY records of one object, names in byte order, reserved names of the owner kind
// dropped; null properties write nothing.
bool write_oasis_properties(OasWriter& writer, OutputStream& stream,
                            const Properties* properties, int owner);

// One PROPERTY record with the given values (the name and string values must be in the tables).
bool write_oasis_property(OasWriter& writer, OutputStream& stream, const std::string& name,
                          const std::vector<PropertyScalar>& values);

// A finite double as an OASIS real of type 7; anything else fails with "<context> must be
// finite".
bool write_oasis_double(OasWriter& writer, OutputStream& stream, std::string_view context,
                        double value);

// A polygon (coordinate units) as RECTANGLE or POLYGON records, holes removed by cutting it into
// triangles; every piece carries the polygon's properties.
bool write_oasis_polygon_with_holes(OasWriter& writer, OutputStream& stream,
                                    const Polygon& polygon, const Layer& layer,
                                    const Properties* properties);

// One RECTANGLE or POLYGON record (vertices in grid steps) and its properties; fewer than three
// vertices write nothing.
bool write_oasis_polygon(OasWriter& writer, OutputStream& stream,
                         const std::vector<Vector2i>& vertices, const Layer& layer,
                         const Properties* properties);

// Stores "OASIS export requires a positive grid"; false.
bool report_missing_grid(OasWriter& writer);

// A coordinate (coordinate units) in grid steps, rounded as every grid rounding does
// (geometry/grid.hpp: halves toward +infinity).
inline bool coordinate_to_grid(OasWriter& writer, int64_t value, int64_t& result) {
    const int64_t grid = writer.grid;
    if (grid < 1) return report_missing_grid(writer);
    result = snap_steps(value, grid);
    return true;
}

// Every vertex in grid steps; repeated vertices and a closing copy of the first are dropped.
bool quantize_to_grid(OasWriter& writer, const std::vector<Vector2i>& vertices,
                      std::vector<Vector2i>& result);

// Each vertex minus the first one; fails when a difference leaves the 64-bit range.
bool relative_point_list(OasWriter& writer, const std::vector<Vector2i>& vertices,
                         std::vector<Vector2i>& offsets);

// A length (coordinate units) in grid steps, rounded in extended precision as coordinates are.
bool length_to_grid(OasWriter& writer, int64_t& result, std::string_view context, double length);

// The layer number when bit 0 of info is set, then the datatype when bit 1 is set.
bool write_oasis_layer_fields(OasWriter& writer, OutputStream& stream, uint8_t info,
                              const Layer& layer);

// x, then y, as signed integers under "<context> x" and "<context> y".
bool write_oasis_position(OasWriter& writer, OutputStream& stream, int64_t x, int64_t y,
                          std::string_view context);

}  // namespace ostra::layout
