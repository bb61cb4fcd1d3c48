#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <map>
#include <memory>
#include <vector>

#include "core/layer.hpp"
#include "geometry/label.hpp"

namespace veltrane {

struct LabelObject {
    PyObject_HEAD
    std::shared_ptr<ostra::Label> core;
};

// The unique Python object of a core label.
PyObject* label_to_python(const std::shared_ptr<ostra::Label>& label);

// A list of the labels' Python objects, in order.
PyObject* labels_to_list(const std::vector<std::shared_ptr<ostra::Label>>& labels);
// {(layer, datatype): [labels]} in ascending layer order.
PyObject* labels_by_layer_to_dict(
    const std::map<ostra::Layer, std::vector<std::shared_ptr<ostra::Label>>>& labels);

}  // namespace veltrane
