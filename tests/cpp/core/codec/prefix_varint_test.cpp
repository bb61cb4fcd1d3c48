/*
 * Checks the prefix varint codec against worked byte tables and round trips. The number of leading
 * one bits in the first byte picks the form: one byte up to 127, then forms that store the value
 * minus the first value of that form, with low bits in the first byte and the rest low byte first.
 * The largest form is 0xFF followed by the raw 64-bit value. Signed values pass through a mapping
 * that keeps the sign in the low bit. The tests also fix the stream states that readers and
 * writers leave on truncated input, failed streams and buffers that refuse bytes.
 */
#include "core/codec/prefix_varint.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Converts stream text to bytes, and text_of below converts back, so encodings compare as bytes
// and can feed an istringstream.
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs a writer callable against a fresh ostringstream and returns exactly the bytes it wrote.
template <class Write>
Bytes encode(Write write) {
    std::ostringstream out;
    write(out);
    return bytes_of(out.str());
}

struct UnsignedCase {
    uint64_t value;
    Bytes encoded;
};

// Each row holds a value and its expected encoding, with rows at both ends of each form. Worked:
// 300 is past 127, so it takes the two-byte form and stores 300-128=172. The low six bits of 172
// are 44, which join the 0x80 prefix as 0xAC, and 172>>6=2 follows. 16512 is 128+2^14, the first
// value that needs three bytes.
const std::vector<UnsignedCase> unsigned_cases = {
    {0u, {0x00}},
    {127u, {0x7F}},
    {128u, {0x80, 0x00}},
    {300u, {0xAC, 0x02}},
    {16511u, {0xBF, 0xFF}},
    {16512u, {0xC0, 0x00, 0x00}},
    {1000000u, {0xC0, 0x0E, 0x78}},
    {2113664u, {0xE0, 0x00, 0x00, 0x00}},
    {270549120u, {0xF0, 0x00, 0x00, 0x00, 0x00}},
    {4294967295u, {0xF7, 0xEF, 0xF7, 0xFB, 0x1D}},
    {567382630219904u, {0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {72624976668147839u, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {72624976668147840u, {0xFF, 0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}},
    {18446744073709551615u, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

// mapped is the unsigned value the signed mapping yields; read_back is what reading that encoding
// returns, which differs from value only for int64_min.
struct SignedCase {
    int64_t value;
    uint64_t mapped;
    Bytes encoded;
    int64_t read_back;
};

constexpr int64_t int64_min = std::numeric_limits<int64_t>::min();
constexpr int64_t int64_max = std::numeric_limits<int64_t>::max();

// The mapping doubles the magnitude and sets the low bit for negatives, so -1 gives 2*1+1=3 and
// -64 gives 129. int64_min maps to 2^64-1, and reading that back gives -(2^63-1), which is
// int64_min+1.
const std::vector<SignedCase> signed_cases = {
    {0, 0u, {0x00}, 0},
    {1, 2u, {0x02}, 1},
    {-1, 3u, {0x03}, -1},
    {63, 126u, {0x7E}, 63},
    {64, 128u, {0x80, 0x00}, 64},
    {-64, 129u, {0x81, 0x00}, -64},
    {-65, 131u, {0x83, 0x00}, -65},
    {int64_max,
     18446744073709551614u,
     {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     int64_max},
    {int64_min,
     18446744073709551615u,
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     int64_min + 1},
};

}  // namespace

TEST(PrefixVarintTest, EncodesWorkedUnsignedTable) {
    for (const auto& c : unsigned_cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(encode([&](std::ostream& out) { ostra::write_varint(out, c.value); }), c.encoded);
        EXPECT_EQ(ostra::varint_size(c.value), static_cast<int>(c.encoded.size()));
        std::istringstream in(text_of(c.encoded));
        EXPECT_EQ(ostra::read_varint(in), c.value);
        // The reader consumes exactly the encoded bytes, so the stream is still good and only the
        // peek afterwards reaches the end.
        EXPECT_TRUE(in.good());
        EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
    }
}

TEST(PrefixVarintTest, EncodesWorkedSignedTable) {
    for (const auto& c : signed_cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ostra::zigzag_encode(c.value), c.mapped);
        EXPECT_EQ(encode([&](std::ostream& out) { ostra::write_zigzag_varint(out, c.value); }),
                  c.encoded);
        std::istringstream in(text_of(c.encoded));
        EXPECT_EQ(ostra::read_zigzag_varint(in), c.read_back);
    }
}

TEST(PrefixVarintTest, AcceptsNonMinimalNineByteForm) {
    // The nine-byte form carries the raw value with no offset, so a small value written at full
    // length still reads back, here as 5.
    std::istringstream in(text_of({0xFF, 0x05, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ostra::read_varint(in), 5u);
}

TEST(PrefixVarintTest, SignedOneDecodesToZero) {
    // Encoding 1 is the sign bit with a zero magnitude, and it reads as plain 0.
    std::istringstream in(text_of({0x01}));
    EXPECT_EQ(ostra::read_zigzag_varint(in), 0);
}

TEST(PrefixVarintTest, Varint32KeepsLowBits) {
    // read_varint32 decodes the whole value and keeps only its low 32 bits, so 2^32 reads back as
    // 0.
    Bytes encoded = encode([](std::ostream& out) { ostra::write_varint(out, 4294967296u); });
    EXPECT_EQ(encoded, (Bytes{0xF0, 0xF0, 0xF7, 0xFB, 0x1D}));
    std::istringstream in(text_of(encoded));
    EXPECT_EQ(ostra::read_varint32(in), 0u);
}

TEST(PrefixVarintTest, RoundTripsFormBoundariesAndRandomValues) {
    std::vector<uint64_t> values;
    // Takes each power of two with its neighbours, so every bit length is crossed.
    for (int shift = 0; shift < 64; ++shift) {
        uint64_t power = uint64_t{1} << shift;
        values.insert(values.end(), {power - 1, power, power + 1});
    }
    // These are the first values of the multi-byte forms, each one the previous plus 2^7, 2^14 and
    // so on up to 2^56, with a neighbour on either side.
    for (uint64_t b : {128ull, 16512ull, 2113664ull, 270549120ull, 34630287488ull,
                       4432676798592ull, 567382630219904ull, 72624976668147840ull})
        values.insert(values.end(), {b - 1, b, b + 1});
    std::mt19937_64 random(12345);
    // Shifting by a random amount spreads the values over every encoded length, instead of leaving
    // most of them in the nine-byte form.
    for (int i = 0; i < 2000; ++i) values.push_back(random() >> (random() % 64));
    values.push_back(std::numeric_limits<uint64_t>::max());

    std::stringstream stream;
    // Unsigned and signed encodings alternate in one stream, so each read must stop exactly at the
    // end of its own encoding.
    for (uint64_t v : values) {
        ostra::write_varint(stream, v);
        ostra::write_zigzag_varint(stream, static_cast<int64_t>(v));
    }
    for (uint64_t v : values) {
        ASSERT_EQ(ostra::read_varint(stream), v);
        int64_t s = static_cast<int64_t>(v);
        // v = 2^63 casts to int64_min, which comes back as int64_min+1, as in the signed table.
        ASSERT_EQ(ostra::read_zigzag_varint(stream), s == int64_min ? int64_min + 1 : s);
    }
    EXPECT_EQ(stream.peek(), std::char_traits<char>::eof());
}

TEST(PrefixVarintTest, StringsCarryTheirLength) {
    // The length is written first as a varint, so an empty string is the single byte 0.
    EXPECT_EQ(encode([](std::ostream& out) { ostra::write_length_prefixed_string(out, ""); }),
              Bytes{0x00});
    std::string text(200, 'x');
    Bytes encoded =
        encode([&](std::ostream& out) { ostra::write_length_prefixed_string(out, text); });
    ASSERT_EQ(encoded.size(), 202u);
    // Length 200 takes the two-byte form: 200-128=72, its low six bits 8 with the prefix give
    // 0x88, and 72>>6=1.
    EXPECT_EQ(encoded[0], 0x88);
    EXPECT_EQ(encoded[1], 0x01);
    Bytes b128 = encode([](std::ostream& out) {
        ostra::write_length_prefixed_bytes(out, std::vector<uint8_t>(128, 7));
    });
    // 128 is the first two-byte length, so it stores 0 above the start of that form.
    EXPECT_EQ(b128[0], 0x80);
    EXPECT_EQ(b128[1], 0x00);

    std::istringstream in(text_of(encoded));
    EXPECT_EQ(ostra::read_length_prefixed_string(in), text);
}

TEST(PrefixVarintTest, TruncatedInputFailsTheStream) {
    // Each input ends early: it is empty, a two-byte prefix alone, an eight-byte prefix with two
    // of its seven bytes, or a nine-byte prefix with three of its eight.
    for (const Bytes& input : {Bytes{}, Bytes{0x80}, Bytes{0xFE, 0, 0}, Bytes{0xFF, 1, 2, 3}}) {
        std::istringstream in(text_of(input));
        ostra::read_varint(in);
        EXPECT_TRUE(in.fail());
        EXPECT_TRUE(in.eof());
    }
    // A stream that has failed stays as it is: nothing more is read.
    std::istringstream in(text_of(Bytes{5, 6}));
    in.setstate(std::ios::failbit);
    // Given a failed stream, the reader returns 0 and consumes nothing, so after clear the byte 5
    // is still first.
    EXPECT_EQ(ostra::read_varint(in), 0u);
    in.clear();
    EXPECT_EQ(ostra::read_varint(in), 5u);
}

TEST(PrefixVarintTest, WritersLeaveTheStatesOfStandardWrites) {
    // Nothing is written to a stream that is not good; a bad one also becomes failed.
    std::ostringstream failed;
    failed.setstate(std::ios::failbit);
    ostra::write_varint(failed, 300);
    EXPECT_EQ(failed.str(), "");
    EXPECT_FALSE(failed.bad());
    std::ostringstream bad;
    bad.setstate(std::ios::badbit);
    ostra::write_varint(bad, 1);
    EXPECT_TRUE(bad.fail());
    EXPECT_EQ(bad.str(), "");
    // A buffer that takes no byte makes the stream bad.
    struct Refusing : std::streambuf {
    } refusing;
    std::ostream out(&refusing);
    ostra::write_varint(out, 1);
    EXPECT_TRUE(out.bad());
}

TEST(PrefixVarintTest, DamagedStringLengthReadsOnlyWhatIsThere) {
    // Length 4294967295 followed by three bytes: no 4 GB buffer, a failed stream.
    Bytes input{0xF7, 0xEF, 0xF7, 0xFB, 0x1D, 'a', 'b', 'c'};
    std::istringstream in(text_of(input));
    std::string text = ostra::read_length_prefixed_string(in);
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(text, "abc");
}
