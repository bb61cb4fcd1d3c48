/*
 * Hands the parametric-data and update-argument parts of a legacy record to the prototypes
 * registered in the global config. Each function reads nothing once the stream has failed and
 * records an error when no prototype is registered. Otherwise it succeeds exactly when the
 * prototype returns an object, and any failure message is left to the prototype.
 */
#include "store/legacy/legacy_prototypes.hpp"

#include <istream>

#include "component/update_kwargs.hpp"
#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "core/parametric_data.hpp"
#include "store/legacy/vtz6_stream.hpp"

namespace ostra {

bool read_legacy_parametric_data(Vtz6Stream& stream, std::shared_ptr<ParametricData>& out,
                                 ErrorHandler& error) {
    // A record cut short is reported by the object reader.
    if (stream.io->fail()) return false;
    if (!config.parametric_data_prototype) {
        error.set_error("Parametric data reader not available.");
        return false;
    }
    out = config.parametric_data_prototype->read_legacy(stream, error);
    return out != nullptr;
}

bool read_legacy_update_kwargs(Vtz6Stream& stream, std::shared_ptr<UpdateKwargs>& out,
                               ErrorHandler& error) {
    if (stream.io->fail()) return false;
    if (!config.update_kwargs_prototype) {
        error.set_error("Update arguments reader not available.");
        return false;
    }
    out = config.update_kwargs_prototype->read_legacy(stream, error);
    return out != nullptr;
}

}  // namespace ostra
