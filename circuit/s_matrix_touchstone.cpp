/*
 * Connects the scattering matrix to Touchstone files through read_touchstone and write_touchstone.
 * Reading takes the flat array of n×n values per frequency and splits it into one element per
 * (column key, row key) pair, naming the rows from the caller's list of names and mode counts.
 * Writing lists the matrix's mode keys, puts them into the order reading expects, and lays the
 * elements back into the same flat array. An absent element stays zero.
 */
#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "circuit/s_matrix.hpp"
#include "circuit/touchstone.hpp"
#include "technology/port.hpp"

namespace ostra {

namespace {

// The number of a port name that `load_snp` gives by default ("P" and a decimal number without
// leading zeros), or -1 for any other name.
int64_t default_port_number(const std::string& name) {
    // At most 18 digits after 'P', so the number always fits in int64_t. A leading zero is refused
    // except in "P0" itself.
    if (name.size() < 2 || name.size() > 19 || name[0] != 'P') return -1;
    if (name[1] == '0' && name.size() > 2) return -1;
    int64_t number = 0;
    for (size_t i = 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

// The keys in the order `load_snp` reads them back: the modes of a port by number, and the ports
// by number when every one has a default name (P0, P1, …, P10), else by name.
std::vector<std::string> file_order(std::vector<std::string> keys) {
    // Ranks compare by port number, then name, then mode.
    struct Rank {
        int64_t number;
        std::string name;
        int64_t mode;
        bool operator<(const Rank& other) const {
            return std::tie(number, name, mode) < std::tie(other.number, other.name, other.mode);
        }
    };
    std::vector<Rank> ranks;
    bool numbered = true;
    for (const std::string& key : keys) {
        PortModeKey parsed = parse_port_mode_key(key);
        const int64_t number = default_port_number(parsed.name);
        // One name that is not a default name turns numbering off for every key. Resetting all
        // numbers to 0 then leaves name and mode to decide. For example, numbered P2@0 comes
        // before P10@0, but with a port "A" present the order is A, P10, P2.
        numbered = numbered && number >= 0;
        ranks.push_back({number, std::move(parsed.name), parsed.mode});
    }
    if (!numbered) {
        for (Rank& rank : ranks) rank.number = 0;
    }
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return ranks[a] < ranks[b]; });
    std::vector<std::string> sorted;
    sorted.reserve(keys.size());
    for (size_t i : order) sorted.push_back(std::move(keys[i]));
    return sorted;
}

}  // namespace

std::shared_ptr<SMatrix> SMatrix::load_snp(const std::string& path,
                                           std::vector<std::pair<std::string, uint64_t>>& ports,
                                           ErrorHandler& error) {
    auto matrix = std::make_shared<SMatrix>();
    std::vector<std::complex<double>> values;
    uint64_t n = 0;
    read_touchstone(path, values, matrix->frequencies, n, error);
    // After a read failure the empty matrix is returned, with the error kept in `error`.
    if (error.failed()) return matrix;
    if (ports.empty()) {
        if (n == 0) return matrix;
        // The default names are written into the caller's `ports` list, so the caller sees the
        // names that were used.
        for (uint64_t i = 0; i < n; ++i) ports.emplace_back("P" + std::to_string(i), 1);
    }
    uint64_t total = 0;
    for (const auto& [name, count] : ports) {
        total += count;
        // Stopping as soon as the total passes n keeps the sum from growing further. Any mismatch,
        // larger or smaller, is reported below.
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
        // Each port is registered by name only, with a null Port object.
        matrix->ports.emplace(name, nullptr);
        for (uint64_t m = 0; m < count; ++m) keys.push_back(name + "@" + std::to_string(m));
    }
    const size_t f_count = matrix->frequencies.size();
    // Integer division: the file must hold at least n × n values for each frequency read.
    if (values.size() / n / n < f_count) {
        error.set_error("Invalid network data format in file '" + path + "'.");
        return matrix;
    }
    for (uint64_t r = 0; r < n; ++r) {
        for (uint64_t c = 0; c < n; ++c) {
            std::vector<std::complex<double>> series(f_count);
            // Value (f, r, c) sits at f·n² + r·n + c, and the element key is (column key, row
            // key). For example, with n = 2, f = 1, r = 0, c = 1 reads index 5 into key (P1@0,
            // P0@0).
            for (size_t f = 0; f < f_count; ++f) series[f] = values[f * n * n + r * n + c];
            matrix->elements[{keys[c], keys[r]}] = std::move(series);
        }
    }
    return matrix;
}

void SMatrix::write_snp(const std::string& path, ErrorHandler& error) const {
    std::vector<std::string> keys = file_order(port_mode_keys());
    const size_t m = keys.size();
    const size_t f_count = frequencies.size();
    std::vector<std::complex<double>> values(f_count * m * m);
    for (size_t r = 0; r < m; ++r) {
        for (size_t c = 0; c < m; ++c) {
            auto it = elements.find({keys[c], keys[r]});
            // An element missing from the map stays zero in the output.
            if (it == elements.end()) continue;
            // A value-count mismatch stops before write_touchstone is called, so no file is
            // written.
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
