#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "core/expression.hpp"

namespace veltrane {

struct ExpressionObject {
    PyObject_HEAD
    std::shared_ptr<ostra::Expression> core;
};

extern PyTypeObject expression_type;

// The unique Python `Expression` of a core expression (new reference).
PyObject* expression_to_python(const std::shared_ptr<ostra::Expression>& expression);

// Fills `target` from an `Expression` (its content copied in and compiled again), a str (appended
// as an entry named "unnamed_<n>") or a number (appended as a constant under the same kind of
// name). The None rule of the converters applies; false with a Python error when the object
// cannot be used (and false without error for an absent optional argument).
bool add_unnamed_expression(ostra::Expression& target, PyObject* object, const char* name,
                            bool required);

}  // namespace veltrane
