/*
 * Packs rectangles into a bin by keeping a list of free rectangles that cover all unused space and
 * may overlap. find_position scores every free rectangle that can hold a size, turned too if
 * allowed, by one of five heuristics held in Candidate. place_rectangle splits each overlapped
 * free rectangle into up to four remainders, discards those lying inside others and records the
 * node. pack_rectangles starts from a bin of the total area and grows it until attempt places
 * every size or the maximum extent has been tried.
 */
#include "geometry/rectangle_packing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostra {

namespace {

constexpr int64_t int64_max = std::numeric_limits<int64_t>::max();

// Growth steps after which the driver gives up growing and makes its last attempt at the maximum
// size; with the default factor the extent passes the 64-bit range long before.
constexpr int max_growth_steps = 1000;

int64_t saturate(__int128 value) {
    if (value > int64_max) return int64_max;
    if (value < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

bool contains(const PackRect& inner, const PackRect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// Length shared by the intervals [a1, a2] and [b1, b2].
int64_t common_length(int64_t a1, int64_t a2, int64_t b1, int64_t b2) {
    // Touching intervals share no length: [0,5] and [5,9] give 0, while [0,5] and [3,9] give 2.
    if (a2 < b1 || b2 < a1) return 0;
    return std::min(a2, b2) - std::max(a1, b1);
}

// A bin extent from its real-valued target: rounded to the nearest integer, at most `limit`.
int64_t bin_extent(double value, int64_t limit) {
    // Adding 0.5 before truncation rounds to nearest, so 3.4 gives 3 and 3.5 gives 4; a target
    // below 0.5 is lifted to 1, and one too large for int64_t, including infinity, falls back to
    // the limit.
    double rounded = value + 0.5;
    if (!(rounded < 9.2233720368547758e18)) return limit;  // also NaN
    return std::min(limit, std::max<int64_t>(1, static_cast<int64_t>(rounded)));
}

// Best candidate so far of one search, with the comparison rule of each heuristic.
struct Candidate {
    PackingMethod method;
    PackRect node;
    // Each best_* starts at its worst value, so the first fitting free rectangle is always
    // accepted; best_contact starts at −1, so even a contact of 0 wins.
    int64_t best_short = int64_max;
    int64_t best_long = int64_max;
    __int128 best_area = static_cast<__int128>(int64_max) * int64_max;
    int64_t best_top = int64_max;
    int64_t best_x = int64_max;
    int64_t best_contact = -1;

    void consider(const RectanglePacker& packer, const PackRect& free_rect, int64_t w, int64_t h,
                  __int128 area) {
        // Leftovers are what the free rectangle has to spare on each side: a 4×5 item in a 10×6
        // space leaves 6 and 1, giving short 1 and long 6.
        int64_t leftover_x = free_rect.width - w;
        int64_t leftover_y = free_rect.height - h;
        int64_t short_side = std::min(leftover_x, leftover_y);
        int64_t long_side = std::max(leftover_x, leftover_y);
        bool better = false;
        switch (method) {
            case PackingMethod::BestShortSideFit:
                better =
                    short_side < best_short || (short_side == best_short && long_side < best_long);
                break;
            case PackingMethod::BestLongSideFit:
                better =
                    long_side < best_long || (long_side == best_long && short_side < best_short);
                break;
            // The area fit is the free area the item leaves uncovered, with ties broken by the
            // short leftover.
            case PackingMethod::BestAreaFit: {
                __int128 fit = static_cast<__int128>(free_rect.width) * free_rect.height - area;
                better = fit < best_area || (fit == best_area && short_side < best_short);
                if (better) best_area = fit;
                break;
            }
            case PackingMethod::BottomLeft: {
                int64_t top = free_rect.y + h;
                better = top < best_top || (top == best_top && free_rect.x < best_x);
                if (better) {
                    best_top = top;
                    best_x = free_rect.x;
                }
                break;
            }
            // Contact point prefers the placement with the most edge touching the bin border or
            // used rectangles; on a tie the earlier candidate stays.
            case PackingMethod::ContactPoint: {
                int64_t score = packer.contact_score(free_rect.x, free_rect.y, w, h);
                better = score > best_contact;
                if (better) best_contact = score;
                break;
            }
        }
        // best_short and best_long are kept for every method, because the area fit uses best_short
        // as its tiebreak.
        if (!better) return;
        node = PackRect{free_rect.x, free_rect.y, w, h};
        best_short = short_side;
        best_long = long_side;
    }

    // Turns the winner into two keys where lower is better, as pack_best_first compares them;
    // contact is negated so that more contact ranks lower, and it has no second key.
    void scores(int64_t& score1, int64_t& score2) const {
        switch (method) {
            case PackingMethod::BestShortSideFit:
                score1 = best_short;
                score2 = best_long;
                break;
            case PackingMethod::BestLongSideFit:
                score1 = best_long;
                score2 = best_short;
                break;
            case PackingMethod::BestAreaFit:
                score1 = saturate(best_area);
                score2 = best_short;
                break;
            case PackingMethod::BottomLeft:
                score1 = best_top;
                score2 = best_x;
                break;
            case PackingMethod::ContactPoint:
                score1 = -best_contact;
                score2 = int64_max;
                break;
        }
    }
};

}  // namespace

RectanglePacker::RectanglePacker(int64_t bin_width_, int64_t bin_height_, bool allow_rotation_)
    : bin_width(bin_width_), bin_height(bin_height_), allow_rotation(allow_rotation_) {
    free_rectangles.push_back(PackRect{0, 0, bin_width, bin_height});
}

PackRect RectanglePacker::find_position(int64_t width, int64_t height, PackingMethod method,
                                        int64_t& score1, int64_t& score2) const {
    Candidate best{method, PackRect{}};
    __int128 area = static_cast<__int128>(width) * height;
    for (const PackRect& f : free_rectangles) {
        // Each free rectangle is tried as given and, if allowed, turned; a square is tried twice
        // with the same result.
        if (f.width >= width && f.height >= height) best.consider(*this, f, width, height, area);
        if (allow_rotation && f.width >= height && f.height >= width)
            best.consider(*this, f, height, width, area);
    }
    // A height of 0 means no free rectangle took the size; both scores then report the worst
    // value.
    if (best.node.height == 0) {
        score1 = int64_max;
        score2 = int64_max;
    } else {
        best.scores(score1, score2);
    }
    return best.node;
}

int64_t RectanglePacker::contact_score(int64_t x, int64_t y, int64_t width, int64_t height) const {
    __int128 score = 0;
    // Sides lying on the bin border count in full: a 3×2 node at (0,0) scores 2 for its x side and
    // 3 for its y side.
    if (x == 0 || x + width == bin_width) score += height;
    if (y == 0 || y + height == bin_height) score += width;
    for (const PackRect& u : used_rectangles) {
        // A used rectangle whose vertical side abuts the node adds the overlap of their y spans;
        // horizontal abutment adds the overlap of their x spans.
        if (u.x == x + width || u.x + u.width == x)
            score += common_length(u.y, u.y + u.height, y, y + height);
        if (u.y == y + height || u.y + u.height == y)
            score += common_length(u.x, u.x + u.width, x, x + width);
    }
    return saturate(score);
}

void RectanglePacker::place_rectangle(const PackRect& node) {
    // Each free rectangle the node overlaps is replaced by its remainders. Removal swaps in the
    // last entry, so i is not advanced and the list order is not kept.
    for (size_t i = 0; i < free_rectangles.size();) {
        if (split_free_rectangle(free_rectangles[i], node)) {
            free_rectangles[i] = free_rectangles.back();
            free_rectangles.pop_back();
        } else {
            ++i;
        }
    }
    prune_free_rectangles();
    used_rectangles.push_back(node);
}

bool RectanglePacker::split_free_rectangle(const PackRect& free_rect, const PackRect& node) {
    const PackRect f = free_rect;  // `free_rect` may live in the list that grows below
    // The comparisons are strict: a node that only touches the free rectangle's edge leaves it
    // unsplit.
    if (node.x >= f.x + f.width || node.x + node.width <= f.x || node.y >= f.y + f.height ||
        node.y + node.height <= f.y)
        return false;
    // new_free_mark records where this split's pieces begin; add_free_rectangle compares a piece
    // only with pieces from earlier splits, not with its siblings.
    new_free_mark = new_free_rectangles.size();
    // Up to four remainders, each spanning the full other extent, so they overlap. Free
    // (0,0,10,10) minus node (2,3,4,4) leaves below (0,0,10,3), above (0,7,10,3), left (0,0,2,10)
    // and right (6,0,4,10).
    if (node.y > f.y) add_free_rectangle(PackRect{f.x, f.y, f.width, node.y - f.y});
    if (node.y + node.height < f.y + f.height)
        add_free_rectangle(
            PackRect{f.x, node.y + node.height, f.width, f.y + f.height - (node.y + node.height)});
    if (node.x > f.x && node.x < f.x + f.width)
        add_free_rectangle(PackRect{f.x, f.y, node.x - f.x, f.height});
    if (node.x + node.width < f.x + f.width)
        add_free_rectangle(
            PackRect{node.x + node.width, f.y, f.x + f.width - (node.x + node.width), f.height});
    return true;
}

void RectanglePacker::add_free_rectangle(const PackRect& rect) {
    // A piece inside an earlier one is dropped, and earlier pieces inside this one are removed.
    // Removal moves the entry just before the mark into the gap and the last entry into that slot,
    // so the earlier region stays contiguous.
    for (uint64_t i = 0; i < new_free_mark;) {
        if (contains(rect, new_free_rectangles[i])) return;
        if (contains(new_free_rectangles[i], rect)) {
            --new_free_mark;
            new_free_rectangles[i] = new_free_rectangles[new_free_mark];
            new_free_rectangles[new_free_mark] = new_free_rectangles.back();
            new_free_rectangles.pop_back();
        } else {
            ++i;
        }
    }
    new_free_rectangles.push_back(rect);
}

void RectanglePacker::prune_free_rectangles() {
    // New pieces contained in any surviving free rectangle are redundant and are removed before
    // the rest are appended.
    for (const PackRect& f : free_rectangles) {
        for (size_t i = 0; i < new_free_rectangles.size();) {
            if (contains(new_free_rectangles[i], f)) {
                new_free_rectangles[i] = new_free_rectangles.back();
                new_free_rectangles.pop_back();
            } else {
                ++i;
            }
        }
    }
    free_rectangles.insert(free_rectangles.end(), new_free_rectangles.begin(),
                           new_free_rectangles.end());
    new_free_rectangles.clear();
}

// Each round scores every remaining size and places the one with the lowest (score1, score2),
// keeping the first found on a tie. A round in which nothing fits ends the packing, and the nodes
// come back in placement order without their input indices.
std::vector<PackRect> RectanglePacker::pack_best_first(const std::vector<Vector2i>& sizes,
                                                       PackingMethod method) {
    std::vector<PackRect> placed;
    std::vector<Vector2i> remaining = sizes;
    while (!remaining.empty()) {
        bool found = false;
        size_t best_index = 0;
        PackRect best_node;
        int64_t best1 = int64_max;
        int64_t best2 = int64_max;
        for (size_t i = 0; i < remaining.size(); ++i) {
            int64_t score1 = int64_max;
            int64_t score2 = int64_max;
            PackRect node =
                find_position(remaining[i].x(), remaining[i].y(), method, score1, score2);
            if (node.height == 0) continue;
            if (!found || score1 < best1 || (score1 == best1 && score2 < best2)) {
                found = true;
                best_index = i;
                best_node = node;
                best1 = score1;
                best2 = score2;
            }
        }
        if (!found) break;
        place_rectangle(best_node);
        placed.push_back(best_node);
        remaining[best_index] = remaining.back();
        remaining.pop_back();
    }
    return placed;
}

namespace {

bool placed_as(const PackRect& node, const Vector2i& size) {
    return node.width == size.x() && node.height == size.y();
}

bool placed_turned(const PackRect& node, const Vector2i& size) {
    return node.width == size.y() && node.height == size.x();
}

// One packing into a bin of the given extent; the entries of every rectangle that found a place.
std::vector<PackedRectangle> attempt(const std::vector<Vector2i>& sizes, PackingMethod method,
                                     int64_t bin_width, int64_t bin_height, bool sequential,
                                     bool allow_rotation) {
    std::vector<PackedRectangle> result;
    RectanglePacker packer(bin_width, bin_height, allow_rotation);
    if (sequential) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            int64_t score1, score2;
            PackRect node =
                packer.find_position(sizes[i].x(), sizes[i].y(), method, score1, score2);
            if (node.height == 0) continue;
            packer.place_rectangle(node);
            // The rotated flag is set when the node's extents differ from the size as given, so a
            // square is never reported as turned.
            result.push_back(PackedRectangle{i, node.x, node.y, !placed_as(node, sizes[i])});
        }
        return result;
    }
    std::vector<bool> assigned(sizes.size(), false);
    // Best-first nodes carry no index, so each is matched to the first unassigned size with equal
    // extents, as given or turned; sizes with equal extents are therefore interchangeable.
    for (const PackRect& node : packer.pack_best_first(sizes, method)) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            if (assigned[i]) continue;
            if (placed_as(node, sizes[i]) || (allow_rotation && placed_turned(node, sizes[i]))) {
                assigned[i] = true;
                result.push_back(PackedRectangle{i, node.x, node.y, !placed_as(node, sizes[i])});
                break;
            }
        }
    }
    return result;
}

}  // namespace

std::vector<PackedRectangle> pack_rectangles(const std::vector<Vector2i>& sizes,
                                             PackingMethod method, int64_t max_width,
                                             int64_t max_height, bool sequential,
                                             double aspect_ratio, double growth_factor,
                                             bool allow_rotation, ErrorHandler& error) {
    std::vector<PackedRectangle> result;
    // A maximum below 1 means there is no limit in that direction.
    if (max_width < 1) max_width = int64_max;
    if (max_height < 1) max_height = int64_max;
    // Without a positive aspect ratio, the maximum extents set it; with both sides unlimited it is
    // 1.
    if (!(aspect_ratio > 0)) aspect_ratio = double(max_width) / double(max_height);

    unsigned __int128 total_area = 0;
    for (const Vector2i& size : sizes) {
        if (size.x() <= 0 || size.y() <= 0) {
            error.set_error("Sizes must all be positive for packing.");
            return result;
        }
        total_area +=
            static_cast<unsigned __int128>(size.x()) * static_cast<unsigned __int128>(size.y());
    }
    if (sizes.empty()) return result;
    // A growth factor that is not finite or not above 1 falls back to 1.1, so the bin always
    // grows.
    if (!(growth_factor > 1) || !std::isfinite(growth_factor)) growth_factor = 1.1;

    double area = static_cast<double>(total_area);
    double width = std::sqrt(area * aspect_ratio);
    double height = std::sqrt(area / aspect_ratio);
    // A side below 1 is raised to 1 by dividing both sides by it, which keeps the ratio but
    // enlarges the area.
    if (width < 1) {
        height = height / width;
        width = 1;
    } else if (height < 1) {
        width = width / height;
        height = 1;
    }

    // Every attempt uses a new bin; a grown extent that rounds to the bin already tried is not
    // packed again. Once the extent passes the maximum in both directions (or growth has gone on
    // for too long), one last attempt is made at exactly the maximum size.
    int64_t tried_width = 0;
    int64_t tried_height = 0;
    // Worked case: sizes 2×3 and 4×4 (area 22, ratio 1) give 4.69 and a 5×5 bin, which fails.
    // Growth to 5.16 rounds to 5×5 again and is skipped, and 5.68 gives a 6×6 bin, which can hold
    // both.
    for (int steps = 0;; ++steps) {
        int64_t bin_w = bin_extent(width, max_width);
        int64_t bin_h = bin_extent(height, max_height);
        if (bin_w != tried_width || bin_h != tried_height) {
            result = attempt(sizes, method, bin_w, bin_h, sequential, allow_rotation);
            if (result.size() == sizes.size()) return result;
            tried_width = bin_w;
            tried_height = bin_h;
        }
        // Once the maximum bin has been tried, its result is returned even if some sizes did not
        // fit.
        if (tried_width == max_width && tried_height == max_height) return result;
        width *= growth_factor;
        height *= growth_factor;
        if ((width > double(max_width) && height > double(max_height)) ||
            steps >= max_growth_steps) {
            width = double(max_width);
            height = double(max_height);
        }
    }
}

}  // namespace ostra
