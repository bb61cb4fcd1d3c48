// The fit step and its starting poles.

#include <cmath>
#include <limits>
#include <string>

#include "circuit/pole_residue_matrix.hpp"
#include "circuit/pole_residue_numerics.hpp"
#include "circuit/s_matrix.hpp"

namespace ostra {

namespace {

// Chooses starting poles spread over the band of the sampled frequencies, and runs the fit that
// turns a scattering matrix into a pole-residue model. initial_poles finds the band edges and
// hands them to one of two spreaders. Each spreader lays out complex poles first, then calls
// spread_real_poles to fill the slots after them. fit_pole_residue checks sizes, removes each
// element's delay phase, passes the rows to relocate_poles, and writes into the model only when
// the fit succeeds.
constexpr double pi = 3.141592653589793;
constexpr double two_pi = 6.283185307179586;

// Angular point j of `count` points spread over [lo, hi].
double band_point(size_t j, size_t count, double lo, double hi, bool logarithmic) {
    // Point j is weighted toward hi by j and toward lo by count-1-j, so j=0 gives lo and j=count-1
    // gives hi; callers only pass a count of at least 2. With lo=1, hi=3, count=3 and j=1, the
    // linear point is 2 and the result is 4π; with lo=1 and hi=100, the logarithmic point is 10.
    const double a = static_cast<double>(j), b = static_cast<double>(count - 1 - j);
    const double denominator = static_cast<double>(count - 1);
    const double x = logarithmic ? std::exp((a * std::log(hi) + b * std::log(lo)) / denominator)
                                 : (a * hi + b * lo) / denominator;
    return two_pi * x;
}

// Writes the real poles after position `start`.
void spread_real_poles(std::vector<Complex>& poles, size_t start, uint64_t count, double lo,
                       double hi, double centre, bool logarithmic) {
    // A single real pole sits at -centre, which callers pass as π(lo+hi), the angular midpoint of
    // the band; a count of zero writes nothing.
    if (count == 1) {
        poles[start] = Complex(-centre, 0.0);
    } else if (count >= 2) {
        for (size_t j = 0; j < count; ++j)
            poles[start + j] = Complex(-std::fabs(band_point(j, count, lo, hi, logarithmic)), 0.0);
    }
}

void spread_complex_poles(const std::vector<double>& frequencies, bool logarithmic,
                          uint64_t real_count, std::vector<Complex>& poles, double loss_factor,
                          double lo, double hi) {
    const double c = pi * (lo + hi);
    // Complex poles take slots 0 to m-1 and real ones follow; initial_poles has already capped
    // real_count at the vector size, so m cannot wrap.
    const size_t m = poles.size() - real_count;
    if (m == 1) {
        poles[0] = Complex(-c * loss_factor, c);
    } else if (m >= 2) {
        for (size_t j = 0; j < m; ++j) {
            const double w = band_point(j, m, lo, hi, logarithmic);
            // The damping is the angular frequency times loss_factor, so a positive loss_factor
            // keeps every real part negative.
            poles[j] = Complex(-std::fabs(w) * loss_factor, -w);
        }
    }
    (void)frequencies;
    spread_real_poles(poles, m, real_count, lo, hi, c, logarithmic);
}

void spread_conjugate_poles(bool logarithmic, uint64_t real_count, std::vector<Complex>& poles,
                            double loss_factor, double lo, double hi) {
    const double c = pi * (lo + hi);
    const size_t m = poles.size() - real_count;
    size_t written = 0;
    // Two or three free slots get one conjugate pair at the band midpoint; four or more get m/2
    // pairs spread over the band, with the two members of each pair adjacent.
    if (m == 2 || m == 3) {
        poles[0] = Complex(-c * loss_factor, c);
        poles[1] = Complex(-c * loss_factor, -c);
        written = 2;
    } else if (m >= 4) {
        const size_t pairs = m / 2;
        for (size_t j = 0; j < pairs; ++j) {
            const double w = band_point(j, pairs, lo, hi, logarithmic);
            poles[2 * j] = Complex(-std::fabs(w) * loss_factor, -w);
            poles[2 * j + 1] = Complex(-std::fabs(w) * loss_factor, w);
        }
        written = 2 * pairs;
    }
    spread_real_poles(poles, written, real_count, lo, hi, c, logarithmic);
}

}  // namespace

void initial_poles(double loss_factor, bool real, const std::vector<double>& frequencies,
                   bool logarithmic, uint64_t real_count, std::vector<Complex>& poles) {
    if (poles.empty()) return;
    real_count = std::min<uint64_t>(real_count, poles.size());
    double lo = std::numeric_limits<double>::max(), hi = -lo;
    bool has_zero = false;
    for (double f : frequencies) {
        // The logarithmic band uses magnitudes and leaves zero out of its lower edge, since log(0)
        // is not finite.
        if (logarithmic) {
            if (f == 0) has_zero = true;
            else lo = std::min(lo, std::fabs(f));
            hi = std::max(hi, std::fabs(f));
        } else {
            lo = std::min(lo, f);
            hi = std::max(hi, f);
        }
    }
    // When a zero frequency is present, the lower edge moves one decade below the smallest nonzero
    // magnitude: samples 0, 2 and 50 give lo 0.2 and hi 50.
    if (logarithmic && has_zero) lo *= 0.1;
    if (real) {
        spread_conjugate_poles(logarithmic, real_count, poles, loss_factor, lo, hi);
    } else {
        spread_complex_poles(frequencies, logarithmic, real_count, poles, loss_factor, lo, hi);
    }
}

double fit_pole_residue(bool real, bool feedthrough, bool stable, const SMatrix& s_matrix,
                        const std::vector<Complex>& starting_poles, uint64_t max_iterations,
                        uint64_t max_stale_iterations,
                        const std::map<std::pair<std::string, std::string>, double>& delays,
                        PoleResidueMatrix& model, ErrorHandler& error, double rms_tolerance) {
    const std::vector<double>& frequencies = s_matrix.frequencies;
    const size_t f_count = frequencies.size(), n = starting_poles.size();
    const uint64_t bound = max_pole_count(real, feedthrough, f_count);
    if (f_count < 2 || n > bound) {
        error.set_error("The number of poles (" + std::to_string(n) + ") must be at most " +
                        std::to_string(bound) + " for " + std::to_string(f_count) +
                        " frequencies.");
        return -1.0;
    }
    std::vector<std::vector<Complex>> rows;
    std::vector<PoleResidueMatrix::ElementKey> keys;
    rows.reserve(s_matrix.elements.size());
    keys.reserve(s_matrix.elements.size());
    // Rows and keys stay index-aligned in the map's key order, so result.residues[i] is later
    // stored under keys[i].
    for (const auto& [key, values] : s_matrix.elements) {
        if (values.size() != f_count) {
            error.set_error("Number of values for S[('" + key.first + "', '" + key.second +
                            "')] (" + std::to_string(values.size()) +
                            ") does not match number of frequencies (" + std::to_string(f_count) +
                            ").");
            return -1.0;
        }
        std::vector<Complex> row = values;
        auto delay = delays.find(key);
        if (delay != delays.end()) {
            for (size_t k = 0; k < f_count; ++k) {
                // Multiplying by exp(-2πi f d) strips the phase that evaluate applies as exp(2πi f
                // d), so the fit sees only the rational part; d = 1e-12 s at f = 1e11 Hz gives an
                // angle of -0.2π.
                const double t = ((delay->second * -2) * pi) * frequencies[k];
                row[k] *= Complex(std::cos(t), std::sin(t));
            }
        }
        rows.push_back(std::move(row));
        keys.push_back(key);
    }
    RelocationResult result = relocate_poles(real, feedthrough, stable, frequencies, rows,
                                             starting_poles, max_iterations,
                                             max_stale_iterations, rms_tolerance);
    // relocate_poles signals failure with a negative error, and the model is then left untouched.
    if (result.rms_error < 0) {
        error.set_error("Vector fit failed.");
        return -1.0;
    }
    // Ports are kept as they are. Residues are cleared first, so element keys absent from this fit
    // do not survive.
    model.delays = delays;
    model.frequency_scaling = result.frequency_scaling;
    model.poles = std::move(result.poles);
    model.residues.clear();
    for (size_t i = 0; i < keys.size(); ++i) model.residues[keys[i]] = std::move(result.residues[i]);
    return result.rms_error;
}

}  // namespace ostra
