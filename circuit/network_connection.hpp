#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostra {

// A port mode of one instance of a circuit: (instance index, "name@mode").
using InstancePortMode = std::pair<uint64_t, std::string>;

struct InstancePortModeHash {
    size_t operator()(const InstancePortMode& port) const;
};

struct NetworkElementKeyHash {
    size_t operator()(const std::pair<InstancePortMode, InstancePortMode>& key) const;
};

// The scattering elements of a set of instances, keyed (input mode, output mode), one value per
// frequency; an absent key reads as zeros.
using NetworkElements =
    std::unordered_map<std::pair<InstancePortMode, InstancePortMode>,
                       std::vector<std::complex<double>>, NetworkElementKeyHash>;

// One join: modes 0 to `modes` - 1 of port `first_port` of instance `first` with the same modes
// of `second_port` of `second`.
struct NetworkConnection {
    uint64_t first = 0;
    std::string first_port;
    uint64_t second = 0;
    std::string second_port;
    uint64_t modes = 0;
};

// Joins the ports of `connections` in order, eliminating each joined mode pair from `elements`
// (every value list holds `frequency_count` values; every instance index is below
// `instance_count`). What remains are the elements among the open ports: the full block of
// each group of joined instances, and the untouched instances as given. Returns false when a
// join is singular (a non-finite value appears at some frequency), with `elements` then
// holding the non-finite values.
bool connect_network(NetworkElements& elements, const std::vector<NetworkConnection>& connections,
                     size_t instance_count, size_t frequency_count);

}  // namespace ostra
