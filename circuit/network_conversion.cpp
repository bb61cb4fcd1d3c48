/*
 * Converts between terminal impedance (Z) or admittance (Y) matrices and single-mode scattering
 * (S) matrices, frequency by frequency, under per-terminal reference impedances. terminal_to_s and
 * s_to_terminal check the input, resolve port names and their impedances, and create zero-filled
 * output lists. They collect pointers to input and output elements in an n by n row-major layout.
 * convert then builds the dense matrix at each frequency, applies the formula and writes the
 * result back through those pointers. A missing impedance, a mismatched list length or a singular
 * solve sets an error and yields null.
 */
#include "circuit/network_conversion.hpp"

#include <Eigen/Dense>
#include <cmath>
#include <unordered_set>

#include "circuit/detail/wave_scattering.hpp"

namespace ostra {

namespace {

using Values = std::vector<std::complex<double>>;
using Dense = Eigen::MatrixXcd;

// An element with another number of values than there are frequencies is refused rather than
// read past its end.
bool check_count(const std::pair<std::string, std::string>& key, const Values& values,
                 size_t f_count, ErrorHandler& error) {
    if (values.size() == f_count) return true;
    error.set_error("Number of frequencies does not match the number of elements in ('" +
                    key.first + "', '" + key.second + "').");
    return false;
}

// The enumerator's value indexes the `names` and `reasons` tables in convert, so their orders must
// match.
enum class Formula { z_to_s, y_to_s, s_to_z, s_to_y };

// The port name of each single-mode key "name@digits", each name once in first-seen order.
std::vector<std::string> port_names_of_keys(const std::vector<std::string>& keys) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const std::string& key : keys) {
        std::string name = key;
        size_t at = key.rfind('@');
        // Only a key with at least one character after its last '@' can lose its suffix.
        if (at != std::string::npos && at + 1 < key.size()) {
            bool digits = true;
            uint64_t value = 0;
            for (size_t i = at + 1; i < key.size() && digits; ++i) {
                uint64_t d = uint64_t(key[i] - '0');
                // A non-digit, or a digit that would overflow 64 bits, keeps the key whole. For
                // example, "a@12" gives "a", while "a@x" and "a@" stay as they are; "a@0" and
                // "a@1" both give "a", which is how multi-mode ports are detected.
                digits = key[i] >= '0' && key[i] <= '9' && value <= (UINT64_MAX - d) / 10;
                value = value * 10 + d;
            }
            if (digits) name = key.substr(0, at);
        }
        if (seen.insert(name).second) names.push_back(name);
    }
    return names;
}

bool reference_impedances(const std::vector<std::string>& names,
                          const ReferenceImpedances& impedances,
                          std::vector<std::complex<double>>& out, ErrorHandler& error) {
    out.resize(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        auto it = impedances.find(names[i]);
        if (it == impedances.end()) {
            error.set_error("Missing impedance for terminal '" + names[i] + "'.");
            return false;
        }
        // A positive real part is needed because convert takes its square root and divides by it.
        if (it->second.real() <= 0) {
            error.set_error("Reference impedance for terminal '" + names[i] +
                            "' must have a positive real part.");
            return false;
        }
        out[i] = it->second;
    }
    return true;
}

// Fills `outputs` (row-major links to F-value lists) frequency by frequency from `links`.
bool convert(Formula formula, const std::vector<const Values*>& links,
             const std::vector<Values*>& outputs, const std::vector<std::complex<double>>& zr,
             size_t f_count, ErrorHandler& error) {
    const Eigen::Index n = Eigen::Index(zr.size());
    // Diagonal factors per port: F = sqrt(Re zr), its inverse, G = zr / sqrt(Re zr) and H =
    // sqrt(Re zr) / zr. For zr = 50, F and G are both about 7.07 and H is about 0.141.
    Dense f_d = Dense::Zero(n, n), f_inv = Dense::Zero(n, n);
    Dense g_d = Dense::Zero(n, n), h_d = Dense::Zero(n, n);
    for (Eigen::Index k = 0; k < n; ++k) {
        double root = std::sqrt(zr[k].real());
        f_d(k, k) = root;
        f_inv(k, k) = 1 / root;
        g_d(k, k) = zr[k] / root;
        h_d(k, k) = std::complex<double>(root, 0) / zr[k];
    }
    const Dense identity = Dense::Identity(n, n);
    static const char* const names[] = {"z_to_s_matrix", "y_to_s_matrix", "s_to_z_matrix",
                                        "s_to_y_matrix"};
    static const char* const reasons[] = {"(Z + Zr)", "(I + Zr*Y)", "(I - S)", "(I + S)"};
    for (size_t f = 0; f < f_count; ++f) {
        // Rebuilt at each frequency, with absent elements left at zero.
        Dense m = Dense::Zero(n, n);
        for (Eigen::Index k = 0; k < n * n; ++k) {
            // Entry k of the flat lists is row k / n, column k % n; with n = 2, k = 3 is (1, 1).
            if (links[k]) m(k / n, k % n) = (*links[k])[f];
        }
        // A conversion to S gives the voltage and current parts of the port waves, X = F^-1 Z
        // and Y = F^-1 Zr per unit of terminal current, or X = F^-1 and Y = F^-1 Zr Y per unit
        // of terminal voltage. One from S is r = left * inverted^-1 * right for the formula's
        // three factors; `magnitude` adds up the magnitudes of the two terms that make up
        // `inverted`.
        Dense r;
        bool regular = false;
        switch (formula) {
            case Formula::z_to_s:
                // Z to S passes F^-1 Z and G, where G equals F^-1 Zr because the factors are
                // diagonal.
                regular = detail::scattering_of_waves(f_inv * m, g_d, r);
                break;
            case Formula::y_to_s:
                regular = detail::scattering_of_waves(f_inv, g_d * m, r);
                break;
            case Formula::s_to_z:
            case Formula::s_to_y: {
                const bool to_z = formula == Formula::s_to_z;
                // S to Z computes F (I + S) (I - S)^-1 G, and S to Y computes H (I - S) (I + S)^-1
                // F^-1.
                const Dense left = to_z ? Dense(f_d * (identity + m)) : Dense(h_d * (identity - m));
                const Dense inverted = to_z ? Dense(identity - m) : Dense(identity + m);
                const Eigen::MatrixXd magnitude = identity.cwiseAbs() + m.cwiseAbs();
                const detail::EquilibratedLU lu(inverted, magnitude);
                if (!lu.singular()) r = left * lu.solve(to_z ? g_d : f_inv);
                // A solve that yields non-finite values is reported as singular too.
                regular = !lu.singular() && r.allFinite();
                break;
            }
        }
        // The error names the formula, the frequency index and the matrix that failed; outputs
        // already written stay partly filled, and both callers then return null.
        if (!regular) {
            error.set_error(std::string("Singular matrix in ") + names[int(formula)] +
                            " at frequency index " + std::to_string(f) + ": " +
                            reasons[int(formula)] +
                            " is not invertible. (Check for floating subcircuits.)");
            return false;
        }
        for (Eigen::Index k = 0; k < n * n; ++k) (*outputs[k])[f] = r(k / n, k % n);
    }
    return true;
}

template <typename In>
std::shared_ptr<SMatrix> terminal_to_s(Formula formula, const std::shared_ptr<In>& input,
                                       const ReferenceImpedances& impedances,
                                       ErrorHandler& error) {
    // The kind's `head` text names the input in error messages.
    const std::string head = In::Kind::head;
    if (!input) {
        error.set_error(head + " is null.");
        return nullptr;
    }
    // The sorted terminal names fix the row and column order of every matrix.
    std::vector<std::string> names = input->sorted_terminal_names();
    if (names.empty()) {
        error.set_error(head + " has no terminals.");
        return nullptr;
    }
    std::vector<std::complex<double>> zr;
    if (!reference_impedances(names, impedances, zr, error)) return nullptr;
    auto result = std::make_shared<SMatrix>();
    result->frequencies = input->frequencies;
    for (const std::string& name : names) result->ports.emplace(name, nullptr);
    const size_t n = names.size();
    const size_t f_count = input->frequencies.size();
    // A null link reads as zero in convert.
    std::vector<const Values*> links(n * n, nullptr);
    std::vector<Values*> outputs(n * n);
    for (size_t r = 0; r < n; ++r) {
        for (size_t c = 0; c < n; ++c) {
            auto it = input->elements.find({names[r], names[c]});
            if (it != input->elements.end()) {
                if (!check_count(it->first, it->second, f_count, error)) return nullptr;
                links[r * n + c] = &it->second;
            }
            // The S element is keyed column first, under each terminal's mode-0 name: Z row a,
            // column b is written under ("b@0", "a@0").
            Values& out = result->elements[{names[c] + "@0", names[r] + "@0"}];
            // Zero-filling gives every output f_count values before convert writes them.
            out.assign(f_count, 0.0);
            outputs[r * n + c] = &out;
        }
    }
    if (!convert(formula, links, outputs, zr, f_count, error)) return nullptr;
    return result;
}

template <typename Out>
std::shared_ptr<Out> s_to_terminal(Formula formula, const std::shared_ptr<SMatrix>& input,
                                   const ReferenceImpedances& impedances, ErrorHandler& error) {
    if (!input) {
        error.set_error("S matrix is null.");
        return nullptr;
    }
    std::vector<std::string> keys = input->port_mode_keys();
    if (keys.empty()) {
        error.set_error("S matrix has no ports.");
        return nullptr;
    }
    std::vector<std::string> names = port_names_of_keys(keys);
    // Two keys that reduce to one name make the lists differ in length.
    if (names.size() != keys.size()) {
        error.set_error(std::string("S matrix has multi-mode ports; cannot convert to ") +
                        (formula == Formula::s_to_z ? "Z" : "Y") + " matrix.");
        return nullptr;
    }
    std::vector<std::complex<double>> zr;
    if (!reference_impedances(names, impedances, zr, error)) return nullptr;
    auto result = std::make_shared<Out>();
    result->frequencies = input->frequencies;
    for (const std::string& name : names) result->terminals.emplace(name, nullptr);
    const size_t n = names.size();
    const size_t f_count = input->frequencies.size();
    std::vector<const Values*> links(n * n, nullptr);
    std::vector<Values*> outputs(n * n);
    for (size_t r = 0; r < n; ++r) {
        for (size_t c = 0; c < n; ++c) {
            // The input element is read with the column's key first, mirroring how terminal_to_s
            // writes S.
            auto it = input->elements.find({keys[c], keys[r]});
            if (it != input->elements.end()) {
                if (!check_count(it->first, it->second, f_count, error)) return nullptr;
                links[r * n + c] = &it->second;
            }
            Values& out = result->elements[{names[r], names[c]}];
            out.assign(f_count, 0.0);
            outputs[r * n + c] = &out;
        }
    }
    if (!convert(formula, links, outputs, zr, f_count, error)) return nullptr;
    return result;
}

}  // namespace

std::shared_ptr<SMatrix> z_to_s_matrix(const std::shared_ptr<ZMatrix>& z_matrix,
                                       const ReferenceImpedances& impedances, ErrorHandler& error) {
    return terminal_to_s(Formula::z_to_s, z_matrix, impedances, error);
}

std::shared_ptr<SMatrix> y_to_s_matrix(const std::shared_ptr<YMatrix>& y_matrix,
                                       const ReferenceImpedances& impedances, ErrorHandler& error) {
    return terminal_to_s(Formula::y_to_s, y_matrix, impedances, error);
}

std::shared_ptr<ZMatrix> s_to_z_matrix(const std::shared_ptr<SMatrix>& s_matrix,
                                       const ReferenceImpedances& impedances, ErrorHandler& error) {
    return s_to_terminal<ZMatrix>(Formula::s_to_z, s_matrix, impedances, error);
}

std::shared_ptr<YMatrix> s_to_y_matrix(const std::shared_ptr<SMatrix>& s_matrix,
                                       const ReferenceImpedances& impedances, ErrorHandler& error) {
    return s_to_terminal<YMatrix>(Formula::s_to_y, s_matrix, impedances, error);
}

}  // namespace ostra
