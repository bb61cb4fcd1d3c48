/*
 * Tests how the stored configuration is written and read back through both the binary VtzStream
 * and the JSON Store. TextNative stands in for native values: it writes its text as a
 * length-prefixed string or a JSON string, and it refuses any JSON value that is not a string. The
 * fixture copies the global config and default_technology_storage in SetUp and restores them in
 * TearDown, so tests may change the globals freely. Each round trip closes a writer on an
 * in-memory buffer, reopens a copy of the bytes for reading, and calls read_stored_config.
 */
#include "store/stored_config.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/codec/json_store.hpp"
#include "core/codec/object_writer.hpp"
#include "core/codec/prefix_varint.hpp"
#include "core/codec/record_input.hpp"
#include "core/codec/vtz_stream.hpp"
#include "core/config_data.hpp"
#include "core/native.hpp"
#include "technology/technology.hpp"

namespace {

using ostra::ErrorHandler;
using ostra::StoredConfig;

// A Native holding a text, standing in for the binding's Python values.
class TextNative : public ostra::Native {
  public:
    std::string text;

    explicit TextNative(std::string text = {}) : text(std::move(text)) {}
    std::shared_ptr<Native> from_string(const std::string& t) override {
        // Builds a fresh instance for each value rather than changing the prototype installed in
        // the config.
        return std::make_shared<TextNative>(t);
    }
    bool write_payload(std::ostream& out, ostra::VtzStream&, ErrorHandler&) override {
        ostra::write_length_prefixed_string(out, text);
        return true;
    }
    std::shared_ptr<Native> read_payload(ostra::VtzStream& stream, ErrorHandler&) override {
        // Reads the exact framing that write_payload produces.
        return std::make_shared<TextNative>(ostra::read_length_prefixed_string(stream));
    }
    bool value_to_json(nlohmann::json& out, ostra::Store&, ErrorHandler&) override {
        out = text;
        return true;
    }
    std::shared_ptr<Native> value_from_json(const nlohmann::json& value, ostra::Store&,
                                            ErrorHandler&) override {
        // A non-string answers nullptr. The damaged-JSON test uses this to make reading
        // default_kwargs fail.
        if (!value.is_string()) return nullptr;
        return std::make_shared<TextNative>(value.get<std::string>());
    }
};

std::string text_of(const std::shared_ptr<ostra::Native>& native) {
    auto text = std::dynamic_pointer_cast<TextNative>(native);
    return text ? text->text : "<none>";
}

// Saves and restores the global configuration around each test.
class StoredConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = ostra::config;
        saved_storage_ = ostra::default_technology_storage;
        // Native values in the config are decoded through this prototype, so TextNative handles
        // the reads of both default native values.
        ostra::config.native_prototype = std::make_shared<TextNative>();
        // The storage hooks are installed only when they are empty, so hooks that are already set
        // are kept. TearDown restores the saved copy either way.
        if (!ostra::default_technology_storage.write_object)
            ostra::default_technology_storage.write_object =
                [](ostra::VtzStream& stream, const std::shared_ptr<ostra::Technology>& technology,
                   ErrorHandler& error) {
                    return ostra::write_object(stream, technology, false, error);
                };
        if (!ostra::default_technology_storage.add_object)
            ostra::default_technology_storage.add_object =
                [](ostra::Store& store, const std::shared_ptr<ostra::Technology>& technology,
                   ErrorHandler& error) { return store.add_object(technology, false, error); };
    }
    void TearDown() override {
        ostra::config = saved_;
        ostra::default_technology_storage = saved_storage_;
    }

    // Writes an empty vtz stream with the current configuration and reads its configuration.
    static StoredConfig vtz_round_trip(ErrorHandler& error) {
        auto memory = std::make_shared<std::stringstream>(std::ios::in | std::ios::out |
                                                          std::ios::binary);
        {
            // The writer lives in its own scope and is closed before its bytes are copied, so the
            // reader sees the finished output.
            ostra::VtzStream writer(memory, ostra::VtzStream::write_mode, error);
            writer.close(error);
        }
        StoredConfig stored;
        // The reader gets its own stringstream over a copy of the written bytes, separate from the
        // writer's buffer.
        auto input = std::make_shared<std::stringstream>(
            memory->str(), std::ios::in | std::ios::out | std::ios::binary);
        ostra::VtzStream reader(input, ostra::VtzStream::read_mode, error);
        // When opening fails, the default-constructed StoredConfig is returned and the caller's
        // check of the error stops the test.
        if (!error.failed()) {
            EXPECT_TRUE(ostra::read_stored_config(reader, stored, error));
        }
        return stored;
    }

    static StoredConfig json_round_trip(ErrorHandler& error) {
        auto memory = std::make_shared<std::stringstream>(std::ios::in | std::ios::out |
                                                          std::ios::binary);
        {
            ostra::Store writer(memory, ostra::Store::writing, error);
            writer.close(error);
        }
        StoredConfig stored;
        auto input = std::make_shared<std::stringstream>(
            memory->str(), std::ios::in | std::ios::out | std::ios::binary);
        ostra::Store reader(input, ostra::Store::reading, error);
        if (!error.failed()) {
            EXPECT_TRUE(ostra::read_stored_config(reader, stored, error));
        }
        return stored;
    }

  private:
    ostra::ConfigData saved_;
    ostra::DefaultTechnologyStorage saved_storage_;
};

}  // namespace

TEST_F(StoredConfigTest, AbsentDefaultsReadBackAsAbsent) {
    // Both default natives are cleared, and they must read back as empty for each format.
    ostra::config.default_time_steppers.reset();
    ostra::config.default_kwargs.reset();
    for (auto round_trip : {&vtz_round_trip, &json_round_trip}) {
        ErrorHandler error;
        StoredConfig stored = round_trip(error);
        ASSERT_FALSE(error.failed()) << error.message;
        EXPECT_EQ(stored.grid, 100);
        EXPECT_EQ(stored.tolerance, 500);
        EXPECT_EQ(stored.mesh_refinement, 20.0);
        EXPECT_FALSE(stored.default_technology);
        EXPECT_FALSE(stored.default_time_steppers);
        EXPECT_FALSE(stored.default_kwargs);
    }
}

TEST_F(StoredConfigTest, DefaultsAndBoundsRoundTrip) {
    // Out-of-range settings are written: grid 2, tolerance 0 and refinement -1. Both formats read
    // them back as 4, 500 and 20.
    ostra::config.grid = 2;
    ostra::config.tolerance = 0;
    ostra::config.mesh_refinement = -1.0;
    auto technology = std::make_shared<ostra::Technology>();
    technology->name = "process";
    ostra::config.default_technology = technology;
    ostra::config.default_time_steppers = std::make_shared<TextNative>("steppers");
    ostra::config.default_kwargs = std::make_shared<TextNative>("kwargs");
    for (auto round_trip : {&vtz_round_trip, &json_round_trip}) {
        ErrorHandler error;
        StoredConfig stored = round_trip(error);
        ASSERT_FALSE(error.failed()) << error.message;
        EXPECT_EQ(stored.grid, 4);
        EXPECT_EQ(stored.tolerance, 500);
        EXPECT_EQ(stored.mesh_refinement, 20.0);
        ASSERT_TRUE(stored.default_technology);
        EXPECT_EQ(stored.default_technology->name, "process");
        EXPECT_EQ(text_of(stored.default_time_steppers), "steppers");
        EXPECT_EQ(text_of(stored.default_kwargs), "kwargs");

        ostra::config.grid = 100;
        // apply_stored_config copies the stored values into the global config: grid becomes 4 and
        // default_kwargs is taken over.
        ostra::apply_stored_config(stored);
        EXPECT_EQ(ostra::config.grid, 4);
        EXPECT_EQ(text_of(ostra::config.default_kwargs), "kwargs");
        // The grid is set back to 2 so the JSON pass writes the same out-of-range value as the vtz
        // pass.
        ostra::config.grid = 2;
    }
}

TEST_F(StoredConfigTest, DamagedSectionsAreRefused) {
    ErrorHandler error;
    auto memory = std::make_shared<std::stringstream>(std::ios::in | std::ios::out |
                                                      std::ios::binary);
    ostra::VtzStream stream(memory, ostra::VtzStream::write_mode, error);
    StoredConfig stored;
    // A single byte set directly as the config section is rejected when parsed.
    stream.config_section = "\x08";
    EXPECT_FALSE(ostra::read_stored_config(stream, stored, error));
    EXPECT_EQ(error.message, "Invalid configuration section: invalid or corrupted file.");

    ErrorHandler json_error;
    // The JSON store opens, but default_kwargs holds the number 7. TextNative::value_from_json
    // refuses it, so the config read fails with the de-serializing message.
    ostra::Store store(
        std::make_shared<std::stringstream>(
            "{\"config\":{\"default_kwargs\":7},\"data\":{},\"properties\":null,"
            "\"top_content\":[],\"type\":1}"),
        ostra::Store::reading, json_error);
    ASSERT_FALSE(json_error.failed()) << json_error.message;
    EXPECT_FALSE(ostra::read_stored_config(store, stored, json_error));
    EXPECT_EQ(json_error.message, "Error de-serializing default kwargs");
}
