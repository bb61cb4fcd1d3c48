// Module functions converting between S, Z and Y matrices, and `load_snp` into plain arrays.

#include <algorithm>
#include <vector>

#include "circuit/network_conversion.hpp"
#include "circuit/touchstone.hpp"
#include "python/numpy_api.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/smatrix_object.hpp"
#include "python/status.hpp"
#include "python/terminal_matrix_objects.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

// Used for every listed name when `impedances` is None or absent.
constexpr std::complex<double> default_impedance{50.0, 0.0};

// A complex number from any Python number; false (error cleared) when it does not convert.
bool number_to_complex(PyObject* object, std::complex<double>& result) {
    // Accepts complex, float, int and objects offering __complex__, __float__ or __index__. A real
    // part of -1.0 with an error set is the failure signal, since -1.0 alone is a valid value.
    Py_complex value = PyComplex_AsCComplex(object);
    if (value.real == -1.0 && PyErr_Occurred()) {
        // Cleared so the caller can raise its own, more specific TypeError.
        PyErr_Clear();
        return false;
    }
    result = {value.real, value.imag};
    return true;
}

// Port names of "name@mode" keys, in order of first appearance; the name is cut at the key's
// mode suffix by the same rule the core applies to the keys.
std::vector<std::string> port_names_from_keys(const std::vector<std::string>& keys) {
    // If keys "a@0", "a@1" and "b@0" parse to the names a, a and b, the result is [a, b].
    std::vector<std::string> names;
    for (const std::string& key : keys) {
        std::string name = ostra::parse_port_mode_key(key).name;
        // Linear search keeps first-appearance order; the cost grows with the square of the number
        // of keys.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

// The `impedances` argument as one impedance per name: None or absent gives 50 to every listed
// name, a number gives it to every listed name, a dict gives its own entries.
bool parse_reference_impedances(PyObject* impedances, const std::vector<std::string>& names,
                                ostra::ReferenceImpedances& result) {
    // Stays 50 when no argument is given; a single number overwrites it below.
    std::complex<double> value = default_impedance;
    if (impedances && impedances != Py_None) {
        // A dict sets only its own keys. Listed names missing from it get no entry, and keys that
        // are not among `names` are still added.
        if (PyDict_Check(impedances)) {
            PyObject* key;
            PyObject* item;
            Py_ssize_t position = 0;
            while (PyDict_Next(impedances, &position, &key, &item)) {
                // Non-string keys fail the whole call; result may already hold entries set for
                // earlier keys.
                if (!PyUnicode_Check(key)) {
                    PyErr_SetString(PyExc_TypeError,
                                    "'impedances' dict keys must be strings (terminal names).");
                    return false;
                }
                // Null with an error set when the string cannot be encoded as UTF-8.
                const char* name = PyUnicode_AsUTF8(key);
                if (!name) return false;
                if (!number_to_complex(item, value)) {
                    PyErr_SetString(PyExc_TypeError,
                                    "'impedances' dict values must be numbers (float or complex).");
                    return false;
                }
                result[name] = value;
            }
            return true;
        }
        // Any non-dict must convert to a complex; for example 75 gives 75+0j to every listed name.
        if (!number_to_complex(impedances, value)) {
            PyErr_SetString(PyExc_TypeError,
                            "'impedances' must be a number (float or complex) or a dict mapping "
                            "terminal names to numbers.");
            return false;
        }
    }
    // Reached for None or absent (50) or a single number; an empty names list leaves result empty.
    for (const std::string& name : names) result[name] = value;
    return true;
}

// One S-parameter conversion: input matrix of type `In` (checked by `from_python`), the names a
// single impedance goes to, the core call and the wrapper of its result.
template <class In, class Out>
PyObject* convert(PyObject* args, PyObject* kwargs, const char* format, const char* keyword,
                  std::shared_ptr<In> (*from_python)(PyObject*), const char* type_message,
                  std::vector<std::string> (*names_of)(const In&),
                  std::shared_ptr<Out> (*core)(const std::shared_ptr<In>&,
                                               const ostra::ReferenceImpedances&,
                                               ostra::ErrorHandler&),
                  PyObject* (*to_python)(const std::shared_ptr<Out>&)) {
    // `keyword` names the matrix argument; the '|' in `format` makes impedances optional.
    const char* keywords[] = {keyword, "impedances", nullptr};
    PyObject* input = nullptr;
    PyObject* impedances = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &input,
                                     &impedances))
        return nullptr;
    // from_python may return null with or without an error set; only the second case gets
    // type_message.
    std::shared_ptr<In> matrix = from_python(input);
    if (!matrix) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, type_message);
        return nullptr;
    }
    ostra::ReferenceImpedances map;
    // names_of chooses the names a single impedance is spread over: sorted terminal names for Z
    // and Y, port names for S.
    if (!parse_reference_impedances(impedances, names_of(*matrix), map)) return nullptr;
    ostra::ErrorHandler error;
    std::shared_ptr<Out> result;
    // Core failures are collected in `error` and raised afterwards by status_to_python_error; a
    // false from call_core returns null at once.
    if (!call_core([&] { result = core(matrix, map, error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return to_python(result);
}

template <class In>
std::vector<std::string> terminal_names(const In& matrix) {
    // Z and Y matrices are keyed by terminal name, in the matrix's sorted order.
    return matrix.sorted_terminal_names();
}

std::vector<std::string> s_port_names(const ostra::SMatrix& matrix) {
    // S matrices are keyed by port name, with all modes of one port collapsed into one name.
    return port_names_from_keys(matrix.port_mode_keys());
}

// The inversions take no impedances.
template <class In, class Out>
PyObject* invert(PyObject* args, PyObject* kwargs, const char* format, const char* keyword,
                 std::shared_ptr<In> (*from_python)(PyObject*), const char* type_message,
                 std::shared_ptr<Out> (*core)(const In&, ostra::ErrorHandler&),
                 PyObject* (*to_python)(const std::shared_ptr<Out>&)) {
    // The format has no '|', so the matrix is the only, required argument.
    const char* keywords[] = {keyword, nullptr};
    PyObject* input = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &input))
        return nullptr;
    std::shared_ptr<In> matrix = from_python(input);
    if (!matrix) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, type_message);
        return nullptr;
    }
    ostra::ErrorHandler error;
    std::shared_ptr<Out> result;
    // The core gets the matrix by reference and no impedances.
    if (!call_core([&] { result = core(*matrix, error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return to_python(result);
}

}  // namespace

// "O|O:z_to_s_matrix": z_matrix is required and impedances optional; the text after ':' names the
// function in argument errors.
PyObject* z_to_s_matrix_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return convert<ostra::ZMatrix, ostra::SMatrix>(
        args, kwargs, "O|O:z_to_s_matrix", "z_matrix", z_matrix_from_python,
        "'z_matrix' must be a ZMatrix instance.", terminal_names<ostra::ZMatrix>,
        ostra::z_to_s_matrix, smatrix_to_python);
}

// Impedances are spread over port names, so a multimode key contributes only its port name.
PyObject* s_to_z_matrix_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return convert<ostra::SMatrix, ostra::ZMatrix>(
        args, kwargs, "O|O:s_to_z_matrix", "s_matrix", smatrix_from_python,
        "'s_matrix' must be an SMatrix instance.", s_port_names, ostra::s_to_z_matrix,
        z_matrix_to_python);
}

// Same argument shape as z_to_s_matrix, keyed by the Y matrix's sorted terminal names.
PyObject* y_to_s_matrix_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return convert<ostra::YMatrix, ostra::SMatrix>(
        args, kwargs, "O|O:y_to_s_matrix", "y_matrix", y_matrix_from_python,
        "'y_matrix' must be a YMatrix instance.", terminal_names<ostra::YMatrix>,
        ostra::y_to_s_matrix, smatrix_to_python);
}

// Same port-name rule as s_to_z_matrix.
PyObject* s_to_y_matrix_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return convert<ostra::SMatrix, ostra::YMatrix>(
        args, kwargs, "O|O:s_to_y_matrix", "s_matrix", smatrix_from_python,
        "'s_matrix' must be an SMatrix instance.", s_port_names, ostra::s_to_y_matrix,
        y_matrix_to_python);
}

// Only y_matrix is accepted; passing impedances raises a TypeError during argument parsing.
PyObject* y_to_z_matrix_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return invert<ostra::YMatrix, ostra::ZMatrix>(args, kwargs, "O:y_to_z_matrix", "y_matrix",
                                                  y_matrix_from_python,
                                                  "'y_matrix' must be a YMatrix instance.",
                                                  ostra::y_to_z_matrix, z_matrix_to_python);
}

// Only z_matrix is accepted, as in y_to_z_matrix.
PyObject* z_to_y_matrix_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return invert<ostra::ZMatrix, ostra::YMatrix>(args, kwargs, "O:z_to_y_matrix", "z_matrix",
                                                  z_matrix_from_python,
                                                  "'z_matrix' must be a ZMatrix instance.",
                                                  ostra::z_to_y_matrix, y_matrix_to_python);
}

// Returns (S, frequencies): a complex128 array of shape (F, N, N) and a float array of the F
// frequencies.
PyObject* load_snp_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"filename", nullptr};
    PyObject* path = nullptr;
    // PyUnicode_FSConverter turns str, bytes or PathLike into a new bytes object; `owned` releases
    // it on every return path.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&:load_snp", const_cast<char**>(keywords),
                                     PyUnicode_FSConverter, &path))
        return nullptr;
    PyRef owned(path);
    std::vector<std::complex<double>> values;
    std::vector<double> frequencies;
    uint64_t ports = 0;
    ostra::ErrorHandler error;
    // Unlocked: a pipe may wait for a writer that is a Python thread of this process.
    const char* name = PyBytes_AS_STRING(path);
    // config_snapshot() is evaluated as an argument, so it runs while the lock is still held.
    if (!call_core_unlocked(config_snapshot(), [&] {
            ostra::read_touchstone(name, values, frequencies, ports, error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    PyRef frequency_array(vector_to_array(frequencies));
    if (!frequency_array) return nullptr;
    // N*N values per frequency; 2 ports give a block of 4.
    const size_t block = static_cast<size_t>(ports * ports);
    // Number of frequencies with a full block of values. With 3 frequencies, 2 ports and 10
    // values, 10/4 = 2, so two frequency slices are copied and the third stays zero; 0 ports gives
    // 0.
    const size_t count = block ? std::min(frequencies.size(), values.size() / block) : 0;
    npy_intp dims[3] = {static_cast<npy_intp>(frequencies.size()), static_cast<npy_intp>(ports),
                        static_cast<npy_intp>(ports)};
    // Zero-filled, so frequency slices without values hold 0 rather than uninitialised memory.
    PyRef array(PyArray_ZEROS(3, dims, NPY_COMPLEX128, 0));
    if (!array) return nullptr;
    // The array is C-ordered (last argument 0), so the flat values fill it frequency by frequency,
    // row-major within each N×N block.
    std::copy_n(values.begin(), count * block,
                static_cast<std::complex<double>*>(
                    PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get()))));
    // PyTuple_Pack takes its own references; the PyRefs drop ours.
    return PyTuple_Pack(2, array.get(), frequency_array.get());
}

// Paragraph shared by the four docstrings that take reference impedances.
#define IMPEDANCE_NOTE                                                                           \
    "The phase correction factor |v_0|/v_0 of the full travelling-wave definition is omitted, "  \
    "which is exact for lossless reference media and an excellent approximation for low-loss "   \
    "ports.\n\n"
// Argument text shared by the same four docstrings.
#define IMPEDANCES_ARG                                                                           \
    "    impedances (complex | float | dict[str, complex | float]): Reference impedance of "     \
    "every terminal, or a dict from terminal name to impedance. A single number gives all "      \
    "terminals the same impedance. Defaults to 50.0.\n\n"

// The first line followed by "--" forms the __text_signature__ that inspect.signature reads.
const char z_to_s_matrix_doc[] =
    "z_to_s_matrix(z_matrix, impedances=50.0)\n--\n\n"
    "Convert a Z-matrix (impedance matrix) to an S-matrix (scattering matrix).\n\n"
    "Uses the travelling-wave S-parameter convention:\n\n"
    "    S = F^{-1} (Z - Z_r) (Z + Z_r)^{-1} F\n\n"
    "where F is the diagonal matrix of the square roots of the real parts of the reference "
    "impedances and Z_r is the (possibly complex) diagonal reference-impedance matrix. With all "
    "reference impedances real this reduces to S = Z_0^(-1/2) (Z - Z_0) (Z + Z_0)^(-1) "
    "Z_0^(1/2).\n\n" IMPEDANCE_NOTE
    "Args:\n"
    "    z_matrix (ZMatrix): Impedance matrix.\n" IMPEDANCES_ARG
    "Returns:\n"
    "    SMatrix: The converted scattering matrix.";
const char s_to_z_matrix_doc[] =
    "s_to_z_matrix(s_matrix, impedances=50.0)\n--\n\n"
    "Convert an S-matrix (scattering matrix) to a Z-matrix (impedance matrix).\n\n"
    "Uses the travelling-wave convention of `z_to_s_matrix`, of which it is the inverse.\n\n"
    IMPEDANCE_NOTE
    "Args:\n"
    "    s_matrix (SMatrix): Scattering matrix (single-mode ports).\n" IMPEDANCES_ARG
    "Returns:\n"
    "    ZMatrix: The converted impedance matrix.";
const char y_to_s_matrix_doc[] =
    "y_to_s_matrix(y_matrix, impedances=50.0)\n--\n\n"
    "Convert a Y-matrix (admittance matrix) to an S-matrix (scattering matrix).\n\n"
    "    S = F^{-1} (I - Z_r Y) (I + Z_r Y)^{-1} F\n\n"
    "with F as in `z_to_s_matrix`. This is a direct conversion (more efficient than "
    "Y\u2192Z\u2192S).\n\n" IMPEDANCE_NOTE
    "Args:\n"
    "    y_matrix (YMatrix): Admittance matrix.\n" IMPEDANCES_ARG
    "Returns:\n"
    "    SMatrix: The converted scattering matrix.";
const char s_to_y_matrix_doc[] =
    "s_to_y_matrix(s_matrix, impedances=50.0)\n--\n\n"
    "Convert an S-matrix (scattering matrix) to a Y-matrix (admittance matrix).\n\n"
    "The inverse of `y_to_s_matrix`. This is a direct conversion (more efficient than "
    "S\u2192Z\u2192Y).\n\n" IMPEDANCE_NOTE
    "Args:\n"
    "    s_matrix (SMatrix): Scattering matrix (single-mode ports).\n" IMPEDANCES_ARG
    "Returns:\n"
    "    YMatrix: The converted admittance matrix.";
const char y_to_z_matrix_doc[] =
    "y_to_z_matrix(y_matrix)\n--\n\n"
    "Convert a Y-matrix (admittance matrix) to a Z-matrix (impedance matrix).\n\n"
    "Uses the formula: Z = Y^(-1)\n\n"
    "Args:\n"
    "    y_matrix (YMatrix): Admittance matrix.\n\n"
    "Returns:\n"
    "    ZMatrix: The converted impedance matrix.";
const char z_to_y_matrix_doc[] =
    "z_to_y_matrix(z_matrix)\n--\n\n"
    "Convert a Z-matrix (impedance matrix) to a Y-matrix (admittance matrix).\n\n"
    "Uses the formula: Y = Z^(-1)\n\n"
    "Args:\n"
    "    z_matrix (ZMatrix): Impedance matrix.\n\n"
    "Returns:\n"
    "    YMatrix: The converted admittance matrix.";
const char load_snp_doc[] =
    "load_snp(filename)\n--\n\n"
    "Read the S parameters of a Touchstone file into arrays.\n\n"
    "Args:\n"
    "    filename (str | bytes | PathLike): Touchstone file.\n\n"
    "Returns:\n"
    "    tuple[ndarray, ndarray]: The parameters, complex of shape (F, N, N), and the F "
    "frequencies in hertz.\n\n" TOUCHSTONE_READING_NOTE;

}  // namespace veltrane
