// veltrane.PathLengthMatching: one path-length matching group.

#include "python/path_length_matching_object.hpp"

#include <cmath>
#include <string>

#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "core/interpolator.hpp"
#include "python/converters.hpp"
#include "python/interpolator_object.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

using ostra::BendContract;
using ostra::MatchObjective;
using ostra::PathLengthMatching;

// Every accessor below goes through this lookup and stops as soon as it yields null, before
// touching any field of the specification.
ostra::PathLengthMatching* matching_of(PyObject* self) {
    return core_of<PathLengthMatchingObject>(self);
}

// None gives an empty list, a number a list of one value, anything else a real sequence.
std::vector<double> parse_number_or_sequence(PyObject* value, const char* name) {
    // A null value arrives when an attribute is deleted through set_number_list, so deletion and
    // None both give an empty list.
    if (!value || value == Py_None) return {};
    // Arrays pass the number check too: those with a length are sequences of values.
    if (PyNumber_Check(value) && !(PySequence_Check(value) && PyObject_Length(value) >= 0)) {
        // When PySequence_Check passes but PyObject_Length fails, it returns -1 with an exception
        // set. That exception is cleared here so the conversion starts with none pending, which
        // the check two lines down relies on.
        PyErr_Clear();  // a zero-dimensional array has no length
        const double v = PyFloat_AsDouble(value);
        // PyFloat_AsDouble reports failure as -1.0 with an exception set, while a genuine -1.0 has
        // none and is kept. Callers detect the empty result with its pending error through
        // PyErr_Occurred.
        if (v == -1.0 && PyErr_Occurred()) return {};
        return {v};
    }
    // Everything that is not a scalar number, such as a string or a list, goes to the sequence
    // parser. Callers detect its errors through PyErr_Occurred, not through the returned vector.
    return parse_real_sequence(value, name, false);
}

// None gives 0; a non-number raises TypeError.
double parse_optional_number(PyObject* value, const char* name, bool& ok) {
    // ok starts true, so the None path reports success with 0, which the getters below treat as
    // unset.
    ok = true;
    if (!value || value == Py_None) return 0.0;
    // Only objects with numeric slots pass, so a string is rejected here with TypeError rather
    // than parsed.
    if (!PyNumber_Check(value)) {
        PyErr_Format(PyExc_TypeError, "Argument '%s' must be a number or None.", name);
        ok = false;
        return 0.0;
    }
    const double v = PyFloat_AsDouble(value);
    // Same -1.0 sentinel rule as above: ok is cleared only when an exception is pending.
    if (v == -1.0 && PyErr_Occurred()) ok = false;
    return v;
}

// The parser is handed m.objective to fill. Text it does not recognize raises ValueError, and the
// caller then returns its own error code.
bool set_objective(PathLengthMatching& m, const char* text) {
    if (ostra::parse_match_objective(text, m.objective)) return true;
    PyErr_SetString(PyExc_ValueError,
                    "Argument 'objective' must be 'length', 'phase', or 'group_delay'.");
    return false;
}

// Same pattern for the bend contract, whose accepted names are the three listed in the message.
bool set_bends(PathLengthMatching& m, const char* text) {
    if (ostra::parse_bend_contract(text, m.bends)) return true;
    PyErr_SetString(PyExc_ValueError, "Argument 'bends' must be 'free', 'equal_added', or 'equal'.");
    return false;
}

// None resets the stored index, after which get_index reports None.
bool set_index(PathLengthMatching& m, PyObject* value) {
    if (value == Py_None) {
        m.index.reset();
        return true;
    }
    // PyObject_TypeCheck also accepts instances of subclasses of the Interpolator type.
    if (!PyObject_TypeCheck(value, &interpolator_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'index' must be an Interpolator or None.");
        return false;
    }
    auto* record = reinterpret_cast<InterpolatorObject*>(value);
    // An Interpolator object without a core is rejected rather than stored as an empty index.
    if (!record->core) {
        raise_uninitialized(value);
        return false;
    }
    // The group keeps the Interpolator's core, not the Python wrapper; get_index builds a new
    // wrapper around it.
    m.index = record->core;
    return true;
}

// PyTuple_SET_ITEM takes over each item's reference. On a failure, the single DECREF of the tuple
// therefore also releases the floats already placed, and the slots not yet filled are null, which
// tuple deallocation allows.
PyObject* doubles_to_tuple(const std::vector<double>& values) {
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(values.size()));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < values.size(); ++i) {
        PyObject* item = PyFloat_FromDouble(values[i]);
        if (!item) {
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), item);
    }
    return tuple;
}

// Parses every argument into a fresh PathLengthMatching, validates it and only then installs it,
// so a failed init leaves any earlier core of self untouched. Returns 0 or -1 as tp_init requires.
int matching_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"nets",      "target",    "offsets", "objective",
                                     "index",     "frequency", "tolerance", "bends",
                                     "min_gap",   "strict",    nullptr};
    PyObject* nets = Py_None;
    PyObject* target = Py_None;
    PyObject* offsets = Py_None;
    const char* objective = "length";
    PyObject* index = Py_None;
    PyObject* frequency = Py_None;
    PyObject* tolerance = Py_None;
    const char* bends = "free";
    PyObject* min_gap = Py_None;
    int strict = 0;
    // Every argument is optional. 's' requires a str for objective and bends, 'p' takes the truth
    // value of strict, and the arguments can also be given positionally in keyword order.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOOsOOOsOp:PathLengthMatching",
                                     const_cast<char**>(keywords), &nets, &target, &offsets,
                                     &objective, &index, &frequency, &tolerance, &bends, &min_gap,
                                     &strict))
        return -1;
    auto m = std::make_shared<PathLengthMatching>();
    // Leaving nets as None keeps the default-constructed list, which the type's docstring
    // describes as every net.
    if (nets != Py_None) {
        m->nets = parse_integer_sequence(nets, "nets", false);
        // The parsers report failure only through a pending exception, hence the PyErr_Occurred
        // check after each one.
        if (PyErr_Occurred()) return -1;
    }
    m->target = parse_number_or_sequence(target, "target");
    if (PyErr_Occurred()) return -1;
    m->offsets = parse_number_or_sequence(offsets, "offsets");
    if (PyErr_Occurred()) return -1;
    // Short-circuit order: an invalid objective raises before index is examined.
    if (!set_objective(*m, objective) || !set_index(*m, index)) return -1;
    bool ok = true;
    // ok is reused for the three optional numbers, and each result is checked before the next
    // parse overwrites it.
    m->frequency = parse_optional_number(frequency, "frequency", ok);
    if (!ok) return -1;
    m->tolerance = parse_optional_number(tolerance, "tolerance", ok);
    if (!ok || !set_bends(*m, bends)) return -1;
    m->min_gap = parse_optional_number(min_gap, "min_gap", ok);
    if (!ok) return -1;
    m->strict = strict != 0;
    // Rules that span several fields are left to validate; its message is raised as ValueError
    // through set_core_error.
    ostra::ErrorHandler error;
    if (!m->validate(error)) {
        set_core_error(PyExc_ValueError, error.message.c_str());
        return -1;
    }
    // self takes the shared specification only after validation has succeeded.
    set_core<PathLengthMatchingObject>(self, std::move(m));
    return 0;
}

// Returns a new Python object around a deep copy of the core, with a fresh memo made for each
// call.
PyObject* matching_copy(PyObject* self, PyObject*) {
    auto* m = matching_of(self);
    if (!m) return nullptr;
    ostra::DeepCopyMemo memo;
    return path_length_matching_to_python(m->deep_copy(memo));
}

// The memo argument Python passes to __deepcopy__ is ignored, so copy(), __copy__ and __deepcopy__
// all return the same deep copy.
PyObject* matching_deepcopy(PyObject* self, PyObject*, PyObject*) { return matching_copy(self, nullptr); }

// copy and __copy__ take no arguments, while __deepcopy__ is declared with varargs and keywords so
// it accepts Python's memo argument.
PyMethodDef matching_methods[] = {
    {"copy", method_cast<matching_copy>(), METH_NOARGS,
     "copy(self)\n--\n\nCreate a copy of this specification.\n\nReturns:\n"
     "    PathLengthMatching: New copy."},
    {"__copy__", method_cast<matching_copy>(), METH_NOARGS, nullptr},
    {"__deepcopy__", method_cast<matching_deepcopy>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------- attributes

PyObject* get_nets(PyObject* self, void*) {
    // Net indices are returned as a new tuple of Python ints, so editing the result never changes
    // the stored list.
    auto* m = matching_of(self);
    if (!m) return nullptr;
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(m->nets.size()));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < m->nets.size(); ++i) {
        PyObject* item = PyLong_FromLongLong(m->nets[i]);
        if (!item) {
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), item);
    }
    return tuple;
}

int set_nets(PyObject* self, PyObject* value, void*) {
    auto* m = matching_of(self);
    if (!m) return -1;
    // Deleting the attribute and assigning None both empty the list.
    if (!value || value == Py_None) {
        m->nets.clear();
        return 0;
    }
    // The value is parsed into a local first, so a failing parse leaves the current nets
    // unchanged.
    std::vector<int64_t> nets = parse_integer_sequence(value, "nets", false);
    if (PyErr_Occurred()) return -1;
    m->nets = std::move(nets);
    return 0;
}

PyObject* get_target(PyObject* self, void*) {
    auto* m = matching_of(self);
    if (!m) return nullptr;
    // Reading target mirrors how it was parsed: empty gives None, one value gives a float and
    // several give a tuple, so target=[5.0] reads back as 5.0.
    if (m->target.empty()) Py_RETURN_NONE;
    if (m->target.size() == 1) return PyFloat_FromDouble(m->target[0]);
    return doubles_to_tuple(m->target);
}

// This setter is shared by target and offsets. The pointer-to-member picks the field, and the
// closure carries the attribute name for error messages.
template <std::vector<double> PathLengthMatching::*Member>
int set_number_list(PyObject* self, PyObject* value, void* closure) {
    auto* m = matching_of(self);
    if (!m) return -1;
    // A null value from deletion yields an empty list, the same as None.
    std::vector<double> values =
        parse_number_or_sequence(value, static_cast<const char*>(closure));
    // This is checked before assigning because a failed parse also returns an empty list, which
    // must not wipe the stored values.
    if (PyErr_Occurred()) return -1;
    m->*Member = std::move(values);
    return 0;
}

PyObject* get_offsets(PyObject* self, void*) {
    auto* m = matching_of(self);
    if (!m) return nullptr;
    // Unlike target, offsets of any nonzero length come back as a tuple, so a single offset reads
    // back as a one-element tuple.
    if (m->offsets.empty()) Py_RETURN_NONE;
    return doubles_to_tuple(m->offsets);
}

PyObject* get_objective(PyObject* self, void*) {
    auto* m = matching_of(self);
    return m ? PyUnicode_FromString(ostra::match_objective_name(m->objective)) : nullptr;
}

int set_objective_attribute(PyObject* self, PyObject* value, void*) {
    // objective has no unset state, so deleting it raises.
    if (!value) return raise_cannot_delete("objective");
    auto* m = matching_of(self);
    if (!m) return -1;
    // PyUnicode_AsUTF8 fails with an exception for a non-str value, so only strings reach the name
    // check.
    const char* text = PyUnicode_AsUTF8(value);
    if (!text) return -1;
    return set_objective(*m, text) ? 0 : -1;
}

PyObject* get_bends(PyObject* self, void*) {
    auto* m = matching_of(self);
    return m ? PyUnicode_FromString(ostra::bend_contract_name(m->bends)) : nullptr;
}

int set_bends_attribute(PyObject* self, PyObject* value, void*) {
    // Same rules as the objective setter, applied to the bend contract.
    if (!value) return raise_cannot_delete("bends");
    auto* m = matching_of(self);
    if (!m) return -1;
    const char* text = PyUnicode_AsUTF8(value);
    if (!text) return -1;
    return set_bends(*m, text) ? 0 : -1;
}

PyObject* get_index(PyObject* self, void*) {
    auto* m = matching_of(self);
    if (!m) return nullptr;
    // An unset index reads back as None; otherwise a fresh Python wrapper is made around the
    // stored core.
    if (!m->index) Py_RETURN_NONE;
    return interpolator_to_python(m->index);
}

int set_index_attribute(PyObject* self, PyObject* value, void*) {
    // Deleting index is refused; assigning None is the way to clear it.
    if (!value) return raise_cannot_delete("index");
    auto* m = matching_of(self);
    if (!m) return -1;
    return set_index(*m, value) ? 0 : -1;
}

// frequency, tolerance and min_gap: None when unset (tolerance: the objective's default).
template <double PathLengthMatching::*Member>
PyObject* get_optional(PyObject* self, void*) {
    auto* m = matching_of(self);
    if (!m) return nullptr;
    // The comparison is between compile-time constants, so each instantiation takes one fixed
    // branch. Tolerance is reported through effective_tolerance() instead of the raw field, so it
    // never reads back as None.
    if (Member == &PathLengthMatching::tolerance) return PyFloat_FromDouble(m->effective_tolerance());
    // 0 is the unset marker for frequency and min_gap, so min_gap = 0 reads back as None. The
    // negated comparison also maps NaN to None.
    if (!(m->*Member > 0)) Py_RETURN_NONE;
    return PyFloat_FromDouble(m->*Member);
}

template <double PathLengthMatching::*Member>
int set_optional(PyObject* self, PyObject* value, void* closure) {
    auto* m = matching_of(self);
    if (!m) return -1;
    const char* name = static_cast<const char*>(closure);
    bool ok = true;
    // Deleting the attribute reaches this point with a null value and, like None, stores 0, which
    // unsets the field.
    const double v = parse_optional_number(value, name, ok);
    if (!ok) return -1;
    // Negativity is tested first, so -inf raises "cannot be negative". NaN fails v < 0, then fails
    // the finite test and raises "must be finite".
    if (v < 0) {
        PyErr_Format(PyExc_ValueError, "Argument '%s' cannot be negative.", name);
        return -1;
    }
    if (!std::isfinite(v)) {
        PyErr_Format(PyExc_ValueError, "Argument '%s' must be finite.", name);
        return -1;
    }
    m->*Member = v;
    return 0;
}

PyObject* get_strict(PyObject* self, void*) {
    auto* m = matching_of(self);
    return m ? PyBool_FromLong(m->strict) : nullptr;
}

int set_strict(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("strict");
    auto* m = matching_of(self);
    if (!m) return -1;
    // Any object is accepted by its truth value; -1 signals an exception raised while computing
    // that truth value.
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return -1;
    m->strict = truth != 0;
    return 0;
}

// The closure strings give the templated setters the attribute name used in their messages, and
// the other entries take no closure. The table ends with the all-null sentinel.
PyGetSetDef matching_getset[] = {
    {"nets", get_nets, set_nets,
     "tuple[int, ...]: Net indices in the group; empty means every net.", nullptr},
    {"target", get_target, set_number_list<&PathLengthMatching::target>,
     "float | tuple[float, ...] | None: Group target; None matches the longest net.",
     const_cast<char*>("target")},
    {"offsets", get_offsets, set_number_list<&PathLengthMatching::offsets>,
     "tuple[float, ...] | None: Upstream length credit per net.", const_cast<char*>("offsets")},
    {"objective", get_objective, set_objective_attribute,
     "str: Quantity equalized: 'length', 'phase', or 'group_delay'.", nullptr},
    {"index", get_index, set_index_attribute,
     "Interpolator | None: Modal index for the optical objectives.", nullptr},
    {"frequency", get_optional<&PathLengthMatching::frequency>,
     set_optional<&PathLengthMatching::frequency>,
     "float | None: Frequency at which to solve the index, when none is given.",
     const_cast<char*>("frequency")},
    {"tolerance", get_optional<&PathLengthMatching::tolerance>,
     set_optional<&PathLengthMatching::tolerance>,
     "float: Matching tolerance in \xce\xbcm; reports the objective default when unset.",
     const_cast<char*>("tolerance")},
    {"bends", get_bends, set_bends_attribute,
     "str: Bend contract: 'free', 'equal_added', or 'equal'.", nullptr},
    {"min_gap", get_optional<&PathLengthMatching::min_gap>,
     set_optional<&PathLengthMatching::min_gap>,
     "float | None: Edge-to-edge spacing floor between group members, in \xce\xbcm.",
     const_cast<char*>("min_gap")},
    {"strict", get_strict, set_strict, "bool: Raise instead of reporting a refusal.", nullptr},
    CORE_OBJECT_GETSETS(PathLengthMatchingObject),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The signature line followed by "--" and a blank line is the form CPython reads into
// __text_signature__ for introspection.
const char matching_doc[] =
    "PathLengthMatching(nets=(), *, target=None, offsets=None, objective=\"length\", index=None, "
    "frequency=None, tolerance=None, bends=\"free\", min_gap=None, strict=False)\n"
    "--\n\n"
    "Specification of one path-length matching group.\n\n"
    "Args:\n"
    "    nets: Net indices of the group; empty means every net.\n"
    "    target: Empty matches every net to the longest one; one value is an absolute target; "
    "one value per net gives each net its own target.\n"
    "    offsets: Upstream length credit per net.\n"
    "    objective: Quantity equalized: 'length', 'phase' (integral of the effective index) or "
    "'group_delay' (integral of the group index).\n"
    "    index: Interpolator over curvature of the modal index for the optical objectives.\n"
    "    frequency: Frequency at which the index is mode-solved when no index is given.\n"
    "    tolerance: Matching tolerance; unset uses 0.001, 0.005 or 0.01 by objective. Lengths\n"
    "      are measured on the sections' centre lines as drawn: an arc counts as the polygonal\n"
    "      line through its points (a 90\xc2\xb0 bend of radius 5 \xce\xbcm about 0.0008 \xce\xbcm short),\n"
    "      so a tolerance near that difference times a route's bend count compares drawn\n"
    "      lengths, not ideal arc lengths. Inserts are sized by the group's measure, their\n"
    "      depths and offsets on the grid; under the 'free' bend contract a route that one\n"
    "      insert cannot bring within the tolerance is trimmed by a shallow dip. A tolerance\n"
    "      finer than the grid and the measure resolve is out of reach, and the group's notes\n"
    "      then name the nearest measures the route's inserts add.\n"
    "    bends: Bend contract: 'free', 'equal_added' (every net gets the same number of added "
    "bends) or 'equal' (every net ends with the same bend count).\n"
    "    min_gap: Minimal edge-to-edge spacing between the group's members.\n"
    "    strict: Raise instead of reporting a refusal.";

}  // namespace

// Wraps a shared specification in a new Python object of this type; matching_copy uses it to
// return copies.
PyObject* path_length_matching_to_python(const std::shared_ptr<ostra::PathLengthMatching>& matching) {
    return core_to_python<PathLengthMatchingObject>(&path_length_matching_type, matching);
}

// This is a positional initializer, so entries must follow PyTypeObject's field order exactly,
// which is why tp_versions_used appears only for Python versions that have that field. Without
// Py_TPFLAGS_BASETYPE the type cannot be subclassed. PyType_GenericNew allocates zeroed memory, so
// the core stays unset until tp_init runs.
PyTypeObject path_length_matching_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.PathLengthMatching",                                      /* tp_name */
    sizeof(PathLengthMatchingObject),                                   /* tp_basicsize */
    0,                                                                  /* tp_itemsize */
    core_object_dealloc<PathLengthMatchingObject>,                      /* tp_dealloc */
    0,                                                                  /* tp_vectorcall_offset */
    nullptr,                                                            /* tp_getattr */
    nullptr,                                                            /* tp_setattr */
    nullptr,                                                            /* tp_as_async */
    guarded<core_object_repr<PathLengthMatchingObject>>,                         /* tp_repr */
    nullptr,                                                            /* tp_as_number */
    nullptr,                                                            /* tp_as_sequence */
    nullptr,                                                            /* tp_as_mapping */
    nullptr,                                                            /* tp_hash */
    nullptr,                                                            /* tp_call */
    guarded<core_object_str<PathLengthMatchingObject>>,                          /* tp_str */
    nullptr,                                                            /* tp_getattro */
    nullptr,                                                            /* tp_setattro */
    nullptr,                                                            /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                                                 /* tp_flags */
    matching_doc,                                                       /* tp_doc */
    nullptr,                                                            /* tp_traverse */
    nullptr,                                                            /* tp_clear */
    guarded<core_object_richcompare<PathLengthMatchingObject, &path_length_matching_type>>, /* tp_richcompare */
    0,                                                                  /* tp_weaklistoffset */
    nullptr,                                                            /* tp_iter */
    nullptr,                                                            /* tp_iternext */
    matching_methods,                                                   /* tp_methods */
    nullptr,                                                            /* tp_members */
    matching_getset,                                                    /* tp_getset */
    nullptr,                                                            /* tp_base */
    nullptr,                                                            /* tp_dict */
    nullptr,                                                            /* tp_descr_get */
    nullptr,                                                            /* tp_descr_set */
    0,                                                                  /* tp_dictoffset */
    guarded<matching_init>,                                                      /* tp_init */
    nullptr,                                                            /* tp_alloc */
    PyType_GenericNew,                                                  /* tp_new */
    nullptr,                                                            /* tp_free */
    nullptr,                                                            /* tp_is_gc */
    nullptr,                                                            /* tp_bases */
    nullptr,                                                            /* tp_mro */
    nullptr,                                                            /* tp_cache */
    nullptr,                                                            /* tp_subclasses */
    nullptr,                                                            /* tp_weaklist */
    nullptr,                                                            /* tp_del */
    0,                                                                  /* tp_version_tag */
    nullptr,                                                            /* tp_finalize */
    nullptr,                                                            /* tp_vectorcall */
    0,                                                                  /* tp_watched */
#if PY_VERSION_HEX >= 0x030D0000
    0,                                                                  /* tp_versions_used */
#endif
};

}  // namespace veltrane
