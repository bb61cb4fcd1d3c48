#include "core/codec/stream_identities.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

namespace ostra {

namespace {

// The stamp of the stream that may write into objects now (0: none), and the last stamp given.
std::atomic<uint32_t> stamp_holder{0};
std::atomic<uint32_t> last_stamp{0};

using Listed = StreamIdentities::Listed;

bool before(const Listed& a, const Listed& b) {
    return a.high != b.high ? a.high < b.high : a.low < b.low;
}

uint64_t word_at(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    return __builtin_bswap64(word);
}

void insertion_sort(Listed* items, size_t n) {
    for (size_t i = 1; i < n; ++i) {
        const Listed item = items[i];
        size_t j = i;
        for (; j > 0 && before(item, items[j - 1]); --j) items[j] = items[j - 1];
        items[j] = item;
    }
}

// Sorts the n items of `from` by identity into `to`, or into `from` itself when `in_from`;
// `shift` is the position of the next digit of 8 bits in the leading number (most significant
// digit first).
void sort_by_identity(Listed* from, Listed* to, size_t n, int shift, bool in_from) {
    if (n <= 24 || shift < 0) {
        if (!in_from) std::copy(from, from + n, to);
        Listed* items = in_from ? from : to;
        if (shift < 0)
            std::sort(items, items + n, before);
        else
            insertion_sort(items, n);
        return;
    }
    size_t start[257] = {};
    for (size_t i = 0; i < n; ++i) ++start[((from[i].high >> shift) & 0xFF) + 1];
    for (int d = 0; d < 256; ++d) start[d + 1] += start[d];
    size_t next[256];
    std::copy(start, start + 256, next);
    for (size_t i = 0; i < n; ++i) to[next[(from[i].high >> shift) & 0xFF]++] = from[i];
    // The items are in `to` now: sort each digit's run from there, into `from` if asked.
    for (int d = 0; d < 256; ++d)
        sort_by_identity(to + start[d], from + start[d], start[d + 1] - start[d], shift - 8,
                         !in_from);
}

// Room for `count` more items, growing at least twice as large when it grows.
template <class List>
void make_room(List& list, size_t count) {
    if (list.size() + count > list.capacity())
        list.reserve(std::max(list.size() + count, 2 * list.capacity()));
}

}  // namespace

StreamIdentities::~StreamIdentities() { give_up_stamp(); }

void StreamIdentities::take_stamp() {
    started_ = true;
    if (stamp_holder.load() != 0) return;
    // Stamps are never given twice; once they run out, streams index by identity.
    uint32_t stamp = last_stamp.load();
    do {
        if (stamp == std::numeric_limits<uint32_t>::max()) return;
    } while (!last_stamp.compare_exchange_weak(stamp, stamp + 1));
    uint32_t none = 0;
    if (stamp_holder.compare_exchange_strong(none, stamp + 1)) stamp_ = stamp + 1;
}

void StreamIdentities::give_up_stamp() {
    if (stamp_ == 0) return;
    uint32_t mine = stamp_;
    stamp_holder.compare_exchange_strong(mine, 0);
    stamp_ = 0;
}

StreamIdentities::Listed* StreamIdentities::entry_at(uint32_t number) {
    List& list = lists_[number >> place_bits];
    const uint32_t place = number & (places - 1);
    if (place >= list.size() || list[place].packed == erased) return nullptr;
    return &list[place];
}

StreamIdentities::Listed* StreamIdentities::listed_entry(const BaseType& object) {
    if (object.written_stamp != stamp_) return nullptr;
    return entry_at(object.written_entry);
}

bool StreamIdentities::insert(BaseType& object, LocationEntry& existing, Handle& handle) {
    handle.uuid = object.uuid;
    if (!started_) take_stamp();
    if (!indexed_ && (stamp_ == 0 || sorted_ || object.uuid_assigned)) index_by_identity();
    if (indexed_) return index_.insert(object.uuid, existing);

    const uint64_t high = word_at(object.uuid.data());
    const uint64_t low = word_at(object.uuid.data() + 8);
    if (const Listed* item = listed_entry(object)) {
        if (item->high == high && item->low == low) {
            existing = unpack(item->packed);
            return false;
        }
        // Fields that do not match the identity: trust the index instead.
        index_by_identity();
        return index_.insert(object.uuid, existing);
    }
    const uint32_t byte = static_cast<uint32_t>(high >> 56);
    List& list = lists_[byte];
    if (list.size() >= places) {
        index_by_identity();
        return index_.insert(object.uuid, existing);
    }
    handle.entry = byte << place_bits | static_cast<uint32_t>(list.size());
    if (list.size() == list.capacity()) make_room(list, 64);
    list.push_back(Listed{high, low, pack(LocationEntry{})});
    ++live_;
    object.written_stamp = stamp_;
    object.written_entry = handle.entry;
    return true;
}

void StreamIdentities::set(const Handle& handle, const LocationEntry& entry) {
    if (!indexed_ && (sorted_ || entry.location > largest_listed || entry.location < -1))
        index_by_identity();
    if (indexed_) {
        index_.set(handle.uuid, entry);
        return;
    }
    if (Listed* item = entry_at(handle.entry)) item->packed = pack(entry);
}

void StreamIdentities::erase(const Handle& handle) {
    if (!indexed_ && sorted_) index_by_identity();
    if (indexed_) {
        index_.erase(handle.uuid);
        return;
    }
    if (Listed* item = entry_at(handle.entry)) {
        item->packed = erased;
        --live_;
    }
}

bool StreamIdentities::find(const BaseType& object, LocationEntry& entry) {
    if (!object.uuid_made || !started_) return false;
    // An assigned identity may be another object's: only the index can tell.
    if (!indexed_ && (sorted_ || object.uuid_assigned)) index_by_identity();
    if (indexed_) return index_.find(object.uuid, entry);
    const Listed* item = listed_entry(object);
    if (!item) return false;
    if (uuid_of(*item) != object.uuid) {
        index_by_identity();
        return index_.find(object.uuid, entry);
    }
    entry = unpack(item->packed);
    return true;
}

void StreamIdentities::reserve(size_t count) {
    if (indexed_) {
        index_.reserve(count);
        return;
    }
    // Identities made at random spread evenly over the lists: room for a little more than the
    // even share in each.
    const size_t share = count / lists_.size();
    for (List& list : lists_) make_room(list, share + share / 8 + 16);
}

void StreamIdentities::clear() {
    give_up_stamp();
    started_ = indexed_ = sorted_ = false;
    for (List& list : lists_) List().swap(list);
    live_ = 0;
    index_.clear();
}

void StreamIdentities::index_by_identity() {
    indexed_ = true;
    give_up_stamp();
    index_.reserve(live_);
    for (List& list : lists_) {
        for (const Listed& item : list) {
            if (item.packed == erased) continue;
            const BaseType::Uuid uuid = uuid_of(item);
            LocationEntry existing;
            index_.insert(uuid, existing);
            index_.set(uuid, unpack(item.packed));
        }
        List().swap(list);
    }
    live_ = 0;
}

void StreamIdentities::sort_lists() {
    if (sorted_) return;
    sorted_ = true;
    // Each list holds one leading byte; its items are sorted in place through a buffer that
    // stays within the caches.
    size_t largest = 0;
    for (const List& list : lists_) largest = std::max(largest, list.size());
    List scratch(largest);
    for (List& list : lists_) sort_by_identity(list.data(), scratch.data(), list.size(), 48, true);
}

}  // namespace ostra
