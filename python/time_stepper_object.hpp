#pragma once

// `TimeStepper`: the base class of Python-defined time steppers, and `PyTimeStepper`, the core
// stepper that forwards to one.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "circuit/time_stepper.hpp"
#include "core/parametric_data.hpp"

namespace veltrane {

// Owns its Python object (as Python models do); the type's garbage-collector support breaks
// the pair once nothing else holds the core stepper.
class PyTimeStepper : public ostra::TimeStepper {
  public:
    std::shared_ptr<ostra::ParametricData> parametric_data;

    explicit PyTimeStepper(PyObject* object);
    ~PyTimeStepper() override;

    std::string to_string(bool) const override { return "Abstract time stepper"; }
    // Through the Python object's `__deepcopy__` (deep) or `__copy__`; null with a Python error.
    std::shared_ptr<ostra::TimeStepper> copy(bool deep, ostra::DeepCopyMemo& memo) override;
    // Calls `setup_state(component=..., time_step=..., carrier_frequency=..., show_progress=...,
    // **kwargs)` and waits for a runner it returns; false with a Python error.
    bool setup(const std::shared_ptr<ostra::Component>& component, bool show_progress,
               PyObject* kwargs, double time_step, double carrier_frequency) override;
    // Equal stored bytes (class name and parametric data).
    bool equals(const std::shared_ptr<ostra::TimeStepper>& other,
                ostra::ErrorHandler& error) override;
    // Class name, a flag byte and the parametric data's record; JSON {"name",
    // "parametric_data"}. The readers rebuild the stepper through the class registry.
    bool write_payload(std::ostream& out, ostra::VtzStream& stream,
                       ostra::ErrorHandler& error) override;
    std::shared_ptr<ostra::TimeStepper> read_payload(ostra::VtzStream& stream,
                                                     ostra::ErrorHandler& error) override;
    bool payload_to_json(nlohmann::json& out, ostra::Store& store,
                         ostra::ErrorHandler& error) override;
    std::shared_ptr<ostra::TimeStepper> payload_from_json(const nlohmann::json& value,
                                                          ostra::Store& store,
                                                          ostra::ErrorHandler& error) override;
};

// The prototype stored in the configuration record: a PyTimeStepper without Python object.
std::shared_ptr<ostra::TimeStepper> make_time_stepper_prototype();

struct TimeStepperObject {
    PyObject_HEAD
    std::shared_ptr<PyTimeStepper> core;
};

extern PyTypeObject time_stepper_type;

// The Python object of a core stepper (new reference); RuntimeError "Missing time stepper
// class." for a stepper without one.
PyObject* time_stepper_to_python(const std::shared_ptr<ostra::TimeStepper>& stepper);

// The core stepper of a `TimeStepper` instance; empty without error for other objects.
std::shared_ptr<ostra::TimeStepper> time_stepper_from_python(PyObject* object);

// The configured default stepper of a Python-backed model's class (or "*"); empty when none.
std::shared_ptr<ostra::TimeStepper> configured_time_stepper_of(const ostra::Model& model);

}  // namespace veltrane
