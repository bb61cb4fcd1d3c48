/*
 * Checks ostra::grid_bin_index against a long double reference that maps a position's fraction of
 * [lo, hi] to one of count bins, with positions at or below lo in bin 0 and at or above hi in the
 * last bin. The first test sweeps spans up to the full int64 range and bin counts up to 131072,
 * probing each span's ends and the positions within two units of a spread of bin edges; the second
 * pins the clamping with small numbers.
 */
#include "viewport/scene_building.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The bin of a position as the grid defines it, in extended precision throughout.
uint32_t extended_bin(int64_t v, int64_t lo, int64_t hi, uint32_t count) {
    const long double f = (static_cast<long double>(v) - lo) / (static_cast<long double>(hi) - lo);
    if (f <= 0) return 0;
    if (f >= 1) return count - 1;
    // f is below 1 here, but f * count can still round up to count, so the min keeps the result at
    // count - 1 at most.
    return static_cast<uint32_t>(std::min<uint64_t>(count - 1, static_cast<uint64_t>(std::trunc(f * count))));
}

TEST(ViewportGridBinTest, MatchesExtendedPrecisionAtAndAroundBinEdges) {
    struct Span {
        int64_t lo, hi;
    };
    const std::vector<Span> spans = {{0, 1000},
                                     {-7, 7},
                                     {-123456789, 987654321},
                                     {0, (int64_t(1) << 53) - 1},
                                     {-(int64_t(1) << 52), int64_t(1) << 52},
                                     {INT64_MIN / 2, INT64_MAX / 2},
                                     {INT64_MIN, INT64_MAX}};
    const std::vector<uint32_t> counts = {1, 2, 3, 7, 64, 1000, 131071, 131072};
    for (const Span& s : spans)
        for (uint32_t count : counts) {
            const long double width = static_cast<long double>(s.hi) - s.lo;
            std::vector<int64_t> positions = {s.lo, s.hi, s.lo + 1, s.hi - 1};
            // The positions closest to every edge of a spread of bins, and one either side.
            for (uint32_t k = 1; k < count; k += 1 + count / 50) {
                const long double edge = s.lo + width * k / count;
                for (int64_t d = -2; d <= 2; ++d) {
                    const long double v = std::nearbyint(edge) + d;
                    // Rounded neighbours that fall outside the span are dropped, since the span
                    // ends are already listed.
                    if (v >= s.lo && v <= s.hi) positions.push_back(static_cast<int64_t>(v));
                }
            }
            for (int64_t v : positions)
                ASSERT_EQ(ostra::grid_bin_index(v, s.lo, s.hi, count), extended_bin(v, s.lo, s.hi, count))
                    << v << " in [" << s.lo << ", " << s.hi << "] of " << count;
        }
}

TEST(ViewportGridBinTest, PositionsOutsideTheSpanClampToTheEdgeBins) {
    EXPECT_EQ(ostra::grid_bin_index(-50, 0, 100, 4), 0u);
    EXPECT_EQ(ostra::grid_bin_index(0, 0, 100, 4), 0u);
    EXPECT_EQ(ostra::grid_bin_index(25, 0, 100, 4), 1u);
    // 24 is 0.96 of a bin width (24 / 100 * 4), so it stays in bin 0; 25 lands exactly on the
    // first edge.
    EXPECT_EQ(ostra::grid_bin_index(24, 0, 100, 4), 0u);
    EXPECT_EQ(ostra::grid_bin_index(100, 0, 100, 4), 3u);
    EXPECT_EQ(ostra::grid_bin_index(150, 0, 100, 4), 3u);
}

}  // namespace
