#include "circuit/network_connection.hpp"

#include <cmath>
#include <functional>

namespace ostra {

namespace {

using Complex = std::complex<double>;

size_t combine(size_t seed, size_t value) {
    return seed ^ (value + 0x517CC1B727220A95ULL + (seed << 6) + (seed >> 2));
}

// The product (ac - bd, ad + bc) without the special cases of infinite operands.
inline Complex multiply(Complex x, Complex y) {
    return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}

inline Complex one_minus(Complex x) { return {1.0 - x.real(), -x.imag()}; }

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
    const std::vector<uint64_t>& members(uint64_t a) const { return members_[group_[a]]; }

  private:
    std::vector<size_t> group_;
    std::vector<std::vector<uint64_t>> members_;
};

NetworkElements::Values owned_values(std::vector<Complex>&& values) {
    NetworkElements::Values result;
    result.owned = std::move(values);
    result.data = reinterpret_cast<const char*>(result.owned.data());
    result.stride = sizeof(Complex);
    return result;
}

}  // namespace

size_t InstancePortModeHash::operator()(const InstancePortMode& port) const {
    return combine(port.first, std::hash<std::string>()(port.second));
}

uint32_t NetworkElements::port(uint64_t instance, std::string_view name) {
    InstancePortMode mode{instance, std::string(name)};
    auto [found, added] = port_numbers_.try_emplace(mode, static_cast<uint32_t>(ports_.size()));
    if (added) {
        ports_.push_back(std::move(mode));
        uses_.push_back(0);
        rows_.emplace_back();
        columns_.emplace_back();
    }
    return found->second;
}

bool NetworkElements::insert(uint32_t in, uint32_t out, Values&& values) {
    auto [found, added] = entries_.try_emplace(key(in, out), std::move(values));
    if (!added) return false;
    ++uses_[in];
    ++uses_[out];
    rows_[in].push_back(out);
    columns_[out].push_back(in);
    return true;
}

bool NetworkElements::add_view(uint32_t in, uint32_t out, const Complex* data, ptrdiff_t stride) {
    Values values;
    values.data = reinterpret_cast<const char*>(data);
    values.stride = stride;
    return insert(in, out, std::move(values));
}

bool NetworkElements::add(uint32_t in, uint32_t out, std::vector<Complex>&& values) {
    if (entries_.count(key(in, out))) return false;
    return insert(in, out, owned_values(std::move(values)));
}

const NetworkElements::Values& NetworkElements::lookup(uint32_t in, uint32_t out) const {
    auto found = entries_.find(key(in, out));
    return found == entries_.end() ? zeros_ : found->second;
}

void NetworkElements::remove_port(uint32_t port) {
    auto drop = [&](uint32_t in, uint32_t out) {
        if (entries_.erase(key(in, out))) {
            --uses_[in];
            --uses_[out];
        }
    };
    for (uint32_t out : rows_[port]) drop(port, out);
    for (uint32_t in : columns_[port]) drop(in, port);
    rows_[port].clear();
    columns_[port].clear();
}

// Eliminates the joined mode pair (k, l); `group` holds the open ports of the group of k's
// instance other than k and l (the elements of k and l are removed, so their updates are not
// computed).
bool NetworkElements::join_modes(const std::vector<uint32_t>& group, uint32_t k, uint32_t l) {
    const size_t n = frequency_count_;
    const Values& kk = lookup(k, k);
    const Values& ll = lookup(l, l);
    const Values& kl = lookup(k, l);
    const Values& lk = lookup(l, k);
    std::vector<Complex> d(n);
    bool regular = true;
    for (size_t f = 0; f < n; ++f) {
        d[f] = 1.0 / (one_minus(lk[f]) * one_minus(kl[f]) - kk[f] * ll[f]);
        if (!std::isfinite(d[f].real()) || !std::isfinite(d[f].imag())) regular = false;
    }

    const size_t p = group.size();
    // Per port i of the group: A_i and B_i of the update, then S(l, j) and S(k, j) per column.
    std::vector<std::vector<Complex>> a(p, std::vector<Complex>(n)), b(p, std::vector<Complex>(n));
    std::vector<const Values*> lj(p), kj(p);
    for (size_t i = 0; i < p; ++i) {
        const Values& il = lookup(group[i], l);
        const Values& ik = lookup(group[i], k);
        for (size_t f = 0; f < n; ++f) {
            a[i][f] = multiply(kk[f], il[f]) + multiply(ik[f], one_minus(kl[f]));
            b[i][f] = multiply(ll[f], ik[f]) + multiply(il[f], one_minus(lk[f]));
        }
        lj[i] = &lookup(l, group[i]);
        kj[i] = &lookup(k, group[i]);
    }
    std::vector<std::vector<Complex>> updated;
    updated.reserve(p * p);
    for (size_t i = 0; i < p; ++i) {
        for (size_t j = 0; j < p; ++j) {
            const Values& ij = lookup(group[i], group[j]);
            const Values& l_j = *lj[j];
            const Values& k_j = *kj[j];
            std::vector<Complex> value(n);
            for (size_t f = 0; f < n; ++f)
                value[f] = ij[f] + multiply(d[f], multiply(l_j[f], a[i][f]) + multiply(k_j[f], b[i][f]));
            updated.push_back(std::move(value));
        }
    }
    for (size_t i = 0; i < p; ++i) {
        for (size_t j = 0; j < p; ++j) {
            Values values = owned_values(std::move(updated[i * p + j]));
            auto found = entries_.find(key(group[i], group[j]));
            if (found == entries_.end())
                insert(group[i], group[j], std::move(values));
            else
                found->second = std::move(values);
        }
    }
    remove_port(k);
    remove_port(l);
    return regular;
}

bool NetworkElements::connect(const std::vector<NetworkConnection>& connections,
                              size_t instance_count) {
    zero_values_.assign(frequency_count_, Complex());
    zeros_.data = reinterpret_cast<const char*>(zero_values_.data());
    zeros_.stride = sizeof(Complex);
    // The port modes of each instance.
    std::vector<std::vector<uint32_t>> instance_ports(instance_count);
    const auto add_instance_port = [&](uint32_t number) {
        instance_ports[ports_[number].first].push_back(number);
    };
    for (uint32_t number = 0; number < ports_.size(); ++number) add_instance_port(number);

    Groups groups(instance_count);
    bool regular = true;
    std::vector<uint32_t> group;
    for (const NetworkConnection& c : connections) {
        groups.join(c.first, c.second);
        for (uint64_t t = 0; t < c.modes; ++t) {
            const std::string mode = "@" + std::to_string(t);
            const size_t known = ports_.size();
            const uint32_t k = port(c.first, c.first_port + mode);
            if (ports_.size() > known) add_instance_port(k);
            const size_t known_l = ports_.size();
            const uint32_t l = port(c.second, c.second_port + mode);
            if (ports_.size() > known_l) add_instance_port(l);
            // The open ports of the group: those some element still names.
            group.clear();
            for (uint64_t instance : groups.members(c.first))
                for (uint32_t member : instance_ports[instance])
                    if (uses_[member] > 0 && member != k && member != l) group.push_back(member);
            if (!join_modes(group, k, l)) regular = false;
        }
    }
    return regular;
}

}  // namespace ostra
