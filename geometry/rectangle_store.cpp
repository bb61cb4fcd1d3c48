/*
 * Reads and writes a rectangle's center, size and rotation in two forms: a binary record and a
 * JSON object. The binary record is a common header, then the four coordinates as zigzag varints,
 * then a rotation flag byte and, when the flag is set, the rotation as a double. The JSON object
 * holds the type tag, the center, the size, the rotation and the properties. Both readers refuse a
 * rotation that is not finite, and both return null after setting an error on the handler.
 */
#include <nlohmann/json.hpp>

#include <cmath>

#include "core/codec/json_store.hpp"
#include "core/codec/records.hpp"
#include "core/json_points.hpp"
#include "core/properties.hpp"
#include "geometry/rectangle.hpp"

namespace ostra {

namespace {

// The constructors refuse a rotation that is not finite; so do the readers.
constexpr const char* invalid_stored_rotation =
    "Invalid rectangle rotation: invalid or corrupted file.";

}  // namespace

void Rectangle::write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<Rectangle>& rectangle, ErrorHandler& error) {
    // The header comes first, so a reader can check the type tag before it reads any coordinates.
    write_record_header(stream, out, rectangle, 0, error);
    // Zigzag encoding keeps coordinates of small magnitude short whatever their sign.
    write_zigzag_varint(out, rectangle->center[0]);
    write_zigzag_varint(out, rectangle->center[1]);
    write_zigzag_varint(out, rectangle->size[0]);
    write_zigzag_varint(out, rectangle->size[1]);
    // A zero rotation costs a single flag byte; -0.0 compares equal to 0.0, so it is written as no
    // rotation and read back as 0.0.
    const bool rotated = rectangle->rotation != 0.0;
    write_u8(out, rotated ? 1 : 0);
    if (rotated) write_double(out, rectangle->rotation);
}

std::shared_ptr<Rectangle> Rectangle::read_record(VtzStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!read_record_header(stream, TypeTag::Rectangle, 0, properties, error)) return nullptr;
    Vector2i center;
    Vector2i size;
    center[0] = read_zigzag_varint(stream);
    center[1] = read_zigzag_varint(stream);
    size[0] = read_zigzag_varint(stream);
    size[1] = read_zigzag_varint(stream);
    // The double is read only when the flag byte is nonzero, matching what write_record emits.
    const double rotation = read_u8(stream) != 0 ? read_double(stream) : 0.0;
    if (!stream.io->fail() && !std::isfinite(rotation)) {
        error.set_error(invalid_stored_rotation);
        return nullptr;
    }
    auto rectangle = std::make_shared<Rectangle>(center, size, rotation);
    rectangle->properties = std::move(properties);
    return rectangle;
}

void Rectangle::to_json(nlohmann::json& out, Store& store,
                        const std::shared_ptr<Rectangle>& rectangle, ErrorHandler&) {
    out = nlohmann::json::object();
    out["type"] = static_cast<int>(TypeTag::Rectangle);
    out["type_version"] = "0.0";
    vector2i_to_json(out["center"], rectangle->center);
    vector2i_to_json(out["size"], rectangle->size);
    out["rotation"] = rectangle->rotation;
    properties_to_json(out["properties"], store, rectangle->properties);
}

std::shared_ptr<Rectangle> Rectangle::from_json(Store& store, const nlohmann::json& value,
                                                ErrorHandler& error) {
    // The tag is checked before any other field, so a record of another type is refused before its
    // fields are parsed.
    const uint8_t tag = value.at("type").get<uint8_t>();
    if (tag != static_cast<uint8_t>(TypeTag::Rectangle)) {
        error.set_error(type_mismatch_message(TypeTag::Rectangle, tag));
        return nullptr;
    }
    const nlohmann::json& center = value.at("center");
    const nlohmann::json& size = value.at("size");
    const double rotation = value.at("rotation").get<double>();
    if (!std::isfinite(rotation)) {
        error.set_error(invalid_stored_rotation);
        return nullptr;
    }
    auto rectangle = std::make_shared<Rectangle>(
        Vector2i(center.at(0).get<int64_t>(), center.at(1).get<int64_t>()), Vector2i(0, 0),
        rotation);
    // The size is kept as stored, sign included.
    rectangle->size = {size.at(0).get<int64_t>(), size.at(1).get<int64_t>()};
    const nlohmann::json& properties = value.at("properties");
    // A null properties value leaves the rectangle's properties as the constructor set them.
    if (!properties.is_null()) {
        rectangle->properties = Properties::from_json(store, properties, error);
        // A properties error discards the partly built rectangle rather than returning it without
        // properties.
        if (error.level >= ErrorHandler::error) return nullptr;
    }
    return rectangle;
}

}  // namespace ostra
