#pragma once

// Recent cosines and sines of one thread by exact angle: arcs of equal radius and turn (the bends
// of a routed layout) ask for the same angles path after path.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace ostra::detail {

class CosineSineCache {
public:
    CosineSineCache() {
        // The all-ones key is a NaN, whose cosine and sine are NaN: the empty entries hold the
        // right values for it.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (Entry& e : entries) e = {~uint64_t(0), nan, nan};
    }
    // std::cos(angle) and std::sin(angle).
    void get(double angle, double& c, double& s) {
        const uint64_t key = std::bit_cast<uint64_t>(angle);
        Entry& e = entries[((key * 0x9E3779B97F4A7C15ull) >> 52) & (size - 1)];
        if (e.key != key) e = {key, std::cos(angle), std::sin(angle)};
        c = e.cosine;
        s = e.sine;
    }

private:
    static constexpr size_t size = 1024;
    struct Entry {
        uint64_t key;
        double cosine;
        double sine;
    };
    Entry entries[size];
};

// The cache of the calling thread.
inline CosineSineCache& cosine_sine_cache() {
    thread_local CosineSineCache cache;
    return cache;
}

}  // namespace ostra::detail
