#pragma once

#include <iosfwd>
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"

struct _object;

namespace ostra {

class Component;
class Store;
class VtzStream;

// Abstract time-domain stepper of a model (type tag 31): only the operations the model
// interface needs to hand a ready stepper to a component's caller.
class TimeStepper : public BaseType {
  public:
    TimeStepper() : BaseType(TypeTag::TimeStepper) {}
    ~TimeStepper() override = default;

    // A copy (with copies of what it refers to when `deep`); null on failure.
    virtual std::shared_ptr<TimeStepper> copy(bool deep, DeepCopyMemo& memo) = 0;
    // Prepares the stepper for the component; `kwargs` is the host's opaque keyword dictionary
    // (may be null). Time step in seconds, carrier frequency in hertz (0 for none). Reports its
    // own failures; false when it failed.
    virtual bool setup(const std::shared_ptr<Component>& component, bool show_progress,
                       struct _object* kwargs, double time_step, double carrier_frequency) = 0;

    // Equal steppers (by default only the same object).
    virtual bool equals(const std::shared_ptr<TimeStepper>& other, ErrorHandler& error);
    // The stepper's own part of its stored forms; by default a stepper has none and writing it
    // fails with "This time stepper has no stored form.". The readers are called on the
    // configured prototype and give a new stepper (null on failure).
    virtual bool write_payload(std::ostream& out, VtzStream& stream, ErrorHandler& error);
    virtual std::shared_ptr<TimeStepper> read_payload(VtzStream& stream, ErrorHandler& error);
    virtual bool payload_to_json(nlohmann::json& out, Store& store, ErrorHandler& error);
    virtual std::shared_ptr<TimeStepper> payload_from_json(const nlohmann::json& value,
                                                           Store& store, ErrorHandler& error);

    // Object-store record (version 0): the header, then the payload; the reader goes through
    // the configured prototype.
    static bool write_record(VtzStream& stream, std::ostream& out,
                             const std::shared_ptr<TimeStepper>& stepper, ErrorHandler& error);
    static std::shared_ptr<TimeStepper> read_record(VtzStream& stream, ErrorHandler& error);
    // JSON form: the payload's members plus "type" 31, "type_version" and "properties"; null
    // with "Error in TimeStepper serialization." when the payload cannot be written.
    static void to_json(nlohmann::json& out, Store& store,
                        const std::shared_ptr<TimeStepper>& stepper, ErrorHandler& error);
    static std::shared_ptr<TimeStepper> from_json(Store& store, const nlohmann::json& value,
                                                  ErrorHandler& error);
};

}  // namespace ostra
