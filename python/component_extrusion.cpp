// Component.extrude: the component's solids by its technology's extrusion specifications.

#include <cmath>
#include <cstring>

#include "component/component.hpp"
#include "core/config_data.hpp"
#include "python/component_object.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/solid_objects.hpp"
#include "python/status.hpp"
#include "python/structure_methods.hpp"
#include "python/technology_bindings.hpp"
#include "python/types.hpp"
#include "technology/extrusion_spec.hpp"

namespace veltrane {

namespace {

// A float is a distance in micrometres; any other object switches healing at the configured
// tolerance by its truth value. False with a Python error.
bool parse_heal(PyObject* object, int64_t& heal) {
    // Zero means no healing; an omitted argument arrives as null, keeps that zero and succeeds.
    heal = 0;
    if (!object) return true;
    // Only a float, or a float subclass, is read as a distance. heal=2 (an int) falls through to
    // the truth test below and gives the configured tolerance, not 2 µm.
    if (PyFloat_Check(object)) {
        // The conversion reports failure only through the Python error indicator, so that
        // indicator decides the result.
        heal = to_database_units(PyFloat_AS_DOUBLE(object));
        return !PyErr_Occurred();
    }
    // PyObject_IsTrue returns -1 on failure. True or a non-empty list gives the configured
    // tolerance, while False, None or 0 gives 0.
    const int truth = PyObject_IsTrue(object);
    if (truth < 0) {
        PyErr_SetString(PyExc_RuntimeError, "Unable to get truth value from 'heal'.");
        return false;
    }
    heal = truth ? ostra::config.tolerance : 0;
    return true;
}

// Parses and converts every argument to core units before any core work starts. Returns a new list
// of solid objects, or null with a Python error set.
PyObject* component_extrude(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"port_extension", "heal", "extrusion_tolerance",
                                     "classification", "used_extrusions", nullptr};
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    double port_extension = 0.0;
    PyObject* heal_object = nullptr;
    double extrusion_tolerance = 0.0;
    const char* classification_text = "optical";
    PyObject* used_object = nullptr;
    // Every argument is optional ('|'). 's' takes classification as a str only, so None is refused
    // by the parser rather than meaning the default.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|dOdsO:extrude", const_cast<char**>(keywords),
                                     &port_extension, &heal_object, &extrusion_tolerance,
                                     &classification_text, &used_object))
        return nullptr;
    int64_t heal = 0;
    if (!parse_heal(heal_object, heal)) return nullptr;
    // Both conversions run before one shared error check, so a failure in either one is caught by
    // the check after the second.
    int64_t tolerance = to_database_units(extrusion_tolerance);
    const int64_t extension = to_database_units(port_extension);
    if (PyErr_Occurred()) return nullptr;
    // Zero or a negative value, such as the default 0.0 or -1.0, falls back to the configured
    // tolerance; port_extension keeps its sign.
    if (tolerance <= 0) tolerance = ostra::config.tolerance;
    unsigned classification;
    // Only the exact lowercase words match, so 'Optical' raises ValueError.
    if (std::strcmp(classification_text, "optical") == 0) {
        classification = ostra::Media::optical_classification;
    } else if (std::strcmp(classification_text, "electrical") == 0) {
        classification = ostra::Media::electrical_classification;
    } else {
        PyErr_SetString(PyExc_ValueError,
                        "Argument 'classification' must be one of 'electrical' or 'optical'.");
        return nullptr;
    }

    // Core failures arrive in two ways: a false return from call_core, or a status recorded in
    // this handler that is turned into a Python error after the call.
    ostra::ErrorHandler error;
    std::vector<std::shared_ptr<ostra::ExtrusionSpec>> used;
    std::vector<std::shared_ptr<ostra::Structure3D>> solids;
    if (!call_core([&] {
            solids = component->extrude(extension, heal, tolerance,
                                        classification, used, error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;

    // used_extrusions is filled only when it is a list (a subclass counts); a tuple or any other
    // object is ignored without error. Specifications are appended after the items already there.
    if (used_object && PyList_Check(used_object)) {
        for (const auto& spec : used) {
            PyRef item(extrusion_spec_to_python(spec));
            if (!item || PyList_Append(used_object, item.get()) < 0) return nullptr;
        }
    }
    // The list is sized up front. Each slot is then filled by PyList_SET_ITEM, which takes over
    // the new reference of item, so no separate decref is needed.
    PyRef list(PyList_New(static_cast<Py_ssize_t>(solids.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < solids.size(); ++i) {
        PyObject* item = structure3d_to_python(solids[i]);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

}  // namespace

// The all-null entry ends the table. The docstring opens with a signature line and '--', so Python
// exposes it as the method's text signature.
PyMethodDef component_extrusion_methods[] = {
    {"extrude", method_cast<component_extrude>(), METH_VARARGS | METH_KEYWORDS,
     "extrude($self, "
     "port_extension=0, heal=False, extrusion_tolerance=0, classification='optical', "
     "used_extrusions=None)\n--\n\n"
     "Extrude the component into 3D structures following its technology.\n\n"
     "Args:\n"
     "    port_extension (float): Length by which extended ports are lengthened outwards.\n"
     "    heal (bool | float): Heal the masks (a float gives the healing distance).\n"
     "    extrusion_tolerance (float): Smallest height into which sloped extrusions are\n"
     "      refined. Values of 0 or less use the configured tolerance.\n"
     "    classification (str): 'optical' or 'electrical' selects the media.\n"
     "    used_extrusions (list): If a list, the extrusion specifications used are appended.\n\n"
     "Returns:\n"
     "    list[Polyhedron | Extruded | ConstructiveSolid]: Extruded structures."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace veltrane
