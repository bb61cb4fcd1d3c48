// Records of legacy files: models. The network matrices and time-domain models of old files have
// no reader in this build (the resolver refuses their codes).

#include <istream>

#include "circuit/model.hpp"
#include "core/codec/fixed_width.hpp"
#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "store/legacy/legacy_coding.hpp"
#include "store/legacy/legacy_prototypes.hpp"
#include "store/legacy/legacy_records.hpp"
#include "store/legacy/vtz6_stream.hpp"

namespace ostra {

std::shared_ptr<Model> read_legacy_model(Vtz6Stream& stream, ErrorHandler& error) {
    if (read_u8(*stream.io) != 0 || stream.io->fail()) return nullptr;
    if (!config.model_prototype) {
        error.set_error("Model reader not available.");
        return nullptr;
    }
    // The prototype reads the class name and the model's own bytes; it reports its failures
    // itself (to Python), so nothing is recorded here.
    std::shared_ptr<Model> model = config.model_prototype->read_legacy(*stream.io);
    if (!model) return nullptr;
    if (!read_legacy_parametric_data(stream, model->parametric_data, error)) return nullptr;
    read_legacy_base(*model, stream);
    return model;
}

}  // namespace ostra
