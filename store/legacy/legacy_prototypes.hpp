#pragma once

#include <memory>

namespace ostra {

struct ErrorHandler;
class ParametricData;
class UpdateKwargs;
class Vtz6Stream;

// The parts of legacy records that the configured Python-backed prototypes read. False, with a
// message in `error`, when no prototype is registered or it reads nothing: the bytes it should
// have consumed would otherwise be taken for the rest of the record.

// The parametric data of a technology, component or model.
bool read_legacy_parametric_data(Vtz6Stream& stream, std::shared_ptr<ParametricData>& out,
                                 ErrorHandler& error);
// The update arguments of a reference.
bool read_legacy_update_kwargs(Vtz6Stream& stream, std::shared_ptr<UpdateKwargs>& out,
                               ErrorHandler& error);

}  // namespace ostra
