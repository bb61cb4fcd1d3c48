#include "layout/stream.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/cpp/layout/layout_test_support.hpp"
#include "tests/cpp/temporary_path.hpp"

namespace {

using ostra::ErrorHandler;
using namespace ostra::layout;
using layout_test::MemoryInputStream;

std::string temp_path(const std::string& name) {
    return ostra_test::temporary_path(std::string("stream_test_").append(name));
}

TEST(InputStreamTest, ReadExactOfZeroBytesLeavesSourceUntouched) {
    MemoryInputStream stream({1, 2, 3});
    ErrorHandler error;
    EXPECT_TRUE(stream.read_exact(nullptr, 0, error, "item"));
    EXPECT_EQ(stream.raw_reads, 0);
    EXPECT_EQ(stream.position(), 0u);
}

TEST(InputStreamTest, ReadExactCollectsShortReads) {
    MemoryInputStream stream({1, 2, 3, 4, 5}, 2);
    ErrorHandler error;
    uint8_t buffer[5];
    ASSERT_TRUE(stream.read_exact(buffer, 5, error, "item"));
    EXPECT_EQ(buffer[4], 5);
    EXPECT_EQ(stream.position(), 5u);
}

TEST(InputStreamTest, TruncationIsReportedAtTheStartOfTheItem) {
    MemoryInputStream stream({1, 2, 3, 4, 5, 6});
    ErrorHandler error;
    uint8_t buffer[8];
    ASSERT_TRUE(stream.read_exact(buffer, 4, error, "first"));
    EXPECT_FALSE(stream.read_exact(buffer, 4, error, "GDSII record header"));
    EXPECT_EQ(error.level, 2);
    EXPECT_EQ(error.message, "GDSII record header at byte 4: truncated input");
    EXPECT_EQ(stream.position(), 6u);
}

TEST(InputStreamTest, PeekedBytesAreDeliveredFirstWithoutMovingThePosition) {
    MemoryInputStream stream({10, 20, 30, 40});
    ErrorHandler error;
    uint64_t delivered = 0;
    ASSERT_TRUE(stream.peek_more(3, delivered, error));
    EXPECT_EQ(delivered, 3u);
    EXPECT_EQ(stream.position(), 0u);
    uint8_t buffer[4];
    ASSERT_TRUE(stream.read_some(buffer, 4, delivered, error));
    EXPECT_EQ(delivered, 4u);
    EXPECT_EQ(buffer[0], 10);
    EXPECT_EQ(buffer[3], 40);
    EXPECT_EQ(stream.position(), 4u);
    EXPECT_EQ(stream.lookahead_size(), 0u);
}

TEST(InputStreamTest, FirstErrorWins) {
    MemoryInputStream stream({});
    ErrorHandler error;
    uint8_t buffer[2];
    EXPECT_FALSE(stream.read_exact(buffer, 2, error, "first"));
    EXPECT_FALSE(stream.read_exact(buffer, 2, error, "second"));
    EXPECT_EQ(error.message, "first at byte 0: truncated input");
}

TEST(FileInputStreamTest, MissingFileReportsSystemErrorAtByteZero) {
    std::string path = temp_path("missing_file.gds");
    std::filesystem::remove(path);
    ErrorHandler error;
    FileInputStream stream(path, error);
    EXPECT_FALSE(stream.is_open());
    EXPECT_EQ(error.message, "layout file " + path + " at byte 0: No such file or directory");

    ErrorHandler second;
    uint8_t buffer[1];
    uint64_t delivered = 0;
    EXPECT_FALSE(stream.read(buffer, 1, delivered, second));
    EXPECT_EQ(second.message, "layout file " + path + " at byte 0: file is not open");
}

TEST(FileInputStreamTest, ReadsAFileToItsEnd) {
    std::string path = temp_path("three_bytes.bin");
    std::ofstream(path, std::ios::binary) << "abc";
    ErrorHandler error;
    FileInputStream stream(path, error);
    ASSERT_TRUE(stream.is_open());
    uint8_t buffer[8];
    uint64_t delivered = 0;
    ASSERT_TRUE(stream.read_some(buffer, 8, delivered, error));
    EXPECT_EQ(delivered, 3u);
    ASSERT_TRUE(stream.read_some(buffer, 8, delivered, error));
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(error.level, 0);
    std::filesystem::remove(path);
}

TEST(OutputStreamTest, MemoryStreamCountsWrittenBytes) {
    MemoryOutputStream stream;
    ErrorHandler error;
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_TRUE(stream.write_counted(bytes, 0, error, "nothing"));
    EXPECT_EQ(stream.byte_count, 0u);
    EXPECT_TRUE(stream.write_counted(bytes, 3, error, "three"));
    EXPECT_EQ(stream.byte_count, 3u);
    EXPECT_EQ(stream.bytes.size(), 3u);
    EXPECT_TRUE(stream.flush(error));
    EXPECT_EQ(error.level, 0);
}

TEST(OutputStreamTest, FileStreamWritesAndReportsOpenFailures) {
    std::string path = temp_path("written.bin");
    {
        ErrorHandler error;
        FileOutputStream stream(path, error);
        ASSERT_TRUE(stream.is_open());
        const uint8_t bytes[2] = {7, 8};
        EXPECT_TRUE(stream.write_counted(bytes, 2, error, "payload"));
        EXPECT_TRUE(stream.flush(error));
    }
    EXPECT_EQ(std::filesystem::file_size(path), 2u);
    std::filesystem::remove(path);

    ErrorHandler error;
    FileOutputStream stream("/nonexistent-dir/x.gds", error);
    EXPECT_FALSE(stream.is_open());
    EXPECT_EQ(error.message,
              "layout file /nonexistent-dir/x.gds at byte 0: No such file or directory");
}

TEST(OutputStreamTest, FailedWriteNamesTheContextAndTheCountBeforeIt) {
    ErrorHandler error;
    FileOutputStream stream("/dev/full", error);
    ASSERT_TRUE(stream.is_open());
    std::vector<uint8_t> bytes(1 << 16, 1);
    // The C library buffers; the failure shows at the write that overflows its buffer or at flush.
    bool ok = stream.write_counted(bytes.data(), bytes.size(), error, "GDSII library") &&
              stream.flush(error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.level, 2);
    EXPECT_NE(error.message.find("at byte 0: "), std::string::npos) << error.message;
}

}  // namespace
