/*
 * Steps a pole-residue model through time at a fixed step. Every name in the residue keys gets a
 * row of pole states plus its previous input. Every residue entry becomes an element that sums its
 * residues against the input row and adds the result to its output, either directly or through a
 * delay line of whole samples. rebuild derives keys, elements and buffers from
 * pole_residue_matrix, and set_time_step then computes the recurrence coefficients and delay
 * lengths. step needs a non-zero step, while state_entries, delay_lines and restore save and
 * reload the running state.
 */
#include "circuit/time_domain_model.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include "circuit/time_step_kernels.hpp"
#include "core/interpolator.hpp"

namespace ostra {

namespace {

constexpr double two_pi = 6.283185307179586;

// Nearest integer with halves away from zero, for a finite non-negative ratio.
uint64_t round_samples(double ratio) { return static_cast<uint64_t>(std::round(ratio)); }

double magnitude(std::complex<double> v) { return std::sqrt(std::norm(v)); }

using Complex = std::complex<double>;

// New pole states of one excited key: x_j = z_j x_j + b_j u + c_j u_previous, into `next`. A NaN
// anywhere sends the row through the standard products, so infinite operands follow their rules.
void advance_states(const Complex* x, const Complex* z, const Complex* b, const Complex* c,
                    const double* split_weights, Complex u, Complex previous, size_t n,
                    Complex* next) {
    // The kernel works from the split real and imaginary weights. Only when it returns true is the
    // row recomputed with complex products, overwriting what it wrote to next.
    if (!time_step_kernels::advance_pole_states(split_weights, x, u, previous, n, next)) return;
    for (size_t j = 0; j < n; ++j) next[j] = z[j] * x[j] + b[j] * u + c[j] * previous;
}

// Sum of r_j x_j over one row, in order, with the standard products.
Complex row_sum(const Complex* r, const Complex* x, size_t row) {
    Complex y;
    for (size_t j = 0; j < row; ++j) y += r[j] * x[j];
    return y;
}

inline bool has_nan(Complex v) { return std::isnan(v.real()) || std::isnan(v.imag()); }

// Row sums of up to four residue lists against one state row, each in its own order; a sum
// with a NaN part is redone with the standard products.
void row_sums(const Complex* const* r, size_t count, const Complex* x, size_t row, Complex* y) {
    time_step_kernels::residue_row_sums(r, count, x, row, y);
    for (size_t e = 0; e < count; ++e)
        if (has_nan(y[e])) y[e] = row_sum(r[e], x, row);
}

}  // namespace

// rebuild runs first because set_time_step reads the elements and pole count it sets up.
TimeDomainModel::TimeDomainModel(std::shared_ptr<PoleResidueMatrix> matrix, double dt,
                                 ErrorHandler& error)
    : BaseType(TypeTag::TimeDomainModel), pole_residue_matrix(std::move(matrix)) {
    rebuild();
    set_time_step(dt, error);
}

TimeDomainModel::~TimeDomainModel() = default;

// Keys come out ascending and unique through std::set, and key_index gives each key's position.
// Each key owns pole_count() + 1 state entries, the last holding the previous input. Elements
// point at the residue vectors inside pole_residue_matrix, so they follow that map's entries.
void TimeDomainModel::rebuild() {
    std::set<std::string> names;
    for (const auto& [key, values] : pole_residue_matrix->residues) {
        names.insert(key.first);
        names.insert(key.second);
    }
    keys.assign(names.begin(), names.end());
    key_index.clear();
    key_index.max_load_factor(1.0f);
    for (uint64_t i = 0; i < keys.size(); ++i) key_index[keys[i]] = i;
    const size_t row = pole_count() + 1;
    state.assign(keys.size() * row, Complex());
    excited.assign(keys.size(), 0);
    scratch_state.resize(state.size());
    scratch_excited.resize(excited.size());
    step_row_.resize(pole_count());
    elements.clear();
    for (const auto& [key, values] : pole_residue_matrix->residues) {
        TimeDomainElement e;
        e.input = key_index[key.first];
        e.output = key_index[key.second];
        e.residues = &values;
        e.input_key = key.first;
        e.output_key = key.second;
        elements.push_back(std::move(e));
    }
    // A stable sort by input keeps each input's elements contiguous for step and leaves them in
    // residue-map order within a group.
    std::stable_sort(elements.begin(), elements.end(),
                     [](const TimeDomainElement& a, const TimeDomainElement& b) {
                         return a.input < b.input;
                     });
    delay_stride = 1;
    delay_positions.assign(elements.size(), 0);
    delay_buffer.assign(elements.size() * delay_stride, Complex());
}

bool TimeDomainModel::set_time_step(double dt, ErrorHandler& error) {
    if (!std::isfinite(dt) || dt < 0.0) {
        error.set_error("The time step must be finite and not negative.");
        return false;
    }
    if (dt == time_step) return true;
    const size_t n = pole_count();
    // Every delay is converted and checked before any member changes, so a refused step leaves the
    // model as it was.
    std::vector<uint64_t> new_delays(elements.size(), 0);
    if (dt != 0.0) {
        for (size_t e = 0; e < elements.size(); ++e) {
            auto found = pole_residue_matrix->delays.find(
                {elements[e].input_key, elements[e].output_key});
            // A pair with no delay entry gets 0. Example: a delay of 2.5 at a step of 1 gives a
            // ratio of 2.5, rounded to 3 samples.
            const double d = found == pole_residue_matrix->delays.end() ? 0.0 : found->second;
            const double ratio = d / dt;
            if (!std::isfinite(ratio) || ratio < 0.0 ||
                ratio >= static_cast<double>(max_delay_samples)) {
                error.set_error("The delay of element ('" + elements[e].input_key + "', '" +
                                elements[e].output_key +
                                "') cannot be sampled at this time step: at most " +
                                std::to_string(max_delay_samples) +
                                " samples per delay line are supported.");
                return false;
            }
            new_delays[e] = round_samples(ratio);
        }
    }
    const double dt_old = time_step;
    time_step = dt;
    // Per pole, z = exp(a) with a = p · 2π · dt / frequency_scaling, and b and c weight the
    // current and previous input in x ← z x + b u + c u_prev. A zero step leaves all three at
    // zero.
    coefficients.assign(3 * n, Complex());
    if (dt != 0.0 && n > 0) {
        const double s = two_pi * dt / pole_residue_matrix->frequency_scaling;
        for (size_t j = 0; j < n; ++j) {
            const Complex p = pole_residue_matrix->poles[j];
            const Complex a(p.real() * s, p.imag() * s);
            const Complex z = std::exp(a);
            coefficients[j] = z;
            coefficients[n + j] = (z - 1.0 - a) / (p * a);
            coefficients[2 * n + j] = ((a - 1.0) * z + 1.0) / (p * a);
        }
    }
    split_weights_.resize(6 * n);
    for (size_t i = 0; i < 3 * n; ++i) {
        // For each block z, b and c, split_weights_ holds n real parts and then n imaginary parts.
        // Example: with n = 2, i = 3 (b of pole 1) lands at 5, with its imaginary part at 7.
        const size_t part = (i / n) * 2 * n + i % n;
        split_weights_[part] = coefficients[i].real();
        split_weights_[part + n] = coefficients[i].imag();
    }
    // A zero step returns before the delay lines are touched, so the elements keep their previous
    // sample counts.
    if (dt == 0.0) return true;
    // Old line contents carry over only from a previous positive step; otherwise every line
    // restarts at zero.
    const bool resample = dt_old > 0.0 && delay_stride != 0;
    std::vector<std::vector<Complex>> lines(elements.size());
    uint64_t stride = 1;
    for (size_t e = 0; e < elements.size(); ++e) {
        const uint64_t m_old = elements[e].delay;
        const uint64_t m_new = new_delays[e];
        if (m_old != 0 && resample && m_new > 0) {
            std::vector<Complex> old(m_old);
            for (uint64_t j = 0; j < m_old; ++j)
                old[j] = delay_buffer[e * delay_stride + (delay_positions[e] + j) % m_old];
            std::vector<Complex>& line = lines[e];
            line.resize(m_new);
            for (uint64_t k = 0; k < m_new; ++k) {
                // Each new sample is interpolated linearly at old index k · dt / dt_old, and holds
                // the last old value past the end. Example: old [A, B] with dt_old 1 and dt 0.5
                // gives four new samples A, (A + B) / 2, B, B.
                const double u = static_cast<double>(k) * dt / dt_old;
                const uint64_t i = static_cast<uint64_t>(u);
                if (i + 1 < m_old) {
                    const double f = u - static_cast<double>(i);
                    line[k] = f * old[i + 1] + (1.0 - f) * old[i];
                } else {
                    line[k] = i < m_old ? old[i] : old[m_old - 1];
                }
            }
        }
        // Lines are laid out oldest first from slot 0, so every position restarts at 0. The stride
        // becomes the longest delay, and is at least 1.
        delay_positions[e] = 0;
        elements[e].delay = m_new;
        stride = std::max(stride, m_new);
    }
    delay_stride = stride;
    delay_buffer.assign(elements.size() * delay_stride, Complex());
    for (size_t e = 0; e < elements.size(); ++e)
        std::copy(lines[e].begin(), lines[e].end(), delay_buffer.begin() + e * delay_stride);
    return true;
}

// in and out hold one value per key, in key order, and out is overwritten. With update_state
// false, states and flags are worked on in scratch copies, and delay lines are read but not
// written or advanced, so the call only previews the next output.
void TimeDomainModel::step(const Complex* in, Complex* out, bool update_state,
                           ErrorHandler& error) {
    if (time_step == 0.0) {
        error.set_error("Time-stepping requires setting 'time_step' non zero.");
        return;
    }
    const size_t n = pole_count();
    const size_t row = n + 1;
    const size_t k_count = keys.size();
    std::fill(out, out + k_count, Complex());
    Complex* x_all = state.data();
    uint8_t* flags = excited.data();
    if (!update_state) {
        std::copy(state.begin(), state.end(), scratch_state.begin());
        std::copy(excited.begin(), excited.end(), scratch_excited.begin());
        x_all = scratch_state.data();
        flags = scratch_excited.data();
    }
    const Complex* z = coefficients.data();
    const Complex* b = z + n;
    const Complex* c = b + n;
    for (size_t k = 0; k < k_count; ++k) {
        const Complex u = in[k];
        Complex* x = x_all + k * row;
        if (!flags[k]) {
            // A key that was never excited and has zero input is skipped, and its states stay
            // zero. Its first nonzero input starts the states at b · u, since z · x and c · u_prev
            // vanish from a zero state.
            if (u.real() == 0.0 && u.imag() == 0.0) continue;
            for (size_t j = 0; j < n; ++j) x[j] = b[j] * u;
            flags[k] = 1;
        } else {
            advance_states(x, z, b, c, split_weights_.data(), u, x[n], n, step_row_.data());
            std::copy_n(step_row_.data(), n, x);
        }
        // The input is kept in the row's last slot as u_prev for the next step.
        x[n] = u;
    }
    // Elements come grouped by input; up to four of a group are summed together.
    const size_t count = elements.size();
    for (size_t e = 0; e < count;) {
        const uint64_t input = elements[e].input;
        size_t end = e;
        while (end < count && elements[end].input == input && end - e < 4) ++end;
        // An unexcited input has zero states, so its elements add nothing, and their delay lines
        // are neither read nor advanced.
        if (!flags[input]) {
            e = end;
            continue;
        }
        const Complex* residues[4];
        for (size_t i = e; i < end; ++i) residues[i - e] = elements[i].residues->data();
        Complex sums[4];
        row_sums(residues, end - e, x_all + input * row, row, sums);
        for (size_t i = e; i < end; ++i) {
            const Complex y = sums[i - e];
            const uint64_t m = elements[i].delay;
            if (m == 0) {
                out[elements[i].output] += y;
            } else {
                // The slot is read before it is written, so a sum made now reaches the output m
                // steps later. For example, m = 2 sends step t's sum out at step t + 2.
                Complex& slot = delay_buffer[i * delay_stride + delay_positions[i]];
                out[elements[i].output] += slot;
                if (update_state) {
                    slot = y;
                    delay_positions[i] = (delay_positions[i] + 1) % m;
                }
            }
        }
        e = end;
    }
}

// Sizes, coefficients and delay lengths are kept; only contents, positions and flags are zeroed.
void TimeDomainModel::reset() {
    std::fill(state.begin(), state.end(), Complex());
    std::fill(delay_buffer.begin(), delay_buffer.end(), Complex());
    std::fill(delay_positions.begin(), delay_positions.end(), 0);
    std::fill(excited.begin(), excited.end(), 0);
}

// Keys and element pairs the model does not know are ignored. A short state row leaves the rest
// zero and still marks the key excited. A saved line is copied from slot 0, and the position is
// set to its length modulo m, so a full line saved oldest first by delay_line restores in the same
// order.
void TimeDomainModel::restore(
    const std::map<std::string, std::vector<Complex>>& states,
    const std::map<std::pair<std::string, std::string>, std::vector<Complex>>& lines) {
    reset();
    const size_t row = pole_count() + 1;
    for (const auto& [key, values] : states) {
        auto found = key_index.find(key);
        if (found == key_index.end()) continue;
        std::copy_n(values.begin(), std::min(row, values.size()),
                    state.begin() + found->second * row);
        excited[found->second] = 1;
    }
    for (size_t e = 0; e < elements.size(); ++e) {
        const uint64_t m = elements[e].delay;
        if (m == 0) continue;
        auto found = lines.find({elements[e].input_key, elements[e].output_key});
        if (found == lines.end()) continue;
        const size_t count = std::min<size_t>(m, found->second.size());
        std::copy_n(found->second.begin(), count, delay_buffer.begin() + e * delay_stride);
        delay_positions[e] = found->second.size() % m;
    }
}

std::vector<TimeDomainModel::Complex> TimeDomainModel::delay_line(size_t e) const {
    const uint64_t m = elements[e].delay;
    std::vector<Complex> line(m);
    for (uint64_t j = 0; j < m; ++j)
        line[j] = delay_buffer[e * delay_stride + (delay_positions[e] + j) % m];
    return line;
}

// Only excited keys appear, each with its pole states and last input.
std::map<std::string, std::vector<TimeDomainModel::Complex>> TimeDomainModel::state_entries()
    const {
    std::map<std::string, std::vector<Complex>> result;
    const size_t row = pole_count() + 1;
    for (size_t k = 0; k < keys.size(); ++k) {
        if (!excited[k]) continue;
        result[keys[k]].assign(state.begin() + k * row, state.begin() + (k + 1) * row);
    }
    return result;
}

std::map<std::pair<std::string, std::string>, std::vector<TimeDomainModel::Complex>>
TimeDomainModel::delay_lines() const {
    std::map<std::pair<std::string, std::string>, std::vector<Complex>> result;
    for (size_t e = 0; e < elements.size(); ++e)
        result[{elements[e].input_key, elements[e].output_key}] = delay_line(e);
    return result;
}

std::string TimeDomainModel::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << "Time-domain model with " << pole_count() << " poles and "
            << pole_residue_matrix->ports.size() + pole_residue_matrix->ports3d.size()
            << " ports";
        return out.str();
    }
    out << "TimeDomainModel(pole_residue_matrix=" << pole_residue_matrix->to_string(true)
        << ", state={";
    bool first = true;
    for (const auto& [key, values] : state_entries()) {
        if (!first) out << ", ";
        first = false;
        out << key << ": ";
        format_complex_list(out, values);
    }
    out << "}, output={";
    first = true;
    for (const auto& [key, values] : delay_lines()) {
        if (!first) out << ", ";
        first = false;
        out << "('" << key.first << "', '" << key.second << "'): ";
        format_complex_list(out, values);
    }
    out << "}, time_step=" << time_step << ")";
    return out.str();
}

// Values match within an absolute 1e-16, and the negated <= tests make any NaN difference unequal.
// Delays are compared per element position, and delay lines pairwise in key order.
bool time_domain_models_equal(const TimeDomainModel& a, const TimeDomainModel& b) {
    if (&a == &b) return true;
    if (!pole_residue_matrices_equal(*a.pole_residue_matrix, *b.pole_residue_matrix))
        return false;
    if (a.coefficients.size() != b.coefficients.size() || a.state.size() != b.state.size() ||
        a.delay_buffer.size() != b.delay_buffer.size() || a.keys.size() != b.keys.size() ||
        a.elements.size() != b.elements.size())
        return false;
    if (!(std::fabs(a.time_step - b.time_step) <= 1e-16)) return false;
    for (size_t i = 0; i < a.coefficients.size(); ++i)
        if (!(magnitude(a.coefficients[i] - b.coefficients[i]) <= 1e-16)) return false;
    for (size_t i = 0; i < a.state.size(); ++i)
        if (!(magnitude(a.state[i] - b.state[i]) <= 1e-16)) return false;
    const auto lines_a = a.delay_lines();
    const auto lines_b = b.delay_lines();
    for (size_t e = 0; e < a.elements.size(); ++e)
        if (a.elements[e].delay != b.elements[e].delay) return false;
    auto it = lines_b.begin();
    for (const auto& [key, values] : lines_a) {
        if (it == lines_b.end() || values.size() != it->second.size()) return false;
        for (size_t i = 0; i < values.size(); ++i)
            if (!(magnitude(values[i] - it->second[i]) <= 1e-16)) return false;
        ++it;
    }
    return true;
}

}  // namespace ostra
