#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "path/path.hpp"

namespace veltrane {

struct PathObject {
    PyObject_HEAD
    std::shared_ptr<ostra::Path> core;
};

extern PyTypeObject path_type;

// The unique Python `Path` of a core path (new reference).
PyObject* path_to_python(const std::shared_ptr<ostra::Path>& path);

}  // namespace veltrane
