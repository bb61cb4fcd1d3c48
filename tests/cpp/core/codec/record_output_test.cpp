/*
 * Checks that RecordOutput, an output stream over its own growing buffer, keeps every byte
 * written. It also checks that restart leaves it empty and good, and that it reports its position
 * but refuses seeks.
 */
#include "core/codec/record_output.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/codec/prefix_varint.hpp"

namespace {

TEST(RecordOutputTest, GrowsKeepsItsBytesAndRestartsEmpty) {
    ostra::RecordOutput out;
    std::string expected;
    // Single bytes mixed with pieces of 0 to 96 bytes add up to a few hundred thousand bytes,
    // which forces the buffer to grow many times.
    for (int i = 0; i < 5000; ++i) {
        out.put(static_cast<char>(i));
        expected += static_cast<char>(i);
        const std::string piece(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26));
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        expected += piece;
    }
    ASSERT_TRUE(out.good());
    EXPECT_EQ(out.tellp(), static_cast<std::streamoff>(expected.size()));
    EXPECT_EQ(std::string(out.data(), out.size()), expected);

    out.setstate(std::ios::badbit);
    // restart clears a bad state as well as the bytes.
    out.restart();
    EXPECT_TRUE(out.good());
    EXPECT_EQ(out.size(), 0u);
    // Writing through RecordOutput must give the same bytes as writing to a standard
    // ostringstream.
    ostra::write_varint(out, 300);
    std::ostringstream plain;
    ostra::write_varint(plain, 300);
    EXPECT_EQ(std::string(out.data(), out.size()), plain.str());
    // Only the position can be asked for.
    EXPECT_EQ(out.tellp(), static_cast<std::streamoff>(plain.str().size()));
    out.seekp(0);
    EXPECT_TRUE(out.fail());
}

}  // namespace
