#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace ostra {
class Native;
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

}  // namespace veltrane
