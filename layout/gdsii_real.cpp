/*
 * Converts between exact rationals and the 8-byte GDSII real, whose value is sign × mantissa/2^56
 * × 16^(exponent−64), and turns doubles into exact rationals. Decoding scales the 56-bit mantissa
 * by a power of 16 in the BigInt numerator or denominator. Encoding first finds the base-16
 * exponent that puts the magnitude in [1/16, 1), then rounds the scaled mantissa and carries any
 * rounding overflow into the exponent. Both directions report errors with one context string at
 * byte 0.
 */
#include "layout/gdsii_real.hpp"

#include "layout/stream.hpp"

#include <cmath>

namespace ostra::layout {

namespace {

constexpr const char* real_context = "GDSII real";
constexpr uint64_t mantissa_mask = (uint64_t(1) << 56) - 1;

// Exact 16^exponent as a shift of four bits per hex digit; every caller passes a non-negative
// exponent.
BigInt power_of_16(int exponent) { return BigInt(1) << (4 * exponent); }

}  // namespace

bool decode_gdsii_real(uint64_t word, ExactRational& result, ErrorHandler& error) {
    uint64_t mantissa = word & mantissa_mask;
    if (mantissa == 0) {
        // Some writers set the sign or exponent of a zero; the value is zero all the same.
        if (word != 0) error.warn(noncanonical_zero_warning);
        result = ExactRational{};
        return true;
    }
    // Normalised means the top hex digit of the mantissa is nonzero, so mantissa ≥ 2^52; for
    // example 0x4110000000000000 has exponent 0x41−64 = 1 and mantissa 2^52, giving 2^52/2^56·16 =
    // 1.
    if ((mantissa >> 52) == 0) {
        report_layout_error(error, 0, real_context, "unnormalized mantissa");
        return false;
    }
    int exponent = static_cast<int>((word >> 56) & 0x7F) - 64;
    BigInt numerator = mantissa;
    BigInt denominator = BigInt(1) << 56;
    if (exponent > 0) numerator *= power_of_16(exponent);
    if (exponent < 0) denominator *= power_of_16(-exponent);
    if (word >> 63) numerator = -numerator;
    return make_rational(numerator, denominator, result, error, real_context);
}

bool encode_gdsii_real(const ExactRational& value, uint64_t& word, ErrorHandler& error) {
    if (value.denominator <= 0) {
        report_layout_error(error, 0, real_context, "invalid rational denominator");
        return false;
    }
    if (value.numerator == 0) {
        word = 0;
        return true;
    }
    bool negative = value.numerator < 0;
    BigInt p = negative ? BigInt(-value.numerator) : value.numerator;
    const BigInt& q = value.denominator;

    // Exponent E with 16^(E-1) <= p/q < 16^E.
    int exponent = 0;
    bool found = false;
    if (p >= q) {
        // Stops at 63, the largest exponent the 7-bit excess-64 field holds; p/q = 1 stops at e =
        // 1 because 1 < 16.
        for (int e = 1; e <= 63 && !found; ++e) {
            if (p < q * power_of_16(e)) {
                exponent = e;
                found = true;
            }
        }
        if (!found) {
            report_layout_error(error, 0, real_context, "overflow");
            return false;
        }
    } else {
        // Below 1 the test is p/q ≥ 16^(e−1), walking down to −64, the smallest exponent the field
        // holds.
        for (int e = 0; e >= -64 && !found; --e) {
            if (p * power_of_16(1 - e) >= q) {
                exponent = e;
                found = true;
            }
        }
        if (!found) {
            report_layout_error(error, 0, real_context, "underflow");
            return false;
        }
    }

    BigInt numerator = p << 56;
    BigInt denominator = q;
    if (exponent >= 0)
        denominator *= power_of_16(exponent);
    else
        numerator *= power_of_16(-exponent);
    // mantissa = p·2^56/(q·16^E), which lies in [2^52, 2^56) before rounding; for the value 1 this
    // is 2^56/16 = 2^52, encoding as 0x4110000000000000.
    BigInt mantissa = numerator / denominator;
    BigInt remainder = numerator % denominator;
    if (2 * remainder >= denominator) mantissa += 1;
    // Rounding up can reach 2^56, one hex digit too many; 2^52 with the next exponent is the same
    // value.
    if (mantissa == (BigInt(1) << 56)) {
        mantissa = BigInt(1) << 52;
        exponent += 1;
    }
    if (exponent > 63 || mantissa < (BigInt(1) << 52) || mantissa >= (BigInt(1) << 56)) {
        report_layout_error(error, 0, real_context, "value is outside the representable range");
        return false;
    }
    word = (negative ? uint64_t(1) << 63 : 0) | (uint64_t(exponent + 64) << 56) |
           static_cast<uint64_t>(mantissa);
    return true;
}

bool double_to_rational(double value, ExactRational& result, ErrorHandler& error,
                        const std::string& context) {
    if (value == 0.0) {
        result = ExactRational{};
        return true;
    }
    int exponent = 0;
    double fraction = std::frexp(std::fabs(value), &exponent);
    // frexp gives a fraction in [0.5, 1), and scaling by 2^53 makes the significand an integer:
    // 3.0 becomes 3·2^51 with exponent 2−53 = −51, so the rational is exactly 3·2^51/2^51.
    auto significand = static_cast<int64_t>(std::ldexp(fraction, 53));
    exponent -= 53;
    BigInt numerator = significand;
    BigInt denominator = 1;
    if (exponent >= 0)
        numerator <<= exponent;
    else
        denominator <<= -exponent;
    if (value < 0) numerator = -numerator;
    return make_rational(numerator, denominator, result, error, context);
}

}  // namespace ostra::layout
