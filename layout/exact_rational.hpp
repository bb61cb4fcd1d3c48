#pragma once

#include "core/error_handler.hpp"

#include <cstdint>
#include <string>

#include <boost/multiprecision/cpp_int.hpp>

namespace ostra::layout {

using BigInt = boost::multiprecision::cpp_int;

// Exact ratio of unbounded integers. Values built by make_rational are normalised: positive
// denominator, no common factor, zero as 0/1.
struct ExactRational {
    BigInt numerator = 0;
    BigInt denominator = 1;

    bool operator==(const ExactRational&) const = default;
};

// Normalises numerator/denominator into result. A zero denominator stores "zero denominator"
// (context at byte 0) and leaves result unchanged.
bool make_rational(const BigInt& numerator, const BigInt& denominator, ExactRational& result,
                   ErrorHandler& error, const std::string& context);

// value × scale rounded to the nearest integer (halves away from zero) and checked against the
// closed range [minimum, maximum]. On failure result is unchanged and the error (context at byte 0)
// is stored.
bool scale_to_range(int64_t value, const ExactRational& scale, int64_t minimum, int64_t maximum,
                    int64_t& result, ErrorHandler& error, const std::string& context);

// Nearest double, through an extended-precision division of numerator by denominator.
double rational_to_double(const ExactRational& value);

}  // namespace ostra::layout
