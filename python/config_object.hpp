#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace ostra {
struct ErrorHandler;
class Native;
class Store;
class Technology;
}  // namespace ostra

namespace veltrane {

extern PyTypeObject config_type;

// A default keyword argument from `config.default_kwargs` (new reference): with a group, the
// entry `default_kwargs[group][name]` when the group entry is a dict holding the name, else
// `default_kwargs[name]`. Missing: RuntimeError naming the keys to set when `required`, else null
// without an exception.
PyObject* default_kwargs_lookup(const char* name, const char* group, bool required);

// The values of a stored configuration (a vtz configuration section or the configuration object of
// a JSON store), read completely before anything is applied. Absent fields are left alone.
struct StoredConfig {
    std::optional<int64_t> grid;
    std::optional<int64_t> tolerance;
    std::optional<double> mesh_refinement;
    std::shared_ptr<ostra::Technology> default_technology;
    std::shared_ptr<ostra::Native> default_time_steppers;
    std::shared_ptr<ostra::Native> default_kwargs;
};

// Stores the present fields in the configuration record. Readers call it only after the whole
// stored configuration was read back successfully, so a failed load leaves `config` unchanged.
void apply_stored_config(const StoredConfig& stored);

// The dict a configuration reader returns: "grid" and "tolerance" in micrometres,
// "mesh_refinement", "default_technology" (the given Python object, borrowed; None when null and
// the technology is present in `stored`, left out otherwise), "default_time_steppers" and
// "default_kwargs" (the held dicts themselves). Only present fields appear.
PyObject* stored_config_to_python(const StoredConfig& stored, PyObject* technology,
                                  bool technology_present);

// The Python object of a core technology (new reference), as the technology binding's lookup
// gives it; the configuration readers take it as an argument.
using TechnologyToPython = PyObject* (*)(const std::shared_ptr<ostra::Technology>&);

// Reads the configuration object of a JSON store: each of "grid" (below 4 reads as 4),
// "tolerance" (below 1 reads as 500), "mesh_refinement" (not positive reads as 20.0),
// "default_technology" (a store key, or null), "default_time_steppers" and "default_kwargs"
// (dicts) is optional; absent keys are left out of the returned dict. Everything is read before
// anything is applied: with `apply` the values replace the configuration only when the whole
// object was read back. A JSON value that is not an object gives an empty dict; values of the
// wrong kind record the JSON library's message. Null with the reason in `error` (or a pending
// Python exception) on failure.
PyObject* config_from_json(const nlohmann::json& value, ostra::Store& store, bool apply,
                           ostra::ErrorHandler& error, TechnologyToPython technology_to_python);

}  // namespace veltrane
