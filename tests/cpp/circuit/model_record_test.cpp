/*
 * Tests how a Model is stored in the binary record format and in JSON, and how a Component keeps
 * its models across both. ByteModel carries a single byte and implements each serialization hook.
 * The fixture installs it as the configured model prototype so that reads build ByteModels, and
 * restores the previous prototype afterwards. Some tests write a model and read it back; others
 * hand-build records with vtz_with_record at a chosen format version to probe the lumped flag,
 * truncation and version differences. The JSON tests check the base keys that json_of adds around
 * the model's own fields, and the reader's checks of type and base_class.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../technology/round_trip.hpp"
#include "circuit/model.hpp"
#include "circuit/time_stepper.hpp"
#include "component/component.hpp"
#include "core/codec/records.hpp"
#include "core/config_data.hpp"
#include "core/properties.hpp"
#include "store/json_content.hpp"
#include "technology/technology.hpp"

namespace {

using namespace ostra;
using namespace ostra::technology_test;

// A model whose payload is one byte and whose JSON key is "value".
class ByteModel : public Model {
  public:
    explicit ByteModel(uint8_t value = 0) : value(value) {}
    uint8_t value;

    // The deep-copy flag and memo are ignored; a copy is a new ByteModel holding the same byte.
    std::shared_ptr<Model> copy(bool, DeepCopyMemo&) override {
        return std::make_shared<ByteModel>(value);
    }
    std::shared_ptr<SMatrix> s_matrix(const std::shared_ptr<Component>&, const std::vector<double>&,
                                      bool, struct _object*, ErrorHandler&) override {
        return nullptr;
    }
    std::shared_ptr<TimeStepper> default_time_stepper() override { return nullptr; }
    // Equal only to another ByteModel with the same byte; any other model type compares unequal.
    bool equals(const std::shared_ptr<Model>& other, ErrorHandler&) override {
        auto* model = dynamic_cast<ByteModel*>(other.get());
        return model && model->value == value;
    }
    // The payload is the single byte, which model_record expects as the last byte of the record.
    bool write_payload(std::ostream& out, VtzStream&, ErrorHandler&) override {
        write_u8(out, value);
        return true;
    }
    std::shared_ptr<Model> read_payload(VtzStream& stream, ErrorHandler&) override {
        return std::make_shared<ByteModel>(read_u8(stream));
    }
    bool write_json_fields(nlohmann::json& out, Store&, ErrorHandler&) override {
        // Also writes a "type" of its own, which the base JSON writer replaces with the numeric
        // type, as JsonFormReplacesTheModelsOwnBaseKeys checks.
        out = {{"value", value}, {"type", "mine"}};
        return true;
    }
    std::shared_ptr<Model> read_json_fields(const nlohmann::json& json, Store&,
                                            ErrorHandler&) override {
        // at() throws if "value" is missing, and get<uint8_t> converts the stored number.
        return std::make_shared<ByteModel>(json.at("value").get<uint8_t>());
    }
    std::shared_ptr<Model> read_legacy(std::istream&) override { return nullptr; }
};

// A stepper with no stored form, so writing a model that holds it fails; its copy returns null and
// its setup returns false.
class StubStepper : public TimeStepper {
  public:
    std::shared_ptr<TimeStepper> copy(bool, DeepCopyMemo&) override { return nullptr; }
    bool setup(const std::shared_ptr<Component>&, bool, struct _object*, double,
               double) override {
        return false;
    }
};

class ModelRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Saves the global prototype so TearDown can restore it; reads in these tests rely on the
        // prototype producing ByteModels.
        saved = config.model_prototype;
        config.model_prototype = std::make_shared<ByteModel>();
    }
    void TearDown() override { config.model_prototype = saved; }
    std::shared_ptr<Model> saved;
};

// Tag 24, no Properties, no stepper, the lumped flag, then the one-byte payload.
std::string model_record(uint8_t lumped, uint8_t payload) {
    // The fourth byte is the lumped flag, which version-zero records lack; the fifth byte is
    // ByteModel's payload.
    return std::string{'\x18', '\0', '\0', static_cast<char>(lumped), static_cast<char>(payload)};
}

TEST_F(ModelRecordTest, RecordRoundTripWithoutTimeStepper) {
    auto model = std::make_shared<ByteModel>(7);
    ErrorHandler error;
    int64_t location = 0;
    std::string bytes = write_vtz<Model>(model, location, error);
    ASSERT_EQ(error.level, ErrorHandler::clean) << error.message;
    // The record sits inside a larger stream, so the test searches for it instead of comparing the
    // whole string.
    EXPECT_NE(bytes.find(model_record(0, 7)), std::string::npos);
    auto read = std::dynamic_pointer_cast<ByteModel>(read_vtz<Model>(bytes, location, error));
    ASSERT_TRUE(read) << error.message;
    EXPECT_EQ(read->value, 7);
    // No stepper was written, so none is read back.
    EXPECT_FALSE(read->time_stepper);
}

TEST_F(ModelRecordTest, VersionZeroRecordsHaveNoLumpedFlag) {
    int64_t location = 0;
    // A four-byte version-zero record: with no lumped flag, the fourth byte is read as the
    // payload, 5.
    std::string record{'\x18', '\0', '\0', '\x05'};
    const std::string bytes = vtz_with_record(record, 0, location);
    ErrorHandler error;
    auto read = std::dynamic_pointer_cast<ByteModel>(read_vtz<Model>(bytes, location, error));
    ASSERT_TRUE(read) << error.message;
    EXPECT_EQ(read->value, 5);
}

TEST_F(ModelRecordTest, RecordMarkedLumpedIsRefused) {
    int64_t location = 0;
    // One port map entry: "P", "s", ground (0xFF), impedance 50 + 0j.
    std::string record{'\x18', '\0', '\0', '\x01', '\x01', '\x01', 'P', '\x01', 's', '\x01', '\xff'};
    record += std::string(16, '\0');
    record += '\x03';
    // Version 1 records carry the lumped flag. This record claims to be lumped while the prototype
    // yields a ByteModel, so the read fails.
    const std::string bytes = vtz_with_record(record, 1, location);
    ErrorHandler error;
    auto read = read_vtz<Model>(bytes, location, error);
    EXPECT_FALSE(read);
    EXPECT_EQ(error.message,
              "Invalid VTZ stream: model is marked as lumped, but deserialized object is not a "
              "LumpedModel.");
}

TEST_F(ModelRecordTest, HugePortMapCountIsRefusedWithoutAllocating) {
    int64_t location = 0;
    // A version 1 record whose port map count exceeds the bytes that follow, so reading stops with
    // a truncation error; the test checks only the message.
    std::string record{'\x18', '\0', '\0', '\x01', '\xf0', '\xff', '\xff', '\xff', '\x0f'};
    const std::string bytes = vtz_with_record(record, 1, location);
    ErrorHandler error;
    EXPECT_FALSE(read_vtz<Model>(bytes, location, error));
    EXPECT_NE(error.message.find("is truncated"), std::string::npos) << error.message;
}

TEST_F(ModelRecordTest, ModelWithAStepperWithoutStoredFormIsRefused) {
    auto model = std::make_shared<ByteModel>(1);
    model->time_stepper = std::make_shared<StubStepper>();
    ErrorHandler error;
    int64_t location = 0;
    // Writing fails because StubStepper has no stored form; only the message is checked.
    write_vtz<Model>(model, location, error);
    EXPECT_EQ(error.message, "This time stepper has no stored form.");
}

TEST_F(ModelRecordTest, JsonFormReplacesTheModelsOwnBaseKeys) {
    auto model = std::make_shared<ByteModel>(9);
    nlohmann::json json = json_of<Model>(model);
    // The base writer's numeric type replaces ByteModel's own value "mine".
    EXPECT_EQ(json["type"], 24);
    EXPECT_EQ(json["type_version"], "0.0");
    // A missing stepper and missing properties appear as null keys rather than being left out.
    EXPECT_TRUE(json["time_stepper"].is_null());
    EXPECT_TRUE(json["properties"].is_null());
    EXPECT_EQ(json["base_class"], "Model");
    EXPECT_EQ(json["value"], 9);
    ErrorHandler error;
    // The same JSON reads back through the prototype.
    auto read = std::dynamic_pointer_cast<ByteModel>(from_json_value<Model>(json, error));
    ASSERT_TRUE(read) << error.message;
    EXPECT_EQ(read->value, 9);
}

struct BaseClassCase {
    nlohmann::json base_class;  // null: key absent
    const char* message;        // empty: read succeeds
};

// Lets gtest print a parameter as its base_class JSON, so that failing cases can be told apart.
void PrintTo(const BaseClassCase& c, std::ostream* os) { *os << c.base_class.dump(); }

class ModelJsonBaseClass : public ModelRecordTest,
                           public ::testing::WithParamInterface<BaseClassCase> {};

TEST_P(ModelJsonBaseClass, BaseClassIsChecked) {
    nlohmann::json json = json_of<Model>(std::make_shared<ByteModel>(2));
    // Starts from valid JSON, drops base_class, and adds it back only when the case supplies a
    // value.
    json.erase("base_class");
    if (!GetParam().base_class.is_null()) json["base_class"] = GetParam().base_class;
    ErrorHandler error;
    auto read = from_json_value<Model>(json, error);
    EXPECT_EQ(error.message, GetParam().message);
    // A read yields an object exactly when no message is expected.
    EXPECT_EQ(static_cast<bool>(read), std::string(GetParam().message).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelJsonBaseClass,
    ::testing::Values(
        BaseClassCase{nullptr, ""}, BaseClassCase{"Model", ""},
        BaseClassCase{"LumpedModel",
                      "Invalid model JSON: base_class is 'LumpedModel', but deserialized object "
                      "is not a LumpedModel."},
        BaseClassCase{"Other", "Invalid model JSON: 'base_class' must be 'Model' or "
                               "'LumpedModel'."}));

TEST_F(ModelRecordTest, JsonOfAnotherTypeIsRefused) {
    nlohmann::json json = json_of<Model>(std::make_shared<ByteModel>(2));
    // A different type number is refused, and the message names both the expected class and the
    // class found.
    json["type"] = 13;
    ErrorHandler error;
    EXPECT_FALSE(from_json_value<Model>(json, error));
    EXPECT_EQ(error.message, "Expected type 'Model', found 'Circle'.");
}

// A component with models "a" (active optical) and "b" (active electrical).
std::shared_ptr<Component> component_with_models() {
    auto component = std::make_shared<Component>("c", std::make_shared<Technology>());
    component->add_model(std::make_shared<ByteModel>(1), "a", true, false);
    component->add_model(std::make_shared<ByteModel>(2), "b", false, true);
    return component;
}

// Shared check for both round trips: two models, their bytes and both active names must survive.
void expect_same_models(const std::shared_ptr<Component>& back) {
    // An ASSERT in a void helper returns only from the helper, so the calling test carries on
    // after a failure.
    ASSERT_TRUE(back);
    ASSERT_EQ(back->models.size(), 2u);
    EXPECT_EQ(std::dynamic_pointer_cast<ByteModel>(back->models.at("a"))->value, 1);
    EXPECT_EQ(std::dynamic_pointer_cast<ByteModel>(back->models.at("b"))->value, 2);
    EXPECT_EQ(back->active_optical_model_name, "a");
    EXPECT_EQ(back->active_electrical_model_name, "b");
}

TEST_F(ModelRecordTest, ComponentRecordKeepsModelsAndActiveNames) {
    auto component = component_with_models();
    ErrorHandler error;
    auto back = vtz_round_trip<Component>(component, error);
    ASSERT_EQ(error.level, ErrorHandler::clean) << error.message;
    expect_same_models(back);
    // Beyond the explicit checks, Component::equals must also hold between the original and the
    // copy.
    EXPECT_TRUE(back->equals(*component));
}

TEST_F(ModelRecordTest, ComponentJsonKeepsModelsAndActiveNames) {
    auto component = component_with_models();
    auto io = memory();
    ErrorHandler error;
    {
        Store store(io, Store::writing, error);
        store.add_object(component, true, error);
        store.close(error);
    }
    ASSERT_EQ(error.level, ErrorHandler::clean) << error.message;
    // The reader gets a fresh memory stream over the written bytes.
    Store reader(memory(io->str()), Store::reading, error);
    auto objects = read_store_object(reader, error);
    // The store is expected to yield exactly one object, the component.
    ASSERT_EQ(objects.size(), 1u) << error.message;
    expect_same_models(std::dynamic_pointer_cast<Component>(objects[0]));
}

}  // namespace
