#include "path/section_geometry_memo.hpp"

namespace ostra {
namespace {

constexpr size_t initial_slots = 256;
// 2^16 slots of 96 bytes: 6 MiB at most per thread.
constexpr size_t max_slots = size_t(1) << 16;

struct ThreadTable {
    std::vector<SectionGeometryMemo::Slot> slots;
    // Generation 0 marks slots never used; each memo takes a new one, which empties the table
    // without touching it.
    uint64_t generation = 0;
    bool in_use = false;
};

thread_local ThreadTable thread_table;

}  // namespace

SectionGeometryMemo::SectionGeometryMemo() {
    ThreadTable& t = thread_table;
    if (!t.in_use) {
        t.in_use = true;
        borrowed = true;
        table = &t.slots;
        generation = ++t.generation;
    } else {
        table = &own_table;
        generation = 1;
    }
    if (table->empty()) table->assign(initial_slots, Slot{});
    use(*table);
}

SectionGeometryMemo::~SectionGeometryMemo() {
    if (borrowed) thread_table.in_use = false;
}

void SectionGeometryMemo::use(std::vector<Slot>& t) {
    slots = t.data();
    mask = t.size() - 1;
    shift = unsigned(64 - std::countr_zero(t.size()));
}

SectionGeometry& SectionGeometryMemo::claim_slot(const PathSection* section, uint64_t key) {
    free_slot = nullptr;
    if (2 * (count + 1) > mask + 1 && mask + 1 < max_slots) grow();
    while (true) {
        const size_t start = first_slot(section, key);
        size_t i = start;
        bool placed = false;
        for (size_t probe = 0; probe < max_probes && !placed; probe++, i = (i + 1) & mask) {
            if (slots[i].generation != generation) {
                count++;
                placed = true;
            } else if (slots[i].key == key && slots[i].section == section) {
                placed = true;
            }
        }
        if (!placed) {
            // A full run of slots: a larger table, or at the largest size the entry replaces
            // the first one of the run, which lookups then miss.
            if (mask + 1 < max_slots) {
                grow();
                continue;
            }
            i = start + 1;
        }
        last_claim = &slots[(i - 1) & mask];
        break;
    }
    last_claim->key = key;
    last_claim->section = section;
    last_claim->generation = generation;
    return last_claim->geometry;
}

void SectionGeometryMemo::release_last_claim() {
    // A freshly taken slot lies past the probe runs of all other entries. (A slot reused at the
    // largest size may hide entries after it, which lookups then miss.)
    if (last_claim) last_claim->generation = 0;
    last_claim = nullptr;
}

void SectionGeometryMemo::grow() {
    std::vector<Slot> old(table->size() * 2, Slot{});
    old.swap(*table);
    use(*table);
    count = 0;
    free_slot = nullptr;
    for (const Slot& slot : old)
        if (slot.generation == generation) claim_slot(slot.section, slot.key) = slot.geometry;
    last_claim = nullptr;
}

}  // namespace ostra
