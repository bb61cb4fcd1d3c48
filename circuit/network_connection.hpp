#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "circuit/network_join.hpp"

namespace ostra {

// A port mode of one instance of a circuit: (instance index, "name@mode").
using InstancePortMode = std::pair<uint64_t, std::string>;

struct InstancePortModeHash {
    size_t operator()(const InstancePortMode& port) const;
};

// One join: modes 0 to `modes` - 1 of port `first_port` of instance `first` with the same modes
// of `second_port` of `second`.
struct NetworkConnection {
    uint64_t first = 0;
    std::string first_port;
    uint64_t second = 0;
    std::string second_port;
    uint64_t modes = 0;
};

// The scattering elements of a set of instances, keyed (input mode, output mode), one value per
// frequency; an absent key reads as zeros. Port modes are numbered as they are first named.
// Values are either owned or read in place from storage the caller keeps alive and unchanged
// for the life of the table.
class NetworkElements {
  public:
    explicit NetworkElements(size_t frequency_count = 0) : frequency_count_(frequency_count) {}

    // The number of a port mode, numbering it when new.
    uint32_t port(uint64_t instance, std::string_view name);
    const InstancePortMode& port_mode(uint32_t port) const { return ports_[port]; }

    // Adds an element read in place: `frequency_count` values `stride` bytes apart. A key already
    // present keeps its first value; returns false then.
    bool add_view(uint32_t in, uint32_t out, const std::complex<double>* data, ptrdiff_t stride);
    bool add(uint32_t in, uint32_t out, std::vector<std::complex<double>>&& values);

    void set_frequency_count(size_t count) { frequency_count_ = count; }
    size_t frequency_count() const { return frequency_count_; }
    size_t size() const { return entries_.size(); }

    // Value f of an element: values `stride` bytes apart from `data`.
    struct Values {
        const char* data = nullptr;
        ptrdiff_t stride = 0;
        std::vector<std::complex<double>> owned;
        std::complex<double> operator[](size_t f) const {
            return *reinterpret_cast<const std::complex<double>*>(data + static_cast<ptrdiff_t>(f) * stride);
        }
    };
    // Calls visit(in, out, values) for every element.
    template <class Visit>
    void for_each(Visit visit) const {
        for (const auto& [key, values] : entries_)
            visit(static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key), values);
    }

    // Joins the ports of `connections` in order, eliminating each joined mode pair (every
    // instance index is below `instance_count`). What remains are the elements among the open
    // ports: the full block of each group of joined instances, and the untouched instances as
    // given. Returns false when a join is singular (a non-finite value appears at some
    // frequency), the table then holding the non-finite values.
    bool connect(const std::vector<NetworkConnection>& connections, size_t instance_count);

  private:
    static uint64_t key(uint32_t in, uint32_t out) { return (uint64_t(in) << 32) | out; }
    bool insert(uint32_t in, uint32_t out, Values&& values);
    const Values& lookup(uint32_t in, uint32_t out) const;
    void remove_port(uint32_t port);
    // Keeps the storage of replaced or removed owned values for the next join's results.
    void recycle(Values& values);
    bool join_modes(const std::vector<uint32_t>& group, uint32_t k, uint32_t l);
    // The mode numbers below `c.modes` whose join can change the table, in increasing order.
    std::vector<uint64_t> joined_modes(
        const NetworkConnection& c,
        const std::vector<std::vector<uint32_t>>& instance_ports) const;

    size_t frequency_count_;
    std::vector<InstancePortMode> ports_;
    std::unordered_map<InstancePortMode, uint32_t, InstancePortModeHash> port_numbers_;
    std::unordered_map<uint64_t, Values> entries_;
    // Per port: how many element halves name it, and the partners of the elements it heads
    // (rows) and ends (columns); partner lists may name elements removed since.
    std::vector<uint32_t> uses_;
    std::vector<std::vector<uint32_t>> rows_, columns_;
    Values zeros_;
    std::vector<std::complex<double>> zero_values_;
    // Working blocks of a join, kept between joins, and the values of an absent element.
    std::vector<network_join::Block> blocks_;
    network_join::Block zero_block_ = {};
    std::vector<std::vector<std::complex<double>>> spare_;
};

}  // namespace ostra
