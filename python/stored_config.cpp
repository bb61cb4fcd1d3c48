// Readers of the configuration stored in vtz streams and JSON stores, as Python dicts.

#include "store/stored_config.hpp"

#include "core/codec/json_store.hpp"
#include "core/codec/vtz_stream.hpp"
#include "core/error_handler.hpp"
#include "core/native.hpp"
#include "core/units.hpp"
#include "python/config_object.hpp"
#include "python/py_native.hpp"
#include "python/py_ref.hpp"

namespace veltrane {

namespace {

// The dict a stored Native holds; null (the error recorded) when it holds anything else.
PyObject* held_dict(const std::shared_ptr<ostra::Native>& native, const char* missing,
                    const char* not_dict, ostra::ErrorHandler& error) {
    // Only a PyNative holds a Python object, its owner, which is borrowed here rather than given a
    // new reference.
    auto* holder = dynamic_cast<PyNative*>(native.get());
    PyObject* held = holder ? reinterpret_cast<PyObject*>(holder->owner) : nullptr;
    // Failures go to the handler only; no Python exception is set.
    if (!held) {
        error.set_error(missing);
        return nullptr;
    }
    // A Native holding a list, for example, records `not_dict`.
    if (!PyDict_Check(held)) {
        error.set_error(not_dict);
        return nullptr;
    }
    return held;
}

// Steals `value`: it is released whether or not the insertion succeeds, and a null value, whose
// construction failed with the exception set, gives false.
bool set_item(PyObject* dict, const char* key, PyObject* value) {
    if (!value) return false;
    int status = PyDict_SetItemString(dict, key, value);
    Py_DECREF(value);
    return status == 0;
}

// The dict of a stored configuration; `all_keys` also lists absent defaults as None.
PyObject* stored_config_to_python(const ostra::StoredConfig& stored, bool all_keys,
                                  ostra::ErrorHandler& error,
                                  TechnologyToPython technology_to_python) {
    PyObject* time_steppers = nullptr;
    PyObject* kwargs = nullptr;
    // A field the store lacks is skipped; only one that is present but holds no dict fails.
    if (stored.default_time_steppers &&
        !(time_steppers = held_dict(stored.default_time_steppers,
                                    "Error de-serializing time steppers",
                                    "'default_time_steppers' must be a dictionary.", error))) {
        return nullptr;
    }
    if (stored.default_kwargs &&
        !(kwargs = held_dict(stored.default_kwargs, "Error de-serializing default kwargs",
                             "'default_kwargs' must be a dictionary.", error))) {
        return nullptr;
    }
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    // An absent key is left out unless `all_keys`, and then set to a new None reference, so
    // set_item's release balances either way.
    auto add = [&](const char* key, bool present, PyObject* value) {
        if (!present && !all_keys) return true;
        return set_item(dict.get(), key, present ? value : Py_NewRef(Py_None));
    };
    // The && chain stops at the first failure, and since each value is built inside its own add
    // call, no later value is created or leaked.
    bool ok =
        add("grid", stored.grid.has_value(),
            stored.grid ? PyFloat_FromDouble(ostra::to_micrometres(*stored.grid)) : nullptr) &&
        add("tolerance", stored.tolerance.has_value(),
            stored.tolerance ? PyFloat_FromDouble(ostra::to_micrometres(*stored.tolerance))
                             : nullptr) &&
        add("mesh_refinement", stored.mesh_refinement.has_value(),
            stored.mesh_refinement ? PyFloat_FromDouble(*stored.mesh_refinement) : nullptr) &&
        add("default_technology", stored.default_technology != nullptr,
            stored.default_technology ? technology_to_python(stored.default_technology)
                                      : nullptr) &&
        add("default_time_steppers", time_steppers != nullptr, Py_XNewRef(time_steppers)) &&
        add("default_kwargs", kwargs != nullptr, Py_XNewRef(kwargs));
    return ok ? dict.release() : nullptr;
}

}  // namespace

// Every key appears, absent ones as None; a Python exception raised during the read fails the call
// even when the handler holds no error.
PyObject* read_config_section(ostra::VtzStream& stream, bool apply, ostra::ErrorHandler& error,
                              TechnologyToPython technology_to_python) {
    ostra::StoredConfig stored;
    if (!ostra::read_stored_config(stream, stored, error) || PyErr_Occurred()) return nullptr;
    PyObject* dict = stored_config_to_python(stored, true, error, technology_to_python);
    // Applied only after the dict is built, so a failed conversion leaves the live configuration
    // unchanged.
    if (dict && apply) ostra::apply_stored_config(stored);
    return dict;
}

PyObject* config_from_json(ostra::Store& store, bool apply, ostra::ErrorHandler& error,
                           TechnologyToPython technology_to_python) {
    ostra::StoredConfig stored;
    // Lists only the keys the store holds.
    if (!ostra::read_stored_config(store, stored, error) || PyErr_Occurred()) return nullptr;
    PyObject* dict = stored_config_to_python(stored, false, error, technology_to_python);
    if (dict && apply) ostra::apply_stored_config(stored);
    return dict;
}

}  // namespace veltrane
