#pragma once

// Getters and setters of attributes that read and write one member of a core object, shared by
// the types that have such attributes (labels, references, components). Each table row passes
// the attribute's name as its closure, for the error raised when the attribute is deleted:
//
//     {"rotation", float_member_get<LabelObject, &ostra::Label::rotation>,
//      float_member_set<LabelObject, &ostra::Label::rotation>, "float: Rotation (degrees).",
//      attribute_closure("rotation")},

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

#include "core/units.hpp"
#include "python/object_lookup.hpp"
#include "python/result_converters.hpp"
#include "python/structure_methods.hpp"
#include "python/technology_bindings.hpp"

namespace veltrane {

constexpr void* attribute_closure(const char* name) { return const_cast<char*>(name); }

// A double member (a rotation or magnification) as a float; any finite value convertible to
// float is stored unchanged.
template <class Record, auto member>
PyObject* float_member_get(PyObject* self, void*) {
    auto* core = core_of<Record>(self);
    return core ? PyFloat_FromDouble(core->*member) : nullptr;
}

template <class Record, auto member>
int float_member_set(PyObject* self, PyObject* value, void* name) {
    if (!value) return raise_cannot_delete(static_cast<const char*>(name));
    auto* core = core_of<Record>(self);
    if (!core) return -1;
    const double number = PyFloat_AsDouble(value);
    if (number == -1.0 && PyErr_Occurred()) return -1;
    if (!check_finite(number, static_cast<const char*>(name))) return -1;
    core->*member = number;
    return 0;
}

// A bool member; the setter stores the value's truth (a failing truth test raises its error).
template <class Record, auto member>
PyObject* bool_member_get(PyObject* self, void*) {
    auto* core = core_of<Record>(self);
    return core ? PyBool_FromLong(core->*member) : nullptr;
}

template <class Record, auto member>
int bool_member_set(PyObject* self, PyObject* value, void* name) {
    if (!value) return raise_cannot_delete(static_cast<const char*>(name));
    auto* core = core_of<Record>(self);
    if (!core) return -1;
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return -1;
    core->*member = truth != 0;
    return 0;
}

// A point member (database units) as a float64 array in micrometres; the setter takes a point
// in micrometres (None refused, the converter's message naming the attribute).
template <class Record, auto member>
PyObject* point_member_get(PyObject* self, void*) {
    auto* core = core_of<Record>(self);
    if (!core) return nullptr;
    const auto& point = core->*member;
    return pair_to_array(ostra::to_micrometres(point[0]), ostra::to_micrometres(point[1]));
}

template <class Record, auto member>
int point_member_set(PyObject* self, PyObject* value, void* name) {
    if (!value) return raise_cannot_delete(static_cast<const char*>(name));
    auto* core = core_of<Record>(self);
    if (!core) return -1;
    ostra::Vector2i point;
    if (!parse_point(value, static_cast<const char*>(name), true, point)) return -1;
    core->*member = point;
    return 0;
}

// A std::string member as a str; the setter takes a str only (UTF-8).
template <class Record, auto member>
PyObject* text_member_get(PyObject* self, void*) {
    auto* core = core_of<Record>(self);
    return core ? text_to_python(core->*member) : nullptr;
}

template <class Record, auto member>
int text_member_set(PyObject* self, PyObject* value, void* name) {
    if (!value) return raise_cannot_delete(static_cast<const char*>(name));
    auto* core = core_of<Record>(self);
    if (!core) return -1;
    std::string text;
    if (!text_from_python(value, text)) return -1;
    core->*member = std::move(text);
    return 0;
}

}  // namespace veltrane
