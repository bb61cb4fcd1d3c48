#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/base_type.hpp"
#include "core/codec/zeroed_pages.hpp"

namespace ostra {

// The reader's index of the records a stream's trailer lists, ordered by location; doubles as
// the object cache. Entries are addressed by their position (`npos`: none). States of an entry:
// not read (no object, tag not 0), being read or failed (no object, tag 0), read (object set), or
// read and empty (`absent`: the record reader gave no object and reported nothing).
//
// The fields are kept in parallel arrays, so that the trailer's sorted locations become the
// index as they are, and the objects take no more than their own pointers. A look-up is a
// binary search, or a single step when reads go through the records in file order. Insertion
// moves the entries after it; positions stay otherwise.
class LocationIndex {
  public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    // Replaces the content by the trailer's (location, type tag) pairs, given in trailer order;
    // of two pairs with one location the later one holds.
    void assign(std::vector<std::pair<uint64_t, uint8_t>> listed);
    // The same for pairs packed as location × 256 + type tag, every location below
    // packed_limit: half the bytes to sort, and sorted in place.
    static constexpr uint64_t packed_limit = uint64_t{1} << 56;
    void assign_packed(std::vector<uint64_t> packed);

    // Position of the entry at `location`, or npos.
    size_t find(uint64_t location) const;
    // Position of the entry at `location`; std::out_of_range when there is none.
    size_t at(uint64_t location) const;
    // Position of the entry at `location`, added (not read, tag 0) when there is none.
    size_t insert(uint64_t location);
    // Position of the first entry at or after `location` (size() when there is none).
    size_t lower_bound(uint64_t location) const;

    uint64_t location(size_t at) const { return locations_[at]; }
    uint8_t type_tag(size_t at) const { return static_cast<uint8_t>(states_[at]); }
    void set_type_tag(size_t at, uint8_t tag) {
        states_[at] = static_cast<uint16_t>((states_[at] & absent_bit) | tag);
    }
    std::shared_ptr<BaseType>& object(size_t at) { return objects_[at]; }
    const std::shared_ptr<BaseType>& object(size_t at) const { return objects_[at]; }
    bool absent(size_t at) const { return (states_[at] & absent_bit) != 0; }
    void set_absent(size_t at, bool absent) {
        states_[at] = static_cast<uint16_t>(absent ? states_[at] | absent_bit
                                                   : states_[at] & ~absent_bit);
    }

    size_t size() const { return locations_.size(); }
    bool empty() const { return locations_.empty(); }
    // Removes every entry and releases the storage.
    void clear();

  private:
    // Sizes the objects after locations_ and states_ were filled.
    void start_entries();

    // An entry's type tag in the low byte, and whether it is absent.
    static constexpr uint16_t absent_bit = 0x100;

    std::vector<uint64_t> locations_;
    std::vector<uint16_t, FillAllocator<uint16_t>> states_;
    std::vector<std::shared_ptr<BaseType>> objects_;
    // Position of the latest entry found, where the next look-up starts.
    mutable size_t hint_ = 0;
};

}  // namespace ostra
