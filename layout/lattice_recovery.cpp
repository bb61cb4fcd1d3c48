/*
 * Finds rectangular lattices of equally spaced origins in a point set, in memory or streamed
 * through spill files. Orientation 0 cuts runs along x within rows of equal y, and orientation 1
 * swaps the axes. Both paths sort origins by row then along position, cut equally spaced row runs
 * greedily, group runs of equal start, count and step, and stack those with a constant positive
 * row spacing into a lattice. A lattice needs at least 4 points, dimensions below 2^32 and an
 * extent inside int64. The in-memory path marks covered origins in a bit vector. The file path
 * hands each lattice to a callback, writes its points to a coverage file, then subtracts them from
 * the sorted origins to leave the leftovers.
 */
#include "layout/lattice_recovery.hpp"

#include <algorithm>
#include <limits>

#include "core/units.hpp"
#include "layout/spill_sort.hpp"

namespace ostra::layout {

namespace {

bool fail(ErrorHandler& error, const char* message) {
    error.set_error(message);
    return false;
}

// Row runs of one orientation cut greedily, left to right, from a stream of sorted origins.
class RowRunCutter {
public:
    RowRunCutter(int orientation, std::FILE* output) : orientation(orientation), output(output) {}

    // Extends the open run when the origin lies in the same row, a positive int64 step past the
    // previous one, with the run's step (the second origin fixes it). Otherwise the run is closed
    // and a new run of one origin starts. Example: x = 0, 2, 4, 7, 10 gives a run of start 0, step
    // 2, count 3, then start 7, step 3, count 2. A duplicate position, with step 0, always starts
    // a new run.
    bool add(const OriginRecord& origin, ErrorHandler& error) {
        const int64_t along = orientation == 0 ? origin.x : origin.y;
        const int64_t row = orientation == 0 ? origin.y : origin.x;
        int64_t step = 0;
        if (run.count > 0 && row == run.row &&
            checked_positive_difference(along, previous_along, step) &&
            (run.count == 1 || step == run.step)) {
            if (run.count == 1) run.step = step;
            ++run.count;
        } else {
            if (!end_run(error)) return false;
            run = RowRunRecord{along, row, 0, 1};
        }
        previous_along = along;
        return true;
    }

    // Writes the current run when it holds at least two origins.
    bool end_run(ErrorHandler& error) {
        // A single origin cannot form a lattice, so it is dropped. Resetting count keeps a second
        // call from writing the same run twice.
        if (run.count < 2) return true;
        if (!write_spill_record(output, run)) return fail(error, "unable to write compact row run");
        ++written;
        run.count = 0;
        return true;
    }

    // Number of run records written, which the caller needs to sort and read them back.
    uint64_t written = 0;

private:
    int orientation;
    std::FILE* output;
    RowRunRecord run{0, 0, 0, 0};
    int64_t previous_along = 0;
};

// Origins at consecutive positions of the sorted order, equally spaced along one row.
struct RowRun {
    int64_t start;
    int64_t row;
    int64_t step;
    uint64_t first;  // position in the sorted order
    uint64_t count;
};

}  // namespace

// The 128-bit product keeps (count - 1) times an int64 spacing, with counts up to 2^32 - 1, from
// overflowing before the test. The result is the offset from the first lattice point to the last.
bool lattice_extent_fits(uint32_t columns, uint32_t rows, int64_t spacing_x, int64_t spacing_y) {
    const __int128 x = (__int128(columns) - 1) * spacing_x;
    const __int128 y = (__int128(rows) - 1) * spacing_y;
    return fits_int64(x) && fits_int64(y);
}

// True only for a - b in [1, INT64_MAX]. Equal or descending values fail, as do gaps wider than
// int64 such as INT64_MAX - INT64_MIN.
bool checked_positive_difference(int64_t a, int64_t b, int64_t& difference) {
    const __int128 d = __int128(a) - b;
    if (d < 1 || d > std::numeric_limits<int64_t>::max()) return false;
    difference = static_cast<int64_t>(d);
    return true;
}

namespace {

// Index is the type of the positions in the origin list (32 bits whenever they fit, to halve
// the memory of the order).
template <typename Index>
void recover_in_memory(std::span<const LayoutPoint> origins, int orientation,
                       std::vector<bool>& covered, std::vector<Lattice>& lattices) {
    const int along = orientation == 0 ? 0 : 1;
    const int across = 1 - along;
    std::vector<Index> order;
    // Origins already marked covered are skipped.
    for (uint64_t i = 0; i < origins.size(); ++i)
        if (!covered[i]) order.push_back(static_cast<Index>(i));
    auto less = [&](Index a, Index b) {
        const LayoutPoint& p = origins[a];
        const LayoutPoint& q = origins[b];
        return p[across] != q[across] ? p[across] < q[across] : p[along] < q[along];
    };
    // Sorted by row, then by along position. The is_sorted test avoids sorting input that already
    // arrives ordered, and the stable sort keeps equal points in index order.
    if (!std::is_sorted(order.begin(), order.end(), less))
        std::stable_sort(order.begin(), order.end(), less);
    auto along_at = [&](uint64_t position) { return origins[order[position]][along]; };
    auto row_at = [&](uint64_t position) { return origins[order[position]][across]; };

    std::vector<RowRun> runs;
    // Each block of equal row value is cut greedily. A non-positive gap only moves the start on by
    // one: along 0, 0, 3, 6 gives one run of start 0, step 3, count 3.
    for (uint64_t begin = 0; begin < order.size();) {
        uint64_t end = begin + 1;
        while (end < order.size() && row_at(end) == row_at(begin)) ++end;
        uint64_t f = begin;
        while (end - f >= 2) {
            int64_t step;
            if (!checked_positive_difference(along_at(f + 1), along_at(f), step)) {
                ++f;
                continue;
            }
            uint64_t k = f + 2;
            while (k < end && __int128(along_at(k)) - along_at(k - 1) == step) ++k;
            runs.push_back(RowRun{along_at(f), row_at(f), step, f, k - f});
            f = k;
        }
        begin = end;
    }

    // Sorting by start, count, step, row puts runs of one shape next to each other with rows
    // ascending, so runs that can stack are consecutive.
    std::sort(runs.begin(), runs.end(), [](const RowRun& a, const RowRun& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.count != b.count) return a.count < b.count;
        if (a.step != b.step) return a.step < b.step;
        return a.row < b.row;
    });
    auto same_shape = [](const RowRun& a, const RowRun& b) {
        return a.start == b.start && a.count == b.count && a.step == b.step;
    };
    constexpr uint64_t dimension_limit = uint64_t(1) << 32;
    for (uint64_t group = 0; group < runs.size();) {
        uint64_t group_end = group + 1;
        while (group_end < runs.size() && same_shape(runs[group], runs[group_end])) ++group_end;
        // Consecutive runs of a shape join while their row gap stays equal and positive. A run
        // without a partner has r = 1 and spacing 0. Example: rows 0, 5, 10, 12 give 3 rows with
        // spacing 5, then row 12 alone.
        for (uint64_t i = group; i < group_end;) {
            int64_t spacing = 0;
            uint64_t k = i + 1;
            if (k < group_end &&
                checked_positive_difference(runs[k].row, runs[i].row, spacing)) {
                ++k;
                while (k < group_end && __int128(runs[k].row) - runs[k - 1].row == spacing) ++k;
            } else {
                spacing = 0;
            }
            const RowRun& first = runs[i];
            const uint64_t r = k - i;
            const uint64_t n = first.count;
            // Lattices of fewer than 4 points are not kept. One row of 3 is dropped, while 2 rows
            // of 2 are kept.
            if (r * n >= 4 && r < dimension_limit && n < dimension_limit) {
                Lattice lattice;
                // For orientation 1, runs lie along y, so the run length becomes rows and the
                // stacked runs become columns.
                if (orientation == 0) {
                    lattice = Lattice{{first.start, first.row}, static_cast<uint32_t>(n),
                                      static_cast<uint32_t>(r), {first.step, spacing}};
                } else {
                    lattice = Lattice{{first.row, first.start}, static_cast<uint32_t>(r),
                                      static_cast<uint32_t>(n), {spacing, first.step}};
                }
                // A lattice whose extent leaves int64 is dropped, and its origins stay uncovered
                // for later handling.
                if (lattice_extent_fits(lattice.columns, lattice.rows, lattice.spacing[0],
                                        lattice.spacing[1])) {
                    lattices.push_back(lattice);
                    for (uint64_t w = i; w < k; ++w)
                        for (uint64_t p = 0; p < runs[w].count; ++p)
                            covered[order[runs[w].first + p]] = true;
                }
            }
            i = k;
        }
        group = group_end;
    }
}

}  // namespace

void recover_lattices_in_memory(std::span<const LayoutPoint> origins, int orientation,
                                std::vector<bool>& covered, std::vector<Lattice>& lattices) {
    if (origins.size() <= std::numeric_limits<uint32_t>::max())
        recover_in_memory<uint32_t>(origins, orientation, covered, lattices);
    else
        recover_in_memory<uint64_t>(origins, orientation, covered, lattices);
}

bool emit_lattice(const RowRunRecord& first, uint64_t rows, int64_t row_spacing, int orientation,
                  const LatticeCallback& callback, std::FILE* coverage, uint64_t& coverage_count,
                  ErrorHandler& error) {
    const uint64_t n = first.count;
    // (rows + 3) / rows equals ceil(4 / rows), so only lattices of at least 4 points pass. One row
    // needs 4 origins, two or three rows need 2, and four or more rows need 1.
    if (rows == 0 || n < (rows + 3) / rows) return true;
    constexpr uint64_t dimension_limit = uint64_t(1) << 32;
    // Unlike the in-memory path, which skips such runs, oversized dimensions are an error here.
    if (rows >= dimension_limit || n >= dimension_limit)
        return fail(error, "compact lattice dimensions exceed uint32 range");
    Lattice lattice;
    if (orientation == 0)
        lattice = Lattice{{first.start, first.row}, static_cast<uint32_t>(n),
                          static_cast<uint32_t>(rows), {first.step, row_spacing}};
    else
        lattice = Lattice{{first.row, first.start}, static_cast<uint32_t>(rows),
                          static_cast<uint32_t>(n), {row_spacing, first.step}};
    // An extent outside int64 skips the lattice without an error. No coverage is written, so its
    // origins end up as leftovers.
    if (!lattice_extent_fits(lattice.columns, lattice.rows, lattice.spacing[0],
                             lattice.spacing[1]))
        return true;
    // A false callback stops the whole recovery; no error message is set here.
    if (!callback(lattice)) return false;
    // Writes every lattice point back in x, y order so it can later be subtracted from the
    // origins. coverage_count totals the records for the coverage sort.
    for (uint64_t w = 0; w < rows; ++w)
        for (uint64_t i = 0; i < n; ++i) {
            const __int128 along = first.start + __int128(i) * first.step;
            const __int128 across = first.row + __int128(w) * row_spacing;
            if (!fits_int64(along) || !fits_int64(across))
                return fail(error, "compact lattice coordinate exceeds range");
            const int64_t a = static_cast<int64_t>(along), c = static_cast<int64_t>(across);
            if (!write_spill_origin(coverage, orientation == 0 ? a : c, orientation == 0 ? c : a,
                                    error, "compact lattice"))
                return false;
            ++coverage_count;
        }
    return true;
}

bool recover_lattices(std::FILE* origins, uint64_t origin_count, int orientation, bool presorted,
                      const LatticeCallback& callback, SpillFile& leftovers,
                      uint64_t& leftover_count, ErrorHandler& error, const std::string& temp_dir) {
    SpillFile sorted_owner;
    std::FILE* sorted = origins;
    // Presorted input is read in place after a rewind; otherwise sorted_owner holds a sorted copy.
    // Either way `sorted` is read twice, once to cut runs and once for the subtraction.
    if (presorted) {
        if (!rewind_spill_file(origins))
            return fail(error, "unable to rewind sorted compact origins");
    } else {
        sorted_owner = sort_spill_records(origins, origin_count, orientation, error,
                                          "compact origin sort", temp_dir);
        if (!sorted_owner) return false;
        sorted = sorted_owner.get();
    }

    SpillFile row_runs(open_spill_file(temp_dir));
    if (!row_runs) return fail(error, "unable to create compact row-run file");
    RowRunCutter cutter(orientation, row_runs.get());
    // Reads exactly origin_count records, so a short file is an error.
    for (uint64_t i = 0; i < origin_count; ++i) {
        OriginRecord origin;
        if (!read_spill_record(sorted, origin))
            return fail(error, "unable to read sorted compact origins");
        if (!cutter.add(origin, error)) return false;
    }
    if (!cutter.end_run(error)) return false;

    SpillFile coverage(open_spill_file(temp_dir));
    if (!coverage) return fail(error, "unable to create compact coverage file");
    uint64_t coverage_count = 0;
    // Stacking expects the sorted runs to put equal start, count and step next to each other with
    // rows ascending. A shape change, or a row gap that differs from the first gap, emits the
    // stack built so far and starts a new one.
    if (cutter.written > 0) {
        SpillFile sorted_runs = sort_row_run_records(row_runs.get(), cutter.written, error,
                                                     "compact row-run sort", temp_dir);
        // The unsorted run file is released once its sorted copy exists.
        row_runs.reset();
        if (!sorted_runs) return false;
        RowRunRecord first{}, previous{};
        uint64_t rows = 0;
        int64_t spacing = 0;
        for (uint64_t j = 0; j < cutter.written; ++j) {
            RowRunRecord run;
            if (!read_spill_record(sorted_runs.get(), run))
                return fail(error, "unable to read sorted compact row runs");
            int64_t s = 0;
            if (rows > 0 && run.start == previous.start && run.count == previous.count &&
                run.step == previous.step &&
                checked_positive_difference(run.row, previous.row, s) &&
                (rows == 1 || s == spacing)) {
                if (rows == 1) spacing = s;
                ++rows;
            } else {
                if (rows > 0 && !emit_lattice(first, rows, spacing, orientation, callback,
                                              coverage.get(), coverage_count, error))
                    return false;
                first = run;
                rows = 1;
                spacing = 0;
            }
            previous = run;
        }
        if (rows > 0 && !emit_lattice(first, rows, spacing, orientation, callback, coverage.get(),
                                      coverage_count, error))
            return false;
    }
    row_runs.reset();

    SpillFile left(open_spill_file(temp_dir));
    if (!left) return fail(error, "unable to create compact leftover file");
    uint64_t left_count = origin_count;
    // Without coverage, every sorted origin is copied to the leftovers unchanged.
    if (coverage_count == 0) {
        if (std::fseek(sorted, 0, SEEK_SET) != 0)
            return fail(error, "unable to rewind sorted compact origins");
        if (!copy_spill_origins(sorted, origin_count, left.get(), error, "compact leftovers"))
            return false;
    } else {
        SpillFile sorted_coverage = sort_spill_records(coverage.get(), coverage_count, orientation,
                                                       error, "compact coverage sort", temp_dir);
        if (!sorted_coverage) return false;
        if (std::fseek(sorted, 0, SEEK_SET) != 0)
            return fail(error, "unable to rewind sorted compact origins");
        // Merge walk: coverage sorted in the same orientation order is matched against the next
        // origin. One coverage record removes one origin, so duplicate origins beyond the covered
        // count stay as leftovers.
        OriginRecord covered{};
        bool pending = false;
        // A read returns false both at end of file and on failure; ferror tells them apart, so
        // only a real failure stops the walk.
        auto next_covered = [&] {
            pending = read_spill_record(sorted_coverage.get(), covered);
            if (!pending && std::ferror(sorted_coverage.get()))
                return fail(error, "unable to read compact coverage");
            return true;
        };
        if (!next_covered()) return false;
        left_count = 0;
        for (uint64_t i = 0; i < origin_count; ++i) {
            OriginRecord origin;
            if (!read_spill_record(sorted, origin))
                return fail(error, "unable to read compact origins during coverage subtraction");
            if (pending && covered.x == origin.x && covered.y == origin.y) {
                if (!next_covered()) return false;
            } else {
                if (!write_spill_origin(left.get(), origin.x, origin.y, error,
                                        "compact leftovers"))
                    return false;
                ++left_count;
            }
        }
        // A coverage record still pending means a covered point matched no origin in the walk.
        if (pending) return fail(error, "compact coverage exceeds the source origin count");
    }
    coverage.reset();
    // Rewound so the caller reads the leftovers from their start.
    if (!rewind_spill_file(left.get())) return fail(error, "unable to rewind compact leftovers");
    leftovers = std::move(left);
    leftover_count = left_count;
    return true;
}

}  // namespace ostra::layout
