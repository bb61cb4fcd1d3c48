#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/vector.hpp"

namespace ostra {

// Side of a grid chunk in cells, and the cells of one chunk.
inline constexpr int32_t chunk_side = 64;
inline constexpr int32_t chunk_cells = chunk_side * chunk_side;
// Number of occupancy classes: straight runs along x, the rising diagonal, y and the falling
// diagonal (the direction classes 0 to 3), and everything else (4).
inline constexpr int32_t occupancy_classes = 5;
inline constexpr uint16_t count_saturated = 65535;

// The owners of one cell and occupancy class: the owner and its reference count while there is
// one owner; once a second owner arrives the slot is spilled and the owners with their counts
// are listed in the chunk's overflow map, `count` being their total. The slots of one cell form
// a chain through `next` (one plus the place of the next slot, 0 at the end).
struct OwnerSlot {
    uint64_t owner = 0;
    uint32_t count = 0;
    uint16_t next = 0;
    uint8_t cls = 0;
    uint8_t spilled = 0;
};

// 64 × 64 cells of the router grid. The per-cell owner slots, the history and the halos are
// allocated on first use, so a chunk holding only obstacles stays small; owner slots take room
// only for the cells and classes that have owners.
struct GridChunk {
    std::vector<uint8_t> class_mask = std::vector<uint8_t>(chunk_cells, 0);
    std::vector<uint16_t> obstacle_count = std::vector<uint16_t>(chunk_cells, 0);
    // chunk_cells entries once used: how many of the cell's obstacle counts are port lanes.
    std::vector<uint16_t> lane_count;
    // chunk_cells × 8 entries (cell index × 8 + direction / 45) once used.
    std::vector<uint16_t> history;
    // chunk_cells × 4 entries (cell index × 4 + direction class) once used.
    std::vector<uint32_t> proximity_halo;
    std::vector<uint32_t> crossing_halo;
    // chunk_cells entries once used: one plus the place in `owner_slots` of the first slot of
    // the cell's chain, 0 for a cell without owners.
    std::vector<uint16_t> owner_chain;
    std::vector<OwnerSlot> owner_slots;
    std::vector<uint16_t> free_owner_slots;
    std::unordered_map<uint64_t, std::vector<std::pair<uint64_t, uint64_t>>> overflow_owners;
    uint64_t occupied_cells = 0;
    uint64_t history_cells = 0;
    uint64_t halo_entries = 0;

    bool removable() const { return occupied_cells == 0 && history_cells == 0 && halo_entries == 0; }
    bool occupied(int32_t index) const {
        return class_mask[index] != 0 || obstacle_count[index] != 0;
    }
    // The owner slot of the cell and class; null when nobody owns it.
    const OwnerSlot* owner_slot(int32_t index, int32_t cls) const {
        if (!((class_mask[index] >> cls) & 1u)) return nullptr;
        for (uint16_t at = owner_chain[index]; at != 0; at = owner_slots[at - 1].next)
            if (owner_slots[at - 1].cls == cls) return &owner_slots[at - 1];
        return nullptr;
    }
    OwnerSlot* owner_slot(int32_t index, int32_t cls) {
        return const_cast<OwnerSlot*>(std::as_const(*this).owner_slot(index, cls));
    }
    // Adds one reference of the owner to the slot of the cell and class.
    void add_owner(int32_t index, int32_t cls, uint64_t owner_key);
    // Removes one reference; false when the owner holds none there.
    bool remove_owner(int32_t index, int32_t cls, uint64_t owner_key);
    // The reference count of the owner in the slot (0 when absent).
    uint64_t owner_references(int32_t index, int32_t cls, uint64_t owner_key) const;
    // Calls `visit` with every owner holding a reference in the slot.
    template <typename Visit>
    void for_each_owner(int32_t index, int32_t cls, Visit&& visit) const {
        const OwnerSlot* slot = owner_slot(index, cls);
        if (!slot) return;
        if (!slot->spilled) {
            visit(slot->owner);
            return;
        }
        auto it = overflow_owners.find(uint64_t(index) * occupancy_classes + cls);
        if (it == overflow_owners.end()) return;
        for (const auto& entry : it->second) visit(entry.first);
    }
};

// Hash of a chunk pair with the mixing constant of the grid.
struct ChunkHash {
    std::size_t operator()(const Vector2i32& c) const {
        uint64_t cx = uint64_t(int64_t(c.x()));
        uint64_t cy = uint64_t(int64_t(c.y()));
        return std::size_t(cx ^ ((cx >> 2) + (cx << 6) + cy + 0x517cc1b727220a95ull));
    }
};

// Chunk of a cell and the cell's index inside it (floor division, so negative cells work).
inline Vector2i32 chunk_of(Vector2i32 cell) {
    auto floor_div = [](int64_t v) {
        return int32_t(v >= 0 ? v / chunk_side : -((-v + chunk_side - 1) / chunk_side));
    };
    return {floor_div(cell.x()), floor_div(cell.y())};
}
inline int32_t chunk_index(Vector2i32 cell, Vector2i32 chunk) {
    return (cell.x() - chunk.x() * chunk_side) + chunk_side * (cell.y() - chunk.y() * chunk_side);
}

// Nearest multiple of 45 degrees in [0, 360) and whether the angle equals it (within 1e-16).
std::pair<int32_t, bool> quantize_direction(double angle);
// 0, 90, 180 or 270.
bool is_axis_direction(int32_t direction);
// Unit cell step of a multiple of 45 degrees ((0, 0) for anything else).
Vector2i32 direction_step(int32_t direction);
// Occupancy class of a direction (0 to 3); 3 for a value outside the eight directions.
int32_t direction_class(int32_t direction);

}  // namespace ostra
