#include "layout/lattice_recovery.hpp"

#include <algorithm>
#include <limits>

namespace ostra::layout {

namespace {

bool fits_int64(__int128 value) {
    return value >= std::numeric_limits<int64_t>::min() &&
           value <= std::numeric_limits<int64_t>::max();
}

// Origins at consecutive positions of the sorted order, equally spaced along one row.
struct RowRun {
    int64_t start;
    int64_t row;
    int64_t step;
    uint64_t first;  // position in the sorted order
    uint64_t count;
};

}  // namespace

bool lattice_extent_fits(uint32_t columns, uint32_t rows, int64_t spacing_x, int64_t spacing_y) {
    const __int128 x = (__int128(columns) - 1) * spacing_x;
    const __int128 y = (__int128(rows) - 1) * spacing_y;
    return fits_int64(x) && fits_int64(y);
}

bool checked_positive_difference(int64_t a, int64_t b, int64_t& difference) {
    const __int128 d = __int128(a) - b;
    if (d < 1 || d > std::numeric_limits<int64_t>::max()) return false;
    difference = static_cast<int64_t>(d);
    return true;
}

void recover_lattices_in_memory(const std::vector<LayoutPoint>& origins, int orientation,
                                std::vector<bool>& covered, std::vector<Lattice>& lattices) {
    const int along = orientation == 0 ? 0 : 1;
    const int across = 1 - along;
    std::vector<uint64_t> order;
    for (uint64_t i = 0; i < origins.size(); ++i)
        if (!covered[i]) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) {
        const LayoutPoint& p = origins[a];
        const LayoutPoint& q = origins[b];
        return p[across] != q[across] ? p[across] < q[across] : p[along] < q[along];
    });
    auto along_at = [&](uint64_t position) { return origins[order[position]][along]; };
    auto row_at = [&](uint64_t position) { return origins[order[position]][across]; };

    std::vector<RowRun> runs;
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
            if (r * n >= 4 && r < dimension_limit && n < dimension_limit) {
                Lattice lattice;
                if (orientation == 0) {
                    lattice = Lattice{{first.start, first.row}, static_cast<uint32_t>(n),
                                      static_cast<uint32_t>(r), {first.step, spacing}};
                } else {
                    lattice = Lattice{{first.row, first.start}, static_cast<uint32_t>(r),
                                      static_cast<uint32_t>(n), {spacing, first.step}};
                }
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

}  // namespace ostra::layout
