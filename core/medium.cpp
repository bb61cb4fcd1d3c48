/*
 * Implements the Medium and Media operations that work without looking inside a medium: selection
 * by classification, deep copying, comparison, printing and JSON conversion. Comparison and JSON
 * writing go through the medium's virtual methods. Reading JSON goes through the prototype in
 * config, which builds the concrete medium.
 */
#include "core/medium.hpp"

#include <nlohmann/json.hpp>
#include <sstream>

#include "core/config_data.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "core/properties.hpp"

namespace ostra {

std::shared_ptr<Medium> Media::get(unsigned classification) const {
    if (classification == optical_classification) return optical;
    if (classification == electrical_classification) return electrical ? electrical : optical;
    return nullptr;
}

Media Media::deep_copy() const {
    DeepCopyMemo memo;
    return deep_copy(memo);
}

Media Media::deep_copy(DeepCopyMemo& memo) const {
    Media copy;
    if (optical) copy.optical = optical->deep_copy(memo);
    if (electrical) copy.electrical = electrical->deep_copy(memo);
    return copy;
}

// The memo is ignored here, so each call copies anew: a medium reached twice in one request is
// copied twice unless a subclass overrides this.
std::shared_ptr<Medium> Medium::deep_copy(DeepCopyMemo&) { return copy(true); }

namespace {

bool same_medium(const std::shared_ptr<Medium>& a, const std::shared_ptr<Medium>& b) {
    // Two nulls compare equal; a null against a set medium does not.
    if (!a || !b) return !a && !b;
    return b->equals(a);
}

}  // namespace

bool Media::equals(const Media& other) const {
    return same_medium(optical, other.optical) && same_medium(electrical, other.electrical);
}

std::string Media::to_string(bool repr) const {
    // When neither member is set, the text is "{}".
    if (optical && !electrical) return optical->to_string(repr);
    std::ostringstream out;
    out << '{';
    if (optical) out << "\"optical\": " << optical->to_string(repr);
    if (optical && electrical) out << ", ";
    if (electrical) out << "\"electrical\": " << electrical->to_string(repr);
    out << '}';
    return out.str();
}

void Medium::to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Medium>& medium,
                     ErrorHandler& error) {
    nlohmann::json value;
    if (!medium->value_to_json(value)) {
        error.set_error("Error in object serialization.");
        out = nullptr;
        return;
    }
    nlohmann::json result = {
        {"type", medium->tag_value()}, {"type_version", "0.0"}, {"medium", std::move(value)}};
    properties_to_json(result["properties"], store, medium->properties);
    out = std::move(result);
}

std::shared_ptr<Medium> Medium::from_json(Store& store, const nlohmann::json& value,
                                          ErrorHandler& error) {
    // at and get throw the JSON library's errors when "type" is missing or is not an unsigned
    // 8-bit integer.
    const auto tag = value.at("type").get<uint8_t>();
    if (tag != static_cast<uint8_t>(TypeTag::Medium)) {
        error.set_error(type_mismatch_message(TypeTag::Medium, tag));
        return nullptr;
    }
    std::shared_ptr<Medium> medium =
        config.medium_prototype ? config.medium_prototype->value_from_json(value.at("medium"))
                                : nullptr;
    if (!medium) {
        error.set_error("Error in object deserialization.");
        return nullptr;
    }
    const nlohmann::json& properties = value.at("properties");
    // A null "properties" value leaves the properties the prototype gave the new medium unchanged.
    if (!properties.is_null()) medium->properties = Properties::from_json(store, properties, error);
    return medium;
}

}  // namespace ostra
