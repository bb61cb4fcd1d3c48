#include "path/detail/cosine_sine_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace ostra {
namespace {

bool same_bits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

TEST(CosineSineCacheTest, GivesTheLibraryValuesForNewRepeatedAndCollidingAngles) {
    // Far more angles than entries, each asked for several times in a shuffled order, so that
    // hits, misses and replaced entries all occur; and the special values.
    std::mt19937_64 rng(13);
    std::uniform_real_distribution<double> angle(-10, 10);
    std::vector<double> angles = {0.0, -0.0, std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::bit_cast<double>(~uint64_t(0)), 1e300, -1e-300};
    for (int k = 0; k < 5000; k++) angles.push_back(angle(rng));
    std::vector<double> asked;
    for (int round = 0; round < 3; round++) asked.insert(asked.end(), angles.begin(), angles.end());
    std::shuffle(asked.begin(), asked.end(), rng);
    detail::CosineSineCache& cache = detail::cosine_sine_cache();
    for (double a : asked) {
        double c, s;
        cache.get(a, c, s);
        EXPECT_TRUE(same_bits(c, std::cos(a)) || (std::isnan(c) && std::isnan(std::cos(a)))) << a;
        EXPECT_TRUE(same_bits(s, std::sin(a)) || (std::isnan(s) && std::isnan(std::sin(a)))) << a;
    }
}

}  // namespace
}  // namespace ostra
