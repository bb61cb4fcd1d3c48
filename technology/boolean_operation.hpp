#pragma once

#include "geometry/boolean_operation.hpp"

namespace ostra {

// "+", "*", "-" or "^"; "+" for a value outside 0 to 3.
inline char boolean_operation_char(BooleanOperation op) {
    switch (op) {
        case BooleanOperation::Intersection: return '*';
        case BooleanOperation::Difference: return '-';
        case BooleanOperation::SymmetricDifference: return '^';
        default: return '+';
    }
}

}  // namespace ostra
