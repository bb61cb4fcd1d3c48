/*
 * Gives test doubles for the medium, native and random-variable interfaces. Each fake keeps one
 * plain value, writes it out for bytes or JSON, and builds a new fake from what it reads back. A
 * sentinel value makes writing fail, so tests can reach the failure paths. FakePrototypes installs
 * one fake of each kind into the global config and restores the previous config when it is
 * destroyed, so tests create it before any code that reads the prototypes.
 */
#pragma once

// Minimal implementations of the Python-backed core interfaces, for testing the core's record
// and JSON frames without an interpreter.

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "core/codec/prefix_varint.hpp"
#include "core/codec/record_input.hpp"
#include "core/codec/vtz_stream.hpp"
#include "core/config_data.hpp"
#include "core/medium.hpp"
#include "core/native.hpp"
#include "core/random_variable.hpp"

namespace ostra::testing_fakes {

// A JSON store stand-in for the JSON forms that only pass the store on.
inline Store& unused_store() {
    alignas(std::max_align_t) static unsigned char unused[64];
    return *reinterpret_cast<Store*>(unused);
}

// A medium identified by its bytes; a medium with the bytes "unserializable" has no JSON value.
class FakeMedium : public Medium {
  public:
    std::string bytes;
    explicit FakeMedium(std::string b = {}) : bytes(std::move(b)) {}

    // copy ignores its flag and always builds a new fake with the same bytes. equals holds only
    // for another FakeMedium with equal bytes.
    std::shared_ptr<Medium> copy(bool) override { return std::make_shared<FakeMedium>(bytes); }
    bool equals(const std::shared_ptr<Medium>& other) override {
        auto fake = std::dynamic_pointer_cast<FakeMedium>(other);
        return fake && fake->bytes == bytes;
    }
    // The hash is the standard hash of the byte string, so fakes that compare equal hash alike.
    uint64_t hash() override { return std::hash<std::string>{}(bytes); }
    bool value_to_json(nlohmann::json& out) override {
        if (bytes == "unserializable") return false;
        out = bytes;
        return true;
    }
    // Only a JSON string is read back; any other JSON value gives null.
    std::shared_ptr<Medium> value_from_json(const nlohmann::json& value) override {
        if (!value.is_string()) return nullptr;
        return std::make_shared<FakeMedium>(value.get<std::string>());
    }
    // Empty bytes count as a failed write, and from_bytes returns null for empty input, so an
    // empty medium cannot round-trip through bytes. from_cbor reads exactly like from_bytes.
    bool to_bytes(std::string& out) override {
        out = bytes;
        return !bytes.empty();
    }
    std::shared_ptr<Medium> from_bytes(const std::string& b) override {
        return b.empty() ? nullptr : std::make_shared<FakeMedium>(b);
    }
    std::shared_ptr<Medium> from_cbor(const std::string& b) override { return from_bytes(b); }
    // For example, bytes "ab" give Medium(ab) in repr form and M(ab) otherwise.
    std::string to_string(bool repr) const override {
        return (repr ? "Medium(" : "M(") + bytes + ")";
    }
};

// A native value holding a JSON value; "unserializable" cannot be stored.
class FakeNative : public Native {
  public:
    nlohmann::json value;
    explicit FakeNative(nlohmann::json v = nullptr) : value(std::move(v)) {}

    // The text is stored as a JSON string value and is not parsed.
    std::shared_ptr<Native> from_string(const std::string& text) override {
        return std::make_shared<FakeNative>(text);
    }
    // The JSON text, length-prefixed; "unserializable" cannot be stored.
    bool write_payload(std::ostream& out, VtzStream&, ErrorHandler&) override {
        if (value == "unserializable") return false;
        write_length_prefixed_string(out, value.dump());
        return true;
    }
    // Reads the prefix written by write_payload and checks the stream before parsing. Text that is
    // not valid JSON makes nlohmann::json::parse throw rather than return null.
    std::shared_ptr<Native> read_payload(VtzStream& stream, ErrorHandler&) override {
        const std::string text = read_length_prefixed_string(stream);
        if (stream.io->fail()) return nullptr;
        return std::make_shared<FakeNative>(nlohmann::json::parse(text));
    }
    bool value_to_json(nlohmann::json& out, Store&, ErrorHandler&) override {
        if (value == "unserializable") return false;
        out = value;
        return true;
    }
    // The value "unreadable" makes reading return null; any other JSON becomes the held value
    // unchanged.
    std::shared_ptr<Native> value_from_json(const nlohmann::json& v, Store&,
                                            ErrorHandler&) override {
        if (v == "unreadable") return nullptr;
        return std::make_shared<FakeNative>(v);
    }
};

// A random variable with a name.
class FakeRandomVariable : public RandomVariable {
  public:
    std::string name;
    explicit FakeRandomVariable(std::string n = {}) : name(std::move(n)) {}

    // The payload is just the name, length-prefixed; the name "unserializable" refuses to write.
    bool write_payload(std::ostream& out, VtzStream&, ErrorHandler&) override {
        if (name == "unserializable") return false;
        write_length_prefixed_string(out, name);
        return true;
    }
    std::shared_ptr<RandomVariable> read_payload(VtzStream& stream, ErrorHandler&) override {
        std::string read = read_length_prefixed_string(stream);
        if (stream.io->fail()) return nullptr;
        return std::make_shared<FakeRandomVariable>(std::move(read));
    }
    // Writes a fixed normal variant with value_spec [0, 1], so only the name varies. Reading takes
    // back only the name, and at() throws if the name key is missing.
    bool value_to_json(nlohmann::json& out, Store&, ErrorHandler&) override {
        if (name == "unserializable") return false;
        out = nlohmann::json{{"variant", "normal"}, {"name", name}, {"value_spec", {0, 1}}};
        return true;
    }
    std::shared_ptr<RandomVariable> value_from_json(const nlohmann::json& v, Store&,
                                                    ErrorHandler&) override {
        return std::make_shared<FakeRandomVariable>(v.at("name").get<std::string>());
    }
};

// Registers the fakes as the prototypes for the lifetime of the guard.
struct FakePrototypes {
    // The member initializer runs before the constructor body, so the saved copy holds the config
    // as it was before the fakes were installed.
    ConfigData saved = config;
    FakePrototypes() {
        config.medium_prototype = std::make_shared<FakeMedium>();
        config.native_prototype = std::make_shared<FakeNative>();
        config.random_variable_prototype = std::make_shared<FakeRandomVariable>();
    }
    // Restores the whole config, so any other config change made while the guard lived is undone
    // as well.
    ~FakePrototypes() { config = saved; }
};

}  // namespace ostra::testing_fakes
