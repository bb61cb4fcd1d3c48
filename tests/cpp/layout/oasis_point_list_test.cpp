/*
 * Checks reading and writing of OASIS point lists, which describe a polygon or a path as an origin
 * given by the caller plus a typed, counted sequence of deltas. read_oasis_point_list reads the
 * type byte, the count and the deltas from a MemoryInputStream and turns them into points after
 * the origin. For polygons it also checks or adds the closing vertex. The writer, for the lists
 * here, emits type 4 g-deltas relative to the first point, so the reader must be handed that point
 * as its origin. Both directions enforce a bound on the total point count and report errors at the
 * byte where the list began.
 */
#include "layout/oasis_point_list.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "layout/oasis_integer.hpp"
#include "layout_test_support.hpp"

namespace {

using ostra::ErrorHandler;
using ostra::Vector2i;
using namespace ostra::layout;
using layout_test::MemoryInputStream;
using layout_test::points_text;

// ok decides whether points holds the expected point text or the expected error message.
struct ReadCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool is_polygon;
    const char* points;  // or the error message
    bool ok;
};

TEST(OasisPointListTest, ReadsEveryListType) {
    // Traces: type 0 alternates horizontal and vertical deltas written as signed integers, so 0x14
    // = +10 and 0x0A = +5 give (10,0) and (10,5), and a polygon then gains the implicit vertex
    // (0,5). In the 2-delta case, 0x0C is east 3 and 0x11 is north 4, which leaves a closing edge
    // of (-3,-4) that is not Manhattan. In type 3, 0x19 is north 3, so the closing edge (-3,-3) is
    // diagonal and passes. Type 5 adds each delta to the one before it, so two east-1 steps move
    // by 1 and then by 2.
    const ReadCase cases[] = {
        {"manhattan polygon", {0x00, 0x02, 0x14, 0x0A}, true, "(0,0) (10,0) (10,5) (0,5)", true},
        {"vertical first", {0x01, 0x02, 0x14, 0x0A}, true, "(0,0) (0,10) (5,10) (5,0)", true},
        {"odd manhattan polygon", {0x00, 0x03, 0x14, 0x0A, 0x02}, true,
         "OASIS point list at byte 0: implicit Manhattan polygon count must be even", false},
        {"odd manhattan path", {0x00, 0x03, 0x14, 0x0A, 0x03}, false,
         "(0,0) (10,0) (10,5) (9,5)", true},
        {"implicit vertex equal to the origin", {0x00, 0x02, 0x14, 0x00}, true,
         "(0,0) (10,0) (10,0)", true},
        {"2-delta polygon closing off axis", {0x02, 0x02, 0x0C, 0x11}, true,
         "OASIS point list at byte 0: polygon closing delta is not Manhattan", false},
        {"3-delta polygon closing off diagonal", {0x03, 0x02, 0x18, 0x21}, true,
         "OASIS point list at byte 0: polygon closing delta is not octangular", false},
        {"3-delta polygon closing on a diagonal", {0x03, 0x02, 0x18, 0x19}, true,
         "(0,0) (3,0) (3,3)", true},
        {"g-deltas", {0x04, 0x02, 0x3E, 0x0D, 0x04}, false, "(0,0) (3,-3) (6,-1)", true},
        {"double g-deltas", {0x05, 0x02, 0x10, 0x10}, false, "(0,0) (1,0) (3,0)", true},
        {"type 6", {0x06, 0x00}, false, "OASIS point list at byte 0: invalid point-list type",
         false},
        {"truncated", {0x04, 0x02, 0x3E}, false, "OASIS general delta at byte 3: truncated input",
         false},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryInputStream stream(c.bytes);
        ErrorHandler error;
        std::vector<Vector2i> points;
        // Every case starts at origin (0,0). In the implicit-vertex case the computed vertex is
        // also (0,0), which equals the origin, so it is not appended.
        bool ok = read_oasis_point_list(stream, 0, 0, c.is_polygon, points, error,
                                        oasis_point_bound);
        if (c.ok) {
            ASSERT_TRUE(ok) << error.message;
            EXPECT_EQ(points_text(points), c.points);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error.message, c.points);
        }
    }
}

TEST(OasisPointListTest, ClosingChecksOfTwoDeltaPolygons) {
    // (0,0) → (10,0) → (10,9): closing (-10,-9) is not Manhattan.
    MemoryInputStream stream({0x02, 0x02, 0x28, 0x25});
    ErrorHandler error;
    std::vector<Vector2i> points;
    EXPECT_FALSE(read_oasis_point_list(stream, 0, 0, true, points, error, oasis_point_bound));
    EXPECT_EQ(error.message, "OASIS point list at byte 0: polygon closing delta is not Manhattan");

    MemoryInputStream path({0x02, 0x02, 0x28, 0x25});
    ErrorHandler path_error;
    // The same bytes read as a path need no closing check and keep all three points.
    ASSERT_TRUE(read_oasis_point_list(path, 0, 0, false, points, path_error, oasis_point_bound));
    EXPECT_EQ(points_text(points), "(0,0) (10,0) (10,9)");
}

// Produces only a type byte and an unsigned count, with no deltas after them.
std::vector<uint8_t> count_header(uint8_t type, uint64_t count) {
    ostra::layout::MemoryOutputStream out;
    ErrorHandler error;
    out.bytes.push_back(type);
    write_oasis_unsigned(out, count, error, "count");
    return out.bytes;
}

TEST(OasisPointListTest, PointBoundCountsOriginAndImplicitVertex) {
    struct Case {
        uint8_t type;
        bool is_polygon;
        uint64_t count;
        bool accepted;
    };
    // A path with 16777215 deltas has 16777216 points once the origin is counted, and it passes;
    // one more delta is refused. A type 0 polygon also counts its implicit vertex, so 16777214
    // deltas reach the same total.
    const Case cases[] = {
        {4, false, 16777215, true},
        {4, false, 16777216, false},
        {0, true, 16777214, true},
        {0, true, 16777216, false},
    };
    for (const Case& c : cases) {
        // Only the header: an accepted count then runs into the end of the input.
        MemoryInputStream stream(count_header(c.type, c.count));
        ErrorHandler error;
        std::vector<Vector2i> points;
        EXPECT_FALSE(read_oasis_point_list(stream, 0, 0, c.is_polygon, points, error,
                                           oasis_point_bound));
        // An accepted count still fails later, at the end of input, so only the bound message
        // tells the two outcomes apart.
        bool refused = error.message.find("point count exceeds configured bound") !=
                       std::string::npos;
        EXPECT_EQ(refused, !c.accepted) << c.count << ": " << error.message;
    }
    MemoryInputStream empty({0x04, 0x00});
    ErrorHandler error;
    std::vector<Vector2i> points;
    // A bound of 0 refuses even an empty path, because the origin alone is one point.
    EXPECT_FALSE(read_oasis_point_list(empty, 0, 0, false, points, error, 0));
    EXPECT_EQ(error.message, "OASIS point list at byte 0: point count exceeds configured bound");
}

TEST(OasisPointListTest, CoordinateOverflowIsReported) {
    // One g-delta east by 2 from the largest x.
    MemoryInputStream stream({0x04, 0x01, 0x20});
    ErrorHandler error;
    std::vector<Vector2i> points;
    // 0x20 is a one-integer g-delta east by 2, so starting from INT64_MAX - 1 the sum passes
    // INT64_MAX.
    EXPECT_FALSE(read_oasis_point_list(stream, std::numeric_limits<int64_t>::max() - 1, 0, false,
                                       points, error, oasis_point_bound));
    EXPECT_EQ(error.message, "OASIS point list at byte 0: coordinate overflow");
}

TEST(OasisPointListTest, WrittenListsReadBack) {
    const int64_t big = std::numeric_limits<int64_t>::max();
    // The second list steps by nearly 2^64 on each axis, which is beyond int64 but within g-delta
    // range. The third list has deltas that are neither Manhattan nor octangular.
    const std::vector<std::vector<Vector2i>> lists = {
        {{0, 0}, {10, 0}, {10, 5}, {0, 5}},
        {{-big, -big}, {big, big}, {big, -big}},
        {{5, 5}, {7, 9}, {-3, 2}, {0, 0}},
    };
    for (const auto& list : lists) {
        ostra::layout::MemoryOutputStream out;
        ErrorHandler error;
        ASSERT_TRUE(write_oasis_point_list(out, list, true, error, oasis_point_bound))
            << error.message;
        // Each of these lists is written as type 4.
        EXPECT_EQ(out.bytes[0], 4);
        EXPECT_EQ(out.byte_count, out.bytes.size());
        MemoryInputStream in(out.bytes);
        std::vector<Vector2i> back;
        // The writer leaves out the first point, so the reader receives it back as the origin.
        ASSERT_TRUE(read_oasis_point_list(in, list[0].x(), list[0].y(), true, back, error,
                                          oasis_point_bound))
            << error.message;
        EXPECT_EQ(back, list);
    }
}

TEST(OasisPointListTest, WriterRefusesDegenerateLists) {
    struct Case {
        std::vector<Vector2i> points;
        bool is_polygon;
        uint64_t bound;
        const char* message;
    };
    // The ring of three points loses its repeated last vertex, which leaves two, fewer than a
    // polygon needs. The path of three points exceeds a bound of 2.
    const Case cases[] = {
        {{}, false, oasis_point_bound, "OASIS point list at byte 0: missing origin point"},
        {{{0, 0}, {1, 0}, {0, 0}}, true, oasis_point_bound,
         "OASIS point list at byte 0: polygon has fewer than three vertices"},
        {{{0, 0}, {1, 0}, {1, 1}}, false, 2,
         "OASIS point list at byte 0: point count exceeds configured bound"},
    };
    for (const Case& c : cases) {
        ostra::layout::MemoryOutputStream out;
        ErrorHandler error;
        EXPECT_FALSE(write_oasis_point_list(out, c.points, c.is_polygon, error, c.bound));
        EXPECT_EQ(error.message, c.message);
        // A refusal writes nothing, not even the type byte.
        EXPECT_TRUE(out.bytes.empty());
    }
    // A closed ring loses its repeated vertex; a path keeps a single point.
    ostra::layout::MemoryOutputStream out;
    ErrorHandler error;
    ASSERT_TRUE(write_oasis_point_list(out, {{0, 0}, {1, 0}, {1, 1}, {0, 0}}, true, error,
                                       oasis_point_bound));
    // The deltas (1,0) and (0,1) become 0x10, east 1, and 0x12 = (1 << 4) | (1 << 1), north 1. The
    // closing edge back to (0,0) is left implicit.
    EXPECT_EQ(out.bytes, (std::vector<uint8_t>{0x04, 0x02, 0x10, 0x12}));
    ostra::layout::MemoryOutputStream single;
    ASSERT_TRUE(write_oasis_point_list(single, {{4, 4}}, false, error, oasis_point_bound));
    // A single-point path is written as the type byte and a count of 0.
    EXPECT_EQ(single.bytes, (std::vector<uint8_t>{0x04, 0x00}));
}

}  // namespace
