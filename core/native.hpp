#pragma once

#include <iosfwd>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/base_type.hpp"

namespace ostra {

struct ErrorHandler;
class Store;
class VtzStream;

// Holder of one Python value (type tag 5), implemented by the binding. The reading operations
// (`from_string`, `read_payload`, `value_from_json`) are called on the prototype registered in
// `config` and return new objects.
class Native : public BaseType {
  public:
    Native() : BaseType(TypeTag::Native) {}
    Native(const Native&) = default;
    ~Native() override = default;

    // A new Native holding the text as a Python string; null on failure.
    virtual std::shared_ptr<Native> from_string(const std::string& text) = 0;
    // Writes the value's own payload; false when it cannot (the implementation reports why).
    virtual bool write_payload(std::ostream& out, VtzStream& stream, ErrorHandler& error) = 0;
    virtual std::shared_ptr<Native> read_payload(VtzStream& stream, ErrorHandler& error) = 0;
    virtual bool value_to_json(nlohmann::json& out, Store& store, ErrorHandler& error) = 0;
    virtual std::shared_ptr<Native> value_from_json(const nlohmann::json& value, Store& store,
                                                    ErrorHandler& error) = 0;

    // Record (version 0): header, then the payload; returns the payload writer's result.
    static bool write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<Native>& native, ErrorHandler& error);
    static std::shared_ptr<Native> read_record(VtzStream& stream, ErrorHandler& error);
    // {"type": 5, "type_version": "0.0", "data": value} (no "properties").
    static void to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Native>& native,
                        ErrorHandler& error);
    static std::shared_ptr<Native> from_json(Store& store, const nlohmann::json& value,
                                             ErrorHandler& error);
};

}  // namespace ostra
