#pragma once

#include <cstdint>
#include <vector>

#include "core/error_handler.hpp"
#include "core/vector.hpp"

namespace ostra {

// Lower-left corner and extent of a rectangle in a packing bin, in database units.
struct PackRect {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
};

// One placed rectangle: the index of its size in the input list, its lower-left corner and
// whether it was placed turned by 90 degrees.
struct PackedRectangle {
    uint64_t index = 0;
    int64_t x = 0;
    int64_t y = 0;
    bool rotated = false;
};

// Choice heuristics of the maximal-rectangles packer; each scores a candidate placement, and the
// smaller score is better.
enum class PackingMethod : int {
    BestShortSideFit = 0,  // "bssf"
    BestLongSideFit = 1,   // "blsf"
    BestAreaFit = 2,       // "baf"
    BottomLeft = 3,        // "bl"
    ContactPoint = 4,      // "cp"
};

// Packing state of one bin by the maximal-rectangles method: the placed rectangles and the list
// of all maximal free rectangles, split and pruned after every placement.
struct RectanglePacker {
    int64_t bin_width = 0;
    int64_t bin_height = 0;
    bool allow_rotation = false;
    std::vector<PackRect> used_rectangles;
    std::vector<PackRect> free_rectangles;
    std::vector<PackRect> new_free_rectangles;
    uint64_t new_free_mark = 0;

    RectanglePacker(int64_t bin_width, int64_t bin_height, bool allow_rotation);

    // Best placement of a width × height rectangle under the heuristic, at the lower-left corner
    // of a free rectangle (turned when allowed and better). A result of zero height means that
    // nothing fits; `score1` and `score2` then keep the largest 64-bit value.
    PackRect find_position(int64_t width, int64_t height, PackingMethod method, int64_t& score1,
                           int64_t& score2) const;

    // Occupies `node`: splits every free rectangle it overlaps, prunes, records the placement.
    void place_rectangle(const PackRect& node);
    // Adds the parts of `free_rect` not covered by `node` as new free rectangles; false when the
    // two do not overlap (then nothing changes).
    bool split_free_rectangle(const PackRect& free_rect, const PackRect& node);
    // Adds a new free rectangle unless an earlier split of the same placement contains it.
    void add_free_rectangle(const PackRect& rect);
    // Drops new free rectangles contained in old ones and merges the rest into the free list.
    void prune_free_rectangles();
    // Length of the border of (x, y, width, height) that touches the bin edges or placed
    // rectangles, saturated to the 64-bit range.
    int64_t contact_score(int64_t x, int64_t y, int64_t width, int64_t height) const;
    // Places the sizes ((width, height) pairs) best first; returns the placements in placement
    // order, without the sizes that found no place.
    std::vector<PackRect> pack_best_first(const std::vector<Vector2i>& sizes, PackingMethod method);
};

// Packs the sizes ((width, height) in database units) into one bin whose extent starts from the
// total area and the aspect ratio (≤ 0: maximum width ÷ maximum height) and grows by
// `growth_factor` (≤ 1: 1.1) until everything fits or the maximum size (a component below 1
// means unlimited) has been tried. Rectangles that find no place in the last attempt are absent
// from the result. A size component ≤ 0 is an error and gives an empty result.
std::vector<PackedRectangle> pack_rectangles(const std::vector<Vector2i>& sizes,
                                             PackingMethod method, int64_t max_width,
                                             int64_t max_height, bool sequential,
                                             double aspect_ratio, double growth_factor,
                                             bool allow_rotation, ErrorHandler& error);

}  // namespace ostra
