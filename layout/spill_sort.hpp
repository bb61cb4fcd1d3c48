#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/error_handler.hpp"
#include "layout/spill_file.hpp"

namespace ostra::layout {

// Records per sorted run of each kind: the whole records that fit in 16 MiB.
inline constexpr uint64_t spill_sort_run_bytes = 16777216;
inline constexpr uint64_t spill_record_run = spill_sort_run_bytes / sizeof(SpillRecord);
inline constexpr uint64_t origin_record_run = spill_sort_run_bytes / sizeof(OriginRecord);
inline constexpr uint64_t row_run_record_run = spill_sort_run_bytes / sizeof(RowRunRecord);

// Spill records by canonical group (the group's entry in group_canonical, or the group itself
// when the table is empty or does not cover it), then y, then x.
struct SpillRecordLess {
    const std::vector<uint64_t>* group_canonical;

    uint64_t canonical(uint64_t group) const {
        return group < group_canonical->size() ? (*group_canonical)[group] : group;
    }
    bool operator()(const SpillRecord& a, const SpillRecord& b) const;
};

// Origins by y then x (orientation 0, rows of constant y) or by x then y (orientation 1).
struct OriginRecordLess {
    int orientation;

    bool operator()(const OriginRecord& a, const OriginRecord& b) const;
};

// Row runs by start, count, step, row.
struct RowRunRecordLess {
    bool operator()(const RowRunRecord& a, const RowRunRecord& b) const;
};

// Each sort reads count records of input from its start and returns a new spill file holding
// them in order, positioned at its start; temporary files go to temp_dir as for open_spill_file.
// Memory stays bounded by one run of 16 MiB. Empty with "<context>: ..." in the handler on
// failure (an input shorter than count, a temporary file that cannot be made or written). The
// input is neither closed nor removed.
SpillFile sort_spill_records(std::FILE* input, uint64_t count,
                             const std::vector<uint64_t>& group_canonical, ErrorHandler& error,
                             const char* context, const std::string& temp_dir);
SpillFile sort_spill_records(std::FILE* input, uint64_t count, int orientation,
                             ErrorHandler& error, const char* context,
                             const std::string& temp_dir);
SpillFile sort_row_run_records(std::FILE* input, uint64_t count, ErrorHandler& error,
                               const char* context, const std::string& temp_dir);

}  // namespace ostra::layout
