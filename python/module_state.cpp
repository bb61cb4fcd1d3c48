/*
 * Defines the process-wide handles declared in module_state.hpp, and fetches the package's Python
 * helpers lazily, either all seven at once or none.
 */
#include "python/module_state.hpp"

#include <iterator>

namespace veltrane {

// Written only by the exit callback and never reset.
bool interpreter_finalizing = false;

void mark_interpreter_finalizing() { interpreter_finalizing = true; }

PackageHelpers package_helpers;

PyObject* re_compile = nullptr;
PyObject* re_pattern = nullptr;
PyObject* model_registry = nullptr;
PyObject* time_stepper_registry = nullptr;
PyObject* component_registry = nullptr;
PyObject* technology_registry = nullptr;
PyObject* config_object = nullptr;

// Fetches every attribute into a local array first and commits only when all seven succeeded, so a
// failure never leaves some helpers set and others null. On success each handle takes the new
// reference and releases any older one.
bool import_package_helpers() {
    PyObject* package = PyImport_ImportModule("veltrane");
    if (!package) return false;
    struct Slot {
        PyObject** handle;
        const char* name;
    };
    const Slot slots[] = {
        {&package_helpers.tree, "_Tree"},
        {&package_helpers.layer_table, "LayerTable"},
        {&package_helpers.extrusion_table, "ExtrusionTable"},
        {&package_helpers.port_spec_table, "PortSpecTable"},
        {&package_helpers.fathom_from_bytes, "_fathom_from_bytes"},
        {&package_helpers.fathom_to_bytes, "_fathom_to_bytes"},
        {&package_helpers.fathom_to_str, "_fathom_to_str"},
    };
    // Null-initialised so the failure branch can Py_XDECREF entries that were never fetched.
    PyObject* fetched[std::size(slots)] = {};
    bool ok = true;
    for (size_t i = 0; i < std::size(slots); ++i) {
        fetched[i] = PyObject_GetAttrString(package, slots[i].name);
        if (!fetched[i]) {
            ok = false;
            break;
        }
    }
    // The package is needed only for the lookups; each fetched attribute holds its own reference.
    Py_DECREF(package);
    for (size_t i = 0; i < std::size(slots); ++i) {
        if (ok) {
            Py_XSETREF(*slots[i].handle, fetched[i]);
        } else {
            Py_XDECREF(fetched[i]);
            Py_CLEAR(*slots[i].handle);
        }
    }
    return ok;
}

}  // namespace veltrane
