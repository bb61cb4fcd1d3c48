#include "python/py_native.hpp"

#include "python/module_state.hpp"

namespace veltrane {

namespace {

void raise_unavailable() {
    PyErr_SetString(PyExc_RuntimeError, "Python value storage is not available.");
}

}  // namespace

PyNative::PyNative(PyObject* value) {
    Py_XINCREF(value);
    owner = reinterpret_cast<struct _object*>(value);
}

PyNative::~PyNative() {
    // After interpreter exit has begun the reference is left alone: static holders (the
    // configuration's defaults and prototypes) are destroyed after the interpreter.
    if (!interpreter_finalizing) Py_XDECREF(reinterpret_cast<PyObject*>(owner));
    owner = nullptr;
}

std::shared_ptr<ostra::Native> PyNative::from_string(const std::string& text) {
    PyObject* value =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (!value) return nullptr;
    auto native = make_py_native(value);
    Py_DECREF(value);
    return native;
}

bool PyNative::write_payload(std::ostream&, ostra::VtzStream&, ostra::ErrorHandler&) {
    raise_unavailable();
    return false;
}

std::shared_ptr<ostra::Native> PyNative::read_payload(ostra::VtzStream&, ostra::ErrorHandler&) {
    raise_unavailable();
    return nullptr;
}

bool PyNative::value_to_json(nlohmann::json&, ostra::Store&, ostra::ErrorHandler&) {
    raise_unavailable();
    return false;
}

std::shared_ptr<ostra::Native> PyNative::value_from_json(const nlohmann::json&, ostra::Store&,
                                                         ostra::ErrorHandler&) {
    raise_unavailable();
    return nullptr;
}

std::shared_ptr<PyNative> make_py_native(PyObject* value) {
    return std::make_shared<PyNative>(value);
}

PyObject* base_python_object(const std::shared_ptr<ostra::Native>& native, bool new_reference) {
    auto* holder = dynamic_cast<PyNative*>(native.get());
    PyObject* value = holder ? reinterpret_cast<PyObject*>(holder->owner) : nullptr;
    if (!value) {
        PyErr_SetString(PyExc_RuntimeError, "Missing base object.");
        return nullptr;
    }
    if (new_reference) Py_INCREF(value);
    return value;
}

}  // namespace veltrane
