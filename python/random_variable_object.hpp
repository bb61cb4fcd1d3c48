#pragma once

// `RandomVariable` (type name "veltrane.monte_carlo.RandomVariable"): one keyword parameter of a
// parametric component, technology or model seen as a quantity a variation sweep may change. Its
// core object `PyRandomVariable` holds every value as a Python object (name, parent,
// specification tuple, current value), so any Python number or, for discrete sets, any object can
// serve.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <memory>

#include "core/random_variable.hpp"

namespace veltrane {

enum class RandomVariableVariant : uint32_t { fixed = 0, normal = 1, uniform = 2, discrete = 3 };

class PyRandomVariable : public ostra::RandomVariable {
  public:
    PyRandomVariable() = default;
    PyRandomVariable(const PyRandomVariable&) = delete;
    ~PyRandomVariable() override;

    // One byte of variant, the name as a stored string, then the value (fixed) or the
    // specification tuple as a stored Python value.
    bool write_payload(std::ostream& out, ostra::VtzStream& stream,
                       ostra::ErrorHandler& error) override;
    std::shared_ptr<ostra::RandomVariable> read_payload(ostra::VtzStream& stream,
                                                        ostra::ErrorHandler& error) override;
    // {"name", "value_spec", "variant"} (keys in sorted order).
    bool value_to_json(nlohmann::json& out, ostra::Store& store,
                       ostra::ErrorHandler& error) override;
    std::shared_ptr<ostra::RandomVariable> value_from_json(const nlohmann::json& value,
                                                           ostra::Store& store,
                                                           ostra::ErrorHandler& error) override;

    // Replaces a held reference (takes a new reference to `value`, which may be null).
    static void replace(PyObject*& slot, PyObject* value);

    RandomVariableVariant variant = RandomVariableVariant::fixed;
    PyObject* name = nullptr;
    PyObject* parent = nullptr;
    PyObject* specification = nullptr;
    PyObject* value = nullptr;
};

struct RandomVariableObject {
    PyObject_HEAD
    std::shared_ptr<PyRandomVariable> core;
};

extern PyTypeObject random_variable_type;

// The unique Python object of a core variable (new reference).
PyObject* random_variable_to_python(const std::shared_ptr<PyRandomVariable>& variable);

// The core variable of a `RandomVariable` instance; empty without error for other objects.
std::shared_ptr<PyRandomVariable> random_variable_from_python(PyObject* object);

// Sets the variable's value from a CDF value in [0, 1]; the new value (new reference) or null
// with a Python error. A NaN CDF is refused like one out of range.
PyObject* random_variable_set_by_cdf(PyRandomVariable& variable, double cdf);

// Makes the variable normal with (mean, deviation), or fixed at the mean when the deviation is 0.
// 0, or -1 with a Python error.
int random_variable_set_normal(PyRandomVariable& variable, double mean, double deviation);

// A new variable named `name` (a str) with no parent; null with a Python error.
std::shared_ptr<PyRandomVariable> make_random_variable(PyObject* name);

// The prototype stored in the configuration record.
std::shared_ptr<ostra::RandomVariable> make_random_variable_prototype();

}  // namespace veltrane
