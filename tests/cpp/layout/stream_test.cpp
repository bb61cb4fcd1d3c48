/*
 * Exercises the layout input and output streams through the ErrorHandler they report to. A memory
 * input stream checks read_exact, read_some and peek_more against its position, raw read count and
 * look-ahead size. ReadAheadStream adds fetching ahead, a record of released bytes and an injected
 * device failure. File streams are run against temporary files, a missing path, a missing
 * directory and /dev/full. Each failure message has the form "<context> at byte <offset>:
 * <reason>", and the tests expect level 2 for a failure and level 0 for success.
 */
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

// Adds a "stream_test_" prefix to the name, then passes it to the shared temporary-path helper.
std::string temp_path(const std::string& name) {
    return ostra_test::temporary_path(std::string("stream_test_").append(name));
}

// A null buffer is allowed when the count is 0, and zero raw_reads shows the call returns before
// it asks the source for anything.
TEST(InputStreamTest, ReadExactOfZeroBytesLeavesSourceUntouched) {
    MemoryInputStream stream({1, 2, 3});
    ErrorHandler error;
    EXPECT_TRUE(stream.read_exact(nullptr, 0, error, "item"));
    EXPECT_EQ(stream.raw_reads, 0);
    EXPECT_EQ(stream.position(), 0u);
}

// With 2 as the second constructor argument, read_exact must still fill all 5 bytes and move the
// position to 5. buffer[4] equal to 5 shows the last byte arrived.
TEST(InputStreamTest, ReadExactCollectsShortReads) {
    MemoryInputStream stream({1, 2, 3, 4, 5}, 2);
    ErrorHandler error;
    uint8_t buffer[5];
    ASSERT_TRUE(stream.read_exact(buffer, 5, error, "item"));
    EXPECT_EQ(buffer[4], 5);
    EXPECT_EQ(stream.position(), 5u);
}

// After 4 of the 6 bytes, a 4-byte read finds only 2 left. The message names byte 4, where the
// item began, but the position still moves to 6 because the 2 bytes that were there are consumed.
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

// peek_more fills the look-ahead with 3 bytes and leaves the position at 0. read_some of 4 then
// gives those 3 bytes first and one more from the source, in stream order, and empties the
// look-ahead.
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

// The source is empty, so both reads fail. The message stays that of the first failure, which
// shows a later error does not overwrite it.
TEST(InputStreamTest, FirstErrorWins) {
    MemoryInputStream stream({});
    ErrorHandler error;
    uint8_t buffer[2];
    EXPECT_FALSE(stream.read_exact(buffer, 2, error, "first"));
    EXPECT_FALSE(stream.read_exact(buffer, 2, error, "second"));
    EXPECT_EQ(error.message, "first at byte 0: truncated input");
}

// A memory source that fetches ahead, records what it releases, and can fail after a given
// number of bytes (delivering the bytes before the failure in the failing read).
class ReadAheadStream : public MemoryInputStream {
public:
    // fail_at defaults to UINT64_MAX, which keeps every read below the failure point, so only
    // tests that pass a value see a device failure.
    ReadAheadStream(std::vector<uint8_t> data, uint64_t ahead, uint64_t fail_at = UINT64_MAX)
        : MemoryInputStream(std::move(data)), fail_at(fail_at) {
        set_read_ahead(ahead);
    }

    bool read(uint8_t* buffer, uint64_t n, uint64_t& delivered, ErrorHandler& error) override {
        // A read that ends at or before fail_at goes straight to the memory source. For example,
        // with fail_at 70, a 64-byte read at offset 0 ends at 64 and succeeds.
        if (offset + n <= fail_at) return MemoryInputStream::read(buffer, n, delivered, error);
        // Otherwise only the bytes up to fail_at are delivered. The error is then reported at the
        // source's offset after them, which is 70 in the failure test below.
        MemoryInputStream::read(buffer, fail_at - offset, delivered, error);
        report_layout_error(error, offset, "source", "device failed");
        return false;
    }

    // Appends in call order, so a test can compare the result with a prefix of the data.
    void release(const uint8_t* bytes, uint64_t n) override {
        released.insert(released.end(), bytes, bytes + n);
    }

    using InputStream::release_consumed;

    // Source offset at which reads start to fail.
    uint64_t fail_at;
    // Every byte handed back through release, in the order it was released.
    std::vector<uint8_t> released;
};

// Byte i is i*13 mod 251, which is always below 256. The value changes from one index to the next,
// so a byte read from the wrong place usually shows up. For example, index 20 gives 260 mod 251 =
// 9.
std::vector<uint8_t> counting_bytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 13 % 251);
    return bytes;
}

TEST(InputStreamTest, ReadAheadServesSmallReadsFromFewRawReads) {
    const auto data = counting_bytes(1000);
    ReadAheadStream stream(data, 256);
    ErrorHandler error;
    for (size_t i = 0; i < data.size(); ++i) {
        uint8_t byte = 0;
        ASSERT_TRUE(stream.read_exact(&byte, 1, error, "byte"));
        ASSERT_EQ(byte, data[i]);
        ASSERT_EQ(stream.position(), i + 1);
    }
    // A read-ahead of 256 should cover 1000 one-byte reads with 4 raw reads: 256 + 256 + 256 +
    // 232.
    EXPECT_EQ(stream.raw_reads, 4);
    uint8_t more[2];
    // The look-ahead is used up at the end of the data, so this read fails at byte 1000, the first
    // byte it needs.
    EXPECT_FALSE(stream.read_exact(more, 2, error, "tail"));
    EXPECT_EQ(error.message, "tail at byte 1000: truncated input");
}

TEST(InputStreamTest, OnlyConsumedBytesAreReleasedInStreamOrder) {
    const auto data = counting_bytes(3000);
    ReadAheadStream stream(data, 256);
    ErrorHandler error;
    std::vector<uint8_t> out(2000);
    ASSERT_TRUE(stream.read_exact(out.data(), 10, error, "small"));
    // About 256 bytes may already have been fetched, but only the 10 consumed bytes are released.
    stream.release_consumed();
    EXPECT_EQ(stream.released, std::vector<uint8_t>(data.begin(), data.begin() + 10));
    // A large read goes past the look-ahead straight into the caller's buffer.
    ASSERT_TRUE(stream.read_exact(out.data(), 2000, error, "large"));
    uint64_t got = 0;
    // read_some may deliver fewer bytes than asked for. The position check of 2015 below relies on
    // all 5 arriving here.
    ASSERT_TRUE(stream.read_some(out.data(), 5, got, error));
    stream.release_consumed();
    // The released bytes are one contiguous prefix. This holds even though part of the data
    // bypassed the look-ahead.
    EXPECT_EQ(stream.released, std::vector<uint8_t>(data.begin(), data.begin() + 2015));
    EXPECT_EQ(stream.position(), 2015u);
}

// The read-ahead of 64 runs into the failure at 70 while it serves the first two reads. Those two
// reads ask for exactly 70 bytes, so the error must only appear for the third.
TEST(InputStreamTest, AReadAheadFailureWaitsUntilTheReaderReachesIt) {
    const auto data = counting_bytes(100);
    ReadAheadStream stream(data, 64, 70);
    ErrorHandler error;
    uint8_t buffer[70];
    ASSERT_TRUE(stream.read_exact(buffer, 30, error, "first"));
    ASSERT_TRUE(stream.read_exact(buffer, 40, error, "second"));
    EXPECT_EQ(error.level, 0);
    // buffer[39] holds the byte at offset 69, the last one delivered before the failure.
    EXPECT_EQ(buffer[39], data[69]);
    uint8_t byte = 0;
    EXPECT_FALSE(stream.read_exact(&byte, 1, error, "third"));
    EXPECT_EQ(error.message, "source at byte 70: device failed");
}

TEST(FileInputStreamTest, MissingFileReportsSystemErrorAtByteZero) {
    std::string path = temp_path("missing_file.gds");
    // Removed first so the path surely does not exist. The reason text is the C library's message
    // for a missing file.
    std::filesystem::remove(path);
    ErrorHandler error;
    FileInputStream stream(path, error);
    EXPECT_FALSE(stream.is_open());
    EXPECT_EQ(error.message, "layout file " + path + " at byte 0: No such file or directory");

    // A fresh handler is used so the open error does not hide the message of the failed read.
    ErrorHandler second;
    uint8_t buffer[1];
    uint64_t delivered = 0;
    EXPECT_FALSE(stream.read(buffer, 1, delivered, second));
    EXPECT_EQ(second.message, "layout file " + path + " at byte 0: file is not open");
}

TEST(FileInputStreamTest, ReadsAFileToItsEnd) {
    std::string path = temp_path("three_bytes.bin");
    // The temporary ofstream is destroyed at the end of the statement, which flushes and closes
    // "abc" before the read.
    std::ofstream(path, std::ios::binary) << "abc";
    ErrorHandler error;
    FileInputStream stream(path, error);
    ASSERT_TRUE(stream.is_open());
    uint8_t buffer[8];
    uint64_t delivered = 0;
    ASSERT_TRUE(stream.read_some(buffer, 8, delivered, error));
    EXPECT_EQ(delivered, 3u);
    ASSERT_TRUE(stream.read_some(buffer, 8, delivered, error));
    // Reaching the end of the file gives success with 0 bytes delivered, not an error.
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(error.level, 0);
    std::filesystem::remove(path);
}

TEST(OutputStreamTest, MemoryStreamCountsWrittenBytes) {
    MemoryOutputStream stream;
    ErrorHandler error;
    const uint8_t bytes[3] = {1, 2, 3};
    // A zero-length write succeeds and leaves byte_count unchanged.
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
        EXPECT_TRUE(stream.commit(error));
    }
    // After commit, the file at the path holds exactly the 2 committed bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 2u);
    {
        // Without a commit the file at the path stays as it was.
        ErrorHandler error;
        FileOutputStream stream(path, error);
        const uint8_t bytes[3] = {1, 2, 3};
        EXPECT_TRUE(stream.write_counted(bytes, 3, error, "payload"));
        EXPECT_TRUE(stream.flush(error));
    }
    // The uncommitted 3-byte write was also flushed, yet the file still holds 2 bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 2u);
    std::filesystem::remove(path);

    ErrorHandler error;
    // The open fails because the parent directory is missing. The error is reported at byte 0
    // under the "layout file" context.
    FileOutputStream stream("/nonexistent-dir/x.gds", error);
    EXPECT_FALSE(stream.is_open());
    EXPECT_EQ(error.message,
              "layout file /nonexistent-dir/x.gds at byte 0: No such file or directory");
}

// Writes to /dev/full fail for lack of space. The && runs flush only if the write succeeded, so
// the first failure, from whichever call, is the one reported.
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
    // Nothing was counted before this write, so the message must report byte 0. The whole message
    // is printed if the check fails.
    EXPECT_NE(error.message.find("at byte 0: "), std::string::npos) << error.message;
}

}  // namespace
