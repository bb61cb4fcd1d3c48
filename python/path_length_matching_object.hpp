#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "routing/matching/path_length_matching.hpp"

namespace veltrane {

struct PathLengthMatchingObject {
    PyObject_HEAD
    std::shared_ptr<ostra::PathLengthMatching> core;
};

extern PyTypeObject path_length_matching_type;

// The unique Python object of a matching group (made when it has none).
PyObject* path_length_matching_to_python(const std::shared_ptr<ostra::PathLengthMatching>& matching);

}  // namespace veltrane
