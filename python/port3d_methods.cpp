// Pieces shared by the FiberPort and GaussianPort types: the lookups, the vector arguments,
// copies, matching, reflection, comparison and the attributes both types carry.

#include <cmath>
#include <memory>
#include <utility>

#include "core/config_data.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/error_handler.hpp"
#include "core/units.hpp"
#include "python/converters.hpp"
#include "python/numpy_api.hpp"
#include "python/object_lookup.hpp"
#include "python/port3d_object.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/technology_bindings.hpp"

namespace veltrane {

using ostra::Port3D;
using ostra::Vector3d;
using ostra::Vector3i;

namespace {

// Reinterprets `self` as the shared instance record and dereferences its core; every caller first
// checks the core with `core_of`, because an uninitialised record holds a null pointer here.
Port3D& port_of(PyObject* self) { return *reinterpret_cast<Port3DObject*>(self)->core; }

// Euclidean length; a NaN or infinite component gives a NaN or infinite result, which
// `parse_input_vector` relies on to refuse such vectors.
double vector_length(const Vector3d& v) { return std::sqrt(ostra::dot(v, v)); }

// A new core port for the Python side: its own object, not linked to any Python object yet.
PyObject* new_port_object(std::shared_ptr<Port3D> port) {
    // A null port keeps any error the core call already raised and only otherwise reports an
    // unrecognised type.
    if (!port) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Unrecognized port type.");
        return nullptr;
    }
    // A freshly built port has no Python owner yet, so `port3d_to_python` creates a new wrapper
    // whose type follows the port's mode.
    return port3d_to_python(port);
}

// The reflection of `port`: the same center, the opposite input vector and the mirrored mode.
// Null when the mode is missing or could not be reflected (the error is in `error`).
std::shared_ptr<Port3D> reflection_of(const Port3D& port, ostra::ErrorHandler& error) {
    // Reflection needs a mode, since the mode itself is mirrored; the center and vector alone are
    // not enough.
    if (!port.mode) {
        error.set_error("Port mode required.");
        return nullptr;
    }
    auto mode = port.mode->reflected(error);
    // A mode returned together with an error level of 2 or more is still treated as a failure;
    // lower levels stay in `error` for the caller to report.
    if (!mode || error.level >= 2) return nullptr;
    // Only the direction flips: an input vector (1, 0, 0) becomes (-1, 0, 0) at the same center.
    return std::make_shared<Port3D>(port.center, -port.input_vector, std::move(mode));
}

// The other operand of `matches` and `is_connected_to`: its core port when it is of `type`;
// null with `decided` set for a port of another class; null with TypeError otherwise.
Port3D* other_port(PyObject* value, PyTypeObject* type, bool& decided) {
    // Reset first so a null result is never mistaken for a decided answer left over from an
    // earlier call.
    decided = false;
    if (PyObject_TypeCheck(value, type)) {
        auto* record = reinterpret_cast<Port3DObject*>(value);
        if (!record->core) {
            raise_uninitialized(value);
            return nullptr;
        }
        return record->core.get();
    }
    // A port of another class can never match, so the caller answers False without raising; only
    // non-ports are a TypeError.
    if (is_port_object(value)) {
        decided = true;
        return nullptr;
    }
    PyErr_SetString(PyExc_TypeError,
                    "Argument 'port' must be an instance of one of the port classes.");
    return nullptr;
}

// A truth value computed by the core, unless a medium comparison left a Python error.
PyObject* truth_result(bool value) {
    // The core comparison reports media failures as a Python error instead of throwing, so a set
    // error overrides the computed value.
    if (PyErr_Occurred()) return nullptr;
    return PyBool_FromLong(value);
}

}  // namespace

// ------------------------------------------------------------------ lookups

PyObject* port3d_to_python(const std::shared_ptr<Port3D>& port) {
    if (!port) {
        PyErr_SetString(PyExc_RuntimeError, "Missing core object.");
        return nullptr;
    }
    // Each core port has at most one Python object; returning its existing owner keeps object
    // identity stable across lookups.
    if (PyObject* existing = owner_of(*port)) return Py_NewRef(existing);
    PyTypeObject* type = nullptr;
    // The mode's kind alone picks the wrapper type; a port without a mode, or with any other kind,
    // ends in the RuntimeError below.
    if (port->mode && port->mode->kind == ostra::PortModeKind::fiber) type = &fiber_port_type;
    if (port->mode && port->mode->kind == ostra::PortModeKind::gaussian) {
        type = &gaussian_port_type;
    }
    if (!type) {
        PyErr_SetString(PyExc_RuntimeError, "Unrecognized port type.");
        return nullptr;
    }
    return core_to_python<Port3DObject>(type, port);
}

std::shared_ptr<Port3D> port3d_from_python(PyObject* object) {
    // Other types give null without an error, so callers can try other conversions; subtypes pass
    // the check.
    if (!PyObject_TypeCheck(object, &fiber_port_type) &&
        !PyObject_TypeCheck(object, &gaussian_port_type))
        return nullptr;
    auto* record = reinterpret_cast<Port3DObject*>(object);
    // An uninitialised wrapper raises, and its null core is returned so the caller still sees a
    // failure.
    if (!record->core) raise_uninitialized(object);
    return record->core;
}

bool is_port_object(PyObject* object) {
    return PyObject_TypeCheck(object, &port_type) || PyObject_TypeCheck(object, &fiber_port_type) ||
           PyObject_TypeCheck(object, &gaussian_port_type);
}

PyObject* port3d_map_to_dict(const std::map<std::string, std::shared_ptr<Port3D>>& ports,
                             PyObject* dict) {
    // Fills the caller's dict when one is given; on a failure midway, the entries already inserted
    // stay in that dict.
    PyRef result = dict ? PyRef::borrow(dict) : PyRef(PyDict_New());
    if (!result) return nullptr;
    for (const auto& [name, port] : ports) {
        PyRef key(text_to_python(name));
        PyRef item(port3d_to_python(port));
        if (!key || !item || PyDict_SetItem(result.get(), key.get(), item.get()) < 0)
            return nullptr;
    }
    return result.release();
}

PyObject* ports3d_to_list(const std::vector<std::shared_ptr<Port3D>>& ports) {
    return items_to_list(ports, [](const std::shared_ptr<Port3D>& p) { return port3d_to_python(p); });
}

// ------------------------------------------------------------------ arguments

bool parse_vector3(PyObject* object, const char* name, Vector3d& vector) {
    vector = Vector3d(0.0, 0.0, 0.0);
    if (is_none_argument(object, name, true)) return false;
    if (!PySequence_Check(object) || PySequence_Size(object) != 3) {
        // A sized query on an object without a length sets its own error; it is cleared so the
        // uniform TypeError below replaces it.
        if (PyErr_Occurred()) PyErr_Clear();  // a failed size query
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence of %zu numbers.", name, size_t(3));
        return false;
    }
    // Items go through `PyFloat_AsDouble`, so `[1, 2.5, True]` becomes (1.0, 2.5, 1.0).
    for (size_t i = 0; i < 3; ++i) {
        PyRef item(PySequence_GetItem(object, static_cast<Py_ssize_t>(i)));
        if (!item) return false;
        double value = PyFloat_AsDouble(item.get());
        // -1.0 is also a valid number, so only a pending error marks failure; that error is
        // replaced by the RuntimeError naming the item.
        if (value == -1.0 && PyErr_Occurred()) {
            PyErr_Format(PyExc_RuntimeError, "Error parsing item '%s[%zu]'.", name, i);
            return false;
        }
        vector[i] = value;
    }
    return true;
}

bool parse_center3(PyObject* object, const char* name, Vector3i& center) {
    Vector3d value;
    if (!parse_vector3(object, name, value)) return false;
    // Each micrometre value becomes database units rounded to nearest, e.g. 1.5 → 150000.
    for (size_t i = 0; i < 3; ++i) center[i] = to_database_units(value[i]);
    // The unit conversion can leave a Python error, which turns the otherwise parsed center into a
    // failure.
    return !PyErr_Occurred();
}

bool parse_input_vector(PyObject* object, Vector3d& vector) {
    if (!parse_vector3(object, "input_vector", vector)) return false;
    const double length = vector_length(vector);
    // A NaN or infinite length would leave a vector no normalisation can repair.
    if (!std::isfinite(length) || length < 1e-16) {
        PyErr_SetString(PyExc_ValueError,
                        "Argument 'input_vector' must have non-negligible length.");
        return false;
    }
    return true;
}

// For (0.5, -0.5, 0.2): |x| < |y| is false, so i = 0; |z| > |x| is false, giving 0. For (0, 0, 1):
// i = 0, then 1 > 0, giving 2.
int dominant_axis(const Vector3d& v) {
    const int i = std::fabs(v.x()) < std::fabs(v.y()) ? 1 : 0;
    return std::fabs(v.z()) > std::fabs(v[i]) ? 2 : i;
}

PyObject* vector3_to_array(const Vector3d& vector) {
    return vector_to_array({vector.x(), vector.y(), vector.z()});
}

// ------------------------------------------------------------------ methods

PyObject* port3d_copy(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"deep", nullptr};
    int deep = 0;
    // The `p` format takes any truthy object for `deep`, such as 1 or a non-empty list.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p:copy", const_cast<char**>(keywords), &deep))
        return nullptr;
    return deep ? port3d_deep_copy(self, nullptr) : port3d_shallow_copy(self, nullptr);
}

PyObject* port3d_shallow_copy(PyObject* self, PyObject*) {
    if (!core_of<Port3DObject>(self)) return nullptr;
    std::shared_ptr<Port3D> copy;
    // The copy comes from `Port3D`'s copy constructor; it has no Python owner, so it gets a new
    // wrapper.
    if (!call_core([&] { copy = std::make_shared<Port3D>(port_of(self)); })) return nullptr;
    return new_port_object(std::move(copy));
}

PyObject* port3d_deep_copy(PyObject* self, PyObject*) {
    if (!core_of<Port3DObject>(self)) return nullptr;
    std::shared_ptr<Port3D> copy;
    if (!call_core([&] {
            // A new memo is made for each call, so this deep copy records nothing from other
            // copies.
            ostra::DeepCopyMemo memo;
            // Reads the shared pointer straight from the record, because `deep_copy` takes the
            // owning pointer rather than the reference `port_of` gives.
            copy = Port3D::deep_copy(reinterpret_cast<Port3DObject*>(self)->core, memo);
        }))
        return nullptr;
    return new_port_object(std::move(copy));
}

PyObject* port3d_matches(PyObject* self, PyObject* args, PyObject* kwargs, PyTypeObject* type) {
    static const char* keywords[] = {"port", nullptr};
    PyObject* value = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:matches", const_cast<char**>(keywords),
                                     &value))
        return nullptr;
    if (!core_of<Port3DObject>(self)) return nullptr;
    bool decided = false;
    // The operand is tested against the caller's own type, so a FiberPort compared with a
    // GaussianPort answers False instead of raising.
    Port3D* other = other_port(value, type, decided);
    if (!other) {
        if (decided) Py_RETURN_FALSE;
        return nullptr;
    }
    bool result = false;
    if (!call_core([&] { result = Port3D::matches(port_of(self), *other); })) return nullptr;
    return truth_result(result);
}

PyObject* port3d_is_connected_to(PyObject* self, PyObject* args, PyObject* kwargs,
                                 PyTypeObject* type) {
    static const char* keywords[] = {"port", nullptr};
    PyObject* value = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:is_connected_to",
                                     const_cast<char**>(keywords), &value))
        return nullptr;
    if (!core_of<Port3DObject>(self)) return nullptr;
    bool decided = false;
    Port3D* other = other_port(value, type, decided);
    if (!other) {
        if (decided) Py_RETURN_FALSE;
        return nullptr;
    }
    // Collects the reflection's errors, which are raised only after the core call returns.
    ostra::ErrorHandler error;
    bool result = false;
    if (!call_core([&] {
            // The two ports are connected when `self` matches the reflection of the other; a
            // failed reflection leaves `result` false, and its error is raised below.
            auto reflection = reflection_of(*other, error);
            if (reflection) result = Port3D::matches(port_of(self), *reflection);
        }))
        return nullptr;
    // A reflection error takes priority over the false result.
    if (status_to_python_error(error)) return nullptr;
    return truth_result(result);
}

PyObject* port3d_reflected(PyObject* self, PyObject*) {
    if (!core_of<Port3DObject>(self)) return nullptr;
    ostra::ErrorHandler error;
    std::shared_ptr<Port3D> reflection;
    if (!call_core([&] { reflection = reflection_of(port_of(self), error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return new_port_object(std::move(reflection));
}

PyObject* port3d_richcompare(PyObject* self, PyObject* other, int op, PyTypeObject* type) {
    // Only == and != with the same type (or a subtype) are handled; `NotImplemented` lets Python
    // try the other operand or fall back to identity.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, type)) Py_RETURN_NOTIMPLEMENTED;
    auto* a = core_of<Port3DObject>(self);
    if (!a) return nullptr;
    auto* b = core_of<Port3DObject>(other);
    if (!b) return nullptr;
    // The same core object is equal at once, with no field comparison.
    bool equal = a == b;
    if (!equal && !call_core([&] {
            // Input vectors must agree within an absolute 1e-16, and both ports need a mode; two
            // distinct ports that both lack a mode compare unequal.
            equal = a->center == b->center &&
                    vector_length(a->input_vector - b->input_vector) < 1e-16 && a->mode &&
                    b->mode && *a->mode == *b->mode;
        }))
        return nullptr;
    // Maps the result onto the operator: equal ports give False for `!=`, unequal ones give True.
    return truth_result(equal == (op == Py_EQ));
}

// ------------------------------------------------------------------ attributes

PyObject* port3d_get_classification(PyObject* self, void*) {
    if (!core_of<Port3DObject>(self)) return nullptr;
    return PyUnicode_FromString("optical");
}

PyObject* port3d_get_center(PyObject* self, void*) {
    if (!core_of<Port3DObject>(self)) return nullptr;
    // The center is stored in database units and shown in micrometres.
    return vector3_to_array(ostra::to_micrometres(port_of(self).center));
}

int port3d_set_center(PyObject* self, PyObject* value, void*) {
    if (!core_of<Port3DObject>(self)) return -1;
    Vector3i center;
    if (!parse_center3(value, "center", center)) return -1;
    // The parsed center is snapped to the configured grid, so reading it back may not return the
    // value that was set.
    port_of(self).center = ostra::snap_port3d_center(center, ostra::config.grid);
    return 0;
}

PyObject* port3d_get_input_vector(PyObject* self, void*) {
    if (!core_of<Port3DObject>(self)) return nullptr;
    return vector3_to_array(port_of(self).input_vector);
}

int port3d_set_input_vector(PyObject* self, PyObject* value, void*) {
    if (!core_of<Port3DObject>(self)) return -1;
    Vector3d vector;
    if (!parse_input_vector(value, vector)) return -1;
    // Stored normalised: (3, 0, 4) becomes (0.6, 0, 0.8).
    port_of(self).input_vector = vector / vector_length(vector);
    return 0;
}

}  // namespace veltrane
