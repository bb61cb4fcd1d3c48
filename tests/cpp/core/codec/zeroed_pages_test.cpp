/*
 * Checks that ZeroedPages hands out zero-filled blocks, with a non-null pointer even for zero
 * bytes, and that a move transfers the block itself. Also checks that FillAllocator works as a
 * vector's allocator.
 */
#include "core/codec/zeroed_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using ostra::FillAllocator;
using ostra::ZeroedPages;

TEST(ZeroedPagesTest, SmallAndLargeBlocksStartZeroed) {
    for (const size_t bytes : {size_t{0}, size_t{100}, size_t{3} << 20}) {
        ZeroedPages pages(bytes);
        const auto* data = static_cast<const unsigned char*>(pages.data());
        ASSERT_NE(data, nullptr);
        // The stride samples bytes across the block without touching each one, so the last byte is
        // checked separately because the stride can step past it.
        for (size_t i = 0; i < bytes; i += 4093) EXPECT_EQ(data[i], 0) << bytes;
        if (bytes > 0) {
            EXPECT_EQ(data[bytes - 1], 0);
        }
        ZeroedPages moved(std::move(pages));
        // The moved-to object holds the same pointer, and the source is left null.
        EXPECT_EQ(moved.data(), data);
        EXPECT_EQ(pages.data(), nullptr);
    }
}

// Vectors keep their elements while they grow, shrink and are copied.
TEST(ZeroedPagesTest, VectorsGrowAcrossTheLargeBlockSize) {
    std::vector<uint64_t, FillAllocator<uint64_t>> values;
    // 600000 eight-byte elements, 4.8 MB in all, make the vector reallocate well into the
    // multi-megabyte sizes used above.
    for (uint64_t i = 0; i < 600000; ++i) values.push_back(i * 3);
    for (uint64_t i = 0; i < values.size(); i += 997) ASSERT_EQ(values[i], i * 3);
    values.resize(1000);
    values.shrink_to_fit();
    EXPECT_EQ(values.back(), 999u * 3);
    std::vector<uint64_t, FillAllocator<uint64_t>> copy(values);
    EXPECT_EQ(copy, values);
}

}  // namespace
