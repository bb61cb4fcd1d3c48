// Reader of the configuration stored in a JSON store.

#include <exception>

#include <nlohmann/json.hpp>

#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "core/native.hpp"
#include "python/config_object.hpp"
#include "python/py_native.hpp"
#include "python/py_ref.hpp"
#include "store/json_store.hpp"
#include "technology/technology.hpp"

namespace veltrane {

namespace {

int64_t grid_bound(int64_t grid) { return grid < 4 ? 4 : grid; }
int64_t tolerance_bound(int64_t tolerance) { return tolerance < 1 ? 500 : tolerance; }
double refinement_bound(double refinement) { return refinement > 0 ? refinement : 20.0; }

// A Native read back must hold a dict; records `message` (or the dict message) otherwise.
bool check_held_dict(const std::shared_ptr<ostra::Native>& native, const char* missing,
                     const char* not_dict, ostra::ErrorHandler& error) {
    auto* holder = dynamic_cast<PyNative*>(native.get());
    PyObject* held = holder ? reinterpret_cast<PyObject*>(holder->owner) : nullptr;
    if (!held) {
        error.set_error(missing);
        return false;
    }
    if (!PyDict_Check(held)) {
        error.set_error(not_dict);
        return false;
    }
    return true;
}

PyObject* finish(const StoredConfig& stored, bool apply, bool technology_present,
                 TechnologyToPython technology_to_python) {
    PyRef technology;
    if (stored.default_technology) {
        technology.reset(technology_to_python(stored.default_technology));
        if (!technology) return nullptr;
    }
    PyObject* dict = stored_config_to_python(stored, technology.get(), technology_present);
    if (dict && apply) apply_stored_config(stored);
    return dict;
}

}  // namespace

PyObject* config_from_json(const nlohmann::json& value, ostra::Store& store, bool apply,
                           ostra::ErrorHandler& error, TechnologyToPython technology_to_python) {
    StoredConfig stored;
    bool technology_present = false;
    if (!value.is_object()) return PyDict_New();
    try {
        if (value.contains("grid")) stored.grid = grid_bound(value.at("grid").get<int64_t>());
        if (value.contains("tolerance")) {
            stored.tolerance = tolerance_bound(value.at("tolerance").get<int64_t>());
        }
        if (value.contains("mesh_refinement")) {
            stored.mesh_refinement = refinement_bound(value.at("mesh_refinement").get<double>());
        }
        if (value.contains("default_technology") && !value.at("default_technology").is_null()) {
            stored.default_technology = store.get_object<ostra::Technology>(
                value.at("default_technology").get<std::string>(), true, "Technology", error);
            if (!stored.default_technology) {
                if (error.level < 2 && !PyErr_Occurred()) {
                    error.set_error("Error de-serializing default technology");
                }
                return nullptr;
            }
            technology_present = true;
        }
        struct Field {
            const char* key;
            std::shared_ptr<ostra::Native>* slot;
            const char* missing;
            const char* not_dict;
        };
        const Field fields[] = {
            {"default_time_steppers", &stored.default_time_steppers,
             "Error de-serializing time steppers", "'default_time_steppers' must be a dictionary."},
            {"default_kwargs", &stored.default_kwargs, "Error de-serializing default kwargs",
             "'default_kwargs' must be a dictionary."},
        };
        for (const Field& field : fields) {
            if (!value.contains(field.key)) continue;
            *field.slot = ostra::config.native_prototype->value_from_json(value.at(field.key),
                                                                         store, error);
            if (!check_held_dict(*field.slot, field.missing, field.not_dict, error)) {
                return nullptr;
            }
        }
    } catch (const std::exception& e) {
        error.set_error(e.what());
        return nullptr;
    }
    return finish(stored, apply, technology_present, technology_to_python);
}

}  // namespace veltrane
