#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

namespace ostra {
struct ErrorHandler;
class Store;
class Technology;
class VtzStream;
}  // namespace ostra

namespace veltrane {

extern PyTypeObject config_type;

// A default keyword argument from `config.default_kwargs` (new reference): with a group, the
// entry `default_kwargs[group][name]` when the group entry is a dict holding the name, else
// `default_kwargs[name]`. Missing: RuntimeError naming the keys to set when `required`, else null
// without an exception.
PyObject* default_kwargs_lookup(const char* name, const char* group, bool required);

// The Python object of a core technology (new reference), as the technology binding's lookup
// gives it; the configuration readers take it as an argument.
using TechnologyToPython = PyObject* (*)(const std::shared_ptr<ostra::Technology>&);

// The configuration stored in a vtz stream opened for reading, as the vtz loaders return it: a
// dict with "grid" and "tolerance" in micrometres, "mesh_refinement", "default_technology" (its
// Python object or None), "default_time_steppers" and "default_kwargs" (the stored dicts, or None
// when the file holds none). Everything is read and checked before anything is applied: with
// `apply` the values replace the configuration only when the whole section was read back, so a
// failed load leaves `config` unchanged. Null with the reason in `error` (or a pending Python
// exception) on failure.
PyObject* read_config_section(ostra::VtzStream& stream, bool apply, ostra::ErrorHandler& error,
                              TechnologyToPython technology_to_python);

// The same for the "config" member of a JSON store opened for reading; its members are each
// optional and absent ones are left out of the dict. The stored dicts must be dicts
// ("'default_time_steppers' must be a dictionary.", "'default_kwargs' must be a dictionary.").
PyObject* config_from_json(ostra::Store& store, bool apply, ostra::ErrorHandler& error,
                           TechnologyToPython technology_to_python);

}  // namespace veltrane
