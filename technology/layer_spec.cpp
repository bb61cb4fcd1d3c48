/*
 * Gives layer specifications their text, JSON and default-colour behaviour, along with the pattern
 * name table that both forms share. Fill patterns map to names by their numeric value; solid is
 * the fallback for unknown names and for out-of-range values written to JSON. deep_copy reuses a
 * copy already held in the DeepCopyMemo. default_layer_color derives an HSL-to-RGB colour from the
 * layer numbers. to_json and from_json mirror each other's keys, with conductive and device_marker
 * optional on reading.
 */
#include "technology/layer_spec.hpp"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "core/codec/prefix_varint.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "core/properties.hpp"
#include "technology/detail/json_helpers.hpp"

namespace ostra {

namespace {

// Indexed by the FillPattern value, so the order must match the enum: entry 2 is backslash and
// entry 5 is double_slash.
const char* const pattern_names[16] = {"solid", "hollow", "\\", "\\\\", "/", "//", "|", "||",
                                       "-",     "=",      "x",  "xx",   "+", "++", ".", ":"};

}  // namespace

const char* fill_pattern_name(FillPattern pattern) {
    auto v = static_cast<int32_t>(pattern);
    return v >= 0 && v < 16 ? pattern_names[v] : "";
}

FillPattern fill_pattern_from_name(const std::string& name) {
    // A linear scan with exact, case-sensitive comparison, so "Solid" or an empty name falls back
    // to solid.
    for (int32_t i = 0; i < 16; ++i)
        if (name == pattern_names[i]) return static_cast<FillPattern>(i);
    return FillPattern::solid;
}

LayerSpec::LayerSpec(Layer layer, std::string description, Color color, FillPattern pattern,
                     bool conductive, bool device_marker)
    : BaseType(TypeTag::LayerSpec),
      layer(layer),
      description(std::move(description)),
      color(color),
      pattern(pattern),
      conductive(conductive),
      device_marker(device_marker) {}

std::shared_ptr<LayerSpec> LayerSpec::deep_copy(const std::shared_ptr<LayerSpec>& source,
                                                DeepCopyMemo& memo) {
    // A source already in the memo returns its earlier copy; otherwise the properties are copied
    // before the new copy is recorded.
    auto found = memo.layer_specs.find(source.get());
    if (found != memo.layer_specs.end()) return found->second;
    auto copy = std::make_shared<LayerSpec>(source->layer, source->description, source->color,
                                            source->pattern, source->conductive,
                                            source->device_marker);
    copy->copy_properties(*source);
    memo.layer_specs.emplace(source.get(), copy);
    return copy;
}

std::string color_text(const Color& color) {
    // Nine characters of text plus the terminator: '#' and four two-digit hexadecimal bytes.
    char text[10];
    std::snprintf(text, sizeof(text), "#%02x%02x%02x%02x", color[0], color[1], color[2], color[3]);
    return text;
}

std::string LayerSpec::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << "LayerSpec (" << layer.layer << ", " << layer.datatype << ")";
        return out.str();
    }
    out << "LayerSpec(layer=(" << layer.layer << ", " << layer.datatype << "), description=\""
        << description << "\", color=\"" << color_text(color) << "\", pattern=\""
        << fill_pattern_name(pattern) << "\", conductive=" << (conductive ? 1 : 0)
        << ", device_marker=" << (device_marker ? 1 : 0) << ")";
    return out.str();
}

bool operator==(const LayerSpec& a, const LayerSpec& b) {
    // The same object is equal at once; otherwise every listed field must match.
    if (&a == &b) return true;
    return a.layer == b.layer && a.color == b.color && a.pattern == b.pattern &&
           a.description == b.description && a.conductive == b.conductive &&
           a.device_marker == b.device_marker;
}

Color default_layer_color(Layer layer, int32_t color_index) {
    // Hue positions in sixths of the colour circle, one per named hue; grey has none.
    static const float hue_table[9] = {3.5f, 0.0f, 11.0f / 12.0f, 4.5f,  1.5f,
                                       0.5f, 35.0f / 12.0f, 16.0f / 3.0f, -1.0f};
    // A non-negative index picks the hue slot, and any negative index falls back to the layer
    // number; either is taken modulo 9.
    uint32_t slot_source = color_index >= 0 ? static_cast<uint32_t>(color_index) : layer.layer;
    uint32_t h = slot_source % 9;
    // s sets the lightness (0.3, 0.55 or 0.8 from s mod 3) and the saturation (0.4 or 1.0 from s
    // mod 2); slot 8 has zero saturation and so gives grey.
    int32_t s = static_cast<int32_t>(layer.layer + layer.datatype);

    float l = static_cast<float>(static_cast<double>(0.3f) + 0.25 * (s % 3));
    float sigma = h == 8 ? 0.0f : 0.4f + 0.6f * static_cast<float>(s % 2);
    // k is the HSL chroma and x the second-largest component; the switch places them according to
    // the hue slot.
    float k = static_cast<float>((1.0 - std::fabs(1.0 - 2.0 * l)) * sigma);
    float p = hue_table[h];
    float x = static_cast<float>(k * (1.0 - std::fabs(1.0 - std::fmod(static_cast<double>(p), 2.0))));

    float rgb[3];
    switch (h) {
        case 0: rgb[0] = 0; rgb[1] = x; rgb[2] = k; break;
        case 4: rgb[0] = x; rgb[1] = k; rgb[2] = 0; break;
        case 6: rgb[0] = 0; rgb[1] = k; rgb[2] = x; break;
        case 3: rgb[0] = x; rgb[1] = 0; rgb[2] = k; break;
        case 7: rgb[0] = k; rgb[1] = 0; rgb[2] = x; break;
        default: rgb[0] = k; rgb[1] = x; rgb[2] = 0; break;
    }
    // Example: layer (1, 0) with index -1 uses slot 1 and s = 1, so l = 0.55, k = 0.9, x = 0 and m
    // = 0.1. Red scales to about 256 and clamps to 255, while green and blue scale to 25, giving
    // (255, 25, 25, 24).
    float m = static_cast<float>(l - k / 2.0);
    Color color{0, 0, 0, 24};
    for (int i = 0; i < 3; ++i) {
        // Scaling by 256 and clamping keeps each byte within 0 to 255, even when rounding pushes a
        // component to 1.0 or below 0.
        float v = (rgb[i] + m) * 256.0f;
        color[i] = v < 0.0f ? 0 : v >= 256.0f ? 255 : static_cast<uint8_t>(v);
    }
    return color;
}

void write_layer(std::ostream& out, Layer layer) {
    write_varint(out, layer.layer);
    write_varint(out, layer.datatype);
}

void LayerSpec::to_json(nlohmann::json& out, Store& store, const std::shared_ptr<LayerSpec>& spec,
                   ErrorHandler&) {
    out = nlohmann::json::object();
    out["type"] = static_cast<int>(TypeTag::LayerSpec);
    out["type_version"] = "0.0";
    out["layer"] = detail::layer_to_json(spec->layer);
    out["description"] = spec->description;
    out["color"] = {spec->color[0], spec->color[1], spec->color[2], spec->color[3]};
    // Pattern values outside 0 to 15 have an empty name and are written as "solid".
    out["pattern"] = fill_pattern_name(spec->pattern)[0] ? fill_pattern_name(spec->pattern)
                                                          : "solid";
    out["conductive"] = spec->conductive ? 1 : 0;
    out["device_marker"] = spec->device_marker ? 1 : 0;
    properties_to_json(out["properties"], store, spec->properties);
}

std::shared_ptr<LayerSpec> LayerSpec::from_json(Store& store, const nlohmann::json& value,
                                                ErrorHandler& error) {
    if (!detail::check_json_type(value, TypeTag::LayerSpec, error)) return nullptr;
    Layer layer = detail::layer_from_json(value.at("layer"));
    std::string description = value.at("description").get<std::string>();
    const auto& color_value = value.at("color");
    Color color{};
    // Each colour entry goes through json_low_byte; a colour array shorter than four entries
    // throws from at().
    for (int i = 0; i < 4; ++i) color[i] = detail::json_low_byte(color_value.at(i));
    const auto& pattern_value = value.at("pattern");
    // A non-string pattern and an unknown name both read as solid, and missing flag keys read as
    // false.
    FillPattern pattern = pattern_value.is_string()
                              ? fill_pattern_from_name(pattern_value.get<std::string>())
                              : FillPattern::solid;
    bool conductive = value.contains("conductive") && detail::bool_from_json(value["conductive"]);
    bool device_marker =
        value.contains("device_marker") && detail::bool_from_json(value["device_marker"]);
    auto spec = std::make_shared<LayerSpec>(layer, std::move(description), color, pattern,
                                            conductive, device_marker);
    if (!detail::read_json_properties(store, value, *spec, error)) return nullptr;
    return spec;
}

}  // namespace ostra
