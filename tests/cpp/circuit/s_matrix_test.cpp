/*
 * Tests how SMatrix lists and parses port-mode keys, prints itself and copies. A port with a spec
 * takes its mode count from the spec. A port mapped to nullptr takes its mode count from the
 * highest mode found in the element keys, or one mode if none is found. Keys are sorted byte-wise,
 * and copies share port objects while owning their own element vectors.
 */
#include <gtest/gtest.h>

#include "circuit/s_matrix.hpp"
#include "technology/port.hpp"
#include "technology/port_spec.hpp"

namespace ostra {
namespace {

using Keys = std::vector<std::string>;

// Builds a port whose spec sets num_modes, so modes come from the spec rather than from the
// element keys.
std::shared_ptr<Port> port_with_modes(uint32_t modes) {
    auto spec = std::make_shared<PortSpec>("wg", 50000, Vector2i{0, 10000});
    spec->num_modes = modes;
    return std::make_shared<Port>(Vector2i{0, 0}, 0, spec, false, 0.0, false);
}

TEST(SMatrixTest, PortModeKeysFollowSpecsAndElementKeys) {
    SMatrix m;
    m.ports["A"] = port_with_modes(2);
    m.ports["B"] = nullptr;
    m.ports["C"] = nullptr;
    m.ports["D"] = nullptr;
    m.elements[{"A@0", "B@3"}] = {};
    m.elements[{"D", "D"}] = {};
    // A gives two modes from its spec. B gives four modes because B@3 appears in a key. C gives
    // one default mode. D appears bare because its key has no mode suffix.
    EXPECT_EQ(m.port_mode_keys(), (Keys{"A@0", "A@1", "B@0", "B@1", "B@2", "B@3", "C@0", "D"}));
}

TEST(SMatrixTest, PortModeKeysSortByteWise) {
    SMatrix m;
    m.ports["P"] = port_with_modes(12);
    m.ports["P0"] = nullptr;
    m.ports["P0a"] = nullptr;
    Keys keys = m.port_mode_keys();
    // The order is byte-wise: '0' comes before '@', so "P0…" sorts ahead of "P@…". For the same
    // reason, "P@10" comes before "P@9", which ends the list.
    EXPECT_EQ(Keys(keys.begin(), keys.begin() + 4), (Keys{"P0@0", "P0a@0", "P@0", "P@1"}));
    EXPECT_EQ(keys[4], "P@10");
    EXPECT_EQ(keys.back(), "P@9");
}

TEST(SMatrixTest, HugeModeIndexOfNamedPortIsBounded) {
    SMatrix m;
    m.ports["B"] = nullptr;
    m.elements[{"B@99999999999", "B@0"}] = {};
    // The absurd mode index is capped, giving 65536 keys instead of a huge allocation.
    EXPECT_EQ(m.port_mode_keys().size(), 65536u);
}

TEST(SMatrixTest, ParsePortModeKey) {
    struct Case {
        const char* key;
        const char* name;
        int64_t mode;
    } cases[] = {{"P0@1", "P0", 1},   {"@1", "@1", -1},  {"P@", "P@", -1}, {"P@x", "P@x", -1},
                 {"a@b@12", "a@b", 12}, {"P@1@", "P@1@", -1}, {"x@@3", "x@", 3}};
    for (const Case& c : cases) {
        PortModeKey k = parse_port_mode_key(c.key);
        EXPECT_EQ(k.name, c.name) << c.key;
        EXPECT_EQ(k.mode, c.mode) << c.key;
    }
}

TEST(SMatrixTest, TextForms) {
    SMatrix m;
    EXPECT_EQ(m.to_string(true), "SMatrix(frequencies=[], elements={}, ports={})");
    EXPECT_EQ(m.to_string(false), "S matrix with 0 ports");
    m.ports["A"] = nullptr;
    m.frequencies = {1};
    m.elements[{"A@0", "A@0"}] = {{0.5, -1}};
    EXPECT_EQ(m.to_string(true),
              "SMatrix(frequencies=[1], elements={('A@0', 'A@0'): [0.5-1j]}, ports={'A': None})");
    EXPECT_EQ(m.to_string(false), "S matrix with 1 ports");
}

TEST(SMatrixTest, CopySharesPortsButNotElements) {
    auto source = std::make_shared<SMatrix>();
    source->ports["A"] = port_with_modes(1);
    source->frequencies = {1, 2};
    source->elements[{"A@0", "A@0"}] = {{1, 0}, {0, 1}};
    auto copy = make_smatrix_copy(*source);
    // The copy shares port pointers. Writing to its elements must leave the source's values alone,
    // and the copy gets its own key.
    EXPECT_EQ(copy->ports["A"], source->ports["A"]);
    copy->elements[{"A@0", "A@0"}][0] = 3;
    EXPECT_EQ((source->elements[{"A@0", "A@0"}][0]), std::complex<double>(1, 0));
    EXPECT_NE(copy->key(), source->key());
}

}  // namespace
}  // namespace ostra
