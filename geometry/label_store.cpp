/*
 * Serialises labels to the object-store record and to JSON and reads both back, together with the
 * anchor's JSON name. The record holds a flags byte telling which of origin, rotation, scaling and
 * reflection differ from their defaults, the text, only the fields the flags announce, and the
 * anchor byte last; read_record starts from a default label, so fields left out keep their
 * defaults. The JSON form writes every field.
 */
#include <nlohmann/json.hpp>

#include "core/codec/json_store.hpp"
#include "core/codec/records.hpp"
#include "core/json_points.hpp"
#include "core/properties.hpp"
#include "geometry/label.hpp"

namespace ostra {

namespace {

constexpr uint8_t has_origin = 1;
constexpr uint8_t has_rotation = 2;
constexpr uint8_t has_scaling = 4;
constexpr uint8_t is_reflected = 8;

// Parallel arrays in the same order: anchor_from_json maps the name at index i to the value at
// index i.
const char* const anchor_names[] = {"NW", "N", "NE", "W", "O", "E", "SW", "S", "SE"};
const LabelAnchor anchor_values[] = {LabelAnchor::NW, LabelAnchor::N,  LabelAnchor::NE,
                                     LabelAnchor::W,  LabelAnchor::O,  LabelAnchor::E,
                                     LabelAnchor::SW, LabelAnchor::S,  LabelAnchor::SE};

}  // namespace

nlohmann::json anchor_to_json(LabelAnchor anchor) {
    const char* name = anchor_name(anchor);
    // anchor_name gives an empty string for a value outside the table, which becomes "NW" here.
    return nlohmann::json(*name ? name : "NW");
}

LabelAnchor anchor_from_json(const nlohmann::json& value) {
    // The whole JSON value is compared, so a number, a non-string or a lower-case "se" falls
    // through to NW.
    for (std::size_t i = 0; i < 9; ++i)
        if (value == nlohmann::json(anchor_names[i])) return anchor_values[i];
    return LabelAnchor::NW;
}

void Label::write_record(VtzStream& stream, std::ostream& out, const std::shared_ptr<Label>& label,
                         ErrorHandler& error) {
    write_record_header(stream, out, label, 0, error);
    const Label& l = *label;
    uint8_t flags = 0;
    // With origin (0, 0), rotation 0, scaling 1 and no reflection the flags byte is 0 and only the
    // header, flags, text and anchor are written.
    if (l.origin[0] != 0 || l.origin[1] != 0) flags |= has_origin;
    if (l.rotation != 0.0) flags |= has_rotation;
    if (l.scaling != 1.0) flags |= has_scaling;
    if (l.x_reflection) flags |= is_reflected;
    write_u8(out, flags);
    write_length_prefixed_string(out, l.text);
    if (flags & has_origin) {
        // Zigzag encoding keeps small negative coordinates as short as small positive ones.
        write_zigzag_varint(out, l.origin[0]);
        write_zigzag_varint(out, l.origin[1]);
    }
    if (flags & has_rotation) write_double(out, l.rotation);
    if (flags & has_scaling) write_double(out, l.scaling);
    // Written after the optional fields, so read_record must read it last as well.
    write_u8(out, static_cast<uint8_t>(static_cast<int32_t>(l.anchor)));
}

std::shared_ptr<Label> Label::read_record(VtzStream& stream, ErrorHandler& error) {
    auto label = make_label("");
    if (!read_record_header(stream, TypeTag::Label, 0, label->properties, error)) return nullptr;
    const uint8_t flags = read_u8(stream);
    label->text = read_length_prefixed_string(stream);
    if (flags & has_origin) {
        label->origin[0] = read_zigzag_varint(stream);
        label->origin[1] = read_zigzag_varint(stream);
    }
    if (flags & has_rotation) label->rotation = read_double(stream);
    if (flags & has_scaling) label->scaling = read_double(stream);
    // The reflection is carried by its flag alone, with no byte of its own.
    label->x_reflection = (flags & is_reflected) != 0;
    label->anchor = static_cast<LabelAnchor>(static_cast<int32_t>(read_u8(stream)));
    return label;
}

void Label::to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Label>& label,
                    ErrorHandler&) {
    const Label& l = *label;
    out = nlohmann::json::object();
    out["type"] = static_cast<int>(TypeTag::Label);
    out["type_version"] = "0.0";
    out["text"] = l.text;
    vector2i_to_json(out["origin"], l.origin);
    out["rotation"] = l.rotation;
    out["scaling"] = l.scaling;
    out["anchor"] = anchor_to_json(l.anchor);
    out["x_reflection"] = l.x_reflection ? 1 : 0;
    properties_to_json(out["properties"], store, l.properties);
}

std::shared_ptr<Label> Label::from_json(Store& store, const nlohmann::json& value,
                                        ErrorHandler& error) {
    const uint8_t tag = value.at("type").get<uint8_t>();
    if (tag != static_cast<uint8_t>(TypeTag::Label)) {
        error.set_error(type_mismatch_message(TypeTag::Label, tag));
        return nullptr;
    }
    auto label = make_label(value.at("text").get<std::string>());
    const nlohmann::json& origin = value.at("origin");
    label->origin = {origin.at(0).get<int64_t>(), origin.at(1).get<int64_t>()};
    label->rotation = value.at("rotation").get<double>();
    label->scaling = value.at("scaling").get<double>();
    label->anchor = anchor_from_json(value.at("anchor"));
    label->x_reflection = bool_from_json(value.at("x_reflection"));
    const nlohmann::json& properties = value.at("properties");
    if (!properties.is_null()) {
        label->properties = Properties::from_json(store, properties, error);
        // A failure reported while reading the properties discards the whole label.
        if (error.level >= ErrorHandler::error) return nullptr;
    }
    return label;
}

}  // namespace ostra
