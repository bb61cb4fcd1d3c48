/*
 * Tests recovery of regular grids among placement origins, both in memory and through spill files.
 * A first pass, orientation 0, finds evenly stepped runs and stacks matching runs into lattices; a
 * second pass, orientation 1, does the same across the other axis over what the first pass left.
 * In memory the passes share a vector of covered flags, while on files each pass writes its
 * uncovered origins to a leftover file that the next pass reads. Cases require both forms to give
 * the same lattices in the same order and the same leftovers. Failures must name their step and
 * delete their temporary files. emit_lattice must reject grids that are too small or leave the
 * coordinate range.
 */
#include "layout/lattice_recovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "spill_test_support.hpp"

namespace {

using layout_test::records_of;
using layout_test::spill_file_of;
using layout_test::SpillDirectory;
using ostra::ErrorHandler;
using ostra::layout::Lattice;
using ostra::layout::LayoutPoint;
using ostra::layout::OriginRecord;
using ostra::layout::RowRunRecord;
using ostra::layout::SpillFile;

constexpr int64_t int64_max = std::numeric_limits<int64_t>::max();

struct Recovered {
    std::vector<Lattice> lattices;
    std::vector<LayoutPoint> leftovers;  // sorted by x, then y
};

void sort_points(std::vector<LayoutPoint>& points) {
    std::sort(points.begin(), points.end(), [](const LayoutPoint& a, const LayoutPoint& b) {
        return a[0] != b[0] ? a[0] < b[0] : a[1] < b[1];
    });
}

// The second call sees the flags set by the first, so columns are sought only among points no row
// lattice took; leftovers are sorted to match the (x, y) order in which the file passes write
// theirs.
Recovered in_memory(const std::vector<LayoutPoint>& origins) {
    Recovered result;
    std::vector<bool> covered(origins.size(), false);
    ostra::layout::recover_lattices_in_memory(origins, 0, covered, result.lattices);
    ostra::layout::recover_lattices_in_memory(origins, 1, covered, result.lattices);
    for (uint64_t i = 0; i < origins.size(); ++i)
        if (!covered[i]) result.leftovers.push_back(origins[i]);
    sort_points(result.leftovers);
    return result;
}

// Both passes through files, as a spilled load runs them; the leftovers of the second pass
// come out in its (x, y) order.
Recovered spilled(const std::vector<LayoutPoint>& origins, ErrorHandler& error,
                  const std::string& directory) {
    // Each origin becomes an OriginRecord in a spill file inside the given directory.
    std::vector<OriginRecord> records;
    for (const LayoutPoint& p : origins) records.push_back({p[0], p[1]});
    SpillFile file = spill_file_of(records, directory);
    Recovered result;
    // Keeps every lattice and returns true so that recovery goes on.
    auto collect = [&](const Lattice& lattice) {
        result.lattices.push_back(lattice);
        return true;
    };
    SpillFile rows_left, columns_left;
    uint64_t rows_left_count = 0, columns_left_count = 0;
    // The second pass reads exactly rows_left_count records of the first pass's leftovers; on a
    // failure the partial result comes back and the caller checks the error.
    if (!ostra::layout::recover_lattices(file.get(), records.size(), 0, false, collect, rows_left,
                                         rows_left_count, error, directory) ||
        !ostra::layout::recover_lattices(rows_left.get(), rows_left_count, 1, false, collect,
                                         columns_left, columns_left_count, error, directory))
        return result;
    for (const OriginRecord& r : records_of<OriginRecord>(columns_left.get()))
        result.leftovers.push_back({r.x, r.y});
    // The count a pass reports must match the records actually in its leftover file.
    EXPECT_EQ(result.leftovers.size(), columns_left_count);
    return result;
}

// Compares in order, so the two forms must also agree on the order in which lattices are emitted.
void expect_lattices(const std::vector<Lattice>& found, const std::vector<Lattice>& expected,
                     const std::string& name) {
    ASSERT_EQ(found.size(), expected.size()) << name;
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].origin, expected[i].origin) << name;
        EXPECT_EQ(found[i].columns, expected[i].columns) << name;
        EXPECT_EQ(found[i].rows, expected[i].rows) << name;
        EXPECT_EQ(found[i].spacing, expected[i].spacing) << name;
    }
}

TEST(LatticeRecovery, FindsRowsThenColumnsAndLeavesTheRestInMemoryAndInFiles) {
    struct Case {
        const char* name;
        std::vector<LayoutPoint> origins;
        std::vector<Lattice> lattices;
        std::vector<LayoutPoint> leftovers;
    };
    // far = 2^61: steps of 2^62 fit in int64 but three of them do not, and in the case after, the
    // step from -max - 1 to 0 is max + 1, which does not fit either.
    const int64_t far = int64_t(1) << 61;
    // A lattice reads {origin, columns, rows, spacing} and needs four instances, so three in a row
    // stay leftovers. Runs break where the step changes or a point repeats: 0, 1, 2, 4, 6 gives
    // runs 0..2 and 2..6 of three each, and a duplicate 2 splits 0..4 alike. In rows of two, y =
    // 0, 1, 2 share start 0, step 5 and count 2 at spacing 1, while y = 4 breaks that spacing;
    // rows starting at 0 and 5 do not stack.
    const std::vector<Case> cases = {
        {"nothing", {}, {}, {}},
        {"four in a row", {{30, 5}, {0, 5}, {20, 5}, {10, 5}}, {{{0, 5}, 4, 1, {10, 0}}}, {}},
        {"three in a row", {{0, 5}, {10, 5}, {20, 5}}, {}, {{0, 5}, {10, 5}, {20, 5}}},
        {"two by two", {{0, 0}, {10, 0}, {0, 20}, {10, 20}}, {{{0, 0}, 2, 2, {10, 20}}}, {}},
        {"vertical line", {{7, 9}, {7, 0}, {7, 6}, {7, 3}}, {{{7, 0}, 1, 4, {0, 3}}}, {}},
        {"changing steps",
         {{0, 0}, {1, 0}, {2, 0}, {4, 0}, {6, 0}},
         {},
         {{0, 0}, {1, 0}, {2, 0}, {4, 0}, {6, 0}}},
        {"duplicate breaks the run",
         {{0, 0}, {1, 0}, {2, 0}, {2, 0}, {3, 0}, {4, 0}},
         {},
         {{0, 0}, {1, 0}, {2, 0}, {2, 0}, {3, 0}, {4, 0}}},
        {"duplicate beside a lattice keeps one copy",
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 0}},
         {{{0, 0}, 4, 1, {1, 0}}},
         {{0, 0}}},
        {"rows of two",
         {{0, 0}, {5, 0}, {0, 1}, {5, 1}, {0, 2}, {5, 2}, {0, 4}, {5, 4}},
         {{{0, 0}, 2, 3, {5, 1}}},
         {{0, 4}, {5, 4}}},
        {"different starts",
         {{0, 0}, {1, 0}, {5, 1}, {6, 1}},
         {},
         {{0, 0}, {1, 0}, {5, 1}, {6, 1}}},
        {"rows first, then columns of the rest",
         {{0, 0}, {2, 0}, {4, 0}, {6, 0}, {9, 1}, {9, 3}, {9, 5}, {9, 7}},
         {{{0, 0}, 4, 1, {2, 0}}, {{9, 1}, 1, 4, {0, 2}}},
         {}},
        {"extent out of range",
         {{-3 * far, 0}, {-far, 0}, {far, 0}, {3 * far, 0}},
         {},
         {{-3 * far, 0}, {-far, 0}, {far, 0}, {3 * far, 0}}},
        {"steps beyond the range are no steps",
         {{-int64_max - 1, 0}, {0, 0}, {int64_max, 0}, {int64_max, 1}},
         {},
         {{-int64_max - 1, 0}, {0, 0}, {int64_max, 0}, {int64_max, 1}}},
    };
    // Expected leftovers are sorted so that cases may list them in any order.
    for (const Case& c : cases) {
        auto expected_leftovers = c.leftovers;
        sort_points(expected_leftovers);
        const Recovered memory = in_memory(c.origins);
        expect_lattices(memory.lattices, c.lattices, std::string(c.name) + " in memory");
        EXPECT_EQ(memory.leftovers, expected_leftovers) << c.name << " in memory";

        // A fresh directory per case keeps one case's files from counting in the next.
        SpillDirectory directory;
        ErrorHandler error;
        const Recovered files = spilled(c.origins, error, directory.path);
        ASSERT_EQ(error.level, 0) << c.name << ": " << error.message;
        expect_lattices(files.lattices, c.lattices, std::string(c.name) + " in files");
        EXPECT_EQ(files.leftovers, expected_leftovers) << c.name << " in files";
        // Every file of both passes is gone.
        EXPECT_TRUE(directory.files().empty()) << c.name;
    }
}

// A spilled load places groups from memory when they fit there: both forms must give the same
// lattices in the same order and the same leftovers, whatever the origins.
TEST(LatticeRecovery, MemoryAndFilesAgreeOnRandomOrigins) {
    // A fixed seed makes each trial repeatable: up to six partial grids with about one point in
    // ten dropped, up to eleven strays and up to three duplicates, all shuffled.
    std::mt19937_64 random(20261214);
    for (int trial = 0; trial < 150; ++trial) {
        std::vector<LayoutPoint> origins;
        const int pieces = 1 + int(random() % 6);
        for (int piece = 0; piece < pieces; ++piece) {
            const int64_t x0 = int64_t(random() % 40) - 20, y0 = int64_t(random() % 40) - 20;
            const int64_t dx = 1 + int64_t(random() % 5), dy = 1 + int64_t(random() % 5);
            const int columns = 1 + int(random() % 7), rows = 1 + int(random() % 7);
            for (int j = 0; j < rows; ++j)
                for (int i = 0; i < columns; ++i)
                    if (random() % 10 != 0) origins.push_back({x0 + i * dx, y0 + j * dy});
        }
        const int strays = int(random() % 12);
        for (int k = 0; k < strays; ++k)
            origins.push_back({int64_t(random() % 60) - 30, int64_t(random() % 60) - 30});
        // Duplicates are drawn only from a non-empty list, since the modulo by its size would
        // otherwise divide by zero.
        const int duplicates = origins.empty() ? 0 : int(random() % 4);
        for (int k = 0; k < duplicates; ++k) origins.push_back(origins[random() % origins.size()]);
        std::shuffle(origins.begin(), origins.end(), random);

        const Recovered memory = in_memory(origins);
        SpillDirectory directory;
        ErrorHandler error;
        const Recovered files = spilled(origins, error, directory.path);
        ASSERT_EQ(error.level, 0) << error.message;
        const std::string name = "trial " + std::to_string(trial);
        // The in-memory result serves as the expectation for the files, order included.
        expect_lattices(memory.lattices, files.lattices, name);
        EXPECT_EQ(memory.leftovers, files.leftovers) << name;
    }
}

TEST(LatticeRecovery, PresortedOriginsAreOnlyRewound) {
    // The records are already in orientation 0's order, y then x. With presorted set, the pass
    // reads them as they stand: x = 0, 3, 6, 9 at y = 0 forms a lattice of spacing 3, and (1, 1)
    // is the one leftover.
    SpillFile file =
        spill_file_of(std::vector<OriginRecord>{{0, 0}, {3, 0}, {6, 0}, {9, 0}, {1, 1}});
    std::vector<Lattice> lattices;
    SpillFile leftovers;
    uint64_t count = 0;
    ErrorHandler error;
    ASSERT_TRUE(ostra::layout::recover_lattices(
        file.get(), 5, 0, true,
        [&](const Lattice& lattice) {
            lattices.push_back(lattice);
            return true;
        },
        leftovers, count, error, ""));
    expect_lattices(lattices, {{{0, 0}, 4, 1, {3, 0}}}, "presorted");
    ASSERT_EQ(count, 1u);
    const auto left = records_of<OriginRecord>(leftovers.get());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].x, 1);
}

TEST(LatticeRecovery, FailuresNameTheirStepAndRemoveEveryFile) {
    struct Case {
        const char* name;
        std::vector<OriginRecord> records;
        uint64_t count;
        bool presorted;
        bool callback_result;
        const char* message;
    };
    // Four origins in a row: a count of 5 makes the read run short, and a count of 4 lets the
    // lattice reach the callback.
    const std::vector<OriginRecord> row{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    const std::vector<Case> cases = {
        {"short presorted origins", row, 5, true, true, "unable to read sorted compact origins"},
        {"short unsorted origins", row, 5, false, true,
         "compact origin sort: unable to read sort input"},
        {"failing callback", row, 4, false, false, "callback failed"},
    };
    // Each failure must return false, keep the failing step's message and produce no leftover
    // file. Only the input file may remain in the directory. The callback runs once, and only when
    // it is the step that fails.
    for (const Case& c : cases) {
        SpillDirectory directory;
        SpillFile file = spill_file_of(c.records, directory.path);
        ErrorHandler error;
        SpillFile leftovers;
        uint64_t count = 0;
        int calls = 0;
        EXPECT_FALSE(ostra::layout::recover_lattices(
            file.get(), c.count, 0, c.presorted,
            [&](const Lattice&) {
                ++calls;
                if (!c.callback_result) error.set_error("callback failed");
                return c.callback_result;
            },
            leftovers, count, error, directory.path))
            << c.name;
        EXPECT_EQ(error.message, c.message) << c.name;
        EXPECT_FALSE(leftovers) << c.name;
        EXPECT_EQ(calls, c.callback_result ? 0 : 1) << c.name;
        EXPECT_EQ(directory.files().size(), 1u) << c.name;
    }
}

TEST(LatticeRecovery, EmitLatticeChecksSizeDimensionsAndCoordinates) {
    struct Case {
        const char* name;
        RowRunRecord first;
        uint64_t rows;
        int64_t spacing;
        bool result;
        int lattices;
        uint64_t coverage;
        const char* message;
    };
    // The run record is {row, start, third field, count}, and the third field acts as the step
    // between instances. Two runs of two give four instances, all written to coverage. A count of
    // 2^32 is an error, while a step of max/2 over four instances overflows the extent and is
    // declined without one. The last case emits its lattice and writes one coverage record before
    // it fails on a coordinate.
    const std::vector<Case> cases = {
        {"three instances are no lattice", {0, 0, 1, 3}, 1, 0, true, 0, 0, ""},
        {"two by two", {0, 0, 1, 2}, 2, 5, true, 1, 4, ""},
        {"too many columns", {0, 0, 1, uint64_t(1) << 32}, 1, 0, false, 0, 0,
         "compact lattice dimensions exceed uint32 range"},
        {"extent beyond the range", {0, 0, int64_max / 2, 4}, 1, 0, true, 0, 0, ""},
        {"instance beyond the range", {int64_max - 5, 0, 10, 2}, 2, 1, false, 1, 1,
         "compact lattice coordinate exceeds range"},
    };
    for (const Case& c : cases) {
        // Coverage records of emitted instances go to this file, and coverage_count counts them.
        SpillFile coverage(ostra::layout::open_spill_file(""));
        uint64_t coverage_count = 0;
        int lattices = 0;
        ErrorHandler error;
        EXPECT_EQ(ostra::layout::emit_lattice(
                      c.first, c.rows, c.spacing, 1,
                      [&](const Lattice& lattice) {
                          ++lattices;
                          // Orientation 1: runs go along y, rows of runs along x.
                          EXPECT_EQ(lattice.origin, (LayoutPoint{c.first.row, c.first.start}));
                          EXPECT_EQ(lattice.columns, c.rows);
                          EXPECT_EQ(lattice.rows, c.first.count);
                          return true;
                      },
                      coverage.get(), coverage_count, error),
                  c.result)
            << c.name;
        EXPECT_EQ(lattices, c.lattices) << c.name;
        EXPECT_EQ(coverage_count, c.coverage) << c.name;
        EXPECT_EQ(error.message, c.message) << c.name;
    }
}

}  // namespace
