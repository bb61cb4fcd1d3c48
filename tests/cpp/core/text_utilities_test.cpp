/*
 * Checks the string helpers: XML escaping, Base64 encoding and lenient decoding, and recognising
 * OASIS files by their extension or by the header at the start of the file.
 */
#include "core/text_utilities.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(TextUtilitiesTest, XmlEscape) {
    // All five XML special characters become entities.
    EXPECT_EQ(ostra::xml_escape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
    // The length 11 is given because the literal holds a NUL, which would end a C string; NUL and
    // vertical tab are dropped, while tab, newline and carriage return stay.
    EXPECT_EQ(ostra::xml_escape(std::string("a\0b\vc\td\ne\rf", 11)), "abc\td\ne\rf");
    // These bytes pass through with no escaping.
    EXPECT_EQ(ostra::xml_escape("\xC3\xA9\x7F"), "\xC3\xA9\x7F");
}

TEST(TextUtilitiesTest, Base64Encode) {
    struct Case {
        const char* bytes;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFF\xFE", "//4="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ostra::base64_encode(c.bytes), c.text);
        // Each case is checked both ways, so decoding inverts encoding for 0 to 6 bytes and for
        // bytes above 0x7F.
        EXPECT_EQ(ostra::base64_decode(c.text), c.bytes);
    }
}

TEST(TextUtilitiesTest, Base64DecodeEdgeCases) {
    EXPECT_EQ(ostra::base64_decode("Zm9vY"), "");                   // length 4k + 1
    EXPECT_EQ(ostra::base64_decode("Zm9 v"), "");                   // character below '+'
    EXPECT_EQ(ostra::base64_decode("Zm9|"), "");                    // character above '{'
    EXPECT_EQ(ostra::base64_decode("Zm8"), "fo");                   // unpadded
    EXPECT_EQ(ostra::base64_decode("Zm8=="), "fo");                 // surplus padding
    // ':' lies in the accepted range but is not a Base64 letter, and it decodes as 0 like 'A',
    // giving three zero bytes.
    EXPECT_EQ(ostra::base64_decode("A:AA"), std::string(3, '\0'));  // ':' counts as 0
}

TEST(TextUtilitiesTest, OasisFileByName) {
    struct Case {
        const char* name;
        bool oasis;
    };
    // Only an all-lower or all-upper extension counts, and the dot is required: ".oas" passes but
    // "oas" does not.
    const std::vector<Case> cases = {
        {"chip.oas", true},  {"chip.OAS", true},  {"chip.oasis", true}, {"chip.OASIS", true},
        {".oas", true},      {"chip.Oas", false}, {"chip.oaS", false},  {"oas", false},
        {"chip.gds", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ostra::is_oasis_file(c.name, false), c.oasis) << c.name;
}

TEST(TextUtilitiesTest, OasisFileByContent) {
    const std::string good = testing::TempDir() + "core_oasis_magic.bin";
    const std::string short_file = testing::TempDir() + "core_oasis_short.bin";
    std::ofstream(good, std::ios::binary) << "%SEMI-OASIS\r\n1.0";
    std::ofstream(short_file, std::ios::binary) << "%SEMI-OASIS\r";
    EXPECT_TRUE(ostra::is_oasis_file(good, true));
    // A file cut off after the carriage return is too short to match, and a missing file gives
    // false rather than an error.
    EXPECT_FALSE(ostra::is_oasis_file(short_file, true));
    EXPECT_FALSE(ostra::is_oasis_file(testing::TempDir() + "core_missing.oas", true));
    std::remove(good.c_str());
    std::remove(short_file.c_str());
}

}  // namespace
