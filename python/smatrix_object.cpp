/*
 * Exposes a scattering matrix to Python as the SMatrix type: frequencies in hertz, complex values
 * per (input, output) pair of port modes, and named planar or 3D ports. The helpers convert
 * between Python containers and the core ostra::SMatrix in both directions. Construction parses
 * the frequencies first, then the optional port map, then the elements, and any port named by an
 * element but not yet known is added as an empty planar port. Each Python object holds a shared
 * pointer to its core, which methods reach through core_of. Core work that can fail runs inside
 * call_core, and ErrorHandler statuses become Python exceptions afterwards. force_symmetric,
 * apply_time_delay and write_snp act on and return the same object, while copy and estimate_phase
 * return a new one.
 */
#include "python/smatrix_object.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "python/component_arguments.hpp"
#include "python/converters.hpp"
#include "python/method_cast.hpp"
#include "python/numpy_api.hpp"
#include "python/object_lookup.hpp"
#include "python/port3d_object.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/types.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"

namespace veltrane {

namespace {

// The micrometre unit makes wavelengths_to_array yield micrometres from hertz: 1e14 Hz gives
// 2.99792458e14 / 1e14 = 2.99792458 µm.
constexpr double speed_of_light = 2.99792458e14;  // micrometres per second

using ElementKey = ostra::SMatrix::ElementKey;

// A name counts as known when it appears in either map. Checking both keeps parse_elements from
// adding a second, planar entry for a name that is already a 3D port.
bool has_port_name(const ostra::SMatrix& matrix, const std::string& name) {
    return matrix.ports.count(name) > 0 || matrix.ports_3d.count(name) > 0;
}

// Requires a real dict, not just any mapping. Values are checked against matrix.frequencies, so
// the frequencies must already be filled in. On failure the matrix may hold the entries parsed so
// far, and the caller discards it.
bool parse_elements(PyObject* elements, ostra::SMatrix& matrix) {
    if (!PyDict_Check(elements)) {
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'elements' must be a mapping of port tuples to value arrays.");
        return false;
    }
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    while (PyDict_Next(elements, &position, &key, &value)) {
        ElementKey element;
        if (!parse_element_key(key, element)) return false;
        // The label names the offending key in both the conversion error and the length error
        // below.
        std::string label = "elements['" + element.first + "', '" + element.second + "']";
        std::vector<std::complex<double>> values = parse_complex_sequence(value, label.c_str(), true);
        // The sequence parser reports failure only through the Python error state, so that state
        // is checked rather than the returned vector.
        if (PyErr_Occurred()) return false;
        // Each element needs exactly one value per frequency. For example, 3 frequencies with 2
        // values raises ValueError.
        if (values.size() != matrix.frequencies.size()) {
            PyErr_Format(PyExc_ValueError,
                         "%s has length %zu, but 'frequencies' has length %zu: same size expected.",
                         label.c_str(), values.size(), matrix.frequencies.size());
            return false;
        }
        // emplace leaves an existing entry for the same string pair untouched, so the first value
        // stored for a pair wins.
        matrix.elements.emplace(element, std::move(values));
        // Both the input and the output half are reduced to a port name. A name that neither map
        // holds is registered with a null planar port, so every element refers to a port that the
        // ports property lists.
        for (const std::string* half : {&element.first, &element.second}) {
            std::string name = ostra::parse_port_mode_key(*half).name;
            if (!has_port_name(matrix, name)) matrix.ports.emplace(std::move(name), nullptr);
        }
    }
    return true;
}

}  // namespace

// Fills result only when the key is a length-2 sequence of two str. On any failure it returns
// false with a Python exception set.
bool parse_string_pair(PyObject* key, const char* message,
                       std::pair<std::string, std::string>& result) {
    // PySequence_Size returns -1 with an error set for objects without a length. That error is
    // cleared so the caller always sees the single TypeError message.
    if (!PySequence_Check(key) || PySequence_Size(key) != 2) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, message);
        return false;
    }
    PyRef first(PySequence_GetItem(key, 0));
    // The second item is fetched only if the first succeeded, so at most one error from
    // PySequence_GetItem is pending when this returns false.
    PyRef second(first ? PySequence_GetItem(key, 1) : nullptr);
    if (!first || !second) return false;
    if (!PyUnicode_Check(first.get()) || !PyUnicode_Check(second.get())) {
        PyErr_SetString(PyExc_TypeError, message);
        return false;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(first.get(), &size);
    if (!text) return false;
    // Copying with the reported size keeps any embedded NUL characters in the name.
    result.first.assign(text, static_cast<size_t>(size));
    text = PyUnicode_AsUTF8AndSize(second.get(), &size);
    if (!text) return false;
    result.second.assign(text, static_cast<size_t>(size));
    return true;
}

// Dispatches each value by its Python type. None becomes a null planar entry, a Port goes to
// planar, and a GaussianPort or FiberPort goes to ports_3d. Since dict keys are unique, each name
// lands in only one of the two maps.
bool parse_port_map_entries(PyObject* ports,
                            std::map<std::string, std::shared_ptr<ostra::Port>>& planar,
                            std::map<std::string, std::shared_ptr<ostra::Port3D>>& ports_3d) {
    if (!PyDict_Check(ports)) {
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'ports' must be a mapping of port names to port instances.");
        return false;
    }
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    while (PyDict_Next(ports, &position, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            PyErr_SetString(PyExc_TypeError, "Keys in 'ports' must be strings.");
            return false;
        }
        const char* name = PyUnicode_AsUTF8(key);
        if (!name) return false;
        if (value == Py_None) {
            planar[name] = nullptr;
        } else if (PyObject_TypeCheck(value, &port_type)) {
            std::shared_ptr<ostra::Port> port = planar_port_from_python(value);
            // A null result with no error set means the wrapper has no core. raise_uninitialized
            // then supplies the exception, so false is always returned with an error set.
            if (!port) return PyErr_Occurred() ? false : (raise_uninitialized(value), false);
            planar[name] = std::move(port);
        } else if (PyObject_TypeCheck(value, &gaussian_port_type) ||
                   PyObject_TypeCheck(value, &fiber_port_type)) {
            std::shared_ptr<ostra::Port3D> port = port3d_from_python(value);
            if (!port) return PyErr_Occurred() ? false : (raise_uninitialized(value), false);
            ports_3d[name] = std::move(port);
        } else {
            PyErr_Format(PyExc_TypeError, "'ports[%s]' must be a port instance or None.", name);
            return false;
        }
    }
    return true;
}

// Null ports become None. 3D entries are inserted after the planar ones, so a name present in both
// maps would end up showing the 3D port.
PyObject* port_maps_to_dict(const std::map<std::string, std::shared_ptr<ostra::Port>>& planar,
                            const std::map<std::string, std::shared_ptr<ostra::Port3D>>& ports_3d) {
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [name, port] : planar) {
        PyRef value(port ? planar_port_to_python(port) : Py_NewRef(Py_None));
        // Returning early lets PyRef release the partly built dict, so no half-filled result
        // escapes.
        if (!value || PyDict_SetItemString(dict.get(), name.c_str(), value.get()) < 0)
            return nullptr;
    }
    for (const auto& [name, port] : ports_3d) {
        PyRef value(port ? port3d_to_python(port) : Py_NewRef(Py_None));
        if (!value || PyDict_SetItemString(dict.get(), name.c_str(), value.get()) < 0)
            return nullptr;
    }
    return dict.release();
}

bool parse_element_key(PyObject* key, std::pair<std::string, std::string>& result) {
    return parse_string_pair(key, "Keys in 'elements' must be sequences of 2 strings: input, output.",
                             result);
}

// Each key becomes a (str, str) tuple built with explicit lengths, and each value vector becomes a
// complex array. This is the inverse of what parse_elements reads.
PyObject* element_map_to_dict(
    const std::map<std::pair<std::string, std::string>, std::vector<std::complex<double>>>& map) {
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [key, values] : map) {
        PyRef tuple(Py_BuildValue("(s#s#)", key.first.data(),
                                  static_cast<Py_ssize_t>(key.first.size()), key.second.data(),
                                  static_cast<Py_ssize_t>(key.second.size())));
        if (!tuple) return nullptr;
        PyRef array(complex_vector_to_array(values));
        if (!array || PyDict_SetItem(dict.get(), tuple.get(), array.get()) < 0) return nullptr;
    }
    return dict.release();
}

// Each wavelength is c / f, so a list of frequencies in hertz maps to wavelengths in micrometres,
// element by element and in the same order.
PyObject* wavelengths_to_array(const std::vector<double>& frequencies) {
    std::vector<double> wavelengths(frequencies.size());
    for (size_t i = 0; i < frequencies.size(); ++i)
        wavelengths[i] = speed_of_light / frequencies[i];
    return vector_to_array(wavelengths);
}

// Used for elements that are absent from the map but whose ports exist. The array holds count
// zeros, one per frequency.
PyObject* zero_complex_array(size_t count) {
    return complex_vector_to_array(std::vector<std::complex<double>>(count));
}

PyObject* smatrix_to_python(const std::shared_ptr<ostra::SMatrix>& matrix) {
    return core_to_python<SMatrixObject>(&smatrix_type, matrix);
}

// Returns null with no error when the object is not an SMatrix, and null with an error set when it
// is one without a core. Callers tell these cases apart with PyErr_Occurred.
std::shared_ptr<ostra::SMatrix> smatrix_from_python(PyObject* object) {
    if (!PyObject_TypeCheck(object, &smatrix_type)) return nullptr;
    const auto& core = reinterpret_cast<SMatrixObject*>(object)->core;
    if (!core) raise_uninitialized(object);
    return core;
}

namespace {

// ports defaults to Py_None, so leaving it out and passing None behave alike. The steps run in a
// fixed order: frequencies first, because element lengths are checked against them; ports before
// elements, so explicitly given ports are kept and elements only add names that are missing.
int smatrix_object_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"frequencies", "elements", "ports", nullptr};
    PyObject* frequencies = nullptr;
    PyObject* elements = nullptr;
    PyObject* ports = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O:SMatrix", const_cast<char**>(keywords),
                                     &frequencies, &elements, &ports))
        return -1;
    auto matrix = std::make_shared<ostra::SMatrix>();
    matrix->frequencies = parse_real_sequence(frequencies, "frequencies", true);
    if (PyErr_Occurred()) return -1;
    if (ports != Py_None && !parse_port_map_entries(ports, matrix->ports, matrix->ports_3d))
        return -1;
    if (!parse_elements(elements, *matrix)) return -1;
    // The new core is installed only after every argument has parsed, so a failed __init__ never
    // attaches a partly built matrix.
    set_core<SMatrixObject>(self, std::move(matrix));
    return 0;
}

PyObject* smatrix_object_copy(PyObject* self, PyObject*) {
    auto* matrix = core_of<SMatrixObject>(self);
    if (!matrix) return nullptr;
    std::shared_ptr<ostra::SMatrix> copy;
    // call_core returning false means the core copy failed and a Python error is already set.
    if (!call_core([&] { copy = ostra::make_smatrix_copy(*matrix); })) return nullptr;
    return smatrix_to_python(copy);
}

// The memo argument is ignored, so a deep copy is built the same way as copy().
PyObject* smatrix_object_deepcopy(PyObject* self, PyObject*, PyObject*) {
    return smatrix_object_copy(self, nullptr);
}

PyObject* smatrix_object_write_snp(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"filename", nullptr};
    PyObject* path = nullptr;
    // PyUnicode_FSConverter accepts str, bytes or a path-like object and produces a new bytes
    // object. owned takes that reference so it is released on every return path.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&:write_snp", const_cast<char**>(keywords),
                                     PyUnicode_FSConverter, &path))
        return nullptr;
    PyRef owned(path);
    auto* matrix = core_of<SMatrixObject>(self);
    if (!matrix) return nullptr;
    ostra::ErrorHandler error;
    if (!call_core([&] { matrix->write_snp(PyBytes_AS_STRING(path), error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    // Returning self lets calls be chained, as the docstring states.
    return Py_NewRef(self);
}

// One (name, mode count) pair per item of `ports`: a str is one single-mode port.
bool parse_snp_ports(PyObject* ports, std::vector<std::pair<std::string, uint64_t>>& result) {
    if (!PySequence_Check(ports)) {
        PyErr_SetString(PyExc_TypeError, "'ports' must be a sequence of strings.");
        return false;
    }
    // A sequence may still fail to report its length, which is why the count is checked before the
    // loop.
    Py_ssize_t count = PySequence_Size(ports);
    if (count < 0) {
        PyErr_SetString(PyExc_RuntimeError, "Unable to get lenght of 'ports'.");
        return false;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyRef item(PySequence_GetItem(ports, i));
        if (!item) return false;
        if (PyUnicode_Check(item.get())) {
            const char* name = PyUnicode_AsUTF8(item.get());
            if (!name) return false;
            // A bare string stands for a single-mode port. For example, 'A' becomes ('A', 1) and
            // ('B', 2) becomes ('B', 2).
            result.emplace_back(name, 1);
            continue;
        }
        PyRef name;
        PyRef modes;
        if (PySequence_Check(item.get()) && PySequence_Size(item.get()) == 2) {
            name.reset(PySequence_GetItem(item.get(), 0));
            modes.reset(name ? PySequence_GetItem(item.get(), 1) : nullptr);
        }
        // Clears any error from the size or item lookups above, so a malformed item always
        // produces the single indexed TypeError below.
        PyErr_Clear();
        if (!name || !modes || !PyUnicode_Check(name.get()) || !PyLong_Check(modes.get())) {
            PyErr_Format(PyExc_TypeError, "'ports[%zd]' is not a string or tuple[string, int].", i);
            return false;
        }
        const char* text = PyUnicode_AsUTF8(name.get());
        if (!text) return false;
        // PyLong_AsSize_t raises OverflowError for negative or oversized counts, and that error is
        // caught by the check that follows.
        size_t count_of_modes = PyLong_AsSize_t(modes.get());
        if (PyErr_Occurred()) return false;
        result.emplace_back(text, count_of_modes);
    }
    return true;
}

// Registered as a static method, so self is unused. When ports is left out, port_list stays empty
// and the loader picks the port names itself.
PyObject* smatrix_object_load_snp(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"filename", "ports", nullptr};
    PyObject* path = nullptr;
    PyObject* ports = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&|O:load_snp", const_cast<char**>(keywords),
                                     PyUnicode_FSConverter, &path, &ports))
        return nullptr;
    PyRef owned(path);
    std::vector<std::pair<std::string, uint64_t>> port_list;
    if (ports && !parse_snp_ports(ports, port_list)) return nullptr;
    ostra::ErrorHandler error;
    std::shared_ptr<ostra::SMatrix> matrix;
    // Unlocked: a pipe may wait for a writer that is a Python thread of this process.
    const char* name = PyBytes_AS_STRING(path);
    if (!call_core_unlocked(config_snapshot(), [&] {
            matrix = ostra::SMatrix::load_snp(name, port_list, error);
        }))
        return nullptr;
    // Errors recorded in the ErrorHandler are raised only after the call has returned with the
    // lock state restored.
    if (status_to_python_error(error)) return nullptr;
    return smatrix_to_python(matrix);
}

// Modifies the matrix in place and returns self. No call_core wrapper surrounds this call.
PyObject* smatrix_object_force_symmetric(PyObject* self, PyObject*) {
    auto* matrix = core_of<SMatrixObject>(self);
    if (!matrix) return nullptr;
    matrix->force_symmetric();
    return Py_NewRef(self);
}

PyObject* smatrix_object_estimate_delays(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"lossless", nullptr};
    // The "p" format converts any object by truthiness into 0 or 1.
    int lossless = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p:estimate_delays",
                                     const_cast<char**>(keywords), &lossless))
        return nullptr;
    auto* matrix = core_of<SMatrixObject>(self);
    if (!matrix) return nullptr;
    std::map<ElementKey, double> delays;
    // The core fills delays, one entry per element key. The loop below turns each entry into a
    // (str, str) tuple mapped to a float.
    if (!call_core([&] { matrix->estimate_delays(lossless != 0, delays); })) return nullptr;
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [key, delay] : delays) {
        PyRef tuple(Py_BuildValue("(s#s#)", key.first.data(),
                                  static_cast<Py_ssize_t>(key.first.size()), key.second.data(),
                                  static_cast<Py_ssize_t>(key.second.size())));
        // The float is created only if the tuple succeeded, so a single null check covers both
        // failures.
        PyRef value(tuple ? PyFloat_FromDouble(delay) : nullptr);
        if (!value || PyDict_SetItem(dict.get(), tuple.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* smatrix_object_estimate_phase(PyObject* self, PyObject*) {
    auto* matrix = core_of<SMatrixObject>(self);
    if (!matrix) return nullptr;
    // The estimate works on the logarithms of ratios of neighbouring frequencies, which a
    // repeated frequency makes zero.
    std::vector<double> sorted = matrix->frequencies;
    // Sorting places equal frequencies next to each other, so one adjacent_find pass finds any
    // repeat. Repeated zeros are skipped by the predicate's a != 0 test. For example, [3e14, 1e14,
    // 3e14] sorts to [1e14, 3e14, 3e14] and reports 300000000000000.
    std::sort(sorted.begin(), sorted.end());
    const auto repeated = std::adjacent_find(sorted.begin(), sorted.end(),
                                             [](double a, double b) { return a == b && a != 0; });
    if (repeated != sorted.end()) {
        char text[32];
        // %.17g prints enough digits to tell apart close but distinct doubles in the message.
        std::snprintf(text, sizeof(text), "%.17g", *repeated);
        PyErr_Format(PyExc_ValueError,
                     "Phase estimation requires distinct frequencies; %s appears more than once.",
                     text);
        return nullptr;
    }
    std::shared_ptr<ostra::SMatrix> copy;
    // The estimate runs on a fresh copy, so this matrix keeps its measured phases and the caller
    // gets a new object.
    if (!call_core([&] {
            copy = ostra::make_smatrix_copy(*matrix);
            copy->estimate_phase();
        }))
        return nullptr;
    return smatrix_to_python(copy);
}

PyObject* smatrix_object_apply_time_delay(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"delay", nullptr};
    double delay = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "d:apply_time_delay",
                                     const_cast<char**>(keywords), &delay))
        return nullptr;
    auto* matrix = core_of<SMatrixObject>(self);
    if (!matrix) return nullptr;
    // One phasor is computed per frequency and reused for every element. For f = 1e14 Hz and delay
    // = 2.5e-15 s, the angle is 2π · 0.25 = π/2, giving a phasor of about 0 + 1i.
    const size_t count = matrix->frequencies.size();
    std::vector<std::complex<double>> phasors(count);
    for (size_t n = 0; n < count; ++n) {
        double angle = (matrix->frequencies[n] * delay) * 6.283185307179586;
        // A zero angle yields exactly 1 + 0i instead of going through cos and sin.
        phasors[n] = angle == 0.0 ? std::complex<double>(1.0, angle)
                                  : std::complex<double>(std::cos(angle), std::sin(angle));
    }
    for (auto& [key, values] : matrix->elements) {
        // Multiplication stops at the shorter of the phasor and value lengths, so a value vector
        // whose length differs from the frequency count is never indexed past its end.
        const size_t limit = std::min(count, values.size());
        for (size_t n = 0; n < limit; ++n) values[n] *= phasors[n];
    }
    return Py_NewRef(self);
}

// Looks up s[input, output]. A stored element is returned as an array. Otherwise both halves must
// name known ports, in which case a zero array of frequency length is returned; if either does
// not, KeyError is raised.
PyObject* smatrix_object_subscript(PyObject* self, PyObject* key) {
    auto* matrix = core_of<SMatrixObject>(self);
    if (!matrix) return nullptr;
    ElementKey element;
    if (!parse_element_key(key, element)) return nullptr;
    auto found = matrix->elements.find(element);
    if (found != matrix->elements.end()) return complex_vector_to_array(found->second);
    for (const std::string* half : {&element.first, &element.second}) {
        std::string name = ostra::parse_port_mode_key(*half).name;
        if (!has_port_name(*matrix, name)) {
            // If building the message fails, that allocation error stays set in place of the
            // KeyError.
            PyRef text(PyUnicode_FromFormat("'%s' is not a valid port name.", name.c_str()));
            if (text) PyErr_SetObject(PyExc_KeyError, text.get());
            return nullptr;
        }
    }
    return zero_complex_array(matrix->frequencies.size());
}

PyObject* smatrix_object_richcompare(PyObject* self, PyObject* other, int op) {
    // Only == and != against another SMatrix are handled. Otherwise NotImplemented lets Python try
    // the reflected operation, and == then falls back to identity.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &smatrix_type))
        Py_RETURN_NOTIMPLEMENTED;
    auto* a = core_of<SMatrixObject>(self);
    if (!a) return nullptr;
    auto* b = core_of<SMatrixObject>(other);
    if (!b) return nullptr;
    // The equality result is compared with whether the operator is ==, which gives the negated
    // result for !=.
    return PyBool_FromLong(ostra::smatrices_equal(*a, *b) == (op == Py_EQ));
}

// Each getter builds a new Python object on every access. There are no setters, which makes these
// properties read-only.
PyObject* smatrix_get_frequencies(PyObject* self, void*) {
    auto* matrix = core_of<SMatrixObject>(self);
    return matrix ? vector_to_array(matrix->frequencies) : nullptr;
}

PyObject* smatrix_get_wavelengths(PyObject* self, void*) {
    auto* matrix = core_of<SMatrixObject>(self);
    return matrix ? wavelengths_to_array(matrix->frequencies) : nullptr;
}

PyObject* smatrix_get_elements(PyObject* self, void*) {
    auto* matrix = core_of<SMatrixObject>(self);
    return matrix ? element_map_to_dict(matrix->elements) : nullptr;
}

PyObject* smatrix_get_ports(PyObject* self, void*) {
    auto* matrix = core_of<SMatrixObject>(self);
    return matrix ? port_maps_to_dict(matrix->ports, matrix->ports_3d) : nullptr;
}

// The "--" line follows CPython's text-signature convention, so the text before it serves as the
// signature for introspection.
PyDoc_STRVAR(smatrix_copy_doc, "copy($self)\n--\n\nCreate a copy of this S matrix.");
PyDoc_STRVAR(smatrix_write_snp_doc,
             "write_snp($self, filename)\n--\n\n"
             "Write this S matrix to a Touchstone file (version 2.0, hertz, real and imaginary "
             "parts).\n\n"
             "Args:\n"
             "    filename (str | bytes | PathLike): Output file name.\n\n"
             "Returns:\n"
             "    SMatrix: This object.\n\n"
             "The file's reference impedance is 50 ohms. Ports are written in the order 'load_snp' "
             "reads them back: 'P0', 'P1', ..., 'P10' by number when all ports have such default "
             "names, otherwise by name, and the modes of a port by number. Frequencies must be "
             "finite.\n\n"
             "Values are written as they stand, in this system's time convention exp(-i 2 pi f t). "
             "Tools that use the engineering convention exp(+j omega t) expect the complex "
             "conjugate: for them, write 'SMatrix(s.frequencies, {key: numpy.conj(v) for key, v "
             "in s.elements.items()}, s.ports)' instead of 's'.");
// The shared reading note is added by string-literal concatenation at compile time.
PyDoc_STRVAR(smatrix_load_snp_doc,
             "load_snp(filename, ports=())\n--\n\n"
             "Load an S matrix from a Touchstone file.\n\n"
             "Args:\n"
             "    filename (str | bytes | PathLike): Input file name.\n"
             "    ports (Sequence[str | tuple[str, int]]): Port names, each with its number of "
             "modes (1 for a plain name). When empty, ports are named 'P0', 'P1', ...\n\n"
             "Returns:\n"
             "    SMatrix: The loaded matrix.\n\n" TOUCHSTONE_READING_NOTE);
PyDoc_STRVAR(smatrix_force_symmetric_doc,
             "force_symmetric($self)\n--\n\n"
             "Force this S matrix to be symmetric (reciprocal) by averaging transposed elements "
             "or filling in missing ones.\n\n"
             "Returns:\n"
             "    SMatrix: This object.");
PyDoc_STRVAR(smatrix_estimate_delays_doc,
             "estimate_delays($self, lossless=False)\n--\n\n"
             "Estimate the time delay of every element from its phase slope.\n\n"
             "Args:\n"
             "    lossless (bool): Estimate the delay in excess of a minimum-phase-shift system "
             "with the same amplitudes.\n\n"
             "Returns:\n"
             "    dict[tuple[str, str], float]: Delay in seconds per element.");
PyDoc_STRVAR(smatrix_estimate_phase_doc,
             "estimate_phase($self)\n--\n\n"
             "Copy of this S matrix whose phases are replaced by a minimum-phase-shift estimate "
             "from the amplitudes.\n\n"
             "Returns:\n"
             "    SMatrix: New matrix.");
PyDoc_STRVAR(smatrix_apply_time_delay_doc,
             "apply_time_delay($self, delay)\n--\n\n"
             "Multiply every element by exp(2 pi i f delay), in place.\n\n"
             "Args:\n"
             "    delay (float): Time delay in seconds.\n\n"
             "Returns:\n"
             "    SMatrix: This object.");

// Both copy and __copy__ map to the same function. __deepcopy__ takes arguments so that it accepts
// the memo dict that copy.deepcopy passes.
PyMethodDef smatrix_object_methods[] = {
    {"copy", method_cast<smatrix_object_copy>(), METH_NOARGS, smatrix_copy_doc},
    {"__copy__", method_cast<smatrix_object_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nCopy of this object, as copy()."},
    {"__deepcopy__", method_cast<smatrix_object_deepcopy>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"write_snp", method_cast<smatrix_object_write_snp>(), METH_VARARGS | METH_KEYWORDS,
     smatrix_write_snp_doc},
    {"load_snp", method_cast<smatrix_object_load_snp>(), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     smatrix_load_snp_doc},
    {"force_symmetric", method_cast<smatrix_object_force_symmetric>(), METH_NOARGS, smatrix_force_symmetric_doc},
    {"estimate_delays", method_cast<smatrix_object_estimate_delays>(), METH_VARARGS | METH_KEYWORDS,
     smatrix_estimate_delays_doc},
    {"estimate_phase", method_cast<smatrix_object_estimate_phase>(), METH_NOARGS, smatrix_estimate_phase_doc},
    {"apply_time_delay", method_cast<smatrix_object_apply_time_delay>(),
     METH_VARARGS | METH_KEYWORDS, smatrix_apply_time_delay_doc},
    {nullptr, nullptr, 0, nullptr},
};

// Only properties and _id have setters. The matrix data itself can change only through methods
// such as apply_time_delay and force_symmetric.
PyGetSetDef smatrix_object_getset[] = {
    {"frequencies", smatrix_get_frequencies, nullptr,
     "ndarray: S matrix frequencies (read only).", nullptr},
    {"wavelengths", smatrix_get_wavelengths, nullptr,
     "ndarray: S matrix wavelengths (read only).", nullptr},
    {"elements", smatrix_get_elements, nullptr,
     "dict[tuple[str, str], ndarray]: S matrix elements (read only).", nullptr},
    {"ports", smatrix_get_ports, nullptr,
     "dict[str, Port | FiberPort | GaussianPort | None]: S matrix ports (read only).", nullptr},
    {"properties", get_properties<SMatrixObject>, set_properties<SMatrixObject>,
     "Properties: Object properties.", nullptr},
    {"_id", get_id<SMatrixObject>, set_id<SMatrixObject>, "Internal object ID.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Only subscripting is provided. With no mp_ass_subscript, s[key] = value raises TypeError, and
// with no mp_length, len(s) is unsupported.
PyMappingMethods smatrix_object_mapping = {
    nullptr,                   /* mp_length */
    guarded<smatrix_object_subscript>,  /* mp_subscript */
    nullptr,                   /* mp_ass_subscript */
};

// The example stores one element at one frequency and reads it back through subscripting.
PyDoc_STRVAR(smatrix_object_doc,
             "SMatrix(frequencies, elements, ports=None)\n--\n\n"
             "Scattering matrix.\n\n"
             "Args:\n"
             "    frequencies (Sequence[float]): Frequencies in hertz.\n"
             "    elements (dict[tuple[str, str], Sequence[complex]]): Values per (input, output) "
             "pair of port modes such as ('P0@0', 'P1@0'), one per frequency.\n"
             "    ports (dict[str, Port | FiberPort | GaussianPort | None] | None): Ports by "
             "name.\n\n"
             "Example:\n"
             "    >>> s = SMatrix([1e14], {('P0@0', 'P1@0'): [0.5j]})\n"
             "    >>> s['P0@0', 'P1@0']\n"
             "    array([0.+0.5j])");

}  // namespace

// The flags leave out Py_TPFLAGS_BASETYPE, so SMatrix cannot be subclassed from Python. The extra
// tp_versions_used slot is compiled only for Python 3.13 and later, where the type struct has that
// field.
PyTypeObject smatrix_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.SMatrix",                        /* tp_name */
    sizeof(SMatrixObject),                     /* tp_basicsize */
    0,                                         /* tp_itemsize */
    core_object_dealloc<SMatrixObject>,        /* tp_dealloc */
    0,                                         /* tp_vectorcall_offset */
    nullptr,                                   /* tp_getattr */
    nullptr,                                   /* tp_setattr */
    nullptr,                                   /* tp_as_async */
    guarded<core_object_repr<SMatrixObject>>,           /* tp_repr */
    nullptr,                                   /* tp_as_number */
    nullptr,                                   /* tp_as_sequence */
    &smatrix_object_mapping,                   /* tp_as_mapping */
    nullptr,                                   /* tp_hash */
    nullptr,                                   /* tp_call */
    guarded<core_object_str<SMatrixObject>>,            /* tp_str */
    nullptr,                                   /* tp_getattro */
    nullptr,                                   /* tp_setattro */
    nullptr,                                   /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                        /* tp_flags */
    smatrix_object_doc,                        /* tp_doc */
    nullptr,                                   /* tp_traverse */
    nullptr,                                   /* tp_clear */
    guarded<smatrix_object_richcompare>,                /* tp_richcompare */
    0,                                         /* tp_weaklistoffset */
    nullptr,                                   /* tp_iter */
    nullptr,                                   /* tp_iternext */
    smatrix_object_methods,                    /* tp_methods */
    nullptr,                                   /* tp_members */
    smatrix_object_getset,                     /* tp_getset */
    nullptr,                                   /* tp_base */
    nullptr,                                   /* tp_dict */
    nullptr,                                   /* tp_descr_get */
    nullptr,                                   /* tp_descr_set */
    0,                                         /* tp_dictoffset */
    guarded<smatrix_object_init>,                       /* tp_init */
    nullptr,                                   /* tp_alloc */
    PyType_GenericNew,                         /* tp_new */
    nullptr,                                   /* tp_free */
    nullptr,                                   /* tp_is_gc */
    nullptr,                                   /* tp_bases */
    nullptr,                                   /* tp_mro */
    nullptr,                                   /* tp_cache */
    nullptr,                                   /* tp_subclasses */
    nullptr,                                   /* tp_weaklist */
    nullptr,                                   /* tp_del */
    0,                                         /* tp_version_tag */
    nullptr,                                   /* tp_finalize */
    nullptr,                                   /* tp_vectorcall */
    0,                                         /* tp_watched */
#if PY_VERSION_HEX >= 0x030D0000
    0,                                         /* tp_versions_used */
#endif
};

}  // namespace veltrane
