#pragma once

// `PyNative`: the binding's holder of one Python value as an `ostra::Native` (type tag 5). It
// keeps a strong reference to the value in the base's owner slot.
//
// The stored forms of Python values (payload and JSON) belong to the object-store bindings; until
// they land, those four operations fail with RuntimeError "Python value storage is not available."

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
