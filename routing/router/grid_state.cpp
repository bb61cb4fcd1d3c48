/*
 * Keeps the router's sparse occupancy grid. Cells are grouped into chunks that are created on
 * demand, and each chunk holds per-cell obstacle counts, a bit per route class, per-class owner
 * records and halo counters across travel directions. Routes enter and leave through occupy_cell
 * and vacate_cell; obstacles and blocks enter and leave through the box methods. Each change of a
 * cell between free and occupied made here goes through count_occupied, which keeps the occupied
 * chunk rows and columns for occupied_bounds, and through update_halo, which feeds the proximity
 * penalties. Chunks reporting removable() are erased after removals, so a chunk pointer must not
 * outlive a call that frees cells.
 */
#include <algorithm>
#include <cmath>

#include "routing/router/optical_router.hpp"

namespace ostra {

// Rounds an angle in degrees to the nearest multiple of 45 in [0, 360) and reports whether the
// angle already lay on that multiple. Non-finite or huge input gives {0, false}. For example, 90
// gives {90, true}, 100 gives {90, false}, and -90 rounds to -90, wraps to 270 and, since fmod
// also lands on 270, gives {270, true}.
std::pair<int32_t, bool> quantize_direction(double angle) {
    if (!std::isfinite(angle) || std::fabs(angle) > 1e15) return {0, false};
    int32_t q = int32_t(double(std::llround(angle / 45.0)) * 45.0);
    q %= 360;
    if (q < 0) q += 360;
    if (q % 45 != 0 || q == 0) q = 0;
    // The exactness test wraps the raw angle the same way, so 360 compares as 0 against q = 0 and
    // counts as exact, while 359.9 rounds to q = 0 against m = 359.9 and does not.
    double m = std::fmod(angle, 360.0);
    if (m < 0) m += 360.0;
    return {q, std::fabs(m - q) <= 1e-16};
}

bool is_axis_direction(int32_t direction) {
    return direction == 0 || direction == 90 || direction == 180 || direction == 270;
}

// Unit grid step for each multiple of 45, indexed by direction / 45 and running counter-clockwise
// from +x, so 90 gives (0, 1) and 225 gives (-1, -1). Any other value gives (0, 0).
Vector2i32 direction_step(int32_t direction) {
    static const Vector2i32 steps[8] = {{1, 0},  {1, 1},   {0, 1},  {-1, 1},
                                        {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    if (direction < 0 || direction >= 360 || direction % 45 != 0) return {0, 0};
    return steps[direction / 45];
}

// Opposite directions share a class: 0 and 180 give 0, 45 and 225 give 1, 90 and 270 give 2, and
// 135 and 315 give 3. Values that are not a multiple of 45 in range also give 3.
int32_t direction_class(int32_t direction) {
    if (direction < 0 || direction >= 360 || direction % 45 != 0) return 3;
    return (direction / 45) % 4;
}

// ---------------------------------------------------------------- owner slots

void GridChunk::add_owner(int32_t index, int32_t cls, uint64_t owner_key) {
    // The owner chain is allocated on first use. Each entry is a 1-based slot number, and 0 marks
    // a cell with no slots.
    if (owner_chain.empty()) owner_chain.assign(chunk_cells, 0);
    // Key into overflow_owners: one entry per cell and class.
    const uint64_t key = uint64_t(index) * occupancy_classes + cls;
    OwnerSlot* found = owner_slot(index, cls);
    if (!found) {
        uint16_t at;
        // Freed slot numbers are reused before the slot vector grows. Slot numbers are 1-based, so
        // the new slot is owner_slots.size() after the push, and it is linked at the head of the
        // cell's chain.
        if (free_owner_slots.empty()) {
            owner_slots.push_back({});
            at = uint16_t(owner_slots.size());
        } else {
            at = free_owner_slots.back();
            free_owner_slots.pop_back();
        }
        owner_slots[at - 1] = {owner_key, 1, owner_chain[index], uint8_t(cls), 0};
        owner_chain[index] = at;
    } else if (OwnerSlot& slot = *found; slot.spilled) {
        auto& list = overflow_owners[key];
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const auto& e) { return e.first == owner_key; });
        if (it != list.end()) ++it->second;
        else list.push_back({owner_key, 1});
        ++slot.count;
    } else if (slot.owner == owner_key) {
        ++slot.count;
    } else {
        // A second distinct owner moves both owners into an overflow list. The slot keeps the
        // total, here the old count plus one.
        overflow_owners[key] = {{slot.owner, slot.count}, {owner_key, 1}};
        slot.spilled = 1;
        ++slot.count;
    }
    // Sets the class bit whether the slot is new or shared; clear_slot is what clears it.
    class_mask[index] |= uint8_t(1u << cls);
}

// Drops one reference by owner_key. It returns false, leaving everything unchanged, when the class
// has no slot there or the owner holds no reference.
bool GridChunk::remove_owner(int32_t index, int32_t cls, uint64_t owner_key) {
    OwnerSlot* found = owner_slot(index, cls);
    if (!found) return false;
    const uint64_t key = uint64_t(index) * occupancy_classes + cls;
    OwnerSlot& slot = *found;
    // Walks the chain from the cell's head to the link that points at this slot, splices the slot
    // out, recycles its number and clears the class bit.
    auto clear_slot = [&] {
        // Unlinks the slot from the cell's chain and frees it.
        uint16_t* link = &owner_chain[index];
        while (&owner_slots[*link - 1] != &slot) link = &owner_slots[*link - 1].next;
        const uint16_t at = *link;
        *link = slot.next;
        slot = {};
        free_owner_slots.push_back(at);
        class_mask[index] &= uint8_t(~(1u << cls));
    };
    if (!slot.spilled) {
        if (slot.owner != owner_key) return false;
        if (slot.count < 2) clear_slot();
        else --slot.count;
        return true;
    }
    auto overflow = overflow_owners.find(key);
    if (overflow == overflow_owners.end()) return false;
    auto& list = overflow->second;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const auto& e) { return e.first == owner_key; });
    if (it == list.end()) return false;
    // The slot total and the owner's entry fall together. When the last owner but one leaves, the
    // remaining owner folds back into the plain slot. For example, entries {A:1, B:3} with total 4
    // minus A become slot owner B, count 3, not spilled.
    --slot.count;
    if (it->second >= 2) {
        --it->second;
        return true;
    }
    list.erase(it);
    if (slot.count == 0) {
        overflow_owners.erase(overflow);
        clear_slot();
    } else if (list.size() == 1) {
        slot.owner = list.front().first;
        slot.count = uint32_t(list.front().second);
        overflow_owners.erase(overflow);
        slot.spilled = 0;
    }
    return true;
}

// Reference count of owner_key for the class at the cell, read from the plain slot or from the
// overflow list; 0 when absent.
uint64_t GridChunk::owner_references(int32_t index, int32_t cls, uint64_t owner_key) const {
    const OwnerSlot* slot = owner_slot(index, cls);
    if (!slot) return 0;
    if (!slot->spilled) return slot->owner == owner_key ? slot->count : 0;
    auto found = overflow_owners.find(uint64_t(index) * occupancy_classes + cls);
    if (found == overflow_owners.end()) return 0;
    for (const auto& e : found->second)
        if (e.first == owner_key) return e.second;
    return 0;
}

// ---------------------------------------------------------------- chunks and cells

GridChunk& OpticalRouter::chunk_for(Vector2i32 chunk) {
    // Inserts an empty chunk when the coordinate is new, so reads that must not allocate use
    // find_chunk instead.
    auto& slot = chunks[chunk];
    if (!slot) slot = std::make_unique<GridChunk>();
    return *slot;
}

const GridChunk* OpticalRouter::find_chunk(Vector2i32 chunk) const {
    auto it = chunks.find(chunk);
    return it == chunks.end() ? nullptr : it->second.get();
}

// Cells in chunks that do not exist read as no obstacle and no classes.
uint16_t OpticalRouter::obstacle_count_at(Vector2i32 cell) const {
    Vector2i32 c = chunk_of(cell);
    const GridChunk* chunk = find_chunk(c);
    return chunk ? chunk->obstacle_count[chunk_index(cell, c)] : 0;
}

uint8_t OpticalRouter::class_mask_at(Vector2i32 cell) const {
    Vector2i32 c = chunk_of(cell);
    const GridChunk* chunk = find_chunk(c);
    return chunk ? chunk->class_mask[chunk_index(cell, c)] : 0;
}

// A cell already carrying a route class is already counted as occupied, as is one with an
// obstacle. Only a cell going from fully free to taken updates the occupied counts and the halos.
void OpticalRouter::occupy_cell(Vector2i32 cell, int32_t cls, uint64_t owner) {
    Vector2i32 c = chunk_of(cell);
    GridChunk& chunk = chunk_for(c);
    int32_t i = chunk_index(cell, c);
    if (chunk.class_mask[i] != 0) {
        chunk.add_owner(i, cls, owner);
        return;
    }
    bool was_occupied = chunk.obstacle_count[i] != 0;
    chunk.add_owner(i, cls, owner);
    if (!was_occupied) {
        count_occupied(chunk, c, true);
        update_halo(cell, +1);
    }
}

// Nothing changes in the counts or halos unless the owner was really removed and the cell became
// fully free.
void OpticalRouter::vacate_cell(Vector2i32 cell, int32_t cls, uint64_t owner) {
    Vector2i32 c = chunk_of(cell);
    auto it = chunks.find(c);
    if (it == chunks.end()) return;
    GridChunk& chunk = *it->second;
    int32_t i = chunk_index(cell, c);
    bool was_free = !chunk.occupied(i);
    if (!chunk.remove_owner(i, cls, owner) || was_free || chunk.occupied(i)) return;
    count_occupied(chunk, c, false);
    update_halo(cell, -1);
    // update_halo may erase chunks, this one included, so the earlier iterator is not reused.
    auto again = chunks.find(c);
    if (again != chunks.end() && again->second->removable()) chunks.erase(again);
}

// Adds to owners without clearing it, so calls for several cells or classes accumulate a union.
void OpticalRouter::owners_at(Vector2i32 cell, int32_t cls,
                              std::unordered_set<uint64_t>& owners) const {
    Vector2i32 c = chunk_of(cell);
    const GridChunk* chunk = find_chunk(c);
    if (!chunk) return;
    chunk->for_each_owner(chunk_index(cell, c), cls, [&](uint64_t o) { owners.insert(o); });
}

void OpticalRouter::owners_at_cell(Vector2i32 cell, std::unordered_set<uint64_t>& owners) const {
    for (int32_t cls = 0; cls < occupancy_classes; ++cls) owners_at(cell, cls, owners);
}

// Counts references per cell and per (owner, class) pair. An entry leaves at zero, and a cell
// leaves when it holds no entries, so the index never keeps empty maps.
void OpticalRouter::update_owner_index(Vector2i32 cell, int32_t cls, uint64_t owner, bool add) {
    std::pair<uint64_t, uint8_t> key{owner, uint8_t(cls)};
    if (add) {
        ++cell_owner_index[cell][key];
        return;
    }
    auto cell_it = cell_owner_index.find(cell);
    if (cell_it == cell_owner_index.end()) return;
    auto entry = cell_it->second.find(key);
    if (entry == cell_it->second.end()) return;
    if (entry->second >= 2) {
        --entry->second;
        return;
    }
    cell_it->second.erase(entry);
    if (cell_it->second.empty()) cell_owner_index.erase(cell_it);
}

// ---------------------------------------------------------------- halos

namespace {

// For each direction class k, the unit normal across that class's travel. Class 0 (along x) uses
// (0, -1) and class 2 (along y) uses (-1, 0). The diagonal classes use the perpendicular diagonal.
const Vector2i32 halo_normals[4] = {{0, -1}, {-1, 1}, {-1, 0}, {-1, -1}};

}  // namespace

// For an occupied cell, changes by amount the class-k halo counter of every cell 1..radius away
// along normal k on both sides. A route crossing such a cell in class k then reads how many
// occupied cells lie beside it across its travel.
void OpticalRouter::update_halo(Vector2i32 cell, int amount) {
    if (amount == 0) return;
    auto touch = [&](Vector2i32 n, int32_t k, bool proximity) {
        Vector2i32 c = chunk_of(n);
        int32_t index = chunk_index(n, c) * 4 + k;
        if (amount > 0) {
            GridChunk& chunk = chunk_for(c);
            auto& halo = proximity ? chunk.proximity_halo : chunk.crossing_halo;
            // Halo arrays hold four counters per cell, are allocated on first increment, and
            // halo_entries tracks how many are nonzero.
            if (halo.empty()) halo.assign(std::size_t(chunk_cells) * 4, 0);
            if (halo[index] == 0) ++chunk.halo_entries;
            ++halo[index];
            return;
        }
        auto it = chunks.find(c);
        if (it == chunks.end()) return;
        GridChunk& chunk = *it->second;
        auto& halo = proximity ? chunk.proximity_halo : chunk.crossing_halo;
        if (halo.empty() || halo[index] == 0) return;
        if (--halo[index] == 0 && chunk.halo_entries > 0) --chunk.halo_entries;
        // Decrements can empty a chunk, which is then erased here, inside the loop.
        if (chunk.removable()) chunks.erase(it);
    };
    if (halo_radius.first > 0) {
        for (int32_t k = 0; k < 4; ++k)
            for (int32_t i = -halo_radius.first; i <= halo_radius.first; ++i)
                if (i != 0) touch(cell + halo_normals[k] * i, k, true);
    }
    // The crossing halo only covers the two axis classes, 0 and 2, since crossings are
    // axis-aligned.
    if (halo_radius.second > 0) {
        for (int32_t k : {0, 2})
            for (int32_t i = -halo_radius.second; i <= halo_radius.second; ++i)
                if (i != 0) touch(cell + halo_normals[k] * i, k, false);
    }
}

// Negative radii count as 0, and unchanged radii return at once. Otherwise every halo is cleared
// and rebuilt from the occupied cells.
void OpticalRouter::set_halo_radii(int32_t proximity, int32_t crossing) {
    proximity = std::max(proximity, 0);
    crossing = std::max(crossing, 0);
    if (halo_radius == std::pair{proximity, crossing}) return;
    // Occupied cells are collected first because update_halo inserts and erases chunks and cannot
    // run while the map is being iterated. The cell coordinate is rebuilt from the row-major
    // index, with x = cx * chunk_side + i % chunk_side.
    std::vector<Vector2i32> occupied;
    for (auto& [c, chunk] : chunks) {
        chunk->proximity_halo.clear();
        chunk->crossing_halo.clear();
        chunk->halo_entries = 0;
        for (int32_t i = 0; i < chunk_cells; ++i)
            if (chunk->occupied(i))
                occupied.push_back({c.x() * chunk_side + i % chunk_side,
                                    c.y() * chunk_side + i / chunk_side});
    }
    // The new radii must be in place before the halos are replayed, since update_halo reads them.
    halo_radius = {proximity, crossing};
    for (const Vector2i32& cell : occupied) update_halo(cell, +1);
    // Chunks holding only halos from the old radii may now be empty.
    purge_chunks();
}

double OpticalRouter::proximity_penalty(Vector2i32 cell, int32_t direction) const {
    if (proximity_cost == 0.0 || proximity_cells <= 0) return 0.0;
    if (halo_radius.first <= 0) return proximity_cost * 0.0;
    Vector2i32 c = chunk_of(cell);
    const GridChunk* chunk = find_chunk(c);
    if (!chunk || chunk->proximity_halo.empty()) return proximity_cost * 0.0;
    // The cost is proximity_cost times the number of occupied cells within the proximity radius
    // across the travel class. For example, two neighbours across gives 2 * proximity_cost.
    return proximity_cost *
           double(chunk->proximity_halo[chunk_index(cell, c) * 4 + direction_class(direction)]);
}

double OpticalRouter::crossing_proximity_penalty(Vector2i32 cell, int32_t direction) const {
    if (crossing_proximity_cost == 0.0 || !is_axis_direction(direction)) return 0.0;
    if (halo_radius.second <= 0) return crossing_proximity_cost * 0.0;
    Vector2i32 c = chunk_of(cell);
    const GridChunk* chunk = find_chunk(c);
    if (!chunk || chunk->crossing_halo.empty()) return crossing_proximity_cost * 0.0;
    // Directions 0 and 180 read class 0, and 90 and 270 read class 2. Diagonal directions were
    // turned away above.
    int32_t k = (direction == 0 || direction == 180) ? 0 : 2;
    return crossing_proximity_cost * double(chunk->crossing_halo[chunk_index(cell, c) * 4 + k]);
}

double OpticalRouter::history_penalty(Vector2i32 cell, int32_t direction) const {
    if (history_cost == 0.0) return 0.0;
    Vector2i32 c = chunk_of(cell);
    const GridChunk* chunk = find_chunk(c);
    if (!chunk || chunk->history.empty()) return history_cost * 0.0;
    // History keeps eight counters per cell, one per direction, indexed by direction / 45.
    return history_cost * double(chunk->history[chunk_index(cell, c) * 8 + direction / 45]);
}

// Erases each removable chunk that overlaps the box, found by chunk coordinate rather than by
// scanning the whole map.
void OpticalRouter::purge_box_chunks(const CellBox& box) {
    const Vector2i32 c0 = chunk_of(box.first), c1 = chunk_of(box.second);
    for (int32_t cy = c0.y(); cy <= c1.y(); ++cy)
        for (int32_t cx = c0.x(); cx <= c1.x(); ++cx) {
            auto it = chunks.find({cx, cy});
            if (it != chunks.end() && it->second->removable()) chunks.erase(it);
        }
}

// Counts occupied cells per chunk. occupied_chunk_columns and occupied_chunk_rows count the chunks
// with at least one occupied cell per chunk column and per chunk row, and only a chunk's first
// cell in or last cell out touches them.
void OpticalRouter::count_occupied(GridChunk& chunk, Vector2i32 c, bool add) {
    auto tally = [](std::map<int32_t, int64_t>& lines, int32_t at, bool more) {
        if (more) {
            ++lines[at];
            return;
        }
        auto it = lines.find(at);
        if (it != lines.end() && --it->second == 0) lines.erase(it);
    };
    if (add) {
        if (chunk.occupied_cells++ == 0) {
            tally(occupied_chunk_columns, c.x(), true);
            tally(occupied_chunk_rows, c.y(), true);
        }
        return;
    }
    // A decrement on an already empty chunk is ignored, so the counts never go negative.
    if (chunk.occupied_cells == 0) return;
    if (--chunk.occupied_cells == 0) {
        tally(occupied_chunk_columns, c.x(), false);
        tally(occupied_chunk_rows, c.y(), false);
    }
}

// Box in cells spanning whole chunks, from the lowest to the highest occupied chunk column and
// row. For example, columns {-1, 2} give x from -chunk_side to 3 * chunk_side - 1.
std::optional<CellBox> OpticalRouter::occupied_bounds() const {
    if (occupied_chunk_columns.empty() || occupied_chunk_rows.empty()) return std::nullopt;
    return CellBox{{occupied_chunk_columns.begin()->first * chunk_side,
                    occupied_chunk_rows.begin()->first * chunk_side},
                   {occupied_chunk_columns.rbegin()->first * chunk_side + chunk_side - 1,
                    occupied_chunk_rows.rbegin()->first * chunk_side + chunk_side - 1}};
}

// Erasure happens after the scan because erasing while iterating the map would invalidate the
// loop.
void OpticalRouter::purge_chunks() {
    std::vector<Vector2i32> empty;
    for (const auto& [c, chunk] : chunks)
        if (chunk->removable()) empty.push_back(c);
    for (const Vector2i32& c : empty) chunks.erase(c);
}

// ---------------------------------------------------------------- obstacles and boxes

template <typename Visit>
void OpticalRouter::for_box_cells(const CellBox& box, bool create, Visit&& visit) {
    // Visits each cell of the box once, chunk by chunk, clipping the box to each chunk's cell
    // range. With create, missing chunks are made; without it, their cells are skipped.
    const auto [lo, hi] = box;
    Vector2i32 c0 = chunk_of(lo), c1 = chunk_of(hi);
    for (int32_t cy = c0.y(); cy <= c1.y(); ++cy) {
        for (int32_t cx = c0.x(); cx <= c1.x(); ++cx) {
            Vector2i32 c{cx, cy};
            GridChunk* chunk = nullptr;
            if (create) {
                chunk = &chunk_for(c);
            } else {
                auto it = chunks.find(c);
                if (it == chunks.end()) continue;
                chunk = it->second.get();
            }
            int32_t x_first = std::max(lo.x(), cx * chunk_side);
            int32_t x_last = std::min(hi.x(), cx * chunk_side + chunk_side - 1);
            int32_t y_first = std::max(lo.y(), cy * chunk_side);
            int32_t y_last = std::min(hi.y(), cy * chunk_side + chunk_side - 1);
            for (int32_t y = y_first; y <= y_last; ++y)
                for (int32_t x = x_first; x <= x_last; ++x)
                    visit(*chunk, chunk_index({x, y}, c), Vector2i32{x, y});
        }
    }
}

void OpticalRouter::add_obstacle(const Polygon& polygon, ErrorHandler& error) {
    Box bounds = polygon.bounds();
    if (error.failed() || bounds.empty()) return;
    CellBox box = snap_box(bounds.min.x(), bounds.min.y(), bounds.max.x(), bounds.max.y());
    // The cell count is formed in 64 bits so large boxes do not overflow before the limit test.
    const uint64_t cells = uint64_t(int64_t(box.second.x()) - box.first.x() + 1) *
                           uint64_t(int64_t(box.second.y()) - box.first.y() + 1);
    const std::string refusal = grid_limit_message(
        "obstacle at " + format_route_point(bounds.min), grid_size, bounds, cells,
        max_obstacle_cells);
    // An empty message means the box is within max_obstacle_cells, and anything else is a refusal
    // passed to the caller.
    if (!refusal.empty()) {
        error.set_error(refusal);
        return;
    }
    // The mask holds one bit per cell of the snapped box, row by row.
    auto mask = rasterise_polygons({polygon}, box.first.x(), box.first.y(), box.second.x(),
                                   box.second.y(), error);
    if (error.failed()) return;
    add_obstacle_mask(box, mask);
}

void OpticalRouter::add_obstacle_mask(const CellBox& box, const std::vector<uint64_t>& mask) {
    const auto [lo, hi] = box;
    if (hi.x() < lo.x() || hi.y() < lo.y()) return;
    const int64_t width = int64_t(hi.x()) - lo.x() + 1;
    std::vector<Vector2i32> newly;
    for_box_cells(box, true, [&](GridChunk& chunk, int32_t i, Vector2i32 cell) {
        // Bit index is row-major over the box: (y - lo.y) * width + (x - lo.x). Bits past the end
        // of the mask count as unset.
        std::size_t bit = std::size_t((int64_t(cell.y()) - lo.y()) * width + (cell.x() - lo.x()));
        if (bit / 64 >= mask.size() || !((mask[bit / 64] >> (bit % 64)) & 1u)) return;
        uint16_t& count = chunk.obstacle_count[i];
        // A saturated count is left alone, so it cannot wrap back to zero.
        if (count == count_saturated) return;
        // Only a cell that had neither an obstacle nor a route becomes newly occupied. Its halo is
        // applied after the pass because update_halo changes the chunk map.
        if (count++ == 0 && chunk.class_mask[i] == 0) {
            count_occupied(chunk, chunk_of(cell), true);
            newly.push_back(cell);
        }
    });
    for (const Vector2i32& cell : newly) update_halo(cell, +1);
    // Chunks of the box that the mask left untouched are dropped again.
    purge_box_chunks(box);
}

// The lane variants also count lane blocks, which other code can tell apart from plain obstacles.
int64_t OpticalRouter::block_box(const CellBox& box) { return add_blocks(box, false); }
int64_t OpticalRouter::unblock_box(const CellBox& box) { return remove_blocks(box, false); }
int64_t OpticalRouter::block_lane_box(const CellBox& box) { return add_blocks(box, true); }
int64_t OpticalRouter::unblock_lane_box(const CellBox& box) { return remove_blocks(box, true); }

int64_t OpticalRouter::add_blocks(const CellBox& box, bool lane) {
    const auto [lo, hi] = box;
    if (hi.x() < lo.x() || hi.y() < lo.y()) return 0;
    std::vector<Vector2i32> newly;
    for_box_cells(box, true, [&](GridChunk& chunk, int32_t i, Vector2i32 cell) {
        uint16_t& count = chunk.obstacle_count[i];
        // A saturated cell gains neither a block nor a lane count.
        if (count == count_saturated) return;
        if (lane) {
            if (chunk.lane_count.empty()) chunk.lane_count.assign(chunk_cells, 0);
            ++chunk.lane_count[i];
        }
        if (count++ == 0 && chunk.class_mask[i] == 0) {
            count_occupied(chunk, chunk_of(cell), true);
            newly.push_back(cell);
        }
    });
    for (const Vector2i32& cell : newly) update_halo(cell, +1);
    // Returns the number of cells in the box, not the number newly blocked.
    return (int64_t(hi.x()) - lo.x() + 1) * (int64_t(hi.y()) - lo.y() + 1);
}

int64_t OpticalRouter::remove_blocks(const CellBox& box, bool lane) {
    const auto [lo, hi] = box;
    if (hi.x() < lo.x() || hi.y() < lo.y()) return 0;
    std::vector<Vector2i32> freed;
    for_box_cells(box, false, [&](GridChunk& chunk, int32_t i, Vector2i32 cell) {
        uint16_t& count = chunk.obstacle_count[i];
        // A saturated count no longer knows how many blocks it holds: it stays blocked.
        if (count == 0 || count == count_saturated) return;
        // The lane count only falls while it is above zero, so a plain block removed as a lane
        // does not underflow it.
        if (lane && !chunk.lane_count.empty() && chunk.lane_count[i] != 0) --chunk.lane_count[i];
        if (--count == 0 && chunk.class_mask[i] == 0) {
            count_occupied(chunk, chunk_of(cell), false);
            freed.push_back(cell);
        }
    });
    for (const Vector2i32& cell : freed) update_halo(cell, -1);
    purge_box_chunks(box);
    return (int64_t(hi.x()) - lo.x() + 1) * (int64_t(hi.y()) - lo.y() + 1);
}

// Removes every obstacle and lane count in the box at once, saturated ones included, unlike
// remove_blocks. Route classes stay.
int64_t OpticalRouter::clear_box(const CellBox& box) {
    const auto [lo, hi] = box;
    if (hi.x() < lo.x() || hi.y() < lo.y()) return 0;
    std::vector<Vector2i32> freed;
    for_box_cells(box, false, [&](GridChunk& chunk, int32_t i, Vector2i32 cell) {
        uint16_t& count = chunk.obstacle_count[i];
        if (count == 0) return;
        count = 0;
        if (!chunk.lane_count.empty()) chunk.lane_count[i] = 0;
        if (chunk.class_mask[i] == 0) {
            count_occupied(chunk, chunk_of(cell), false);
            freed.push_back(cell);
        }
    });
    for (const Vector2i32& cell : freed) update_halo(cell, -1);
    purge_box_chunks(box);
    return (int64_t(hi.x()) - lo.x() + 1) * (int64_t(hi.y()) - lo.y() + 1);
}

}  // namespace ostra
