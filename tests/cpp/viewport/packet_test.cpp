/*
 * Checks the container that write_packet builds. It starts with a 28-byte header: the tag, bytes 1
 * and 0, the two small arguments, a u32 section count, the u64 generation and the u64 total size.
 * Then comes one 24-byte directory entry per section, then the section bodies back to back. Also
 * checks the little-endian append helpers and cell_anchor.
 */
#include "viewport/packet.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

uint64_t read_u64(const ostra::PacketBuffer& b, size_t at) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = v << 8 | b[at + k];
    return v;
}

uint32_t read_u32(const ostra::PacketBuffer& b, size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | b[at + k];
    return v;
}

TEST(PacketTest, EmptySectionListIsTheHeaderAlone) {
    for (uint64_t generation : {uint64_t(0), UINT64_MAX}) {
        ostra::ErrorHandler error;
        const ostra::PacketBuffer p = ostra::write_packet(2, 5, generation, {}, error);
        ASSERT_EQ(p.size(), 28u);
        EXPECT_EQ(std::memcmp(p.data(), "VTLV", 4), 0);
        EXPECT_EQ(p[4], 1);
        EXPECT_EQ(p[5], 0);
        EXPECT_EQ(p[6], 2);
        EXPECT_EQ(p[7], 5);
        EXPECT_EQ(read_u32(p, 8), 0u);
        EXPECT_EQ(read_u64(p, 12), generation);
        EXPECT_EQ(read_u64(p, 20), 28u);
        EXPECT_EQ(error.level, 0);
    }
}

TEST(PacketTest, SectionOffsetsFollowEachOther) {
    const ostra::PacketBuffer a(10, 0xaa), b, c(5, 0xcc);
    ostra::ErrorHandler error;
    const ostra::PacketBuffer p =
        ostra::write_packet(1, 0, 7, {{1, &a}, {4, &b}, {6, &c}}, error);
    ASSERT_EQ(p.size(), 115u);
    EXPECT_EQ(read_u64(p, 20), 115u);
    // Bodies start after 28 + 3 · 24 = 100 bytes of header, and the empty section b shares offset
    // 110 with c.
    const uint64_t offsets[3] = {100, 110, 110};
    const uint32_t ids[3] = {1, 4, 6};
    const uint64_t sizes[3] = {10, 0, 5};
    for (int k = 0; k < 3; ++k) {
        // Each directory entry holds a u32 id, a u32 zero, a u64 offset and a u64 size.
        EXPECT_EQ(read_u32(p, 28 + 24 * k), ids[k]);
        EXPECT_EQ(read_u32(p, 32 + 24 * k), 0u);
        EXPECT_EQ(read_u64(p, 36 + 24 * k), offsets[k]);
        EXPECT_EQ(read_u64(p, 44 + 24 * k), sizes[k]);
    }
    EXPECT_EQ(p[100], 0xaa);
    EXPECT_EQ(p[110], 0xcc);

    const ostra::PacketBuffer empty;
    const ostra::PacketBuffer one = ostra::write_packet(3, 0, 0, {{11, &empty}}, error);
    // An empty body still takes its 24-byte entry, and its offset is the end of the packet, 52.
    ASSERT_EQ(one.size(), 52u);
    EXPECT_EQ(read_u64(one, 36), 52u);
}

TEST(PacketTest, AppendHelpersAreLittleEndian) {
    ostra::PacketBuffer b;
    ostra::append_u8(b, 0x12);
    ostra::append_u32(b, 0x01020304);
    ostra::append_u64(b, 0x0102030405060708);
    ostra::append_f32(b, 1.0);
    ostra::append_f64(b, -2.0);
    // 1.0f is 0x3f800000 and -2.0 is 0xc000000000000000, each written low byte first.
    const ostra::PacketBuffer expected = {0x12, 4, 3, 2, 1, 8, 7, 6, 5, 4, 3, 2, 1,
                                          0,    0, 0x80, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0xc0};
    EXPECT_EQ(b, expected);
}

TEST(PacketTest, CellAnchor) {
    ostra::ViewportCell cell;
    cell.bounds = ostra::Box({0, 0}, {300000, 100000});
    cell.bounds_valid = true;
    // The anchor is the centre of the bounds in µm: (150000, 50000) / 100000.
    EXPECT_EQ(ostra::cell_anchor(cell), std::make_pair(1.5, 0.5));
    cell.bounds_valid = false;
    EXPECT_EQ(ostra::cell_anchor(cell), std::make_pair(0.0, 0.0));
    // With both corners at INT64_MAX, adding them as 64-bit integers would overflow, yet the
    // anchor comes out as INT64_MAX / 100000.
    cell.bounds = ostra::Box({INT64_MAX, INT64_MAX}, {INT64_MAX, INT64_MAX});
    cell.bounds_valid = true;
    EXPECT_DOUBLE_EQ(ostra::cell_anchor(cell).first, static_cast<double>(INT64_MAX) / 100000.0);
}

}  // namespace
