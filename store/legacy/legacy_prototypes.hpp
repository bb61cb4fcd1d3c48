#pragma once

#include <memory>

namespace ostra {

struct ErrorHandler;
class ParametricData;
class UpdateKwargs;
class Vtz6Stream;

// The parts of legacy records that the configured Python-backed prototypes read. False when
// no prototype is registered (recorded in `error`) or when it reads nothing: the prototype reports
// its own failure (as a Python exception, which a message here would replace), and the record
// stops there, since the bytes it should have consumed cannot be told from the rest.

// The parametric data of a technology, component or model.
bool read_legacy_parametric_data(Vtz6Stream& stream, std::shared_ptr<ParametricData>& out,
                                 ErrorHandler& error);
// The update arguments of a reference.
bool read_legacy_update_kwargs(Vtz6Stream& stream, std::shared_ptr<UpdateKwargs>& out,
                               ErrorHandler& error);

}  // namespace ostra
