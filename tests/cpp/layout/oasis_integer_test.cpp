/*
 * Checks the OASIS integer codecs against hand-built byte vectors: unsigned varints with low flag
 * bits, signed integers, length-prefixed strings, and 2-, 3- and general deltas. Each read takes a
 * MemoryInputStream, an ErrorHandler and a label, and any error message opens with that label and
 * a byte position, as in "T at byte 0: ...". Writes go to a MemoryOutputStream, and its byte_count
 * supplies the positions that writer errors report. Most write tests read their output back, which
 * holds the writer and the reader to the same encoding.
 */
#include "layout/oasis_integer.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "layout_test_support.hpp"

namespace {

using ostra::ErrorHandler;
using namespace ostra::layout;
using layout_test::MemoryInputStream;

// Builds count copies of byte followed by tail. With byte 0x80 each copy is a continuation group
// that carries zero bits, so the result is a varint padded to any chosen length.
std::vector<uint8_t> repeated(uint8_t byte, size_t count, std::vector<uint8_t> tail) {
    std::vector<uint8_t> bytes(count, byte);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// One read case holds the input bytes, the number k of low flag bits, the flags and value expected
// on success, and the exact error text expected otherwise.
struct VarintCase {
    const char* name;
    std::vector<uint8_t> bytes;
    unsigned k;
    uint8_t flags;
    uint64_t value;
    const char* message;  // empty when the read succeeds
};

TEST(OasisIntegerTest, ReadsVarintsWithFlagBitsAndBounds) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    std::vector<uint8_t> all_ones(9, 0xFF);
    // Both vectors share the nine 0xFF groups and differ only in the tenth byte, which lands at
    // bit 63.
    std::vector<uint8_t> largest = all_ones, too_large = all_ones;
    largest.push_back(0x01);
    too_large.push_back(0x02);
    // Worked cases: 0x80 0x01 is 0 + (1 << 7) = 128. With k = 1 the low bit 0 becomes the flags
    // and 128 >> 1 = 64 becomes the value. 0x0B is 11, whose low two bits give flags 3 and 11 >> 2
    // = 2. Nine 0xFF groups carry 63 one bits, and a final 0x01 sets bit 63 for 2^64 - 1, while
    // 0x02 would set bit 64. Padding of 1024 bytes passes and 1025 bytes are refused. A truncation
    // is reported where input ran out; the other errors are reported at byte 0.
    const VarintCase cases[] = {
        {"two bytes", {0x80, 0x01}, 0, 0, 128, ""},
        {"two bytes with a flag bit", {0x80, 0x01}, 1, 0, 64, ""},
        {"flags in the low bits", {0x0B}, 2, 3, 2, ""},
        {"largest value", largest, 0, 0, max, ""},
        {"beyond 64 bits", too_large, 0, 0, 0, "T at byte 0: integer overflow"},
        {"zero padding up to the bound", repeated(0x80, 1023, {0x00}), 0, 0, 0, ""},
        {"padding beyond the bound", repeated(0x80, 1024, {0x00}), 0, 0, 0,
         "T at byte 0: integer encoding exceeds configured bound"},
        {"nonzero group beyond bit 63", repeated(0x80, 10, {0x01}), 0, 0, 0,
         "T at byte 0: integer overflow"},
        {"nothing to read", {}, 0, 0, 0, "T at byte 0: truncated input"},
        {"ends after a continuation", {0x81, 0x80}, 0, 0, 0, "T at byte 2: truncated input"},
    };
    for (const VarintCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryInputStream stream(c.bytes);
        ErrorHandler error;
        // Seeded with 0xEE, so the check below proves that the reader writes flags even when k is
        // 0.
        uint8_t flags = 0xEE;
        uint64_t value = 0;
        bool ok = read_oasis_varint(stream, c.k, flags, value, error, "T");
        // An empty expected message marks a case that must succeed.
        EXPECT_EQ(ok, c.message[0] == 0);
        if (ok) {
            EXPECT_EQ(flags, c.flags);
            EXPECT_EQ(value, c.value);
            // A successful read consumes exactly the encoded bytes, every padding group included.
            EXPECT_EQ(stream.position(), c.bytes.size());
        } else {
            EXPECT_EQ(error.message, c.message);
        }
    }
}

struct SignedCase {
    std::vector<uint8_t> bytes;
    int64_t value;
    const char* message;
};

TEST(OasisIntegerTest, ReadsSignedIntegersToTheInt64Limits) {
    // 2^63 as a magnitude with one flag bit: 63 payload bits after the first 6.
    std::vector<uint8_t> two_63 = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02};
    // Setting bit 0 of the first byte turns on the sign, so the magnitude 2^63 becomes negative,
    // which is exactly INT64_MIN. Also setting bit 1 adds one to the magnitude, which puts it one
    // past the range.
    std::vector<uint8_t> minus_two_63 = two_63;
    minus_two_63[0] |= 1;
    std::vector<uint8_t> minus_beyond = minus_two_63;
    minus_beyond[0] |= 2;
    // The low bit of the decoded unsigned value is the sign and the rest is the magnitude. 0x03 is
    // 3, so sign 1 and magnitude 1 give -1. 0xFE 0x01 is 126 + 128 = 254, so sign 0 and magnitude
    // 127 give 127. A positive 2^63 is refused, while a negative 2^63 is accepted.
    const SignedCase cases[] = {
        {{0x01}, 0, ""},
        {{0x02}, 1, ""},
        {{0x03}, -1, ""},
        {{0xFE, 0x01}, 127, ""},
        {minus_two_63, std::numeric_limits<int64_t>::min(), ""},
        {two_63, 0, "T at byte 0: positive value exceeds int64 range"},
        {minus_beyond, 0, "T at byte 0: negative value exceeds int64 range"},
    };
    for (const SignedCase& c : cases) {
        MemoryInputStream stream(c.bytes);
        ErrorHandler error;
        // 42 is a sentinel: a failed read must leave value unchanged.
        int64_t value = 42;
        bool ok = read_oasis_signed(stream, value, error, "T");
        EXPECT_EQ(ok, c.message[0] == 0) << c.value;
        if (ok)
            EXPECT_EQ(value, c.value);
        else {
            EXPECT_EQ(error.message, c.message);
            EXPECT_EQ(value, 42);
        }
    }
}

struct WriteCase {
    uint64_t value;
    unsigned k;
    uint8_t flags;
    std::vector<uint8_t> bytes;
};

TEST(OasisIntegerTest, WritesVarintsAndCountsTheirBytes) {
    // Write traces: 128 needs a second group, giving 0x80 0x01. Value 1 with k = 1 and flags 1 is
    // (1 << 1) | 1 = 3. With k = 4, the value 2^64 - 1 shifted left by 4 spans 68 bits: the first
    // byte holds flags 0 and three value bits (0xF0), eight 0xFF bytes carry 56 more, and 0x1F
    // carries the last five.
    const WriteCase cases[] = {
        {127, 0, 0, {0x7F}},
        {128, 0, 0, {0x80, 0x01}},
        {1, 1, 1, {0x03}},
        {0, 4, 0x0E, {0x0E}},
        {std::numeric_limits<uint64_t>::max(), 4, 0, {0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                      0xFF, 0xFF, 0x1F}},
    };
    for (const WriteCase& c : cases) {
        MemoryOutputStream stream;
        ErrorHandler error;
        ASSERT_TRUE(write_oasis_varint(stream, c.value, c.k, c.flags, error, "T"));
        EXPECT_EQ(stream.bytes, c.bytes) << c.value;
        // byte_count must advance with every written byte, because writer error positions are
        // taken from it.
        EXPECT_EQ(stream.byte_count, c.bytes.size());

        MemoryInputStream input(stream.bytes);
        uint8_t flags = 0;
        uint64_t value = 0;
        // Reading the output back with the same k must recover both the value and the flags.
        ASSERT_TRUE(read_oasis_varint(input, c.k, flags, value, error, "T"));
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(flags, c.flags);
    }
}

TEST(OasisIntegerTest, SignedIntegersRoundTrip) {
    // 63 is the largest positive value that fits one byte, and -64 is the first negative value
    // that needs two. INT64_MIN has a magnitude of 2^63, one more than INT64_MAX.
    for (int64_t value : {int64_t(0), int64_t(-1), int64_t(63), int64_t(-64), int64_t(1) << 40,
                          std::numeric_limits<int64_t>::max(),
                          std::numeric_limits<int64_t>::min()}) {
        MemoryOutputStream out;
        ErrorHandler error;
        ASSERT_TRUE(write_oasis_signed(out, value, error, "T"));
        MemoryInputStream in(out.bytes);
        int64_t back = 0;
        ASSERT_TRUE(read_oasis_signed(in, back, error, "T"));
        EXPECT_EQ(back, value);
    }
}

TEST(OasisIntegerTest, StringLengthIsCheckedBeforeThePayload) {
    ErrorHandler error;
    std::vector<uint8_t> value;
    MemoryInputStream exact({3, 'a', 'b', 'c'});
    // A payload exactly at the bound of 3 is accepted.
    ASSERT_TRUE(read_oasis_string(exact, value, 3, error, "S"));
    EXPECT_EQ(std::string(value.begin(), value.end()), "abc");

    MemoryInputStream longer({4, 'a', 'b', 'c', 'd'});
    // A length of 4 over the bound of 3 fails before any payload byte is read. The stream stops at
    // position 1, just past the length, while the message points at byte 0, where the string
    // began.
    EXPECT_FALSE(read_oasis_string(longer, value, 3, error, "S"));
    EXPECT_EQ(error.message, "S at byte 0: length exceeds configured bound");
    EXPECT_EQ(longer.position(), 1u);
}

TEST(OasisIntegerTest, TruncatedStringsFailWithoutTheirFullAllocation) {
    ErrorHandler error;
    std::vector<uint8_t> value;
    // A length of 2^26 with two payload bytes present.
    MemoryInputStream stream({0x80, 0x80, 0x80, 0x20, 'a', 'b'}, 1);
    // The length 2^26 equals the bound of 67108864, so it passes. The payload then ends after two
    // bytes, and the failure is reported at byte 4, where the payload starts.
    EXPECT_FALSE(read_oasis_string(stream, value, 67108864, error, "S"));
    EXPECT_EQ(error.message, "S at byte 4: truncated input");
    // The buffer stays under 1 MiB, far below the declared 64 MiB, so a length with no data behind
    // it does not cost a full allocation.
    EXPECT_LT(value.capacity(), 1u << 20);

    ErrorHandler length_error;
    MemoryInputStream no_length({0x80});
    EXPECT_FALSE(read_oasis_string(no_length, value, 10, length_error, "S"));
    // When the length itself is cut short, the label gains " length" and the position is byte 1,
    // where input ran out.
    EXPECT_EQ(length_error.message, "S length at byte 1: truncated input");
}

TEST(OasisIntegerTest, StringsRoundTrip) {
    MemoryOutputStream out;
    ErrorHandler error;
    // The embedded zero byte checks that the full size is written rather than the text up to a
    // terminator.
    std::string text("a\0b", 3);
    ASSERT_TRUE(write_oasis_string(out, text, error, "S"));
    EXPECT_EQ(out.bytes, (std::vector<uint8_t>{3, 'a', 0, 'b'}));
    MemoryInputStream in(out.bytes);
    std::vector<uint8_t> value;
    ASSERT_TRUE(read_oasis_string(in, value, 10, error, "S"));
    EXPECT_EQ(std::string(value.begin(), value.end()), text);
}

// kind selects the reader: 2 and 3 pick the 2-delta and 3-delta forms, and anything else picks the
// general delta. x and y are BigInt so that magnitudes up to 2^64 - 1 fit.
struct DeltaCase {
    std::vector<uint8_t> bytes;
    int kind;  // 2, 3 or 0 for a g-delta
    BigInt x, y;
};

TEST(OasisIntegerTest, ReadsDeltasByDirection) {
    // A 2-delta keeps its direction in the two low bits (east, north, west, south) and its
    // magnitude above them, so 0x14 = 20 is east 5. A 3-delta uses three bits, with 4 to 7 for the
    // diagonals, so 0x2C = 44 is northeast 5. A one-integer g-delta has bit 0 clear, the direction
    // in bits 1 to 3 and the magnitude from bit 4, so 0x3E = 62 is southeast 3. With bit 0 set,
    // bit 1 is the x sign and the x magnitude starts at bit 2; a second integer then gives y, sign
    // in bit 0. So 0x0F 0x05 is (-3, -2).
    const DeltaCase cases[] = {
        {{0x14}, 2, 5, 0},  {{0x15}, 2, 0, 5},  {{0x16}, 2, -5, 0}, {{0x17}, 2, 0, -5},
        {{0x2C}, 3, 5, 5},  {{0x2D}, 3, -5, 5}, {{0x2E}, 3, -5, -5}, {{0x2F}, 3, 5, -5},
        {{0x03}, 2, 0, 0},  // south by zero: no negative zero
        {{0x3E}, 0, 3, -3},
        {{0x0F, 0x05}, 0, -3, -2},
        {{0x0D, 0x04}, 0, 3, 2},
        // 2^64 - 1 to the west.
        {{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}, 2,
         -BigInt(std::numeric_limits<uint64_t>::max()), 0},
    };
    for (const DeltaCase& c : cases) {
        MemoryInputStream stream(c.bytes);
        ErrorHandler error;
        ExactDelta delta;
        // Each case must consume all of its bytes, which the position check below confirms.
        bool ok = c.kind == 2   ? read_oasis_2delta(stream, delta, error)
                  : c.kind == 3 ? read_oasis_3delta(stream, delta, error)
                                : read_oasis_gdelta(stream, delta, error);
        ASSERT_TRUE(ok) << error.message;
        EXPECT_EQ(delta.x, c.x);
        EXPECT_EQ(delta.y, c.y);
        EXPECT_EQ(stream.position(), c.bytes.size());
    }
}

struct GdeltaWriteCase {
    BigInt x, y;
    std::vector<uint8_t> bytes;
};

TEST(OasisIntegerTest, WritesGdeltasInTheShortestForm) {
    const BigInt max = std::numeric_limits<uint64_t>::max();
    // The writer uses the one-integer form when the delta lies on an axis or a diagonal. (0, -7)
    // is south: (7 << 4) | (3 << 1) = 0x76. (-1, -1) is southwest: 16 | 12 = 0x1C. (3, -2) is
    // neither, so it takes two integers: 0x0D = (3 << 2) | 1 for x and 0x05 = (2 << 1) | 1 for the
    // negative y.
    const GdeltaWriteCase cases[] = {
        {0, 0, {0x00}},
        {3, -3, {0x3E}},    // one integer, southeast
        {3, -2, {0x0D, 0x05}},
        {-3, 2, {0x0F, 0x04}},
        {0, -7, {0x76}},
        {-1, -1, {0x1C}},
        {max, 1, {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x02}},
    };
    for (const GdeltaWriteCase& c : cases) {
        MemoryOutputStream out;
        ErrorHandler error;
        ASSERT_TRUE(write_oasis_gdelta(out, {c.x, c.y}, error)) << error.message;
        EXPECT_EQ(out.bytes, c.bytes) << c.x << "," << c.y;
        MemoryInputStream in(out.bytes);
        ExactDelta back;
        ASSERT_TRUE(read_oasis_gdelta(in, back, error));
        EXPECT_EQ(back, (ExactDelta{c.x, c.y}));
    }
}

TEST(OasisIntegerTest, GdeltaBeyond64BitsIsRefused) {
    MemoryOutputStream out;
    // Presetting byte_count to 7 shows that the error position is taken from the stream's count.
    out.byte_count = 7;
    ErrorHandler error;
    // 2^64 is one past the largest magnitude the writer accepts above. The refusal must leave the
    // output empty.
    BigInt too_large = BigInt(1) << 64;
    EXPECT_FALSE(write_oasis_gdelta(out, {too_large, 1}, error));
    EXPECT_EQ(error.message,
              "OASIS general delta at byte 7: delta magnitude exceeds supported range");
    EXPECT_TRUE(out.bytes.empty());
}

TEST(OasisIntegerTest, GdeltaAtTheEndOfInputIsTruncated) {
    MemoryInputStream stream({});
    ErrorHandler error;
    ExactDelta delta;
    EXPECT_FALSE(read_oasis_gdelta(stream, delta, error));
    EXPECT_EQ(error.message, "OASIS general delta at byte 0: truncated input");

    // 0x01 selects the two-integer form with x = 0, so the failure moves to the y integer at byte
    // 1.
    MemoryInputStream half({0x01});
    ErrorHandler second;
    EXPECT_FALSE(read_oasis_gdelta(half, delta, second));
    EXPECT_EQ(second.message, "OASIS general delta y at byte 1: truncated input");
}

TEST(OasisIntegerTest, GdeltaPeekLeavesThePositionAtItsFirstByte) {
    // 0x00 is a complete one-integer g-delta. Reading it must stop at position 1, so the next
    // g-delta begins at its own first byte.
    MemoryInputStream stream({0x00, 0x3E}, 1);
    ErrorHandler error;
    ExactDelta delta;
    ASSERT_TRUE(read_oasis_gdelta(stream, delta, error));
    EXPECT_EQ(stream.position(), 1u);
    ASSERT_TRUE(read_oasis_gdelta(stream, delta, error));
    EXPECT_EQ(delta, (ExactDelta{3, -3}));
    EXPECT_EQ(stream.position(), 2u);
}

}  // namespace

namespace {

TEST(OasisIntegerTest, SixtyFourBitGdeltasMatchTheExactWriter) {
    const int64_t min = std::numeric_limits<int64_t>::min();
    const int64_t max = std::numeric_limits<int64_t>::max();
    // The int64 overload must give the same bytes and byte count as the BigInt writer. The
    // INT64_MIN entries matter because their magnitude 2^63 cannot be negated within int64.
    const std::pair<int64_t, int64_t> deltas[] = {
        {0, 0}, {5, 0}, {-5, 0}, {0, 7}, {0, -7}, {3, 3}, {-3, 3}, {-3, -3}, {3, -3},
        {3, -2}, {min, 0}, {0, min}, {min, min}, {max, min}, {min, 1}, {max, max},
    };
    for (auto [x, y] : deltas) {
        ostra::layout::MemoryOutputStream fast, exact;
        ErrorHandler error;
        ASSERT_TRUE(write_oasis_gdelta(fast, x, y, error));
        ASSERT_TRUE(write_oasis_gdelta(exact, ExactDelta{x, y}, error));
        EXPECT_EQ(fast.bytes, exact.bytes) << x << "," << y;
        EXPECT_EQ(fast.byte_count, exact.byte_count);
    }
}

}  // namespace
