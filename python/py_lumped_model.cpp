/*
 * Bridges a Python-defined LumpedModel to the core model interface. PyLumpedModel keeps a strong
 * reference to its Python object in `owner` and forwards copying, equality and serialization to
 * shared Python-model helpers, passing the lumped type and lumped-specific messages. For the MNA
 * path it calls Python `start_mna(component, frequencies, **kwargs)` and accepts either an
 * MNAMatrix directly or a runner that wait_for_run polls; it then reads the runner's `mna_matrix`
 * and converts it to a core matrix. parse_port_map and port_map_to_python convert port maps in
 * both directions between Python dicts and the core PortMap.
 */
#include "python/py_lumped_model.hpp"

#include "component/component.hpp"
#include "python/model_runs.hpp"
#include "python/module_state.hpp"
#include "python/object_lookup.hpp"
#include "python/py_model.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/terminal_matrix_objects.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

// display_name strips this suffix, so "ResistorLumpedModel" shows as "Resistor". A class named
// exactly "LumpedModel" keeps its full name, because stripping requires a longer name.
constexpr const char* lumped_suffix = "LumpedModel";

// Messages that wait_for_run uses when a runner's status dictionary is malformed or reports an
// error.
const RunTexts lumped_run_texts = {
    "LumpedModel status must be a dictionary.",
    "LumpedModel status dictionary must contain keys 'message' and 'progress'.",
    "LumpedModel status 'progress' must be a number in the range 0-100.",
    "LumpedModel status 'message' must be one of 'success', 'error', or 'running'.",
    "LumpedModel status 'message' must be one of 'success', 'error', or 'running' (found '%s').",
    "LumpedModel run resulted in error",
    false,
};

// The impedance as a float when its imaginary part is zero, else a complex.
PyObject* impedance_to_python(std::complex<double> z) {
    // Zero compares equal to -0.0 as well, so 50 with either zero imaginary part becomes the float
    // 50.0, while 50+5j stays complex.
    return z.imag() == 0.0 ? PyFloat_FromDouble(z.real()) : PyComplex_FromDoubles(z.real(), z.imag());
}

PyObject* text_to_str(const std::string& text) {
    // A null errors argument means strict decoding, so invalid UTF-8 raises UnicodeDecodeError.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
}

const char* port_map_value_message =
    "'port_map' values must be tuples of (signal_terminal, impedance) or (signal_terminal, "
    "reference_terminal, impedance).";
const char* impedance_message = "'port_map' impedance must be a number (float or complex).";

}  // namespace

// A missing or None value gives an empty map and success. Each entry is either (signal, impedance)
// or (signal, reference, impedance). For example, {"P1": ("a", "b", 50)} gives signal "a",
// reference "b" and impedance 50+0j.
bool parse_port_map(PyObject* value, ostra::PortMap& result) {
    // On failure, entries parsed before the bad one stay in `result`.
    result.clear();
    if (!value || value == Py_None) return true;
    if (!PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "'port_map' must be a dict.");
        return false;
    }
    PyObject* key;
    PyObject* item;
    Py_ssize_t position = 0;
    while (PyDict_Next(value, &position, &key, &item)) {
        if (!PyUnicode_Check(key)) {
            PyErr_SetString(PyExc_TypeError, "'port_map' keys must be strings (port names).");
            return false;
        }
        if (!PyTuple_Check(item) || (PyTuple_GET_SIZE(item) != 2 && PyTuple_GET_SIZE(item) != 3)) {
            PyErr_SetString(PyExc_TypeError, port_map_value_message);
            return false;
        }
        const bool differential = PyTuple_GET_SIZE(item) == 3;
        PyObject* signal = PyTuple_GET_ITEM(item, 0);
        PyObject* reference = differential ? PyTuple_GET_ITEM(item, 1) : nullptr;
        PyObject* impedance = PyTuple_GET_ITEM(item, differential ? 2 : 1);
        if (!PyUnicode_Check(signal)) {
            PyErr_SetString(PyExc_TypeError, "'port_map' signal terminal must be a string.");
            return false;
        }
        // None in the three-element form gets its own message rather than the generic non-string
        // error.
        if (differential && reference == Py_None) {
            PyErr_SetString(PyExc_TypeError,
                            "Differential port_map entries must use a non-empty reference "
                            "terminal string.");
            return false;
        }
        if (reference && !PyUnicode_Check(reference)) {
            PyErr_SetString(PyExc_TypeError,
                            "'port_map' reference terminal must be a string or None.");
            return false;
        }
        // PyNumber_Check only screens out non-numbers. The actual conversion below can still fail,
        // for example for an object whose __complex__ or __float__ raises.
        if (!PyNumber_Check(impedance)) {
            PyErr_SetString(PyExc_TypeError, impedance_message);
            return false;
        }
        ostra::PortMapEntry entry;
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(signal, &size);
        if (!text) return false;
        entry.signal_terminal.assign(text, static_cast<size_t>(size));
        if (reference) {
            text = PyUnicode_AsUTF8AndSize(reference, &size);
            if (!text) return false;
            entry.reference_terminal.assign(text, static_cast<size_t>(size));
            // A ground reference must use the two-element form, so each port has one spelling;
            // port_map_to_python relies on this when it picks the tuple size.
            if (entry.reference_terminal == ostra::ground_terminal) {
                PyErr_SetString(PyExc_TypeError,
                                "Ground-referenced port_map entries must use (signal_terminal, "
                                "impedance).");
                return false;
            }
        }
        Py_complex z = PyComplex_AsCComplex(impedance);
        // -1.0 is a valid real part, for example an impedance of -1, so failure also requires a
        // pending error. The interpreter's error is then replaced by impedance_message.
        if (z.real == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, impedance_message);
            return false;
        }
        entry.impedance = {z.real, z.imag};
        // Identical signal and reference names are rejected only after both strings and the
        // impedance have converted.
        if (reference && entry.reference_terminal == entry.signal_terminal) {
            PyErr_SetString(PyExc_ValueError,
                            "A differential port_map entry must use distinct signal and reference "
                            "terminals.");
            return false;
        }
        text = PyUnicode_AsUTF8AndSize(key, &size);
        if (!text) return false;
        result[std::string(text, static_cast<size_t>(size))] = std::move(entry);
    }
    return true;
}

PyObject* port_map_to_python(const ostra::PortMap& map) {
    // An empty map becomes None, the same value that parse_port_map reads back as an empty map.
    if (map.empty()) Py_RETURN_NONE;
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [name, entry] : map) {
        PyRef signal(text_to_str(entry.signal_terminal));
        PyRef impedance(impedance_to_python(entry.impedance));
        // If a conversion fails, PyRef releases the partly built dict and the objects made for
        // this entry.
        if (!signal || !impedance) return nullptr;
        PyRef value;
        if (entry.reference_terminal == ostra::ground_terminal) {
            value.reset(PyTuple_Pack(2, signal.get(), impedance.get()));
        } else {
            PyRef reference(text_to_str(entry.reference_terminal));
            if (!reference) return nullptr;
            value.reset(PyTuple_Pack(3, signal.get(), reference.get(), impedance.get()));
        }
        PyRef key(text_to_str(name));
        // PyDict_SetItem takes its own references, so the PyRefs still release the key and value
        // at the end of the iteration.
        if (!value || !key || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0)
            return nullptr;
    }
    return dict.release();
}

PyLumpedModel::PyLumpedModel(PyObject* object) {
    // Takes a new reference to the Python object, held until destruction.
    Py_XINCREF(object);
    owner = reinterpret_cast<struct _object*>(object);
}

PyLumpedModel::~PyLumpedModel() {
    PyObject* object = owner_of(*this);
    // `owner` is cleared before the reference is dropped. The drop is skipped while the
    // interpreter is finalizing, and the reference is then left held.
    owner = nullptr;
    if (!interpreter_finalizing) Py_XDECREF(object);
}

std::string PyLumpedModel::display_name() const {
    std::string name = python_class_name(*this);
    // An error raised while reading the class name is cleared, and the plain suffix is used
    // instead.
    if (PyErr_Occurred()) {
        PyErr_Clear();
        name.clear();
    }
    if (name.empty()) return lumped_suffix;
    const size_t suffix = std::char_traits<char>::length(lumped_suffix);
    if (name.size() > suffix && name.compare(name.size() - suffix, suffix, lumped_suffix) == 0)
        name.resize(name.size() - suffix);
    return name;
}

std::shared_ptr<ostra::Model> PyLumpedModel::copy(bool deep, ostra::DeepCopyMemo& memo) {
    // The message is a format whose %s receives the name of the Python method whose result was not
    // a LumpedModel subclass.
    return copy_python_model(*this, deep, memo, &lumped_model_type,
                             "Method '%s' from lumped model did not return a 'LumpedModel' "
                             "subclass.");
}

std::shared_ptr<ostra::TimeStepper> PyLumpedModel::default_time_stepper() {
    return configured_time_stepper(*this);
}

bool PyLumpedModel::equals(const std::shared_ptr<ostra::Model>& other,
                           ostra::ErrorHandler& error) {
    // A model that is not a PyLumpedModel is never equal, and no Python code runs for it.
    if (!as_py_lumped_model(other)) return false;
    return python_models_equal(*this, other, &lumped_model_type, error);
}

bool PyLumpedModel::write_payload(std::ostream& out, ostra::VtzStream& stream,
                                  ostra::ErrorHandler& error) {
    return write_python_model_payload(*this, out, stream, error);
}

std::shared_ptr<ostra::Model> PyLumpedModel::read_payload(ostra::VtzStream& stream,
                                                          ostra::ErrorHandler& error) {
    return read_python_model_payload(stream, error);
}

bool PyLumpedModel::write_json_fields(nlohmann::json& out, ostra::Store& store,
                                      ostra::ErrorHandler& error) {
    return write_python_model_json(*this, out, store, error,
                                   "Error serializing lumped model parametric data.");
}

std::shared_ptr<ostra::Model> PyLumpedModel::read_json_fields(const nlohmann::json& value,
                                                              ostra::Store& store,
                                                              ostra::ErrorHandler& error) {
    return read_python_model_json(value, store, error,
                                  "Error parsing lumped model parametric data.");
}

std::shared_ptr<ostra::MNAMatrix> PyLumpedModel::mna_matrix(
    const std::shared_ptr<ostra::Component>& component, const std::vector<double>& frequencies,
    bool show_progress, PyObject* kwargs, ostra::ErrorHandler& error) {
    std::shared_ptr<ostra::MNAMatrix> matrix =
        start_mna_and_wait(component, frequencies, show_progress, kwargs, error);
    // The exception of `start_mna` or of its run is the error the caller should see.
    if (!matrix && !error.failed() && PyErr_Occurred()) throw PythonExceptionPending();
    return matrix;
}

std::shared_ptr<ostra::MNAMatrix> PyLumpedModel::start_mna_and_wait(
    const std::shared_ptr<ostra::Component>& component, const std::vector<double>& frequencies,
    bool show_progress, PyObject* kwargs, ostra::ErrorHandler& error) {
    PyObject* object = owner_of(*this);
    if (!object) {
        PyErr_SetString(PyExc_RuntimeError, "Missing lumped model class.");
        return nullptr;
    }
    // The "\r" lets the next progress line overwrite this one.
    if (show_progress) write_progress("Starting...\r");
    PyRef result(call_start_mna(object, component, frequencies, kwargs));
    if (!result) return nullptr;
    // A direct MNAMatrix skips waiting. Any other result is treated as a runner and passed to
    // wait_for_run, and its failure returns null with a Python exception pending.
    if (!PyObject_TypeCheck(result.get(), &mna_matrix_type) &&
        !wait_for_run(result.get(), show_progress, lumped_run_texts, &mna_matrix_type,
                      spinner_backslash_first))
        return nullptr;
    // This final line is written only when start_mna returned the matrix itself.
    if (show_progress && PyObject_TypeCheck(result.get(), &mna_matrix_type))
        write_progress("Progress: 100% \n");
    PyRef matrix(result_mna_matrix(result.get()));
    if (!matrix) return nullptr;
    // None means neither an MNAMatrix nor a runner whose `mna_matrix` is one. This is reported
    // through the ErrorHandler, so mna_matrix returns null without throwing.
    if (matrix.get() == Py_None) {
        error.set_error("start_mna() must return an MNAMatrix or a runner with an 'mna_matrix' "
                        "attribute.");
        return nullptr;
    }
    return mna_matrix_from_python(matrix.get());
}

PyObject* call_start_mna(PyObject* model, const std::shared_ptr<ostra::Component>& component,
                         const std::vector<double>& frequencies, PyObject* kwargs) {
    // The component must have a Python owner, because start_mna receives that Python object.
    PyObject* component_object = component ? owner_of(*component) : nullptr;
    if (!component_object) {
        PyErr_SetString(PyExc_RuntimeError, "Missing component.");
        return nullptr;
    }
    PyRef array(vector_to_array(frequencies));
    if (!array) return nullptr;
    // PyObject_Call requires a real dict for keyword arguments, so dict subclasses are rejected;
    // null kwargs are allowed.
    if (kwargs && !PyDict_CheckExact(kwargs)) {
        PyErr_SetString(PyExc_TypeError,
                        "Extra arguments must be passed as a keyword arguments dict.");
        return nullptr;
    }
    // Looked up on the instance, so overrides in subclasses and instance attributes are used.
    PyRef start(PyObject_GetAttrString(model, "start_mna"));
    if (!start) return nullptr;
    PyRef args(PyTuple_Pack(2, component_object, array.get()));
    if (!args) return nullptr;
    // Returns a new reference, or null with the exception start_mna raised.
    return PyObject_Call(start.get(), args.get(), kwargs);
}

PyObject* result_mna_matrix(PyObject* result) {
    if (PyObject_TypeCheck(result, &mna_matrix_type)) return Py_NewRef(result);
    PyRef matrix(PyObject_GetAttrString(result, "mna_matrix"));
    // Only a missing attribute becomes None. Other errors from the attribute lookup propagate as
    // nullptr.
    if (!matrix) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    if (PyObject_TypeCheck(matrix.get(), &mna_matrix_type)) return matrix.release();
    Py_RETURN_NONE;
}

PyObject* lumped_model_to_python(const std::shared_ptr<ostra::LumpedModel>& model) {
    if (!model) {
        PyErr_SetString(PyExc_RuntimeError, "Invalid lumped model.");
        return nullptr;
    }
    PyObject* object = owner_of(*model);
    if (!object) {
        PyErr_SetString(PyExc_RuntimeError, "Missing lumped model class.");
        return nullptr;
    }
    // Returns a new reference to the model's existing Python object rather than creating a new
    // one.
    return Py_NewRef(object);
}

std::shared_ptr<PyLumpedModel> as_py_lumped_model(const std::shared_ptr<ostra::Model>& model) {
    // Null for any other model kind and for a null model.
    return std::dynamic_pointer_cast<PyLumpedModel>(model);
}

}  // namespace veltrane
