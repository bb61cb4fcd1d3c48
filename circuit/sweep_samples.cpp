/*
 * Builds the per-variable CDF values of a sweep and the draws behind them. make_sweep_samples
 * refuses oversized requests from counts alone. It then either lists every combination of discrete
 * values at cell midpoints, or emits corner samples mapped to each variable's corner values
 * followed by Latin-hypercube random samples. LatinHypercubeSampler keeps one table of unused
 * strata per variable, and each table loses one entry per draw, so done() must be checked before
 * each draw.
 */
#include "circuit/sweep_samples.hpp"

#include <bit>
#include <numeric>

namespace ostra {

// The mask is the smallest all-ones value covering a, so each try succeeds more than half the
// time. Example: a = 5 gives width 3 and mask 7, and 6 or 7 is drawn again. For a = 0 the mask is
// 0, so one engine call returns 0. Width 32 is handled apart because shifting a 32-bit 1 by 32 is
// undefined.
uint32_t draw_uniform_index(std::mt19937& engine, uint32_t a) {
    const int width = std::bit_width(a);
    const uint32_t mask = width >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << width) - 1;
    uint32_t value;
    do {
        value = static_cast<uint32_t>(engine()) & mask;
    } while (value > a);
    return value;
}

double draw_uniform_real(std::mt19937& engine) {
    // Two separate statements fix which engine output is the low word; inside one expression the
    // order of the two engine() calls would be unspecified.
    const double x1 = static_cast<double>(static_cast<uint32_t>(engine()));
    const double x2 = static_cast<double>(static_cast<uint32_t>(engine()));
    const double u = (x1 + x2 * 4294967296.0) / 18446744073709551616.0;
    return u * (1.0 - 0.0) + 0.0;
}

LatinHypercubeSampler::LatinHypercubeSampler(size_t variables, uint32_t samples)
    : samples_(samples), remaining_(samples), strata_(variables), current_(variables) {
    for (auto& table : strata_) {
        table.resize(samples);
        std::iota(table.begin(), table.end(), uint32_t{0});
    }
}

// Swap-removal from each variable's table: remaining_ is decremented first, so a is the last live
// slot. A random slot in [0, a] gives the stratum and is then overwritten by slot a. Example with
// 4 samples: a = 3 and index 1 take stratum 1, leaving [0, 3, 2] live. No index draw is made when
// a is 0.
const std::vector<double>& LatinHypercubeSampler::draw(std::mt19937& engine) {
    const uint32_t a = --remaining_;
    const double scale = 1.0 / static_cast<double>(samples_);
    for (size_t i = 0; i < strata_.size(); ++i) {
        std::vector<uint32_t>& table = strata_[i];
        const uint32_t index = a > 0 ? draw_uniform_index(engine, a) : 0;
        const uint32_t stratum = table[index];
        table[index] = table[a];
        const double u = draw_uniform_real(engine);
        current_[i] = (static_cast<double>(stratum) + u) * scale;
    }
    return current_;
}

namespace {

void append_latin_hypercube(std::vector<std::vector<double>>& samples, size_t variables,
                            uint32_t count, std::mt19937& engine) {
    LatinHypercubeSampler sampler(variables, count);
    while (!sampler.done()) samples.push_back(sampler.draw(engine));
}

uint64_t saturating_sum(int64_t a, int64_t b) {
    const uint64_t x = a > 0 ? static_cast<uint64_t>(a) : 0;
    const uint64_t y = b > 0 ? static_cast<uint64_t>(b) : 0;
    return x > UINT64_MAX - y ? UINT64_MAX : x + y;
}

}  // namespace

SampleResult make_sweep_samples(const std::vector<SampledVariable>& variables,
                                SampleOptions options, std::mt19937& engine) {
    SampleResult result;
    const size_t n = variables.size();
    if (n > max_sampled_variables) {
        result.failure = SampleFailure::too_many_variables;
        return result;
    }

    // Counts first, so that nothing is allocated for a list that is refused.
    const uint64_t corners = uint64_t{1} << n;
    // A negative count, or one of at least 2^n, asks for every corner; options is a copy, so the
    // rewrite stays local. Example: n = 3 and 10 become 8.
    const bool all_corners =
        options.corner_samples < 0 || static_cast<uint64_t>(options.corner_samples) >= corners;
    if (all_corners) options.corner_samples = static_cast<int64_t>(corners);

    bool all_discrete = true;
    uint64_t combinations = 1;
    // The product of the discrete sizes is checked before each multiply. The first continuous
    // variable ends the loop and rules out enumeration. A size of 0 makes the product 0 and, when
    // all variables are discrete, the list empty.
    for (const SampledVariable& variable : variables) {
        if (!variable.discrete) {
            all_discrete = false;
            break;
        }
        if (variable.size != 0 && combinations > UINT64_MAX / variable.size) {
            result.failure = SampleFailure::too_many_combinations;
            return result;
        }
        combinations *= variable.size;
    }
    // Example: discrete sizes 3 and 2 give 6 combinations. All 4 corners plus 2 random samples
    // reach 6, so every combination is listed instead.
    const bool enumerate =
        all_discrete && (options.random_samples < 0 ||
                         saturating_sum(options.random_samples, options.corner_samples) >=
                             combinations);

    if (enumerate) {
        if (combinations > max_sweep_samples) {
            result.failure = SampleFailure::too_many_samples;
            return result;
        }
        result.samples.reserve(combinations);
        // k is read as a mixed-radix number with variable 0 as the lowest digit, and each digit is
        // placed at its cell midpoint. Example: sizes (3, 2) and k = 4 give digits 1 and 1, so
        // (0.5, 0.75).
        for (uint64_t k = 0; k < combinations; ++k) {
            std::vector<double> sample(n);
            uint64_t rest = k;
            for (size_t i = 0; i < n; ++i) {
                const uint64_t size = variables[i].size;
                const uint64_t digit = rest % size;
                rest /= size;
                sample[i] = (static_cast<double>(digit) + 0.5) / static_cast<double>(size);
            }
            result.samples.push_back(std::move(sample));
        }
        return result;
    }

    if (options.random_samples < 0) {
        result.negative_random_ignored = true;
        options.random_samples = 0;
    }
    // Passing this limit also keeps both counts within the uint32_t casts below.
    if (saturating_sum(options.corner_samples, options.random_samples) > max_sweep_samples) {
        result.failure = SampleFailure::too_many_samples;
        return result;
    }

    // Corners: all of them in binary order, or a Latin-hypercube selection; then mapped to the
    // two corner CDF values of each variable.
    if (all_corners) {
        for (uint64_t k = 0; k < corners; ++k) {
            std::vector<double> sample(n);
            for (size_t i = 0; i < n; ++i) sample[i] = ((k >> i) & 1) ? 1.0 : 0.0;
            result.samples.push_back(std::move(sample));
        }
    } else if (options.corner_samples > 0) {
        append_latin_hypercube(result.samples, n, static_cast<uint32_t>(options.corner_samples),
                               engine);
    }
    const double c = options.corner_coverage;
    // Only corner samples exist at this point, so random samples appended later are not remapped.
    // Example: c = 0.95 gives a normal variable 0.025 or 0.975.
    for (auto& sample : result.samples) {
        for (size_t i = 0; i < n; ++i) {
            const bool upper = sample[i] >= 0.5;
            if (variables[i].normal)
                sample[i] = upper ? c + (1.0 - c) * 0.5 : (1.0 - c) * 0.5;
            else
                sample[i] = upper ? 1.0 : 0.0;
        }
    }

    if (options.random_samples > 0)
        append_latin_hypercube(result.samples, n, static_cast<uint32_t>(options.random_samples),
                               engine);
    return result;
}

}  // namespace ostra
