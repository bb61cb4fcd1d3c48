/*
 * Tests the text formatting helpers for matrix elements and the routine that makes an element map
 * symmetric. Output uses Python-like syntax: quoted pair keys, complex numbers such as 2j, and
 * None for a null object.
 */
#include "circuit/detail/matrix_elements.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace ostra::detail {
namespace {

// Provides the to_string(bool) member that format_named_objects calls; it returns the stored text.
struct Named {
    std::string text;
    std::string to_string(bool) const { return text; }
};

TEST(MatrixElementsTest, PairKeyedEntriesAreCommaSeparated) {
    std::ostringstream out;
    std::map<std::pair<std::string, std::string>, double> delays{{{"A", "B"}, 1.5},
                                                                  {{"B", "A"}, 2}};
    format_pair_keyed(out, delays, [](std::ostream& o, double delay) { o << delay; });
    EXPECT_EQ(out.str(), "('A', 'B'): 1.5, ('B', 'A'): 2");
}

TEST(MatrixElementsTest, ElementsWriteTheirValueLists) {
    std::ostringstream out;
    // A value with zero real part prints as just its imaginary part, 2j, while (1, 0) keeps the
    // form 1+0j.
    format_elements(out, {{{"a", "b"}, {{1, 0}}}, {{"b", "a"}, {{0, 2}}}});
    EXPECT_EQ(out.str(), "('a', 'b'): [1+0j], ('b', 'a'): [2j]");
}

TEST(MatrixElementsTest, NamedObjectsOfTwoMapsMakeOneList) {
    std::map<std::string, std::shared_ptr<Named>> planar{{"P0", nullptr},
                                                         {"P1", std::make_shared<Named>("x")}};
    std::map<std::string, std::shared_ptr<Named>> solid{{"Q", std::make_shared<Named>("y")}};
    std::ostringstream out;
    // first is shared by both calls, so the second map continues the same comma-separated list.
    bool first = true;
    format_named_objects(out, planar, first);
    format_named_objects(out, solid, first);
    EXPECT_EQ(out.str(), "'P0': None, 'P1': x, 'Q': y");
}

TEST(MatrixElementsTest, ForceSymmetricMirrorsAndAverages) {
    MatrixElements elements{{{"a", "b"}, {{1, 0}, {2, 0}}},
                            {{"b", "a"}, {{3, 0}}},
                            {{"a", "c"}, {{0, 1}}},
                            {{"c", "c"}, {{5, 0}, {6, 0}}}};
    // (a, b) is [1, 2] and (b, a) is [3]; the shorter list counts as zero-padded, so both become
    // [(1+3)/2, (2+0)/2] = [2, 1]. (a, c) has no mirror and is copied to (c, a) unchanged, while
    // the diagonal (c, c) is left alone.
    force_symmetric_elements(elements, 2);
    using V = std::vector<std::complex<double>>;
    EXPECT_EQ(elements.at({"a", "b"}), (V{{2, 0}, {1, 0}}));
    EXPECT_EQ(elements.at({"b", "a"}), (V{{2, 0}, {1, 0}}));
    EXPECT_EQ(elements.at({"c", "a"}), (V{{0, 1}}));
    EXPECT_EQ(elements.at({"c", "c"}), (V{{5, 0}, {6, 0}}));
    // Only the new (c, a) entry is added to the four given.
    EXPECT_EQ(elements.size(), 5u);
}

}  // namespace
}  // namespace ostra::detail
