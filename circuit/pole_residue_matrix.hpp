#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.hpp"
#include "core/codec/record_codec.hpp"
#include "core/error_handler.hpp"

namespace ostra {

class Port;
class Port3D;
class SMatrix;
class Store;
class VtzStream;

// Rational model of a scattering matrix (type tag 28). Every element shares the poles; element v
// with residues r_0 ... r_N (N poles, r_N the constant term) and delay d evaluates at frequency f
// (hertz) to
//
//     S_v(f) = exp(2 pi i f d) (r_N + sum_n r_n / (s - p_n)),   s = -i h f,
//
// h being `frequency_scaling` (physics time convention: stable poles have negative real part).
class PoleResidueMatrix : public BaseType {
  public:
    using ElementKey = std::pair<std::string, std::string>;
    using Complex = std::complex<double>;

    // N + 1 values per element.
    std::map<ElementKey, std::vector<Complex>> residues;
    std::vector<Complex> poles;
    // Entries may hold no port (a name only).
    std::map<std::string, std::shared_ptr<Port>> ports;
    std::map<std::string, std::shared_ptr<Port3D>> ports3d;
    double frequency_scaling = 0.0;
    // Seconds; keys without residues are kept and ignored by evaluation.
    std::map<ElementKey, double> delays;

    PoleResidueMatrix() : BaseType(TypeTag::PoleResidueMatrix) {}
    // Values copied, ports shared, Properties cloned, an identity of its own.
    PoleResidueMatrix(const PoleResidueMatrix& other);
    // Exchanges the base parts (BaseType::move_assign), then takes every member.
    PoleResidueMatrix& operator=(PoleResidueMatrix&& other) noexcept;
    ~PoleResidueMatrix() override;

    // The model at the given frequencies (any order and sign): one element per residue key with
    // the model's ports copied (shared). A frequency on a pole gives non-finite values.
    std::shared_ptr<SMatrix> evaluate(const std::vector<double>& frequencies) const;
    // The value of one element's rational part (no delay) at the complex frequency s.
    Complex rational_value(const std::vector<Complex>& values, Complex s) const;

    // Root-mean-square difference from the data over the union of both element-key sets, at
    // the data's frequencies (NaN for data without frequencies or keys).
    double get_rms_error(const SMatrix& data) const;
    // No singular value of the model matrix (delays ignored) above 1 at any frequency; a model
    // whose values are not finite is never passive.
    bool is_passive() const;
    // Reflects the poles onto the stable half plane and changes the residues (and constant terms
    // with `feedthrough`) in small steps, each the least change at `frequencies` (hertz) that
    // pushes the offending singular values below 1. Afterwards every (input, output) pair has
    // residues. A `real` model whose poles are not in exact conjugate pairs is left unchanged.
    void enforce_passivity(bool real, bool feedthrough, const std::vector<double>& frequencies,
                           uint64_t max_iterations, double constant_margin, double sample_margin);

    std::string to_string(bool repr) const override;
};

// Equal content: scaling, residues, poles, delays (all exact) and both port maps (same object or
// equal ports). Properties and identities take no part.
bool pole_residue_matrices_equal(const PoleResidueMatrix& a, const PoleResidueMatrix& b);

// Element key JSON: ["input", "output"]; the reader takes the first two strings.
nlohmann::json string_pair_to_json(const std::pair<std::string, std::string>& key);
std::pair<std::string, std::string> string_pair_from_json(const nlohmann::json& value);

// JSON form (eight members). The reader throws the JSON library's exception for a document of
// the wrong shape, refuses residue lists whose length is not the pole count plus one, and
// records "Expected type 'PoleResidueMatrix', found '<name>'." for another "type".
void pole_residue_matrix_to_json(nlohmann::json& out, Store& store,
                                 const std::shared_ptr<PoleResidueMatrix>& matrix,
                                 ErrorHandler& error);
std::shared_ptr<PoleResidueMatrix> pole_residue_matrix_from_json(Store& store,
                                                                 const nlohmann::json& value,
                                                                 ErrorHandler& error);

// Object-store record (version 0). The reader refuses counts beyond the bytes left and returns
// null for a refused header or a truncated record.
void write_pole_residue_matrix_record(VtzStream& stream, std::ostream& out,
                                      const std::shared_ptr<PoleResidueMatrix>& matrix,
                                      ErrorHandler& error);
std::shared_ptr<PoleResidueMatrix> read_pole_residue_matrix_record(VtzStream& stream,
                                                                   ErrorHandler& error);

template <class T>
struct JsonCodec;

template <>
struct JsonCodec<PoleResidueMatrix> {
    static void write(nlohmann::json& out, Store& store,
                      const std::shared_ptr<PoleResidueMatrix>& matrix, ErrorHandler& error) {
        pole_residue_matrix_to_json(out, store, matrix, error);
    }
    static std::shared_ptr<PoleResidueMatrix> read(Store& store, const nlohmann::json& value,
                                                   ErrorHandler& error) {
        return pole_residue_matrix_from_json(store, value, error);
    }
};

template <>
struct RecordCodec<PoleResidueMatrix> {
    static void write(VtzStream& stream, std::ostream& out,
                      const std::shared_ptr<PoleResidueMatrix>& matrix, ErrorHandler& error) {
        write_pole_residue_matrix_record(stream, out, matrix, error);
    }
    static std::shared_ptr<PoleResidueMatrix> read(VtzStream& stream, ErrorHandler& error) {
        return read_pole_residue_matrix_record(stream, error);
    }
};

}  // namespace ostra
