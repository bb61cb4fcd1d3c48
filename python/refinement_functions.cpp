// The module functions `_auto_scale_from_refinement` and `_layer_steps_from_refinement`.

#include "python/technology_bindings.hpp"
#include "technology/extrusion_spec.hpp"

namespace veltrane {

namespace {

// The single positional argument as a float; false with the Python error.
bool single_number(PyObject* args, double& value) {
    if (PyTuple_GET_SIZE(args) != 1) {
        PyErr_SetString(PyExc_RuntimeError, "Expected 1 positional argument.");
        return false;
    }
    value = PyFloat_AsDouble(PyTuple_GET_ITEM(args, 0));
    return !(value == -1.0 && PyErr_Occurred());
}

}  // namespace

const char auto_scale_from_refinement_doc[] = "Internal use.";
const char layer_steps_from_refinement_doc[] = "Internal use.";

PyObject* auto_scale_from_refinement_function(PyObject*, PyObject* args) {
    double value;
    if (!single_number(args, value)) return nullptr;
    return PyFloat_FromDouble(ostra::auto_scale_from_refinement(value));
}

PyObject* layer_steps_from_refinement_function(PyObject*, PyObject* args) {
    double value;
    if (!single_number(args, value)) return nullptr;
    int64_t steps = 0;
    if (!ostra::layer_steps_from_refinement(value, steps)) Py_RETURN_NONE;
    return PyLong_FromLongLong(steps);
}

}  // namespace veltrane
