/*
 * Maps one-byte type tags to names for messages and builds the mismatch text that readers report.
 * The name table is indexed by tag value, so its order must follow TypeTag's numbering, and its
 * size is fixed at type_tag_count.
 */
#include "core/type_tag.hpp"

#include <array>
#include <string>

namespace ostra {

namespace {

constexpr std::array<std::string_view, type_tag_count> names = {
    "Void",
    "Store",
    "Properties",
    "RandomVariable",
    "Expression",
    "Native",
    "Medium",
    "LayerSpec",
    "MaskSpec",
    "ExtrusionSpec",
    "PortSpec",
    "Technology",
    "Rectangle",
    "Circle",
    "Polygon",
    "Path",
    "Polyhedron",
    "Extruded",
    "ConstructiveSolid",
    "Label",
    "Port",
    "FiberPort",
    "GaussianPort",
    "Terminal",
    "Model",
    "Reference",
    "Component",
    "SMatrix",
    "PoleResidueMatrix",
    "TimeDomainModel",
    "TimeSeries",
    "TimeStepper",
    "Interpolator",
    "ZMatrix",
    "YMatrix",
    "MNAMatrix",
    "PathLengthMatching",
};

}  // namespace

std::string_view type_name(uint8_t tag) {
    // Any tag past the table gives an empty view, which shows as '' in messages.
    return tag < names.size() ? names[tag] : std::string_view();
}

// For example, type_mismatch_message(TypeTag::Circle, 14) gives "Expected type 'Circle', found
// 'Polygon'."
std::string type_mismatch_message(TypeTag expected, uint8_t found) {
    std::string text = "Expected type '";
    text += type_name(expected);
    text += "', found '";
    text += type_name(found);
    text += "'.";
    return text;
}

}  // namespace ostra
