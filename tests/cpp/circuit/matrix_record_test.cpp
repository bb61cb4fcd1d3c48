/*
 * Tests binary (vtz) and JSON records for SMatrix and for the terminal matrices YMatrix, ZMatrix
 * and MNAMatrix. Round trips must give back identical frequencies and elements, including signed
 * zeros, and must keep port sharing. Records of the wrong type, malformed values and a handcrafted
 * record with a huge count must be refused.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../technology/round_trip.hpp"
#include "circuit/s_matrix.hpp"
#include "circuit/terminal_matrix.hpp"
#include "core/codec/records.hpp"
#include "core/properties.hpp"
#include "technology/port.hpp"
#include "technology/port_spec.hpp"

namespace ostra {
namespace {

using namespace technology_test;

// B has a null port, and the values include a negative frequency, a negative zero and 1e-300, so
// the round trip must keep exact bits and signs.
std::shared_ptr<SMatrix> sample_s_matrix() {
    auto m = std::make_shared<SMatrix>();
    auto spec = std::make_shared<PortSpec>("wg", 50000, Vector2i{0, 10000});
    m->ports["A"] = std::make_shared<Port>(Vector2i{100, 0}, 0, spec, false, 90.0, false);
    m->ports["B"] = nullptr;
    m->frequencies = {1e9, -0.5, 0.1};
    m->elements[{"A@0", "B@0"}] = {{1, 2}, {0.1, -0.3}, {-0.0, 1e-300}};
    m->elements[{"B@0", "B@0"}] = {{0, 0}, {3, 4}, {5, 6}};
    return m;
}

TEST(SMatrixRecordTest, RecordRoundTripIsBitExactAndSharesPorts) {
    auto m = sample_s_matrix();
    // C points at the same Port object as A.
    m->ports["C"] = m->ports["A"];
    ErrorHandler error;
    auto back = vtz_round_trip<SMatrix>(m, error);
    ASSERT_TRUE(back) << error.message;
    EXPECT_EQ(back->frequencies, m->frequencies);
    EXPECT_EQ(back->elements, m->elements);
    EXPECT_EQ(std::signbit(back->elements[{"A@0", "B@0"}][2].real()), true);
    ASSERT_TRUE(back->ports["A"]);
    // After reading, A and C are again one shared object rather than two copies.
    EXPECT_EQ(back->ports["A"], back->ports["C"]);
    EXPECT_EQ(back->ports["B"], nullptr);
    EXPECT_EQ(back->ports["A"]->to_string(true), m->ports["A"]->to_string(true));
}

TEST(SMatrixRecordTest, ZeroFrequenciesAndProperties) {
    auto m = std::make_shared<SMatrix>();
    // No frequencies, and one element with an empty value list.
    m->elements[{"P@0", "P@0"}] = {};
    m->ports["P"] = nullptr;
    ErrorHandler error;
    auto back = vtz_round_trip<SMatrix>(m, error);
    ASSERT_TRUE(back) << error.message;
    EXPECT_EQ(back->elements, m->elements);
    auto json_back = json_round_trip<SMatrix>(m, error);
    ASSERT_TRUE(json_back) << error.message;
    EXPECT_EQ(json_back->elements, m->elements);
}

TEST(SMatrixRecordTest, JsonRoundTripAndForms) {
    auto m = sample_s_matrix();
    nlohmann::json json = json_of<SMatrix>(m);
    EXPECT_EQ(json["type"], 27);
    EXPECT_EQ(json["type_version"], "0.0");
    // No properties were set, and the field reads null.
    EXPECT_TRUE(json["properties"].is_null());
    // Ports are written as [name, value] pairs in name order, so B is second and its null port is
    // JSON null.
    EXPECT_EQ(json["ports"][1], nlohmann::json({"B", nullptr}));
    ErrorHandler error;
    auto back = from_json_value<SMatrix>(json, error);
    ASSERT_TRUE(back) << error.message;
    EXPECT_EQ(back->elements, m->elements);
    EXPECT_EQ(back->ports["A"]->to_string(true), m->ports["A"]->to_string(true));

    // Replaces the first value of the first element with a [1, 0] pair, which reads back as 1+0j.
    json["elements"][0][1][0] = {1, 0};
    back = from_json_value<SMatrix>(json, error);
    EXPECT_EQ((back->elements[{"A@0", "B@0"}][0]), std::complex<double>(1, 0));
}

TEST(SMatrixRecordTest, JsonOfAnotherTypeIsRefused) {
    nlohmann::json json = json_of<SMatrix>(sample_s_matrix());
    // Type 26 is reported by name as Component, while 200 has no name and shows as empty quotes.
    for (auto [type, name] : {std::pair<int, const char*>{26, "Component"}, {200, ""}}) {
        json["type"] = type;
        ErrorHandler error;
        EXPECT_FALSE(from_json_value<SMatrix>(json, error));
        EXPECT_EQ(error.message, std::string("Expected type 'SMatrix', found '") + name + "'.");
    }
    json["type"] = 27;
    // A string where a number belongs raises a nlohmann exception instead of an ErrorHandler
    // message.
    json["elements"][0][1][0] = {"x", 0};
    ErrorHandler error;
    EXPECT_THROW(from_json_value<SMatrix>(json, error), nlohmann::json::exception);
}

TEST(SMatrixRecordTest, TruncatedRecordIsRefused) {
    auto m = sample_s_matrix();
    m->ports.erase("A");
    ErrorHandler error;
    int64_t location = 0;
    std::string bytes = write_vtz<SMatrix>(m, location, error);
    // A huge element count right after the frequencies.
    std::string record{'\x1b', '\0', '\0', '\x00', '\xf0', '\xff', '\xff', '\xff', '\x0f'};
    // Wraps the handcrafted record in a stream; reading it must fail and set the handler's error.
    std::string hostile = vtz_with_record(record, 0, location);
    ErrorHandler hostile_error;
    EXPECT_FALSE(read_vtz<SMatrix>(hostile, location, hostile_error));
    EXPECT_TRUE(hostile_error.failed());
}

TEST(TerminalMatrixRecordTest, RoundTripsOfEveryKind) {
    auto y = std::make_shared<YMatrix>();
    // Terminals map to null, with two frequencies and one off-diagonal element.
    y->terminals = {{"a", nullptr}, {"b", nullptr}};
    y->frequencies = {1, 2};
    y->elements[{"a", "b"}] = {{1, -1}, {2, 0.5}};
    ErrorHandler error;
    auto back = vtz_round_trip<YMatrix>(y, error);
    ASSERT_TRUE(back) << error.message;
    // terminal_matrices_equal compares the result with the original for both the binary and the
    // JSON round trip.
    EXPECT_TRUE(terminal_matrices_equal(*back, *y));
    auto json_back = json_round_trip<YMatrix>(y, error);
    ASSERT_TRUE(json_back) << error.message;
    EXPECT_TRUE(terminal_matrices_equal(*json_back, *y));

    auto mna = std::make_shared<MNAMatrix>();
    mna->terminals["n"] = nullptr;
    mna->frequencies = {3};
    mna->elements[{"n", "n"}] = {7};
    auto mna_back = vtz_round_trip<MNAMatrix>(mna, error);
    ASSERT_TRUE(mna_back) << error.message;
    // The MNAMatrix record keeps its own type tag after reading.
    EXPECT_EQ(mna_back->type_tag, TypeTag::MNAMatrix);
    EXPECT_TRUE(mna_matrices_equal(*mna_back, *mna));
}

TEST(TerminalMatrixRecordTest, JsonOfAnotherKindIsRefused) {
    auto z = std::make_shared<ZMatrix>();
    nlohmann::json json = json_of<ZMatrix>(z);
    // ZMatrix JSON carries type 33, and reading it as YMatrix names both types in the error.
    EXPECT_EQ(json["type"], 33);
    ErrorHandler error;
    EXPECT_FALSE(from_json_value<YMatrix>(json, error));
    EXPECT_EQ(error.message, "Expected type 'YMatrix', found 'ZMatrix'.");
}

}  // namespace
}  // namespace ostra
