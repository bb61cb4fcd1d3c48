#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "circuit/netlist.hpp"
#include "circuit/terminal_matrix.hpp"
#include "core/error_handler.hpp"

struct _object;

namespace ostra {

// A member of a net to be assembled: a terminal of an instance, or (instance all ones) a
// boundary terminal of the circuit. Ordered by instance as unsigned, then name byte-wise.
struct NetTerminal {
    static constexpr uint64_t boundary = ~uint64_t(0);
    uint64_t instance = boundary;
    std::string name;

    friend bool operator==(const NetTerminal&, const NetTerminal&) = default;
    friend bool operator<(const NetTerminal& a, const NetTerminal& b) {
        if (a.instance != b.instance) return a.instance < b.instance;
        return a.name < b.name;
    }
};

using NetTerminalNets = std::vector<std::vector<NetTerminal>>;
// Node name of every instance terminal and of every boundary member. Node names are a boundary
// name, an instance index + 0x1D + a terminal name, or 0x1D + "I" + a boundary name (the branch
// current of a boundary alias).
using NodeMap = std::map<NetTerminal, std::string>;
// Boundary name -> the canonical boundary name of its node.
using AliasMap = std::map<std::string, std::string>;

// Checks the nets against the instance terminal lists and builds the node and alias maps
// (nothing is written on failure).
bool resolve_net_terminals(const NetTerminalNets& nets,
                           const std::vector<std::vector<std::string>>& instance_terminals,
                           NodeMap& node_map, AliasMap& alias_map, ErrorHandler& error);

// The nets, declared nets and named terminals of a netlist, resolved as above.
bool resolve_netlist_terminals(const Netlist& netlist,
                               const std::vector<std::vector<std::string>>& instance_terminals,
                               NodeMap& node_map, AliasMap& alias_map, ErrorHandler& error);

// One MNA stamp over the nodes: the instance stamps added on their nodes, plus an ideal
// zero-volt source for every boundary alias. Null with the error on failure.
std::shared_ptr<MNAMatrix> assemble_mna(const std::vector<std::shared_ptr<MNAMatrix>>& instances,
                                        const NodeMap& node_map, const AliasMap& alias_map,
                                        ErrorHandler& error);

// The stamp of a whole component: the stamps of its instances' active lumped models (electrical
// when any frequency, hertz, is below 6e12) joined along its nets and named terminals. Instances
// without an active model add their terminals only. Components whose ports are joined as waves
// (connections, butt couplings, virtual connections) are refused. `kwargs` goes unread to every
// stamp request. Null with the error on failure.
std::shared_ptr<MNAMatrix> assemble_component_mna(const std::shared_ptr<Component>& component,
                                                  const std::vector<double>& frequencies,
                                                  bool show_progress, struct _object* kwargs,
                                                  ErrorHandler& error);

}  // namespace ostra
