#pragma once

#include <cstdint>

namespace ostra {

// Operation of planar booleans, mask specifications and constructive solids.
enum class BooleanOperation : int32_t {
    union_ = 0,         // "+"
    intersection = 1,   // "*"
    difference = 2,     // "-"
    symmetric_difference = 3,  // "^"
};

// "+", "*", "-" or "^"; "+" for a value outside 0 to 3.
inline char boolean_operation_char(BooleanOperation op) {
    switch (op) {
        case BooleanOperation::intersection: return '*';
        case BooleanOperation::difference: return '-';
        case BooleanOperation::symmetric_difference: return '^';
        default: return '+';
    }
}

}  // namespace ostra
