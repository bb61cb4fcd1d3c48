/*
 * Exposes the process-wide core settings record `ostra::config` to Python as the attributes of a
 * Config type whose instances carry no data of their own. Each getter reads one field and each
 * setter checks, converts and writes it, so every Config object sees and changes the same values.
 * Lengths cross the boundary in micrometres and are stored in database units, the two dictionary
 * settings are held as native wrappers of Python dicts, and the boolean switches share one
 * getter/setter pair that finds its field through the closure pointer. default_kwargs_lookup lets
 * other builders read those default keyword arguments by name, optionally from a nested group
 * first.
 */
#include "python/config_object.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/config_data.hpp"
#include "core/native.hpp"
#include "core/units.hpp"
#include "python/object_lookup.hpp"
#include "python/py_native.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"

namespace veltrane {

namespace {

// ------------------------------------------------------------------ instance record
// The instance is a bare object: every attribute reads and writes the core record `ostra::config`.

// ------------------------------------------------------------------ init

int config_object_init(PyObject*, PyObject*, PyObject*) {
    // Always fails, so initialization from Python never succeeds. The module-level `config`
    // instance is the intended way in.
    PyErr_SetString(PyExc_RuntimeError,
                    "The config class cannot be instantiated. Use 'veltrane.config' to control "
                    "the module configuration.");
    return -1;
}

// ------------------------------------------------------------------ attribute helpers

int raise_cannot_delete_setting() {
    // Returns -1 so every setter can return the result directly for a deleted attribute (a null
    // value).
    PyErr_SetString(PyExc_TypeError, "Configuration attributes cannot be deleted.");
    return -1;
}

// Micrometres to database units as the grid and tolerance setters round: add 0.5 and truncate.
// False with ValueError for values that do not fit a 64-bit integer (NaN and infinities too).
bool read_length(PyObject* value, int64_t& result) {
    // PyFloat_AsDouble also accepts ints and objects with __float__. Because -1.0 is a valid
    // result, an error is only assumed when one is actually pending.
    double number = PyFloat_AsDouble(value);
    if (number == -1.0 && PyErr_Occurred()) return false;
    // Round by adding 0.5 and truncating: a scaled 3.7 becomes 4.2 and gives 4, and a scaled 3.4
    // becomes 3.9 and gives 3.
    double scaled = number * ostra::database_units_per_micrometre + 0.5;
    // The negated comparison rejects NaN as well as infinities. The bound stays below the int64
    // maximum so the cast is defined.
    if (!(std::fabs(scaled) < 9.2e18)) {
        PyErr_SetString(PyExc_ValueError, "Value out of range.");
        return false;
    }
    result = static_cast<int64_t>(scaled);
    return true;
}

bool read_switch(PyObject* value, bool& result) {
    // Identity tests accept only the bool singletons. Ints such as 1 or 0 are rejected with
    // RuntimeError.
    if (value != Py_True && value != Py_False) {
        PyErr_SetString(PyExc_RuntimeError, "Expected 'True' or 'False'.");
        return false;
    }
    result = value == Py_True;
    return true;
}

PyObject* held_dict(const std::shared_ptr<ostra::Native>& native) {
    return base_python_object(native, true);
}

std::string general_number(double value) {
    char buffer[64];
    // "%g" keeps six significant digits: 0.001 prints as "0.001" and 1234567 as "1.23457e+06".
    std::snprintf(buffer, sizeof(buffer), "%g", value);
    return buffer;
}

// ------------------------------------------------------------------ getset

PyObject* config_get_grid(PyObject*, void*) {
    // Stored in database units and returned converted to micrometres.
    return PyFloat_FromDouble(ostra::to_micrometres(ostra::config.grid));
}

int config_set_grid(PyObject*, PyObject* value, void*) {
    if (!value) return raise_cannot_delete_setting();
    int64_t grid = 0;
    if (!read_length(value, grid)) return -1;
    // Grids of 3 units or fewer are raised to 4 after a warning. If a warning filter turns the
    // warning into an exception, the setter fails and the grid keeps its old value.
    if (grid <= 3) {
        if (PyErr_WarnEx(PyExc_RuntimeWarning, "Grid value too small. Resetting to minimal value.",
                         1) < 0) {
            return -1;
        }
        grid = 4;
    }
    ostra::config.grid = grid;
    return 0;
}

PyObject* config_get_tolerance(PyObject*, void*) {
    return PyFloat_FromDouble(ostra::to_micrometres(ostra::config.tolerance));
}

int config_set_tolerance(PyObject*, PyObject* value, void*) {
    if (!value) return raise_cannot_delete_setting();
    int64_t tolerance = 0;
    if (!read_length(value, tolerance)) return -1;
    // Anything that rounds to less than one unit is rejected, negatives included: a scaled 0.4
    // becomes 0.9 and truncates to 0.
    if (tolerance <= 0) {
        PyErr_SetString(PyExc_ValueError,
                        "Tolerance must be a positive number after conversion. Please increase "
                        "the desired value.");
        return -1;
    }
    ostra::config.tolerance = tolerance;
    return 0;
}

PyObject* config_get_mesh_refinement(PyObject*, void*) {
    return PyFloat_FromDouble(ostra::config.mesh_refinement);
}

int config_set_mesh_refinement(PyObject*, PyObject* value, void*) {
    if (!value) return raise_cannot_delete_setting();
    double refinement = PyFloat_AsDouble(value);
    if (refinement == -1.0 && PyErr_Occurred()) return -1;
    // Negated so that NaN is rejected together with zero and negative values.
    if (!(refinement > 0)) {
        PyErr_SetString(PyExc_RuntimeError, "The default mesh_refinement must be positive.");
        return -1;
    }
    ostra::config.mesh_refinement = refinement;
    return 0;
}

PyObject* config_get_time_steppers(PyObject*, void*) {
    return held_dict(ostra::config.default_time_steppers);
}

int config_set_time_steppers(PyObject*, PyObject* value, void*) {
    if (!value) return raise_cannot_delete_setting();
    // Only an exact dict is accepted; dict subclasses are rejected too.
    if (!PyDict_CheckExact(value)) {
        PyErr_SetString(PyExc_RuntimeError, "'default_time_steppers' must be a dictionary.");
        return -1;
    }
    ostra::config.default_time_steppers = make_py_native(value);
    return 0;
}

PyObject* config_get_kwargs(PyObject*, void*) { return held_dict(ostra::config.default_kwargs); }

int config_set_kwargs(PyObject*, PyObject* value, void*) {
    if (!value) return raise_cannot_delete_setting();
    if (!PyDict_CheckExact(value)) {
        PyErr_SetString(PyExc_RuntimeError, "'default_kwargs' must be a dictionary.");
        return -1;
    }
    ostra::config.default_kwargs = make_py_native(value);
    return 0;
}

PyObject* config_get_reference_depth(PyObject*, void*) {
    return PyLong_FromLongLong(ostra::config.svg_reference_depth);
}

int config_set_reference_depth(PyObject*, PyObject* value, void*) {
    if (!value) return raise_cannot_delete_setting();
    // Any int that fits a long long is stored, negatives included. Larger values fail with the
    // OverflowError set by PyLong_AsLongLong.
    long long depth = PyLong_AsLongLong(value);
    if (depth == -1 && PyErr_Occurred()) return -1;
    ostra::config.svg_reference_depth = depth;
    return 0;
}

PyObject* config_get_label_scaling(PyObject*, void*) {
    return PyFloat_FromDouble(ostra::config.svg_label_scaling);
}

int config_set_label_scaling(PyObject*, PyObject* value, void*) {
    if (!value) return raise_cannot_delete_setting();
    double scaling = PyFloat_AsDouble(value);
    if (scaling == -1.0 && PyErr_Occurred()) return -1;
    // Zero is stored as -1.0, so the field never holds zero. Every other value, negatives
    // included, is kept as given.
    ostra::config.svg_label_scaling = scaling == 0 ? -1.0 : scaling;
    return 0;
}

// The boolean switches: the closure is the address of the field in the core record.
PyObject* config_get_switch(PyObject*, void* field) {
    // The closure is the address of the bool field named in the getset table, so one pair serves
    // every switch.
    return PyBool_FromLong(*static_cast<bool*>(field));
}

int config_set_switch(PyObject*, PyObject* value, void* field) {
    if (!value) return raise_cannot_delete_setting();
    bool result = false;
    if (!read_switch(value, result)) return -1;
    *static_cast<bool*>(field) = result;
    return 0;
}

// ------------------------------------------------------------------ text

PyObject* config_object_repr(PyObject* self) {
    // Builds the text in a fixed order; any failed conversion along the way makes the whole repr
    // fail with the pending error.
    std::string text =
        "Current configuration:\n- grid: " +
        general_number(ostra::to_micrometres(ostra::config.grid)) +
        "\n- tolerance: " + general_number(ostra::to_micrometres(ostra::config.tolerance)) +
        "\n- default mesh refinement: " + general_number(ostra::config.mesh_refinement) +
        "\n- default technology: ";
    if (ostra::config.default_technology) {
        // Read through the attribute so that its getter defined elsewhere formats the technology.
        // A failed lookup or str() leaves `utf8` null and returns the error.
        PyRef technology(PyObject_GetAttrString(self, "default_technology"));
        PyRef technology_text(technology ? PyObject_Str(technology.get()) : nullptr);
        const char* utf8 = technology_text ? PyUnicode_AsUTF8(technology_text.get()) : nullptr;
        if (!utf8) return nullptr;
        text += utf8;
    } else {
        text += "(unset)";
    }
    for (auto [label, native] : {std::pair{"\n- default time steppers: ",
                                           &ostra::config.default_time_steppers},
                                 std::pair{"\n- default kwargs: ", &ostra::config.default_kwargs}}) {
        // Both dictionary settings are printed with their Python str() under their own labels.
        PyObject* dict = base_python_object(*native, false);
        if (!dict) return nullptr;
        PyRef dict_text(PyObject_Str(dict));
        const char* utf8 = dict_text ? PyUnicode_AsUTF8(dict_text.get()) : nullptr;
        if (!utf8) return nullptr;
        text += label;
        text += utf8;
    }
    text += "\n- use local mode solver: ";
    text += ostra::config.use_local_mode_solver ? "True" : "False";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// ------------------------------------------------------------------ documentation

const char config_object_doc[] =
    "Config()\n--\n\nGlobal configuration is accessible as :attr:`config`. Do not instantiate\n"
    "this class directly.";

// The getter/setter table is built in this order; `default_technology` (fourth) is added by the
// technology binding next to its type.
PyGetSetDef config_object_getset[] = {
    {"grid", config_get_grid, config_set_grid,
     "float: Grid for snapping vertices from 2D structures.", nullptr},
    {"tolerance", config_get_tolerance, config_set_tolerance,
     "float: Tolerance for geometry discretization (e.g. setting the number of straight segments "
     "that make up a curve).",
     nullptr},
    {"default_mesh_refinement", config_get_mesh_refinement, config_set_mesh_refinement,
     "float: Default mesh refinement for Fathom grids.", nullptr},
    {"default_time_steppers", config_get_time_steppers, config_set_time_steppers,
     "TimeStepper: Default time stepper for models without a time stepper.", nullptr},
    {"default_kwargs", config_get_kwargs, config_set_kwargs,
     "dict[str, object]: Default kwargs for internal parametric components.", nullptr},
    {"svg_reference_depth", config_get_reference_depth, config_set_reference_depth,
     "int: Depth of references to display. References below this depth are shown as bounding "
     "boxes. A negative value removes the limit.",
     nullptr},
    {"svg_reference_names", config_get_switch, config_set_switch,
     "bool: Show reference names in svg representations.",
     &ostra::config.svg_reference_names},
    {"svg_reference_ports", config_get_switch, config_set_switch,
     "bool: Show reference ports in svg representations.",
     &ostra::config.svg_reference_ports},
    {"svg_reference_port_names", config_get_switch, config_set_switch,
     "bool: Show reference port names in svg representations.",
     &ostra::config.svg_reference_port_names},
    {"svg_reference_labels", config_get_switch, config_set_switch,
     "bool: Show reference labels in svg representations.",
     &ostra::config.svg_reference_labels},
    {"svg_ports", config_get_switch, config_set_switch,
     "bool: Show ports in svg representations.", &ostra::config.svg_ports},
    {"svg_port_names", config_get_switch, config_set_switch,
     "bool: Show port names in svg representations.", &ostra::config.svg_port_names},
    {"svg_labels", config_get_switch, config_set_switch,
     "bool: Show labels in svg representations.", &ostra::config.svg_labels},
    {"svg_label_scaling", config_get_label_scaling, config_set_label_scaling,
     "float: Label scaling (positive values scale proportionally to :attr:`Label.scaling` and "
     "negative values are used as absolute factors).",
     nullptr},
    {"svg_virtual_connections", config_get_switch, config_set_switch,
     "bool: Show virtual connections in svg representations. Covers virtual port connections, "
     "drawn as a curve between the two ports, and virtual nets, drawn as a dashed chain visiting "
     "each terminal in the node.",
     &ostra::config.svg_virtual_connections},
    {"use_local_mode_solver", config_get_switch, config_set_switch,
     "bool: Flag controlling the use of Fathom's local ModeSolver instead of the remote one.",
     &ostra::config.use_local_mode_solver},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

namespace {

// The interned text of a key (borrowed, kept for the life of the process), so that a lookup
// neither builds nor hashes a new text: builders look up their defaults on every call.
PyObject* key_text(const char* name) {
    // A linear search over a cache that grows by one entry per distinct name. The interned texts
    // are never released, which keeps the borrowed pointers valid.
    static std::vector<std::pair<std::string, PyObject*>> texts;
    for (const auto& [text, object] : texts)
        if (text == name) return object;
    // On failure nothing is cached, so a later call tries again. The error stays set for
    // dict_entry to clear.
    PyObject* object = PyUnicode_InternFromString(name);
    if (object) texts.emplace_back(name, object);
    return object;
}

// The entry of `dict` under `name` (borrowed), or null without an exception when it is missing
// or cannot be looked up.
PyObject* dict_entry(PyObject* dict, const char* name) {
    // A failure to build the key is cleared and reported as a missing entry.
    PyObject* key = key_text(name);
    if (!key) {
        PyErr_Clear();
        return nullptr;
    }
    // PyDict_GetItem returns a borrowed reference and reports errors during lookup as a missing
    // key.
    return PyDict_GetItem(dict, key);
}

}  // namespace

// Returns a new reference. For name "width" and group "waveguide" it tries
// default_kwargs["waveguide"]["width"], then default_kwargs["width"]. A group entry that is not a
// dict is skipped.
PyObject* default_kwargs_lookup(const char* name, const char* group, bool required) {
    PyObject* kwargs = base_python_object(ostra::config.default_kwargs, false);
    // Null here keeps whatever error base_python_object left, whether or not the entry is
    // required.
    if (!kwargs) return nullptr;
    if (group) {
        PyObject* group_entry = dict_entry(kwargs, group);
        if (group_entry && PyDict_Check(group_entry)) {
            if (PyObject* value = dict_entry(group_entry, name)) return Py_NewRef(value);
        }
    }
    if (PyObject* value = dict_entry(kwargs, name)) return Py_NewRef(value);
    // A missing optional entry gives null with no exception set. Callers must check PyErr_Occurred
    // to tell this apart from a failure.
    if (required) {
        if (group) {
            PyErr_Format(PyExc_RuntimeError,
                         "Please set 'config.default_kwargs[\"%s\"][\"%s\"]' or "
                         "'config.default_kwargs[\"%s\"]' before trying to use it.",
                         group, name, name);
        } else {
            PyErr_Format(PyExc_RuntimeError,
                         "Please set 'config.default_kwargs[\"%s\"]' before trying to use it.",
                         name);
        }
    }
    return nullptr;
}

// ------------------------------------------------------------------ type object

PyTypeObject config_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.Config",                  /* tp_name */
    sizeof(PyObject),                   /* tp_basicsize */
    0,                                  /* tp_itemsize */
    nullptr,                            /* tp_dealloc */
    0,                                  /* tp_vectorcall_offset */
    nullptr,                            /* tp_getattr */
    nullptr,                            /* tp_setattr */
    nullptr,                            /* tp_as_async */
    guarded<config_object_repr>,                 /* tp_repr */
    nullptr,                            /* tp_as_number */
    nullptr,                            /* tp_as_sequence */
    nullptr,                            /* tp_as_mapping */
    nullptr,                            /* tp_hash */
    nullptr,                            /* tp_call */
    guarded<config_object_repr>,                 /* tp_str */
    nullptr,                            /* tp_getattro */
    nullptr,                            /* tp_setattro */
    nullptr,                            /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                 /* tp_flags */
    config_object_doc,                  /* tp_doc */
    nullptr,                            /* tp_traverse */
    nullptr,                            /* tp_clear */
    nullptr,                            /* tp_richcompare */
    0,                                  /* tp_weaklistoffset */
    nullptr,                            /* tp_iter */
    nullptr,                            /* tp_iternext */
    nullptr,                            /* tp_methods */
    nullptr,                            /* tp_members */
    config_object_getset,               /* tp_getset */
    nullptr,                            /* tp_base */
    nullptr,                            /* tp_dict */
    nullptr,                            /* tp_descr_get */
    nullptr,                            /* tp_descr_set */
    0,                                  /* tp_dictoffset */
    guarded<config_object_init>,                 /* tp_init */
    nullptr,                            /* tp_alloc */
    nullptr,                            /* tp_new */
    nullptr,                            /* tp_free */
    nullptr,                            /* tp_is_gc */
    nullptr,                            /* tp_bases */
    nullptr,                            /* tp_mro */
    nullptr,                            /* tp_cache */
    nullptr,                            /* tp_subclasses */
    nullptr,                            /* tp_weaklist */
    nullptr,                            /* tp_del */
    0,                                  /* tp_version_tag */
    nullptr,                            /* tp_finalize */
    nullptr,                            /* tp_vectorcall */
    0,                                  /* tp_watched */
#if PY_VERSION_HEX >= 0x030D0000
    0,                                  /* tp_versions_used */
#endif
};

}  // namespace veltrane
