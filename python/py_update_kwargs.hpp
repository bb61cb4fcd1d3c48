#pragma once

// `PyUpdateKwargs`: the binding's holder of a reference's update arguments, five Python objects
// (normally dicts) in the fixed order technology, component, model, S matrix, time stepper. A
// present slot holds a strong reference; an absent one is null.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <memory>

#include "component/update_kwargs.hpp"

namespace veltrane {

class PyUpdateKwargs : public ostra::UpdateKwargs {
  public:
    static constexpr int slot_count = 5;
    // Python attribute names of the slots, in slot order.
    static const std::array<const char*, slot_count> slot_names;

    // Takes a new reference to each present object.
    explicit PyUpdateKwargs(const std::array<PyObject*, slot_count>& objects = {});
    PyUpdateKwargs(const PyUpdateKwargs&) = delete;
    PyUpdateKwargs& operator=(const PyUpdateKwargs&) = delete;
    // Releases nothing once the interpreter is finalising.
    ~PyUpdateKwargs() override;

    // Borrowed; null when absent.
    PyObject* slot(int index) const { return slots[index]; }
    // Replaces a slot, taking a new reference to `object` (may be null).
    void set_slot(int index, PyObject* object);

    std::shared_ptr<ostra::UpdateKwargs> copy(bool deep, ostra::DeepCopyMemo& memo) override;
    bool equals(const std::shared_ptr<ostra::UpdateKwargs>& other) override;
    std::shared_ptr<ostra::UpdateKwargs> for_instance(uint64_t index) override;
    bool write(std::ostream& out, ostra::VtzStream& stream, ostra::ErrorHandler& error) override;
    std::shared_ptr<ostra::UpdateKwargs> read(ostra::VtzStream& stream,
                                              ostra::ErrorHandler& error) override;
    bool to_json(nlohmann::json& out, ostra::Store& store, ostra::ErrorHandler& error) override;
    std::shared_ptr<ostra::UpdateKwargs> from_json(const nlohmann::json& value, ostra::Store& store,
                                                   ostra::ErrorHandler& error) override;
    // Four legacy values (technology, component, model and S-matrix updates; None leaves a slot
    // absent) at the stream's read position (legacy_values.cpp). Null with a Python error.
    std::shared_ptr<ostra::UpdateKwargs> read_legacy(ostra::Vtz6Stream& stream,
                                                     ostra::ErrorHandler& error) override;

  private:
    std::array<PyObject*, slot_count> slots{};
};

// A new holder of the five objects (each possibly null).
std::shared_ptr<PyUpdateKwargs> make_py_update_kwargs(PyObject* technology, PyObject* component,
                                                      PyObject* model, PyObject* s_matrix,
                                                      PyObject* time_stepper);

// A new reference to a dict with at least one entry; null without error for an empty dict; null
// with TypeError "Value assigned to '<name>' must be a dictionary." for anything else.
PyObject* validate_update_dict(PyObject* object, const char* name);

}  // namespace veltrane
