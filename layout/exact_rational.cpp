/*
 * Builds normalised exact ratios and multiplies 64-bit integers by them, rounding halves away from
 * zero and checking the result against a closed range. scale_to_range first asks scale_fast, which
 * works on 128-bit magnitudes with separate sign flags. scale_fast declines when a ratio part
 * exceeds 2^127 − 1 or the product would overflow 128 bits, and only then does the same work run
 * on unbounded integers. Both paths round the same way and store the same error texts.
 * rational_to_double is a separate conversion that gives up exactness for a double.
 */
#include "layout/exact_rational.hpp"

#include "layout/stream.hpp"

#include <limits>

namespace ostra::layout {

namespace {

using u128 = unsigned __int128;

const BigInt& fast_path_bound() {
    // 2^127 − 1: a ratio part within ± this bound has a magnitude that to_u128 can hold in its two
    // 64-bit halves.
    static const BigInt bound = (BigInt(1) << 127) - 1;
    return bound;
}

u128 to_u128(const BigInt& magnitude) {
    // The low 64 bits come from a mask and the high 64 bits from a shift. The bound check in
    // scale_fast keeps out magnitudes with more bits.
    u128 low = static_cast<uint64_t>(magnitude & std::numeric_limits<uint64_t>::max());
    u128 high = static_cast<uint64_t>(magnitude >> 64);
    return (high << 64) | low;
}

// Rounded value × numerator / denominator on 128-bit integers, checked against the range; false
// when the operands are outside the fast path (the caller then takes the unbounded path).
bool scale_fast(int64_t value, const ExactRational& scale, int64_t minimum, int64_t maximum,
                int64_t& result, bool& in_range) {
    const BigInt& bound = fast_path_bound();
    if (scale.numerator > bound || scale.numerator < -bound || scale.denominator > bound ||
        scale.denominator < -bound)
        return false;
    bool num_negative = scale.numerator < 0;
    bool den_negative = scale.denominator < 0;
    u128 num = to_u128(num_negative ? BigInt(-scale.numerator) : scale.numerator);
    u128 den = to_u128(den_negative ? BigInt(-scale.denominator) : scale.denominator);
    // The magnitude is formed in unsigned arithmetic, so INT64_MIN gives 2^63 without signed
    // overflow.
    u128 v = value < 0 ? u128(uint64_t(0) - static_cast<uint64_t>(value))
                       : u128(static_cast<uint64_t>(value));
    // The fast path declines when v × num would need more than 128 bits; scale_to_range then
    // repeats the work unbounded.
    if (v != 0 && num > std::numeric_limits<u128>::max() / v) return false;
    u128 product = v * num;
    u128 q = product / den;
    u128 r = product % den;
    // Worked example: for product 7 and den 2, q = 3 and r = 1, and 1 >= 2 − 1 raises q to 4, so
    // 3.5 becomes 4.
    if (r >= den - r) q += 1;  // 2r >= den, without overflow
    bool negative = ((value < 0) != num_negative) != den_negative;
    // 2^63 is the bound. A negative result may reach it exactly (INT64_MIN), but a positive one
    // must stay below it.
    const u128 limit = u128(1) << 63;
    in_range = false;
    if (negative) {
        // Returning true with in_range still false means the value is known to be out of range, so
        // the caller reports the error at once and does not try the unbounded path.
        if (q > limit) return true;
        int64_t s = q == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(q);
        if (s < minimum || s > maximum) return true;
        result = s;
    } else {
        if (q >= limit) return true;
        int64_t s = static_cast<int64_t>(q);
        if (s < minimum || s > maximum) return true;
        result = s;
    }
    in_range = true;
    return true;
}

}  // namespace

bool make_rational(const BigInt& numerator, const BigInt& denominator, ExactRational& result,
                   ErrorHandler& error, const std::string& context) {
    if (denominator == 0) {
        report_layout_error(error, 0, context, "zero denominator");
        return false;
    }
    BigInt n = numerator;
    BigInt d = denominator;
    // The sign moves to the numerator so the denominator is positive before the GCD loop.
    if (d < 0) {
        n = -n;
        d = -d;
    }
    // Zero gets the canonical 0/1 here, so the loop below never runs with a zero numerator.
    if (n == 0) {
        result.numerator = 0;
        result.denominator = 1;
        return true;
    }
    BigInt a = abs(n);
    BigInt b = d;
    // Euclid's algorithm on |n| and d. Example: 6/−4 becomes −6/4, the gcd is 2, and the result is
    // −3/2.
    while (b != 0) {
        BigInt t = a % b;
        a = b;
        b = t;
    }
    result.numerator = n / a;
    result.denominator = d / a;
    return true;
}

bool scale_to_range(int64_t value, const ExactRational& scale, int64_t minimum, int64_t maximum,
                    int64_t& result, ErrorHandler& error, const std::string& context) {
    if (maximum < minimum) {
        report_layout_error(error, 0, context, "invalid output range");
        return false;
    }
    if (scale.denominator == 0) {
        report_layout_error(error, 0, context, "zero denominator");
        return false;
    }
    bool in_range = false;
    int64_t fast = 0;
    if (scale_fast(value, scale, minimum, maximum, fast, in_range)) {
        if (!in_range) {
            report_layout_error(error, 0, context, "scaled value is outside the output range");
            return false;
        }
        result = fast;
        return true;
    }
    // This path is reached only when scale_fast declined.
    BigInt product = BigInt(value) * scale.numerator;
    BigInt d = scale.denominator;
    if (d < 0) {
        product = -product;
        d = -d;
    }
    // The magnitude is rounded first and the sign restored afterwards, so halves go away from zero
    // as they do in the fast path.
    BigInt q = abs(product) / d;
    BigInt r = abs(product) % d;
    if (2 * r >= d) q += 1;
    if (product < 0) q = -q;
    if (q < minimum || q > maximum) {
        report_layout_error(error, 0, context, "scaled value is outside the output range");
        return false;
    }
    // q lies within [minimum, maximum], both int64_t, so the conversion keeps its value.
    result = static_cast<int64_t>(q);
    return true;
}

double rational_to_double(const ExactRational& value) {
    // Each part is converted to long double on its own, then divided, and the quotient is narrowed
    // to double.
    long double n = value.numerator.convert_to<long double>();
    long double d = value.denominator.convert_to<long double>();
    return static_cast<double>(n / d);
}

}  // namespace ostra::layout
