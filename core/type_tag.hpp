#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostra {

// One-byte tag telling what a core object is; the number is what both object stores and every
// JSON form ("type") write.
enum class TypeTag : uint8_t {
    Void = 0,
    Store = 1,
    Properties = 2,
    RandomVariable = 3,
    Expression = 4,
    Native = 5,
    Medium = 6,
    LayerSpec = 7,
    MaskSpec = 8,
    ExtrusionSpec = 9,
    PortSpec = 10,
    Technology = 11,
    Rectangle = 12,
    Circle = 13,
    Polygon = 14,
    Path = 15,
    Polyhedron = 16,
    Extruded = 17,
    ConstructiveSolid = 18,
    Label = 19,
    Port = 20,
    FiberPort = 21,
    GaussianPort = 22,
    Terminal = 23,
    Model = 24,
    Reference = 25,
    Component = 26,
    SMatrix = 27,
    PoleResidueMatrix = 28,
    TimeDomainModel = 29,
    TimeSeries = 30,
    TimeStepper = 31,
    Interpolator = 32,
    ZMatrix = 33,
    YMatrix = 34,
    MNAMatrix = 35,
    PathLengthMatching = 36,
};

// Number of named tags (0 to 36).
inline constexpr unsigned type_tag_count = 37;

// Name of a tag ("Void" ... "PathLengthMatching"); the empty string for tags 37 to 255.
std::string_view type_name(uint8_t tag);
inline std::string_view type_name(TypeTag tag) { return type_name(static_cast<uint8_t>(tag)); }

// The reader's refusal text: "Expected type '<expected>', found '<found>'.".
std::string type_mismatch_message(TypeTag expected, uint8_t found);

}  // namespace ostra
