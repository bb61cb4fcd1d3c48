/*
 * Tests the spill file layer, starting with how records lie on disk: little-endian 64-bit words in
 * field order without padding. Every stream gets a 256 KiB buffer. Files opened in a directory are
 * counted by open_named_spill_files, get distinct names matching a pattern and mode 0600, and are
 * deleted when their SpillFile goes away; files opened with an empty directory are not counted.
 * Failures return null or false: a missing directory keeps ENOENT in errno, and copy and write
 * failures report messages prefixed by the caller's context.
 */
#include "layout/spill_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <regex>

#include <stdio_ext.h>
#include <sys/stat.h>

#include "spill_test_support.hpp"

namespace {

using layout_test::records_of;
using layout_test::spill_file_of;
using layout_test::SpillDirectory;
using ostra::ErrorHandler;
using ostra::layout::OriginRecord;
using ostra::layout::RowRunRecord;
using ostra::layout::SpillFile;
using ostra::layout::SpillRecord;

// The bytes of one record as it lies in its file.
template <typename Record>
std::vector<uint8_t> file_bytes(const Record& record) {
    // spill_file_of leaves the file at its end, so it is rewound before reading.
    SpillFile file = spill_file_of(std::vector<Record>{record});
    std::rewind(file.get());
    // 64 bytes is more than the largest record here, four words; the resize keeps only what fread
    // actually returned.
    std::vector<uint8_t> bytes(64);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
    return bytes;
}

// Each word goes out low byte first, so 0x0102030405060708 becomes 08 07 06 05 04 03 02 01.
std::vector<uint8_t> little_endian(std::vector<uint64_t> words) {
    std::vector<uint8_t> bytes;
    for (uint64_t word : words)
        for (int shift = 0; shift < 64; shift += 8) bytes.push_back(uint8_t(word >> shift));
    return bytes;
}

TEST(SpillRecord, RecordsAreLittleEndianWordsWithoutPadding) {
    constexpr int64_t low = std::numeric_limits<int64_t>::min();
    // Negative fields show as two's complement: -1 is all ones, and the lowest int64_t is only the
    // top bit.
    EXPECT_EQ(file_bytes(SpillRecord{7, -1, low}),
              little_endian({7, ~uint64_t(0), uint64_t(1) << 63}));
    EXPECT_EQ(file_bytes(OriginRecord{0x0102030405060708, -2}),
              little_endian({0x0102030405060708, ~uint64_t(1)}));
    // RowRunRecord fields are start, row, step and count, and the file keeps that order.
    EXPECT_EQ(file_bytes(RowRunRecord{-5, 6, 1, 2}),
              little_endian({uint64_t(-5), 6, 1, 2}));
}

TEST(SpillFile, StreamsBufferAQuarterMebibyte) {
    SpillDirectory directory;
    for (const std::string& where : {std::string(), directory.path}) {
        SpillFile file(ostra::layout::open_spill_file(where));
        ASSERT_TRUE(file) << where;
        // __fbufsize from glibc's stdio_ext.h reports the stream buffer size, expected to be 1 <<
        // 18 bytes for named and anonymous files alike.
        EXPECT_EQ(__fbufsize(file.get()), std::size_t(1) << 18) << where;
    }
}

TEST(SpillFile, NamedFileIsRemovedWhenClosed) {
    SpillDirectory directory;
    // The counter is process-wide, so the test compares against its value from before rather than
    // against zero.
    const uint64_t open_before = ostra::layout::open_named_spill_files();
    std::string name;
    {
        SpillFile first(ostra::layout::open_spill_file(directory.path));
        SpillFile second(ostra::layout::open_spill_file(directory.path));
        ASSERT_TRUE(first && second);
        EXPECT_EQ(ostra::layout::open_named_spill_files(), open_before + 2);
        const auto names = directory.files();
        ASSERT_EQ(names.size(), 2u);
        EXPECT_NE(names[0], names[1]);
        for (const std::string& found : names)
            EXPECT_TRUE(std::regex_match(found, std::regex("veltrane_[0-9]+_[0-9]+\\.tmp")))
                << found;
        // Read and write, starting empty.
        EXPECT_TRUE(ostra::layout::write_spill_record(first.get(), OriginRecord{1, 2}));
        // C stdio needs a positioning call between writing and reading on one stream; rewind also
        // returns to the single record.
        std::rewind(first.get());
        EXPECT_EQ(records_of<OriginRecord>(first.get()).size(), 1u);
    }
    // Leaving the scope destroyed both holders, which must delete both files and bring the counter
    // back.
    EXPECT_TRUE(directory.files().empty());
    EXPECT_EQ(ostra::layout::open_named_spill_files(), open_before);
}

TEST(SpillFile, NamedFilesAreReadableByTheOwnerOnly) {
    SpillDirectory directory;
    const mode_t mask = ::umask(0);  // even a permissive umask gives no access to others
    SpillFile file(ostra::layout::open_spill_file(directory.path));
    ::umask(mask);
    // The mask was restored just after opening, so 0600 must come from the mode the file was
    // created with.
    ASSERT_TRUE(file);
    const auto names = directory.files();
    ASSERT_EQ(names.size(), 1u);
    struct stat status {};
    ASSERT_EQ(::stat((directory.path + "/" + names[0]).c_str(), &status), 0);
    // The 0777 mask drops the file type bits and keeps only the permissions.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(SpillFile, AnonymousFilesAreNotRegistered) {
    const uint64_t open_before = ostra::layout::open_named_spill_files();
    SpillFile file(ostra::layout::open_spill_file(""));
    ASSERT_TRUE(file);
    EXPECT_EQ(ostra::layout::open_named_spill_files(), open_before);
    // Closing a null stream is exercised here and must not fail the test.
    ostra::layout::close_spill_file(nullptr);
}

TEST(SpillFile, MissingDirectoryGivesNoFileAndLeavesErrno) {
    // errno is cleared first, so the check sees the value left by the failed open itself.
    errno = 0;
    EXPECT_EQ(ostra::layout::open_spill_file("/nonexistent-spill-directory/deeper"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(SpillFile, CopyMovesWholeChunksAndReportsShortSources) {
    std::vector<OriginRecord> records;
    // x runs from 0 to 4096 and y is its negation, so the last record copied must be (4096,
    // -4096).
    for (int64_t i = 0; i < 4097; ++i) records.push_back({i, -i});
    SpillFile source = spill_file_of(records);
    SpillFile destination(ostra::layout::open_spill_file(""));
    std::rewind(source.get());
    ErrorHandler error;
    ASSERT_TRUE(ostra::layout::copy_spill_origins(source.get(), 4097, destination.get(), error,
                                                  "copy"));
    std::rewind(destination.get());
    const auto copied = records_of<OriginRecord>(destination.get());
    ASSERT_EQ(copied.size(), 4097u);
    EXPECT_EQ(copied.back().x, 4096);
    EXPECT_EQ(copied.back().y, -4096);

    std::rewind(source.get());
    // Asking for one record more than the source holds must fail, with the context string prefixed
    // to the message.
    EXPECT_FALSE(ostra::layout::copy_spill_origins(source.get(), 4098, destination.get(), error,
                                                   "compact leftovers"));
    EXPECT_EQ(error.message, "compact leftovers: unable to copy temporary origins");
}

TEST(SpillFile, FailedWriteReportsWithItsContext) {
    // /dev/null opened only for reading makes the write fail.
    std::FILE* read_only = std::fopen("/dev/null", "rb");
    ASSERT_NE(read_only, nullptr);
    ErrorHandler error;
    EXPECT_FALSE(ostra::layout::write_spill_origin(read_only, 1, 2, error, "compact group"));
    EXPECT_EQ(error.message, "compact group: unable to write temporary origin");
    std::fclose(read_only);
}

}  // namespace
