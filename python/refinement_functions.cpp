// The module functions `_auto_scale_from_refinement`, `_layer_steps_from_refinement` and
// `_make_layer_refinement_spec`.

#include <cstring>

#include "python/fathom_module.hpp"
#include "python/object_lookup.hpp"
#include "python/technology_bindings.hpp"
#include "python/types.hpp"
#include "technology/extrusion_spec.hpp"

namespace veltrane {

namespace {

// The single positional argument as a float; false with the Python error.
bool single_number(PyObject* args, double& value) {
    // The function requires exactly one positional argument and raises RuntimeError for any other
    // count.
    if (PyTuple_GET_SIZE(args) != 1) {
        PyErr_SetString(PyExc_RuntimeError, "Expected 1 positional argument.");
        return false;
    }
    // PyFloat_AsDouble returns -1.0 both for a real -1.0 and on failure. Checking PyErr_Occurred
    // tells the two apart, so an argument of -1.0 is accepted.
    value = PyFloat_AsDouble(PyTuple_GET_ITEM(args, 0));
    return !(value == -1.0 && PyErr_Occurred());
}

}  // namespace

// These docstrings are attached to the three module functions defined below.
const char auto_scale_from_refinement_doc[] = "Internal use.";
const char layer_steps_from_refinement_doc[] = "Internal use.";
const char make_layer_refinement_spec_doc[] = "Internal use.";

PyObject* auto_scale_from_refinement_function(PyObject*, PyObject* args) {
    double value;
    if (!single_number(args, value)) return nullptr;
    return PyFloat_FromDouble(ostra::auto_scale_from_refinement(value));
}

PyObject* layer_steps_from_refinement_function(PyObject*, PyObject* args) {
    double value;
    if (!single_number(args, value)) return nullptr;
    int64_t steps = 0;
    // When the core conversion reports failure, the function returns None instead of raising. In
    // that case `steps` stays unused.
    if (!ostra::layer_steps_from_refinement(value, steps)) Py_RETURN_NONE;
    return PyLong_FromLongLong(steps);
}

PyObject* make_layer_refinement_spec_function(PyObject*, PyObject* args) {
    if (PyTuple_GET_SIZE(args) != 3) {
        PyErr_SetString(PyExc_RuntimeError, "Expected 3 positional arguments.");
        return nullptr;
    }
    PyObject* spec_object = PyTuple_GET_ITEM(args, 0);
    if (!PyObject_TypeCheck(spec_object, &extrusion_spec_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 0 must be an ExtrusionSpec instance.");
        return nullptr;
    }
    auto* spec = core_of<ExtrusionSpecObject>(spec_object);
    if (!spec) return nullptr;
    // -1 is ambiguous in the same way as for floats. A non-int or out-of-range value leaves an
    // error set and is caught here.
    const long long steps = PyLong_AsLongLong(PyTuple_GET_ITEM(args, 1));
    if (steps == -1 && PyErr_Occurred()) return nullptr;
    // The UTF-8 buffer is owned by the str object, which the argument tuple keeps alive for this
    // call. A non-str argument makes this null with the error set.
    const char* text = PyUnicode_AsUTF8(PyTuple_GET_ITEM(args, 2));
    if (!text) return nullptr;
    unsigned classification;
    // Only the exact lowercase spellings are accepted. Anything else raises ValueError.
    if (std::strcmp(text, "electrical") == 0) {
        classification = ostra::Media::electrical_classification;
    } else if (std::strcmp(text, "optical") == 0) {
        classification = ostra::Media::optical_classification;
    } else {
        PyErr_SetString(PyExc_ValueError, "Argument 2 must be 'optical' or 'electrical'.");
        return nullptr;
    }
    return fathom_layer_refinement_spec(fathom_module, *spec, steps, classification);
}

}  // namespace veltrane
