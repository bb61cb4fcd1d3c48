#pragma once

#include <cstdint>

namespace ostra {

// Boolean combination of two operands, shared by planar booleans, mask specifications and
// solids. Stored as a 32-bit integer; a value outside 0 to 3 combines to nothing.
enum class BooleanOperation : int32_t {
    Union = 0,                // "+"
    Intersection = 1,         // "*"
    Difference = 2,           // "-": first operand minus second
    SymmetricDifference = 3,  // "^"
};

}  // namespace ostra
