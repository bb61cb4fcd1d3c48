/*
 * Exposes the core PoleResidueMatrix to Python as a type whose objects hold a shared pointer to a
 * core matrix. The constructor reads the frequency scaling, poles, port map, residues and delays
 * into a new core matrix, in that order, and installs it only at the end. Calling an object
 * evaluates the model at frequencies and returns an SMatrix. The methods hand passivity checks,
 * passivity enforcement, RMS error and copying to the core through call_core, and the read-only
 * attributes convert core fields into Python objects. parse_delay_dict is also used by
 * pole_residue_fit, and the to/from helpers at the end wrap and unwrap the shared pointer.
 */
#include "python/pole_residue_matrix_object.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "circuit/pole_residue_numerics.hpp"
#include "circuit/s_matrix.hpp"
#include "python/converters.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/smatrix_object.hpp"
#include "python/status.hpp"

namespace veltrane {

namespace {

// Default frequency_scaling, so a frequency f in hertz is evaluated at s = -i 2 pi f.
constexpr double two_pi = 6.283185307179586;

using ElementKey = ostra::PoleResidueMatrix::ElementKey;

// A name counts as known if either the plain port map or the 3D port map holds it.
bool has_port_name(const ostra::PoleResidueMatrix& matrix, const std::string& name) {
    return matrix.ports.count(name) > 0 || matrix.ports3d.count(name) > 0;
}

// Needs matrix.poles already set, since each element must have one value per pole plus the
// constant term. Residue keys that parse to the same element keep the first value, because emplace
// does not overwrite. On error, some elements may already be stored; init then drops the whole
// matrix.
bool parse_residues(PyObject* residues, ostra::PoleResidueMatrix& matrix) {
    if (!PyDict_Check(residues)) {
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'residues' must be a mapping of port tuples to value arrays.");
        return false;
    }
    // Example: 3 poles means every residue sequence must have length 4, the last entry being the
    // constant term.
    const size_t expected = matrix.poles.size() + 1;
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    while (PyDict_Next(residues, &position, &key, &value)) {
        ElementKey element;
        if (!parse_element_key(key, element)) return false;
        // This label names the element in every error about it.
        const std::string label = "residues['" + element.first + "', '" + element.second + "']";
        std::vector<std::complex<double>> values =
            parse_complex_sequence(value, label.c_str(), true);
        if (PyErr_Occurred()) return false;
        if (values.size() != expected) {
            PyErr_Format(PyExc_ValueError, "%s has length %zu, but %zu expected.", label.c_str(),
                         values.size(), expected);
            return false;
        }
        matrix.residues.emplace(element, std::move(values));
        // Names without a port go where the stored forms file them (see parse_port_map_entries).
        for (const std::string* half : {&element.first, &element.second}) {
            // Both the input and the output name are registered. Entries already set by the ports
            // argument win; only unknown names get a null entry, placed in the plain port map.
            std::string name = ostra::parse_port_mode_key(*half).name;
            if (!has_port_name(matrix, name)) matrix.ports.emplace(std::move(name), nullptr);
        }
    }
    return true;
}

// A frequency list: one number, or a sequence of them (never empty).
bool parse_frequencies(PyObject* object, bool single_allowed, std::vector<double>& frequencies) {
    // A Python bool passes PyLong_Check, so True is read as frequency 1.0. Without single_allowed,
    // a lone number goes to parse_real_sequence like any other object.
    if (single_allowed && (PyFloat_Check(object) || PyLong_Check(object))) {
        const double f = PyFloat_AsDouble(object);
        if (f == -1.0 && PyErr_Occurred()) return false;
        frequencies.assign(1, f);
    } else {
        frequencies = parse_real_sequence(object, "frequencies", true);
        if (PyErr_Occurred()) return false;
    }
    // An empty sequence is reported as a RuntimeError, not a ValueError.
    if (frequencies.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Argument 'frequencies' cannot be empty.");
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ init

int pole_residue_matrix_object_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The order of steps below matters. Poles come before residues, whose lengths depend on the
    // pole count. Ports come before residues, so named ports are not replaced by null entries.
    // Residues come before a single delay, which is copied to each residue element.
    static const char* keywords[] = {"poles", "residues", "frequency_scaling", "ports", "delays",
                                     nullptr};
    PyObject* poles = nullptr;
    PyObject* residues = nullptr;
    // ports and delays left at Py_None mean no port map and no delays.
    double scaling = two_pi;
    PyObject* ports = Py_None;
    PyObject* delays = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|dOO:PoleResidueMatrix",
                                     const_cast<char**>(keywords), &poles, &residues, &scaling,
                                     &ports, &delays))
        return -1;
    auto matrix = std::make_shared<ostra::PoleResidueMatrix>();
    matrix->frequency_scaling = scaling;
    // A parse failure shows only in the Python error indicator, which is checked right after.
    matrix->poles = parse_complex_sequence(poles, "poles", true);
    if (PyErr_Occurred()) return -1;
    if (ports != Py_None && !parse_port_map_entries(ports, matrix->ports, matrix->ports3d))
        return -1;
    if (!parse_residues(residues, *matrix)) return -1;
    // A single number, zero included, gives every residue element an entry. A dict gives entries
    // only to its own keys, and those need not match the residue keys.
    if (delays != Py_None) {
        if (PyDict_Check(delays)) {
            if (!parse_delay_dict(delays, matrix->delays)) return -1;
        } else {
            const double delay = PyFloat_AsDouble(delays);
            if (delay == -1.0 && PyErr_Occurred()) {
                PyErr_SetString(PyExc_TypeError,
                                "Argument 'delays' must be a mapping of port tuples to values, or "
                                "a single number.");
                return -1;
            }
            if (delay < 0) {
                PyErr_SetString(PyExc_ValueError, "Delays cannot be negative.");
                return -1;
            }
            for (const auto& [key, values] : matrix->residues) matrix->delays[key] = delay;
        }
    }
    // Nothing touches self before this line, so any earlier return of -1 leaves the object as it
    // was.
    set_core<PoleResidueMatrixObject>(self, std::move(matrix));
    return 0;
}

// ------------------------------------------------------------------ call and methods

PyObject* pole_residue_matrix_object_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"frequencies", nullptr};
    PyObject* frequencies_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:__call__", const_cast<char**>(keywords),
                                     &frequencies_object))
        return nullptr;
    // tp_new is PyType_GenericNew, so an object can exist without a core until init succeeds.
    // Every method therefore checks for a core first.
    auto* matrix = core_of<PoleResidueMatrixObject>(self);
    if (!matrix) return nullptr;
    std::vector<double> frequencies;
    // A call accepts one number or a sequence. A single number gives an SMatrix with one
    // frequency.
    if (!parse_frequencies(frequencies_object, true, frequencies)) return nullptr;
    std::shared_ptr<ostra::SMatrix> result;
    if (!call_core([&] { result = matrix->evaluate(frequencies); })) return nullptr;
    return smatrix_to_python(result);
}

PyObject* pole_residue_matrix_object_is_passive(PyObject* self, PyObject*) {
    auto* matrix = core_of<PoleResidueMatrixObject>(self);
    if (!matrix) return nullptr;
    bool passive = false;
    // The answer reflects the model as it stands now, including any earlier enforce_passivity
    // calls.
    if (!call_core([&] { passive = matrix->is_passive(); })) return nullptr;
    return PyBool_FromLong(passive);
}

// Changes this model's core in place, so every holder of the same core pointer sees the new
// residues.
PyObject* pole_residue_matrix_object_enforce_passivity(PyObject* self, PyObject* args,
                                                       PyObject* kwargs) {
    static const char* keywords[] = {"frequencies", "max_iterations", "real", "feedthrough",
                                     nullptr};
    PyObject* frequencies_object = nullptr;
    long max_iterations = 20;
    int real = 0, feedthrough = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|lpp:enforce_passivity",
                                     const_cast<char**>(keywords), &frequencies_object,
                                     &max_iterations, &real, &feedthrough))
        return nullptr;
    auto* matrix = core_of<PoleResidueMatrixObject>(self);
    if (!matrix) return nullptr;
    std::vector<double> frequencies;
    // Here frequencies must be a sequence; a lone number is not accepted.
    if (!parse_frequencies(frequencies_object, false, frequencies)) return nullptr;
    // Zero or negative counts are refused here rather than passed through the uint64_t cast.
    if (max_iterations <= 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'max_iterations' must be positive.");
        return nullptr;
    }
    // With real, pairing is checked first, so enforcement never starts with an unpaired complex
    // pole.
    if (real && !ostra::poles_in_conjugate_pairs(matrix->poles)) {
        PyErr_SetString(PyExc_ValueError,
                        "With 'real=True' every complex pole must have its conjugate among the "
                        "poles.");
        return nullptr;
    }
    bool passive = false;
    // The returned bool is a fresh is_passive check after enforcement, not a status from
    // enforce_passivity itself. The margins 1e-6 and 1e-4 are the same ones pole_residue_fit uses
    // after each fit.
    if (!call_core([&] {
            matrix->enforce_passivity(real, feedthrough, frequencies,
                                      static_cast<uint64_t>(max_iterations), 1e-6, 1e-4);
            passive = matrix->is_passive();
        }))
        return nullptr;
    return PyBool_FromLong(passive);
}

PyObject* pole_residue_matrix_object_get_rms_error(PyObject* self, PyObject* args,
                                                   PyObject* kwargs) {
    static const char* keywords[] = {"s_matrix", nullptr};
    PyObject* s_matrix_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:get_rms_error",
                                     const_cast<char**>(keywords), &s_matrix_object))
        return nullptr;
    auto* matrix = core_of<PoleResidueMatrixObject>(self);
    if (!matrix) return nullptr;
    // The model's own core is checked before the type of the argument.
    if (!PyObject_TypeCheck(s_matrix_object, &smatrix_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 's_matrix' must be an SMatrix instance.");
        return nullptr;
    }
    std::shared_ptr<ostra::SMatrix> data = smatrix_from_python(s_matrix_object);
    if (!data) return nullptr;
    double rms = 0;
    // The RMS error between this model and the reference data, as computed by the core.
    if (!call_core([&] { rms = matrix->get_rms_error(*data); })) return nullptr;
    return PyFloat_FromDouble(rms);
}

PyObject* pole_residue_matrix_object_copy(PyObject* self, PyObject*) {
    auto* matrix = core_of<PoleResidueMatrixObject>(self);
    if (!matrix) return nullptr;
    std::shared_ptr<ostra::PoleResidueMatrix> copy;
    // Copy-constructs the core into a new shared pointer, so the new Python object owns a separate
    // core object.
    if (!call_core([&] { copy = std::make_shared<ostra::PoleResidueMatrix>(*matrix); }))
        return nullptr;
    return pole_residue_matrix_to_python(copy);
}

// The memo argument is ignored, so a deep copy is the same core copy that copy() makes.
PyObject* pole_residue_matrix_object_deepcopy(PyObject* self, PyObject*) {
    return pole_residue_matrix_object_copy(self, nullptr);
}

PyObject* pole_residue_matrix_object_richcompare(PyObject* self, PyObject* other, int op) {
    // Only == and != against another PoleResidueMatrix are handled here. Anything else returns
    // NotImplemented, so Python falls back to its default comparison.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &pole_residue_matrix_type))
        Py_RETURN_NOTIMPLEMENTED;
    auto* a = core_of<PoleResidueMatrixObject>(self);
    if (!a) return nullptr;
    auto* b = core_of<PoleResidueMatrixObject>(other);
    if (!b) return nullptr;
    // Comparing the equality result with (op == Py_EQ) inverts it for !=.
    return PyBool_FromLong(ostra::pole_residue_matrices_equal(*a, *b) == (op == Py_EQ));
}

// ------------------------------------------------------------------ attributes

PyObject* pole_residue_matrix_get_poles(PyObject* self, void*) {
    auto* matrix = core_of<PoleResidueMatrixObject>(self);
    return matrix ? complex_vector_to_array(matrix->poles) : nullptr;
}

PyObject* pole_residue_matrix_get_residues(PyObject* self, void*) {
    auto* matrix = core_of<PoleResidueMatrixObject>(self);
    return matrix ? element_map_to_dict(matrix->residues) : nullptr;
}

PyObject* pole_residue_matrix_get_frequency_scaling(PyObject* self, void*) {
    auto* matrix = core_of<PoleResidueMatrixObject>(self);
    return matrix ? PyFloat_FromDouble(matrix->frequency_scaling) : nullptr;
}

// Builds a new dict on every access, keyed by (input, output) tuples made with explicit lengths.
// Editing the dict leaves the model's delays unchanged.
PyObject* pole_residue_matrix_get_delays(PyObject* self, void*) {
    auto* matrix = core_of<PoleResidueMatrixObject>(self);
    if (!matrix) return nullptr;
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [key, delay] : matrix->delays) {
        PyRef tuple(Py_BuildValue("(s#s#)", key.first.data(),
                                  static_cast<Py_ssize_t>(key.first.size()), key.second.data(),
                                  static_cast<Py_ssize_t>(key.second.size())));
        PyRef value(PyFloat_FromDouble(delay));
        // Any failed step returns nullptr, and the PyRefs release whatever was built so far.
        if (!tuple || !value || PyDict_SetItem(dict.get(), tuple.get(), value.get()) < 0)
            return nullptr;
    }
    // release() hands the dict's reference to the caller.
    return dict.release();
}

PyObject* pole_residue_matrix_get_ports(PyObject* self, void*) {
    auto* matrix = core_of<PoleResidueMatrixObject>(self);
    return matrix ? port_maps_to_dict(matrix->ports, matrix->ports3d) : nullptr;
}

// ------------------------------------------------------------------ documentation

PyDoc_STRVAR(is_passive_doc,
             "is_passive($self)\n--\n\nCheck whether the pole-residue matrix is passive.\n\n"
             "Returns:\n    bool: Whether no singular value of the model exceeds 1 at any "
             "frequency (delays\n    play no part).");
PyDoc_STRVAR(
    enforce_passivity_doc,
    "enforce_passivity($self, frequencies, max_iterations=20, real=False, feedthrough=False)\n--\n\n"
    "Attempt to make the pole-residue matrix passive.\n\n"
    "The residues (and constant terms with a feedthrough term) are changed while the\n"
    "perturbation is minimized at the given frequencies, usually those of the S matrix data\n"
    "being fit. The poles are first reflected onto the stable half-plane.\n\n"
    "Args:\n"
    "    frequencies: Frequencies at which the change of the response is minimized.\n"
    "    max_iterations: Maximal number of correction steps.\n"
    "    real: Whether the poles come in conjugate pairs (real-valued system).\n"
    "    feedthrough: Whether the constant terms may change as well.\n\n"
    "Returns:\n    bool: Value representing whether passivity enforcement succeeded.");
PyDoc_STRVAR(get_rms_error_doc,
             "get_rms_error($self, s_matrix)\n--\n\n"
             "Compute the RMS error between this model and an S matrix.\n\n"
             "Args:\n    s_matrix: S matrix with the reference data.\n\n"
             "Returns:\n    float: The RMS error between matrices.");
PyDoc_STRVAR(copy_doc, "copy($self)\n--\n\nCreate a copy of this pole-residue matrix.");

// copy and __copy__ share one function. __deepcopy__ is METH_O, so Python passes the memo as its
// one argument. The all-null entry ends the table.
PyMethodDef pole_residue_matrix_object_methods[] = {
    {"is_passive", method_cast<pole_residue_matrix_object_is_passive>(), METH_NOARGS,
     is_passive_doc},
    {"enforce_passivity", method_cast<pole_residue_matrix_object_enforce_passivity>(),
     METH_VARARGS | METH_KEYWORDS, enforce_passivity_doc},
    {"get_rms_error", method_cast<pole_residue_matrix_object_get_rms_error>(),
     METH_VARARGS | METH_KEYWORDS, get_rms_error_doc},
    {"copy", method_cast<pole_residue_matrix_object_copy>(), METH_NOARGS, copy_doc},
    {"__copy__", method_cast<pole_residue_matrix_object_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nCopy of this object, as copy()."},
    {"__deepcopy__", method_cast<pole_residue_matrix_object_deepcopy>(), METH_O,
     "__deepcopy__($self, memo, /)\n--\n\nCopy of this object, as copy()."},
    {nullptr, nullptr, 0, nullptr},
};

// Every attribute listed here has a null setter, so it is read-only from Python. The all-null
// entry ends the table.
PyGetSetDef pole_residue_matrix_object_getset[] = {
    CORE_OBJECT_GETSETS(PoleResidueMatrixObject),
    {"poles", pole_residue_matrix_get_poles, nullptr,
     "ndarray: Poles for all elements (read only).", nullptr},
    {"residues", pole_residue_matrix_get_residues, nullptr,
     "dict[tuple[str, str], ndarray]: Residues for each element (read only).", nullptr},
    {"frequency_scaling", pole_residue_matrix_get_frequency_scaling, nullptr,
     "float: Frequency scaling factor", nullptr},
    {"delays", pole_residue_matrix_get_delays, nullptr,
     "dict[tuple[str, str], float]: Delays for each element, in seconds (read only).", nullptr},
    {"ports", pole_residue_matrix_get_ports, nullptr,
     "dict[str, Port | FiberPort | GaussianPort | None]: Associated ports (read only).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyDoc_STRVAR(
    pole_residue_matrix_object_doc,
    "PoleResidueMatrix(poles, residues, frequency_scaling=6.283185, ports=None, delays=None)\n"
    "--\n\n"
    "Pole-residue representation of an S matrix.\n\n"
    "Each element of the matrix is\n\n"
    "    S_v(f) = exp(i 2 pi f d_v) (sum_n r_vn / (s - p_n) + r_vN),  s = -i h f,\n\n"
    "with poles p_n shared by all elements, residues r_vn of element v (the last one a\n"
    "constant term), the element's delay d_v in seconds and the frequency scaling h.\n\n"
    "Args:\n"
    "    poles: Complex poles shared by all elements.\n"
    "    residues: One sequence of complex residues per element, keyed by (input, output)\n"
    "      tuples.\n"
    "    frequency_scaling: Scaling applied to the frequencies in evaluation.\n"
    "    ports: Mapping from port names to ports or None.\n"
    "    delays: Explicit delays in seconds, one per element (elements without one have no\n"
    "      delay); a single number is used as a global delay for all elements.\n\n"
    "Note:\n"
    "    Each element has one residue more than there are poles. The complex frequency\n"
    "    s = -i h f follows the physics time convention exp(-i 2 pi f t) used throughout\n"
    "    Veltrane and Fathom, so causal (stable) responses have poles with negative real part;\n"
    "    poles taken from the engineering exp(+i omega t) convention must be negated.\n"
    "    Explicit delays can reduce the number of poles needed, while delays that are too\n"
    "    large make a good stable fit difficult.\n\n"
    "Example:\n"
    "    >>> model = PoleResidueMatrix([-C_0 / 1.0], {(\"P0\", \"P0\"): [2 * C_0, 0]})\n"
    "    >>> s_matrix = model(C_0 / 1.55)\n"
    "    >>> list(s_matrix.elements)\n"
    "    [('P0', 'P0')]");

}  // namespace

// Reads a dict of (input, output) keys to delays in seconds. A value that does not convert raises
// a RuntimeError naming the item; non-finite or negative values raise a ValueError. Entries added
// before an error remain in delays, so both callers discard the map on failure.
bool parse_delay_dict(PyObject* dict,
                      std::map<std::pair<std::string, std::string>, double>& delays) {
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    while (PyDict_Next(dict, &position, &key, &value)) {
        ElementKey element;
        if (!parse_element_key(key, element)) return false;
        const std::string label = "delays['" + element.first + "', '" + element.second + "']";
        const double delay = PyFloat_AsDouble(value);
        if (delay == -1.0 && PyErr_Occurred()) {
            PyErr_Format(PyExc_RuntimeError, "Error parsing item '%s'.", label.c_str());
            return false;
        }
        if (!std::isfinite(delay)) {
            PyErr_Format(PyExc_ValueError, "Delays must be finite (value in '%s').", label.c_str());
            return false;
        }
        if (delay < 0) {
            PyErr_Format(PyExc_ValueError, "Delays cannot be negative (negative value in '%s').",
                         label.c_str());
            return false;
        }
        delays.emplace(std::move(element), delay);
    }
    return true;
}

// Py_TPFLAGS_BASETYPE is not set, so Python code cannot subclass this type, and without the GC
// flag instances are not tracked by the cycle collector. The tp_versions_used slot is compiled in
// only from Python 3.13, hence the version check.
PyTypeObject pole_residue_matrix_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.PoleResidueMatrix",                       /* tp_name */
    sizeof(PoleResidueMatrixObject),                    /* tp_basicsize */
    0,                                                  /* tp_itemsize */
    core_object_dealloc<PoleResidueMatrixObject>,       /* tp_dealloc */
    0,                                                  /* tp_vectorcall_offset */
    nullptr,                                            /* tp_getattr */
    nullptr,                                            /* tp_setattr */
    nullptr,                                            /* tp_as_async */
    guarded<core_object_repr<PoleResidueMatrixObject>>,          /* tp_repr */
    nullptr,                                            /* tp_as_number */
    nullptr,                                            /* tp_as_sequence */
    nullptr,                                            /* tp_as_mapping */
    nullptr,                                            /* tp_hash */
    guarded<pole_residue_matrix_object_call>,                    /* tp_call */
    guarded<core_object_str<PoleResidueMatrixObject>>,           /* tp_str */
    nullptr,                                            /* tp_getattro */
    nullptr,                                            /* tp_setattro */
    nullptr,                                            /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                                 /* tp_flags */
    pole_residue_matrix_object_doc,                     /* tp_doc */
    nullptr,                                            /* tp_traverse */
    nullptr,                                            /* tp_clear */
    guarded<pole_residue_matrix_object_richcompare>,             /* tp_richcompare */
    0,                                                  /* tp_weaklistoffset */
    nullptr,                                            /* tp_iter */
    nullptr,                                            /* tp_iternext */
    pole_residue_matrix_object_methods,                 /* tp_methods */
    nullptr,                                            /* tp_members */
    pole_residue_matrix_object_getset,                  /* tp_getset */
    nullptr,                                            /* tp_base */
    nullptr,                                            /* tp_dict */
    nullptr,                                            /* tp_descr_get */
    nullptr,                                            /* tp_descr_set */
    0,                                                  /* tp_dictoffset */
    guarded<pole_residue_matrix_object_init>,                    /* tp_init */
    nullptr,                                            /* tp_alloc */
    PyType_GenericNew,                                  /* tp_new */
    nullptr,                                            /* tp_free */
    nullptr,                                            /* tp_is_gc */
    nullptr,                                            /* tp_bases */
    nullptr,                                            /* tp_mro */
    nullptr,                                            /* tp_cache */
    nullptr,                                            /* tp_subclasses */
    nullptr,                                            /* tp_weaklist */
    nullptr,                                            /* tp_del */
    0,                                                  /* tp_version_tag */
    nullptr,                                            /* tp_finalize */
    nullptr,                                            /* tp_vectorcall */
    0,                                                  /* tp_watched */
#if PY_VERSION_HEX >= 0x030D0000
    0,                                                  /* tp_versions_used */
#endif
};

// Wraps a core matrix for Python through core_to_python with this type.
PyObject* pole_residue_matrix_to_python(const std::shared_ptr<ostra::PoleResidueMatrix>& matrix) {
    return core_to_python<PoleResidueMatrixObject>(&pole_residue_matrix_type, matrix);
}

// Returns null in two cases. If the object is not this type, no exception is set here. If the
// object's core is empty, raise_uninitialized is called and the empty pointer is returned. Callers
// must check the error indicator to tell the two cases apart.
std::shared_ptr<ostra::PoleResidueMatrix> pole_residue_matrix_from_python(PyObject* object) {
    if (!PyObject_TypeCheck(object, &pole_residue_matrix_type)) return nullptr;
    const auto& core = reinterpret_cast<PoleResidueMatrixObject*>(object)->core;
    if (!core) raise_uninitialized(object);
    return core;
}

}  // namespace veltrane
