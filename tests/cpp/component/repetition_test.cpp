/*
 * Checks Repetition::transformed against a brute-force placement in which each instance is moved
 * as its own Reference. form_a_repetition then decides whether the results still form an array
 * with the same counts and order. When they do, transformed must succeed, keep the size, and give
 * offsets that rebuild every placed position from the first. When they don't, it must fail and
 * leave its output untouched.
 */
#include "component/repetition.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/reference.hpp"

namespace ostra {
namespace {

// One placement: reflection, rotation in degrees, and magnification, which may be negative.
struct Placement {
    bool x_reflection;
    double rotation;
    double magnification;
};

// Where the placement puts each instance of an array placed at `origin`: every instance moved on
// its own, as a single reference, in instance order.
std::vector<Vector2i> placed_instances(const Repetition& repetition, const Vector2i& origin,
                                       const Placement& p) {
    std::vector<Vector2i> result;
    for (const Vector2i& offset : repetition.offsets()) {
        Reference single(nullptr, origin + offset, 0, 1, false);
        // Every instance gets the same transform arguments, so only its offset differs.
        EXPECT_TRUE(single.transform({7000, -3000}, p.x_reflection, p.rotation, p.magnification));
        result.push_back(single.origin);
    }
    return result;
}

// Whether the positions are those of some repetition with the same counts in the same instance
// order (a single row or column may come back as a single column or row), placed from the first.
bool form_a_repetition(const std::vector<Vector2i>& positions, const Repetition& repetition) {
    std::vector<Vector2i> offsets;
    // Offsets are taken from the first placed instance, the same base the carried offsets are
    // checked against below.
    for (const Vector2i& p : positions) offsets.push_back(p - positions[0]);
    const uint32_t columns = repetition.columns;
    const uint32_t rows = repetition.rows;
    // The column step is the second instance's offset and the row step is that of instance
    // columns, the first of the second row; a missing direction counts as zero.
    const Vector2i column = columns > 1 ? offsets[1] : Vector2i{};
    const Vector2i row = rows > 1 ? offsets[columns] : Vector2i{};
    // Only the x of the column step and the y of the row step enter the spacing, so a step turned
    // off its axis makes the offsets differ. For example, array turned 90 has column step (0,
    // 1000) and fails.
    std::vector<Repetition> candidates = {{columns, rows, {column.x(), row.y()}}};
    // A single row or column may turn into the other: row turned 90 has column step (0, 1000), and
    // the swapped 1 x 4 candidate with spacing (0, 1000) matches.
    if (columns == 1 || rows == 1) candidates.push_back({rows, columns, {row.x(), column.y()}});
    for (const Repetition& candidate : candidates)
        if (candidate.offsets() == offsets) return true;
    return false;
}

TEST(RepetitionTest, TransformedMatchesEachInstancePlacedOnItsOwn) {
    // Steps of thousands of units: no turn off the axes rounds back onto them.
    const Repetition array{3, 2, {1000, 700}};
    const Repetition row{4, 1, {1000, 0}};
    const Repetition column{1, 3, {0, 700}};
    // Odd steps scaled by 0.5 or 1.5 land on half units, e.g. 1001 * 0.5 = 500.5; those cases
    // expect no array.
    const Repetition odd{3, 2, {1001, 701}};
    struct Case {
        Repetition repetition;
        Placement placement;
        bool lattice;
    };
    const Case cases[] = {
        {array, {false, 0, 1}, true},
        {array, {false, 0, 2.5}, true},
        {array, {false, 0, -1}, true},
        {array, {false, 0, -3}, true},
        {array, {true, 0, 1}, true},
        {array, {true, 180, 1}, true},
        {array, {true, 0, -2}, true},
        {array, {false, 180, 1}, true},
        {array, {false, -180, 0.5}, true},
        {array, {false, 540, 1}, true},
        {row, {false, 90, 1}, true},
        {row, {true, -90, 2}, true},
        {row, {false, 270, -1}, true},
        {column, {false, 90, 1}, true},
        {column, {true, 270, 3}, true},
        {Repetition{1, 1, {0, 0}}, {false, 30, 1}, true},
        {Repetition{3, 2, {0, 0}}, {false, 30, 1}, true},
        {array, {false, 90, 1}, false},
        {Repetition{3, 2, {1000, 0}}, {false, 90, 1}, false},
        {array, {true, -90, 2}, false},
        {array, {false, 30, 1}, false},
        {array, {false, 45, -1}, false},
        {row, {false, 30, 1}, false},
        {column, {true, -60, 1}, false},
        {odd, {false, 0, 0.5}, false},
        {odd, {false, 180, -1.5}, false},
    };
    for (const Case& c : cases) {
        const Repetition& r = c.repetition;
        const Placement& p = c.placement;
        SCOPED_TRACE(r.to_string(true) + " reflected " + std::to_string(p.x_reflection) +
                     " turned " + std::to_string(p.rotation) + " magnified " +
                     std::to_string(p.magnification));
        const Vector2i origin{-25000, 13000};
        const std::vector<Vector2i> placed = placed_instances(r, origin, p);
        ASSERT_EQ(form_a_repetition(placed, r), c.lattice);
        // Filled with nines so that a failed call which writes anything shows up.
        Repetition carried{9, 9, {9, 9}};
        ASSERT_EQ(r.transformed(p.x_reflection, p.rotation, p.magnification, carried), c.lattice);
        if (!c.lattice) {
            EXPECT_EQ(carried, (Repetition{9, 9, {9, 9}}));
            continue;
        }
        EXPECT_EQ(carried.size(), r.size());
        const std::vector<Vector2i> offsets = carried.offsets();
        // Each placed instance must equal the first plus the carried offset of the same index, so
        // instance order must match too.
        for (size_t k = 0; k < placed.size(); ++k)
            EXPECT_EQ(placed[0] + offsets[k], placed[k]) << "instance " << k;
    }
}

}  // namespace
}  // namespace ostra
