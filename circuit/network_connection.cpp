#include "circuit/network_connection.hpp"

#include <cmath>
#include <functional>
#include <unordered_set>

namespace ostra {

namespace {

using Values = std::vector<std::complex<double>>;
using ElementKey = std::pair<InstancePortMode, InstancePortMode>;

size_t combine(size_t seed, size_t value) {
    return seed ^ (value + 0x517CC1B727220A95ULL + (seed << 6) + (seed >> 2));
}

// The product (ac - bd, ad + bc) without the special cases of infinite operands.
inline std::complex<double> multiply(std::complex<double> x, std::complex<double> y) {
    return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}

inline std::complex<double> one_minus(std::complex<double> x) { return {1.0 - x.real(), -x.imag()}; }

// Instance groups joined so far (each instance starts alone).
class Groups {
  public:
    explicit Groups(size_t count) : group_(count), members_(count) {
        for (size_t i = 0; i < count; ++i) {
            group_[i] = i;
            members_[i] = {i};
        }
    }
    void join(uint64_t a, uint64_t b) {
        size_t ga = group_[a];
        size_t gb = group_[b];
        if (ga == gb) return;
        if (members_[ga].size() < members_[gb].size()) std::swap(ga, gb);
        for (uint64_t member : members_[gb]) group_[member] = ga;
        members_[ga].insert(members_[ga].end(), members_[gb].begin(), members_[gb].end());
        members_[gb].clear();
    }
    bool together(uint64_t a, uint64_t b) const { return group_[a] == group_[b]; }

  private:
    std::vector<size_t> group_;
    std::vector<std::vector<uint64_t>> members_;
};

const Values& lookup(const NetworkElements& elements, const InstancePortMode& in,
                     const InstancePortMode& out, const Values& zeros) {
    auto found = elements.find({in, out});
    return found == elements.end() ? zeros : found->second;
}

bool all_finite(const Values& values) {
    for (const auto& v : values)
        if (!std::isfinite(v.real()) || !std::isfinite(v.imag())) return false;
    return true;
}

// Eliminates the joined mode pair (k, l) from the elements of the group of k's instance.
bool join_modes(NetworkElements& elements, const Groups& groups, const InstancePortMode& k,
                const InstancePortMode& l, const Values& zeros, size_t n) {
    const Values& kk = lookup(elements, k, k, zeros);
    const Values& ll = lookup(elements, l, l, zeros);
    const Values& kl = lookup(elements, k, l, zeros);
    const Values& lk = lookup(elements, l, k, zeros);
    Values d(n);
    for (size_t f = 0; f < n; ++f)
        d[f] = 1.0 / (one_minus(lk[f]) * one_minus(kl[f]) - kk[f] * ll[f]);
    const bool regular = all_finite(d);

    // The open ports of the group; the elements of k and l themselves are removed below, so
    // their updates are not computed.
    std::vector<InstancePortMode> group_ports;
    {
        std::unordered_set<InstancePortMode, InstancePortModeHash> seen;
        for (const auto& [key, values] : elements) {
            for (const InstancePortMode* half : {&key.first, &key.second})
                if (groups.together(half->first, k.first) && seen.insert(*half).second &&
                    *half != k && *half != l)
                    group_ports.push_back(*half);
        }
    }
    const size_t p = group_ports.size();
    // Per port i of the group: A_i and B_i of the update, then S(l, j) and S(k, j) per column.
    std::vector<Values> a(p, Values(n)), b(p, Values(n));
    std::vector<const Values*> lj(p), kj(p);
    for (size_t i = 0; i < p; ++i) {
        const Values& il = lookup(elements, group_ports[i], l, zeros);
        const Values& ik = lookup(elements, group_ports[i], k, zeros);
        for (size_t f = 0; f < n; ++f) {
            a[i][f] = multiply(kk[f], il[f]) + multiply(ik[f], one_minus(kl[f]));
            b[i][f] = multiply(ll[f], ik[f]) + multiply(il[f], one_minus(lk[f]));
        }
        lj[i] = &lookup(elements, l, group_ports[i], zeros);
        kj[i] = &lookup(elements, k, group_ports[i], zeros);
    }
    std::vector<std::pair<ElementKey, Values>> updated;
    updated.reserve(p * p);
    for (size_t i = 0; i < p; ++i) {
        for (size_t j = 0; j < p; ++j) {
            const Values& ij = lookup(elements, group_ports[i], group_ports[j], zeros);
            Values value(n);
            for (size_t f = 0; f < n; ++f)
                value[f] = ij[f] + multiply(d[f], multiply((*lj[j])[f], a[i][f]) +
                                                      multiply((*kj[j])[f], b[i][f]));
            updated.emplace_back(ElementKey{group_ports[i], group_ports[j]}, std::move(value));
        }
    }
    for (auto& [key, value] : updated) elements[key] = std::move(value);
    for (auto it = elements.begin(); it != elements.end();) {
        const ElementKey& key = it->first;
        if (key.first == k || key.first == l || key.second == k || key.second == l)
            it = elements.erase(it);
        else
            ++it;
    }
    return regular;
}

}  // namespace

size_t InstancePortModeHash::operator()(const InstancePortMode& port) const {
    return combine(port.first, std::hash<std::string>()(port.second));
}

size_t NetworkElementKeyHash::operator()(const std::pair<InstancePortMode, InstancePortMode>& key) const {
    InstancePortModeHash hash;
    return combine(hash(key.first), hash(key.second));
}

bool connect_network(NetworkElements& elements, const std::vector<NetworkConnection>& connections,
                     size_t instance_count, size_t frequency_count) {
    Groups groups(instance_count);
    const Values zeros(frequency_count);
    bool regular = true;
    for (const NetworkConnection& c : connections) {
        groups.join(c.first, c.second);
        for (uint64_t t = 0; t < c.modes; ++t) {
            const std::string mode = "@" + std::to_string(t);
            InstancePortMode k{c.first, c.first_port + mode};
            InstancePortMode l{c.second, c.second_port + mode};
            if (!join_modes(elements, groups, k, l, zeros, frequency_count)) regular = false;
        }
    }
    return regular;
}

}  // namespace ostra
