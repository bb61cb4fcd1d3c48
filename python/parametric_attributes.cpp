#include "python/parametric_attributes.hpp"

#include "python/object_lookup.hpp"

namespace veltrane {

namespace {

PyParametricData& ensure_python_data(std::shared_ptr<ostra::ParametricData>& data) {
    if (auto* existing = python_parametric_data(data)) return *existing;
    auto fresh = make_py_parametric_data(nullptr, nullptr, nullptr);
    PyParametricData& result = *fresh;
    data = std::move(fresh);
    return result;
}

}  // namespace

PyObject* get_parametric_function(const std::shared_ptr<ostra::ParametricData>& data) {
    auto* python_data = python_parametric_data(data);
    PyObject* function = python_data ? python_data->function() : nullptr;
    return Py_NewRef(function ? function : Py_None);
}

int set_parametric_function(std::shared_ptr<ostra::ParametricData>& data, PyObject* value) {
    if (!value) return raise_cannot_delete("parametric_function");
    if (value != Py_None && !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "'parametric_function' must be a string or None.");
        return -1;
    }
    ensure_python_data(data).set_function(value == Py_None ? nullptr : value);
    return 0;
}

PyObject* get_parametric_kwargs(const std::shared_ptr<ostra::ParametricData>& data) {
    auto* python_data = python_parametric_data(data);
    PyObject* kwargs = python_data ? python_data->kwargs() : nullptr;
    return kwargs ? Py_NewRef(kwargs) : PyDict_New();
}

int set_parametric_kwargs(std::shared_ptr<ostra::ParametricData>& data, PyObject* value) {
    if (!value) return raise_cannot_delete("parametric_kwargs");
    if (value != Py_None && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError,
                        "Value assigned to 'parametric_kwargs' must be a dictionary.");
        return -1;
    }
    ensure_python_data(data).set_kwargs(value == Py_None ? nullptr : value);
    return 0;
}

}  // namespace veltrane
