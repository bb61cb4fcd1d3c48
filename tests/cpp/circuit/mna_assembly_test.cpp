/*
 * Tests how nets of instance terminals are resolved into named circuit nodes, and how per-instance
 * MNA stamps are summed into one matrix. resolve_net_terminals fills a NodeMap and an AliasMap
 * from the nets and from per-instance terminal lists. assemble_mna takes those two maps together
 * with one matrix per instance, so every assembly test resolves first. Terminals in no net get
 * node names that join the instance index and the terminal name with the gs character. Failures
 * leave a message in the ErrorHandler, which the tests compare word for word.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "circuit/mna_assembly.hpp"
#include "circuit/netlist.hpp"
#include "core/error_handler.hpp"

namespace ostra {
namespace {

// Instance index that marks a net member as a boundary terminal of the circuit rather than a
// terminal of an instance.
constexpr uint64_t boundary = NetTerminal::boundary;
// One-character separator that node names put between the instance index and the terminal name,
// e.g. "0" + gs + "a" for terminal a of instance 0.
const std::string gs(1, '\x1d');

using Lists = std::vector<std::vector<std::string>>;

TEST(MnaAssemblyTest, NodeNamesOfNets) {
    struct Case {
        const char* name;
        NetTerminalNets nets;
        Lists lists;
        NodeMap nodes;
        AliasMap aliases;
    };
    // In the first case the first member names the node, so all three terminals map to "0" + gs +
    // "a". In the second, a boundary member's name wins over instance names. With two boundary
    // names the node takes "A" and "B" is recorded as its alias. With no nets, each terminal gets
    // its own node.
    const std::vector<Case> cases = {
        {"instance terminals only",
         {{{0, "a"}, {1, "b"}, {2, "c"}}},
         {{"a"}, {"b"}, {"c"}},
         {{{0, "a"}, "0" + gs + "a"}, {{1, "b"}, "0" + gs + "a"}, {{2, "c"}, "0" + gs + "a"}},
         {}},
        {"boundary names the node",
         {{{1, "p"}, {boundary, "out"}}},
         {{"q"}, {"p"}},
         {{{0, "q"}, "0" + gs + "q"}, {{1, "p"}, "out"}, {{boundary, "out"}, "out"}},
         {}},
        {"two boundary names",
         {{{0, "x"}, {boundary, "B"}, {boundary, "A"}}},
         {{"x"}},
         {{{0, "x"}, "A"}, {{boundary, "A"}, "A"}, {{boundary, "B"}, "B"}},
         {{"B", "A"}}},
        {"no nets", {}, {{"a", "b"}}, {{{0, "a"}, "0" + gs + "a"}, {{0, "b"}, "0" + gs + "b"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeMap nodes;
        AliasMap aliases;
        ErrorHandler error;
        ASSERT_TRUE(resolve_net_terminals(c.nets, c.lists, nodes, aliases, error)) << error.message;
        EXPECT_EQ(nodes, c.nodes);
        EXPECT_EQ(aliases, c.aliases);
    }
}

TEST(MnaAssemblyTest, ResolutionRefusesBadMembers) {
    struct Case {
        NetTerminalNets nets;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{{{3, "a"}, {0, "a"}}}, "A net refers to an invalid instance."},
        {{{{0, "z"}, {0, "a"}}},
         "A net references terminal 'z' on reference 0, which has no such terminal."},
        {{{{0, "a"}, {boundary, "b" + gs}}},
         "A boundary terminal name may not contain the group separator control character "
         "(\\x1d)."},
    };
    for (const Case& c : cases) {
        NodeMap nodes;
        AliasMap aliases;
        ErrorHandler error;
        // Every case resolves against a single instance whose only terminal is "a", so index 3 is
        // out of range and "z" is unknown.
        EXPECT_FALSE(resolve_net_terminals(c.nets, {{"a"}}, nodes, aliases, error));
        EXPECT_EQ(error.message, c.message);
        // A failed resolution must leave the node map empty.
        EXPECT_TRUE(nodes.empty());
    }
}

// One-frequency matrix that stamps a conductance g between a and b: +g on both diagonal entries
// and -g on both cross entries.
std::shared_ptr<MNAMatrix> conductance(const std::string& a, const std::string& b, double g) {
    auto m = std::make_shared<MNAMatrix>();
    m->frequencies = {1e9};
    m->terminals = {{a, nullptr}, {b, nullptr}};
    m->elements[{a, a}] = {g};
    m->elements[{b, b}] = {g};
    m->elements[{a, b}] = {-g};
    m->elements[{b, a}] = {-g};
    return m;
}

TEST(MnaAssemblyTest, StampsAddOnSharedNodesAndAliasesGetSources) {
    NodeMap nodes;
    AliasMap aliases;
    ErrorHandler error;
    // Both instances' "n" terminals share a net with boundary names B and A, so they meet at node
    // "A" with alias "B"; their "g" terminals stay apart.
    ASSERT_TRUE(resolve_net_terminals({{{0, "n"}, {1, "n"}, {boundary, "B"}, {boundary, "A"}}},
                                      {{"n", "g"}, {"n", "g"}}, nodes, aliases, error));
    auto result =
        assemble_mna({conductance("n", "g", 1.0), conductance("n", "g", 2.0)}, nodes, aliases,
                     error);
    ASSERT_TRUE(result) << error.message;
    const std::string current = gs + "IB";
    std::vector<std::string> names;
    for (const auto& [name, terminal] : result->terminals) names.push_back(name);
    // Names come back in byte order, where the gs-prefixed source current sorts before digits and
    // letters.
    EXPECT_EQ(names, (std::vector<std::string>{current, "0" + gs + "g", "1" + gs + "g", "A", "B"}));
    // Stamps add at the shared node: 1.0 + 2.0 = 3.0.
    EXPECT_EQ(result->elements.at({"A", "A"})[0], std::complex<double>(3.0, 0.0));
    // The alias gets a source whose current variable couples B's row and A's column, tying B to A.
    EXPECT_EQ(result->elements.at({"B", current})[0], std::complex<double>(1.0, 0.0));
    EXPECT_EQ(result->elements.at({current, "A"})[0], std::complex<double>(-1.0, 0.0));
}

TEST(MnaAssemblyTest, FrequencyGridsMustAgree) {
    auto first = conductance("a", "b", 1.0);
    auto second = conductance("a", "b", 1.0);
    // One ulp away from the first grid, so grids must match exactly rather than within a
    // tolerance.
    second->frequencies = {std::nextafter(1e9, 2e9)};
    NodeMap nodes;
    AliasMap aliases;
    ErrorHandler error;
    // With no nets every terminal gets its own node, so only the frequency check can fail.
    ASSERT_TRUE(resolve_net_terminals({}, {{"a", "b"}, {"a", "b"}}, nodes, aliases, error));
    EXPECT_FALSE(assemble_mna({first, second}, nodes, aliases, error));
    EXPECT_EQ(error.message,
              "Instance 1 frequencies differ from instance 0; all instances must share a grid.");
    ErrorHandler none;
    EXPECT_FALSE(assemble_mna({}, nodes, aliases, none));
    EXPECT_EQ(none.message, "Cannot assemble an MNA matrix from zero instances.");
}

TEST(MnaAssemblyTest, NetlistTerminalsBecomeBoundaryNets) {
    Netlist netlist;
    netlist.instances.resize(2, Reference(nullptr, Vector2i(0, 0), 0.0, 1.0, false));
    // Instance 0's terminal t is exported as OUT, which becomes a boundary member of its net.
    netlist.terminals[{0, "t", "", false}] = "OUT";
    // The member whose last field is true names p, which is not in instance 1's list, yet
    // resolution succeeds, so such members are not checked against the lists.
    netlist.nets = {{{0, "t", "", false}, {1, "t", "", false}, {1, "p", "E0", true}}};
    NodeMap nodes;
    AliasMap aliases;
    ErrorHandler error;
    ASSERT_TRUE(resolve_netlist_terminals(netlist, {{"t"}, {"t"}}, nodes, aliases, error))
        << error.message;
    // Instance 1's t shares a net with instance 0's t, so its node takes the boundary name.
    EXPECT_EQ(nodes.at({1, "t"}), "OUT");
    // Virtual nets are resolved as well, and a member with an empty terminal name is refused.
    netlist.virtual_nets = {{{0, "", "", false}, {1, "t", "", false}}};
    ErrorHandler refused;
    EXPECT_FALSE(resolve_netlist_terminals(netlist, {{"t"}, {"t"}}, nodes, aliases, refused));
    EXPECT_EQ(refused.message, "A net contains an empty terminal name.");
}

}  // namespace
}  // namespace ostra
