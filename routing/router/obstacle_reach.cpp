#include "routing/router/obstacle_reach.hpp"

#include <deque>
#include <vector>

#include "core/interrupt.hpp"

namespace ostra {

namespace {

// One flood over the box, breadth first: the cells it has reached are marked in a byte per cell
// of the box shared by both floods (1 for the first, 2 for the second); `frontier` holds the
// cells whose neighbours it has yet to visit.
struct Flood {
    uint8_t mark;
    std::deque<Vector2i32> frontier;
    bool at_edge = false;

    bool done() const { return frontier.empty(); }
};

}  // namespace

bool obstacles_enclose(const OpticalRouter& router, Vector2i32 a, Vector2i32 b,
                       const std::array<int64_t, 4>& box) {
    const auto [x0, y0, x1, y1] = box;
    const int64_t width = x1 - x0 + 1, height = y1 - y0 + 1;
    if (width <= 0 || height <= 0 || width > enclosure_box_cells / height) return false;
    auto inside = [&](Vector2i32 c) {
        return c.x() >= x0 && c.x() <= x1 && c.y() >= y0 && c.y() <= y1;
    };
    auto at_edge = [&](Vector2i32 c) {
        return c.x() == x0 || c.x() == x1 || c.y() == y0 || c.y() == y1;
    };
    auto is_free = [&](Vector2i32 c) {
        const Vector2i32 k = chunk_of(c);
        const GridChunk* chunk = router.find_chunk(k);
        if (!chunk) return true;
        const int32_t i = chunk_index(c, k);
        return chunk->obstacle_count[i] == 0 || router.only_lanes_at(*chunk, i);
    };
    if (a == b || !inside(a) || !inside(b) || !is_free(a) || !is_free(b)) return false;
    std::vector<uint8_t> marks(std::size_t(width * height), 0);
    auto mark_of = [&](Vector2i32 c) -> uint8_t& {
        return marks[std::size_t((int64_t(c.y()) - y0) * width + (int64_t(c.x()) - x0))];
    };
    Flood floods[2] = {{1, {a}, at_edge(a)}, {2, {b}, at_edge(b)}};
    mark_of(a) = 1;
    mark_of(b) = 2;
    int64_t visited = 0;
    for (int turn = 0;; turn ^= 1) {
        Flood& flood = floods[turn];
        if (flood.done()) {
            // A flood that closed without reaching the edge is walled in by obstacles alone.
            if (!flood.at_edge) return true;
            const Flood& other = floods[turn ^ 1];
            if (other.done()) return !other.at_edge;
            continue;
        }
        if (++visited % 65536 == 0 && interrupt_pending()) return false;
        const Vector2i32 cell = flood.frontier.front();
        flood.frontier.pop_front();
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const Vector2i32 next{cell.x() + dx, cell.y() + dy};
                if ((dx == 0 && dy == 0) || !inside(next)) continue;
                uint8_t& mark = mark_of(next);
                if (mark == flood.mark) continue;
                if (mark != 0) return false;  // the other flood was here: they meet
                if (!is_free(next)) continue;
                mark = flood.mark;
                flood.at_edge |= at_edge(next);
                flood.frontier.push_back(next);
            }
        }
    }
}

}  // namespace ostra
