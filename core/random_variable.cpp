/*
 * Converts random variables to and from JSON by wrapping the binding's virtual value_to_json and
 * value_from_json. Writing adds the type tag, version and Properties to the object the variable
 * produces. Reading checks the tag, delegates to the prototype registered in config, then attaches
 * Properties. Failures are recorded on the handler and give JSON null or a null pointer.
 */
#include "core/random_variable.hpp"

#include <nlohmann/json.hpp>

#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "core/properties.hpp"

namespace ostra {

void RandomVariable::to_json(nlohmann::json& out, Store& store,
                             const std::shared_ptr<RandomVariable>& variable, ErrorHandler& error) {
    nlohmann::json value;
    // A result that is not an object also counts as failure, because keys are added to it next.
    if (!variable->value_to_json(value, store, error) || !value.is_object()) {
        error.set_error("Error in RandomVariable object serialization.");
        out = nullptr;
        return;
    }
    value["type"] = variable->tag_value();
    value["type_version"] = "0.0";
    properties_to_json(value["properties"], store, variable->properties);
    out = std::move(value);
}

std::shared_ptr<RandomVariable> RandomVariable::from_json(Store& store, const nlohmann::json& value,
                                                          ErrorHandler& error) {
    const auto tag = value.at("type").get<uint8_t>();
    if (tag != static_cast<uint8_t>(TypeTag::RandomVariable)) {
        error.set_error(type_mismatch_message(TypeTag::RandomVariable, tag));
        return nullptr;
    }
    std::shared_ptr<RandomVariable> variable =
        config.random_variable_prototype
            ? config.random_variable_prototype->value_from_json(value, store, error)
            : nullptr;
    if (!variable) {
        error.set_error("Error in RandomVariable object deserialization.");
        return nullptr;
    }
    // at() throws when "properties" is absent; JSON null leaves the variable without Properties.
    const nlohmann::json& properties = value.at("properties");
    if (!properties.is_null())
        variable->properties = Properties::from_json(store, properties, error);
    return variable;
}

}  // namespace ostra
