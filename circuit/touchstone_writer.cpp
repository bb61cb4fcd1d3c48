/*
 * Writes an S-matrix sweep as a Touchstone 2.0 text file with frequencies in hertz and real and
 * imaginary pairs. The inputs are checked first: the value count must be frequencies × ports², and
 * every frequency must be finite. Rows are then written in ascending frequency order through an
 * AtomicFile. Any failure is reported to the ErrorHandler and the function returns, and the file
 * is committed only when no write failed.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "circuit/touchstone.hpp"
#include "core/atomic_file.hpp"

namespace ostra {

void write_touchstone(const std::string& path, const std::vector<std::complex<double>>& values,
                      const std::vector<double>& frequencies, uint64_t num_ports,
                      ErrorHandler& error) {
    const uint64_t m = num_ports;
    const uint64_t f_count = frequencies.size();
    // Example: 3 frequencies and 2 ports need 3·2·2 = 12 values, one 2×2 block per frequency, in
    // the same order as frequencies.
    if (values.size() != f_count * m * m) {
        error.set_error("S matrix size (" + std::to_string(values.size()) +
                        ") does not match expected size (" + std::to_string(f_count) + " * " +
                        std::to_string(m) + " * " + std::to_string(m) + ").");
        return;
    }
    for (double f : frequencies) {
        if (!std::isfinite(f)) {
            error.set_error("Unable to write file '" + path +
                            "': frequencies must be finite numbers.");
            return;
        }
    }
    // Values are never moved; rows are read through these indices. The stable sort keeps equal
    // frequencies in input order, so frequencies {3, 1, 2} give the order {1, 2, 0}.
    std::vector<size_t> order(f_count);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return frequencies[a] < frequencies[b]; });

    AtomicFile target(path);
    FILE* file = target.stdio();
    if (!file) {
        error.set_error("Unable to open file '" + path + "' for writing: " + target.failure() +
                        ".");
        return;
    }
    // The system's reason for the first write that failed; the stream's error flag stays set.
    int write_error = 0;
    // Checked before each row and once at the end, so a failing stream stops output early; errno
    // is kept from the first detection only, so later calls cannot replace the reason.
    auto failed = [&] {
        if (!write_error && std::ferror(file)) write_error = errno;
        return write_error != 0;
    };
    std::fprintf(file, "[Version] 2.0\n# Hz S RI\n[Number of Ports] %zu", size_t(m));
    // For two ports the keyword declares the order of each row's four pairs; each block is written
    // in its stored order.
    if (m == 2) std::fputs("\n[Two-Port Data Order] 12_21", file);
    std::fprintf(file, "\n[Number of Frequencies] %zu\n[Network Data]", size_t(f_count));
    for (size_t position : order) {
        if (failed()) break;
        std::fprintf(file, "\n%.16g", frequencies[position]);
        // Each frequency's block starts at position·m² in values, e.g. position 2 with 2 ports
        // starts at index 8.
        const std::complex<double>* block = values.data() + position * m * m;
        for (uint64_t i = 0; i < m * m; ++i) {
            std::fprintf(file, " %.16g %.16g", block[i].real(), block[i].imag());
        }
    }
    if (!failed()) std::fputs("\n[End]\n", file);
    // Also catches a failure while writing the [End] line.
    if (failed()) {
        error.set_error("Error closing '" + path + "': " + std::strerror(write_error) + ".");
        return;
    }
    if (!target.commit())
        error.set_error("Error closing '" + path + "': " + target.failure() + ".");
}

}  // namespace ostra
