// The Python type `ConstructiveSolid`: boolean combination of solids.

#include <cstring>
#include <unordered_set>

#include "python/fathom_base_model.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/solid_objects.hpp"
#include "python/status.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

using ostra::BooleanOperation;

// The operation of "+", "*", "-" or "^"; false with ValueError otherwise.
bool parse_operation(const char* text, BooleanOperation& operation) {
    // The text must be exactly one character: non-null, a non-terminator first byte and a
    // terminator second byte. "+" is accepted; "", "++" and "x" are not.
    if (text && text[0] != '\0' && text[1] == '\0') {
        switch (text[0]) {
            case '+': operation = BooleanOperation::Union; return true;
            case '*': operation = BooleanOperation::Intersection; return true;
            case '-': operation = BooleanOperation::Difference; return true;
            case '^': operation = BooleanOperation::SymmetricDifference; return true;
            default: break;
        }
    }
    PyErr_SetString(PyExc_ValueError, "Argument 'operation' must be one of '+', '*', '-', or '^'.");
    return false;
}

// One solid or an iterable of solids into a set. With a medium slot, the first solid with a
// simulation-package medium fills it while it is unset.
bool parse_operands(PyObject* value, const char* name, ostra::Structure3DSet& set,
                    std::shared_ptr<ostra::Medium>* medium) {
    // The medium slot is filled only when a slot pointer was passed and it is still empty. The
    // solid's own medium must also pass as_fathom_base_model. Because operands are offered in
    // order, the first qualifying solid of operand1 wins over any in operand2.
    auto offer = [&](const std::shared_ptr<ostra::Structure3D>& solid) {
        if (medium && !*medium && as_fathom_base_model(solid->medium)) *medium = solid->medium;
    };
    // A single solid is tried first. Only when structure3d_from_python gives nothing is the value
    // iterated.
    if (auto solid = structure3d_from_python(value)) {
        set.insert(solid);
        offer(solid);
        return true;
    }
    PyRef iterator(PyObject_GetIter(value));
    // Whatever error PyObject_GetIter set is replaced by the TypeError naming the argument.
    if (!iterator) {
        PyErr_Format(PyExc_TypeError,
                     "Argument '%s' must be either a 3D structure or an iterable of those.", name);
        return false;
    }
    // PyIter_Next returns null both when the iterator ends and on error. The PyErr_Occurred check
    // after the loop tells the two apart.
    while (PyObject* item = PyIter_Next(iterator.get())) {
        PyRef owned(item);
        auto solid = structure3d_from_python(item);
        // Parsing stops at the first item that is not a solid. Solids inserted before it stay in
        // `set`, but the caller discards the set on failure.
        if (!solid) {
            PyErr_Format(PyExc_TypeError, "All items in '%s' must be 3D structures.", name);
            return false;
        }
        set.insert(solid);
        offer(solid);
    }
    return !PyErr_Occurred();
}

// ------------------------------------------------------------------ init

int constructive_solid_object_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // 's' in the format requires `operation` to be a str. 'medium' is optional, and None is
    // treated as if it were absent.
    static const char* keywords[] = {"operand1", "operand2", "operation", "medium", nullptr};
    PyObject* operand1 = nullptr;
    PyObject* operand2 = nullptr;
    const char* operation_text = nullptr;
    PyObject* medium_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOs|O:ConstructiveSolid",
                                     const_cast<char**>(keywords), &operand1, &operand2,
                                     &operation_text, &medium_object))
        return -1;
    BooleanOperation operation;
    if (!parse_operation(operation_text, operation)) return -1;
    std::shared_ptr<ostra::Medium> medium;
    // An explicit medium is converted here. If no medium was given, the slot stays empty so
    // parse_operands can fill it from the operands.
    if (medium_object && medium_object != Py_None) medium = make_fathom_medium(medium_object);
    ostra::Structure3DSet set1, set2;
    if (!parse_operands(operand1, "operand1", set1, &medium)) return -1;
    if (!parse_operands(operand2, "operand2", set2, &medium)) return -1;
    // One empty operand is accepted; only both being empty is an error.
    if (set1.empty() && set2.empty()) {
        PyErr_SetString(PyExc_ValueError, "ConstructiveSolid requires at least 1 operand.");
        return -1;
    }
    set_core<ConstructiveSolidObject>(
        self, ostra::make_constructive_solid(set1, set2, operation, std::move(medium)));
    return 0;
}

// ------------------------------------------------------------------ getset

PyObject* operands_to_list(const ostra::Structure3DSet& set) {
    // The list is created at full size. PyList_SET_ITEM takes over each item's reference. On an
    // early return, PyRef frees the partly filled list; slots never set are still null, which list
    // deallocation skips.
    PyRef list(PyList_New(static_cast<Py_ssize_t>(set.size())));
    if (!list) return nullptr;
    Py_ssize_t i = 0;
    for (const auto& solid : set) {
        PyObject* item = structure3d_to_python(solid);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), i++, item);
    }
    return list.release();
}

// Templated on the member pointer, so one getter serves both operand1 and operand2. core_of
// returning null ends the call with null.
template <ostra::Structure3DSet ostra::ConstructiveSolid::*Member>
PyObject* get_operands(PyObject* self, void*) {
    auto* solid = core_of<ConstructiveSolidObject>(self);
    if (!solid) return nullptr;
    return operands_to_list(solid->*Member);
}

// True when `target` is one of the solids or lies anywhere below them.
bool reaches(const ostra::Structure3DSet& set, const ostra::Structure3D* target,
             std::unordered_set<const ostra::Structure3D*>& visited) {
    // This is a depth-first walk that compares solids by identity. Only ConstructiveSolid nodes
    // are entered, and `visited` makes a shared sub-solid be searched once.
    for (const auto& solid : set) {
        if (solid.get() == target) return true;
        if (solid->kind != ostra::Structure3DKind::ConstructiveSolid ||
            !visited.insert(solid.get()).second)
            continue;
        // The static_cast is sound only because the kind check above has already matched
        // ConstructiveSolid.
        const auto& inner = static_cast<const ostra::ConstructiveSolid&>(*solid);
        if (reaches(inner.operand1, target, visited) || reaches(inner.operand2, target, visited))
            return true;
    }
    return false;
}

template <ostra::Structure3DSet ostra::ConstructiveSolid::*Member>
int set_operands(PyObject* self, PyObject* value, void* closure) {
    // The closure is the attribute name from the getset table. It is used in the deletion error
    // and in parse_operands messages.
    const char* name = static_cast<const char*>(closure);
    if (!value) return raise_cannot_delete(name);
    auto* solid = core_of<ConstructiveSolidObject>(self);
    if (!solid) return -1;
    ostra::Structure3DSet set;
    // No medium slot is passed, so reassigning operands never changes the solid's medium.
    if (!parse_operands(value, name, set, nullptr)) return -1;
    // A solid inside its own operands would make every walk over it endless.
    std::unordered_set<const ostra::Structure3D*> visited;
    // Suppose A has operand1 [B]. Setting B.operand1 = [A] walks from A into A.operand1, finds B,
    // and is refused.
    if (reaches(set, solid, visited)) {
        PyErr_SetString(PyExc_ValueError, "A ConstructiveSolid cannot contain itself.");
        return -1;
    }
    // The operands are replaced only after parsing and the cycle check succeed, so a failed
    // assignment leaves them as they were.
    solid->*Member = std::move(set);
    return 0;
}

PyObject* get_operation(PyObject* self, void*) {
    auto* solid = core_of<ConstructiveSolidObject>(self);
    if (!solid) return nullptr;
    // Only codes 0 to 3 are passed to boolean_operation_to_json. Any other stored code is returned
    // as an empty str.
    const auto code = static_cast<int32_t>(solid->operation);
    return PyUnicode_FromString(code >= 0 && code <= 3
                                    ? ostra::boolean_operation_to_json(solid->operation)
                                    : "");
}

int set_operation(PyObject* self, PyObject* value, void*) {
    auto* solid = core_of<ConstructiveSolidObject>(self);
    if (!solid) return -1;
    // A null value means deletion, and it gets the same TypeError as a non-string value.
    if (!value || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'operation' must be a string.");
        return -1;
    }
    const char* text = PyUnicode_AsUTF8(value);
    if (!text) return -1;
    BooleanOperation operation;
    if (!parse_operation(text, operation)) return -1;
    // The operation is written only after parse_operation has accepted the text.
    solid->operation = operation;
    return 0;
}

// ------------------------------------------------------------------ tables

PyMethodDef constructive_solid_object_methods[] = {
    {"copy", method_cast<solid_copy>(), METH_VARARGS | METH_KEYWORDS,
     "copy($self, deep=False)\n--\n\n"
     "Copy this structure.\n\nArgs:\n    deep (bool): If set, the operands "
     "are copied too.\n\nReturns:\n    ConstructiveSolid: Copy of this structure."},
    {"__copy__", method_cast<solid_shallow_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nShallow copy."},
    {"to_fathom", method_cast<solid_to_fathom>(), METH_NOARGS,
     "to_fathom($self)\n--\n\n"
     "Fathom structure of this object.\n\nReturns:\n    Structure: Geometry "
     "and medium of this object."},
    {"__deepcopy__", method_cast<solid_deep_copy>(), METH_VARARGS | METH_KEYWORDS, "Deep copy."},
    {nullptr, nullptr, 0, nullptr},
};

// These are mutable char arrays because the getset closure slot takes a void*. Each one reaches
// set_operands as its `name`.
char operand1_name[] = "operand1";
char operand2_name[] = "operand2";

// operand1 and operand2 use the templated accessors bound to their member. "medium" uses the
// solid_get_medium and solid_set_medium helpers, and the shared core entries come from
// CORE_OBJECT_GETSETS.
PyGetSetDef constructive_solid_object_getset[] = {
    {"medium", solid_get_medium, solid_set_medium, "MediumType: Structure medium.", nullptr},
    {"operand1", get_operands<&ostra::ConstructiveSolid::operand1>,
     set_operands<&ostra::ConstructiveSolid::operand1>, "list: First operand.", operand1_name},
    {"operand2", get_operands<&ostra::ConstructiveSolid::operand2>,
     set_operands<&ostra::ConstructiveSolid::operand2>, "list: Second operand.", operand2_name},
    {"operation", get_operation, set_operation, "str: Boolean operation.", nullptr},
    CORE_OBJECT_GETSETS(ConstructiveSolidObject),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ------------------------------------------------------------------ documentation

const char constructive_solid_object_doc[] =
    "ConstructiveSolid(operand1, operand2, operation, medium=None)\n--\n\n"
    "Boolean combination of 3D structures.\n\n"
    "Args:\n"
    "    operand1: 3D structure or iterable of 3D structures (their union).\n"
    "    operand2: 3D structure or iterable of 3D structures (their union).\n"
    "    operation (str): One of '+' (union), '*' (intersection), '-' (difference) or '^'\n"
    "      (symmetric difference).\n"
    "    medium: Medium for the structure. If None, the medium of the first operand that has\n"
    "      one is used.";

}  // namespace

// ------------------------------------------------------------------ type object

PyTypeObject constructive_solid_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.ConstructiveSolid",                      /* tp_name */
    sizeof(ConstructiveSolidObject),                       /* tp_basicsize */
    0,                                      /* tp_itemsize */
    core_object_dealloc<ConstructiveSolidObject>,          /* tp_dealloc */
    0,                                      /* tp_vectorcall_offset */
    nullptr,                                /* tp_getattr */
    nullptr,                                /* tp_setattr */
    nullptr,                                /* tp_as_async */
    guarded<solid_repr>,                             /* tp_repr */
    &solid_number_methods,                  /* tp_as_number */
    nullptr,                                /* tp_as_sequence */
    nullptr,                                /* tp_as_mapping */
    PyObject_HashNotImplemented,            /* tp_hash */
    nullptr,                                /* tp_call */
    guarded<solid_str>,                              /* tp_str */
    nullptr,                                /* tp_getattro */
    nullptr,                                /* tp_setattro */
    nullptr,                                /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                     /* tp_flags */
    constructive_solid_object_doc,                                  /* tp_doc */
    nullptr,                                /* tp_traverse */
    nullptr,                                /* tp_clear */
    guarded<solid_richcompare>,                      /* tp_richcompare */
    0,                                      /* tp_weaklistoffset */
    nullptr,                                /* tp_iter */
    nullptr,                                /* tp_iternext */
    constructive_solid_object_methods,                              /* tp_methods */
    nullptr,                                /* tp_members */
    constructive_solid_object_getset,                               /* tp_getset */
    nullptr,                                /* tp_base */
    nullptr,                                /* tp_dict */
    nullptr,                                /* tp_descr_get */
    nullptr,                                /* tp_descr_set */
    0,                                      /* tp_dictoffset */
    guarded<constructive_solid_object_init>,                                 /* tp_init */
    nullptr,                                /* tp_alloc */
    PyType_GenericNew,                      /* tp_new */
    nullptr,                                /* tp_free */
    nullptr,                                /* tp_is_gc */
    nullptr,                                /* tp_bases */
    nullptr,                                /* tp_mro */
    nullptr,                                /* tp_cache */
    nullptr,                                /* tp_subclasses */
    nullptr,                                /* tp_weaklist */
    nullptr,                                /* tp_del */
    0,                                      /* tp_version_tag */
    nullptr,                                /* tp_finalize */
    nullptr,                                /* tp_vectorcall */
    0,                                      /* tp_watched */
#if PY_VERSION_HEX >= 0x030D0000
    0,                                      /* tp_versions_used */
#endif
};

}  // namespace veltrane
