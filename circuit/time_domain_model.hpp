#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "circuit/pole_residue_matrix.hpp"
#include "core/base_type.hpp"
#include "core/error_handler.hpp"

namespace ostra {

// One element of the simulated matrix: input and output key positions, the element's residues
// (read in place from the shared matrix), and its delay in samples.
struct TimeDomainElement {
    uint64_t input = 0;
    uint64_t output = 0;
    const std::vector<std::complex<double>>* residues = nullptr;
    uint64_t delay = 0;
    std::string input_key;
    std::string output_key;
};

// Discrete-time simulation of a pole-residue model (type tag 29) at a fixed time step (seconds).
// Each pole advances by the exact solution of dx/dt = p x + u over one step with u linear between
// samples (recursive convolution); element delays are whole-sample ring buffers. Keys are the
// names of the matrix's element keys in byte order: the order of the input and output arrays.
class TimeDomainModel : public BaseType {
  public:
    using Complex = std::complex<double>;
    // Samples one delay line may hold; a longer delay at the chosen time step is refused.
    static constexpr uint64_t max_delay_samples = uint64_t(1) << 24;

    std::shared_ptr<PoleResidueMatrix> pole_residue_matrix;
    double time_step = 0.0;
    // z_j, then b_j, then c_j (3N values) once a non-zero time step was set.
    std::vector<Complex> coefficients;
    std::vector<std::string> keys;
    std::unordered_map<std::string, uint64_t> key_index;
    // Per key: N pole states, then the key's latest input.
    std::vector<Complex> state;
    std::vector<uint8_t> excited;
    std::vector<Complex> scratch_state;
    std::vector<uint8_t> scratch_excited;
    // Ordered by input position.
    std::vector<TimeDomainElement> elements;
    std::vector<Complex> delay_buffer;
    uint64_t delay_stride = 1;
    std::vector<uint64_t> delay_positions;

    // Builds the tables and sets the time step (a failure of that is left in `error`).
    TimeDomainModel(std::shared_ptr<PoleResidueMatrix> matrix, double time_step,
                    ErrorHandler& error);
    ~TimeDomainModel() override;

    size_t pole_count() const { return pole_residue_matrix->poles.size(); }

    // New weights and delays; delay lines are re-sampled from the previous positive time step.
    // The same value again changes nothing; 0 zeroes the weights and keeps the delay lines.
    // False (nothing changed) for a non-finite or negative time step, or a delay line longer
    // than `max_delay_samples`.
    bool set_time_step(double dt, ErrorHandler& error);
    // One step: `in` and `out` hold one value per key; `out` is overwritten. Without
    // `update_state` the model is left as it was. Refused at time step 0.
    void step(const Complex* in, Complex* out, bool update_state, ErrorHandler& error);
    // Back to the state after construction (time step, weights and delays kept).
    void reset();
    // Reset, then the given pole states (per key) and delay lines (per element, oldest first).
    void restore(const std::map<std::string, std::vector<Complex>>& states,
                 const std::map<std::pair<std::string, std::string>, std::vector<Complex>>& lines);
    std::map<std::string, std::vector<Complex>> state_entries() const;
    std::map<std::pair<std::string, std::string>, std::vector<Complex>> delay_lines() const;

    std::string to_string(bool repr) const override;

  private:
    void rebuild();
    std::vector<Complex> delay_line(size_t e) const;

    // New pole states of one key during a step.
    std::vector<Complex> step_row_;
    // The coefficients split into parts: real parts of z, imaginary parts of z, then the same for
    // b and for c.
    std::vector<double> split_weights_;
};

// Same matrix, sizes and delays; time step, weights, states and delay lines within 1e-16.
bool time_domain_models_equal(const TimeDomainModel& a, const TimeDomainModel& b);

class Store;
class VtzStream;

// JSON form: "type" 29, "pole_residue_matrix" (embedded), "state" ([key, values] per excited
// key), "output" ([[input, output], line] per element, oldest first), "time_step",
// "properties".
void time_domain_model_to_json(nlohmann::json& out, Store& store,
                               const std::shared_ptr<TimeDomainModel>& model, ErrorHandler& error);
std::shared_ptr<TimeDomainModel> time_domain_model_from_json(Store& store,
                                                             const nlohmann::json& value,
                                                             ErrorHandler& error);
// Object-store record (version 0): the matrix's location, the time step, the state entries and
// the delay lines.
void write_time_domain_model_record(VtzStream& stream, std::ostream& out,
                                    const std::shared_ptr<TimeDomainModel>& model,
                                    ErrorHandler& error);
std::shared_ptr<TimeDomainModel> read_time_domain_model_record(VtzStream& stream,
                                                               ErrorHandler& error);

template <>
struct JsonCodec<TimeDomainModel> {
    static void write(nlohmann::json& out, Store& store,
                      const std::shared_ptr<TimeDomainModel>& model, ErrorHandler& error) {
        time_domain_model_to_json(out, store, model, error);
    }
    static std::shared_ptr<TimeDomainModel> read(Store& store, const nlohmann::json& value,
                                                 ErrorHandler& error) {
        return time_domain_model_from_json(store, value, error);
    }
};

template <>
struct RecordCodec<TimeDomainModel> {
    static void write(VtzStream& stream, std::ostream& out,
                      const std::shared_ptr<TimeDomainModel>& model, ErrorHandler& error) {
        write_time_domain_model_record(stream, out, model, error);
    }
    static std::shared_ptr<TimeDomainModel> read(VtzStream& stream, ErrorHandler& error) {
        return read_time_domain_model_record(stream, error);
    }
};

}  // namespace ostra
