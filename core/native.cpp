/*
 * Converts Native objects to and from their JSON form and leaves the value's own data to the
 * implementation: writing asks the object itself, and reading asks the prototype registered in
 * config for a new object.
 */
#include "core/native.hpp"

#include <nlohmann/json.hpp>

#include "core/config_data.hpp"
#include "core/error_handler.hpp"

namespace ostra {

void Native::to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Native>& native,
                     ErrorHandler& error) {
    nlohmann::json value;
    // When the implementation fails, the output is JSON null and an error is set, so no record
    // appears without its data.
    if (!native->value_to_json(value, store, error)) {
        error.set_error("Error in native object serialization.");
        out = nullptr;
        return;
    }
    out = nlohmann::json{
        {"type", native->tag_value()}, {"type_version", "0.0"}, {"data", std::move(value)}};
}

std::shared_ptr<Native> Native::from_json(Store& store, const nlohmann::json& value,
                                          ErrorHandler& error) {
    const auto tag = value.at("type").get<uint8_t>();
    if (tag != static_cast<uint8_t>(TypeTag::Native)) {
        error.set_error(type_mismatch_message(TypeTag::Native, tag));
        return nullptr;
    }
    // With no prototype registered, reading fails in the same way as a null result from
    // value_from_json.
    std::shared_ptr<Native> native =
        config.native_prototype
            ? config.native_prototype->value_from_json(value.at("data"), store, error)
            : nullptr;
    if (!native) {
        error.set_error("Error in native object deserialization.");
        return nullptr;
    }
    return native;
}

}  // namespace ostra
