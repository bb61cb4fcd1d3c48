#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/error_handler.hpp"
#include "core/interrupt.hpp"
#include "layout/spill_file.hpp"

// The external merge sort behind the sorts of layout/spill_sort.hpp, over any record kind and
// order. Sorted runs of run_records records are carried into 64 slots like a binary counter
// (slot k holds a file of 2^k runs) and folded from the smallest slot up, so a merge always
// takes two files.
namespace ostra::layout::detail {

inline constexpr uint64_t merge_buffer_records = 4096;
inline constexpr int merge_slot_count = 64;

inline void set_sort_error(ErrorHandler& error, const char* context, const char* message) {
    error.set_error(std::string(context) + message);
}

// Buffered sequential reader of one sorted run.
template <typename Record>
class RunReader {
public:
    explicit RunReader(std::FILE* file) : file(file), buffer(merge_buffer_records) {}

    // The next record; false at the end of the run, or after a read error, which is recorded.
    bool next(Record& record, ErrorHandler& error, const char* context) {
        if (position == filled) {
            filled = std::fread(buffer.data(), sizeof(Record), buffer.size(), file);
            position = 0;
            if (filled == 0) {
                if (std::ferror(file))
                    set_sort_error(error, context, ": unable to read sorted run");
                return false;
            }
        }
        record = buffer[position++];
        return true;
    }

private:
    std::FILE* file;
    std::vector<Record> buffer;
    uint64_t filled = 0;
    uint64_t position = 0;
};

// Merges two sorted files, each read from its current position to its end, into a new spill
// file positioned at its start; on equal keys the first file's records come first. Empty on
// failure, also when the handler already holds an error. Never closes its inputs.
template <typename Record, typename Less>
SpillFile merge_spill_runs(std::FILE* first, std::FILE* second, const Less& less,
                           ErrorHandler& error, const char* context, const std::string& temp_dir) {
    SpillFile output(open_spill_file(temp_dir));
    if (!output) {
        set_sort_error(error, context, ": unable to create merge output");
        return {};
    }
    RunReader<Record> first_reader(first), second_reader(second);
    Record first_head{}, second_head{};
    bool first_left = first_reader.next(first_head, error, context);
    bool second_left = !error.failed() && second_reader.next(second_head, error, context);
    std::vector<Record> pending;
    pending.reserve(merge_buffer_records);
    auto write_pending = [&] {
        if (stop_for_interrupt(error)) return false;
        if (std::fwrite(pending.data(), sizeof(Record), pending.size(), output.get()) ==
            pending.size()) {
            pending.clear();
            return true;
        }
        set_sort_error(error, context, ": unable to write merge output");
        return false;
    };
    while (!error.failed() && (first_left || second_left)) {
        const bool take_second = !first_left || (second_left && less(second_head, first_head));
        if (take_second) {
            pending.push_back(second_head);
            second_left = second_reader.next(second_head, error, context);
        } else {
            pending.push_back(first_head);
            first_left = first_reader.next(first_head, error, context);
        }
        if (pending.size() == merge_buffer_records && !write_pending()) break;
    }
    if (error.failed() || !write_pending()) return {};
    if (!rewind_spill_file(output.get())) {
        set_sort_error(error, context, ": unable to rewind merge output");
        return {};
    }
    return output;
}

// Sorts the count records of input (read from its start) into a new spill file positioned at
// its start, holding at most run_records records in memory at a time. Empty with
// "<context>: ..." in the handler on failure; every intermediate file is removed on every path.
// The input stays open and belongs to the caller.
template <typename Record, typename Less>
SpillFile sort_spill_file(std::FILE* input, uint64_t count, uint64_t run_records,
                          const Less& less, ErrorHandler& error, const char* context,
                          const std::string& temp_dir) {
    if (!rewind_spill_file(input)) {
        set_sort_error(error, context, ": unable to rewind input");
        return {};
    }
    // Destroyed highest slot first.
    std::array<SpillFile, merge_slot_count> slots;
    for (uint64_t remaining = count; remaining > 0;) {
        if (stop_for_interrupt(error)) return {};
        const uint64_t m = std::min(remaining, run_records);
        SpillFile run;
        {
            std::vector<Record> buffer(m);
            if (std::fread(buffer.data(), sizeof(Record), m, input) != m) {
                set_sort_error(error, context, ": unable to read sort input");
                return {};
            }
            std::sort(buffer.begin(), buffer.end(), less);
            run.reset(open_spill_file(temp_dir));
            if (!run || std::fwrite(buffer.data(), sizeof(Record), m, run.get()) != m ||
                !rewind_spill_file(run.get())) {
                set_sort_error(error, context, ": unable to create sorted run");
                return {};
            }
        }
        for (int k = 0;; ++k) {
            if (k == merge_slot_count) {
                set_sort_error(error, context, ": sort input exceeds supported record count");
                return {};
            }
            if (!slots[k]) {
                slots[k] = std::move(run);
                break;
            }
            SpillFile merged = merge_spill_runs<Record>(slots[k].get(), run.get(), less, error,
                                                        context, temp_dir);
            slots[k].reset();
            run.reset();
            if (!merged) return {};
            run = std::move(merged);
        }
        remaining -= m;
    }
    SpillFile result;
    for (SpillFile& slot : slots) {
        if (!slot) continue;
        if (!result) {
            result = std::move(slot);
            continue;
        }
        SpillFile merged =
            merge_spill_runs<Record>(result.get(), slot.get(), less, error, context, temp_dir);
        result.reset();
        slot.reset();
        if (!merged) return {};
        result = std::move(merged);
    }
    if (count == 0) {
        result.reset(open_spill_file(temp_dir));
        if (!result) set_sort_error(error, context, ": unable to create empty sort output");
    }
    return result;
}

}  // namespace ostra::layout::detail
