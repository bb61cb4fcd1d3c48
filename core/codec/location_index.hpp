#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/base_type.hpp"
#include "core/codec/zeroed_pages.hpp"

namespace ostra {

// The reader's cache entry for one location of the trailer's object index. States: not read
// (no object, tag not 0), being read or failed (no object, tag 0), read (object set), or read and
// empty (`absent`: the record reader gave no object and reported nothing).
struct IndexEntry {
    std::shared_ptr<BaseType> object;
    uint8_t type_tag = 0;
    bool absent = false;
};

// The reader's index of the records a stream's trailer lists, ordered by location. A look-up is
// a binary search, or a single step when reads go through the records in file order. Insertion
// (operator[] with a new location) moves the entries after it; entries keep their address
// otherwise.
class LocationIndex {
  public:
    using value_type = std::pair<uint64_t, IndexEntry>;
    using Entries = std::vector<value_type, FillAllocator<value_type>>;
    using iterator = Entries::iterator;
    using const_iterator = Entries::const_iterator;

    // Replaces the content by the trailer's (location, type tag) pairs, given in trailer order;
    // of two pairs with one location the later one holds.
    void assign(std::vector<std::pair<uint64_t, uint8_t>> listed);
    // The same for pairs packed as location × 256 + type tag, every location below
    // packed_limit: half the bytes to sort.
    static constexpr uint64_t packed_limit = uint64_t{1} << 56;
    void assign_packed(std::vector<uint64_t> packed);

    iterator find(uint64_t location);
    const_iterator find(uint64_t location) const;
    // The entry at `location`; std::out_of_range when there is none.
    IndexEntry& at(uint64_t location);
    // The entry at `location`, added (empty) when there is none.
    IndexEntry& operator[](uint64_t location);

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // Removes every entry and releases the storage.
    void clear();

  private:
    // Adds an entry after the others, or replaces the last one at the same location.
    void add_sorted(uint64_t location, uint8_t tag);
    // Position of the first entry at or after `location`.
    size_t lower_bound(uint64_t location) const;

    Entries entries_;
    // Position of the latest entry found, where the next look-up starts.
    mutable size_t hint_ = 0;
};

}  // namespace ostra
