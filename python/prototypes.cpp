/*
 * Fills the configuration's prototype slots for the Python-backed native, medium, parametric-data,
 * update-kwargs, model and random-variable kinds, in that order, replacing whatever the slots
 * held. The factory functions receive null arguments, so the prototypes are created without Python
 * objects. The TimeStepper slot is left untouched here.
 */
#include "python/prototypes.hpp"

#include "core/config_data.hpp"
#include "python/fathom_base_model.hpp"
#include "python/py_model.hpp"
#include "python/py_native.hpp"
#include "python/py_parametric_data.hpp"
#include "python/py_update_kwargs.hpp"
#include "python/random_variable_object.hpp"

namespace veltrane {

void store_prototypes() {
    ostra::config.native_prototype = make_py_native(nullptr);
    ostra::config.medium_prototype = make_fathom_medium(nullptr);
    ostra::config.parametric_data_prototype = make_py_parametric_data(nullptr, nullptr, nullptr);
    ostra::config.update_kwargs_prototype = std::make_shared<PyUpdateKwargs>();
    ostra::config.model_prototype = make_model_prototype();
    ostra::config.random_variable_prototype = make_random_variable_prototype();
    // The TimeStepper prototype is stored by the module's start-up (it needs the module's types).
}

}  // namespace veltrane
