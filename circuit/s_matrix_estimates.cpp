// Reciprocity, delay and minimum-phase estimates of scattering matrices.

#include <algorithm>
#include <cmath>
#include <numeric>

#include "circuit/detail/matrix_elements.hpp"
#include "circuit/s_matrix.hpp"

namespace ostra {

namespace {

// 2π, −π/2 and −1/π, used by the phase unwrapping and the minimum-phase sums below.
constexpr double two_pi = 6.283185307179586;
constexpr double minus_half_pi = -1.5707963267948966;
constexpr double minus_inv_pi = -0.3183098861837907;

// Moves each phase by the whole multiple of 2π that brings it nearest the previous unwrapped
// value, then returns last minus first. For phases 3.0 then −3.0: floor(6/2π + 0.5) = 1, so the
// second becomes 3.283 and the span is 0.283. Fewer than two samples give 0.
double unwrapped_span(const std::vector<double>& phases) {
    if (phases.empty()) return 0;
    double d = phases[0];
    for (size_t i = 1; i < phases.size(); ++i) {
        const double p = phases[i];
        const auto k = static_cast<int32_t>(std::floor((d - p) / two_pi + 0.5));
        d = p + two_pi * k;
    }
    return d - phases[0];
}

// Positions of the frequencies split into the two sides: below zero nearest zero first, above
// zero ascending; zero belongs to neither.
struct Sides {
    std::vector<size_t> negative, positive;
    std::vector<double> negative_f, positive_f;
    // 2π times the distance from the lowest to the highest frequency, zero included. With a single
    // frequency it is 0, so the delays below become 0/0, which is NaN.
    double band = 0;
};

// The stable index sort keeps the original order of equal frequencies. Walking the sorted order
// backwards puts the negative side nearest-zero first, matching the positive side, which starts
// nearest zero.
Sides split_sides(const std::vector<double>& frequencies) {
    Sides sides;
    std::vector<size_t> order(frequencies.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return frequencies[a] < frequencies[b]; });
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (frequencies[*it] < 0) sides.negative.push_back(*it);
    }
    for (size_t i : order) {
        if (frequencies[i] > 0) sides.positive.push_back(i);
    }
    for (size_t i : sides.negative) sides.negative_f.push_back(frequencies[i]);
    for (size_t i : sides.positive) sides.positive_f.push_back(frequencies[i]);
    if (!order.empty()) sides.band = two_pi * (frequencies[order.back()] - frequencies[order[0]]);
    return sides;
}

// Fills either output from the values at the given positions, in side order: phases by atan2 in
// (−π, π], amplitudes by hypot. A null pointer skips that output.
void gather(const std::vector<std::complex<double>>& values, const std::vector<size_t>& side,
            std::vector<double>* phases, std::vector<double>* amplitudes) {
    if (phases) phases->clear();
    if (amplitudes) amplitudes->clear();
    for (size_t i : side) {
        if (phases) phases->push_back(std::atan2(values[i].imag(), values[i].real()));
        if (amplitudes) amplitudes->push_back(std::hypot(values[i].real(), values[i].imag()));
    }
}

// The log-log slope of amplitude against frequency over each of the n − 1 intervals; for example,
// an amplitude that doubles while the frequency doubles gives 1. Two frequencies on one side share
// a sign, so their ratio is positive on the negative side too.
void slopes(const double* x, const double* a, size_t n, std::vector<double>& s) {
    s.resize(n - 1);
    for (size_t k = 0; k + 1 < n; ++k) s[k] = std::log(a[k + 1] / a[k]) / std::log(x[k + 1] / x[k]);
}

// The minimum-phase value for interval j: −π/2 times its own slope, plus, for every other
// interval, its log width times the slope difference times −1/π times log coth(h). Here h is half
// the absolute log of that interval's midpoint over x[j]. The interval's own term is skipped.
double phase_at(const double* x, const std::vector<double>& s, size_t n, size_t j) {
    double phi = s[j] * minus_half_pi;
    for (size_t k = 0; k + 1 < n; ++k) {
        if (k == j) continue;
        const double h = std::fabs(std::log((x[k] + x[k + 1]) / (2 * x[j]))) * 0.5;
        phi += std::log(x[k + 1] / x[k]) *
               ((s[k] - s[j]) * minus_inv_pi * std::log(std::cosh(h) / std::sinh(h)));
    }
    return phi;
}

}  // namespace

void minimum_phase_from_amplitude(const double* frequencies, const double* amplitudes, size_t n,
                                  double* phases) {
    // With fewer than two samples there is no slope, so every phase is 0.
    if (n < 2) {
        std::fill(phases, phases + n, 0.0);
        return;
    }
    std::vector<double> s;
    slopes(frequencies, amplitudes, n, s);
    for (size_t j = 0; j + 1 < n; ++j) phases[j] = phase_at(frequencies, s, n, j);
    // There is one value per interval, n − 1 in all, so the last sample repeats the value of the
    // interval before it.
    phases[n - 1] = phases[n - 2];
}

double minimum_phase_span(const double* frequencies, const double* amplitudes, size_t n) {
    if (n < 2) return 0;
    for (size_t i = 0; i < n; ++i) {
        // A zero amplitude would put log(0) into the slopes, so the span is reported as 0 instead.
        if (amplitudes[i] == 0) return 0;
    }
    std::vector<double> s;
    slopes(frequencies, amplitudes, n, s);
    // The reference interval's own term is included: zero unless a slope is not finite.
    auto sum = [&](size_t j) {
        double phi = s[j] * minus_half_pi;
        for (size_t k = 0; k + 1 < n; ++k) {
            const double h = std::fabs(std::log((frequencies[k] + frequencies[k + 1]) /
                                                (2 * frequencies[j]))) *
                             0.5;
            phi += std::log(frequencies[k + 1] / frequencies[k]) *
                   ((s[k] - s[j]) * minus_inv_pi * std::log(std::cosh(h) / std::sinh(h)));
        }
        return phi;
    };
    return sum(n - 2) - sum(0);
}

// Passes the frequency count along, which the helper uses for the element value counts.
void SMatrix::force_symmetric() {
    detail::force_symmetric_elements(elements, frequencies.size());
}

void SMatrix::estimate_delays(bool lossless, std::map<ElementKey, double>& delays) const {
    if (lossless) {
        estimate_lossless_delays(delays);
    } else {
        estimate_actual_delays(delays);
    }
}

// Delay = (positive-side phase span − negative-side phase span) / band. Negative results are
// clamped to 0.
void SMatrix::estimate_actual_delays(std::map<ElementKey, double>& delays) const {
    const Sides sides = split_sides(frequencies);
    std::vector<double> neg, pos;
    for (const auto& [key, values] : elements) {
        // Without frequencies, or when the value count differs from the frequency count, the delay
        // is 0 and no phase is read.
        if (frequencies.empty() || values.size() != frequencies.size()) {
            delays[key] = 0;
            continue;
        }
        gather(values, sides.negative, &neg, nullptr);
        gather(values, sides.positive, &pos, nullptr);
        const double tau = (unwrapped_span(pos) - unwrapped_span(neg)) / sides.band;
        delays[key] = tau < 0 ? 0 : tau;
    }
}

// Subtracts m, the spread of the minimum-phase profile over the band, from the phase-slope delay.
// The profile is rebuilt from the amplitudes of each side, and m is clamped at 0 before use.
void SMatrix::estimate_lossless_delays(std::map<ElementKey, double>& delays) const {
    const Sides sides = split_sides(frequencies);
    std::vector<double> neg, pos, neg_a, pos_a;
    for (const auto& [key, values] : elements) {
        if (frequencies.empty() || values.size() != frequencies.size()) {
            delays[key] = 0;
            continue;
        }
        gather(values, sides.negative, &neg, &neg_a);
        gather(values, sides.positive, &pos, &pos_a);
        double m = (minimum_phase_span(sides.negative_f.data(), neg_a.data(), neg_a.size()) +
                    minimum_phase_span(sides.positive_f.data(), pos_a.data(), pos_a.size())) /
                   sides.band;
        if (m < 0) m = 0;
        const double tau = (unwrapped_span(pos) - unwrapped_span(neg)) / sides.band - m;
        delays[key] = tau < 0 ? 0 : tau;
    }
}

// On each side, an element keeps its amplitudes and gets the minimum-phase profile as its phase.
// The profile is shifted so the sample nearest zero keeps its original angle: at i = 0, both
// formulas give `arg`. The negative side runs the profile with the opposite sign. Samples at 0 Hz
// belong to neither side and are not changed.
void SMatrix::estimate_phase() {
    const Sides sides = split_sides(frequencies);
    std::vector<double> amplitudes, profile;
    for (auto& [key, values] : elements) {
        if (values.size() != frequencies.size()) continue;
        for (int side = 0; side < 2; ++side) {
            const bool negative = side == 0;
            const std::vector<size_t>& positions = negative ? sides.negative : sides.positive;
            const std::vector<double>& f = negative ? sides.negative_f : sides.positive_f;
            if (positions.empty()) continue;
            gather(values, positions, nullptr, &amplitudes);
            // A zero amplitude would make a slope infinite, so that side keeps its values.
            if (std::find(amplitudes.begin(), amplitudes.end(), 0.0) != amplitudes.end()) continue;
            profile.resize(positions.size());
            minimum_phase_from_amplitude(f.data(), amplitudes.data(), positions.size(),
                                         profile.data());
            const std::complex<double> first = values[positions[0]];
            const double arg = std::atan2(first.imag(), first.real());
            const double theta = negative ? arg + profile[0] : arg - profile[0];
            for (size_t i = 0; i < positions.size(); ++i) {
                const double angle = negative ? theta - profile[i] : profile[i] + theta;
                values[positions[i]] = {amplitudes[i] * std::cos(angle),
                                        amplitudes[i] * std::sin(angle)};
            }
        }
    }
}

}  // namespace ostra
