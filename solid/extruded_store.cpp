// Object-store record and JSON form of an extruded solid.

#include <nlohmann/json.hpp>

#include "core/codec/records.hpp"
#include "core/error_handler.hpp"
#include "core/json_points.hpp"
#include "core/medium.hpp"
#include "core/properties.hpp"
#include "core/structure_dispatch.hpp"
#include "solid/extruded.hpp"
#include "technology/detail/structure_codec.hpp"

namespace ostra {

namespace {

// Starts from an empty JSON array for vector2i_to_json to fill, and the result is stored under
// "limits" and "dilations".
nlohmann::json pair_to_json(const Vector2i& v) {
    nlohmann::json out = nlohmann::json::array();
    vector2i_to_json(out, v);
    return out;
}

// nlohmann's at() throws on arrays shorter than two, and get<int64_t> throws on non-numeric items.
// Any elements after the second are ignored.
Vector2i pair_from_json(const nlohmann::json& value) {
    return Vector2i(value.at(0).get<int64_t>(), value.at(1).get<int64_t>());
}

}  // namespace

// The medium and the face are written first so that their locations exist before the header. The
// field order is medium, face, both limits, both dilations, then the axis byte, and read_record
// must consume them in that same order.
void Extruded::write_record(VtzStream& stream, std::ostream& out,
                            const std::shared_ptr<Extruded>& solid, ErrorHandler& error) {
    const int64_t medium = write_object(stream, solid->medium, false, error);
    const int64_t face = write_object(stream, solid->face, false, error);
    write_record_header(stream, out, solid, 0, error);
    write_varint(out, static_cast<uint64_t>(medium));
    write_varint(out, static_cast<uint64_t>(face));
    // Zigzag encoding keeps negative limits and eroding, negative dilations short;
    // read_zigzag_varint reverses it.
    write_zigzag_varint(out, solid->limits[0]);
    write_zigzag_varint(out, solid->limits[1]);
    write_zigzag_varint(out, solid->dilations[0]);
    write_zigzag_varint(out, solid->dilations[1]);
    // Only the low byte of the axis is stored, so read_record can return any value from 0 to 255.
    write_u8(out, static_cast<uint8_t>(solid->axis));
}

// Returns null at the first failure among the header, the medium and the face. An axis byte above
// 2 is kept as it is, and safe_axis and axis_letter treat it as x.
std::shared_ptr<Extruded> Extruded::read_record(VtzStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!read_record_header(stream, TypeTag::Extruded, 0, properties, error)) return nullptr;
    const uint64_t medium_location = read_varint(stream);
    auto medium = read_object<Medium>(stream, medium_location, true, "Medium", error);
    if (!medium) return nullptr;
    const uint64_t face_location = read_varint(stream);
    auto face = read_object<Structure>(stream, face_location, true, "Structure", error);
    if (!face) return nullptr;
    Vector2i limits, dilations;
    limits[0] = read_zigzag_varint(stream);
    limits[1] = read_zigzag_varint(stream);
    dilations[0] = read_zigzag_varint(stream);
    dilations[1] = read_zigzag_varint(stream);
    const int32_t axis = read_u8(stream);
    auto solid = std::make_shared<Extruded>(std::move(face), limits, dilations, axis,
                                            std::move(medium));
    solid->properties = std::move(properties);
    return solid;
}

void Extruded::to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Extruded>& solid,
                       ErrorHandler& error) {
    out = nlohmann::json::object();
    out["type"] = static_cast<int>(TypeTag::Extruded);
    out["type_version"] = "0.0";
    // A missing face is written as JSON null. from_json then asks structure_from_json to read that
    // null and returns null if no face comes back.
    out["face"] = solid->face ? structure_to_json(store, solid->face, error) : nlohmann::json();
    out["limits"] = pair_to_json(solid->limits);
    out["dilations"] = pair_to_json(solid->dilations);
    out["axis"] = axis_to_json(solid->axis);
    out["medium"] = nullptr;
    if (solid->medium) Medium::to_json(out["medium"], store, solid->medium, error);
    properties_to_json(out["properties"], store, solid->properties);
}

// The tag is checked first. The face is then read before the medium, which is the reverse of the
// record order and harmless because JSON keys are looked up by name. Both are required.
std::shared_ptr<Extruded> Extruded::from_json(Store& store, const nlohmann::json& value,
                                              ErrorHandler& error) {
    const uint8_t tag = value.at("type").get<uint8_t>();
    if (tag != static_cast<uint8_t>(TypeTag::Extruded)) {
        error.set_error(type_mismatch_message(TypeTag::Extruded, tag));
        return nullptr;
    }
    auto face = structure_from_json(store, value.at("face"), error);
    if (!face) return nullptr;
    auto medium = Medium::from_json(store, value.at("medium"), error);
    if (!medium) return nullptr;
    const Vector2i limits = pair_from_json(value.at("limits"));
    const Vector2i dilations = pair_from_json(value.at("dilations"));
    // Any unrecognised or non-string axis becomes 0, the x axis.
    const int32_t axis = axis_from_json(value.at("axis"));
    auto solid = std::make_shared<Extruded>(std::move(face), limits, dilations, axis,
                                            std::move(medium));
    const nlohmann::json& properties = value.at("properties");
    // JSON null means the properties are left untouched; otherwise any error that the handler
    // records while reading them discards the solid.
    if (!properties.is_null()) {
        solid->properties = Properties::from_json(store, properties, error);
        if (error.level >= ErrorHandler::error) return nullptr;
    }
    return solid;
}

}  // namespace ostra
