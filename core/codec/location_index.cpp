#include "core/codec/location_index.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace ostra {

namespace {

using Listed = std::pair<uint64_t, uint8_t>;

// Sorts by location, keeping the given order among equal locations: least significant digit
// first, 11 bits at a time, over the bits the largest location uses.
void sort_by_location(std::vector<Listed>& listed) {
    constexpr int digit_bits = 11;
    constexpr size_t digits = size_t{1} << digit_bits;
    uint64_t largest = 0;
    for (const Listed& item : listed) largest = std::max(largest, item.first);
    std::vector<Listed> other(listed.size());
    std::vector<size_t> start(digits);
    const int bits = static_cast<int>(std::bit_width(largest));
    for (int shift = 0; shift < bits; shift += digit_bits) {
        std::fill(start.begin(), start.end(), 0);
        for (const Listed& item : listed) ++start[(item.first >> shift) & (digits - 1)];
        size_t sum = 0;
        for (size_t& count : start) {
            const size_t here = count;
            count = sum;
            sum += here;
        }
        for (const Listed& item : listed)
            other[start[(item.first >> shift) & (digits - 1)]++] = item;
        listed.swap(other);
    }
}

}  // namespace

void LocationIndex::assign(std::vector<Listed> listed) {
    sort_by_location(listed);
    entries_.clear();
    entries_.reserve(listed.size());
    for (const Listed& item : listed) {
        if (!entries_.empty() && entries_.back().first == item.first)
            entries_.back().second = IndexEntry{nullptr, item.second, false};
        else
            entries_.emplace_back(item.first, IndexEntry{nullptr, item.second, false});
    }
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
    std::vector<value_type>().swap(entries_);
    hint_ = 0;
}

}  // namespace ostra
