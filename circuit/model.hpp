#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"

struct _object;

namespace ostra {

class Component;
class ParametricData;
class SMatrix;
class Store;
class TimeStepper;
class VtzStream;

// The circuit behaviour attached to a component (type tag 24, every model kind included).
// Abstract: lumped models and the Python bridges implement it. `kwargs` arguments are the
// host's opaque keyword dictionaries (may be null), passed on unread.
class Model : public BaseType {
  public:
    // The model's own time stepper; empty means the configured default is used.
    std::shared_ptr<TimeStepper> time_stepper;
    // The parametric origin (function, keyword arguments, random variables); may be empty.
    std::shared_ptr<ParametricData> parametric_data;

    Model() : BaseType(TypeTag::Model) {}
    ~Model() override;

    // The name a component gives the model when it is added without one.
    virtual std::string display_name() const { return "Model"; }
    // A copy; with `deep` the objects the model refers to are copied through the memo.
    virtual std::shared_ptr<Model> copy(bool deep, DeepCopyMemo& memo) = 0;
    // The scattering matrix of the component at the frequencies (hertz); null on failure, with
    // the reason in `error`.
    virtual std::shared_ptr<SMatrix> s_matrix(const std::shared_ptr<Component>& component,
                                              const std::vector<double>& frequencies,
                                              bool show_progress, struct _object* kwargs,
                                              ErrorHandler& error) = 0;
    // The stepper configured for this kind of model; empty when none.
    virtual std::shared_ptr<TimeStepper> default_time_stepper() = 0;
    // Whether the response is computed from the component's electrical terminals.
    virtual bool describes_terminals() const { return false; }
    virtual bool equals(const std::shared_ptr<Model>& other, ErrorHandler& error) = 0;
    // The model's own part of its object-store record.
    virtual bool write_payload(std::ostream& out, VtzStream& stream, ErrorHandler& error) = 0;
    // Called on the registered prototype: a new model from its payload, null on failure.
    virtual std::shared_ptr<Model> read_payload(VtzStream& stream, ErrorHandler& error) = 0;
    // Adds the model's own keys to its JSON object.
    virtual bool write_json_fields(nlohmann::json& out, Store& store, ErrorHandler& error) = 0;
    // Called on the registered prototype: a new model from those keys, null on failure.
    virtual std::shared_ptr<Model> read_json_fields(const nlohmann::json& value, Store& store,
                                                    ErrorHandler& error) = 0;
    // Called on the prototype for records of format versions 1 to 6: reads the model's stored
    // form (class name and bytes) from the byte stream; null on failure.
    virtual std::shared_ptr<Model> read_legacy(std::istream& in) = 0;

    // The model's own stepper, or its default, copied (shallow) and set up for the component;
    // "No default time stepper provided." when there is neither. Null on failure.
    std::shared_ptr<TimeStepper> setup_time_stepper(const std::shared_ptr<Component>& component,
                                                    bool show_progress, struct _object* kwargs,
                                                    ErrorHandler& error, double time_step,
                                                    double carrier_frequency);

    // Object-store record (version 1): the header, the time stepper's location (0 for none),
    // the lumped flag (with the port map of a lumped model), then the payload (the stepper's
    // own record is written ahead); a record marked lumped whose payload gives another kind of
    // model is refused when read.
    static bool write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<Model>& model, ErrorHandler& error);
    // Reads the header, then the payload through the registered model prototype.
    static std::shared_ptr<Model> read_record(VtzStream& stream, ErrorHandler& error);
    // The model's own keys, then "type": 24, "type_version": "0.0", "time_stepper",
    // "properties" and "base_class" ("Model", or "LumpedModel" with its "port_map"). A null
    // value on failure.
    static void to_json(nlohmann::json& out, Store& store, const std::shared_ptr<Model>& model,
                        ErrorHandler& error);
    static std::shared_ptr<Model> from_json(Store& store, const nlohmann::json& value,
                                            ErrorHandler& error);
};

}  // namespace ostra
