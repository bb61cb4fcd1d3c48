/*
 * Tests mna_to_s, which turns an MNA matrix and a port map into an S matrix, and the
 * LumpedModel::s_matrix path that calls it. stamp registers terminals and frequencies, and
 * conductance adds the usual two-terminal admittance stamp. Each test compares the results with
 * closed-form reflections and transmissions for a small circuit, and port keys come out as the
 * port name followed by @0. A table of bad inputs pins the exact error message for each rejection.
 */
#include <gtest/gtest.h>

#include "circuit/lumped_model.hpp"
#include "circuit/s_matrix.hpp"
#include "component/component.hpp"
#include "technology/port.hpp"
#include "technology/port_spec.hpp"

namespace ostra {
namespace {

using Values = std::vector<std::complex<double>>;
using C = std::complex<double>;

// Registers each terminal with a null value and stores the frequency list; no elements are added.
std::shared_ptr<MNAMatrix> stamp(std::vector<std::string> terminals, std::vector<double> freqs) {
    auto m = std::make_shared<MNAMatrix>();
    for (const auto& t : terminals) m->terminals[t] = nullptr;
    m->frequencies = std::move(freqs);
    return m;
}

// A conductance G between a and b (b may be ground, given as "").
void conductance(MNAMatrix& m, const std::string& a, const std::string& b, C g) {
    // Each list is resized to the frequency count before adding, so every frequency gets the same
    // g and new entries start at zero.
    const size_t f = m.frequencies.size();
    auto add = [&](const std::string& r, const std::string& c, C v) {
        auto& values = m.elements[{r, c}];
        values.resize(f);
        for (auto& x : values) x += v;
    };
    add(a, a, g);
    // With b empty only the (a, a) entry is stamped; "" means ground only inside this helper,
    // while port maps name ground as ground_terminal.
    if (b.empty()) return;
    add(b, b, g);
    add(a, b, -g);
    add(b, a, -g);
}

TEST(LumpedModelTest, OnePortOpenShortAndLoad) {
    PortMap ports{{"P", {"a", ground_terminal, 50}}};
    struct Case {
        C g;
        C s;
    } cases[] = {{0, 1}, {1e12, -1}, {1.0 / 50, 0}, {1.0 / 25, (25.0 - 50) / (25.0 + 50)}};
    for (const Case& c : cases) {
        auto m = stamp({"a"}, {1});
        conductance(*m, "a", "", c.g);
        ErrorHandler error;
        auto s = mna_to_s(m, ports, error);
        ASSERT_TRUE(s) << error.message;
        // The short only approaches −1, so the comparison uses a tolerance.
        EXPECT_LT(std::abs(s->elements[{"P@0", "P@0"}][0] - c.s), 1e-9) << c.g;
    }
}

TEST(LumpedModelTest, FloatingConductanceBetweenPortTerminals) {
    const double g = 0.01, r = 50;
    // The floating terminal has no stamps at all, and the conversion must still succeed.
    auto m = stamp({"a", "b", "floating"}, {1, 2});
    conductance(*m, "a", "b", g);
    ErrorHandler error;
    auto s = mna_to_s(m, {{"P", {"a", "b", r}}}, error);
    ASSERT_TRUE(s) << error.message;
    for (const C& v : s->elements[{"P@0", "P@0"}]) {
        // The port sees a 1/g = 100 Ω load against r = 50 Ω, so S = (1 − 0.5)/(1 + 0.5) = 1/3 at
        // both frequencies.
        EXPECT_LT(std::abs(v - (1 - r * g) / (1 + r * g)), 1e-12);
    }
}

TEST(LumpedModelTest, SeriesImpedanceTwoPort) {
    // Z in series between the two ports: S11 = Z / (Z + 2R), S21 = 2R / (Z + 2R).
    const C z(30, 40);
    const double r = 50;
    auto m = stamp({"a", "b"}, {1});
    // Stamping 1/z between a and b puts z in series; with z = 30+40j and 2R = 100, S11 =
    // (30+40j)/(130+40j).
    conductance(*m, "a", "b", 1.0 / z);
    // Ports inserted in reverse name order: the result follows byte-wise names.
    PortMap ports;
    ports["B"] = {"b", ground_terminal, r};
    ports["A"] = {"a", ground_terminal, r};
    ErrorHandler error;
    auto s = mna_to_s(m, ports, error);
    ASSERT_TRUE(s) << error.message;
    EXPECT_LT(std::abs(s->elements[{"A@0", "A@0"}][0] - z / (z + 2 * r)), 1e-12);
    EXPECT_LT(std::abs(s->elements[{"A@0", "B@0"}][0] - 2 * r / (z + 2 * r)), 1e-12);
    EXPECT_LT(std::abs(s->elements[{"B@0", "A@0"}][0] - 2 * r / (z + 2 * r)), 1e-12);
    EXPECT_EQ(s->port_mode_keys(), (std::vector<std::string>{"A@0", "B@0"}));
}

TEST(LumpedModelTest, UnequalReferencesAndDirectionality) {
    // A voltage-controlled current source from a to b: only the wave from A reaches B.
    auto m = stamp({"a", "b"}, {1});
    conductance(*m, "a", "", 1.0 / 50);
    conductance(*m, "b", "", 1.0 / 75);
    // The one-way term drives current at b from the voltage at a, with one value for the one
    // frequency.
    m->elements[{"b", "a"}] = {0.1};
    ErrorHandler error;
    auto s = mna_to_s(m, {{"A", {"a", ground_terminal, 50}}, {"B", {"b", ground_terminal, 75}}},
                      error);
    ASSERT_TRUE(s) << error.message;
    // V_a = 1 * sqrt(50) (matched), I_b = -0.1 V_a into b, V_b = -0.1 V_a / (2/75).
    C va = std::sqrt(50.0);
    C vb = -0.1 * va / (2.0 / 75);
    // Only (A@0, B@0) carries the transmitted wave and (B@0, A@0) is zero, so the first key names
    // the port the wave enters and the second the port it reaches.
    EXPECT_LT(std::abs(s->elements[{"A@0", "B@0"}][0] - vb / std::sqrt(75.0)), 1e-12);
    EXPECT_LT(std::abs(s->elements[{"B@0", "A@0"}][0]), 1e-12);
}

TEST(LumpedModelTest, NoFrequenciesGivesEmptyValues) {
    auto m = stamp({"a"}, {});
    ErrorHandler error;
    auto s = mna_to_s(m, {{"P", {"a", ground_terminal, 50}}}, error);
    ASSERT_TRUE(s);
    // With no frequencies the element exists but its list is empty.
    EXPECT_TRUE((s->elements[{"P@0", "P@0"}]).empty());
}

TEST(LumpedModelTest, Failures) {
    // good has two terminals and no stamps, so only the port map decides its failures.
    auto good = stamp({"a", "b"}, {1});
    auto unregistered = stamp({"a"}, {1});
    unregistered->elements[{"a", "x"}] = {1};
    auto miscounted = stamp({"a"}, {1, 2});
    miscounted->elements[{"a", "a"}] = {1};
    auto nan = stamp({"a"}, {1});
    // A NaN stamp makes the augmented system singular at the first frequency.
    nan->elements[{"a", "a"}] = {std::numeric_limits<double>::quiet_NaN()};
    const PortMap p{{"P", {"a", ground_terminal, 50}}};
    // Each case breaks one rule: an empty reference name is not a terminal, unlike
    // ground_terminal, and a purely imaginary 50j reference has zero real part.
    struct Case {
        std::shared_ptr<MNAMatrix> mna;
        PortMap ports;
        std::string message;
    } cases[] = {
        {nullptr, p, "MNA matrix is null."},
        {good, {}, "Port map is empty. Must specify terminal-to-port mapping."},
        {stamp({}, {1}), p, "MNA matrix has no terminals."},
        {unregistered, p, "MNA matrix has a stamp on an unregistered terminal ('a', 'x')."},
        {miscounted, p, "MNA matrix MNA element ('a', 'a') has 1 values for 2 frequencies."},
        {good, {{"P", {"c", ground_terminal, 50}}},
         "Port 'P' references signal terminal 'c' which does not exist in the MNA matrix. "
         "Available terminals: 'a', 'b'"},
        {good, {{"P", {"a", "", 50}}},
         "Port 'P' references reference terminal '' which does not exist in the MNA matrix. "
         "Available terminals: 'a', 'b'"},
        {good, {{"P", {"a", ground_terminal, C(0, 50)}}},
         "Reference impedance for port 'P' must have a positive real part."},
        {nan, p,
         "Singular augmented MNA matrix at frequency index 0. Check stamp consistency and port "
         "reference definitions."},
    };
    // The conversion returns null and the message must match exactly, including the list of
    // available terminals.
    for (const Case& c : cases) {
        ErrorHandler error;
        EXPECT_FALSE(mna_to_s(c.mna, c.ports, error)) << c.message;
        EXPECT_EQ(error.message, c.message);
    }
}

// Minimal lumped model whose stamp is conductance g from a to ground; the serialisation overrides
// are stubs, and fail makes mna_matrix set an error and return null.
class ResistorModel : public LumpedModel {
  public:
    double g = 0.02;
    bool fail = false;
    std::shared_ptr<Model> copy(bool, DeepCopyMemo&) override { return nullptr; }
    bool equals(const std::shared_ptr<Model>&, ErrorHandler&) override { return false; }
    bool write_payload(std::ostream&, VtzStream&, ErrorHandler&) override { return true; }
    std::shared_ptr<Model> read_payload(VtzStream&, ErrorHandler&) override { return nullptr; }
    bool write_json_fields(nlohmann::json&, Store&, ErrorHandler&) override { return true; }
    std::shared_ptr<Model> read_json_fields(const nlohmann::json&, Store&,
                                            ErrorHandler&) override {
        return nullptr;
    }
    std::shared_ptr<MNAMatrix> mna_matrix(const std::shared_ptr<Component>&,
                                          const std::vector<double>& frequencies, bool,
                                          struct _object*, ErrorHandler& error) override {
        if (fail) {
            error.set_error("stamp failed");
            return nullptr;
        }
        // Uses the requested frequencies, so the stamp always matches the frequency count.
        auto m = stamp({"a"}, frequencies);
        conductance(*m, "a", "", g);
        return m;
    }
};

TEST(LumpedModelTest, SMatrixAttachesComponentPorts) {
    auto component = std::make_shared<Component>("c", nullptr);
    auto spec = std::make_shared<PortSpec>("wg", 50000, Vector2i{0, 10000});
    component->ports["E0"] = std::make_shared<Port>(Vector2i{0, 0}, 0, spec, false, 0.0, false);
    ResistorModel model;
    // Both E0 and E1 map to terminal a, while the component defines only E0.
    model.port_map = {{"E0", {"a", ground_terminal, 50}}, {"E1", {"a", ground_terminal, 50}}};
    EXPECT_EQ(model.display_name(), "LumpedModel");
    EXPECT_TRUE(model.describes_terminals());
    ErrorHandler error;
    auto s = model.s_matrix(component, {1e9, 2e9}, false, nullptr, error);
    ASSERT_TRUE(s) << error.message;
    EXPECT_EQ(s->frequencies.size(), 2u);
    // The S matrix shares the component's Port object for E0 and holds null for E1, which the
    // component lacks.
    EXPECT_EQ(s->ports["E0"], component->ports["E0"]);
    EXPECT_EQ(s->ports["E1"], nullptr);

    ErrorHandler null_component;
    // A null component, a failed stamp and an empty port map each give null; the stamp's own
    // message passes through unchanged.
    EXPECT_FALSE(model.s_matrix(nullptr, {1}, false, nullptr, null_component));
    EXPECT_EQ(null_component.message, "LumpedModel::s_matrix called with null component.");
    model.fail = true;
    ErrorHandler failed;
    EXPECT_FALSE(model.s_matrix(component, {1}, false, nullptr, failed));
    EXPECT_EQ(failed.message, "stamp failed");
    model.port_map.clear();
    ErrorHandler empty;
    EXPECT_FALSE(model.s_matrix(component, {1}, false, nullptr, empty));
    EXPECT_EQ(empty.message, "LumpedModel port_map is empty. Must specify terminal-to-port mapping.");
}

}  // namespace
}  // namespace ostra
