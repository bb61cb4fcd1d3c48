// The Python type `FiberPort`: a three-dimensional port launching the guided modes of a
// waveguide extruded from a planar cross-section.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/units.hpp"
#include "python/converters.hpp"
#include "python/fathom_base_model.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/port3d_object.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/structure_methods.hpp"
#include "python/technology_bindings.hpp"

namespace veltrane {

using ostra::FiberMode;
using ostra::Polarization;

namespace {

using CrossSection = std::vector<std::pair<std::shared_ptr<ostra::Structure>,
                                           std::shared_ptr<ostra::Medium>>>;


// A pair argument (micrometres) in database units, signs kept.
bool parse_coordinate_pair(PyObject* value, const char* name, ostra::Vector2i& pair) {
    // Reads two numbers in micrometres and converts each one to database units. parse_pair and
    // to_database_units report failure only through the pending error, so the error is checked
    // after each step.
    DoublePair values = parse_pair(value, name, true);
    if (PyErr_Occurred()) return false;
    pair = ostra::Vector2i(to_database_units(values[0]), to_database_units(values[1]));
    return !PyErr_Occurred();
}

// "" and "None" give no polarization, "TE"/"te" and "TM"/"tm" the two others.
bool parse_polarization(const std::string& text, Polarization& polarization) {
    // The constructor passes None as a null text, and the setter handles None before calling this,
    // so only strings arrive here; the text "None" is accepted too.
    if (text.empty() || text == "None") {
        polarization = Polarization::none;
    } else if (text == "TE" || text == "te") {
        polarization = Polarization::te;
    } else if (text == "TM" || text == "tm") {
        polarization = Polarization::tm;
    } else {
        PyErr_SetString(PyExc_ValueError,
                        "Argument 'polarization' must be '', 'TE', 'TM', or None.");
        return false;
    }
    return true;
}

// Appends the (structure, medium) items of a sequence to `items`; the items read before a
// failure stay appended.
bool parse_cross_section(PyObject* value, CrossSection& items) {
    // A null value is refused in the same way as a non-sequence, with a message naming the
    // expected item shape.
    if (!value || !PySequence_Check(value)) {
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'cross_section' must be a sequence of '(structure, medium)' "
                        "tuples.");
        return false;
    }
    // PySequence_Size returns -1 with an error set when the length cannot be taken.
    const Py_ssize_t count = PySequence_Size(value);
    if (count < 0) return false;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyRef item(PySequence_GetItem(value, i));
        if (!item) return false;
        // Each item must itself be a two-item sequence. The size query can fail for a
        // sequence-like item, so any pending error is cleared before raising the TypeError that
        // names the index.
        const bool pair = PySequence_Check(item.get()) && PySequence_Size(item.get()) == 2;
        if (!pair) {
            if (PyErr_Occurred()) PyErr_Clear();  // a failed size query
            PyErr_Format(PyExc_TypeError,
                         "Argument 'cross_section[%zd]' must be a sequence with '(structure, "
                         "medium)'.",
                         i);
            return false;
        }
        PyRef structure_object(PySequence_GetItem(item.get(), 0));
        if (!structure_object) return false;
        // structure_from_python can return null either with its own error set or with none. Only
        // the second case gets the generic TypeError, so a more specific conversion error is kept.
        auto structure = structure_from_python(structure_object.get());
        if (!structure) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_TypeError, "Argument 'cross_section[%zd][0]' must be a 2D "
                                              "structure.",
                             i);
            return false;
        }
        PyRef medium_object(PySequence_GetItem(item.get(), 1));
        if (!medium_object) return false;
        // The medium object is not checked here: any Python object is wrapped, and its bytes are
        // made later, on first need, by the medium.
        items.emplace_back(std::move(structure), make_fathom_medium(medium_object.get()));
    }
    return true;
}

// Every accessor below starts here and returns its failure value at once on null, setting no error
// of its own.
FiberMode* fiber_mode(PyObject* self) { return mode_of<FiberMode>(self); }

// ------------------------------------------------------------------ init

int fiber_port_object_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The order must match the format string below: four required objects, then cross_section (O),
    // num_modes (i), polarization (z, str or None), target_neff (d) and added_solver_modes (i).
    static const char* keywords[] = {"center",     "input_vector", "size",
                                     "extrusion_limits", "cross_section", "num_modes",
                                     "polarization", "target_neff", "added_solver_modes",
                                     nullptr};
    PyObject* center_object = nullptr;
    PyObject* vector_object = nullptr;
    PyObject* size_object = nullptr;
    PyObject* limits_object = nullptr;
    PyObject* cross_section_object = nullptr;
    int num_modes = 1;
    const char* polarization_text = nullptr;
    double target_neff = 1.0;
    int added_solver_modes = 0;
    // Optional arguments that are not given keep the defaults set above: one mode, no
    // polarization, target_neff 1 and no extra solver modes.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOO|Oizdi:FiberPort",
                                     const_cast<char**>(keywords), &center_object, &vector_object,
                                     &size_object, &limits_object, &cross_section_object,
                                     &num_modes, &polarization_text, &target_neff,
                                     &added_solver_modes))
        return -1;
    ostra::Vector3i center;
    if (!parse_center3(center_object, "center", center)) return -1;
    ostra::Vector3d input_vector;
    if (!parse_input_vector(vector_object, input_vector)) return -1;
    ostra::Vector2i size;
    if (!parse_coordinate_pair(size_object, "size", size)) return -1;
    // Width and height are stored as absolute values, so (-2, 3) becomes (2, 3). The extrusion
    // limits keep their signs for the checks below.
    size = ostra::Vector2i(std::llabs(size.x()), std::llabs(size.y()));
    ostra::Vector2i limits;
    if (!parse_coordinate_pair(limits_object, "extrusion_limits", limits)) return -1;
    // The lower limit must be strictly negative and the upper strictly positive, so the extrusion
    // reaches both sides of the port plane at 0. Limits such as (0, 1) or (-1, 0) are refused.
    if (limits.x() >= 0) {
        PyErr_SetString(PyExc_ValueError,
                        "The lower 'extrusion_limit' must be negative to guarantee that the "
                        "cross-section structures are present in the port plane.");
        return -1;
    }
    if (limits.y() <= 0) {
        PyErr_SetString(PyExc_ValueError,
                        "The upper 'extrusion_limit' must be positive to guarantee that the "
                        "cross-section structures are present in the port plane.");
        return -1;
    }
    // Both counts are checked before the casts to uint32_t below, so the stored values are at
    // least 1 and 0 respectively.
    if (num_modes < 1) {
        PyErr_SetString(PyExc_ValueError, "Argument 'num_modes' must be positive.");
        return -1;
    }
    if (added_solver_modes < 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'added_solver_modes' cannot be negative.");
        return -1;
    }
    Polarization polarization = Polarization::none;
    // A null text, from an omitted argument or None, leaves Polarization::none.
    if (polarization_text && !parse_polarization(polarization_text, polarization)) return -1;

    // The mode is filled in full before anything is attached to self. If the cross-section fails
    // to parse, the early return leaves the object's core unchanged, and the partly filled mode is
    // released with its shared pointer.
    auto mode = std::make_shared<FiberMode>();
    mode->size = size;
    mode->extrusion_limits = limits;
    mode->target_neff = target_neff;
    mode->modes = static_cast<uint32_t>(num_modes);
    mode->added_modes = static_cast<uint32_t>(added_solver_modes);
    mode->polarization = polarization;
    if (cross_section_object && !parse_cross_section(cross_section_object, mode->cross_section))
        return -1;
    set_core<FiberPortObject>(self, std::make_shared<ostra::Port3D>(center, input_vector, mode));
    return 0;
}

// ------------------------------------------------------------------ methods

PyObject* fiber_port_object_matches(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The port type is passed so the shared Port3D helpers can tell FiberPort arguments from other
    // port kinds.
    return port3d_matches(self, args, kwargs, &fiber_port_type);
}

PyObject* fiber_port_object_is_connected_to(PyObject* self, PyObject* args, PyObject* kwargs) {
    return port3d_is_connected_to(self, args, kwargs, &fiber_port_type);
}

// Shares the Port3D comparison and passes this type, as matches and is_connected_to do.
PyObject* fiber_port_object_richcompare(PyObject* self, PyObject* other, int op) {
    return port3d_richcompare(self, other, op, &fiber_port_type);
}

// ------------------------------------------------------------------ attributes

// `size` (closure null) and `extrusion_limits` (closure set).
PyObject* get_mode_pair(PyObject* self, void* closure) {
    // The closure is only compared with null: the getset table passes &second_closure for
    // extrusion_limits and null for size.
    FiberMode* mode = fiber_mode(self);
    if (!mode) return nullptr;
    const ostra::Vector2i& pair = closure ? mode->extrusion_limits : mode->size;
    // Both values are converted from database units back to micrometres and returned as a two-item
    // array.
    return pair_to_array(ostra::to_micrometres(pair.x()), ostra::to_micrometres(pair.y()));
}

int set_mode_pair(PyObject* self, PyObject* value, void* closure) {
    FiberMode* mode = fiber_mode(self);
    if (!mode) return -1;
    ostra::Vector2i pair;
    // The error names whichever attribute is being set. The stored pair is replaced only after a
    // successful parse.
    if (!parse_coordinate_pair(value, closure ? "extrusion_limits" : "size", pair)) return -1;
    (closure ? mode->extrusion_limits : mode->size) = pair;
    return 0;
}

PyObject* get_cross_section(PyObject* self, void*) {
    FiberMode* mode = fiber_mode(self);
    if (!mode) return nullptr;
    // A fresh list of (structure, medium) tuples is built on each access, so appending to or
    // removing from the returned list does not change the port.
    PyRef result(PyList_New(0));
    if (!result) return nullptr;
    for (const auto& [structure, medium] : mode->cross_section) {
        PyRef structure_object(structure_to_python(structure));
        if (!structure_object) return nullptr;
        // With new_reference true, the tuple gets its own reference. A medium without a package
        // object raises RuntimeError "Missing base model." and ends the build.
        PyRef medium_object(fathom_object(medium, true));
        if (!medium_object) return nullptr;
        PyRef item(PyTuple_Pack(2, structure_object.get(), medium_object.get()));
        if (!item || PyList_Append(result.get(), item.get()) < 0) return nullptr;
    }
    // release hands the finished list to the caller; on every earlier return PyRef drops the
    // partial list.
    return result.release();
}

int set_cross_section(PyObject* self, PyObject* value, void*) {
    FiberMode* mode = fiber_mode(self);
    if (!mode) return -1;
    // Parsing into a local vector keeps the port's cross-section unchanged on failure, because
    // parse_cross_section leaves the items read before an error appended to its target.
    CrossSection items;
    if (!parse_cross_section(value, items)) return -1;
    mode->cross_section = std::move(items);
    return 0;
}

// `num_modes` (closure null, from 1) and `added_solver_modes` (closure set, from 0).
PyObject* get_mode_count(PyObject* self, void* closure) {
    FiberMode* mode = fiber_mode(self);
    if (!mode) return nullptr;
    // The closure selects the field as in get_mode_pair: null for num_modes, &second_closure for
    // added_solver_modes.
    return PyLong_FromUnsignedLong(closure ? mode->added_solver_modes() : mode->num_modes());
}

int set_mode_count(PyObject* self, PyObject* value, void* closure) {
    FiberMode* mode = fiber_mode(self);
    if (!mode) return -1;
    // A null value means deletion, which is refused for both counts.
    if (!value) return raise_cannot_delete(closure ? "added_solver_modes" : "num_modes");
    // PyLong_AsLongLong returns -1 with an error on failure. Overflow becomes the same ValueError
    // as an out-of-range count, while other errors, such as TypeError for a non-integer, pass
    // through.
    const long long count = PyLong_AsLongLong(value);
    if (count == -1 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return -1;
        PyErr_Clear();
        PyErr_SetString(PyExc_ValueError, "Value out of range.");
        return -1;
    }
    // The bounds keep the value within uint32_t. num_modes accepts 1 to 4294967295 and
    // added_solver_modes 0 to 4294967295; 0 is refused only for num_modes, and 4294967296 for
    // both.
    const long long lowest = closure ? 0 : 1;
    if (count < lowest || count > 4294967295LL) {
        PyErr_SetString(PyExc_ValueError, "Value out of range.");
        return -1;
    }
    (closure ? mode->added_modes : mode->modes) = static_cast<uint32_t>(count);
    return 0;
}

PyObject* get_polarization(PyObject* self, void*) {
    FiberMode* mode = fiber_mode(self);
    if (!mode) return nullptr;
    // Polarization::none reads back as the empty string, never as None.
    const char* text = "";
    if (mode->polarization == Polarization::te) text = "TE";
    if (mode->polarization == Polarization::tm) text = "TM";
    return PyUnicode_FromString(text);
}

int set_polarization(PyObject* self, PyObject* value, void*) {
    FiberMode* mode = fiber_mode(self);
    if (!mode) return -1;
    if (!value) return raise_cannot_delete("polarization");
    Polarization polarization = Polarization::none;
    // None clears the polarization. Any other value must convert to text and then pass the same
    // parsing as the constructor.
    if (value != Py_None) {
        std::string text;
        if (!text_from_python(value, text)) return -1;
        if (!parse_polarization(text, polarization)) return -1;
    }
    mode->polarization = polarization;
    return 0;
}

PyObject* get_target_neff(PyObject* self, void*) {
    FiberMode* mode = fiber_mode(self);
    if (!mode) return nullptr;
    return PyFloat_FromDouble(mode->target_neff);
}

int set_target_neff(PyObject* self, PyObject* value, void*) {
    FiberMode* mode = fiber_mode(self);
    if (!mode) return -1;
    if (!value) return raise_cannot_delete("target_neff");
    // PyFloat_AsDouble returns -1.0 both on failure and for a real -1.0, so only the pending error
    // tells them apart.
    const double neff = PyFloat_AsDouble(value);
    if (neff == -1.0 && PyErr_Occurred()) return -1;
    mode->target_neff = neff;
    return 0;
}

// ------------------------------------------------------------------ documentation

const char fiber_port_object_doc[] =
    "FiberPort(center, input_vector, size, extrusion_limits, cross_section=(), num_modes=1, "
    "polarization=None, target_neff=1, added_solver_modes=0)\n--\n\n"
    "Three-dimensional port for an optical fiber or any waveguide extruded from a planar "
    "cross-section.\n\n"
    "Args:\n"
    "    center: Port center (x, y, z).\n"
    "    input_vector: Direction of propagation into the device; normalised.\n"
    "    size: Width and height of the cross-section window used by the mode solver.\n"
    "    extrusion_limits: How far the cross-section is extruded behind (negative) and in front "
    "of (positive) the port plane.\n"
    "    cross_section: Sequence of (structure, medium) pairs centred on (0, 0).\n"
    "    num_modes: Number of modes of the port.\n"
    "    polarization: '', 'TE', 'TM' or None.\n"
    "    target_neff: Target effective index for the mode solver.\n"
    "    added_solver_modes: Extra modes solved for but not part of the port.";

// Each docstring begins with "name(signature)\n--\n\n", the layout from which CPython takes a
// method's __text_signature__.
PyMethodDef fiber_port_object_methods[] = {
    {"copy", method_cast<port3d_copy>(), METH_VARARGS | METH_KEYWORDS,
     "copy($self, deep=False)\n--\n\n"
     "Create a copy of this port.\n\n"
     "Args:\n"
     "    deep (bool): Also copy the objects the port holds (such as its medium description);\n"
     "      False shares them.\n\n"
     "Returns:\n"
     "    The new port."},
    {"__copy__", method_cast<port3d_shallow_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", method_cast<port3d_deep_copy>(), METH_O,
     "__deepcopy__($self, memo, /)\n--\n\nDeep copy."},
    {"matches", method_cast<fiber_port_object_matches>(), METH_VARARGS | METH_KEYWORDS,
     "matches($self, port)\n--\n\n"
     "Whether the ports match (extrusion limits are not compared).\n\n"
     "Args:\n"
     "    port (Port | FiberPort | GaussianPort): The other port; ports of another kind never\n"
     "      match.\n\n"
     "Returns:\n"
     "    bool: Whether they match."},
    {"is_connected_to", method_cast<fiber_port_object_is_connected_to>(),
     METH_VARARGS | METH_KEYWORDS,
     "is_connected_to($self, port)\n--\n\n"
     "Whether `port`, turned to face this port, matches it.\n\n"
     "Args:\n"
     "    port (Port | FiberPort | GaussianPort): The other port; ports of another kind never\n"
     "      match.\n\n"
     "Returns:\n"
     "    bool: Whether they are connected."},
    {"reflected", method_cast<port3d_reflected>(), METH_NOARGS,
     "reflected($self)\n--\n\nA new port at the same center facing the opposite direction."},
    {"_axis_aligned_properties", method_cast<fiber_port_axis_aligned_properties>(), METH_NOARGS,
     "_axis_aligned_properties($self)\n--\n\n"
     "(center, size, direction, theta, phi, extrusion_length) of the axis-aligned port plane."},
    {"to_fathom_monitor", method_cast<fiber_port_to_fathom_monitor>(),
     METH_VARARGS | METH_KEYWORDS,
     "to_fathom_monitor($self, frequencies, name, use_angle_rotation=False)\n--\n\n"
     "Mode monitor of this port.\n\n"
     "Args:\n"
     "    frequencies (Sequence[float]): Positive, finite frequencies (Hz).\n"
     "    name (str): Name of the monitor.\n"
     "    use_angle_rotation (bool): Set the angle-rotation option of the mode specification for\n"
     "      a tilted port (polar angle not 0, azimuth a multiple of 90 degrees).\n\n"
     "Returns:\n"
     "    The simulation package's mode monitor."},
    {"to_fathom_source", method_cast<fiber_port_to_fathom_source>(), METH_VARARGS | METH_KEYWORDS,
     "to_fathom_source($self, frequencies, mode_index=0, name=None, use_angle_rotation=False)\n--\n"
     "\n"
     "Mode source of this port.\n\n"
     "Args:\n"
     "    frequencies (Sequence[float]): Positive, finite frequencies (Hz).\n"
     "    mode_index (int): Index of the launched mode, below the number of modes of the port.\n"
     "    name (str | None): Name of the source.\n"
     "    use_angle_rotation (bool): Set the angle-rotation option of the mode specification for\n"
     "      a tilted port (polar angle not 0, azimuth a multiple of 90 degrees).\n\n"
     "Returns:\n"
     "    The simulation package's mode source."},
    {"to_fathom_structures", method_cast<fiber_port_to_fathom_structures>(), METH_NOARGS,
     "to_fathom_structures($self)\n--\n\nStructures of the extruded cross-section."},
    {"to_fathom_mode_solver", method_cast<fiber_port_to_fathom_mode_solver>(),
     METH_VARARGS | METH_KEYWORDS,
     "to_fathom_mode_solver($self, frequencies, mesh_refinement=None, group_index=False, "
     "technology=None, use_angle_rotation=False)\n--\n\n"
     "Mode solver of this port.\n\n"
     "Args:\n"
     "    frequencies (Sequence[float]): Positive, finite frequencies (Hz).\n"
     "    mesh_refinement (float | None): Mesh refinement of the solver; None for\n"
     "      config.default_mesh_refinement.\n"
     "    group_index (bool): Also compute the group index.\n"
     "    technology (Technology | None): Technology whose extrusion gives the cross-section\n"
     "      structures; None for the default technology.\n"
     "    use_angle_rotation (bool): Set the angle-rotation option of the mode specification for\n"
     "      a tilted port (polar angle not 0, azimuth a multiple of 90 degrees).\n\n"
     "Returns:\n"
     "    The simulation package's mode solver."},
    {nullptr, nullptr, 0, nullptr},
};

// Only its address is used, as the non-null closure that marks the second field of a getter and
// setter pair shared by two attributes.
char second_closure;

// Entries that share a getter and setter differ only in the closure: null selects size and
// num_modes, and &second_closure selects extrusion_limits and added_solver_modes.
PyGetSetDef fiber_port_object_getset[] = {
    CORE_OBJECT_GETSETS(FiberPortObject),
    {"classification", port3d_get_classification, nullptr, "str: Always 'optical'.", nullptr},
    {"center", port3d_get_center, port3d_set_center, "numpy.ndarray: Port center.", nullptr},
    {"input_vector", port3d_get_input_vector, port3d_set_input_vector,
     "numpy.ndarray: Unit vector of the input direction.", nullptr},
    {"size", get_mode_pair, set_mode_pair, "numpy.ndarray: Width and height of the port.",
     nullptr},
    {"extrusion_limits", get_mode_pair, set_mode_pair,
     "numpy.ndarray: Lower and upper extrusion limits of the cross-section.", &second_closure},
    {"cross_section", get_cross_section, set_cross_section,
     "list: (structure, medium) pairs of the cross-section.", nullptr},
    {"num_modes", get_mode_count, set_mode_count, "int: Number of modes.", nullptr},
    {"added_solver_modes", get_mode_count, set_mode_count, "int: Extra solver modes.",
     &second_closure},
    {"polarization", get_polarization, set_polarization, "str: '', 'TE' or 'TM'.", nullptr},
    {"target_neff", get_target_neff, set_target_neff, "float: Target effective index.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// ------------------------------------------------------------------ type object

PyTypeObject fiber_port_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.FiberPort",                       /* tp_name */
    sizeof(FiberPortObject),                    /* tp_basicsize */
    0,                                          /* tp_itemsize */
    core_object_dealloc<FiberPortObject>,       /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    guarded<core_object_repr<FiberPortObject>>,          /* tp_repr */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    nullptr,                                    /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    nullptr,                                    /* tp_call */
    guarded<core_object_str<FiberPortObject>>,           /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,   /* tp_flags */
    fiber_port_object_doc,                      /* tp_doc */
    nullptr,                                    /* tp_traverse */
    nullptr,                                    /* tp_clear */
    guarded<fiber_port_object_richcompare>,              /* tp_richcompare */
    0,                                          /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    fiber_port_object_methods,                  /* tp_methods */
    nullptr,                                    /* tp_members */
    fiber_port_object_getset,                   /* tp_getset */
    nullptr,                                    /* tp_base */
    nullptr,                                    /* tp_dict */
    nullptr,                                    /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    0,                                          /* tp_dictoffset */
    guarded<fiber_port_object_init>,                     /* tp_init */
    nullptr,                                    /* tp_alloc */
    PyType_GenericNew,                          /* tp_new */
    nullptr,                                    /* tp_free */
    nullptr,                                    /* tp_is_gc */
    nullptr,                                    /* tp_bases */
    nullptr,                                    /* tp_mro */
    nullptr,                                    /* tp_cache */
    nullptr,                                    /* tp_subclasses */
    nullptr,                                    /* tp_weaklist */
    nullptr,                                    /* tp_del */
    0,                                          /* tp_version_tag */
    nullptr,                                    /* tp_finalize */
    nullptr,                                    /* tp_vectorcall */
    0,                                          /* tp_watched */
#if PY_VERSION_HEX >= 0x030D0000
    0,                                          /* tp_versions_used */
#endif
};

}  // namespace veltrane
