#include "core/codec/location_index.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace ostra {

namespace {

using Listed = std::pair<uint64_t, uint8_t>;

// Sorts `items` by key(item), a number of `bits` bits, keeping the given order among equal keys:
// least significant digit first, in as few passes of at most 13 bits as the keys need.
template <class Item, class Key>
void sort_by_key(std::vector<Item>& items, int bits, Key key) {
    if (bits == 0) return;
    const int passes = (bits + 12) / 13;
    const int digit_bits = (bits + passes - 1) / passes;
    const uint64_t mask = (uint64_t{1} << digit_bits) - 1;
    std::vector<Item, FillAllocator<Item>> other(items.size());
    std::vector<size_t> start(size_t{1} << digit_bits);
    Item* from = items.data();
    Item* to = other.data();
    for (int shift = 0; shift < bits; shift += digit_bits) {
        std::fill(start.begin(), start.end(), 0);
        for (size_t i = 0; i < items.size(); ++i) ++start[(key(from[i]) >> shift) & mask];
        size_t sum = 0;
        for (size_t& count : start) {
            const size_t here = count;
            count = sum;
            sum += here;
        }
        for (size_t i = 0; i < items.size(); ++i)
            to[start[(key(from[i]) >> shift) & mask]++] = from[i];
        std::swap(from, to);
    }
    if (from != items.data()) std::copy(from, from + items.size(), items.data());
}

}  // namespace

void LocationIndex::add_sorted(uint64_t location, uint8_t tag) {
    if (!entries_.empty() && entries_.back().first == location)
        entries_.back().second = IndexEntry{nullptr, tag, false};
    else
        entries_.emplace_back(location, IndexEntry{nullptr, tag, false});
}

void LocationIndex::assign(std::vector<Listed> listed) {
    uint64_t largest = 0;
    for (const Listed& item : listed) largest = std::max(largest, item.first);
    if (largest < packed_limit) {
        std::vector<uint64_t> packed;
        packed.reserve(listed.size());
        for (const Listed& item : listed) packed.push_back(item.first << 8 | item.second);
        std::vector<Listed>().swap(listed);
        assign_packed(std::move(packed));
        return;
    }
    sort_by_key(listed, std::bit_width(largest), [](const Listed& item) { return item.first; });
    entries_.clear();
    entries_.reserve(listed.size());
    for (const Listed& item : listed) add_sorted(item.first, item.second);
    hint_ = 0;
}

void LocationIndex::assign_packed(std::vector<uint64_t> packed) {
    uint64_t largest = 0;
    for (const uint64_t item : packed) largest = std::max(largest, item);
    sort_by_key(packed, std::bit_width(largest >> 8), [](uint64_t item) { return item >> 8; });
    entries_.clear();
    entries_.reserve(packed.size());
    for (const uint64_t item : packed) add_sorted(item >> 8, static_cast<uint8_t>(item));
    hint_ = 0;
}

size_t LocationIndex::lower_bound(uint64_t location) const {
    // Reads mostly go through the records in file order: try the entry after the latest first.
    const size_t n = entries_.size();
    if (hint_ < n && entries_[hint_].first <= location) {
        if (entries_[hint_].first == location) return hint_;
        if (hint_ + 1 < n && entries_[hint_ + 1].first >= location) return hint_ + 1;
    }
    auto before = [](const value_type& entry, uint64_t at) { return entry.first < at; };
    auto found = std::lower_bound(entries_.begin(), entries_.end(), location, before);
    return static_cast<size_t>(found - entries_.begin());
}

LocationIndex::iterator LocationIndex::find(uint64_t location) {
    const size_t at = lower_bound(location);
    if (at == entries_.size() || entries_[at].first != location) return entries_.end();
    hint_ = at;
    return entries_.begin() + static_cast<std::ptrdiff_t>(at);
}

LocationIndex::const_iterator LocationIndex::find(uint64_t location) const {
    return const_cast<LocationIndex*>(this)->find(location);
}

IndexEntry& LocationIndex::at(uint64_t location) {
    auto found = find(location);
    if (found == entries_.end()) throw std::out_of_range("no index entry at this location");
    return found->second;
}

IndexEntry& LocationIndex::operator[](uint64_t location) {
    const size_t at = lower_bound(location);
    if (at == entries_.size() || entries_[at].first != location)
        entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at),
                        value_type(location, IndexEntry{}));
    hint_ = at;
    return entries_[at].second;
}

void LocationIndex::clear() {
    Entries().swap(entries_);
    hint_ = 0;
}

}  // namespace ostra
