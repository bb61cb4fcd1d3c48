#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/error_handler.hpp"
#include "core/layer.hpp"
#include "core/properties.hpp"
#include "layout/event_sink.hpp"

namespace ostra {
class Structure;
}

namespace ostra::layout {

// A polygon, box or circle without its translation. Polygon points are relative to the element's
// origin; a circle holds the single pair (radius, vertex count of the polygon it was recognised
// from, 0 for a circle event), in coordinate units.
struct GeometryKey {
    uint8_t is_box = 0;
    uint8_t is_circle = 0;
    Layer layer;
    std::vector<LayoutPoint> points;
    std::shared_ptr<Properties> properties;
};

// A placement without its origin; cell_name is the target as read.
struct ReferenceKey {
    std::string cell_name;
    double rotation = 0.0;
    double magnification = 1.0;
    bool x_reflection = false;
    std::shared_ptr<Properties> properties;
};

// Identical, translated copies within one cell: index 0 of key a geometry group, 1 a reference
// group. Origins of geometry groups are in coordinate units, those of reference groups in file
// units until the load finishes.
struct GroupRecord {
    std::variant<GeometryKey, ReferenceKey> key;
    std::vector<LayoutPoint> origins;

    bool is_geometry() const { return key.index() == 0; }
};

// Canonical bytes of properties: names in byte order with their values; null and empty give the
// same 8 zero bytes.
std::string properties_key_bytes(const Properties* properties);

// Bytes under which two geometry or reference keys of one cell fall into the same group exactly
// when they are equal (big-endian integers, doubles by bit pattern, then the properties bytes). A
// geometry key starts with 0 or 1, a reference key with 2.
std::string geometry_key_bytes(uint8_t is_box, uint8_t is_circle, const Layer& layer,
                               const std::vector<LayoutPoint>& points,
                               const Properties* properties);
std::string geometry_key_bytes(const GeometryKey& key);
std::string reference_key_bytes(const std::string& cell_name, bool x_reflection,
                                const Properties* properties, double rotation,
                                double magnification);
std::string reference_key_bytes(const ReferenceKey& key);
std::string group_key_bytes(const GroupRecord& group);

// True when centre ± radius stays in the signed 64-bit range on both axes; otherwise false with
// "layout circle bounds exceed the coordinate range" in the handler.
bool circle_bounds_fit(int64_t center_x, int64_t center_y, int64_t radius, ErrorHandler& error);

// The structure a key describes, translated by (dx, dy): a circle, an even-sized axis-aligned
// rectangle or a polygon. The key's points and the translation lie on the current grid, as the
// builder leaves them, so a polygon takes its ring without snapping it again. With
// copy_properties it gets its own copy of the key's properties, else it shares them. Null with the
// error in the handler when a coordinate leaves the range.
std::shared_ptr<Structure> make_group_structure(const GeometryKey& key, int64_t dx, int64_t dy,
                                                bool copy_properties, ErrorHandler& error);
// The same, taking the key's points instead of copying them.
std::shared_ptr<Structure> make_group_structure(GeometryKey&& key, int64_t dx, int64_t dy,
                                                bool copy_properties, ErrorHandler& error);

}  // namespace ostra::layout
