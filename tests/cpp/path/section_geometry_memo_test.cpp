#include "path/section_geometry_memo.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "path/bezier_path_section.hpp"

namespace ostra {
namespace {

std::shared_ptr<PathInterpolator> constant(int64_t v) {
    return std::make_shared<ConstantPathInterpolator>(v);
}

// Distinct sections to key the entries by.
struct Sections {
    BezierPathSection a{{{0, 0}, {10, 0}}, 0, 100, constant(0), constant(0)};
    BezierPathSection b{{{0, 0}, {10, 0}}, 0, 100, constant(0), constant(0)};
};

SectionGeometry geometry_for(double u) {
    return SectionGeometry{{u, 1}, {2, u}, {0, 1}, u * 3, 4, -u};
}

bool same(const SectionGeometry& x, const SectionGeometry& y) {
    return x.centre == y.centre && x.derivative == y.derivative && x.normal == y.normal &&
           x.width == y.width && x.width_derivative == y.width_derivative && x.offset == y.offset;
}

TEST(SectionGeometryMemoTest, FindsWhatWasClaimedBySectionAndExactParameter) {
    Sections s;
    SectionGeometryMemo memo;
    EXPECT_EQ(memo.find(&s.a, 0.5), nullptr);
    memo.claim(&s.a, 0.5) = geometry_for(0.5);
    memo.claim(&s.b, 0.0) = geometry_for(7);
    ASSERT_NE(memo.find(&s.a, 0.5), nullptr);
    EXPECT_TRUE(same(*memo.find(&s.a, 0.5), geometry_for(0.5)));
    EXPECT_EQ(memo.find(&s.b, 0.5), nullptr);
    EXPECT_EQ(memo.find(&s.a, 0.5000000000000001), nullptr);
    // Parameters are told apart by their bits: -0.0 is not 0.0.
    EXPECT_TRUE(same(*memo.find(&s.b, 0.0), geometry_for(7)));
    EXPECT_EQ(memo.find(&s.b, -0.0), nullptr);
}

TEST(SectionGeometryMemoTest, ReleasedClaimsAreForgotten) {
    Sections s;
    SectionGeometryMemo memo;
    memo.claim(&s.a, 0.25) = geometry_for(0.25);
    memo.claim(&s.a, 0.75);
    memo.release_last_claim();
    EXPECT_EQ(memo.find(&s.a, 0.75), nullptr);
    EXPECT_TRUE(same(*memo.find(&s.a, 0.25), geometry_for(0.25)));
}

TEST(SectionGeometryMemoTest, GrowsAndStaysExactWhenFull) {
    Sections s;
    SectionGeometryMemo memo;
    // Two thousand entries fit: all are found after the table has grown several times. (With
    // many more, a run of full slots at the largest size replaces an entry now and then, how
    // often depending on where the sections lie in memory.)
    for (int i = 0; i < 2000; i++)
        memo.claim(i % 2 ? &s.a : &s.b, i / 2000.0) = geometry_for(i / 2000.0);
    for (int i = 0; i < 2000; i++) {
        const SectionGeometry* g = memo.find(i % 2 ? &s.a : &s.b, i / 2000.0);
        ASSERT_NE(g, nullptr) << i;
        EXPECT_TRUE(same(*g, geometry_for(i / 2000.0))) << i;
    }
    // Far more than the table holds: older entries may be lost, but a lookup never answers
    // another parameter's geometry.
    for (int i = 0; i < 200000; i++) memo.claim(&s.a, 1 + i * 1e-6) = geometry_for(1 + i * 1e-6);
    size_t found = 0;
    for (int i = 0; i < 200000; i++) {
        const SectionGeometry* g = memo.find(&s.a, 1 + i * 1e-6);
        if (!g) continue;
        found++;
        EXPECT_TRUE(same(*g, geometry_for(1 + i * 1e-6))) << i;
    }
    EXPECT_GT(found, 10000u);
}

TEST(SectionGeometryMemoTest, ClaimsAfterLookupsOfOtherParametersKeepEveryEntry) {
    Sections s;
    SectionGeometryMemo memo;
    // A claim usually follows the missed lookup of its own parameter; here also lookups of other
    // parameters come between, and the table grows on the way.
    for (int i = 0; i < 3000; i++) {
        const double u = i / 3000.0, other = 2 + i / 7.0;
        ASSERT_EQ(memo.find(&s.a, u), nullptr);
        if (i % 3 == 1) {
            EXPECT_EQ(memo.find(&s.b, other), nullptr);
        }
        if (i % 3 == 2) memo.claim(&s.b, other) = geometry_for(other);
        memo.claim(&s.a, u) = geometry_for(u);
    }
    for (int i = 0; i < 3000; i++) {
        const double u = i / 3000.0, other = 2 + i / 7.0;
        const SectionGeometry* g = memo.find(&s.a, u);
        ASSERT_NE(g, nullptr) << i;
        EXPECT_TRUE(same(*g, geometry_for(u))) << i;
        if (i % 3 == 2) {
            ASSERT_NE(memo.find(&s.b, other), nullptr) << i;
            EXPECT_TRUE(same(*memo.find(&s.b, other), geometry_for(other))) << i;
        } else {
            EXPECT_EQ(memo.find(&s.b, other), nullptr) << i;
        }
    }
}

TEST(SectionGeometryMemoTest, EachMemoStartsEmpty) {
    Sections s;
    {
        SectionGeometryMemo first;
        first.claim(&s.a, 0.5) = geometry_for(0.5);
        // A memo made while another lives on the same thread has a table of its own.
        SectionGeometryMemo nested;
        EXPECT_EQ(nested.find(&s.a, 0.5), nullptr);
        nested.claim(&s.a, 0.5) = geometry_for(9);
        EXPECT_TRUE(same(*first.find(&s.a, 0.5), geometry_for(0.5)));
    }
    // The thread's table is reused, without the entries of the memo that had it.
    SectionGeometryMemo later;
    EXPECT_EQ(later.find(&s.a, 0.5), nullptr);
}

}  // namespace
}  // namespace ostra
