#pragma once

// Samples of a variation sweep: one CDF value per sampled variable. Corner cases first (all of
// them, or a Latin-hypercube selection), then Latin-hypercube random samples; or, when every
// variable is discrete, every combination of their values once. Draws come from one mt19937 per
// sweep, with the integer and real draws coded here so that a seed gives the same samples with
// every standard library.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ostra {

struct SampledVariable {
    bool normal = false;
    bool discrete = false;
    uint64_t size = 0;  // number of values of a discrete variable
};

struct SampleOptions {
    int64_t corner_samples = 0;
    int64_t random_samples = 0;
    double corner_coverage = 0.95;
};

enum class SampleFailure {
    none,
    too_many_variables,     // more than max_sampled_variables
    too_many_combinations,  // the discrete product overflows 64 bits
    too_many_samples,       // more than max_sweep_samples would be made
};

inline constexpr size_t max_sampled_variables = 62;
// A sweep runs one model computation per sample; larger lists are refused before allocating.
inline constexpr uint64_t max_sweep_samples = uint64_t{1} << 20;

struct SampleResult {
    std::vector<std::vector<double>> samples;
    SampleFailure failure = SampleFailure::none;
    // A negative `random_samples` was ignored because a variable is not discrete.
    bool negative_random_ignored = false;
};

// A uniform integer in [0, a]: the low bits of engine outputs, rejected while above a.
uint32_t draw_uniform_index(std::mt19937& engine, uint32_t a);
// A uniform double in [0, 1) from two engine outputs: (x1 + x2 * 2^32) / 2^64.
double draw_uniform_real(std::mt19937& engine);

// Latin-hypercube draws of m samples over n variables: each variable takes each of the m strata
// exactly once over the m draws.
class LatinHypercubeSampler {
  public:
    LatinHypercubeSampler(size_t variables, uint32_t samples);
    bool done() const { return remaining_ == 0; }
    // The next sample (valid until the next call).
    const std::vector<double>& draw(std::mt19937& engine);

  private:
    uint32_t samples_;
    uint32_t remaining_;
    std::vector<std::vector<uint32_t>> strata_;
    std::vector<double> current_;
};

SampleResult make_sweep_samples(const std::vector<SampledVariable>& variables,
                                SampleOptions options, std::mt19937& engine);

}  // namespace ostra
