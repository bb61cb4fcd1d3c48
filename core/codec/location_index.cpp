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
    locations_.clear();
    states_.clear();
    locations_.reserve(listed.size());
    states_.reserve(listed.size());
    for (const Listed& item : listed) {
        // Sorting kept the trailer order among equal locations: the later entry replaces.
        if (!locations_.empty() && locations_.back() == item.first) {
            states_.back() = item.second;
            continue;
        }
        locations_.push_back(item.first);
        states_.push_back(item.second);
    }
    start_entries();
}

void LocationIndex::assign_packed(std::vector<uint64_t> packed) {
    uint64_t largest = 0;
    for (const uint64_t item : packed) largest = std::max(largest, item);
    // Taken before the sort's buffer is given back, which makes the heap hand out large blocks.
    states_.resize(packed.size());
    sort_by_key(packed, std::bit_width(largest >> 8), [](uint64_t item) { return item >> 8; });
    // The sorted items become the locations where they lie; equal locations are merged on the
    // way, the later (trailer order, kept by the sort) replacing the earlier.
    size_t kept = 0;
    for (size_t i = 0; i < packed.size(); ++i) {
        const uint64_t location = packed[i] >> 8;
        const uint8_t tag = static_cast<uint8_t>(packed[i]);
        if (kept > 0 && packed[kept - 1] == location) {
            states_[kept - 1] = tag;
            continue;
        }
        packed[kept] = location;
        states_[kept] = tag;
        ++kept;
    }
    packed.resize(kept);
    states_.resize(kept);
    locations_ = std::move(packed);
    start_entries();
}

void LocationIndex::start_entries() {
    objects_.clear();
    objects_.resize(locations_.size());
    hint_ = 0;
}

size_t LocationIndex::lower_bound(uint64_t location) const {
    // Reads mostly go through the records in file order: try the entry after the latest first.
    const size_t n = locations_.size();
    if (hint_ < n && locations_[hint_] <= location) {
        if (locations_[hint_] == location) return hint_;
        if (hint_ + 1 < n && locations_[hint_ + 1] >= location) return hint_ + 1;
    }
    return static_cast<size_t>(std::lower_bound(locations_.begin(), locations_.end(), location) -
                               locations_.begin());
}

size_t LocationIndex::find(uint64_t location) const {
    const size_t at = lower_bound(location);
    if (at == locations_.size() || locations_[at] != location) return npos;
    hint_ = at;
    return at;
}

size_t LocationIndex::at(uint64_t location) const {
    const size_t found = find(location);
    if (found == npos) throw std::out_of_range("no index entry at this location");
    return found;
}

size_t LocationIndex::insert(uint64_t location) {
    const size_t at = lower_bound(location);
    if (at == locations_.size() || locations_[at] != location) {
        const auto offset = static_cast<std::ptrdiff_t>(at);
        locations_.insert(locations_.begin() + offset, location);
        states_.insert(states_.begin() + offset, uint16_t{0});
        objects_.insert(objects_.begin() + offset, nullptr);
    }
    hint_ = at;
    return at;
}

void LocationIndex::clear() {
    std::vector<uint64_t>().swap(locations_);
    decltype(states_)().swap(states_);
    std::vector<std::shared_ptr<BaseType>>().swap(objects_);
    hint_ = 0;
}

}  // namespace ostra
