/*
 * Tests the external sort of spill files. sort_spill_file cuts its input into runs of a given
 * record count and merges them, with temporaries in the given directory. Its result must equal
 * std::sort of the same records, only input and result may remain afterwards, and the input must
 * stay readable. merge_spill_runs is checked on small hand-made inputs whose expected order is
 * traced below, and so are sort_spill_records, which orders SpillRecord by the group each group
 * maps to, and sort_row_run_records. Short or cut input, an earlier error, an interrupt and an
 * unreadable run must each give an empty SpillFile and a message, and where checked, leave no
 * temporary file.
 */
#include "layout/spill_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/interrupt.hpp"
#include "layout/detail/external_sort.hpp"
#include "spill_test_support.hpp"

namespace {

using layout_test::records_of;
using layout_test::spill_file_of;
using layout_test::SpillDirectory;
using ostra::ErrorHandler;
using ostra::layout::OriginRecord;
using ostra::layout::OriginRecordLess;
using ostra::layout::RowRunRecord;
using ostra::layout::SpillFile;
using ostra::layout::SpillRecord;

std::vector<OriginRecord> random_origins(uint64_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    // Coordinates in -20..20 make equal keys frequent, so ties are exercised; the seed keeps each
    // input reproducible.
    std::uniform_int_distribution<int64_t> coordinate(-20, 20);
    std::vector<OriginRecord> records;
    for (uint64_t i = 0; i < count; ++i)
        records.push_back({coordinate(generator), coordinate(generator)});
    return records;
}

bool same(const std::vector<OriginRecord>& a, const std::vector<OriginRecord>& b) {
    // Compares x and y only, element by element in order.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto& p, auto& q) {
               return p.x == q.x && p.y == q.y;
           });
}

TEST(ExternalSort, RunsAndMergesOfAnyCountGiveTheSortedRecords) {
    // Runs of 5 records: no run, one partial run, exactly one run, one more than a run, three
    // runs (slot 0 folded with slot 1) and enough runs to carry into several slots.
    for (uint64_t count : {0u, 3u, 5u, 6u, 15u, 37u * 5u + 2u}) {
        // Both values of the OriginRecordLess argument are tried, each checked against std::sort
        // with the same comparator.
        for (int orientation : {0, 1}) {
            SpillDirectory directory;
            const auto input = random_origins(count, uint32_t(count));
            SpillFile file = spill_file_of(input, directory.path);
            ErrorHandler error;
            // A run length of 5 keeps runs tiny, so the largest case, 187 records, gives 38 runs
            // to merge.
            SpillFile sorted = ostra::layout::detail::sort_spill_file<OriginRecord>(
                file.get(), count, 5, OriginRecordLess{orientation}, error, "test sort",
                directory.path);
            ASSERT_TRUE(sorted) << error.message;
            EXPECT_EQ(error.level, 0);
            auto expected = input;
            std::sort(expected.begin(), expected.end(), OriginRecordLess{orientation});
            // records_of reads from the current position, so the sorted file must come back
            // positioned at its start.
            EXPECT_TRUE(same(records_of<OriginRecord>(sorted.get()), expected)) << count;
            // Only the input and the result are left.
            EXPECT_EQ(directory.files().size(), 2u) << count;
            // The input is still the caller's and can be read again.
            std::rewind(file.get());
            EXPECT_EQ(records_of<OriginRecord>(file.get()).size(), count);
        }
    }
}

TEST(ExternalSort, ShortInputFailsAndLeavesNoTemporaryFile) {
    SpillDirectory directory;
    SpillFile file = spill_file_of(random_origins(12, 1), directory.path);
    ErrorHandler error;
    // Asking for 13 records from a file of 12 makes the read fail; the single file left is the
    // input, so no partial run survives.
    SpillFile sorted = ostra::layout::detail::sort_spill_file<OriginRecord>(
        file.get(), 13, 5, OriginRecordLess{0}, error, "compact coverage sort", directory.path);
    EXPECT_FALSE(sorted);
    EXPECT_EQ(error.message, "compact coverage sort: unable to read sort input");
    EXPECT_EQ(directory.files().size(), 1u);
}

TEST(ExternalSort, TruncatedSpillFileFailsTheFullSizeSort) {
    // A record cut in half is no record.
    SpillDirectory directory;
    SpillFile file = spill_file_of(std::vector<SpillRecord>{{0, 1, 2}, {0, 3, 4}}, directory.path);
    // SpillRecord is three words, 24 bytes, so the file is cut to 32 bytes and the second record
    // keeps only its first word.
    ASSERT_EQ(ftruncate(fileno(file.get()), sizeof(SpillRecord) + 8), 0);
    ErrorHandler error;
    const std::vector<uint64_t> no_renames;
    EXPECT_FALSE(ostra::layout::sort_spill_records(file.get(), 2, no_renames, error,
                                                   "compact spill sort", directory.path));
    EXPECT_EQ(error.message, "compact spill sort: unable to read sort input");
    EXPECT_EQ(directory.files().size(), 1u);
}

TEST(ExternalSort, SpillRecordsOfMergedGroupsSortTogether) {
    // Group 2 was merged into group 0; group 1 stands for itself.
    const std::vector<uint64_t> canonical{0, 1, 0};
    const std::vector<SpillRecord> input{{1, 0, 0}, {2, 5, 1}, {0, 9, 0}, {2, 1, 0}, {0, 5, 1}};
    SpillFile file = spill_file_of(input);
    ErrorHandler error;
    SpillFile sorted = ostra::layout::sort_spill_records(file.get(), input.size(), canonical,
                                                         error, "compact spill sort", "");
    ASSERT_TRUE(sorted);
    std::vector<std::array<int64_t, 3>> found;
    for (const SpillRecord& r : records_of<SpillRecord>(sorted.get()))
        found.push_back({int64_t(r.group), r.x, r.y});
    const std::vector<std::array<int64_t, 3>> expected_prefix{{2, 1, 0}, {0, 9, 0}};
    ASSERT_EQ(found.size(), 5u);
    EXPECT_TRUE(std::equal(expected_prefix.begin(), expected_prefix.end(), found.begin()));
    // (5, 1) of groups 0 and 2 have equal keys, then group 1.
    EXPECT_EQ(found[2][1], 5);
    EXPECT_EQ(found[3][1], 5);
    EXPECT_EQ(found[4], (std::array<int64_t, 3>{1, 0, 0}));
}

// Fields are start, row, step and count. The expected order ranks by start, then count, then step,
// then row: start -4 first; among start 0, the count-2 runs with step 1 before step 2, then the
// count-3 runs, row 0 before row 9.
TEST(ExternalSort, RowRunsSortByStartCountStepRow) {
    const std::vector<RowRunRecord> input{
        {0, 9, 1, 3}, {0, 1, 2, 2}, {-4, 0, 1, 2}, {0, 5, 1, 2}, {0, 0, 1, 3}};
    SpillFile file = spill_file_of(input);
    ErrorHandler error;
    SpillFile sorted =
        ostra::layout::sort_row_run_records(file.get(), input.size(), error, "rows", "");
    ASSERT_TRUE(sorted);
    std::vector<std::array<int64_t, 4>> found;
    for (const RowRunRecord& r : records_of<RowRunRecord>(sorted.get()))
        found.push_back({r.start, r.row, r.step, int64_t(r.count)});
    const std::vector<std::array<int64_t, 4>> expected{
        {-4, 0, 1, 2}, {0, 5, 1, 2}, {0, 1, 2, 2}, {0, 0, 1, 3}, {0, 9, 1, 3}};
    EXPECT_EQ(found, expected);
}

TEST(ExternalSort, MergeTakesTheFirstInputFirstOnEqualKeys) {
    // Groups 1 and 2 were both merged into group 0, so their records compare equal.
    const std::vector<uint64_t> canonical{0, 0, 0};
    // Every group maps to 0, so records with equal x and y compare equal whatever their group.
    const ostra::layout::SpillRecordLess less{&canonical};
    SpillFile first = spill_file_of(std::vector<SpillRecord>{{1, 1, 1}, {1, 3, 3}});
    SpillFile second = spill_file_of(std::vector<SpillRecord>{{2, 1, 1}, {2, 2, 2}});
    std::rewind(first.get());
    std::rewind(second.get());
    ErrorHandler error;
    SpillFile merged = ostra::layout::detail::merge_spill_runs<SpillRecord>(
        first.get(), second.get(), less, error, "merge", "");
    ASSERT_TRUE(merged);
    std::vector<std::pair<uint64_t, int64_t>> found;
    for (const SpillRecord& r : records_of<SpillRecord>(merged.get()))
        found.push_back({r.group, r.x});
    // (1,1) and (2,1) tie and the record from the first input comes first; then (2,2) from the
    // second input and (1,3) from the first.
    EXPECT_EQ(found, (std::vector<std::pair<uint64_t, int64_t>>{{1, 1}, {2, 1}, {2, 2}, {1, 3}}));
}

TEST(ExternalSort, MergeFailsAtOnceAfterAnEarlierError) {
    const std::vector<uint64_t> no_renames;
    SpillFile first = spill_file_of(std::vector<SpillRecord>{{0, 1, 1}});
    SpillFile second = spill_file_of(std::vector<SpillRecord>{{0, 2, 2}});
    std::rewind(first.get());
    std::rewind(second.get());
    ErrorHandler error;
    // With an error already in the handler, the merge must return false and keep the first
    // message.
    error.set_error("earlier failure");
    EXPECT_FALSE(ostra::layout::detail::merge_spill_runs<SpillRecord>(
        first.get(), second.get(), ostra::layout::SpillRecordLess{&no_renames}, error, "merge",
        ""));
    EXPECT_EQ(error.message, "earlier failure");
}

TEST(ExternalSort, InterruptedSortsAndMergesFailAndLeaveNoTemporaryFile) {
    SpillDirectory directory;
    SpillFile input = spill_file_of(random_origins(40, 3), directory.path);
    SpillFile first = spill_file_of(random_origins(3, 4), directory.path);
    SpillFile second = spill_file_of(random_origins(3, 5), directory.path);
    std::rewind(first.get());
    std::rewind(second.get());
    // interrupt_requested is global; it is set before both calls and cleared before any assertion,
    // so a failing check cannot leave it set for later tests.
    const ostra::InterruptTarget target;
    ostra::interrupt_requested = true;
    ErrorHandler sorting;
    SpillFile sorted = ostra::layout::detail::sort_spill_file<OriginRecord>(
        input.get(), 40, 5, OriginRecordLess{0}, sorting, "compact origin sort", directory.path);
    ErrorHandler merging;
    SpillFile merged = ostra::layout::detail::merge_spill_runs<OriginRecord>(
        first.get(), second.get(), OriginRecordLess{0}, merging, "compact origin sort",
        directory.path);
    ostra::interrupt_requested = false;
    EXPECT_FALSE(sorted);
    EXPECT_EQ(sorting.message, ostra::interrupted_message);
    EXPECT_FALSE(merged);
    EXPECT_EQ(merging.message, ostra::interrupted_message);
    // The three files are the three inputs; neither call left a temporary behind.
    EXPECT_EQ(directory.files().size(), 3u);
}

TEST(ExternalSort, UnreadableRunFailsTheMerge) {
    SpillDirectory directory;
    const std::string path = directory.path + "/write_only";
    // Opened for writing only, this stream cannot be read, so reading the first run fails.
    std::FILE* write_only = std::fopen(path.c_str(), "wb");
    ASSERT_NE(write_only, nullptr);
    SpillFile second = spill_file_of(std::vector<OriginRecord>{{1, 1}});
    std::rewind(second.get());
    ErrorHandler error;
    EXPECT_FALSE(ostra::layout::detail::merge_spill_runs<OriginRecord>(
        write_only, second.get(), OriginRecordLess{0}, error, "compact origin sort",
        directory.path));
    EXPECT_EQ(error.message, "compact origin sort: unable to read sorted run");
    std::fclose(write_only);
    // Only write_only remains: the second run is anonymous, and the failed merge left nothing in
    // the directory.
    EXPECT_EQ(directory.files().size(), 1u);
}

}  // namespace
