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

// The writer's index of the objects of a stream by identity: an open-addressing table with linear
// probing, at most half full, so that a look-up touches one place in memory and an entry costs no
// allocation of its own. Pointers to entries stay valid until the next insertion or erasure.
class IdentityIndex {
  public:
    LocationEntry* find(const BaseType::Uuid& uuid);
    const LocationEntry* find(const BaseType::Uuid& uuid) const;
    size_t count(const BaseType::Uuid& uuid) const { return find(uuid) ? 1 : 0; }
    // The entry of `uuid`, and whether it was added now (as LocationEntry{}).
    std::pair<LocationEntry*, bool> try_emplace(const BaseType::Uuid& uuid);
    void erase(const BaseType::Uuid& uuid);

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Removes every entry and releases the table.
    void clear();

    // Calls visit(uuid, entry) for every entry, in no particular order.
    template <class Visit>
    void for_each(Visit&& visit) const {
        for (const Slot& slot : slots_)
            if (slot.entry.location != empty_location) visit(slot.uuid, slot.entry);
    }

  private:
    // Marks a free slot; never the location of an entry.
    static constexpr int64_t empty_location = INT64_MIN;

    struct Slot {
        BaseType::Uuid uuid{};
        LocationEntry entry{empty_location, 0};
    };

    size_t home(const BaseType::Uuid& uuid) const;
    // The slot holding `uuid`, or the free slot where it would go.
    size_t probe(const BaseType::Uuid& uuid) const;
    void grow();

    std::vector<Slot> slots_;
    size_t size_ = 0;
};

}  // namespace ostra
