/*
 * Reads and writes Circle records in two forms: a compact binary record and a JSON object. The
 * binary record is the shared record header, then one flag byte, then center and radius as zigzag
 * varints, then whichever optional fields the flags name, in a fixed order. Absent optional fields
 * read back as zero, the same value whose presence would have cleared their flag. Both readers
 * reject radii that fail circle_radii_valid or a non-finite rotation. They pass the stored minimum
 * point count through stored_min_evals before building the circle with make_circle.
 */
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "core/codec/json_store.hpp"
#include "core/codec/records.hpp"
#include "core/json_points.hpp"
#include "core/properties.hpp"
#include "geometry/circle.hpp"

namespace ostra {

namespace {

// Distinct bits so that any mix fits one byte. For example, a circle with only a rotation and a
// minimum point count stores the flags 4 | 8 = 12.
constexpr uint8_t has_inner_radius = 1;
constexpr uint8_t has_sector = 2;
constexpr uint8_t has_rotation = 4;
constexpr uint8_t has_min_evals = 8;

// Stored minimum point counts are kept at or below this many points (about 16 MB of vertices),
// so that a damaged or hand-made file cannot ask for billions of points.
constexpr int64_t max_stored_min_evals = int64_t(1) << 20;

// A stored minimum point count is used as an unsigned count by the samplers; a negative value
// could only come from a damaged or hand-made file and counts as none.
int32_t stored_min_evals(int64_t value) {
    // For example, 5,000,000 becomes 1,048,576 and -3 becomes 0.
    if (value < 0) return 0;
    return static_cast<int32_t>(std::min(value, max_stored_min_evals));
}

}  // namespace

void Circle::write_record(VtzStream& stream, std::ostream& out,
                          const std::shared_ptr<Circle>& circle, ErrorHandler& error) {
    write_record_header(stream, out, circle, 0, error);
    const Circle& c = *circle;
    uint8_t flags = 0;
    // A field is flagged only when it differs from the zero that read_record fills in for an
    // absent field, so leaving it out still reads back the same value.
    if (c.inner_radius[0] != 0 || c.inner_radius[1] != 0) flags |= has_inner_radius;
    if (c.sector[0] != 0.0 || c.sector[1] != 0.0) flags |= has_sector;
    if (c.rotation != 0.0) flags |= has_rotation;
    if (c.min_evals != 0) flags |= has_min_evals;
    // The flag byte must come before the fields, because the reader needs it to know which
    // optional fields follow.
    write_u8(out, flags);
    write_zigzag_varint(out, c.center[0]);
    write_zigzag_varint(out, c.center[1]);
    write_zigzag_varint(out, c.radius[0]);
    write_zigzag_varint(out, c.radius[1]);
    // The optional blocks are written in the order read_record reads them; changing either order
    // breaks every stored record.
    if (flags & has_inner_radius) {
        write_zigzag_varint(out, c.inner_radius[0]);
        write_zigzag_varint(out, c.inner_radius[1]);
    }
    if (flags & has_sector) {
        write_double(out, c.sector[0]);
        write_double(out, c.sector[1]);
    }
    if (flags & has_rotation) write_double(out, c.rotation);
    if (flags & has_min_evals) write_varint(out, static_cast<uint32_t>(c.min_evals));
}

std::shared_ptr<Circle> Circle::read_record(VtzStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    // On a header failure nothing more is read and no circle is returned.
    if (!read_record_header(stream, TypeTag::Circle, 0, properties, error)) return nullptr;
    const uint8_t flags = read_u8(stream);
    Vector2i center;
    Vector2i radius;
    // These defaults are the values write_record leaves out of the record.
    Vector2i inner(0, 0);
    Vector2d sector(0.0, 0.0);
    double rotation = 0.0;
    int32_t min_evals = 0;
    center[0] = read_zigzag_varint(stream);
    center[1] = read_zigzag_varint(stream);
    radius[0] = read_zigzag_varint(stream);
    radius[1] = read_zigzag_varint(stream);
    if (flags & has_inner_radius) {
        inner[0] = read_zigzag_varint(stream);
        inner[1] = read_zigzag_varint(stream);
    }
    if (flags & has_sector) {
        sector[0] = read_double(stream);
        sector[1] = read_double(stream);
    }
    if (flags & has_rotation) rotation = read_double(stream);
    // The count is read as 32 bits and then clamped by stored_min_evals.
    if (flags & has_min_evals)
        min_evals = stored_min_evals(read_varint32(stream));
    // A record cut short is reported by the caller; what was read of it is not judged.
    if (!stream.io->fail() && (!circle_radii_valid(radius, inner) || !std::isfinite(rotation))) {
        error.set_error(invalid_stored_circle);
        return nullptr;
    }
    // Properties read with the header are attached only after the circle has passed the checks.
    auto circle = make_circle(radius, inner, center, sector, rotation, min_evals);
    circle->properties = std::move(properties);
    return circle;
}

void Circle::to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Circle>& circle,
                     ErrorHandler&) {
    const Circle& c = *circle;
    out = nlohmann::json::object();
    // Unlike the binary record, every field is written here, defaults included, because from_json
    // looks up every key with at(), which throws on a missing key.
    out["type"] = static_cast<int>(TypeTag::Circle);
    out["type_version"] = "0.0";
    vector2i_to_json(out["radius"], c.radius);
    vector2i_to_json(out["inner_radius"], c.inner_radius);
    vector2i_to_json(out["center"], c.center);
    vector2d_to_json(out["sector"], c.sector);
    out["rotation"] = c.rotation;
    out["min_evals"] = static_cast<uint32_t>(c.min_evals);
    properties_to_json(out["properties"], store, c.properties);
}

std::shared_ptr<Circle> Circle::from_json(Store& store, const nlohmann::json& value,
                                          ErrorHandler& error) {
    const uint8_t tag = value.at("type").get<uint8_t>();
    if (tag != static_cast<uint8_t>(TypeTag::Circle)) {
        error.set_error(type_mismatch_message(TypeTag::Circle, tag));
        return nullptr;
    }
    // Reads a two-element array as a Vector2i; at() throws when the key or an element is missing.
    auto pair = [&value](const char* key) {
        const nlohmann::json& v = value.at(key);
        return Vector2i(v.at(0).get<int64_t>(), v.at(1).get<int64_t>());
    };
    const nlohmann::json& sector = value.at("sector");
    const Vector2i radius = pair("radius");
    const Vector2i inner = pair("inner_radius");
    const double rotation = value.at("rotation").get<double>();
    // Only the radii and rotation are judged before building; center and sector are taken as read.
    if (!circle_radii_valid(radius, inner) || !std::isfinite(rotation)) {
        error.set_error(invalid_stored_circle);
        return nullptr;
    }
    // The count is read as int64_t so that a negative stored value reaches stored_min_evals and
    // becomes 0.
    auto circle = make_circle(radius, inner, pair("center"),
                              Vector2d(sector.at(0).get<double>(), sector.at(1).get<double>()),
                              rotation, stored_min_evals(value.at("min_evals").get<int64_t>()));
    const nlohmann::json& properties = value.at("properties");
    // A null properties value leaves the circle's properties as make_circle set them.
    if (!properties.is_null()) {
        circle->properties = Properties::from_json(store, properties, error);
        // A failure while reading properties drops the whole circle.
        if (error.level >= ErrorHandler::error) return nullptr;
    }
    return circle;
}

}  // namespace ostra
