/*
 * Checks the byte layout of the fixed vtz header, and checks that the config section round trips
 * and refuses input that is cut short.
 */
#include "core/codec/vtz_format.hpp"

#include <gtest/gtest.h>

#include <cstring>

TEST(VtzHeaderTest, EncodesFieldsLittleEndian) {
    ostra::VtzHeader header;
    header.stream_size = 0x0102030405060708u;
    header.trailer_offset = 26;
    auto bytes = ostra::encode_vtz_header(header);
    // The magic takes bytes 0 to 7, and version 7 sits at byte 8 with a zero byte after it. The
    // stream size fills bytes 10 to 17 low byte first, so 0x08 leads and 0x01 ends it, and the
    // trailer offset starts at byte 18.
    EXPECT_EQ(std::memcmp(bytes.data(), "ZAKOVTZ\0", 8), 0);
    EXPECT_EQ(bytes[8], 7);
    EXPECT_EQ(bytes[9], 0);
    EXPECT_EQ(bytes[10], 0x08);
    EXPECT_EQ(bytes[17], 0x01);
    EXPECT_EQ(bytes[18], 26);
    auto decoded = ostra::decode_vtz_header(bytes);
    EXPECT_EQ(decoded.magic, ostra::vtz_magic);
    EXPECT_EQ(decoded.version, 7);
    EXPECT_EQ(decoded.stream_size, header.stream_size);
    EXPECT_EQ(decoded.trailer_offset, 26u);
}

TEST(ConfigSectionTest, RoundTripsAndRefusesShortInput) {
    ostra::ConfigSection section{-4, 500, 12.5, 300, 0, 0};
    std::string bytes = ostra::encode_config_section(section);
    // grid 08 (negative 4), tolerance 81 03, 8 double bytes, three locations.
    EXPECT_EQ(bytes.size(), 1u + 2u + 8u + 2u + 1u + 1u);
    ostra::ConfigSection decoded;
    ASSERT_TRUE(ostra::decode_config_section(bytes, decoded));
    EXPECT_EQ(decoded.grid, -4);
    EXPECT_EQ(decoded.tolerance, 500);
    EXPECT_EQ(decoded.mesh_refinement, 12.5);
    EXPECT_EQ(decoded.default_technology, 300u);
    EXPECT_EQ(decoded.default_time_steppers, 0u);
    EXPECT_EQ(decoded.default_kwargs, 0u);

    ostra::ConfigSection untouched;
    // Dropping the last byte makes the decode fail, and the output keeps its default grid of 100.
    EXPECT_FALSE(ostra::decode_config_section(bytes.substr(0, bytes.size() - 1), untouched));
    EXPECT_EQ(untouched.grid, 100);
}
