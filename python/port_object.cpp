/*
 * Exposes the core planar port to Python as veltrane.Port, each instance holding a shared pointer
 * to an ostra::Port that every getter, setter and method reads through. Construction converts the
 * center and bend radius from micrometres into database units. It takes the specification either
 * as a PortSpec object or as a name looked up in the default technology, and in both cases the
 * port shares that specification instead of copying it. The matches, is_connected_to and
 * can_connect_to methods share one template that parses the other port and answers False for any
 * non-planar port object. Equality compares the cores field by field.
 */
#include <cmath>
#include <string>

#include "core/deep_copy_memo.hpp"
#include "core/units.hpp"
#include "geometry/transform.hpp"
#include "python/converters.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/port3d_object.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/technology_bindings.hpp"
#include "technology/port.hpp"

namespace veltrane {

using ostra::Vector2i;

namespace {

// ------------------------------------------------------------------ instance record

struct PortObject {
    // Python instance layout: the object header followed by the shared core port. Each entry point
    // calls core_of first and returns its failure value when that gives null.
    PyObject_HEAD
    std::shared_ptr<ostra::Port> core;
};


// Dereferences the core without a check, so it may only be called after core_of has returned
// non-null for the same object.
ostra::Port& port_of(PyObject* self) { return *reinterpret_cast<PortObject*>(self)->core; }

// Reads a pair of micrometre values and converts each to database units. The second error check is
// needed because to_database_units reports a failed conversion only through the Python error
// state.
bool parse_center(PyObject* value, Vector2i& center) {
    DoublePair pair = parse_pair(value, "center", true);
    if (PyErr_Occurred()) return false;
    center = Vector2i(to_database_units(pair[0]), to_database_units(pair[1]));
    return !PyErr_Occurred();
}

// ------------------------------------------------------------------ init

int port_object_init(PyObject* self, PyObject* args, PyObject* kwds) {
    // Only center, input_direction and spec are required. extended defaults to true, inverted to
    // false and bend_radius to 0, and the two flags accept any truthy value through the 'p'
    // format.
    static const char* keywords[] = {"center", "input_direction", "spec", "extended", "inverted",
                                     "bend_radius", nullptr};
    PyObject *center_object = nullptr, *spec_object = nullptr;
    double direction = 0, radius = 0;
    int extended = 1, inverted = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OdO|ppd:Port", const_cast<char**>(keywords),
                                     &center_object, &direction, &spec_object, &extended,
                                     &inverted, &radius))
        return -1;
    // Every check below runs before set_core, so a failing call stores no new core in the object.
    if (!check_finite(direction, "input_direction")) return -1;
    Vector2i center;
    if (!parse_center(center_object, center)) return -1;
    std::shared_ptr<ostra::PortSpec> spec;
    // A string names a specification in the default technology's port table. A missing name and an
    // entry holding a null pointer both raise ValueError.
    if (PyUnicode_Check(spec_object)) {
        std::string name;
        if (!text_from_python(spec_object, name)) return -1;
        PyRef technology(get_default_technology());
        if (!technology) return -1;
        const auto& ports = reinterpret_cast<TechnologyObject*>(technology.get())->core->ports;
        auto found = ports.find(name);
        if (found == ports.end() || !found->second) {
            PyErr_SetString(PyExc_ValueError, "Port specification name not found in technology.");
            return -1;
        }
        // The found pointer is shared with the technology, so later edits to that technology's
        // specification show in this port too.
        spec = found->second;
    } else if (PyObject_TypeCheck(spec_object, &port_spec_type)) {
        // A PortSpec object contributes its own shared core; if core_of fails, init stops with
        // that error.
        if (!core_of<PortSpecObject>(spec_object)) return -1;
        spec = reinterpret_cast<PortSpecObject*>(spec_object)->core;
    } else {
        PyErr_SetString(PyExc_TypeError, "Argument 'spec' must be a PortSpec instance or name.");
        return -1;
    }
    // The radius keeps its sign, which the class documentation gives as the turn direction. That
    // is why no range check is made here, unlike PortSpec's default_radius.
    const int64_t bend_radius = to_database_units(radius);
    if (PyErr_Occurred()) return -1;
    set_core<PortObject>(self, ostra::make_port(center, direction, bend_radius,
                                                std::move(spec), extended != 0, inverted != 0));
    return 0;
}

// ------------------------------------------------------------------ methods

PyObject* port_to_python(const std::shared_ptr<ostra::Port>& port);

// A deep copy clones the port and, through a fresh memo, its specification. A shallow copy runs
// Port's copy constructor, whose copied spec pointer still refers to the same specification as the
// source.
PyObject* copy_port(PyObject* self, bool deep) {
    if (!core_of<PortObject>(self)) return nullptr;
    const auto& source = reinterpret_cast<PortObject*>(self)->core;
    std::shared_ptr<ostra::Port> copy;
    if (deep) {
        ostra::DeepCopyMemo memo;
        copy = ostra::Port::deep_copy(source, memo);
    } else {
        copy = std::make_shared<ostra::Port>(*source);
    }
    return port_to_python(copy);
}

// copy(deep=False): the keyword only picks between the two branches of copy_port.
PyObject* port_object_copy(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"deep", nullptr};
    int deep = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|p:copy", const_cast<char**>(keywords), &deep))
        return nullptr;
    return copy_port(self, deep != 0);
}

PyObject* port_object_shallow_copy(PyObject* self, PyObject*) { return copy_port(self, false); }

// Registered as METH_O, so the memo dictionary arrives in the ignored second parameter; the deep
// copy always starts its own DeepCopyMemo.
PyObject* port_object_deepcopy(PyObject* self, PyObject*) { return copy_port(self, true); }

// The other port of a compatibility test; false with the answer in `result` for a 3D port.
bool other_port(PyObject* value, ostra::Port*& other, bool& decided) {
    // Reset first so that every return leaves a defined value in decided, including the TypeError
    // path.
    decided = false;
    if (PyObject_TypeCheck(value, &port_type)) {
        other = core_of<PortObject>(value);
        return other != nullptr;
    }
    // A recognised port object that is not a planar Port, such as a 3D port, is a settled case.
    // true is returned with decided set, and the caller answers False without reading any core
    // from it.
    if (is_port_object(value)) {
        decided = true;
        return true;
    }
    // Anything else is a TypeError, returned as false with decided still false so the caller
    // propagates the error.
    PyErr_SetString(PyExc_TypeError, "Argument 'port' must be an instance of one of the port classes.");
    return false;
}

// One body serves all three compatibility methods. Test is the core comparison, bound at compile
// time, and format carries the method name that argument errors report.
template <bool (*Test)(const ostra::Port&, const ostra::Port&)>
PyObject* compatibility(PyObject* self, PyObject* args, PyObject* kwds, const char* format) {
    static const char* keywords[] = {"port", nullptr};
    PyObject* value = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, format, const_cast<char**>(keywords), &value))
        return nullptr;
    // The argument is parsed before self's core is checked, so a malformed call is reported even
    // on an uninitialised object.
    if (!core_of<PortObject>(self)) return nullptr;
    ostra::Port* other = nullptr;
    bool decided = false;
    if (!other_port(value, other, decided)) return nullptr;
    // Settled by other_port: a non-planar port is never reported compatible with a planar one.
    if (decided) Py_RETURN_FALSE;
    // Test receives self's port first and the other port second.
    return PyBool_FromLong(Test(port_of(self), *other));
}

// Each of the three wrappers instantiates compatibility with a different static Port test; only
// the test and the name in the format string differ.
PyObject* port_object_matches(PyObject* self, PyObject* args, PyObject* kwds) {
    return compatibility<ostra::Port::matches>(self, args, kwds, "O:matches");
}

PyObject* port_object_is_connected_to(PyObject* self, PyObject* args, PyObject* kwds) {
    return compatibility<ostra::Port::is_connected_to>(self, args, kwds, "O:is_connected_to");
}

PyObject* port_object_can_connect_to(PyObject* self, PyObject* args, PyObject* kwds) {
    return compatibility<ostra::Port::can_connect_to>(self, args, kwds, "O:can_connect_to");
}

// Only == and != between two Port instances are answered here. Ordering operators and other types
// return NotImplemented, so Python tries the reflected operation or falls back to identity.
PyObject* port_object_richcompare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &port_type))
        Py_RETURN_NOTIMPLEMENTED;
    auto* a = core_of<PortObject>(self);
    auto* b = core_of<PortObject>(other);
    if (!a || !b) return nullptr;
    // Two wrappers of the same core are equal at once. Otherwise center, bend radius and both
    // flags must match exactly, and the directions are compared with is_congruent over a 360
    // period. The specifications must be the same pointer, or both present and equal by value.
    bool equal = a == b ||
                 (a->center == b->center && a->bend_radius == b->bend_radius &&
                  a->extended == b->extended && a->inverted == b->inverted &&
                  ostra::is_congruent(a->input_direction, b->input_direction, 360.0) &&
                  (a->spec == b->spec || (a->spec && b->spec && *a->spec == *b->spec)));
    // != is computed as the exact negation of the == result.
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// ------------------------------------------------------------------ getset

PyObject* get_classification(PyObject* self, void*) {
    if (!core_of<PortObject>(self)) return nullptr;
    return PyUnicode_FromString(port_of(self).is_electrical() ? "electrical" : "optical");
}

// Database units are converted back to micrometres and returned as a two-element array.
PyObject* get_center(PyObject* self, void*) {
    if (!core_of<PortObject>(self)) return nullptr;
    return pair_to_array(ostra::to_micrometres(port_of(self).center.x()),
                         ostra::to_micrometres(port_of(self).center.y()));
}

int set_center(PyObject* self, PyObject* value, void*) {
    // A null value means the attribute is being deleted, which is refused.
    if (!value) return raise_cannot_delete("center");
    if (!core_of<PortObject>(self)) return -1;
    Vector2i center;
    if (!parse_center(value, center)) return -1;
    // The new center goes through Port::set_center rather than being written into the field.
    port_of(self).set_center(center);
    return 0;
}

PyObject* get_input_direction(PyObject* self, void*) {
    if (!core_of<PortObject>(self)) return nullptr;
    return PyFloat_FromDouble(port_of(self).input_direction);
}

int set_input_direction(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("input_direction");
    if (!core_of<PortObject>(self)) return -1;
    // PyFloat_AsDouble signals failure with -1.0 plus a pending error, so -1.0 on its own is a
    // valid direction. NaN and infinities are then refused by check_finite, as in init.
    double direction = PyFloat_AsDouble(value);
    if ((direction == -1.0 && PyErr_Occurred()) || !check_finite(direction, "input_direction"))
        return -1;
    port_of(self).input_direction = direction;
    return 0;
}

// Shared by num_modes and added_solver_modes: a null closure reads num_modes, and the address of
// second_closure reads added_solver_modes. Both values come from the port's specification, and the
// Port type offers no setter for either.
PyObject* get_mode_count(PyObject* self, void* closure) {
    if (!core_of<PortObject>(self)) return nullptr;
    const auto& spec = *port_of(self).spec;
    return PyLong_FromUnsignedLong(closure ? spec.added_solver_modes : spec.num_modes);
}

PyObject* get_spec(PyObject* self, void*) {
    if (!core_of<PortObject>(self)) return nullptr;
    return port_spec_to_python(port_of(self).spec);
}

// Accepts only a spec of the same classification. An electrical port needs an electrical spec and
// an optical port a non-electrical one, and each mismatch raises TypeError.
int set_spec(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("spec");
    if (!core_of<PortObject>(self)) return -1;
    if (!PyObject_TypeCheck(value, &port_spec_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'spec' must be an instance of PortSpec.");
        return -1;
    }
    auto* spec = core_of<PortSpecObject>(value);
    if (!spec) return -1;
    if (port_of(self).is_electrical() && !spec->is_electrical()) {
        PyErr_SetString(PyExc_TypeError, "'spec' must be an electrical port specification.");
        return -1;
    }
    if (!port_of(self).is_electrical() && spec->is_electrical()) {
        PyErr_SetString(PyExc_TypeError, "'spec' cannot be an electrical port specification.");
        return -1;
    }
    // The port now shares the PortSpec object's core, so later changes made through that Python
    // object show in this port too.
    port_of(self).spec = reinterpret_cast<PortSpecObject*>(value)->core;
    return 0;
}

// A non-null closure selects inverted and a null one selects extended, matching the getset table
// below.
PyObject* get_flag(PyObject* self, void* closure) {
    if (!core_of<PortObject>(self)) return nullptr;
    return PyBool_FromLong(closure ? port_of(self).inverted : port_of(self).extended);
}

int set_flag(PyObject* self, PyObject* value, void* closure) {
    if (!value) return raise_cannot_delete(closure ? "inverted" : "extended");
    if (!core_of<PortObject>(self)) return -1;
    // PyObject_IsTrue accepts any object and returns -1 only when its truth test raises.
    int truth = PyObject_IsTrue(value);
    if (truth < 0) return -1;
    (closure ? port_of(self).inverted : port_of(self).extended) = truth != 0;
    return 0;
}

PyObject* get_bend_radius(PyObject* self, void*) {
    if (!core_of<PortObject>(self)) return nullptr;
    return PyFloat_FromDouble(ostra::to_micrometres(port_of(self).bend_radius));
}

int set_bend_radius(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("bend_radius");
    if (!core_of<PortObject>(self)) return -1;
    // Any sign is accepted, a negative radius meaning the opposite turn direction. Only the float
    // parse and the conversion to database units can fail.
    double radius = PyFloat_AsDouble(value);
    if (radius == -1.0 && PyErr_Occurred()) return -1;
    const int64_t units = to_database_units(radius);
    if (PyErr_Occurred()) return -1;
    port_of(self).bend_radius = units;
    return 0;
}

// ------------------------------------------------------------------ documentation

const char port_object_doc[] =
    "Port(center, input_direction, spec, extended=True, inverted=False, bend_radius=0)\n--\n\n"
    "2D port. Port centers are snapped to the grid along the input axis and to half the grid "
    "across it.\n\n"
    "Args:\n"
    "    center (Sequence[float, float]): Center of the port.\n"
    "    input_direction (float): Direction (degrees) of power entering the component through\n"
    "      the port: it points into the component.\n"
    "    spec (PortSpec | str): Port specification, or the name of one in the default technology\n"
    "      (shared, not copied).\n"
    "    extended (bool): The port's waveguide is extended outwards during extrusion (into the\n"
    "      absorbing region of simulations); internal ports leave it False.\n"
    "    inverted (bool): The port uses its specification with negated offsets (as ports of\n"
    "      mirrored references do); it matters only for an asymmetric specification.\n"
    "    bend_radius (float): Radius of the bend the port sits on: 0 for a straight waveguide,\n"
    "      positive for a left turn and negative for a right turn when following the input\n"
    "      direction.";

PyMethodDef port_object_methods[] = {
    {"copy", method_cast<port_object_copy>(), METH_VARARGS | METH_KEYWORDS, "copy($self, "
                                                                          "deep=False)\n--\n\n"
                                                                          "Create a copy.\n\n"
                                                                          "Args:\n"
                                                                          "    deep (bool): "
                                                                          "Also copy the port "
                                                                          "specification; "
                                                                          "False shares it.\n\n"
                                                                          "Returns:\n"
                                                                          "    Port: The new port."},
    {"__copy__", method_cast<port_object_shallow_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", method_cast<port_object_deepcopy>(), METH_O,
     "__deepcopy__($self, memo, /)\n--\n\nDeep copy."},
    {"matches", method_cast<port_object_matches>(), METH_VARARGS | METH_KEYWORDS,
     "matches($self, port)\n--\n\n"
     "Whether the ports match.\n\n"
     "Matching ports sit at the same place, point in the same direction and have compatible\n"
     "specifications.\n\n"
     "Args:\n"
     "    port (Port | FiberPort | GaussianPort): The other port; 3D ports never match a planar\n"
     "      one.\n\n"
     "Returns:\n"
     "    bool: Whether they match."},
    {"is_connected_to", method_cast<port_object_is_connected_to>(), METH_VARARGS | METH_KEYWORDS,
     "is_connected_to($self, port)\n--\n\n"
     "Whether the ports are connected.\n\n"
     "Connected ports sit at the same place, point in opposite directions and have compatible\n"
     "specifications.\n\n"
     "Args:\n"
     "    port (Port | FiberPort | GaussianPort): The other port; 3D ports never match a planar\n"
     "      one.\n\n"
     "Returns:\n"
     "    bool: Whether they are connected."},
    {"can_connect_to", method_cast<port_object_can_connect_to>(), METH_VARARGS | METH_KEYWORDS,
     "can_connect_to($self, port)\n--\n\n"
     "Whether the ports could be connected.\n\n"
     "Only the specifications and the inversion flags take part, not the positions and "
     "directions.\n\n"
     "Args:\n"
     "    port (Port | FiberPort | GaussianPort): The other port; 3D ports never match a planar\n"
     "      one.\n\n"
     "Returns:\n"
     "    bool: Whether a connection between them is possible."},
    {nullptr, nullptr, 0, nullptr},
};

// Only its address is used, as the non-null closure that makes the shared getters and setters pick
// their second field; its value is never read.
char second_closure;

// num_modes, added_solver_modes and classification have no setter. The first two read through to
// the specification, and classification follows from the port's is_electrical.
PyGetSetDef port_object_getset[] = {
    CORE_OBJECT_GETSETS(PortObject),
    {"classification", get_classification, nullptr, "str: 'optical' or 'electrical'.", nullptr},
    {"center", get_center, set_center, "numpy.ndarray: Port center.", nullptr},
    {"input_direction", get_input_direction, set_input_direction, "float: Input direction.",
     nullptr},
    {"num_modes", get_mode_count, nullptr, "int: Number of modes.", nullptr},
    {"added_solver_modes", get_mode_count, nullptr, "int: Extra solver modes.", &second_closure},
    {"spec", get_spec, set_spec, "PortSpec: Port specification.", nullptr},
    {"extended", get_flag, set_flag, "bool: Extended during extrusion.", nullptr},
    {"inverted", get_flag, set_flag, "bool: Uses the inverted specification.", &second_closure},
    {"bend_radius", get_bend_radius, set_bend_radius, "float: Bend radius.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Wraps a shared core in a new Python object of port_type. It is declared earlier in the file so
// that copy_port can call it.
PyObject* port_to_python(const std::shared_ptr<ostra::Port>& port) {
    return core_to_python<PortObject>(&port_type, port);
}

}  // namespace

// ------------------------------------------------------------------ type object

PyTypeObject port_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.Port",                            /* tp_name */
    sizeof(PortObject),                         /* tp_basicsize */
    0,                                          /* tp_itemsize */
    core_object_dealloc<PortObject>,            /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    guarded<core_object_repr<PortObject>>,               /* tp_repr */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    nullptr,                                    /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    nullptr,                                    /* tp_call */
    guarded<core_object_str<PortObject>>,                /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,   /* tp_flags */
    port_object_doc,                            /* tp_doc */
    nullptr,                                    /* tp_traverse */
    nullptr,                                    /* tp_clear */
    guarded<port_object_richcompare>,                    /* tp_richcompare */
    0,                                          /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    port_object_methods,                        /* tp_methods */
    nullptr,                                    /* tp_members */
    port_object_getset,                         /* tp_getset */
    nullptr,                                    /* tp_base */
    nullptr,                                    /* tp_dict */
    nullptr,                                    /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    0,                                          /* tp_dictoffset */
    guarded<port_object_init>,                           /* tp_init */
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
