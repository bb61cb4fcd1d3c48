/*
 * Bodies of the helpers that every wrapped record type shares: the uninitialized and cannot-delete
 * errors, and the `properties` and `_id` accessors that the template getset functions call once
 * core_of has found the core object. Properties are created on first use and assigned by copying
 * entries, and the id crosses to Python as a uuid string.
 */
#include "python/object_lookup.hpp"

#include "core/properties.hpp"
#include "python/properties_object.hpp"
#include "python/status.hpp"

namespace veltrane {

const char properties_attribute_doc[] = "Properties: Object properties.";
const char id_attribute_doc[] = "Internal object ID.";

PyObject* raise_uninitialized(PyObject* self) {
    PyErr_Format(PyExc_RuntimeError, "'%s' object is not initialized.", Py_TYPE(self)->tp_name);
    return nullptr;
}

int raise_cannot_delete(const char* attribute) {
    PyErr_Format(PyExc_TypeError, "Attribute '%s' cannot be deleted.", attribute);
    return -1;
}

PyObject* base_get_properties(ostra::BaseType& core) {
    // Properties are made on first read, so the getter never returns None and later writes reach
    // the same object.
    if (!core.properties) core.properties = std::make_shared<ostra::Properties>();
    return properties_to_python(core.properties);
}

int base_set_properties(ostra::BaseType& core, PyObject* value) {
    if (!PyObject_TypeCheck(value, &properties_type)) {
        PyErr_SetString(PyExc_TypeError, "Value must be an instance of 'Properties'.");
        return -1;
    }
    ostra::Properties* source = core_of<PropertiesObject>(value);
    if (!source) return -1;
    if (!core.properties) core.properties = std::make_shared<ostra::Properties>();
    // Entries are copied into the existing object rather than replacing the pointer, so Python
    // objects already wrapping it see the change; assigning an object's own properties back to
    // itself skips the copy.
    if (core.properties.get() != source) core.properties->entries = source->entries;
    return 0;
}

PyObject* base_get_id(ostra::BaseType& core) {
    std::string text;
    if (!call_core([&] { text = core.uuid_string(); })) return nullptr;
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

int base_set_id(ostra::BaseType& core, PyObject* value) {
    if (!PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "Value must be a 'str'.");
        return -1;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value, &size);
    if (!text) return -1;
    ostra::BaseType::Uuid bytes{};
    // The uuid is set only after a successful parse, so a malformed string leaves the id
    // unchanged.
    if (!ostra::uuid_from_string(std::string(text, static_cast<size_t>(size)), bytes)) {
        PyErr_SetString(PyExc_RuntimeError, "invalid uuid string");
        return -1;
    }
    core.set_uuid(bytes);
    return 0;
}

}  // namespace veltrane
