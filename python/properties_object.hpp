#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "core/properties.hpp"

namespace veltrane {

struct PropertiesObject {
    PyObject_HEAD
    std::shared_ptr<ostra::Properties> core;
};

extern PyTypeObject properties_type;
extern PyTypeObject iterator_type;

// The unique Python `Properties` object of a core Properties (new reference).
PyObject* properties_to_python(const std::shared_ptr<ostra::Properties>& properties);

// A new `_Iterator` over a snapshot of the names (new reference).
PyObject* make_name_iterator(const ostra::Properties& properties);

// A Python value as a property's value list: int, str (UTF-8 bytes), bytes, a sequence of those
// (nested sequences become arrays), or anything convertible to float. False with TypeError
// "Only objects of type int, float, str, bytes, or sequences of those can be set as properties."
// (or the interpreter's own conversion error) when it cannot be converted.
bool python_to_property_list(PyObject* value, ostra::PropertyList& result);

// A value list as Python: one value alone, otherwise a tuple of the values.
PyObject* property_list_to_python(const ostra::PropertyList& list);

}  // namespace veltrane
