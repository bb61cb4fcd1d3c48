/*
 * Supplies the orderings of the three spill record kinds and three sorts that each pass one
 * ordering, with the run length for its record size, to the generic external file sort. Each
 * comparator is a strict weak order on its record's fields, which the sort relies on to merge runs
 * into one sequence.
 */
#include "layout/spill_sort.hpp"

#include "layout/detail/external_sort.hpp"

namespace ostra::layout {

bool SpillRecordLess::operator()(const SpillRecord& a, const SpillRecord& b) const {
    // Groups that map to the same canonical entry compare equal here, so their records interleave
    // by y and x. For example, with group_canonical {0, 0}, groups 0 and 1 form one block.
    const uint64_t ga = canonical(a.group), gb = canonical(b.group);
    if (ga != gb) return ga < gb;
    if (a.y != b.y) return a.y < b.y;
    return a.x < b.x;
}

bool OriginRecordLess::operator()(const OriginRecord& a, const OriginRecord& b) const {
    // Only 0 selects rows of constant y; any other value sorts by x first.
    if (orientation == 0) return a.y != b.y ? a.y < b.y : a.x < b.x;
    return a.x != b.x ? a.x < b.x : a.y < b.y;
}

bool RowRunRecordLess::operator()(const RowRunRecord& a, const RowRunRecord& b) const {
    if (a.start != b.start) return a.start < b.start;
    if (a.count != b.count) return a.count < b.count;
    if (a.step != b.step) return a.step < b.step;
    return a.row < b.row;
}

SpillFile sort_spill_records(std::FILE* input, uint64_t count,
                             const std::vector<uint64_t>& group_canonical, ErrorHandler& error,
                             const char* context, const std::string& temp_dir) {
    // The run length is 16 MiB divided by the record size: 699,050 SpillRecords of 24 bytes,
    // rounded down. OriginRecords give 1,048,576 and RowRunRecords 524,288.
    return detail::sort_spill_file<SpillRecord>(input, count, spill_record_run,
                                                SpillRecordLess{&group_canonical}, error,
                                                context, temp_dir);
}

SpillFile sort_spill_records(std::FILE* input, uint64_t count, int orientation,
                             ErrorHandler& error, const char* context,
                             const std::string& temp_dir) {
    return detail::sort_spill_file<OriginRecord>(input, count, origin_record_run,
                                                 OriginRecordLess{orientation}, error, context,
                                                 temp_dir);
}

SpillFile sort_row_run_records(std::FILE* input, uint64_t count, ErrorHandler& error,
                               const char* context, const std::string& temp_dir) {
    return detail::sort_spill_file<RowRunRecord>(input, count, row_run_record_run,
                                                 RowRunRecordLess{}, error, context, temp_dir);
}

}  // namespace ostra::layout
