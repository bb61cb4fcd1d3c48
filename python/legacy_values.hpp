#pragma once

// The value form of parametric data in object-store files of format versions 1 to 6: one tag
// byte, then the payload; integers, lengths and counts as LEB128 numbers u standing for u / 2
// (even u) or -(u / 2) (odd u). Read only; nothing writes this form any more.
//
// Reading builds plain values (None, bool, int, float, complex, str, bytes, dict, tuple, list),
// simulation-package objects from their stored bytes, core objects and expressions through the
// legacy stream's own record readers, and patterns through `re.compile` with the stored
// arguments; it never imports or calls anything named by the data. Counts and lengths are
// checked against the bytes left, and nesting is bounded. `PyParametricData::read_legacy` and
// `PyModel::read_legacy` are defined in legacy_values.cpp.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <iosfwd>
#include <memory>

namespace ostra {
class Vtz6Stream;
}

namespace veltrane {

class PyParametricData;

// One legacy value from the stream's read position (new reference); null with a Python error:
// RuntimeError "Unrecognized parametric component data type: invalid or corrupted file." for an
// unknown tag, TypeError "Unrecognized object type: invalid or corrupted file." for an unknown
// core-object kind, RuntimeError "Error reading input data." for truncated or oversized data.
// `version` is the stream's format version (1 to 6), which decides how stored media are coded.
PyObject* read_legacy_parametric_value(std::istream& in, uint16_t version);

// A legacy length, then that many bytes; false for truncated data or a length beyond the bytes
// left.
bool read_legacy_bytes(std::istream& in, std::string& bytes);

// The same at the legacy stream's read position, where core objects (through the stream's object
// reader, their messages raised as RuntimeError) and expressions can be read too. Without the
// stream they are refused with RuntimeError.
PyObject* read_legacy_parametric_value(ostra::Vtz6Stream& stream);

// The count and items of a legacy tuple (also the arguments of a stored pattern).
PyObject* read_legacy_tuple(ostra::Vtz6Stream& stream);

// Function, keyword arguments and random variables as three legacy values (None leaves a part
// absent); null with a Python error.
std::shared_ptr<PyParametricData> read_legacy_parametric_data(std::istream& in, uint16_t version);

}  // namespace veltrane
