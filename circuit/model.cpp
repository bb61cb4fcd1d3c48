#include "circuit/model.hpp"

#include <ostream>

#include <nlohmann/json.hpp>

#include "circuit/time_stepper.hpp"
#include "core/config_data.hpp"
#include "core/properties.hpp"
#include "store/json_store.hpp"
#include "store/records.hpp"
#include "store/record_header.hpp"
#include "technology/detail/json_helpers.hpp"
#include "core/parametric_data.hpp"

namespace ostra {

Model::~Model() = default;

std::shared_ptr<TimeStepper> Model::setup_time_stepper(const std::shared_ptr<Component>& component,
                                                       bool show_progress, struct _object* kwargs,
                                                       ErrorHandler& error, double time_step,
                                                       double carrier_frequency) {
    std::shared_ptr<TimeStepper> stepper = time_stepper ? time_stepper : default_time_stepper();
    if (!stepper) {
        error.set_error("No default time stepper provided.");
        return nullptr;
    }
    DeepCopyMemo memo;
    std::shared_ptr<TimeStepper> copy = stepper->copy(false, memo);
    stepper.reset();
    if (!copy) return nullptr;
    if (!copy->setup(component, show_progress, kwargs, time_step, carrier_frequency)) return nullptr;
    return copy;
}

namespace {

constexpr uint8_t model_record_version = 1;
constexpr const char* time_stepper_records_missing =
    "Time stepper records are not available in this build.";

// Skips the port map entries of a record marked lumped; false when the input ended.
bool skip_port_map(VtzStream& stream) {
    // Name, signal terminal and reference terminal (one length byte each at least) and the two
    // doubles of the impedance.
    const uint64_t count = read_count(stream, 3 + 16);
    for (uint64_t i = 0; i < count && !stream.io->fail(); ++i) {
        for (int text = 0; text < 3; ++text) read_length_prefixed_string(stream);
        read_double(stream);
        read_double(stream);
    }
    return !stream.io->fail();
}

}  // namespace

bool Model::write_record(VtzStream& stream, std::ostream& out, const std::shared_ptr<Model>& model,
                         ErrorHandler& error) {
    write_record_header(stream, out, model, model_record_version, error);
    if (model->time_stepper) {
        error.set_error(time_stepper_records_missing);
        return false;
    }
    write_varint(out, 0);  // no time stepper
    write_u8(out, 0);      // not lumped
    return model->write_payload(out, stream, error);
}

std::shared_ptr<Model> Model::read_record(VtzStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!read_record_header(stream, TypeTag::Model, model_record_version, properties, error))
        return nullptr;
    if (read_varint(stream) != 0) error.set_error(time_stepper_records_missing);
    bool lumped = false;
    if (stream.type_versions[static_cast<uint8_t>(TypeTag::Model)] != 0) {
        lumped = read_u8(stream) != 0;
        if (lumped && !skip_port_map(stream)) return nullptr;
    }
    if (stream.io->fail()) return nullptr;
    if (!config.model_prototype) {
        error.set_error("Model reader not available.");
        return nullptr;
    }
    std::shared_ptr<Model> model = config.model_prototype->read_payload(stream, error);
    if (!model) return nullptr;
    model->time_stepper.reset();
    model->properties = std::move(properties);
    if (lumped) {
        error.set_error(
            "Invalid VTZ stream: model is marked as lumped, but deserialized object is not a "
            "LumpedModel.");
        return nullptr;
    }
    return model;
}

void Model::to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Model>& model,
                    ErrorHandler& error) {
    out = nullptr;
    if (!model->write_json_fields(out, store, error)) {
        error.set_error("Error in Model serialization.");
        out = nullptr;
        return;
    }
    if (model->time_stepper) {
        error.set_error(time_stepper_records_missing);
        out = nullptr;
        return;
    }
    if (!out.is_object()) out = nlohmann::json::object();
    out["type"] = static_cast<int>(TypeTag::Model);
    out["type_version"] = "0.0";
    out["time_stepper"] = nullptr;
    nlohmann::json properties = nullptr;
    if (model->properties) Properties::to_json(properties, store, model->properties);
    out["properties"] = std::move(properties);
    out["base_class"] = "Model";
}

std::shared_ptr<Model> Model::from_json(Store& store, const nlohmann::json& value,
                                        ErrorHandler& error) {
    if (!detail::check_json_type(value, TypeTag::Model, error)) return nullptr;
    if (!config.model_prototype) {
        error.set_error("Model reader not available.");
        return nullptr;
    }
    std::shared_ptr<Model> model = config.model_prototype->read_json_fields(value, store, error);
    if (!model) return nullptr;
    model->time_stepper.reset();
    if (!value.at("time_stepper").is_null()) error.set_error(time_stepper_records_missing);
    // A failing Properties reader leaves its message; the model is still handed back.
    detail::read_json_properties(store, value, *model, error);
    const std::string base_class = value.value("base_class", std::string("Model"));
    if (base_class == "LumpedModel") {
        error.set_error(
            "Invalid model JSON: base_class is 'LumpedModel', but deserialized object is not a "
            "LumpedModel.");
        return nullptr;
    }
    if (base_class != "Model") {
        error.set_error("Invalid model JSON: 'base_class' must be 'Model' or 'LumpedModel'.");
        return nullptr;
    }
    return model;
}

}  // namespace ostra
