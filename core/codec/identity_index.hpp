#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/base_type.hpp"

namespace ostra {

// A record's place in the stream and its type tag: an entry of the writer's identity index, of
// the top-level list and of the trailer's tables. Location 0 means "no object"; the writer stores
// -1 for a record taken while the byte stream had failed.
struct LocationEntry {
    int64_t location = 0;
    uint8_t type_tag = 0;
};

// The writer's index of the objects of a stream by identity. The entries are kept in insertion
// order; a table of 8-byte slots (linear probing, at most half full) leads to them, each slot
// holding part of the identity's hash and the entry's position. A look-up thus touches one small
// slot, and the entry only when that part of the hash matches. Pointers to entries stay valid
// until the next insertion.
class IdentityIndex {
  public:
    LocationEntry* find(const BaseType::Uuid& uuid);
    const LocationEntry* find(const BaseType::Uuid& uuid) const;
    size_t count(const BaseType::Uuid& uuid) const { return find(uuid) ? 1 : 0; }
    // The entry of `uuid`, and whether it was added now (as LocationEntry{}).
    std::pair<LocationEntry*, bool> try_emplace(const BaseType::Uuid& uuid);
    // The same by position: an entry keeps its position until it is erased.
    std::pair<size_t, bool> emplace_position(const BaseType::Uuid& uuid);
    LocationEntry& at_position(size_t position) { return entries_[position].entry; }
    // Makes room for `count` more entries without growing on the way.
    void reserve(size_t count);
    void erase(const BaseType::Uuid& uuid);
    // Asks the processor to fetch the slot where a look-up of `uuid` starts, ahead of it.
    void prefetch(const BaseType::Uuid& uuid) const {
        if (slots_.empty()) return;
        __builtin_prefetch(&slots_[static_cast<size_t>(hash(uuid)) & (slots_.size() - 1)]);
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Removes every entry and releases the storage.
    void clear();

    // Calls visit(uuid, entry) for every entry, in no particular order.
    template <class Visit>
    void for_each(Visit&& visit) const {
        for (const Entry& entry : entries_)
            if (entry.entry.location != erased) visit(entry.uuid, entry.entry);
    }

  private:
    struct Entry {
        BaseType::Uuid uuid{};
        LocationEntry entry;
    };
    // The location of an erased entry; never one of a record.
    static constexpr int64_t erased = INT64_MIN;
    // A slot: 0 when free, else the hash's top 24 bits above the entry's position plus one.
    static constexpr int position_bits = 40;
    static constexpr uint64_t position_mask = (uint64_t{1} << position_bits) - 1;

    static uint64_t hash(const BaseType::Uuid& uuid);
    static uint64_t slot_of(uint64_t hash, size_t position) {
        return (hash >> position_bits << position_bits) | (position + 1);
    }
    // The slot index holding `uuid` (its entry position in `position`), or the free slot where it
    // would go (`position` unchanged).
    size_t probe(const BaseType::Uuid& uuid, uint64_t hash, size_t& position) const;
    // Rebuilds the slots at `capacity` (a power of two).
    void rehash(size_t capacity);

    std::vector<uint64_t> slots_;
    std::vector<Entry> entries_;
    size_t size_ = 0;
};

}  // namespace ostra
