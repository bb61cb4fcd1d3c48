#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.hpp"
#include "core/layer.hpp"

namespace ostra {

struct ErrorHandler;
struct DeepCopyMemo;
class Store;
class VtzStream;

// Display fill pattern of a layer, 0 to 15.
enum class FillPattern : int32_t {
    solid = 0,
    hollow,
    backslash,
    double_backslash,
    slash,
    double_slash,
    bar,
    double_bar,
    dash,
    equals,
    cross,
    double_cross,
    plus,
    double_plus,
    dot,
    colon,
};

// Name of a pattern ("solid", "\\", "//", ...); the empty text outside 0 to 15.
const char* fill_pattern_name(FillPattern pattern);
// The pattern of a name; solid for any text that names none.
FillPattern fill_pattern_from_name(const std::string& name);

using Color = std::array<uint8_t, 4>;  // red, green, blue, alpha (255 opaque)

// One drawing layer of a technology: its (layer, datatype), description, display colour and
// pattern, and its electrical roles.
class LayerSpec : public BaseType {
  public:
    Layer layer;
    std::string description;
    Color color{};
    FillPattern pattern = FillPattern::solid;
    // Carries current (a conductor for connectivity extraction).
    bool conductive = false;
    // Marks regions removed from conductors.
    bool device_marker = false;

    LayerSpec(Layer layer, std::string description, Color color, FillPattern pattern,
              bool conductive, bool device_marker);

    // The memo's copy of the source, or a new copy recorded in the memo.
    static std::shared_ptr<LayerSpec> deep_copy(const std::shared_ptr<LayerSpec>& source,
                                                DeepCopyMemo& memo);

    std::string to_string(bool repr) const override;

    // Field equality (layer, description, colour, pattern, flags); Properties and identity
    // take no part.
    friend bool operator==(const LayerSpec& a, const LayerSpec& b);

    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<LayerSpec>& spec, ErrorHandler& error);
    // Null when the record header is refused.
    static std::shared_ptr<LayerSpec> read_record(VtzStream& stream, ErrorHandler& error);

    static void to_json(nlohmann::json& out, Store& store, const std::shared_ptr<LayerSpec>& spec,
                        ErrorHandler& error);
    // Null, with the type mismatch recorded, for another "type"; a missing key or wrong value
    // kind throws the JSON library's exception.
    static std::shared_ptr<LayerSpec> from_json(Store& store, const nlohmann::json& value,
                                                ErrorHandler& error);
};

// "#rrggbbaa" in lower-case hexadecimal.
std::string color_text(const Color& color);

// Default display colour of a layer; `color_index` 0 to 8 picks a named hue (blue, red, yellow,
// purple, green, orange, cyan, magenta, grey), -1 takes the hue from the layer number.
Color default_layer_color(Layer layer, int32_t color_index);

// The object-store form of a Layer: layer number then datatype, each an unsigned varint.
void write_layer(std::ostream& out, Layer layer);

}  // namespace ostra
