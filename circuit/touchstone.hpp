#pragma once

#include <complex>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/error_handler.hpp"

namespace ostra {

// Reads the S parameters of a Touchstone file (keyword-less or version 2.0). `values` receives
// one row-major N×N block per frequency (entry r·N + c: response at port r+1 to port c+1),
// `frequencies` hertz in file order. Values are renormalised from the file's reference
// impedances (option line R, or [Reference] per port) to 50 ohms on every port; a 50-ohm file
// keeps its values bit for bit. The option line's R may be complex, as "(50+50j)"; it is taken in
// the wave definition of the network conversions (network_conversion.hpp). Values are otherwise
// taken as they stand (no change of time convention). The path may name a pipe (/dev/stdin),
// which is read once from start to end; a [Number of Ports] of N needs N * N bytes of input. After
// an error the outputs hold what was stored until then.
void read_touchstone(const std::string& path, std::vector<std::complex<double>>& values,
                     std::vector<double>& frequencies, uint64_t& num_ports, ErrorHandler& error);

// Writes a version 2.0 Touchstone file (hertz, RI, 50 ohms) of `num_ports`² values per
// frequency in `values` (row-major blocks in the order of `frequencies`); rows are written in
// ascending frequency order. Frequencies that are not finite are refused before the file is
// opened.
void write_touchstone(const std::string& path, const std::vector<std::complex<double>>& values,
                      const std::vector<double>& frequencies, uint64_t num_ports,
                      ErrorHandler& error);

}  // namespace ostra
