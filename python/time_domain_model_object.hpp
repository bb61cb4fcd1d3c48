#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "circuit/time_domain_model.hpp"

namespace veltrane {

struct TimeDomainModelObject {
    PyObject_HEAD
    std::shared_ptr<ostra::TimeDomainModel> core;
};

extern PyTypeObject time_domain_model_type;

// The unique Python object of a core time-domain model (new reference).
PyObject* time_domain_model_to_python(const std::shared_ptr<ostra::TimeDomainModel>& model);

}  // namespace veltrane
