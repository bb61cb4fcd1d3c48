/*
 * Reads and writes OASIS real values as exact rationals. Types 0 to 5 are integer, reciprocal and
 * ratio forms with odd types negative, and the two IEEE types store 4 or 8 little-endian bytes.
 * Reading converts IEEE bit patterns to exact rationals. Writing converts back only when the value
 * fits the chosen type exactly, and it never rounds.
 */
#include "layout/oasis_real.hpp"

#include "layout/oasis_integer.hpp"

#include <limits>

namespace ostra::layout {

namespace {

constexpr const char* real_context = "OASIS real";

// Tests whether a BigInt magnitude can be written as a single unsigned OASIS integer.
bool fits_u64(const BigInt& magnitude) {
    return magnitude >= 0 && magnitude <= BigInt(std::numeric_limits<uint64_t>::max());
}

// Index of the highest set bit of a positive value.
uint64_t highest_bit(const BigInt& value) { return boost::multiprecision::msb(value); }

// A positive value is a power of two exactly when its lowest and highest set bits are the same
// bit.
bool is_power_of_two(const BigInt& value) {
    return value > 0 && boost::multiprecision::lsb(value) == highest_bit(value);
}

bool finish_real(const BigInt& numerator, const BigInt& denominator, ExactRational& value,
                 ErrorHandler& error) {
    return make_rational(numerator, denominator, value, error, real_context);
}

}  // namespace

bool read_oasis_real(InputStream& stream, ExactRational& value, ErrorHandler& error) {
    // The start position is passed to every error report, so the report points at the type byte.
    uint64_t start = stream.position();
    uint64_t type = 0;
    if (!read_oasis_unsigned(stream, type, error, "OASIS real type")) return false;
    if (type >= 8) {
        report_layout_error(error, start, real_context, "invalid real type");
        return false;
    }
    bool negative = (type & 1) != 0;
    if (type <= 1) {
        uint64_t n = 0;
        if (!read_oasis_unsigned(stream, n, error, "OASIS integer real")) return false;
        BigInt numerator = n;
        if (negative) numerator = -numerator;
        return finish_real(numerator, 1, value, error);
    }
    if (type <= 3) {
        uint64_t n = 0;
        if (!read_oasis_unsigned(stream, n, error, "OASIS reciprocal real")) return false;
        if (n == 0) {
            report_layout_error(error, start, real_context, "zero reciprocal denominator");
            return false;
        }
        return finish_real(negative ? -1 : 1, n, value, error);
    }
    if (type <= 5) {
        uint64_t a = 0, b = 0;
        if (!read_oasis_unsigned(stream, a, error, "OASIS ratio numerator")) return false;
        if (!read_oasis_unsigned(stream, b, error, "OASIS ratio denominator")) return false;
        if (b == 0) {
            report_layout_error(error, start, real_context, "zero ratio denominator");
            return false;
        }
        BigInt numerator = a;
        if (negative) numerator = -numerator;
        return finish_real(numerator, b, value, error);
    }
    unsigned size = type == oasis_real_float ? 4 : 8;
    uint8_t bytes[8];
    if (!stream.read_exact(bytes, size, error,
                           type == oasis_real_float ? "OASIS float real" : "OASIS double real"))
        return false;
    uint64_t bits = 0;
    // Little-endian: byte i supplies bits 8i to 8i + 7.
    for (unsigned i = 0; i < size; ++i) bits |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return type == oasis_real_float ? ieee_to_rational(bits, 8, 23, value, error, start)
                                    : ieee_to_rational(bits, 11, 52, value, error, start);
}

// Splits the pattern into fraction, exponent and sign, then builds significand × 2^shift exactly.
// For the float pattern 0x3FC00000, the exponent field is 127 and the fraction is 0x400000. The
// significand becomes 0xC00000, the shift is -23, and the value is 12582912 / 2^23 = 1.5.
bool ieee_to_rational(uint64_t bits, unsigned exponent_width, unsigned fraction_width,
                      ExactRational& value, ErrorHandler& error, uint64_t position) {
    uint64_t fraction = bits & ((uint64_t(1) << fraction_width) - 1);
    uint64_t exponent_field = (bits >> fraction_width) & ((uint64_t(1) << exponent_width) - 1);
    bool negative = ((bits >> (fraction_width + exponent_width)) & 1) != 0;
    int64_t bias = (int64_t(1) << (exponent_width - 1)) - 1;
    // An all-ones exponent means infinity or NaN, which no rational can hold.
    if (exponent_field == (uint64_t(1) << exponent_width) - 1) {
        report_layout_error(error, position, real_context, "nonfinite IEEE value");
        return false;
    }
    // Both zeros become the zero rational, so a negative zero loses its sign.
    if (exponent_field == 0 && fraction == 0) {
        value = ExactRational{};
        return true;
    }
    BigInt significand = fraction;
    // Subnormals keep the minimum exponent and have no implicit leading bit. Normal values add
    // 2^fraction_width.
    int64_t exponent = 1 - bias;
    if (exponent_field != 0) {
        significand += BigInt(1) << fraction_width;
        exponent = static_cast<int64_t>(exponent_field) - bias;
    }
    if (negative) significand = -significand;
    int64_t shift = exponent - static_cast<int64_t>(fraction_width);
    BigInt numerator = significand, denominator = 1;
    if (shift >= 0)
        numerator <<= static_cast<unsigned>(shift);
    else
        denominator <<= static_cast<unsigned>(-shift);
    return make_rational(numerator, denominator, value, error, real_context);
}

// Requires a power-of-two denominator, because only such values have a finite binary expansion.
// exponent = msb(numerator) - msb(denominator) places the value in [2^exponent, 2^(exponent+1)).
bool rational_to_ieee(const ExactRational& value, unsigned exponent_width,
                      unsigned fraction_width, uint64_t& bits, ErrorHandler& error,
                      uint64_t position) {
    if (value.denominator <= 0) {
        report_layout_error(error, position, real_context, "invalid rational denominator");
        return false;
    }
    if (value.numerator == 0) {
        bits = 0;
        return true;
    }
    if (!is_power_of_two(value.denominator)) {
        report_layout_error(error, position, real_context,
                            "value is not exactly representable as IEEE");
        return false;
    }
    bool negative = value.numerator < 0;
    BigInt magnitude = abs(value.numerator);
    int64_t d = static_cast<int64_t>(highest_bit(value.denominator));
    int64_t e = static_cast<int64_t>(highest_bit(magnitude));
    int64_t exponent = e - d;
    int64_t bias = (int64_t(1) << (exponent_width - 1)) - 1;
    int64_t f = fraction_width;
    if (exponent > bias) {
        report_layout_error(error, position, real_context, "IEEE overflow");
        return false;
    }
    // m = magnitude × 2^shift must be an integer.
    int64_t shift = exponent < 1 - bias ? f + bias - 1 - d : f - e;
    BigInt m = magnitude;
    if (shift >= 0) {
        m <<= static_cast<unsigned>(shift);
    } else {
        // Shifting right would drop set bits, so the value needs more precision than the format
        // has.
        if (boost::multiprecision::lsb(magnitude) < static_cast<uint64_t>(-shift)) {
            report_layout_error(error, position, real_context,
                                "value is not exactly representable as IEEE");
            return false;
        }
        m >>= static_cast<unsigned>(-shift);
    }
    uint64_t sign = negative ? uint64_t(1) << (exponent_width + fraction_width) : 0;
    uint64_t mantissa = static_cast<uint64_t>(m);
    // Subnormals store the mantissa with a zero exponent field. Normal values remove the implicit
    // bit and add the biased exponent; for 1.5 this gives (127 << 23) | 0x400000 = 0x3FC00000.
    if (exponent < 1 - bias) {
        bits = sign | mantissa;
    } else {
        bits = sign | (static_cast<uint64_t>(exponent + bias) << fraction_width) |
               (mantissa - (uint64_t(1) << fraction_width));
    }
    return true;
}

// Encodes value in the requested type, rejecting any value that the type cannot hold exactly.
bool write_oasis_real(OutputStream& stream, const ExactRational& value, unsigned type,
                      ErrorHandler& error) {
    uint64_t start = stream.byte_count;
    if (type >= 8) {
        report_layout_error(error, start, real_context, "invalid real type");
        return false;
    }
    if (value.denominator <= 0) {
        report_layout_error(error, start, real_context, "invalid rational denominator");
        return false;
    }
    uint8_t type_byte = static_cast<uint8_t>(type);
    if (!stream.write_counted(&type_byte, 1, error, "OASIS real type")) return false;
    const BigInt& numerator = value.numerator;
    const BigInt& denominator = value.denominator;
    bool negative_type = (type & 1) != 0;
    // Zero matches the sign of both the positive and the negative types.
    bool sign_matches = negative_type ? numerator <= 0 : numerator >= 0;
    BigInt magnitude = abs(numerator);
    if (type <= 1) {
        // Integer types need a denominator of 1 and a magnitude that fits 64 bits.
        if (denominator != 1 || !sign_matches || !fits_u64(magnitude)) {
            report_layout_error(error, start, real_context, "value does not match integer real type");
            return false;
        }
        return write_oasis_unsigned(stream, static_cast<uint64_t>(magnitude), error,
                                    "OASIS integer real");
    }
    if (type <= 3) {
        // Reciprocal types can only encode ±1/n, so the numerator must be exactly 1, or -1 for the
        // negative type.
        bool sign_ok = negative_type ? numerator == -1 : numerator == 1;
        if (!sign_ok || !fits_u64(denominator)) {
            report_layout_error(error, start, real_context,
                                "value does not match reciprocal real type");
            return false;
        }
        return write_oasis_unsigned(stream, static_cast<uint64_t>(denominator), error,
                                    "OASIS reciprocal real");
    }
    if (type <= 5) {
        if (!sign_matches || !fits_u64(magnitude) || !fits_u64(denominator)) {
            report_layout_error(error, start, real_context, "value does not match ratio real type");
            return false;
        }
        return write_oasis_unsigned(stream, static_cast<uint64_t>(magnitude), error,
                                    "OASIS ratio numerator") &&
               write_oasis_unsigned(stream, static_cast<uint64_t>(denominator), error,
                                    "OASIS ratio denominator");
    }
    // The IEEE types convert exactly through rational_to_ieee, which reports values that would
    // need rounding.
    bool single = type == oasis_real_float;
    uint64_t bits = 0;
    if (!(single ? rational_to_ieee(value, 8, 23, bits, error, start)
                 : rational_to_ieee(value, 11, 52, bits, error, start)))
        return false;
    unsigned size = single ? 4 : 8;
    uint8_t bytes[8];
    // Bytes are emitted least significant first, matching how read_oasis_real reads them.
    for (unsigned i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    return stream.write_counted(bytes, size, error,
                                single ? "OASIS float real" : "OASIS double real");
}

}  // namespace ostra::layout
