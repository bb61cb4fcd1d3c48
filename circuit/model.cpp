#include "circuit/model.hpp"

#include <ostream>

#include <nlohmann/json.hpp>

#include "circuit/time_stepper.hpp"
#include "core/config_data.hpp"
#include "core/properties.hpp"
#include "store/json_store.hpp"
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

bool Model::write_record(VtzStream& stream, std::ostream& out, const std::shared_ptr<Model>& model,
                         ErrorHandler& error) {
    write_record_header(stream, out, model, 0, error);
    return model->write_payload(out, stream, error);
}

std::shared_ptr<Model> Model::read_record(VtzStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!read_record_header(stream, TypeTag::Model, 0, properties, error)) return nullptr;
    if (!config.model_prototype) {
        error.set_error("Model reader not available.");
        return nullptr;
    }
    std::shared_ptr<Model> model = config.model_prototype->read_payload(stream, error);
    if (model) model->properties = std::move(properties);
    return model;
}

void Model::to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Model>& model,
                    ErrorHandler& error) {
    out = nlohmann::json::object();
    if (!model->write_json_fields(out, store, error)) {
        out = nullptr;
        return;
    }
    out["type"] = static_cast<int>(TypeTag::Model);
    out["type_version"] = "0.0";
    nlohmann::json properties;
    Properties::to_json(properties, store, model->properties);
    out["properties"] = std::move(properties);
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
    if (!detail::read_json_properties(store, value, *model, error)) return nullptr;
    return model;
}

}  // namespace ostra
