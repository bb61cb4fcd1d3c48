#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "circuit/connectivity.hpp"
#include "circuit/netlist.hpp"

namespace ostra {

// A process-wide least-recently-used cache of immutable shared values under opaque byte-string
// keys. The mutex is held only for look-ups, insertions, trimming, clearing and size reads;
// values are computed and released outside it.
template <typename Value>
class LruCache {
  public:
    using Pointer = std::shared_ptr<const Value>;

    uint64_t generation() {
        std::lock_guard lock(mutex_);
        return generation_;
    }

    // The stored value (marked most recently used), or null.
    Pointer find(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        recency_.splice(recency_.end(), recency_, it->second.position);
        return it->second.value;
    }

    // Stores the value unless the cache was cleared since `generation` was read; an entry stored
    // meanwhile under the key wins and is returned instead.
    Pointer insert(const std::string& key, Pointer value, uint64_t generation) {
        std::vector<Pointer> evicted;
        Pointer result = value;
        {
            std::lock_guard lock(mutex_);
            if (generation != generation_) return result;
            auto it = index_.find(key);
            if (it != index_.end()) {
                recency_.splice(recency_.end(), recency_, it->second.position);
                result = it->second.value;
            } else {
                recency_.push_back(key);
                index_.emplace(key, Entry{std::move(value), std::prev(recency_.end())});
                trim(evicted);
            }
        }
        return result;
    }

    void clear() {
        std::unordered_map<std::string, Entry> moved;
        std::list<std::string> keys;
        {
            std::lock_guard lock(mutex_);
            ++generation_;
            moved.swap(index_);
            index_.max_load_factor(1.0f);
            keys.swap(recency_);
        }
    }

    // 0 or less: no limit.
    void set_capacity(int64_t capacity) {
        std::vector<Pointer> evicted;
        std::lock_guard lock(mutex_);
        capacity_ = capacity;
        trim(evicted);
    }

    uint64_t size() {
        std::lock_guard lock(mutex_);
        return index_.size();
    }

  private:
    struct Entry {
        Pointer value;
        std::list<std::string>::iterator position;
    };

    void trim(std::vector<Pointer>& evicted) {
        while (capacity_ > 0 && index_.size() > static_cast<uint64_t>(capacity_)) {
            auto it = index_.find(recency_.front());
            evicted.push_back(std::move(it->second.value));
            index_.erase(it);
            recency_.pop_front();
        }
    }

    std::mutex mutex_;
    std::list<std::string> recency_;
    std::unordered_map<std::string, Entry> index_;
    int64_t capacity_ = 64;
    uint64_t generation_ = 0;
};

LruCache<ExtractionResult>& connectivity_cache();
LruCache<PortConnectivitySummary>& netlist_cache();

// Appends the key of everything a cached result of the component's hierarchy depends on (with
// `geometry`, the structures too); false when no key can be formed (a reference cycle, an
// object without content bytes).
bool build_hierarchy_key(const Component& component, std::string& key, bool geometry);

// Appends the extraction options to a connectivity key.
void append_options_key(const ConnectivityOptions& options, std::string& key);

// Both caches: clear (results being computed are then not stored), sizes as (connectivity,
// netlist) entries, and capacity (0 or less: no limit).
void clear_netlist_caches();
std::pair<uint64_t, uint64_t> netlist_cache_sizes();
void set_netlist_cache_capacity(int64_t capacity);

}  // namespace ostra
