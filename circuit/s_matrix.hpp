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
#include "core/error_handler.hpp"

namespace ostra {

class Port;
class Port3D;
class Store;
class VtzStream;

// A port key "name@mode" split at its last '@': the mode is -1 when the key has no decimal
// mode after a non-empty name (then the whole key is the name).
struct PortModeKey {
    std::string name;
    int64_t mode = -1;
};
PortModeKey parse_port_mode_key(const std::string& key);

// The scattering matrix of a circuit member (type tag 27). An element keyed (input key,
// output key) holds one value per entry of `frequencies` (hertz, producer's order); an absent
// element counts as zero. Port objects are shared with every other holder, copies included.
class SMatrix : public BaseType {
  public:
    using ElementKey = std::pair<std::string, std::string>;

    std::map<ElementKey, std::vector<std::complex<double>>> elements;
    // A null entry stands for a port known only by its name.
    std::map<std::string, std::shared_ptr<Port>> ports;
    std::map<std::string, std::shared_ptr<Port3D>> ports_3d;
    std::vector<double> frequencies;

    SMatrix() : BaseType(TypeTag::SMatrix) {}
    SMatrix(const SMatrix& other);
    ~SMatrix() override;

    // Every mode key of every port of both maps, sorted byte-wise (P0@10 before P0@2).
    std::vector<std::string> port_mode_keys() const;
    std::string to_string(bool repr) const override;

    // Reads a Touchstone file of S parameters and names its rows after `ports` (name, mode
    // count) in order; an empty list is filled with P0, P1, … one mode each. The matrix is
    // returned also after an error, which is left in `error`.
    static std::shared_ptr<SMatrix> load_snp(const std::string& path,
                                             std::vector<std::pair<std::string, uint64_t>>& ports,
                                             ErrorHandler& error);
    // Writes the matrix as a version 2.0 Touchstone file over `port_mode_keys` (hertz, RI), in
    // the order `load_snp` reads them back: modes by number, ports by name, or by number when all
    // have default names (P0, P1, …, P10).
    void write_snp(const std::string& path, ErrorHandler& error) const;

    // Mirrors lone off-diagonal elements and averages each pair with its transpose.
    void force_symmetric();
    // One delay (seconds, never negative; NaN for a single frequency) per element into
    // `delays`: from the unwrapped phase slope, less the minimum-phase part when `lossless`.
    // A matrix without frequencies, and an element whose value count differs from the number
    // of frequencies, give 0.
    void estimate_delays(bool lossless, std::map<ElementKey, double>& delays) const;
    void estimate_actual_delays(std::map<ElementKey, double>& delays) const;
    void estimate_lossless_delays(std::map<ElementKey, double>& delays) const;
    // Replaces every element's phase by a minimum-phase profile of its amplitudes, anchored at
    // the samples nearest zero frequency; values at 0 Hz, elements of another value count and
    // sides holding a zero amplitude keep their values.
    void estimate_phase();

    // Object-store record (version 0): frequencies, elements, then the port entries with the
    // locations of their stored ports (0 for none).
    static void write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<SMatrix>& matrix, ErrorHandler& error);
    // Null when the header is refused or the input ends; a port that cannot be read leaves its
    // name without a port and its error in `error`.
    static std::shared_ptr<SMatrix> read_record(VtzStream& stream, ErrorHandler& error);
    // JSON form with the ports embedded; the reader throws the JSON library's exception for a
    // missing key or a value of the wrong kind.
    static void to_json(nlohmann::json& out, Store& store, const std::shared_ptr<SMatrix>& matrix,
                        ErrorHandler& error);
    static std::shared_ptr<SMatrix> from_json(Store& store, const nlohmann::json& value,
                                              ErrorHandler& error);
};

// Content equality: frequencies, elements (exact values, a NaN is never equal), then both port
// maps entry by entry (no port on both sides, the same object, or ports of equal geometry and
// specification). Identity and Properties take no part.
bool smatrices_equal(const SMatrix& a, const SMatrix& b);

// The minimum-phase profile (radians) of one side's amplitudes at frequencies in side order.
void minimum_phase_from_amplitude(const double* frequencies, const double* amplitudes, size_t n,
                                  double* phases);
// The change of that profile from the first to the last sample; 0 below 2 samples or with a
// zero amplitude.
double minimum_phase_span(const double* frequencies, const double* amplitudes, size_t n);

// A new matrix with its own identity, a deep copy of the Properties and shared port objects.
std::shared_ptr<SMatrix> make_smatrix_copy(const SMatrix& source);

}  // namespace ostra
