#pragma once

// Remembers the factor-independent part of section evaluations, so that the samplings of the
// two side lines of one outline evaluate each centre point and profile once per parameter.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "path/path_types.hpp"

namespace ostra {

class PathSection;

// What an evaluation of a section at one parameter shares between all its lines: the centre
// point, its derivative, the unit normal (not normalised when the derivative vanishes) and the
// raw width and offset profile values.
struct SectionGeometry {
    Vec2d centre;
    Vec2d derivative;
    Vec2d normal;
    double width;
    double width_derivative;
    double offset;
};

// A table of SectionGeometry by section and parameter, for the duration of one outline. A
// parameter is found only when its bits are equal to the stored one. The table grows up to a
// bounded size and then replaces entries. Memos on one thread reuse one table (the memo made
// first holds it until it goes; a memo made meanwhile gets its own).
class SectionGeometryMemo {
public:
    SectionGeometryMemo();
    ~SectionGeometryMemo();
    SectionGeometryMemo(const SectionGeometryMemo&) = delete;
    SectionGeometryMemo& operator=(const SectionGeometryMemo&) = delete;

    // The geometry stored for section at u, or null. A miss remembers where the entry would go,
    // for a claim of the same section and parameter that follows.
    const SectionGeometry* find(const PathSection* section, double u) {
        const uint64_t key = std::bit_cast<uint64_t>(u);
        size_t i = first_slot(section, key);
        for (size_t probe = 0; probe < max_probes; probe++, i = (i + 1) & mask) {
            const Slot& slot = slots[i];
            if (slot.generation != generation) {
                free_slot = &slots[i];
                free_key = key;
                free_section = section;
                return nullptr;
            }
            if (slot.key == key && slot.section == section) return &slot.geometry;
        }
        return nullptr;
    }
    // The place for the geometry of section at u (not yet in the table), valid until the next
    // claim. The caller fills it, or gives it back with release_last_claim.
    SectionGeometry& claim(const PathSection* section, double u) {
        const uint64_t key = std::bit_cast<uint64_t>(u);
        if (free_slot && free_key == key && free_section == section &&
            2 * (count + 1) <= mask + 1) {
            last_claim = free_slot;
            free_slot = nullptr;
            count++;
            last_claim->key = key;
            last_claim->section = section;
            last_claim->generation = generation;
            return last_claim->geometry;
        }
        return claim_slot(section, key);
    }
    // Takes out the entry of the last claim.
    void release_last_claim();

    struct Slot {
        uint64_t key;
        const PathSection* section;
        uint64_t generation;
        SectionGeometry geometry;
    };

private:
    static constexpr size_t max_probes = 8;

    size_t first_slot(const PathSection* section, uint64_t key) const {
        uint64_t h = (key ^ reinterpret_cast<uintptr_t>(section)) * 0x9E3779B97F4A7C15ull;
        h = (h ^ (h >> 32)) * 0xD6E8FEB86659FD93ull;
        return size_t(h >> shift);
    }
    SectionGeometry& claim_slot(const PathSection* section, uint64_t key);
    void use(std::vector<Slot>& table);
    void grow();

    std::vector<Slot>* table;
    std::vector<Slot> own_table;
    Slot* slots = nullptr;
    size_t mask = 0;
    unsigned shift = 64;
    uint64_t generation;
    size_t count = 0;
    Slot* last_claim = nullptr;
    // Where the last missed lookup would have put its entry.
    Slot* free_slot = nullptr;
    uint64_t free_key = 0;
    const PathSection* free_section = nullptr;
    bool borrowed = false;
};

}  // namespace ostra
