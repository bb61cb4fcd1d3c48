/*
 * Implements what the Y, Z and MNA matrix kinds share: content comparison, copies, and Y/Z
 * conversion by inverting each frequency's matrix. invert builds a dense matrix in the byte-wise
 * order of sorted_terminal_names and factors it with detail::EquilibratedLU. It writes every entry
 * of the inverse back, so the result holds all n² keys even where the input left elements absent.
 * The explicit instantiations below supply the three kinds that the header declares extern.
 */
#include "circuit/terminal_matrix.hpp"

#include <Eigen/Dense>
#include <cmath>
#include <sstream>

#include "circuit/detail/matrix_elements.hpp"
#include "circuit/detail/singular_systems.hpp"
#include "core/interpolator.hpp"
#include "technology/terminal.hpp"

namespace ostra {

namespace {

// Both terminal maps are sorted by name, so with equal sizes b can be walked in step with a. A
// terminal entry matches when it is the same pointer, or when both are non-null and
// terminals_equal holds. A null entry against a non-null one is unequal.
template <typename Kind>
bool matrices_equal(const TerminalMatrix<Kind>& a, const TerminalMatrix<Kind>& b) {
    if (&a == &b) return true;
    if (a.frequencies != b.frequencies) return false;
    if (a.elements != b.elements) return false;
    if (a.terminals.size() != b.terminals.size()) return false;
    auto it = b.terminals.begin();
    for (const auto& [name, terminal] : a.terminals) {
        if (name != it->first) return false;
        const auto& other = it->second;
        if (terminal != other) {
            if (!terminal || !other || !terminals_equal(*terminal, *other)) {
                return false;
            }
        }
        ++it;
    }
    return true;
}

template <typename Out, typename In>
std::shared_ptr<Out> invert(const In& input, ErrorHandler& error) {
    std::vector<std::string> names = input.sorted_terminal_names();
    const size_t n = names.size();
    if (n == 0) {
        error.set_error(std::string(In::Kind::head) + " has no terminals.");
        return nullptr;
    }
    auto result = std::make_shared<Out>();
    result->frequencies = input.frequencies;
    result->terminals = input.terminals;
    const size_t f_count = input.frequencies.size();
    // With no frequencies the result keeps the terminals but has no elements, and no error is set.
    if (f_count == 0) return result;

    // links[r * n + c] points at the input values of row r, column c, or is null for an absent,
    // zero element; for example, n = 2 puts (names[1], names[0]) at k = 2. Element keys that name
    // a terminal missing from `terminals` are never looked up.
    std::vector<const std::vector<std::complex<double>>*> links(n * n, nullptr);
    std::vector<std::vector<std::complex<double>>*> outputs(n * n);
    for (size_t r = 0; r < n; ++r) {
        for (size_t c = 0; c < n; ++c) {
            auto it = input.elements.find({names[r], names[c]});
            if (it != input.elements.end()) {
                if (it->second.size() != f_count) {
                    error.set_error(
                        "Number of frequencies does not match the number of elements in ('" +
                        names[r] + "', '" + names[c] + "').");
                    return nullptr;
                }
                links[r * n + c] = &it->second;
            }
            // Pointers into result->elements stay valid as more keys are added, because std::map
            // nodes do not move on insertion.
            auto& values = result->elements[{names[r], names[c]}];
            values.assign(f_count, 0.0);
            outputs[r * n + c] = &values;
        }
    }
    for (size_t f = 0; f < f_count; ++f) {
        Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(n, n);
        for (size_t k = 0; k < n * n; ++k) {
            if (links[k]) m(k / n, k % n) = (*links[k])[f];
        }
        const detail::EquilibratedLU lu(m, m.cwiseAbs());
        // solve is called only when the factorization is not singular, and the finite check still
        // refuses an inverse with any infinite or NaN entry.
        const Eigen::MatrixXcd inverse =
            lu.singular() ? Eigen::MatrixXcd() : lu.solve(Eigen::MatrixXcd::Identity(n, n));
        if (lu.singular() || !inverse.allFinite()) {
            error.set_error(std::string(In::Kind::head) + " is singular at frequency index " +
                            std::to_string(f) +
                            ". Cannot invert. (Check for floating nodes or missing ground "
                            "reference.)");
            return nullptr;
        }
        // Every output entry is written at every frequency, including entries whose input element
        // was absent.
        for (size_t k = 0; k < n * n; ++k) (*outputs[k])[f] = inverse(k / n, k % n);
    }
    return result;
}

}  // namespace

template <typename Kind>
TerminalMatrix<Kind>::~TerminalMatrix() {
    frequencies.clear();
    terminals.clear();
    elements.clear();
}

template <typename Kind>
std::vector<std::string> TerminalMatrix<Kind>::sorted_terminal_names() const {
    std::vector<std::string> names;
    names.reserve(terminals.size());
    for (const auto& entry : terminals) names.push_back(entry.first);
    return names;  // std::map<std::string> already orders byte-wise
}

template <typename Kind>
void TerminalMatrix<Kind>::force_symmetric() {
    detail::force_symmetric_elements(elements, frequencies.size());
}

template <typename Kind>
std::string TerminalMatrix<Kind>::to_string(bool repr) const {
    std::ostringstream out;
    if (!repr) {
        out << Kind::head << " with " << terminals.size() << " terminals";
        return out.str();
    }
    out << Kind::type_name << "(frequencies=";
    format_real_list(out, frequencies);
    out << ", elements={";
    detail::format_elements(out, elements);
    out << "}, terminals={";
    bool first = true;
    detail::format_named_objects(out, terminals, first);
    out << "})";
    return out.str();
}

// Only the members defined in this file are instantiated here, once for each of the three kinds.
template class TerminalMatrix<YMatrixTag>;
template class TerminalMatrix<ZMatrixTag>;
template class TerminalMatrix<MNAMatrixTag>;

std::shared_ptr<YMatrix> make_y_matrix_copy(const YMatrix& source) {
    return std::make_shared<YMatrix>(source);
}
std::shared_ptr<ZMatrix> make_z_matrix_copy(const ZMatrix& source) {
    return std::make_shared<ZMatrix>(source);
}
std::shared_ptr<MNAMatrix> make_mna_matrix_copy(const MNAMatrix& source) {
    return std::make_shared<MNAMatrix>(source);
}

bool terminal_matrices_equal(const YMatrix& a, const YMatrix& b) { return matrices_equal(a, b); }
bool terminal_matrices_equal(const ZMatrix& a, const ZMatrix& b) { return matrices_equal(a, b); }
bool mna_matrices_equal(const MNAMatrix& a, const MNAMatrix& b) { return matrices_equal(a, b); }

// Both directions run the same invert routine; only the result type differs.
std::shared_ptr<ZMatrix> y_to_z_matrix(const YMatrix& y_matrix, ErrorHandler& error) {
    return invert<ZMatrix>(y_matrix, error);
}
std::shared_ptr<YMatrix> z_to_y_matrix(const ZMatrix& z_matrix, ErrorHandler& error) {
    return invert<YMatrix>(z_matrix, error);
}

}  // namespace ostra
