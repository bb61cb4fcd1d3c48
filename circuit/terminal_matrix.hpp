#pragma once

#include <complex>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base_type.hpp"
#include "core/error_handler.hpp"

namespace ostra {

class Terminal;

struct YMatrixTag {
    static constexpr TypeTag tag = TypeTag::YMatrix;
    static constexpr const char* type_name = "YMatrix";
    static constexpr const char* head = "Y matrix";
};
struct ZMatrixTag {
    static constexpr TypeTag tag = TypeTag::ZMatrix;
    static constexpr const char* type_name = "ZMatrix";
    static constexpr const char* head = "Z matrix";
};
struct MNAMatrixTag {
    static constexpr TypeTag tag = TypeTag::MNAMatrix;
    static constexpr const char* type_name = "MNAMatrix";
    static constexpr const char* head = "MNA matrix";
};

// A frequency-domain matrix indexed by terminal names: the element keyed (a, b) is the entry
// in row a, column b, one value per entry of `frequencies` (hertz); absent elements are zero.
// Terminal objects are shared with every other holder, copies included.
template <typename KindTag>
class TerminalMatrix : public BaseType {
  public:
    using Kind = KindTag;
    using ElementKey = std::pair<std::string, std::string>;

    std::map<ElementKey, std::vector<std::complex<double>>> elements;
    // A null entry stands for a terminal known only by its name.
    std::map<std::string, std::shared_ptr<Terminal>> terminals;
    std::vector<double> frequencies;

    TerminalMatrix() : BaseType(KindTag::tag) {}
    TerminalMatrix(const TerminalMatrix& other) = default;
    ~TerminalMatrix() override;

    // The names of `terminals`, byte-wise ascending.
    std::vector<std::string> sorted_terminal_names() const;
    // Mirrors lone off-diagonal elements and averages each pair with its transpose.
    void force_symmetric();
    std::string to_string(bool repr) const override;
};

using YMatrix = TerminalMatrix<YMatrixTag>;
using ZMatrix = TerminalMatrix<ZMatrixTag>;
using MNAMatrix = TerminalMatrix<MNAMatrixTag>;

extern template class TerminalMatrix<YMatrixTag>;
extern template class TerminalMatrix<ZMatrixTag>;
extern template class TerminalMatrix<MNAMatrixTag>;

// New matrices with their own identity, a deep copy of the Properties and shared terminals.
std::shared_ptr<YMatrix> make_y_matrix_copy(const YMatrix& source);
std::shared_ptr<ZMatrix> make_z_matrix_copy(const ZMatrix& source);
std::shared_ptr<MNAMatrix> make_mna_matrix_copy(const MNAMatrix& source);

// Content equality (frequencies, elements, terminal entries); identity and Properties are not
// compared, and a NaN value is unequal to everything.
bool terminal_matrices_equal(const YMatrix& a, const YMatrix& b);
bool terminal_matrices_equal(const ZMatrix& a, const ZMatrix& b);
bool mna_matrices_equal(const MNAMatrix& a, const MNAMatrix& b);

// Per-frequency inversion over the terminal names; null with the error when the matrix has no
// terminals or is singular (non-finite inverse) at some frequency.
std::shared_ptr<ZMatrix> y_to_z_matrix(const YMatrix& y_matrix, ErrorHandler& error);
std::shared_ptr<YMatrix> z_to_y_matrix(const ZMatrix& z_matrix, ErrorHandler& error);

}  // namespace ostra
