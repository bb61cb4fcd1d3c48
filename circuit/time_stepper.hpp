#pragma once

#include <memory>

#include "core/base_type.hpp"
#include "core/deep_copy_memo.hpp"

struct _object;

namespace ostra {

class Component;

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
};

}  // namespace ostra
