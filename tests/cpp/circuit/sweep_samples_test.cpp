/*
 * Tests the sweep sampler: the two engine-driven draw helpers and make_sweep_samples. The three
 * helpers build SampledVariable aggregates that differ in two flags and a size, and each test
 * passes a three-number setting whose values choose corners, random samples or discrete
 * enumeration. Each row of samples holds one value per variable. Failures are reported through a
 * SampleFailure code, and oversized requests are refused before any allocation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "circuit/sweep_samples.hpp"

namespace ostra {
namespace {

SampledVariable normal() { return {true, false, 0}; }
SampledVariable uniform() { return {false, false, 0}; }
SampledVariable discrete(uint64_t size) { return {false, true, size}; }

TEST(SweepSamples, UniformRealUsesTwoEngineOutputs) {
    std::mt19937 engine;  // default seed 5489: outputs 3499211612, 581869302
    // The first output is the low word and the second is scaled by 2^32, and the sum is divided by
    // 2^64.
    const double expected = (3499211612.0 + 581869302.0 * 4294967296.0) / 18446744073709551616.0;
    EXPECT_EQ(draw_uniform_real(engine), expected);
}

TEST(SweepSamples, UniformIndexRejectsAboveTheBound) {
    std::mt19937 engine(11);
    for (uint32_t a : {1u, 2u, 5u, 1000u}) {
        // The bound is inclusive, so a itself is a valid result.
        for (int i = 0; i < 200; ++i) EXPECT_LE(draw_uniform_index(engine, a), a);
    }
}

TEST(SweepSamples, LatinHypercubeTakesEveryStratumOnce) {
    std::mt19937 engine(3);
    // Seven random samples over two variables, with no corners.
    SampleResult result = make_sweep_samples({uniform(), normal()}, {0, 7, 0.95}, engine);
    ASSERT_EQ(result.samples.size(), 7u);
    for (size_t i = 0; i < 2; ++i) {
        std::vector<int> strata;
        // Multiplying by 7 and truncating gives the stratum. Every stratum from 0 to 6 must appear
        // exactly once for each variable.
        for (const auto& sample : result.samples) strata.push_back(int(sample[i] * 7));
        std::sort(strata.begin(), strata.end());
        EXPECT_EQ(strata, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    }
}

TEST(SweepSamples, CornersInBinaryOrderWithCoverage) {
    std::mt19937 engine(1);
    // The first variable changes fastest. With coverage 0.5, the first variable sits at 0.25 and
    // 0.75, while the second sits at 0 and 1.
    SampleResult result = make_sweep_samples({normal(), uniform()}, {-1, 0, 0.5}, engine);
    ASSERT_EQ(result.samples.size(), 4u);
    EXPECT_EQ(result.samples[0], (std::vector<double>{0.25, 0.0}));
    EXPECT_EQ(result.samples[1], (std::vector<double>{0.75, 0.0}));
    EXPECT_EQ(result.samples[2], (std::vector<double>{0.25, 1.0}));
    EXPECT_EQ(result.samples[3], (std::vector<double>{0.75, 1.0}));
}

TEST(SweepSamples, DiscreteEnumerationFirstVariableFastest) {
    std::mt19937 engine(1);
    // Three discrete values sit at 1/6, 1/2 and 5/6, and two values sit at 1/4 and 3/4. Row 3 is
    // index 0 of the first variable and index 1 of the second.
    SampleResult result = make_sweep_samples({discrete(3), discrete(2)}, {0, -1, 0.95}, engine);
    ASSERT_EQ(result.samples.size(), 6u);
    EXPECT_EQ(result.samples[1], (std::vector<double>{0.5, 0.25}));
    EXPECT_EQ(result.samples[3], (std::vector<double>{1.0 / 6.0, 0.75}));
}

TEST(SweepSamples, EmptyListAndNegativeRandomSamples) {
    std::mt19937 engine(1);
    EXPECT_TRUE(make_sweep_samples({}, {0, 0, 0.95}, engine).samples.empty());
    // A −1 setting with no variables still yields one empty sample.
    EXPECT_EQ(make_sweep_samples({}, {0, -1, 0.95}, engine).samples.size(), 1u);
    SampleResult ignored = make_sweep_samples({normal()}, {-1, -1, 0.95}, engine);
    EXPECT_TRUE(ignored.negative_random_ignored);
    // The negative random count is flagged and dropped, leaving the two corners of the single
    // variable.
    EXPECT_EQ(ignored.samples.size(), 2u);
}

TEST(SweepSamples, OversizedListsAreRefusedBeforeAllocating) {
    std::mt19937 engine(1);
    // Sixty-three variables are refused outright.
    std::vector<SampledVariable> many(63, uniform());
    EXPECT_EQ(make_sweep_samples(many, {0, 1, 0.95}, engine).failure,
              SampleFailure::too_many_variables);
    many.resize(62);
    // Sixty-two variables with corners would mean 2^62 corner samples.
    EXPECT_EQ(make_sweep_samples(many, {-1, 0, 0.95}, engine).failure,
              SampleFailure::too_many_samples);
    std::vector<SampledVariable> wide(62, discrete(3));
    // Enumerating 3^62 combinations is refused.
    EXPECT_EQ(make_sweep_samples(wide, {0, -1, 0.95}, engine).failure,
              SampleFailure::too_many_combinations);
    EXPECT_EQ(make_sweep_samples({uniform()}, {0, int64_t{1} << 40, 0.95}, engine).failure,
              SampleFailure::too_many_samples);
    // Exactly max_sweep_samples is still accepted.
    EXPECT_EQ(make_sweep_samples({uniform()}, {0, int64_t(max_sweep_samples), 0.95}, engine)
                  .samples.size(),
              max_sweep_samples);
}

}  // namespace
}  // namespace ostra
