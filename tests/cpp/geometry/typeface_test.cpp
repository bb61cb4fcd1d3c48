/*
 * Checks the two built-in glyph tables: their polygon and hole counts, that typeface(1) differs
 * from typeface(0) exactly on the characters drawn with holes, and that text layout skips bytes
 * outside the table without moving the pen.
 */
#include "geometry/typeface.hpp"

#include <gtest/gtest.h>

#include <string>

#include "geometry/text.hpp"

namespace ostra {
namespace {

struct TableFigures {
    std::size_t polygons = 0;
    std::size_t polygons_with_holes = 0;
    std::size_t holes = 0;
};

// Walks every polygon of every glyph. Each polygon adds one to the polygon count and its hole
// count to the hole total, and a polygon with at least one hole also adds one to
// polygons_with_holes.
TableFigures figures(const Typeface& face) {
    TableFigures result;
    for (const auto& glyph : face.glyphs) {
        for (const Polygon& p : glyph) {
            result.polygons += 1;
            result.holes += p.holes.size();
            if (!p.holes.empty()) result.polygons_with_holes += 1;
        }
    }
    return result;
}

TEST(TypefaceTest, TablesHoldTheirPolygonsAndHoles) {
    // Only this test initialises the tables; the tests below call typeface without doing so.
    init_glyph_tables();
    const TableFigures plain = figures(typeface(0));
    EXPECT_EQ(typeface(0).glyphs.size(), 94u);
    EXPECT_EQ(plain.polygons, 105u);
    EXPECT_EQ(plain.holes, 0u);
    const TableFigures holed = figures(typeface(1));
    EXPECT_EQ(holed.polygons, 104u);
    EXPECT_EQ(holed.polygons_with_holes, 22u);
    EXPECT_EQ(holed.holes, 26u);
}

TEST(TypefaceTest, GlyphsThatDifferAreExactlyThoseWithHoles) {
    const std::string with_holes = "#069ADOPQRabdegopq$&8B";
    // The table covers bytes 33 to 126, and a glyph's index is its byte minus 33, which gives the
    // 94 glyphs checked above.
    for (int b = 33; b <= 126; ++b) {
        const auto& g0 = typeface(0).glyphs[b - 33];
        const auto& g1 = typeface(1).glyphs[b - 33];
        const bool same = g0 == g1;
        EXPECT_EQ(same, with_holes.find(static_cast<char>(b)) == std::string::npos)
            << static_cast<char>(b);
    }
}

TEST(TypefaceTest, SkippedBytesDoNotMoveThePen) {
    const auto plain = *text_to_polygons(typeface(0), "ii", Vector2i(0, 0), false, 0, 1);
    // None of the bytes between the two i's lies in 33..126, so each is skipped and the second i
    // must land exactly where it does in "ii".
    const auto skipped =
        *text_to_polygons(typeface(0), "i\x01\x7f\xc3\xa9i", Vector2i(0, 0), false, 0, 1);
    ASSERT_EQ(plain.size(), skipped.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(plain[i]->vertices, skipped[i]->vertices);
    }
    // Pins one polygon's lower corner to an absolute position, so the two runs are checked against
    // fixed numbers and not only against each other.
    EXPECT_EQ(plain[2]->bounds().min, Vector2i(24000, 20000));
}

}  // namespace
}  // namespace ostra
