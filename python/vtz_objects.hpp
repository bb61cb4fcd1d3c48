#pragma once

// What the `VtzStream` type and the object-store module functions share: writing one Python
// object into a current-format stream, reading one stored object back as its Python object, and
// turning the outcome of a read into a Python error.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

namespace ostra {
struct ErrorHandler;
class AbstractVtzStream;
class VtzStream;
}  // namespace ostra

namespace veltrane {

// Writes `object` (with everything it refers to) into a stream open for writing, as a top-level
// object: the module's own types as their core objects (shared, not copied), simulation-package
// objects as media, any other value as a Python value. False with a Python exception set.
bool write_python_object(ostra::VtzStream& stream, PyObject* object);

// The Python object of the object stored at `location` with the top-level type tag `type_tag`
// (new reference). Null with a Python exception set, or with the reason in `error` (call
// `finish_vtz_read` next). Tags without a Python type in this build are refused with
// "Unsupported type in vtz stream.".
PyObject* read_python_object(uint64_t location, uint8_t type_tag, ostra::VtzStream& stream,
                             ostra::ErrorHandler& error);

// The configuration stored in a stream opened for reading, as a dict (new reference), applied to
// the module's configuration with `set_config`: current-format files give "grid", "tolerance",
// "mesh_refinement", "default_technology", "default_time_steppers" and "default_kwargs"; older
// formats only "grid" and "tolerance" (and only those two are applied). Null with a Python
// exception.
PyObject* stored_vtz_config(ostra::AbstractVtzStream& stream, bool set_config,
                            ostra::ErrorHandler& error);

// After reading from `stream`: a Python exception left by a Python-backed reader (a model class
// that cannot be rebuilt, a value that cannot be made) stands and the records whose reads it
// broke are marked failed, so that a later request reports them instead of finding nothing;
// otherwise the handler is converted (warnings, RuntimeError). Returns whether the call fails.
bool finish_vtz_read(ostra::AbstractVtzStream& stream, const ostra::ErrorHandler& error);

}  // namespace veltrane
