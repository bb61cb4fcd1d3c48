/*
 * Converts polygons to and from the binary object-store record and JSON. A binary ring is a count
 * followed by each point's difference from the previous point, starting at the origin, and is read
 * back by summing in the same order. JSON rings are flat [x0, y0, x1, y1, ...] arrays. Both
 * readers build through the two-ring constructor, which snaps to the grid and drops repeated
 * vertices.
 */
#include <nlohmann/json.hpp>

#include "core/codec/json_store.hpp"
#include "core/codec/records.hpp"
#include "core/json_points.hpp"
#include "core/properties.hpp"
#include "geometry/polygon.hpp"

namespace ostra {

namespace {

// The flat array form [x0, y0, x1, y1, ...] of a ring.
void points_to_flat_json(nlohmann::json& out, const Ring& points) {
    out = nlohmann::json::array();
    for (const Vector2i& p : points) {
        out.push_back(p[0]);
        out.push_back(p[1]);
    }
}

// The arithmetic in uint64_t wraps modulo 2^64 instead of overflowing, and wrapping_sum undoes it
// exactly. INT64_MAX after -1 gives the difference INT64_MIN, and -1 plus INT64_MIN wraps back to
// INT64_MAX.
int64_t wrapping_difference(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

int64_t wrapping_sum(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

void write_ring(VarintRun& out, const Ring& ring) {
    out.add(ring.size());
    Vector2i previous(0, 0);
    for (const Vector2i& p : ring) {
        // x is written before y; read_ring adds them back in this order.
        out.add_signed(wrapping_difference(p[0], previous[0]));
        out.add_signed(wrapping_difference(p[1], previous[1]));
        previous = p;
    }
}

// Every point takes at least two bytes, so the count is checked against the bytes left before
// anything is reserved.
Ring read_ring(VtzStream& stream) {
    const uint64_t count = read_count(stream, 2);
    Ring ring;
    ring.reserve(count);
    Vector2i current(0, 0);
    RecordCursor cursor(stream);
    for (uint64_t i = 0; i < count; ++i) {
        current[0] = wrapping_sum(current[0], cursor.zigzag_varint());
        current[1] = wrapping_sum(current[1], cursor.zigzag_varint());
        ring.push_back(current);
    }
    return ring;
}

}  // namespace

void Polygon::write_record(VtzStream& stream, std::ostream& out,
                           const std::shared_ptr<Polygon>& polygon, ErrorHandler& error) {
    // The body layout (outer ring, hole count, then each hole) must match read_record.
    write_record_header(stream, out, polygon, 0, error);
    VarintRun body(out);
    write_ring(body, polygon->vertices);
    body.add(polygon->holes.size());
    for (const Ring& hole : polygon->holes) write_ring(body, hole);
    body.finish();
}

std::shared_ptr<Polygon> Polygon::read_record(VtzStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!read_record_header(stream, TypeTag::Polygon, 0, properties, error)) return nullptr;
    Ring outer = read_ring(stream);
    // Each hole takes at least one byte for its own count, and that bound is applied before the
    // reserve.
    const uint64_t hole_count = read_count(stream, 1);
    std::vector<Ring> holes;
    holes.reserve(hole_count);
    for (uint64_t i = 0; i < hole_count; ++i) holes.push_back(read_ring(stream));
    // The constructor snaps to the configured grid, so stored points off that grid come back
    // snapped.
    auto polygon = std::make_shared<Polygon>(std::move(outer), std::move(holes));
    polygon->properties = std::move(properties);
    return polygon;
}

void Polygon::to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Polygon>& polygon,
                      ErrorHandler&) {
    out = nlohmann::json::object();
    // The tag is written as a number; from_json reads it back as uint8_t and compares it with the
    // same tag.
    out["type"] = static_cast<int>(TypeTag::Polygon);
    out["type_version"] = "0.0";
    points_to_flat_json(out["vertices"], polygon->vertices);
    nlohmann::json holes = nlohmann::json::array();
    for (const Ring& hole : polygon->holes) {
        nlohmann::json ring;
        points_to_flat_json(ring, hole);
        holes.push_back(std::move(ring));
    }
    out["holes"] = std::move(holes);
    properties_to_json(out["properties"], store, polygon->properties);
}

std::shared_ptr<Polygon> Polygon::from_json(Store& store, const nlohmann::json& value,
                                            ErrorHandler& error) {
    // at throws for a missing key, so "type", "vertices", "holes" and "properties" must all be
    // present, although "holes" and "properties" may be null.
    const uint8_t tag = value.at("type").get<uint8_t>();
    if (tag != static_cast<uint8_t>(TypeTag::Polygon)) {
        error.set_error(type_mismatch_message(TypeTag::Polygon, tag));
        return nullptr;
    }
    Ring outer = points_from_json(value.at("vertices"));
    std::vector<Ring> holes;
    const nlohmann::json& hole_values = value.at("holes");
    if (!hole_values.is_null()) {
        for (const nlohmann::json& hole : hole_values) holes.push_back(points_from_json(hole));
    }
    auto polygon = std::make_shared<Polygon>(std::move(outer), std::move(holes));
    const nlohmann::json& properties = value.at("properties");
    if (!properties.is_null()) {
        polygon->properties = Properties::from_json(store, properties, error);
        // A failure while reading the properties discards the half-built polygon.
        if (error.level >= ErrorHandler::error) return nullptr;
    }
    return polygon;
}

}  // namespace ostra
