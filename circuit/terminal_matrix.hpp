#pragma once

#include <complex>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.hpp"
#include "core/error_handler.hpp"

namespace ostra {

class Store;
class Terminal;
class VtzStream;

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

    // Object-store record (version 0): frequencies, elements, then the terminal entries with
    // the locations of their stored terminals (0 for none).
    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<TerminalMatrix>& matrix, ErrorHandler& error);
    // Null when the header is refused or the input ends; a terminal that cannot be read leaves
    // its name without a terminal and its error in `error`.
    static std::shared_ptr<TerminalMatrix> read_record(VtzStream& stream, ErrorHandler& error);
    // JSON form with the terminals embedded; the reader throws the JSON library's exception
    // for a missing key or a value of the wrong kind.
    static void to_json(nlohmann::json& out, Store& store,
                        const std::shared_ptr<TerminalMatrix>& matrix, ErrorHandler& error);
    static std::shared_ptr<TerminalMatrix> from_json(Store& store, const nlohmann::json& value,
                                                     ErrorHandler& error);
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
// terminals or is singular to working precision at some frequency (a floating node, a value
// that is not finite), judged whatever the scaling of its rows and columns: a diagonal matrix
// of any entries but zero inverts.
std::shared_ptr<ZMatrix> y_to_z_matrix(const YMatrix& y_matrix, ErrorHandler& error);
std::shared_ptr<YMatrix> z_to_y_matrix(const ZMatrix& z_matrix, ErrorHandler& error);

}  // namespace ostra
