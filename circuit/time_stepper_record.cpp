// Stored forms of time steppers: the record and JSON envelopes around a stepper's own payload.

#include <nlohmann/json.hpp>
#include <ostream>

#include "circuit/time_stepper.hpp"
#include "core/codec/json_store.hpp"
#include "core/codec/records.hpp"
#include "core/config_data.hpp"
#include "core/properties.hpp"
#include "technology/detail/json_helpers.hpp"

namespace ostra {

namespace {

// This is the message that every default payload reader and writer below reports.
constexpr const char* no_stored_form = "This time stepper has no stored form.";

}  // namespace

// Default equality is identity: two distinct steppers with the same settings compare unequal, and
// the error handler is left untouched.
bool TimeStepper::equals(const std::shared_ptr<TimeStepper>& other, ErrorHandler&) {
    return other.get() == this;
}

bool TimeStepper::write_payload(std::ostream&, VtzStream&, ErrorHandler& error) {
    error.set_error(no_stored_form);
    return false;
}

std::shared_ptr<TimeStepper> TimeStepper::read_payload(VtzStream&, ErrorHandler& error) {
    error.set_error(no_stored_form);
    return nullptr;
}

bool TimeStepper::payload_to_json(nlohmann::json&, Store&, ErrorHandler& error) {
    error.set_error(no_stored_form);
    return false;
}

std::shared_ptr<TimeStepper> TimeStepper::payload_from_json(const nlohmann::json&, Store&,
                                                            ErrorHandler& error) {
    error.set_error(no_stored_form);
    return nullptr;
}

bool TimeStepper::write_record(VtzStream& stream, std::ostream& out,
                               const std::shared_ptr<TimeStepper>& stepper, ErrorHandler& error) {
    // The header with version 0 goes first, then the stepper's own payload; the returned result is
    // the payload writer's.
    write_record_header(stream, out, stepper, 0, error);
    return stepper->write_payload(out, stream, error);
}

std::shared_ptr<TimeStepper> TimeStepper::read_record(VtzStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    // The header must match the TimeStepper tag and version 0 before any payload byte is read.
    if (!read_record_header(stream, TypeTag::TimeStepper, 0, properties, error)) return nullptr;
    // The payload format belongs to the concrete stepper type, so reading it needs the configured
    // prototype; with none set, nothing after the header is consumed.
    if (!config.time_stepper_prototype) {
        error.set_error("TimeStepper reader not available.");
        return nullptr;
    }
    std::shared_ptr<TimeStepper> stepper = config.time_stepper_prototype->read_payload(stream, error);
    // Properties read from the header move to the new stepper only on success; on failure they are
    // dropped along with the local variable.
    if (stepper) stepper->properties = std::move(properties);
    return stepper;
}

void TimeStepper::to_json(nlohmann::json& out, Store& store,
                          const std::shared_ptr<TimeStepper>& stepper, ErrorHandler& error) {
    // out starts as an empty object so the payload writer adds its members to it. The envelope
    // keys are written afterwards and replace any payload member with the same name.
    out = nlohmann::json::object();
    if (!stepper->payload_to_json(out, store, error)) {
        error.set_error("Error in TimeStepper serialization.");
        // On failure the output becomes null rather than a partial object.
        out = nullptr;
        return;
    }
    out["type"] = static_cast<int>(TypeTag::TimeStepper);
    out["type_version"] = "0.0";
    // properties stays JSON null when the stepper has none.
    nlohmann::json properties = nullptr;
    if (stepper->properties) Properties::to_json(properties, store, stepper->properties);
    out["properties"] = std::move(properties);
}

std::shared_ptr<TimeStepper> TimeStepper::from_json(Store& store, const nlohmann::json& value,
                                                    ErrorHandler& error) {
    // The type check comes first, so a value of another type fails before the prototype is needed.
    if (!detail::check_json_type(value, TypeTag::TimeStepper, error)) return nullptr;
    if (!config.time_stepper_prototype) {
        error.set_error("TimeStepper reader not available.");
        return nullptr;
    }
    std::shared_ptr<TimeStepper> stepper =
        config.time_stepper_prototype->payload_from_json(value, store, error);
    // Properties are read only into a stepper that was actually created.
    if (stepper) detail::read_json_properties(store, value, *stepper, error);
    return stepper;
}

}  // namespace ostra
