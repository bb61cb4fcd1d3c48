#pragma once

// `PyNative`: the binding's holder of one Python value as an `ostra::Native` (type tag 5). It
// keeps a strong reference to the value in the base's owner slot.
//
// Stored forms: the payload is one tag byte and the value's bytes (None, bools, ints within 64 bits,
// floats, complex, str, bytes, dict, tuple, list, set, compiled patterns, simulation-package
// objects; other sequences become lists, other numbers ints or floats). The JSON form is
// self-describing: null, numbers, strings and arrays for None, float, str and list, wrapper
// objects with a "type" member for the rest. Failures leave a Python error pending.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "core/native.hpp"

namespace veltrane {

class PyNative : public ostra::Native {
  public:
    // Takes a new reference to `value` (which may be null: the prototype holds nothing).
    explicit PyNative(PyObject* value);
    PyNative(const PyNative&) = delete;
    ~PyNative() override;

    std::shared_ptr<ostra::Native> from_string(const std::string& text) override;
    bool write_payload(std::ostream& out, ostra::VtzStream& stream,
                       ostra::ErrorHandler& error) override;
    std::shared_ptr<ostra::Native> read_payload(ostra::VtzStream& stream,
                                                ostra::ErrorHandler& error) override;
    bool value_to_json(nlohmann::json& out, ostra::Store& store,
                       ostra::ErrorHandler& error) override;
    std::shared_ptr<ostra::Native> value_from_json(const nlohmann::json& value,
                                                   ostra::Store& store,
                                                   ostra::ErrorHandler& error) override;
};

// A new PyNative holding a new reference to `value`.
std::shared_ptr<PyNative> make_py_native(PyObject* value);

// The value a Native holds (borrowed, or a new reference when `new_reference` is set); null with
// RuntimeError "Missing base object." when it holds none or is not a PyNative.
PyObject* base_python_object(const std::shared_ptr<ostra::Native>& native, bool new_reference);

}  // namespace veltrane
