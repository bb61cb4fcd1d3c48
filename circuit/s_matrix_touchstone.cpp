#include <unordered_map>

#include "circuit/s_matrix.hpp"
#include "circuit/touchstone.hpp"
#include "technology/port.hpp"

namespace ostra {

std::shared_ptr<SMatrix> SMatrix::load_snp(const std::string& path,
                                           std::vector<std::pair<std::string, uint64_t>>& ports,
                                           ErrorHandler& error) {
    auto matrix = std::make_shared<SMatrix>();
    std::vector<std::complex<double>> values;
    uint64_t n = 0;
    read_touchstone(path, values, matrix->frequencies, n, error);
    if (error.failed()) return matrix;
    if (ports.empty()) {
        if (n == 0) return matrix;
        for (uint64_t i = 0; i < n; ++i) ports.emplace_back("P" + std::to_string(i), 1);
    }
    uint64_t total = 0;
    for (const auto& [name, count] : ports) {
        total += count;
        if (total > n) break;
    }
    if (total != n) {
        error.set_error("Number of port modes does not match the number in file '" + path +
                        "': expected " + std::to_string(n) + " port modes.");
        return matrix;
    }
    std::vector<std::string> keys;
    keys.reserve(n);
    for (const auto& [name, count] : ports) {
        matrix->ports.emplace(name, nullptr);
        for (uint64_t m = 0; m < count; ++m) keys.push_back(name + "@" + std::to_string(m));
    }
    const size_t f_count = matrix->frequencies.size();
    if (values.size() / n / n < f_count) {
        error.set_error("Invalid network data format in file '" + path + "'.");
        return matrix;
    }
    for (uint64_t r = 0; r < n; ++r) {
        for (uint64_t c = 0; c < n; ++c) {
            std::vector<std::complex<double>> series(f_count);
            for (size_t f = 0; f < f_count; ++f) series[f] = values[f * n * n + r * n + c];
            matrix->elements[{keys[c], keys[r]}] = std::move(series);
        }
    }
    return matrix;
}

void SMatrix::write_snp(const std::string& path, ErrorHandler& error) const {
    std::vector<std::string> keys = port_mode_keys();
    const size_t m = keys.size();
    const size_t f_count = frequencies.size();
    std::vector<std::complex<double>> values(f_count * m * m);
    for (size_t r = 0; r < m; ++r) {
        for (size_t c = 0; c < m; ++c) {
            auto it = elements.find({keys[c], keys[r]});
            if (it == elements.end()) continue;
            if (it->second.size() != f_count) {
                error.set_error("Number of frequencies does not match the number of elements in ('" +
                                keys[c] + "', '" + keys[r] + "').");
                return;
            }
            for (size_t f = 0; f < f_count; ++f) values[f * m * m + r * m + c] = it->second[f];
        }
    }
    write_touchstone(path, values, frequencies, m, error);
}

}  // namespace ostra
