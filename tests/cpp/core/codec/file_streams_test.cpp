/*
 * Exercises the file stream helpers. open_file_for_writing gives a stream that can seek back to
 * patch bytes and must be committed. open_file_for_reading gives a reader that can seek anywhere.
 * write_all pushes a whole buffer to a descriptor. Scratch files carry the process id, and each
 * test removes the ones it made.
 */
#include "core/codec/file_streams.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Files go in the system temporary folder, named with the process id and the test's name, so
// processes running at the same time don't clash.
std::filesystem::path scratch(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           ("file_streams_test_" + std::to_string(::getpid()) + "_" + name);
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FileStreamsTest, WritesPastTheBufferAndPatchesEarlierBytes) {
    const auto path = scratch("write");
    std::string expected;
    // The alphabet repeated. Its bytes 10 to 199999 are written in 1000-byte pieces from the same
    // offsets, so after the patch at offset 2 the file reads "01AB456789", then those bytes, the
    // large block of x and a final "!".
    for (int i = 0; i < 300000; ++i) expected += static_cast<char>('a' + i % 26);
    {
        auto out = ostra::open_file_for_writing(path.string());
        ASSERT_TRUE(out->good());
        out->write("0123456789", 10);
        EXPECT_EQ(out->tellp(), 10);
        // Small pieces, then one larger than the buffer.
        for (size_t at = 10; at < 200000; at += 1000) out->write(expected.data() + at, 1000);
        // 3 << 20 is 3 MiB, the piece taken to be larger than the writer's buffer.
        const std::string large(3 << 20, 'x');
        out->write(large.data(), static_cast<std::streamsize>(large.size()));
        // 200010 bytes came before it: the 10-byte head plus 200 pieces of 1000.
        EXPECT_EQ(out->tellp(), static_cast<std::streamoff>(200010 + large.size()));
        out->seekp(2);
        out->write("AB", 2);
        EXPECT_EQ(out->tellp(), 4);
        // Seeking to the end after the patch puts the "!" after the large block, not after the
        // patched bytes.
        out->seekp(0, std::ios::end);
        out->put('!');
        out->flush();
        EXPECT_TRUE(out->good());
        EXPECT_TRUE(out->commit());
        expected = "01AB456789" + expected.substr(10, 200000) + large + "!";
    }
    EXPECT_EQ(file_bytes(path), expected);

    // Reading takes the file as it is, with seeks anywhere.
    auto in = ostra::open_file_for_reading(path.string());
    ASSERT_TRUE(in->good());
    char bytes[4] = {};
    in->seekg(static_cast<std::streamoff>(expected.size() - 2));
    in->read(bytes, 2);
    EXPECT_EQ(std::string(bytes, 2), "x!");
    in->seekg(1);
    in->read(bytes, 4);
    EXPECT_EQ(std::string(bytes, 4), "1AB4");
    EXPECT_EQ(in->tellg(), 5);
    in->seekg(0, std::ios::end);
    EXPECT_EQ(in->tellg(), static_cast<std::streamoff>(expected.size()));
    EXPECT_FALSE(in->get(bytes[0]));
    // Every byte of a file larger than a large page comes back.
    in->clear();
    in->seekg(0);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*in), {}), expected);
    std::filesystem::remove(path);
}

TEST(FileStreamsTest, UnopenableFilesGiveFailedStreams) {
    const auto missing = scratch("missing") / "file";
    EXPECT_TRUE(ostra::open_file_for_writing(missing.string())->fail());
    EXPECT_TRUE(ostra::open_file_for_reading(missing.string())->fail());
    // A directory opens but cannot be read.
    const std::string directory = std::filesystem::temp_directory_path().string();
    EXPECT_TRUE(ostra::open_file_for_reading(directory)->fail());
    const auto empty = scratch("empty");
    { std::ofstream touch(empty); }
    // An empty file gives a good stream whose first get() returns end of file.
    auto in = ostra::open_file_for_reading(empty.string());
    EXPECT_TRUE(in->good());
    EXPECT_EQ(in->get(), std::char_traits<char>::eof());
    std::filesystem::remove(empty);
}

TEST(FileStreamsTest, WriteAllWritesEveryByteOrFails) {
    const auto path = scratch("write_all");
    std::string bytes(5 << 20, '\0');
    // 5 MiB of varied bytes, so a write that lost or repeated a chunk would show in the
    // comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 >> 5);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ostra::write_all(fd, bytes.data(), bytes.size()));
    EXPECT_TRUE(ostra::write_all(fd, "tail", 4));
    ::close(fd);
    EXPECT_EQ(file_bytes(path), bytes + "tail");
    // A descriptor open for reading only, and none at all.
    const int read_only = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(read_only, 0);
    // A descriptor open only for reading, or -1, makes write_all return false.
    EXPECT_FALSE(ostra::write_all(read_only, "x", 1));
    ::close(read_only);
    EXPECT_FALSE(ostra::write_all(-1, "x", 1));
    std::filesystem::remove(path);
}

}  // namespace
