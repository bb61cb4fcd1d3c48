#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/base_type.hpp"
#include "core/codec/identity_index.hpp"
#include "core/codec/zeroed_pages.hpp"

namespace ostra {

// The identities of the objects a vtz stream being written holds, each with its record's
// location and type tag; the trailer lists them in identity order.
//
// A stream of many objects would visit an index by identity at a random place for each object.
// Instead, while no identity assigned by hand is involved, the stream writes into each object
// where that object's entry is (BaseType::written_stamp and written_entry), and keeps its entries
// in a list in the order they come: an object is known as written, or not, from its own fields.
// Identities made at random belong to one object each (copies get new ones; a move takes the
// identity along with these fields), so the object tells its identity's fate. The list is
// ordered by identity once, for the trailer.
//
// Only one stream at a time may write into objects (each gets a stamp of its own, never reused).
// A stream that cannot have that right, and a stream that meets an identity assigned by hand
// (which other objects may share), moves its entries to an index by identity (IdentityIndex)
// and looks every object up there from then on. The entries, and so the files, are the same
// either way.
class StreamIdentities {
  public:
    // Finds an inserted entry again after the writes nested in its record's.
    struct Handle {
        BaseType::Uuid uuid{};
        uint32_t entry = 0;
    };

    StreamIdentities() = default;
    StreamIdentities(const StreamIdentities&) = delete;
    StreamIdentities& operator=(const StreamIdentities&) = delete;
    ~StreamIdentities();

    // `object` must have its identity made. Adds the identity with the entry {0, 0} and returns
    // true with the handle of the new entry; or returns false and the identity's entry in
    // `existing` when it is present already.
    bool insert(BaseType& object, LocationEntry& existing, Handle& handle);
    // Replaces the entry that `handle` came with.
    void set(const Handle& handle, const LocationEntry& entry);
    void erase(const Handle& handle);
    // The entry of the object's identity, if any (false for an object without identity).
    bool find(const BaseType& object, LocationEntry& entry);
    bool contains(const BaseType& object) {
        LocationEntry entry;
        return find(object, entry);
    }
    // Makes room for `count` more entries.
    void reserve(size_t count);
    // Makes the object's identity, and asks the processor to fetch what a look-up of it visits,
    // ahead of its write.
    void prepare(BaseType& object) {
        object.ensure_uuid();
        if (indexed_) index_.prefetch(object.uuid);
    }

    size_t size() const { return indexed_ ? index_.size() : live_; }
    bool empty() const { return size() == 0; }
    // Removes every entry, releases the storage and gives up the right to write into objects.
    void clear();

    // Calls visit(uuid, entry) for every entry, in ascending order of the identity bytes (the
    // first byte first). The entries are then sorted where they are: any later change of the
    // set moves them to the index first.
    template <class Visit>
    void for_each_in_order(Visit&& visit) {
        if (!indexed_) {
            sort_lists();
            for (const List& list : lists_)
                for (const Listed& item : list)
                    if (item.packed != erased) visit(uuid_of(item), unpack(item.packed));
            return;
        }
        index_.for_each_in_order(visit);
    }

    // Entries of the lists (exposed for the sorting function of the source file).
    struct Listed {
        uint64_t high, low;
        // location × 256 + type tag, as a two's complement number; `erased` for an entry removed.
        uint64_t packed;
    };

  private:
    static constexpr uint64_t erased = ~uint64_t{0};
    // Locations the lists can hold; a larger one moves the entries to the index.
    static constexpr int64_t largest_listed = (int64_t{1} << 55) - 1;
    // Entries go to one list per leading identity byte; an entry's number is its list's byte
    // and its place in the list, of `place_bits` bits.
    static constexpr int place_bits = 24;
    static constexpr uint32_t places = uint32_t{1} << place_bits;
    using List = std::vector<Listed, FillAllocator<Listed>>;

    static BaseType::Uuid uuid_of(const Listed& item) {
        const uint64_t high = __builtin_bswap64(item.high), low = __builtin_bswap64(item.low);
        BaseType::Uuid uuid;
        std::memcpy(uuid.data(), &high, 8);
        std::memcpy(uuid.data() + 8, &low, 8);
        return uuid;
    }
    static uint64_t pack(const LocationEntry& entry) {
        return static_cast<uint64_t>(entry.location) << 8 | entry.type_tag;
    }
    static LocationEntry unpack(uint64_t packed) {
        return LocationEntry{static_cast<int64_t>(packed) >> 8, static_cast<uint8_t>(packed)};
    }
    // The listed entry of `number`, or nullptr.
    Listed* entry_at(uint32_t number);
    // The listed entry of the object, or nullptr when the object carries none of this stream.
    Listed* listed_entry(const BaseType& object);
    void take_stamp();
    void give_up_stamp();
    // Moves every entry to the index by identity, for good.
    void index_by_identity();
    void sort_lists();

    uint32_t stamp_ = 0;
    bool started_ = false;
    bool indexed_ = false;
    // The lists are sorted: entry numbers no longer hold.
    bool sorted_ = false;
    std::array<List, 256> lists_;
    size_t live_ = 0;
    IdentityIndex index_;
};

}  // namespace ostra
