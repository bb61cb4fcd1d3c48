#pragma once

#include <complex>
#include <map>
#include <memory>
#include <string>

#include "circuit/s_matrix.hpp"
#include "circuit/terminal_matrix.hpp"
#include "core/error_handler.hpp"

namespace ostra {

// Reference impedance (ohms, positive real part) per terminal or port name; names the matrix
// does not use are ignored.
using ReferenceImpedances = std::map<std::string, std::complex<double>>;

// Conversions frequency by frequency with travelling waves at the reference impedances, S =
// F^-1 (Z - Zr) (Z + Zr)^-1 F with F = diag(sqrt(Re Zr)) (not power waves, for complex Zr).
// Results are new matrices over single-mode ports "name@0" or bare terminal names holding no port
// or terminal objects; null with the error on a missing or invalid impedance or a system that is
// singular to working precision, judged whatever the scaling of the network's entries.
std::shared_ptr<SMatrix> z_to_s_matrix(const std::shared_ptr<ZMatrix>& z_matrix,
                                       const ReferenceImpedances& impedances, ErrorHandler& error);
std::shared_ptr<SMatrix> y_to_s_matrix(const std::shared_ptr<YMatrix>& y_matrix,
                                       const ReferenceImpedances& impedances, ErrorHandler& error);
std::shared_ptr<ZMatrix> s_to_z_matrix(const std::shared_ptr<SMatrix>& s_matrix,
                                       const ReferenceImpedances& impedances, ErrorHandler& error);
std::shared_ptr<YMatrix> s_to_y_matrix(const std::shared_ptr<SMatrix>& s_matrix,
                                       const ReferenceImpedances& impedances, ErrorHandler& error);

}  // namespace ostra
