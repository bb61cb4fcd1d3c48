#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "circuit/model.hpp"

namespace veltrane {

// The Python object of a component's model (new reference): RuntimeError "Invalid model." for
// none, "Unknown model type." for a model that no Python object implements.
PyObject* model_object_to_python(const std::shared_ptr<ostra::Model>& model);

}  // namespace veltrane
