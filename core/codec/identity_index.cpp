#include "core/codec/identity_index.hpp"

namespace ostra {

size_t IdentityIndex::home(const BaseType::Uuid& uuid) const {
    // Identities are random bytes: two halves folded together spread them evenly.
    uint64_t low = 0, high = 0;
    for (int i = 0; i < 8; ++i) {
        low = (low << 8) | uuid[i];
        high = (high << 8) | uuid[8 + i];
    }
    const uint64_t hash = (low ^ (high * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(hash >> 32) & (slots_.size() - 1);
}

size_t IdentityIndex::probe(const BaseType::Uuid& uuid) const {
    const size_t mask = slots_.size() - 1;
    size_t at = home(uuid);
    while (slots_[at].entry.location != empty_location && slots_[at].uuid != uuid)
        at = (at + 1) & mask;
    return at;
}

LocationEntry* IdentityIndex::find(const BaseType::Uuid& uuid) {
    if (size_ == 0) return nullptr;
    Slot& slot = slots_[probe(uuid)];
    return slot.entry.location == empty_location ? nullptr : &slot.entry;
}

const LocationEntry* IdentityIndex::find(const BaseType::Uuid& uuid) const {
    return const_cast<IdentityIndex*>(this)->find(uuid);
}

std::pair<LocationEntry*, bool> IdentityIndex::try_emplace(const BaseType::Uuid& uuid) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    Slot& slot = slots_[probe(uuid)];
    if (slot.entry.location != empty_location) return {&slot.entry, false};
    slot.uuid = uuid;
    slot.entry = LocationEntry{};
    ++size_;
    return {&slot.entry, true};
}

void IdentityIndex::erase(const BaseType::Uuid& uuid) {
    if (size_ == 0) return;
    const size_t mask = slots_.size() - 1;
    size_t hole = probe(uuid);
    if (slots_[hole].entry.location == empty_location) return;
    --size_;
    // Shift back the entries after the hole that could not sit in their home slot, so that
    // every entry stays reachable from its home without crossing a free slot.
    for (size_t next = (hole + 1) & mask; slots_[next].entry.location != empty_location;
         next = (next + 1) & mask) {
        const size_t wanted = home(slots_[next].uuid);
        // Does `wanted` lie cyclically in (hole, next]? Then the entry stays where it is.
        const bool stays = hole <= next ? (hole < wanted && wanted <= next)
                                        : (hole < wanted || wanted <= next);
        if (stays) continue;
        slots_[hole] = slots_[next];
        hole = next;
    }
    slots_[hole] = Slot{};
}

void IdentityIndex::clear() {
    std::vector<Slot>().swap(slots_);
    size_ = 0;
}

void IdentityIndex::grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.resize(old.empty() ? 64 : 2 * old.size());
    for (const Slot& slot : old)
        if (slot.entry.location != empty_location) slots_[probe(slot.uuid)] = slot;
}

}  // namespace ostra
