#include "core/codec/identity_index.hpp"

#include <algorithm>

namespace ostra {

uint64_t IdentityIndex::hash(const BaseType::Uuid& uuid) {
    // Identities are random bytes: two halves folded together and mixed spread them evenly.
    uint64_t low = 0, high = 0;
    for (int i = 0; i < 8; ++i) {
        low = (low << 8) | uuid[i];
        high = (high << 8) | uuid[8 + i];
    }
    uint64_t value = low ^ (high * 0x9E3779B97F4A7C15ull);
    value ^= value >> 31;
    return value * 0xBF58476D1CE4E5B9ull;
}

size_t IdentityIndex::probe(const BaseType::Uuid& uuid, uint64_t hash, size_t& position) const {
    const size_t mask = slots_.size() - 1;
    const uint64_t tag = hash >> position_bits;
    size_t at = static_cast<size_t>(hash) & mask;
    for (;; at = (at + 1) & mask) {
        const uint64_t slot = slots_[at];
        if (slot == 0) return at;
        if (slot >> position_bits == tag) {
            const size_t candidate = static_cast<size_t>(slot & position_mask) - 1;
            if (entries_[candidate].uuid == uuid) {
                position = candidate;
                return at;
            }
        }
    }
}

LocationEntry* IdentityIndex::find(const BaseType::Uuid& uuid) {
    if (size_ == 0) return nullptr;
    size_t position = entries_.size();
    probe(uuid, hash(uuid), position);
    return position == entries_.size() ? nullptr : &entries_[position].entry;
}

const LocationEntry* IdentityIndex::find(const BaseType::Uuid& uuid) const {
    return const_cast<IdentityIndex*>(this)->find(uuid);
}

std::pair<LocationEntry*, bool> IdentityIndex::try_emplace(const BaseType::Uuid& uuid) {
    const auto [position, added] = emplace_position(uuid);
    return {&entries_[position].entry, added};
}

std::pair<size_t, bool> IdentityIndex::emplace_position(const BaseType::Uuid& uuid) {
    if (2 * (size_ + 1) > slots_.size()) rehash(slots_.empty() ? 64 : 2 * slots_.size());
    const uint64_t h = hash(uuid);
    size_t position = entries_.size();
    const size_t at = probe(uuid, h, position);
    if (position != entries_.size()) return {position, false};
    slots_[at] = slot_of(h, entries_.size());
    entries_.push_back(Entry{uuid, LocationEntry{}});
    ++size_;
    return {entries_.size() - 1, true};
}

void IdentityIndex::reserve(size_t count) {
    size_t capacity = slots_.empty() ? 64 : slots_.size();
    while (2 * (size_ + count) > capacity) capacity *= 2;
    if (capacity != slots_.size()) rehash(capacity);
    // Geometric growth all the same, so that many small reservations stay linear.
    if (entries_.capacity() < entries_.size() + count)
        entries_.reserve(std::max(entries_.size() + count, 2 * entries_.capacity()));
}

void IdentityIndex::erase(const BaseType::Uuid& uuid) {
    if (size_ == 0) return;
    const size_t mask = slots_.size() - 1;
    size_t position = entries_.size();
    size_t hole = probe(uuid, hash(uuid), position);
    if (position == entries_.size()) return;
    entries_[position].entry.location = erased;
    --size_;
    // Shift back the slots after the hole that could not sit in their home, so that every entry
    // stays reachable from its home without crossing a free slot.
    for (size_t next = (hole + 1) & mask; slots_[next] != 0; next = (next + 1) & mask) {
        const size_t moved = static_cast<size_t>(slots_[next] & position_mask) - 1;
        const size_t wanted = static_cast<size_t>(hash(entries_[moved].uuid)) & mask;
        // Does `wanted` lie cyclically in (hole, next]? Then the slot stays where it is.
        const bool stays = hole <= next ? (hole < wanted && wanted <= next)
                                        : (hole < wanted || wanted <= next);
        if (stays) continue;
        slots_[hole] = slots_[next];
        hole = next;
    }
    slots_[hole] = 0;
    // The latest entry (a record that failed at once) gives its place back.
    if (position + 1 == entries_.size()) entries_.pop_back();
}

void IdentityIndex::clear() {
    std::vector<uint64_t>().swap(slots_);
    std::vector<Entry>().swap(entries_);
    size_ = 0;
}

void IdentityIndex::rehash(size_t capacity) {
    slots_.assign(capacity, 0);
    const size_t mask = slots_.size() - 1;
    // The entries go in by groups: the slots of a group are fetched together before any is
    // filled, so the waits for memory overlap.
    constexpr size_t group = 16;
    uint64_t hashes[group];
    size_t positions[group];
    size_t position = 0;
    while (position < entries_.size()) {
        size_t count = 0;
        for (; count < group && position < entries_.size(); ++position) {
            if (entries_[position].entry.location == erased) continue;
            hashes[count] = hash(entries_[position].uuid);
            positions[count] = position;
            __builtin_prefetch(&slots_[static_cast<size_t>(hashes[count]) & mask], 1);
            ++count;
        }
        for (size_t k = 0; k < count; ++k) {
            size_t at = static_cast<size_t>(hashes[k]) & mask;
            while (slots_[at] != 0) at = (at + 1) & mask;
            slots_[at] = slot_of(hashes[k], positions[k]);
        }
    }
}

}  // namespace ostra
