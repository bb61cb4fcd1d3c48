/*
 * Checks how layout input is classified from its first bytes and how the whole-file reader reacts.
 * detect_layout_format runs over an in-memory stream and must leave its position at 0 in every
 * case, so the reader that follows starts again from byte 0. read_layout_file runs on temporary
 * files with a RecordingSink, which shows three things: refused input produces no events, the
 * content and not the extension picks the reader, and open failures carry the system error text.
 */
#include "layout/layout_format.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/cpp/layout/layout_test_support.hpp"
#include "tests/cpp/temporary_path.hpp"
#include "tests/cpp/test_data.hpp"

namespace {

using ostra::ErrorHandler;
using namespace ostra::layout;
using layout_test::MemoryInputStream;

// One detection case: the input bytes, the expected format, and the text expected after "layout
// format at byte 0: " when detection fails (empty for the two that succeed).
struct DetectCase {
    std::vector<uint8_t> bytes;
    LayoutFormat format;
    const char* message;
};

// Copies the characters without a terminator, so text_bytes("%") is exactly one byte.
std::vector<uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(LayoutFormatTest, DetectsFromTheFirstBytes) {
    // Prefixes behave differently: the 12-byte "%SEMI-OASIS\r" and even "%" report a truncated
    // OASIS magic, while the first three bytes of the GDSII case, or a lone 0x1F, only report an
    // unrecognized signature.
    const DetectCase cases[] = {
        {{0x00, 0x06, 0x00, 0x02, 0x02, 0x58}, LayoutFormat::gdsii, ""},
        {text_bytes("%SEMI-OASIS\r\n1.0"), LayoutFormat::oasis, ""},
        {{0x1F, 0x8B, 0x08, 0x00}, LayoutFormat::unknown, "gzip input is not supported yet"},
        {{}, LayoutFormat::unknown, "unrecognized content signature"},
        {text_bytes("%SEMI-OASIS\r"), LayoutFormat::unknown, "truncated OASIS magic"},
        {text_bytes("%"), LayoutFormat::unknown, "truncated OASIS magic"},
        {{0x00, 0x06, 0x00}, LayoutFormat::unknown, "unrecognized content signature"},
        {{0x1F}, LayoutFormat::unknown, "unrecognized content signature"},
        {text_bytes("hello, world!"), LayoutFormat::unknown, "unrecognized content signature"},
    };
    for (const DetectCase& c : cases) {
        // Deliver one byte at a time: detection must keep asking until it has 13 bytes.
        MemoryInputStream stream(c.bytes, 1);
        ErrorHandler error;
        LayoutFormat format = LayoutFormat::unknown;
        bool ok = detect_layout_format(stream, format, error);
        SCOPED_TRACE(c.message);
        // Success is expected exactly for the two cases whose format is not unknown.
        EXPECT_EQ(ok, c.format != LayoutFormat::unknown);
        EXPECT_EQ(format, c.format);
        // Whether or not detection succeeds, the bytes it inspected must not count as consumed.
        EXPECT_EQ(stream.position(), 0u);
        if (!ok) {
            EXPECT_EQ(error.message, std::string("layout format at byte 0: ") + c.message);
        }
    }
}

TEST(LayoutFormatTest, DetectedBytesAreReadAgainByTheReader) {
    MemoryInputStream stream({0x00, 0x06, 0x00, 0x02, 0x02, 0x58, 0x00, 0x04}, 3);
    ErrorHandler error;
    LayoutFormat format = LayoutFormat::unknown;
    ASSERT_TRUE(detect_layout_format(stream, format, error));
    uint8_t header[4];
    ASSERT_TRUE(stream.read_exact(header, 4, error, "GDSII record header"));
    EXPECT_EQ(header[1], 0x06);
    EXPECT_EQ(stream.position(), 4u);
}

// A gzip file is rejected before any record reaches the sink, even though its name ends in .gds.
TEST(LayoutFormatTest, GzipFileIsRefusedAtByteZero) {
    std::string path = ostra_test::temporary_path("gzip_input.gds");
    // The length argument is needed because the literal holds zero bytes, and constructing from
    // the bare char pointer would stop at the first of them after three bytes.
    std::ofstream(path, std::ios::binary) << std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8);
    ErrorHandler error;
    layout_test::RecordingSink sink(error);
    std::shared_ptr<ostra::Properties> properties;
    EXPECT_FALSE(read_layout_file(path, sink, properties, error));
    EXPECT_EQ(error.message, "layout format at byte 0: gzip input is not supported yet");
    EXPECT_TRUE(sink.events.empty());
    std::filesystem::remove(path);
}

// GDSII content saved under an .oas name still loads and produces events.
TEST(LayoutFormatTest, ContentDecidesNotTheName) {
    std::string path = ostra_test::temporary_path("named.oas");
    std::filesystem::copy_file(ostra_test::test_data_path("gdsii/basic.gds"), path,
                               std::filesystem::copy_options::overwrite_existing);
    ErrorHandler error;
    layout_test::RecordingSink sink(error);
    std::shared_ptr<ostra::Properties> properties;
    EXPECT_TRUE(read_layout_file(path, sink, properties, error)) << error.message;
    EXPECT_FALSE(sink.events.empty());
    std::filesystem::remove(path);
}

// The message holds the path and the byte offset, followed by the system error text for a missing
// file.
TEST(LayoutFormatTest, MissingFileFailsWithTheSystemText) {
    ErrorHandler error;
    layout_test::RecordingSink sink(error);
    std::shared_ptr<ostra::Properties> properties;
    EXPECT_FALSE(read_layout_file("/nonexistent/layout.gds", sink, properties, error));
    EXPECT_EQ(error.message,
              "layout file /nonexistent/layout.gds at byte 0: No such file or directory");
}

}  // namespace
