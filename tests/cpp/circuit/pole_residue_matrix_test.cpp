/*
 * Tests PoleResidueMatrix evaluation, text forms, copy, move and equality, and its binary record
 * and JSON encodings. sample_model is the shared input. It has a conjugate pole pair, residues
 * holding 1e-300 and -0.0 so that only exact encodings survive, a delay on a key with no residues,
 * and a null port. The encoding tests write through a Store and read back, then compare with
 * pole_residue_matrices_equal and with direct residue equality.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "../technology/round_trip.hpp"
#include "circuit/pole_residue_matrix.hpp"
#include "circuit/s_matrix.hpp"
#include "core/codec/records.hpp"
#include "core/properties.hpp"
#include "technology/port.hpp"
#include "technology/port_spec.hpp"

namespace ostra {
namespace {

using namespace technology_test;
using C = std::complex<double>;

// Uses a local ErrorHandler, so the caller never sees write errors.
nlohmann::json model_json(const std::shared_ptr<PoleResidueMatrix>& m) {
    ErrorHandler error;
    Store store(error);
    nlohmann::json out;
    pole_residue_matrix_to_json(out, store, m, error);
    return out;
}

// The Store reports into the caller's error handler, so read failures reach error.message.
std::shared_ptr<PoleResidueMatrix> model_from(const nlohmann::json& json, ErrorHandler& error) {
    Store store(error);
    return pole_residue_matrix_from_json(store, json, error);
}

std::shared_ptr<PoleResidueMatrix> sample_model() {
    auto m = std::make_shared<PoleResidueMatrix>();
    m->poles = {{-1.5, 2.0}, {-1.5, -2.0}};
    // The imaginary part 1e-300 and the -0.0 on the next line only survive a bit-exact round trip.
    m->residues[{"A@0", "B@0"}] = {{0.3, 0.1}, {0.3, -0.1}, {0.01, 1e-300}};
    m->residues[{"B@0", "B@0"}] = {{-0.0, 2}, {0, -2}, {0.5, 0}};
    m->delays[{"A@0", "B@0"}] = 1.25e-12;
    // This delay belongs to a key with no residues.
    m->delays[{"X", "Y"}] = 3e-12;
    auto spec = std::make_shared<PortSpec>("wg", 50000, Vector2i{0, 10000});
    m->ports["A"] = std::make_shared<Port>(Vector2i{100, 0}, 0, spec, false, 90.0, false);
    // A null port entry is kept, and it must stay null after encoding.
    m->ports["B"] = nullptr;
    m->frequency_scaling = 2 * 3.141592653589793;
    return m;
}

TEST(PoleResidueMatrixTest, OnePoleEvaluatesToLorentzian) {
    PoleResidueMatrix m;
    const double a = 3.0, h = 2 * 3.141592653589793;
    m.poles = {-a};
    m.residues[{"P0", "P0"}] = {2 * a, 0};
    m.frequency_scaling = h;
    auto s = m.evaluate({0.0, 1.0, -2.5});
    ASSERT_EQ(s->elements.size(), 1u);
    const auto& v = s->elements.at({"P0", "P0"});
    for (size_t k = 0; k < 3; ++k) {
        const double f = s->frequencies[k];
        // Evaluation uses s = -i * h * f, so 2a / (s + a) = 2a / (a - i h f), which gives 2 at f =
        // 0. Negative frequencies are accepted.
        const C expected = 2 * a / C(a, -h * f);
        EXPECT_NEAR(std::abs(v[k] - expected), 0.0, 1e-14) << f;
    }
}

TEST(PoleResidueMatrixTest, DelaysConstantsAndKeysWithoutResidues) {
    auto m = sample_model();
    m->poles.clear();
    m->residues = {{{"A@0", "B@0"}, {{0.5, 0.25}}}};
    // With no poles each element is just its constant times the delay phase.
    auto s = m->evaluate({0.0, 2e11});
    ASSERT_EQ(s->elements.size(), 1u);  // the delay of ("X", "Y") makes no element
    const auto& v = s->elements.at({"A@0", "B@0"});
    EXPECT_EQ(v[0], C(0.5, 0.25));
    // theta = 2 * pi * 1.25e-12 * 2e11 = pi / 2, so 0.5+0.25i rotates to -0.25+0.5i.
    const double theta = 2 * 1.25e-12 * 3.141592653589793 * 2e11;
    EXPECT_NEAR(std::abs(v[1] - C(0.5, 0.25) * C(std::cos(theta), std::sin(theta))), 0, 1e-15);
    EXPECT_EQ(s->ports.size(), 2u);
    // Ports are passed to the S matrix by pointer.
    EXPECT_EQ(s->ports.at("A"), m->ports.at("A"));
    // An empty frequency list still gives one empty vector for each residue key.
    EXPECT_TRUE(m->evaluate({})->elements.at({"A@0", "B@0"}).empty());
}

TEST(PoleResidueMatrixTest, FrequencyOnPoleGivesNonFiniteValue) {
    PoleResidueMatrix m;
    // The pole at -i with h = 1 sits exactly at s = -i * 1 * 1, so the division is non-finite.
    m.poles = {{0.0, -1.0}};
    m.residues[{"P", "P"}] = {1, 0};
    m.frequency_scaling = 1.0;
    auto s = m.evaluate({1.0});
    EXPECT_FALSE(std::isfinite(std::abs(s->elements.at({"P", "P"})[0])));
}

TEST(PoleResidueMatrixTest, TextForms) {
    PoleResidueMatrix empty;
    empty.frequency_scaling = 2 * 3.141592653589793;
    // frequency_scaling is printed with six significant digits, as 6.28319.
    EXPECT_EQ(empty.to_string(true),
              "PoleResidueMatrix(poles=[], residues={}, frequency_scaling=6.28319, ports={}, "
              "delays={})");
    auto m = sample_model();
    // The short form counts poles and port entries, and the null port B counts too.
    EXPECT_EQ(m->to_string(false), "Pole-residue matrix with 2 poles and 2 ports");
    m->residues = {{{"B@0", "B@0"}, {{0, 2}, {1, -2}, {0.5, 0}}}};
    m->delays.erase({"X", "Y"});
    m->ports.erase("A");
    // Complex values print in Python style: a zero real part gives 2j, and a zero imaginary part
    // still prints as +0j.
    EXPECT_EQ(m->to_string(true),
              "PoleResidueMatrix(poles=[-1.5+2j, -1.5-2j], residues={('B@0', 'B@0'): [2j, 1-2j, "
              "0.5+0j]}, frequency_scaling=6.28319, ports={'B': None}, delays={('A@0', 'B@0'): "
              "1.25e-12})");
}

TEST(PoleResidueMatrixTest, CopyAndMoveAndEquality) {
    auto m = sample_model();
    m->properties = std::make_shared<Properties>();
    PoleResidueMatrix copy(*m);
    EXPECT_TRUE(pole_residue_matrices_equal(copy, *m));
    // Copies share port pointers but get their own Properties object.
    EXPECT_EQ(copy.ports.at("A"), m->ports.at("A"));
    EXPECT_NE(copy.properties, m->properties);

    PoleResidueMatrix other(*m);
    other.delays[{"A@0", "B@0"}] = 2e-12;
    EXPECT_FALSE(pole_residue_matrices_equal(other, *m));
    other = PoleResidueMatrix(*m);
    other.residues.begin()->second[2] = C(0.01, 0);
    EXPECT_FALSE(pole_residue_matrices_equal(other, *m));
    other = PoleResidueMatrix(*m);
    other.frequency_scaling = std::nan("");
    // A NaN frequency_scaling makes even an exact copy compare unequal, because equality compares
    // values.
    EXPECT_FALSE(pole_residue_matrices_equal(PoleResidueMatrix(other), other));

    PoleResidueMatrix target;
    target = std::move(copy);
    EXPECT_TRUE(pole_residue_matrices_equal(target, *m));
    // The moved-from matrix is left with all four containers empty.
    EXPECT_TRUE(copy.residues.empty() && copy.poles.empty() && copy.ports.empty() &&
                copy.delays.empty());
}

TEST(PoleResidueRecordTest, RecordRoundTripIsBitExact) {
    auto m = sample_model();
    ErrorHandler error;
    auto back = vtz_round_trip<PoleResidueMatrix>(m, error);
    ASSERT_TRUE(back) << error.message;
    EXPECT_TRUE(pole_residue_matrices_equal(*back, *m));
    EXPECT_EQ(back->residues, m->residues);
    // The sign of -0.0 must survive the record.
    EXPECT_TRUE(std::signbit(back->residues.at({"B@0", "B@0"})[0].real()));
    EXPECT_EQ(back->ports.at("B"), nullptr);
    EXPECT_EQ(back->ports.at("A")->to_string(true), m->ports.at("A")->to_string(true));
}

TEST(PoleResidueRecordTest, HostileCountsAreRefused) {
    // Tag, no Properties, one pole, then a residue count far beyond the bytes left.
    std::string record{'\x1c', '\0', '\x01'};
    record.append(16, '\0');
    record += std::string{'\xf0', '\xff', '\xff', '\xff', '\x0f'};
    int64_t location = 0;
    std::string bytes = vtz_with_record(record, 0, location);
    ErrorHandler error;
    // Each record claims more entries than its bytes can hold, so reading must return null and
    // mark the handler failed.
    EXPECT_FALSE(read_vtz<PoleResidueMatrix>(bytes, location, error));
    EXPECT_TRUE(error.failed());

    std::string huge_poles{'\x1c', '\0', '\xfe', '\xff', '\xff', '\xff', '\xff', '\xff', '\xff', '\x7f'};
    bytes = vtz_with_record(huge_poles, 0, location);
    ErrorHandler pole_error;
    EXPECT_FALSE(read_vtz<PoleResidueMatrix>(bytes, location, pole_error));
    EXPECT_TRUE(pole_error.failed());
}

TEST(PoleResidueRecordTest, StreamsUpToVersionFiveHaveNoDelaySection) {
    // No poles, one element ("a", "b") with the constant 1.5, then no ports and h = 2.
    std::string record{'\x1c', '\0', '\0', '\x01', '\x01', 'a', '\x01', 'b'};
    auto append_double = [&record](double v) {
        char bytes[8];
        std::memcpy(bytes, &v, 8);
        record.append(bytes, 8);
    };
    append_double(1.5);
    append_double(0.0);
    record += std::string{'\0', '\0'};
    append_double(2.0);
    int64_t location = 0;
    const std::string bytes = vtz_with_record(record, 0, location);
    ErrorHandler error;
    VtzStream stream(memory(bytes), VtzStream::read_mode, error);
    // Version 5 makes the reader expect the layout without delays, so the record ends right after
    // h.
    stream.version = 5;
    auto m = read_object<PoleResidueMatrix>(stream, static_cast<uint64_t>(location), true, "Object",
                                            error);
    ASSERT_TRUE(m) << error.message;
    EXPECT_TRUE(m->delays.empty());
    EXPECT_EQ(m->residues.at({"a", "b"}), std::vector<C>{C(1.5, 0)});
    EXPECT_EQ(m->frequency_scaling, 2.0);
}

TEST(PoleResidueJsonTest, MemberOrderAndRoundTrip) {
    auto m = sample_model();
    nlohmann::json json = model_json(m);
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    // The members come out sorted by key, as nlohmann::json's default object orders them.
    EXPECT_EQ(keys, (std::vector<std::string>{"delays", "frequency_scaling", "poles", "ports",
                                              "properties", "residues", "type", "type_version"}));
    EXPECT_EQ(json["type"], 28);
    // Ports and delays are stored as arrays of [key, value] pairs, and a null port becomes JSON
    // null.
    EXPECT_EQ(json["ports"][1], nlohmann::json({"B", nullptr}));
    EXPECT_EQ(json["delays"][0], nlohmann::json::parse(R"([["A@0", "B@0"], 1.25e-12])"));
    ErrorHandler error;
    auto back = model_from(model_json(m), error);
    ASSERT_TRUE(back) << error.message;
    EXPECT_TRUE(pole_residue_matrices_equal(*back, *m));
    EXPECT_EQ(back->residues, m->residues);

    // A residue may be given as a [real, imaginary] pair. Entries past the second in a key array
    // are ignored.
    json["residues"][0][1][0] = {1, 0};
    json["residues"][0][0] = {"A@0", "B@0", "ignored"};
    back = model_from(json, error);
    ASSERT_TRUE(back);
    EXPECT_EQ((back->residues.at({"A@0", "B@0"})[0]), C(1, 0));
}

TEST(PoleResidueJsonTest, RefusedDocuments) {
    nlohmann::json json = model_json(sample_model());
    struct Case {
        nlohmann::json type;
        const char* message;
    } cases[] = {{27, "Expected type 'PoleResidueMatrix', found 'SMatrix'."},
                 {284, "Expected type 'PoleResidueMatrix', found ''."}};
    for (const Case& c : cases) {
        json["type"] = c.type;
        ErrorHandler error;
        EXPECT_FALSE(model_from(json, error));
        EXPECT_EQ(error.message, c.message);
    }
    json["type"] = 28;
    json["residues"][1][1].erase(0);
    ErrorHandler error;
    EXPECT_FALSE(model_from(json, error));
    // A residue list whose length differs from the pole count plus one is refused with an error
    // message.
    EXPECT_EQ(error.message, "residues['B@0', 'B@0'] has length 2, but 3 expected.");
    json["residues"][1][1][0] = {"x", 0};
    // A non-numeric residue entry throws a nlohmann::json exception rather than setting the error.
    EXPECT_THROW(model_from(json, error), nlohmann::json::exception);
}

}  // namespace
}  // namespace ostra
