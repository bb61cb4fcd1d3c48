#pragma once

// Process-wide state of the extension module: everything here is set up once by module start-up
// (module.cpp) or on first use, and lives until the process ends.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace veltrane {

// Set by the interpreter-exit callback and never reset. Destructors of core objects that hold
// Python references skip releasing them once it is set: static core objects (the configuration
// record with its prototypes and defaults) are destroyed after the interpreter has gone.
extern bool interpreter_finalizing;

// The interpreter-exit callback: sets `interpreter_finalizing`, nothing else.
void mark_interpreter_finalizing();

// Functions and classes of the package's own Python code, fetched on first use by
// `import_package_helpers` (never at start-up: the package imports the extension first). Each is a
// strong reference, or null until fetched.
struct PackageHelpers {
    PyObject* tree = nullptr;                // veltrane._Tree
    PyObject* layer_table = nullptr;         // veltrane.LayerTable
    PyObject* extrusion_table = nullptr;     // veltrane.ExtrusionTable
    PyObject* port_spec_table = nullptr;     // veltrane.PortSpecTable
    PyObject* fathom_from_bytes = nullptr;   // veltrane._fathom_from_bytes
    PyObject* fathom_to_bytes = nullptr;     // veltrane._fathom_to_bytes
    PyObject* fathom_to_str = nullptr;       // veltrane._fathom_to_str
};
extern PackageHelpers package_helpers;

// Imports `veltrane` and fetches all seven helpers. Callers test the one handle they need and
// call this only when it is null. On failure every handle is cleared again (the next use retries)
// and false is returned with the import or attribute error set.
bool import_package_helpers();

// `re.compile` and `re.Pattern`, strong references kept for the whole process.
extern PyObject* re_compile;
extern PyObject* re_pattern;

// The module's registries (the module holds the reference; these are borrowed pointers).
extern PyObject* model_registry;
extern PyObject* time_stepper_registry;
extern PyObject* component_registry;
extern PyObject* technology_registry;

// The single instance of `Config` (the module attribute `config`; borrowed).
extern PyObject* config_object;

}  // namespace veltrane
