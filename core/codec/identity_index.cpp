/*
 * Keeps identities in an open-addressed table whose runs stay sorted, so slot order follows the
 * order value and then the key. seek finds where a key is or would go. insert shifts the rest of a
 * run right by one to open that slot, and erase pulls displaced followers back. place rebuilds the
 * whole table and is used by grow, by scramble and when a run reaches the table's end. Once
 * scrambled_ is set, order_of, less and home all go through mix, and only clear resets it.
 */
#include "core/codec/identity_index.hpp"

#include <algorithm>
#include <cstring>

namespace ostra {

namespace {

// Slots between an entry's home and its place beyond which the table counts as crowded.
constexpr size_t crowded = 128;
// Slots past the last home at first, for the runs that start near it.
constexpr size_t first_tail = 64;

uint64_t mix(uint64_t high, uint64_t low) {
    // Makes the order depend on every byte of both halves rather than on the leading eight alone;
    // it is used only after scramble.
    uint64_t value = high ^ (low * 0x9E3779B97F4A7C15ull);
    value ^= value >> 31;
    value *= 0xBF58476D1CE4E5B9ull;
    return value ^ (value >> 29);
}

}  // namespace

BaseType::Uuid IdentityIndex::Slot::uuid() const {
    BaseType::Uuid bytes{};
    for (int i = 0; i < 8; ++i) {
        // Unpacks first byte first: bytes[0] is the top byte of high, which inverts key_of.
        bytes[i] = static_cast<uint8_t>(high >> (56 - 8 * i));
        bytes[8 + i] = static_cast<uint8_t>(low >> (56 - 8 * i));
    }
    return bytes;
}

IdentityIndex::Key IdentityIndex::key_of(const BaseType::Uuid& uuid) {
    Key key;
    for (int i = 0; i < 8; ++i) {
        // Shifts in one byte at a time, so uuid[0] ends up as the most significant byte of high.
        key.high = (key.high << 8) | uuid[i];
        key.low = (key.low << 8) | uuid[8 + i];
    }
    return key;
}

uint64_t IdentityIndex::order_of(const Key& key) const {
    return scrambled_ ? mix(key.high, key.low) : key.high;
}

bool IdentityIndex::less(const Key& a, uint64_t a_order, const Slot& b) const {
    if (scrambled_) {
        const uint64_t b_order = mix(b.high, b.low);
        if (a_order != b_order) return a_order < b_order;
    }
    // When unscrambled, a_order is key.high, so comparing the keys also compares the orders.
    return a.high != b.high ? a.high < b.high : a.low < b.low;
}

size_t IdentityIndex::seek(const Key& key, uint64_t order) const {
    size_t at = home(order);
    // Steps over entries that sort below the key. Because runs are sorted, it stops at a free
    // slot, at the key itself or at the first larger entry.
    while (at < total_ && slots_[at].used && !less(key, order, slots_[at]) &&
           !(slots_[at].high == key.high && slots_[at].low == key.low))
        ++at;
    return at;
}

bool IdentityIndex::find(const BaseType::Uuid& uuid, LocationEntry& entry) const {
    // With no entries slots_ may be null and capacity_ 0, so the table is not read.
    if (size_ == 0) return false;
    const Key key = key_of(uuid);
    const size_t at = seek(key, order_of(key));
    if (at == total_ || !slots_[at].used || slots_[at].high != key.high ||
        slots_[at].low != key.low)
        return false;
    entry = slots_[at].entry();
    return true;
}

bool IdentityIndex::insert(const BaseType::Uuid& uuid, LocationEntry& existing) {
    // Keeps the entries at no more than half the homes: with 64 homes, the 33rd insert grows the
    // table to 128, and the first insert ever grows it to 64.
    if (2 * (size_ + 1) > capacity_) grow(std::max<size_t>(64, 2 * capacity_));
    const Key key = key_of(uuid);
    for (;;) {
        const uint64_t order = order_of(key);
        const size_t at = seek(key, order);
        if (at < total_ && slots_[at].used && slots_[at].high == key.high &&
            slots_[at].low == key.low) {
            existing = slots_[at].entry();
            return false;
        }
        size_t free = at;
        while (free < total_ && slots_[free].used) ++free;
        // More than 128 slots between home and free slot means keys cluster. Switching to mixed
        // homes rebuilds the table, so the search starts over.
        if (!scrambled_ && free - home(order) > crowded) {
            scramble();
            continue;
        }
        if (free == total_) {
            // The last run reaches the end: room after the homes, more of it each time.
            place(used_slots(), capacity_, 2 * (total_ - capacity_));
            continue;
        }
        // The ranges overlap, hence memmove; slot `free` receives the run's last entry.
        std::memmove(&slots_[at + 1], &slots_[at], (free - at) * sizeof(Slot));
        // The new entry holds location 0 and tag 0 until set is called.
        slots_[at] = Slot{key.high, key.low, 0, 0, true};
        ++size_;
        return true;
    }
}

void IdentityIndex::set(const BaseType::Uuid& uuid, const LocationEntry& entry) {
    const Key key = key_of(uuid);
    const size_t at = seek(key, order_of(key));
    if (at == total_ || !slots_[at].used || slots_[at].high != key.high ||
        slots_[at].low != key.low)
        return;
    // A key that is absent is ignored without a report.
    slots_[at].location = entry.location;
    slots_[at].type_tag = entry.type_tag;
}

void IdentityIndex::erase(const BaseType::Uuid& uuid) {
    if (size_ == 0) return;
    const Key key = key_of(uuid);
    const size_t at = seek(key, order_of(key));
    if (at == total_ || !slots_[at].used || slots_[at].high != key.high ||
        slots_[at].low != key.low)
        return;
    // Move back the entries after the hole that are not at their home yet. Homes grow along a
    // run, so once one entry must stay, so must those after it.
    size_t hole = at;
    // An entry may move into the hole only if its home is at or before the hole. Otherwise a seek
    // starting at its home would begin past it and miss it.
    for (size_t next = at + 1; next < total_ && slots_[next].used &&
                               home(order_of(slots_[next].key())) <= hole;
         ++next) {
        slots_[hole] = slots_[next];
        hole = next;
    }
    // The last vacated slot becomes free, so the run ends there.
    slots_[hole].used = false;
    --size_;
}

void IdentityIndex::reserve(size_t count) {
    size_t capacity = std::max<size_t>(64, capacity_);
    while (2 * (size_ + count) > capacity) capacity *= 2;
    if (capacity != capacity_) grow(capacity);
}

void IdentityIndex::clear() {
    // Dropping the storage frees the table. Resetting scrambled_ means homes come from the leading
    // bytes again.
    storage_ = ZeroedPages();
    slots_ = nullptr;
    capacity_ = total_ = size_ = 0;
    scrambled_ = false;
}

std::vector<IdentityIndex::Slot> IdentityIndex::used_slots() const {
    std::vector<Slot> used;
    used.reserve(size_);
    for (size_t i = 0; i < total_; ++i)
        if (slots_[i].used) used.push_back(slots_[i]);
    return used;
}

std::vector<IdentityIndex::Slot> IdentityIndex::slots_by_identity() const {
    std::vector<Slot> slots = used_slots();
    // The table's own order already matches the identities unless the index is scrambled, and only
    // then is this called.
    std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) {
        return a.high != b.high ? a.high < b.high : a.low < b.low;
    });
    return slots;
}

void IdentityIndex::grow(size_t capacity) {
    // The tail is at least 64 slots or one sixty-fourth of the homes: 8192 homes get 128.
    place(used_slots(), capacity, std::max(first_tail, capacity / 64));
}

void IdentityIndex::scramble() {
    scrambled_ = true;
    std::vector<Slot> slots = used_slots();
    std::vector<std::pair<uint64_t, size_t>> orders;
    orders.reserve(slots.size());
    for (size_t i = 0; i < slots.size(); ++i)
        orders.emplace_back(mix(slots[i].high, slots[i].low), i);
    // Identities are unique, so ties of the mix are broken by the identities.
    std::sort(orders.begin(), orders.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        const Slot& x = slots[a.second];
        const Slot& y = slots[b.second];
        return x.high != y.high ? x.high < y.high : x.low < y.low;
    });
    std::vector<Slot> sorted;
    sorted.reserve(slots.size());
    for (const auto& order : orders) sorted.push_back(slots[order.second]);
    // Keeps the size of the table and changes only the order. place needs the slots sorted by mix,
    // which is the new table order.
    place(sorted, capacity_, total_ - capacity_);
}

void IdentityIndex::place(const std::vector<Slot>& slots, size_t capacity, size_t tail) {
    // Each attempt that does not fit doubles the tail and tries again.
    for (;; tail *= 2) {
        // Zeroed storage is a table of free slots.
        ZeroedPages storage((capacity + tail) * sizeof(Slot));
        Slot* table = static_cast<Slot*>(storage.data());
        const size_t saved_capacity = capacity_;
        // Set beforehand because home reads capacity_; it is restored on failure so that it
        // matches the table still in use.
        capacity_ = capacity;
        size_t next = 0;
        bool fits = true;
        for (const Slot& slot : slots) {
            // Each entry goes to its home or just after the previous one, whichever is later,
            // which requires `slots` in table order.
            next = std::max(next, home(order_of(slot.key())));
            // Reaching the last slot means these runs do not fit in this tail.
            if (next == capacity + tail) {
                fits = false;
                break;
            }
            table[next++] = slot;
        }
        if (!fits) {
            capacity_ = saved_capacity;
            continue;
        }
        storage_ = std::move(storage);
        slots_ = table;
        total_ = capacity + tail;
        return;
    }
}

}  // namespace ostra
