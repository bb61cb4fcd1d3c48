/*
 * Tests the OASIS real-number codec by running read_oasis_real and write_oasis_real over in-memory
 * streams with table-driven cases. Each case pairs bytes with either an expected exact rational or
 * an exact error message. Successful writes are read back and must give the same value, so each
 * accepted type round-trips. The last test converts IEEE double bit patterns to rationals and back
 * and expects identical bits.
 */
#include "layout/oasis_real.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "layout_test_support.hpp"

namespace {

using ostra::ErrorHandler;
using namespace ostra::layout;
using layout_test::MemoryInputStream;

// Builds the expected value through make_rational and marks the test failed if it is rejected, so
// expected values have the same form the reader produces; the "ratio normalised" case expects
// bytes 6 and 4 to compare equal to 3/2.
ExactRational rational(BigInt n, BigInt d) {
    ExactRational value;
    ErrorHandler error;
    EXPECT_TRUE(make_rational(n, d, value, error, "test"));
    return value;
}

std::vector<uint8_t> double_bytes(uint8_t type, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    std::vector<uint8_t> bytes{type};
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    return bytes;
}

// An empty message means the read must succeed with value; otherwise it must fail with exactly
// that message, and value is ignored.
struct ReadCase {
    const char* name;
    std::vector<uint8_t> bytes;
    ExactRational value;
    const char* message;
};

TEST(OasisRealTest, ReadsEveryRealType) {
    // Header errors are reported at byte 0, and payload errors at the payload's offset: byte 1 for
    // the truncated double, and byte 2 for the ratio denominator after type and numerator.
    // 36028797018963968 is 2^55, the denominator of the double nearest 0.1, and the smallest
    // subnormal is 2^-1074.
    const ReadCase cases[] = {
        {"positive integer", {0x00, 0x05}, rational(5, 1), ""},
        {"negative integer", {0x01, 0x05}, rational(-5, 1), ""},
        {"negative zero", {0x01, 0x00}, rational(0, 1), ""},
        {"reciprocal", {0x02, 0x04}, rational(1, 4), ""},
        {"negative reciprocal", {0x03, 0x04}, rational(-1, 4), ""},
        {"ratio normalised", {0x04, 0x06, 0x04}, rational(3, 2), ""},
        {"negative ratio", {0x05, 0x03, 0x04}, rational(-3, 4), ""},
        {"float", {0x06, 0x00, 0x00, 0x00, 0x3F}, rational(1, 2), ""},
        {"double 0.1", double_bytes(7, 0.1),
         rational(BigInt("3602879701896397"), BigInt("36028797018963968")), ""},
        {"double smallest subnormal", double_bytes(7, 4.9406564584124654e-324),
         rational(1, BigInt(1) << 1074), ""},
        {"double -0", double_bytes(7, -0.0), rational(0, 1), ""},
        {"type 8", {0x08}, {}, "OASIS real at byte 0: invalid real type"},
        {"zero reciprocal", {0x02, 0x00}, {}, "OASIS real at byte 0: zero reciprocal denominator"},
        {"zero ratio", {0x04, 0x01, 0x00}, {}, "OASIS real at byte 0: zero ratio denominator"},
        {"float infinity", {0x06, 0x00, 0x00, 0x80, 0x7F}, {},
         "OASIS real at byte 0: nonfinite IEEE value"},
        {"double NaN", double_bytes(7, std::numeric_limits<double>::quiet_NaN()), {},
         "OASIS real at byte 0: nonfinite IEEE value"},
        {"truncated double", {0x07, 0x00, 0x00}, {}, "OASIS double real at byte 1: truncated input"},
        {"truncated ratio", {0x04, 0x01}, {}, "OASIS ratio denominator at byte 2: truncated input"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryInputStream stream(c.bytes);
        ErrorHandler error;
        ExactRational value;
        bool ok = read_oasis_real(stream, value, error);
        // Success is expected exactly when the message is empty; the streamed message shows why a
        // read failed unexpectedly.
        EXPECT_EQ(ok, c.message[0] == 0) << error.message;
        if (ok)
            EXPECT_EQ(value, c.value);
        else
            EXPECT_EQ(error.message, c.message);
    }
}

// type is the requested OASIS real type, which the writer must honour or refuse.
struct WriteCase {
    const char* name;
    ExactRational value;
    unsigned type;
    std::vector<uint8_t> bytes;  // what the stream holds afterwards
    const char* message;
};

TEST(OasisRealTest, WritesOnlyTypesThatHoldTheValueExactly) {
    // 1000 is written as the varint E8 07: low seven bits 0x68 with the continuation bit, then 7.
    // A type that cannot hold the value leaves its type byte in the stream, but an invalid type or
    // zero denominator writes nothing. 2^24+1 needs 25 significant bits, more than a float keeps;
    // 2^-1075 lies below the smallest subnormal and 2^1024 above the largest finite double.
    const WriteCase cases[] = {
        {"integer", rational(5, 1), 0, {0x00, 0x05}, ""},
        {"negative integer", rational(-5, 1), 1, {0x01, 0x05}, ""},
        {"zero as negative integer", rational(0, 1), 1, {0x01, 0x00}, ""},
        {"reciprocal", rational(-1, 1000), 3, {0x03, 0xE8, 0x07}, ""},
        {"ratio", rational(3, 4), 4, {0x04, 0x03, 0x04}, ""},
        {"float one half", rational(1, 2), 6, {0x06, 0x00, 0x00, 0x00, 0x3F}, ""},
        {"double one", rational(1, 1), 7, double_bytes(7, 1.0), ""},
        {"double -0.1", rational(BigInt("-3602879701896397"), BigInt("36028797018963968")), 7,
         double_bytes(7, -0.1), ""},
        {"double subnormal", rational(3, BigInt(1) << 1074), 7,
         double_bytes(7, 3 * 4.9406564584124654e-324), ""},
        {"integer as reciprocal", rational(5, 1), 2, {0x02},
         "OASIS real at byte 0: value does not match reciprocal real type"},
        {"zero as reciprocal", rational(0, 1), 2, {0x02},
         "OASIS real at byte 0: value does not match reciprocal real type"},
        {"negative as ratio", rational(-3, 4), 4, {0x04},
         "OASIS real at byte 0: value does not match ratio real type"},
        {"fraction as integer", rational(1, 2), 0, {0x00},
         "OASIS real at byte 0: value does not match integer real type"},
        {"beyond 64 bits as integer", rational(BigInt(1) << 64, 1), 0, {0x00},
         "OASIS real at byte 0: value does not match integer real type"},
        {"one third as double", rational(1, 3), 7, {0x07},
         "OASIS real at byte 0: value is not exactly representable as IEEE"},
        {"too many bits for a float", rational((1 << 24) + 1, 1), 6, {0x06},
         "OASIS real at byte 0: value is not exactly representable as IEEE"},
        {"below the smallest subnormal", rational(1, BigInt(1) << 1075), 7, {0x07},
         "OASIS real at byte 0: value is not exactly representable as IEEE"},
        {"double overflow", rational(BigInt(1) << 1024, 1), 7, {0x07},
         "OASIS real at byte 0: IEEE overflow"},
        {"type 8", rational(1, 1), 8, {}, "OASIS real at byte 0: invalid real type"},
        {"zero denominator", ExactRational{1, 0}, 4, {},
         "OASIS real at byte 0: invalid rational denominator"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryOutputStream stream;
        ErrorHandler error;
        bool ok = write_oasis_real(stream, c.value, c.type, error);
        EXPECT_EQ(ok, c.message[0] == 0) << error.message;
        // Bytes and byte_count are checked even after a failure, so partial output is pinned down.
        EXPECT_EQ(stream.bytes, c.bytes);
        EXPECT_EQ(stream.byte_count, c.bytes.size());
        if (!ok) {
            EXPECT_EQ(error.message, c.message);
            continue;
        }
        // Reading the written bytes back proves the chosen encoding reproduces the value exactly.
        MemoryInputStream input(stream.bytes);
        ExactRational back;
        ASSERT_TRUE(read_oasis_real(input, back, error));
        EXPECT_EQ(back, c.value);
    }
}

TEST(OasisRealTest, IeeeConversionsAreExactInBothDirections) {
    // Patterns cover 1.0, the smallest subnormal (exponent zero, lowest bit set), the largest
    // subnormal (all fraction bits set), the smallest normal, the largest finite value, and a
    // negative normal value.
    const uint64_t patterns[] = {0x3FF0000000000000ull, 0x0000000000000001ull,
                                 0x000FFFFFFFFFFFFFull, 0x0010000000000000ull,
                                 0x7FEFFFFFFFFFFFFFull, 0xC00921FB54442D18ull};
    for (uint64_t bits : patterns) {
        ErrorHandler error;
        ExactRational value;
        // 11 and 52 are the exponent and fraction widths of an IEEE double.
        ASSERT_TRUE(ieee_to_rational(bits, 11, 52, value, error, 0));
        uint64_t back = 0;
        ASSERT_TRUE(rational_to_ieee(value, 11, 52, back, error, 0)) << error.message;
        EXPECT_EQ(back, bits);
    }
}

}  // namespace
