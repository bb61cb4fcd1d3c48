#pragma once

#include <complex>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "circuit/model.hpp"
#include "circuit/terminal_matrix.hpp"

namespace ostra {

// The reference terminal that stands for ground: the single byte 0xFF (the empty string names
// a terminal "").
inline const std::string ground_terminal(1, '\xFF');

// How a port of a lumped model is driven: between its signal terminal and its reference
// terminal (or ground) through its reference impedance (ohms).
struct PortMapEntry {
    std::string signal_terminal;
    std::string reference_terminal = ground_terminal;
    std::complex<double> impedance{50.0, 0.0};
};

// Port name to entry, in byte-wise order: the port order of every solve.
using PortMap = std::map<std::string, PortMapEntry>;

// A model described by a modified-nodal-analysis stamp; its scattering matrix is the stamp
// solved with the ports of `port_map`. Concrete kinds answer `mna_matrix`.
class LumpedModel : public Model {
  public:
    PortMap port_map;

    ~LumpedModel() override;

    std::string display_name() const override { return "LumpedModel"; }
    // The stamp's frequencies, not the requested ones, are those of the result; the
    // component's planar ports are attached by name.
    std::shared_ptr<SMatrix> s_matrix(const std::shared_ptr<Component>& component,
                                      const std::vector<double>& frequencies, bool show_progress,
                                      struct _object* kwargs, ErrorHandler& error) override;
    std::shared_ptr<TimeStepper> default_time_stepper() override { return nullptr; }
    bool describes_terminals() const override { return true; }
    std::shared_ptr<Model> read_legacy(std::istream&) override { return nullptr; }

    // The MNA stamp at the frequencies (hertz); null on failure.
    virtual std::shared_ptr<MNAMatrix> mna_matrix(const std::shared_ptr<Component>& component,
                                                  const std::vector<double>& frequencies,
                                                  bool show_progress, struct _object* kwargs,
                                                  ErrorHandler& error) = 0;
};

// Solves the stamp with every port excited in turn through its reference impedance; a new
// matrix over single-mode ports "name@0" without port objects, null with the error on an
// inconsistent stamp, an unknown terminal, a bad impedance or a non-finite solution.
std::shared_ptr<SMatrix> mna_to_s(const std::shared_ptr<MNAMatrix>& mna, const PortMap& port_map,
                                  ErrorHandler& error);

}  // namespace ostra
