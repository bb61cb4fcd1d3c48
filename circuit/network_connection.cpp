/*
 * Connects instances of a scattering network by eliminating each joined pair of port modes from a
 * table of per-frequency elements. NetworkElements numbers every (instance, "name@mode") pair on
 * first use and keys elements by (input, output) number. The values are either owned or read in
 * place, and uses_, rows_ and columns_ track which ports still have elements. connect builds
 * per-instance port lists, then for each connection merges the two instances in Groups, picks the
 * modes worth joining with joined_modes, and calls join_modes for each. join_modes rewrites the
 * block among the group's other open ports, a frequency block at a time, through network_join,
 * then drops the two joined ports. Buffers freed on the way go to spare_ for reuse.
 */
#include "circuit/network_connection.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <functional>

#include "circuit/network_join.hpp"

namespace ostra {

namespace {

using Complex = std::complex<double>;

// Mixes `value` into `seed` with shifts and an xor; the hash below uses it to fold the instance
// index and the name's hash into one value.
size_t combine(size_t seed, size_t value) {
    return seed ^ (value + 0x517CC1B727220A95ULL + (seed << 6) + (seed >> 2));
}

// Instance groups joined so far (each instance starts alone).
class Groups {
  public:
    // Instance i starts as group i with itself as the only member.
    explicit Groups(size_t count) : group_(count), members_(count) {
        for (size_t i = 0; i < count; ++i) {
            group_[i] = i;
            members_[i] = {i};
        }
    }
    // The smaller group's members are relabelled into the larger one, so each join costs the
    // smaller size. For example, joining groups of sizes 3 and 1 relabels one instance and leaves
    // the emptied group with no members.
    void join(uint64_t a, uint64_t b) {
        size_t ga = group_[a];
        size_t gb = group_[b];
        if (ga == gb) return;
        if (members_[ga].size() < members_[gb].size()) std::swap(ga, gb);
        for (uint64_t member : members_[gb]) group_[member] = ga;
        members_[ga].insert(members_[ga].end(), members_[gb].begin(), members_[gb].end());
        members_[gb].clear();
    }
    // All instances joined with `a` so far, `a` included.
    const std::vector<uint64_t>& members(uint64_t a) const { return members_[group_[a]]; }

  private:
    std::vector<size_t> group_;
    std::vector<std::vector<uint64_t>> members_;
};

// `data` points into the heap buffer of `owned`, which a vector move keeps in place, so the
// returned Values can be moved into the table without being re-pointed.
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

// try_emplace gives a new mode the next number, ports_.size(), and returns the existing number
// otherwise. The parallel vectors grow together so any port number indexes all of them. For
// example, "a@0" gets 0, "b@0" gets 1, and "a@0" again returns 0.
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

// Refuses a key already present. Each end of the element is counted in uses_, so a diagonal
// element (in == out) counts twice for its port.
bool NetworkElements::insert(uint32_t in, uint32_t out, Values&& values) {
    auto [found, added] = entries_.try_emplace(key(in, out), std::move(values));
    if (!added) return false;
    ++uses_[in];
    ++uses_[out];
    rows_[in].push_back(out);
    columns_[out].push_back(in);
    return true;
}

// Nothing is copied: `data` must stay valid and unchanged while the table uses it.
bool NetworkElements::add_view(uint32_t in, uint32_t out, const Complex* data, ptrdiff_t stride) {
    Values values;
    values.data = reinterpret_cast<const char*>(data);
    values.stride = stride;
    return insert(in, out, std::move(values));
}

bool NetworkElements::add(uint32_t in, uint32_t out, std::vector<Complex>&& values) {
    // Checking first leaves the caller's vector unconsumed when the key exists and false is
    // returned.
    if (entries_.count(key(in, out))) return false;
    return insert(in, out, owned_values(std::move(values)));
}

// An absent element yields zeros_, which join_modes recognises by address so it can skip loading.
const NetworkElements::Values& NetworkElements::lookup(uint32_t in, uint32_t out) const {
    auto found = entries_.find(key(in, out));
    return found == entries_.end() ? zeros_ : found->second;
}

// Only buffers that can hold a full set of frequencies are kept; a view's empty `owned` is not
// kept.
void NetworkElements::recycle(Values& values) {
    if (values.owned.capacity() >= frequency_count_) spare_.push_back(std::move(values.owned));
}

// Removes every element the port heads or ends. Stale partners and a diagonal element met twice
// are skipped when find misses.
void NetworkElements::remove_port(uint32_t port) {
    auto drop = [&](uint32_t in, uint32_t out) {
        auto found = entries_.find(key(in, out));
        if (found == entries_.end()) return;
        recycle(found->second);
        entries_.erase(found);
        --uses_[in];
        --uses_[out];
    };
    for (uint32_t out : rows_[port]) drop(port, out);
    for (uint32_t in : columns_[port]) drop(in, port);
    rows_[port].clear();
    columns_[port].clear();
}

// Eliminates the joined mode pair (k, l); `group` holds the open ports of the group of k's
// instance other than k and l (the elements of k and l are removed, so their updates are not
// computed). The frequencies are taken a block at a time.
bool NetworkElements::join_modes(const std::vector<uint32_t>& group, uint32_t k, uint32_t l) {
    using network_join::Block;
    using network_join::block_size;
    const size_t n = frequency_count_;
    const size_t p = group.size();
    // The four elements of the joined pair; absent ones read as zeros.
    const Values& kk = lookup(k, k);
    const Values& ll = lookup(l, l);
    const Values& kl = lookup(k, l);
    const Values& lk = lookup(l, k);
    // Pointers to every element read by the join are resolved before any is replaced, and the
    // table is only changed after the frequency loop.
    std::vector<const Values*> il(p), ik(p), lj(p), kj(p), ij(p * p);
    for (size_t i = 0; i < p; ++i) {
        il[i] = &lookup(group[i], l);
        ik[i] = &lookup(group[i], k);
        lj[i] = &lookup(l, group[i]);
        kj[i] = &lookup(k, group[i]);
        for (size_t j = 0; j < p; ++j) ij[i * p + j] = &lookup(group[i], group[j]);
    }
    // Result buffers are taken from spare_ when possible and sized to the frequency count.
    std::vector<std::vector<Complex>> updated(p * p);
    for (auto& values : updated) {
        if (!spare_.empty()) {
            values = std::move(spare_.back());
            spare_.pop_back();
        }
        values.resize(n);
    }

    // Working blocks: kk, ll, kl, lk, D, S(i, l), S(i, k), S(i, j), then A and B per port i and
    // S(l, j) and S(k, j) per port j. An absent element is read from a block of zeros.
    blocks_.resize(8 + 4 * p);
    Block* const a = blocks_.data() + 8;
    Block* const b = a + p;
    Block* const s_lj = b + p;
    Block* const s_kj = s_lj + p;
    std::vector<const Block*> lj_blocks(p), kj_blocks(p);
    size_t f0 = 0, count = 0;
    // Copies frequencies f0 to f0 + count - 1 of an element into `scratch`; an absent element
    // returns zero_block_ without a copy.
    const auto load = [&](const Values& values, Block& scratch) -> const Block& {
        if (&values == &zeros_) return zero_block_;
        network_join::load(values.data, values.stride, f0, count, scratch);
        return scratch;
    };
    // Stays true unless some block's denominator is not regular; the remaining blocks are still
    // computed.
    bool regular = true;
    for (; f0 < n; f0 += block_size) {
        // Every block but the last holds block_size frequencies; the last holds the n - f0 that
        // remain.
        count = std::min(block_size, n - f0);
        const Block& s_kk = load(kk, blocks_[0]);
        const Block& s_ll = load(ll, blocks_[1]);
        const Block& s_kl = load(kl, blocks_[2]);
        const Block& s_lk = load(lk, blocks_[3]);
        Block& d = blocks_[4];
        if (!network_join::denominator(s_kk, s_ll, s_kl, s_lk, count, d)) regular = false;
        // blocks_[5] and [6] are reused for each i because port_weights consumes them at once.
        // S(l, j) and S(k, j) get a block per port because the next loop reads them for every i.
        for (size_t i = 0; i < p; ++i) {
            network_join::port_weights(s_kk, s_ll, s_kl, s_lk, load(*il[i], blocks_[5]),
                                       load(*ik[i], blocks_[6]), a[i], b[i]);
            lj_blocks[i] = &load(*lj[i], s_lj[i]);
            kj_blocks[i] = &load(*kj[i], s_kj[i]);
        }
        for (size_t i = 0; i < p; ++i) {
            for (size_t j = 0; j < p; ++j) {
                network_join::updated_element(load(*ij[i * p + j], blocks_[7]), d, *lj_blocks[j],
                                              a[i], *kj_blocks[j], b[i], count,
                                              updated[i * p + j].data() + f0);
            }
        }
    }
    // Replacing an existing element recycles its old buffer; a new pair goes through insert so
    // uses_, rows_ and columns_ count it.
    for (size_t i = 0; i < p; ++i) {
        for (size_t j = 0; j < p; ++j) {
            Values values = owned_values(std::move(updated[i * p + j]));
            auto found = entries_.find(key(group[i], group[j]));
            if (found == entries_.end()) {
                insert(group[i], group[j], std::move(values));
            } else {
                recycle(found->second);
                found->second = std::move(values);
            }
        }
    }
    // The joined pair's own elements are dropped only after all updates are written, since they
    // were inputs to every update.
    remove_port(k);
    remove_port(l);
    return regular;
}

std::vector<uint64_t> NetworkElements::joined_modes(
    const NetworkConnection& c, const std::vector<std::vector<uint32_t>>& instance_ports) const {
    // A mode that no element names joins nothing: its first one fills the group's block with
    // zeros (the fill that every join makes), the others change nothing. So the modes to join
    // are those some element names and the first one none names, in order; a declared mode
    // count far above the modes present costs nothing.
    std::set<uint64_t> modes;
    // Collects the modes of ports of this instance that still have elements and are named exactly
    // `name` + '@' + a number.
    const auto add_named = [&](uint64_t instance, const std::string& name) {
        for (uint32_t number : instance_ports[instance]) {
            if (uses_[number] == 0) continue;
            const std::string& port_name = ports_[number].second;
            // For example, with name "a", "a@2" passes while "ab@2" and "a@" are skipped.
            if (port_name.size() <= name.size() + 1 ||
                port_name.compare(0, name.size(), name) != 0 || port_name[name.size()] != '@')
                continue;
            uint64_t t = 0;
            const char* first = port_name.data() + name.size() + 1;
            const char* last = port_name.data() + port_name.size();
            const auto [end, failed] = std::from_chars(first, last, t);
            // Only the canonical spelling std::to_string gives names a mode.
            if (failed == std::errc() && end == last && (*first != '0' || last - first == 1) &&
                t < c.modes)
                modes.insert(t);
        }
    };
    add_named(c.first, c.first_port);
    add_named(c.second, c.second_port);
    // `unnamed` becomes the smallest mode absent from the set: with modes {0, 1, 3} it is 2, added
    // only if 2 < c.modes.
    uint64_t unnamed = 0;
    for (uint64_t t : modes) {
        if (t != unnamed) break;
        ++unnamed;
    }
    if (unnamed < c.modes) modes.insert(unnamed);
    return {modes.begin(), modes.end()};
}

bool NetworkElements::connect(const std::vector<NetworkConnection>& connections,
                              size_t instance_count) {
    // Absent elements read from zero_values_, sized here from the current frequency count, so the
    // count must be set before connect is called.
    zero_values_.assign(frequency_count_, Complex());
    zeros_.data = reinterpret_cast<const char*>(zero_values_.data());
    zeros_.stride = sizeof(Complex);
    // The port modes of each instance.
    std::vector<std::vector<uint32_t>> instance_ports(instance_count);
    const auto add_instance_port = [&](uint32_t number) {
        instance_ports[ports_[number].first].push_back(number);
    };
    // Port numbers added before connect are listed under their instance here; ones numbered later
    // are added as they are made.
    for (uint32_t number = 0; number < ports_.size(); ++number) add_instance_port(number);

    Groups groups(instance_count);
    bool regular = true;
    std::vector<uint32_t> group;
    for (const NetworkConnection& c : connections) {
        // Groups are merged before the modes are joined, so the open-port scan covers both
        // instances.
        groups.join(c.first, c.second);
        for (uint64_t t : joined_modes(c, instance_ports)) {
            const std::string mode = "@" + std::to_string(t);
            const size_t known = ports_.size();
            // Naming a mode no element has creates a new port number, which is then listed under
            // its instance.
            const uint32_t k = port(c.first, c.first_port + mode);
            if (ports_.size() > known) add_instance_port(k);
            const size_t known_l = ports_.size();
            const uint32_t l = port(c.second, c.second_port + mode);
            if (ports_.size() > known_l) add_instance_port(l);
            // The open ports of the group: those some element still names.
            group.clear();
            // Ports with no elements left, including ones eliminated by earlier joins, are left
            // out.
            for (uint64_t instance : groups.members(c.first))
                for (uint32_t member : instance_ports[instance])
                    if (uses_[member] > 0 && member != k && member != l) group.push_back(member);
            // A singular join makes the whole result false but the remaining connections are still
            // processed.
            if (!join_modes(group, k, l)) regular = false;
        }
    }
    return regular;
}

}  // namespace ostra
