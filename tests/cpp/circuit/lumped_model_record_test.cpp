/*
 * Tests how a LumpedModel subclass's port map is written to and read from binary records and JSON
 * alongside the subclass's own payload. StampModel carries one byte, and its constructor always
 * adds a from_payload entry, so each test can see whether the stored port map replaces or merges
 * with what the payload reader built. The fixture installs a StampModel as the configured model
 * prototype and restores the previous one afterwards.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../technology/round_trip.hpp"
#include "circuit/lumped_model.hpp"
#include "core/codec/records.hpp"
#include "core/config_data.hpp"

namespace ostra {
namespace {

using namespace technology_test;

// A lumped model whose payload is one byte; its payload reader fills a port map of its own.
class StampModel : public LumpedModel {
  public:
    // Every construction, including those in read_payload and read_json_fields, adds the
    // from_payload entry.
    explicit StampModel(uint8_t value = 0) : value(value) {
        port_map["from_payload"] = {"x", ground_terminal, 1};
    }
    uint8_t value;

    // copy keeps only the byte; the port map comes back as the constructor's default.
    std::shared_ptr<Model> copy(bool, DeepCopyMemo&) override {
        return std::make_shared<StampModel>(value);
    }
    bool equals(const std::shared_ptr<Model>&, ErrorHandler&) override { return false; }
    bool write_payload(std::ostream& out, VtzStream&, ErrorHandler&) override {
        write_u8(out, value);
        return true;
    }
    std::shared_ptr<Model> read_payload(VtzStream& stream, ErrorHandler&) override {
        return std::make_shared<StampModel>(read_u8(stream));
    }
    bool write_json_fields(nlohmann::json& out, Store&, ErrorHandler&) override {
        // base_class is written as "mine" here, yet JsonRoundTrip finds "LumpedModel" in the final
        // JSON.
        out = {{"value", value}, {"base_class", "mine"}};
        return true;
    }
    std::shared_ptr<Model> read_json_fields(const nlohmann::json& json, Store&,
                                            ErrorHandler&) override {
        return std::make_shared<StampModel>(json.at("value").get<uint8_t>());
    }
    std::shared_ptr<MNAMatrix> mna_matrix(const std::shared_ptr<Component>&,
                                          const std::vector<double>&, bool, struct _object*,
                                          ErrorHandler&) override {
        return nullptr;
    }
};

class LumpedModelRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // config is shared, so the previous prototype is kept here and put back in TearDown.
        saved = config.model_prototype;
        config.model_prototype = std::make_shared<StampModel>();
    }
    void TearDown() override { config.model_prototype = saved; }
    std::shared_ptr<Model> saved;

    static std::shared_ptr<StampModel> sample() {
        auto model = std::make_shared<StampModel>(4);
        // E1 is listed first and has an empty reference terminal and impedance 75-1j; E0 is
        // grounded with a real 50.
        model->port_map = {{"E1", {"b", "", {75, -1}}}, {"E0", {"a", ground_terminal, 50}}};
        return model;
    }
};

void expect_sample_map(const PortMap& map) {
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("E0").signal_terminal, "a");
    EXPECT_EQ(map.at("E0").reference_terminal, ground_terminal);
    EXPECT_EQ(map.at("E0").impedance, std::complex<double>(50, 0));
    EXPECT_EQ(map.at("E1").reference_terminal, "");
    EXPECT_EQ(map.at("E1").impedance, std::complex<double>(75, -1));
}

TEST_F(LumpedModelRecordTest, RecordCarriesPortMapInNameOrder) {
    ErrorHandler error;
    int64_t location = 0;
    std::string bytes = write_vtz<Model>(sample(), location, error);
    ASSERT_FALSE(error.failed()) << error.message;
    // The port map part of the record must appear as this exact byte run, compared as given.
    std::string entries{'\x18', '\0', '\0', '\x01', '\x02', '\x02', 'E', '0', '\x01', 'a', '\x01',
                        '\xff'};
    EXPECT_NE(bytes.find(entries), std::string::npos);
    auto read = std::dynamic_pointer_cast<StampModel>(read_vtz<Model>(bytes, location, error));
    ASSERT_TRUE(read) << error.message;
    EXPECT_EQ(read->value, 4);
    // The map holds only E0 and E1, so the stored map replaced the constructor's from_payload
    // entry.
    expect_sample_map(read->port_map);
}

TEST_F(LumpedModelRecordTest, EmptyPortMapReplacesPayloadMap) {
    auto model = std::make_shared<StampModel>(1);
    // Clearing removes the constructor's from_payload entry, so an empty port map is written.
    model->port_map.clear();
    ErrorHandler error;
    int64_t location = 0;
    std::string bytes = write_vtz<Model>(model, location, error);
    EXPECT_NE(bytes.find(std::string{'\x18', '\0', '\0', '\x01', '\x00', '\x01'}),
              std::string::npos);
    auto read = std::dynamic_pointer_cast<StampModel>(read_vtz<Model>(bytes, location, error));
    ASSERT_TRUE(read) << error.message;
    // Reading builds a StampModel with from_payload, yet the empty stored map leaves it empty.
    EXPECT_TRUE(read->port_map.empty());
}

TEST_F(LumpedModelRecordTest, JsonRoundTrip) {
    nlohmann::json json = json_of<Model>(sample());
    EXPECT_EQ(json["base_class"], "LumpedModel");
    // ground_terminal is written as JSON null, while an empty reference terminal stays the empty
    // string.
    EXPECT_TRUE(json["port_map"]["E0"]["reference_terminal"].is_null());
    EXPECT_EQ(json["port_map"]["E1"]["reference_terminal"], "");
    // A complex impedance is a two-element array of real and imaginary parts.
    EXPECT_EQ(json["port_map"]["E1"]["impedance"], nlohmann::json({75.0, -1.0}));
    ErrorHandler error;
    auto read = std::dynamic_pointer_cast<StampModel>(from_json_value<Model>(json, error));
    ASSERT_TRUE(read) << error.message;
    // Entries the payload reader made under other names stay.
    EXPECT_EQ(read->port_map.count("from_payload"), 1u);
    // Removes the merged entry so the rest can be compared with the sample.
    read->port_map.erase("from_payload");
    expect_sample_map(read->port_map);
}

TEST_F(LumpedModelRecordTest, JsonPortMapForms) {
    nlohmann::json json = json_of<Model>(sample());
    // A plain number is accepted as an impedance with zero imaginary part.
    json["port_map"]["E0"]["impedance"] = 50;
    ErrorHandler error;
    auto read = std::dynamic_pointer_cast<StampModel>(from_json_value<Model>(json, error));
    ASSERT_TRUE(read) << error.message;
    EXPECT_EQ(read->port_map.at("E0").impedance, std::complex<double>(50, 0));

    // An array in place of the object is refused with the same message as a missing port_map.
    json["port_map"] = nlohmann::json::array();
    ErrorHandler array_error;
    EXPECT_FALSE(from_json_value<Model>(json, array_error));
    EXPECT_EQ(array_error.message,
              "Invalid model JSON: lumped model must contain an object-valued 'port_map'.");

    json.erase("port_map");
    ErrorHandler missing;
    EXPECT_FALSE(from_json_value<Model>(json, missing));
    EXPECT_EQ(missing.message, array_error.message);
}

}  // namespace
}  // namespace ostra
