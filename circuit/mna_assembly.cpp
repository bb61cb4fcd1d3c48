// Joining instance MNA stamps into one stamp over shared circuit nodes.

#include "circuit/mna_assembly.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "circuit/lumped_model.hpp"
#include "component/component.hpp"

namespace ostra {

namespace {

// Joins an instance index to a terminal name in generated node names and starts alias
// branch-current names; boundary names containing it are refused, so no boundary name can equal a
// generated name.
constexpr char separator = '\x1d';

// Disjoint sets whose representative is always the smallest member.
struct NetTerminalSets {
    // Each member maps to its parent, and a member mapping to itself is a root. NetTerminal orders
    // by instance first and boundary members carry the largest instance, so a set holding any
    // instance terminal has an instance terminal as representative.
    std::map<NetTerminal, NetTerminal> parent;

    // emplace leaves an existing entry alone, so adding a member again, as the later passes do,
    // keeps any link a join already made.
    void add(const NetTerminal& t) { parent.emplace(t, t); }

    // Walks parent links to the root without shortening them; at() throws std::out_of_range for a
    // member never added.
    NetTerminal find(const NetTerminal& t) {
        NetTerminal root = t;
        while (true) {
            const NetTerminal& up = parent.at(root);
            if (up == root) break;
            root = up;
        }
        return root;
    }

    // Hangs the larger root under the smaller: joining roots {2,"b"} and {0,"a"} sets
    // parent[{2,"b"}] = {0,"a"}.
    void join(const NetTerminal& a, const NetTerminal& b) {
        const NetTerminal ra = find(a);
        const NetTerminal rb = find(b);
        if (ra == rb) return;
        if (ra < rb) {
            parent[rb] = ra;
        } else {
            parent[ra] = rb;
        }
    }
};

}  // namespace

// All checks run before anything is written. node_map is then replaced whole, while alias entries
// are added to whatever alias_map already holds.
bool resolve_net_terminals(const NetTerminalNets& nets,
                           const std::vector<std::vector<std::string>>& instance_terminals,
                           NodeMap& node_map, AliasMap& alias_map, ErrorHandler& error) {
    for (const auto& net : nets) {
        for (const NetTerminal& member : net) {
            if (member.instance == NetTerminal::boundary) continue;
            if (member.instance >= instance_terminals.size()) {
                error.set_error("A net refers to an invalid instance.");
                return false;
            }
            const auto& names = instance_terminals[member.instance];
            if (std::find(names.begin(), names.end(), member.name) == names.end()) {
                error.set_error("A net references terminal '" + member.name + "' on reference " +
                                std::to_string(member.instance) + ", which has no such terminal.");
                return false;
            }
        }
    }
    for (const auto& net : nets) {
        for (const NetTerminal& member : net) {
            if (member.instance == NetTerminal::boundary &&
                member.name.find(separator) != std::string::npos) {
                error.set_error(
                    "A boundary terminal name may not contain the group separator control "
                    "character (\\x1d).");
                return false;
            }
        }
    }

    // Every instance terminal starts as its own set, so a terminal in no net still gets a node.
    NetTerminalSets sets;
    for (uint64_t i = 0; i < instance_terminals.size(); ++i) {
        for (const std::string& name : instance_terminals[i]) sets.add({i, name});
    }
    for (const auto& net : nets) {
        // A one-member net joins nothing; its boundary member is still registered by the loop
        // below.
        if (net.size() < 2) continue;
        for (const NetTerminal& member : net) sets.add(member);
        for (size_t k = 1; k < net.size(); ++k) sets.join(net[0], net[k]);
    }
    std::map<NetTerminal, std::set<std::string>> boundary_names;
    for (const auto& net : nets) {
        for (const NetTerminal& member : net) {
            if (member.instance != NetTerminal::boundary) continue;
            sets.add(member);
            boundary_names[sets.find(member)].insert(member.name);
        }
    }
    std::map<NetTerminal, std::string> node_of_set;
    for (const auto& [representative, names] : boundary_names) {
        // The byte-wise smallest boundary name of a set names its node and the others alias it:
        // "b" and "a" joined to {0,"x"} give node "a" and alias_map["b"] = "a".
        const std::string& canonical = *names.begin();
        node_of_set[representative] = canonical;
        for (const std::string& name : names) {
            if (name != canonical) alias_map[name] = canonical;
        }
    }
    NodeMap nodes;
    for (uint64_t i = 0; i < instance_terminals.size(); ++i) {
        for (const std::string& name : instance_terminals[i]) {
            // Without a boundary name the node is named after the representative: {1,"p"} joined
            // with {3,"q"} gives "1" + 0x1D + "p".
            const NetTerminal representative = sets.find({i, name});
            auto named = node_of_set.find(representative);
            nodes[{i, name}] = named != node_of_set.end()
                                   ? named->second
                                   : std::to_string(representative.instance) + separator +
                                         representative.name;
        }
    }
    // Each boundary member maps to its own name, alias or not, so an alias addresses a node of its
    // own that assemble_mna ties to the canonical one.
    for (const auto& net : nets) {
        for (const NetTerminal& member : net) {
            if (member.instance == NetTerminal::boundary) nodes.emplace(member, member.name);
        }
    }
    node_map = std::move(nodes);
    return true;
}

// instance_terminals needs one entry per netlist instance, in the same order. Members come from
// both net lists with port-owned members dropped.
bool resolve_netlist_terminals(const Netlist& netlist,
                               const std::vector<std::vector<std::string>>& instance_terminals,
                               NodeMap& node_map, AliasMap& alias_map, ErrorHandler& error) {
    if (netlist.instances.size() != instance_terminals.size()) {
        error.set_error("Cannot resolve terminals for an invalid netlist instance list.");
        return false;
    }
    NetTerminalNets nets;
    for (const auto* groups : {&netlist.nets, &netlist.virtual_nets}) {
        for (const auto& group : *groups) {
            // A group left with fewer than two members after port-owned ones are dropped is not
            // kept.
            if (group.size() < 2) continue;
            std::vector<NetTerminal> net;
            for (const InstanceTerminal& member : group) {
                if (member.port_owned) continue;
                if (member.terminal_name.empty()) {
                    error.set_error("A net contains an empty terminal name.");
                    return false;
                }
                const NetTerminal t{static_cast<uint64_t>(member.instance), member.terminal_name};
                if (std::find(net.begin(), net.end(), t) != net.end()) {
                    error.set_error("A net contains a duplicate terminal.");
                    return false;
                }
                net.push_back(t);
            }
            if (net.size() >= 2) nets.push_back(std::move(net));
        }
    }
    // Each named terminal becomes the net {instance terminal, boundary name}; (0,"a") and (1,"b")
    // both named "T" share that boundary member and so land on one node.
    for (const auto& [terminal, name] : netlist.terminals) {
        if (terminal.port_owned) continue;
        nets.push_back({{static_cast<uint64_t>(terminal.instance), terminal.terminal_name},
                        {NetTerminal::boundary, name}});
    }
    return resolve_net_terminals(nets, instance_terminals, node_map, alias_map, error);
}

// Every instance must match the grid of instance 0 value for value, since stamps are added per
// frequency index. Local terminal names go through node_map, and stamps on the same node pair are
// summed.
std::shared_ptr<MNAMatrix> assemble_mna(const std::vector<std::shared_ptr<MNAMatrix>>& instances,
                                        const NodeMap& node_map, const AliasMap& alias_map,
                                        ErrorHandler& error) {
    if (instances.empty()) {
        error.set_error("Cannot assemble an MNA matrix from zero instances.");
        return nullptr;
    }
    if (!instances[0]) {
        error.set_error("Null MNA matrix for instance 0.");
        return nullptr;
    }
    auto result = std::make_shared<MNAMatrix>();
    result->frequencies = instances[0]->frequencies;
    const size_t count = result->frequencies.size();
    for (uint64_t i = 0; i < instances.size(); ++i) {
        const auto& matrix = instances[i];
        const std::string index = std::to_string(i);
        if (!matrix) {
            error.set_error("Null MNA matrix for instance " + index + ".");
            return nullptr;
        }
        bool same_grid = matrix->frequencies.size() == count;
        // Compared with ==, so grids that differ only by rounding are refused.
        for (size_t f = 0; same_grid && f < count; ++f) {
            same_grid = matrix->frequencies[f] == result->frequencies[f];
        }
        if (!same_grid) {
            error.set_error("Instance " + index +
                            " frequencies differ from instance 0; all instances must share a "
                            "grid.");
            return nullptr;
        }
        // Scoped to this instance, so equal local names on different instances stay apart unless
        // the nets joined them.
        std::map<std::string, std::string> node_of;
        for (const auto& [name, terminal] : matrix->terminals) {
            auto it = node_map.find({i, name});
            if (it == node_map.end()) {
                error.set_error("Terminal '" + name + "' of instance " + index +
                                " is missing from the node map.");
                return nullptr;
            }
            node_of[name] = it->second;
            // emplace keeps the first terminal object seen for a node; later instances on it leave
            // it unchanged.
            result->terminals.emplace(it->second, terminal);
        }
        for (const auto& [key, values] : matrix->elements) {
            auto a = node_of.find(key.first);
            auto b = node_of.find(key.second);
            if (a == node_of.end() || b == node_of.end()) {
                error.set_error("Instance " + index + " has a stamp on an unregistered terminal.");
                return nullptr;
            }
            if (values.size() != count) {
                error.set_error("Instance " + index + " MNA element ('" + key.first + "', '" +
                                key.second + "') has " + std::to_string(values.size()) +
                                " values for " + std::to_string(count) + " frequencies.");
                return nullptr;
            }
            auto& target = result->elements[{a->second, b->second}];
            // The first stamp on a node pair starts from zeros; a count of zero leaves nothing to
            // add.
            if (target.empty()) target.assign(count, {0.0, 0.0});
            for (size_t f = 0; f < count; ++f) target[f] += values[f];
        }
    }
    if (!result->terminals.empty()) {
        for (const auto& [alias, canonical] : alias_map) {
            if (!result->terminals.count(canonical)) continue;
            // The current's row holds +1 at the alias and −1 at the canonical node, and both node
            // rows hold the same signs in the current's column, tying the alias voltage to the
            // canonical one.
            const std::string current = std::string(1, separator) + "I" + alias;
            result->terminals.emplace(alias, nullptr);
            result->terminals.emplace(current, nullptr);
            const std::vector<std::complex<double>> plus(count, {1.0, 0.0});
            const std::vector<std::complex<double>> minus(count, {-1.0, 0.0});
            result->elements[{alias, current}] = plus;
            result->elements[{current, alias}] = plus;
            result->elements[{canonical, current}] = minus;
            result->elements[{current, canonical}] = minus;
        }
    }
    // Terminals no element touches are dropped, such as those of model-less instances that nothing
    // stamps.
    std::set<std::string> used;
    for (const auto& [key, values] : result->elements) {
        used.insert(key.first);
        used.insert(key.second);
    }
    std::erase_if(result->terminals, [&](const auto& entry) { return !used.count(entry.first); });
    return result;
}

// Reads the netlist, asks each instance's active lumped model for a stamp, resolves nets into
// nodes, assembles, then gives each boundary node the component's own terminal of that name.
std::shared_ptr<MNAMatrix> assemble_component_mna(const std::shared_ptr<Component>& component,
                                                  const std::vector<double>& frequencies,
                                                  bool show_progress, struct _object* kwargs,
                                                  ErrorHandler& error) {
    if (!component) {
        error.set_error("assemble_component_mna called with a null component.");
        return nullptr;
    }
    Netlist netlist = get_netlist(*component, error, false, true, ConnectivityOptions{}, nullptr);
    if (error.failed()) return nullptr;
    if (!netlist.connections.empty() || !netlist.butt_couplings.empty() ||
        !netlist.virtual_connections.empty()) {
        error.set_error("Component '" + component->name +
                        "' contains physical, butt-coupled, or virtual wave port connections that "
                        "cannot be assembled into one MNA block.");
        return nullptr;
    }
    // An empty frequency list makes this false.
    const bool electrical = std::any_of(frequencies.begin(), frequencies.end(),
                                        [](double f) { return f < 6e12; });
    std::vector<std::shared_ptr<MNAMatrix>> blocks;
    std::vector<std::vector<std::string>> instance_terminals;
    for (size_t i = 0; i < netlist.instances.size(); ++i) {
        const std::shared_ptr<Component>& child = netlist.instances[i].component;
        std::shared_ptr<Model> model = child ? child->get_active_model(electrical) : nullptr;
        std::shared_ptr<MNAMatrix> block;
        if (model) {
            auto* lumped = dynamic_cast<LumpedModel*>(model.get());
            if (!lumped) {
                error.set_error("Reference " + std::to_string(i) +
                                " has no active lumped model for the frequency sweep.");
                return nullptr;
            }
            block = lumped->mna_matrix(child, frequencies, show_progress, kwargs, error);
            if (error.failed()) return nullptr;
            if (!block) {
                error.set_error("Reference " + std::to_string(i) + " produced no MNA matrix.");
                return nullptr;
            }
        } else {
            // A null child or one without an active model gets an empty stamp carrying only its
            // terminals, so nets can still name them. It uses the requested grid, so assembly
            // succeeds only if the lumped stamps kept the requested frequencies.
            block = std::make_shared<MNAMatrix>();
            block->frequencies = frequencies;
            if (child) block->terminals = child->terminals;
        }
        instance_terminals.push_back(block->sorted_terminal_names());
        blocks.push_back(std::move(block));
    }
    NodeMap node_map;
    AliasMap alias_map;
    if (!resolve_netlist_terminals(netlist, instance_terminals, node_map, alias_map, error))
        return nullptr;
    std::shared_ptr<MNAMatrix> result = assemble_mna(blocks, node_map, alias_map, error);
    if (!result) return nullptr;
    // Node names equal boundary names here, aliases included. A node dropped for lack of stamps is
    // skipped, and a name the component has no terminal for gets null.
    for (const auto& [member, node] : node_map) {
        if (member.instance != NetTerminal::boundary) continue;
        auto slot = result->terminals.find(node);
        if (slot == result->terminals.end()) continue;
        auto own = component->terminals.find(member.name);
        slot->second = own == component->terminals.end() ? nullptr : own->second;
    }
    return result;
}

}  // namespace ostra
