/*
 * Checks conversion between exact rationals and the 8-byte GDSII real. That word is a sign bit, a
 * 7-bit base-16 exponent biased by 64, and a 56-bit fraction. Tables encode values to fixed words
 * and decode words to values, and failures must report their error text after the byte position 0.
 * A round trip shows that normalised words decode exactly and encode back to themselves. A last
 * test converts doubles to their exact binary rationals.
 */
#include "layout/gdsii_real.hpp"

#include <gtest/gtest.h>

namespace {

using ostra::ErrorHandler;
using namespace ostra::layout;

// Goes through make_rational with the context "test". If it refuses, EXPECT_TRUE only marks the
// test failed, and the default value is still returned.
ExactRational rational(BigInt n, BigInt d) {
    ExactRational value;
    ErrorHandler error;
    EXPECT_TRUE(make_rational(n, d, value, error, "test"));
    return value;
}

BigInt power(int base, int exponent) { return boost::multiprecision::pow(BigInt(base), exponent); }

struct EncodeCase {
    ExactRational value;
    uint64_t word;
    const char* message;  // empty when the encoding succeeds
};

TEST(GdsiiRealTest, EncodesTheDocumentedWords) {
    // 1 is exponent 0x41 with fraction 2^52, that is 1/16 · 16^1. The smallest normalised word,
    // exponent 0 with fraction 1/16, is 16^-65, so 16^-66 underflows. The exponent tops out at 127
    // and the fraction stays below 1, so 16^63 already overflows.
    const EncodeCase cases[] = {
        {rational(1, 1), 0x4110000000000000ull, ""},
        {rational(1, 1000), 0x3E4189374BC6A7F0ull, ""},
        {rational(1, power(10, 9)), 0x3944B82FA09B5A53ull, ""},
        {rational(-1, 1), 0xC110000000000000ull, ""},
        {rational(1, power(16, 65)), 0x0010000000000000ull, ""},
        {rational(0, 1), 0, ""},
        {rational(power(16, 63), 1), 0, "overflow"},
        {rational(1, power(16, 66)), 0, "underflow"},
        {ExactRational{1, 0}, 0, "invalid rational denominator"},
        {ExactRational{1, -3}, 0, "invalid rational denominator"},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.value.numerator.str() + "/" + c.value.denominator.str());
        ErrorHandler error;
        uint64_t word = 0;
        bool ok = encode_gdsii_real(c.value, word, error);
        EXPECT_EQ(ok, c.message[0] == 0);
        if (ok) {
            EXPECT_EQ(word, c.word);
        } else {
            EXPECT_EQ(error.message, std::string("GDSII real at byte 0: ") + c.message);
        }
    }
}

TEST(GdsiiRealTest, RoundingUpToTheNextExponentRenormalises) {
    // Just below 16: the mantissa rounds up to 2^56 and becomes 2^52 with the next exponent.
    ExactRational value = rational(power(2, 60) * 16 - 1, power(2, 60));
    uint64_t word = 0;
    ErrorHandler error;
    ASSERT_TRUE(encode_gdsii_real(value, word, error));
    // Exponent 0x42 with fraction 2^52 is 1/16 · 16^2 = 16, the value the rounded mantissa
    // reaches.
    EXPECT_EQ(word, 0x4210000000000000ull);
}

struct DecodeCase {
    uint64_t word;
    ExactRational value;
    const char* message;
};

TEST(GdsiiRealTest, DecodesExactlyAndRefusesUnnormalisedWords) {
    // Exponent 0x3E is two below the bias, so the second word is its fraction over 2^56 · 16^2 =
    // 2^64. The last word's fraction is non-zero but its top hex digit is zero, which is refused.
    const DecodeCase cases[] = {
        {0x4110000000000000ull, rational(1, 1), ""},
        {0x3E4189374BC6A7EFull, rational(0x4189374BC6A7EFull, power(2, 64)), ""},
        {0x0000000000000000ull, rational(0, 1), ""},
        {0xC220000000000000ull, rational(-32, 1), ""},
        {0x8000000000000000ull, rational(0, 1), ""},
        {0x4000000000000000ull, rational(0, 1), ""},
        {0x4100000000000001ull, {}, "unnormalized mantissa"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.word);
        ErrorHandler error;
        ExactRational value;
        bool ok = decode_gdsii_real(c.word, value, error);
        EXPECT_EQ(ok, c.message[0] == 0);
        if (ok) {
            EXPECT_EQ(value, c.value);
            // A zero mantissa under sign or exponent bits is read as 0 with a warning.
            const bool noncanonical = c.word != 0 && (c.word & 0x00FFFFFFFFFFFFFFull) == 0;
            EXPECT_EQ(error.level, noncanonical ? ErrorHandler::warning : ErrorHandler::clean);
            if (noncanonical) {
                EXPECT_EQ(error.message, ostra::layout::noncanonical_zero_warning);
            }
        } else {
            EXPECT_EQ(error.message, std::string("GDSII real at byte 0: ") + c.message);
        }
    }
    // Slightly less than 1/1000.
    ExactRational below;
    ErrorHandler error;
    ASSERT_TRUE(decode_gdsii_real(0x3E4189374BC6A7EFull, below, error));
    // Encoding 1/1000 rounded up to the word ending F0, so the word one below decodes to just
    // under 1/1000.
    EXPECT_LT(below.numerator * 1000, below.denominator);
}

TEST(GdsiiRealTest, DecodeThenEncodeReproducesAcceptedWords) {
    // Includes all bits set (negative, exponent 127, largest fraction), the smallest normalised
    // word and a negative word at exponent 0. An exact decode followed by a rounding encode must
    // lose nothing on any of them.
    const uint64_t words[] = {0x4110000000000000ull, 0x3E4189374BC6A7EFull, 0x3944B82FA09B5A53ull,
                              0xFFFFFFFFFFFFFFFFull, 0x0010000000000000ull, 0x7F10000000000000ull,
                              0x80F0000000000001ull, 0x4A12345678ABCDEFull};
    for (uint64_t word : words) {
        ErrorHandler error;
        ExactRational value;
        ASSERT_TRUE(decode_gdsii_real(word, value, error)) << std::hex << word;
        uint64_t again = 0;
        ASSERT_TRUE(encode_gdsii_real(value, again, error)) << error.message;
        EXPECT_EQ(again, word);
    }
}

TEST(GdsiiRealTest, DoublesConvertExactly) {
    struct Case {
        double value;
        ExactRational exact;
    };
    // 0.1 becomes the binary fraction the double actually holds, 3602879701896397 / 2^55, and
    // 1e300 becomes the integer it holds.
    const Case cases[] = {
        {0.0, rational(0, 1)},
        {0.5, rational(1, 2)},
        {-180.0, rational(-180, 1)},
        {0.1, rational(3602879701896397, power(2, 55))},
        {1e300, rational(BigInt(1e300), 1)},
    };
    for (const Case& c : cases) {
        ErrorHandler error;
        ExactRational value;
        ASSERT_TRUE(double_to_rational(c.value, value, error, "GDSII rotation"));
        EXPECT_EQ(value, c.exact) << c.value;
    }
}

}  // namespace
