#include "python/prototypes.hpp"

#include "core/config_data.hpp"
#include "python/fathom_base_model.hpp"
#include "python/py_native.hpp"

namespace veltrane {

void store_prototypes() {
    ostra::config.native_prototype = make_py_native(nullptr);
    ostra::config.medium_prototype = make_fathom_medium(nullptr);
    // Model, TimeStepper, RandomVariable, ParametricData and UpdateKwargs prototypes are stored
    // here by their bindings as they land.
}

}  // namespace veltrane
