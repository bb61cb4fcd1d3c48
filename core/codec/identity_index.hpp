#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base_type.hpp"
#include "core/codec/zeroed_pages.hpp"

namespace ostra {

// A record's place in the stream and its type tag: an entry of the writer's identity index, of
// the top-level list and of the trailer's tables. Location 0 means "no object"; the writer stores
// -1 for a record taken while the byte stream had failed.
struct LocationEntry {
    int64_t location = 0;
    uint8_t type_tag = 0;
};

// The writer's index of the objects of a stream by identity, which also yields them in the order
// of their identity bytes (the order of the trailer) without sorting.
//
// It is a table of slots with linear probing, at most half full, whose runs of occupied slots are
// kept sorted. An identity's home slot is taken from its leading bytes, so the table's order is
// the identities' order: a walk over the slots visits them sorted. Identities made by the system
// are random and spread evenly; should identities set by hand crowd one part of the table, the
// index changes to homes taken from a mix of all the bytes (runs stay short) and sorts the
// entries when it is walked.
class IdentityIndex {
  public:
    IdentityIndex() = default;
    IdentityIndex(const IdentityIndex&) = delete;
    IdentityIndex& operator=(const IdentityIndex&) = delete;

    // The entry of `uuid`, if any.
    bool find(const BaseType::Uuid& uuid, LocationEntry& entry) const;
    size_t count(const BaseType::Uuid& uuid) const {
        LocationEntry entry;
        return find(uuid, entry) ? 1 : 0;
    }
    // Adds `uuid` with the entry {0, 0} and returns true; or returns false and its entry in
    // `existing` when it is present already.
    bool insert(const BaseType::Uuid& uuid, LocationEntry& existing);
    // Replaces the entry of `uuid`, which must be present.
    void set(const BaseType::Uuid& uuid, const LocationEntry& entry);
    void erase(const BaseType::Uuid& uuid);
    // Makes room for `count` more entries without growing on the way.
    void reserve(size_t count);
    // Asks the processor to fetch the slot where a look-up of `uuid` starts, ahead of it.
    void prefetch(const BaseType::Uuid& uuid) const {
        if (slots_) __builtin_prefetch(&slots_[home(order_of(key_of(uuid)))]);
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Removes every entry and releases the storage.
    void clear();

    // Calls visit(uuid, entry) for every entry, in ascending order of the identity bytes (the
    // first byte first).
    template <class Visit>
    void for_each_in_order(Visit&& visit) const {
        if (!scrambled_) {
            for (size_t i = 0; i < total_; ++i)
                if (slots_[i].used) visit(slots_[i].uuid(), slots_[i].entry());
            return;
        }
        for (const Slot& slot : slots_by_identity()) visit(slot.uuid(), slot.entry());
    }

  private:
    // An identity as two numbers, each of eight bytes read first byte first: compared as numbers
    // they order identities as their bytes do.
    struct Key {
        uint64_t high = 0, low = 0;
    };
    struct Slot {
        uint64_t high, low;
        int64_t location;
        uint8_t type_tag;
        bool used;

        Key key() const { return Key{high, low}; }
        LocationEntry entry() const { return LocationEntry{location, type_tag}; }
        BaseType::Uuid uuid() const;
    };

    static Key key_of(const BaseType::Uuid& uuid);
    // The number the table is ordered by, ahead of the key itself: the leading bytes, or a mix of
    // all of them once the index is scrambled.
    uint64_t order_of(const Key& key) const;
    bool less(const Key& a, uint64_t a_order, const Slot& b) const;
    size_t home(uint64_t order) const {
        return static_cast<size_t>((static_cast<unsigned __int128>(order) * capacity_) >> 64);
    }
    // The first slot at or after the home of `key` whose key is not below it: where `key` is, or
    // where it would go. total_ when the table's end is reached first.
    size_t seek(const Key& key, uint64_t order) const;
    // Places `slots` (every used one, in the table's order) into a new table of `capacity` homes
    // and at least `tail` slots after them.
    void place(const std::vector<Slot>& slots, size_t capacity, size_t tail);
    void grow(size_t capacity);
    void scramble();
    std::vector<Slot> used_slots() const;
    std::vector<Slot> slots_by_identity() const;

    ZeroedPages storage_;
    Slot* slots_ = nullptr;
    // Homes, and slots in all: the last home's run may run on past the homes.
    size_t capacity_ = 0;
    size_t total_ = 0;
    size_t size_ = 0;
    bool scrambled_ = false;
};

}  // namespace ostra
