/*
 * Converts Python argument objects into the C++ values the bindings use: number pairs, point
 * lists, real, integer and complex vectors, per-frequency permittivities, integer database
 * coordinates, layers and straight indices. Every converter reports failure the same way: it sets
 * a Python exception and returns an empty or zeroed value, so the caller must test
 * PyErr_Occurred() afterwards. `is_none_argument` applies the None rule first in most converters.
 * `parse_pair` serves `parse_number_or_pair` and `parse_point_list`, `parse_layer` serves
 * `parse_layer_set`, and `scaled_coordinate` does the rounding and range check for both coordinate
 * conversions. Sequence readers try a one-pass numpy array copy before falling back to reading one
 * item at a time.
 */
#include "python/converters.hpp"

#include <cmath>

#include "core/units.hpp"
#include "python/numpy_api.hpp"
#include "python/py_ref.hpp"
#include "routing/matching/insert_sizing.hpp"
#include "technology/layer_spec.hpp"
#include "technology/technology.hpp"

namespace veltrane {

namespace {

// Matches a Python complex, a numpy complex scalar, or a numpy array of complex dtype of any
// dimension. `parse_real_sequence` uses it to refuse such items with its own message before any
// float conversion is tried.
bool is_complex_number(PyObject* item) {
    if (PyComplex_Check(item) || PyArray_IsScalar(item, ComplexFloating)) return true;
    return PyArray_Check(item) && PyArray_ISCOMPLEX(reinterpret_cast<PyArrayObject*>(item));
}

bool is_array_with_dimensions(PyObject* item) {
    // Zero-dimensional arrays give false here, so the callers go on to convert them as scalars.
    return PyArray_Check(item) && PyArray_NDIM(reinterpret_cast<PyArrayObject*>(item)) > 0;
}

// The fast path of the sequence readers: a real numpy array of one dimension.
bool read_real_array(PyObject* object, std::vector<double>& result) {
    if (!PyArray_Check(object)) return false;
    PyArrayObject* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_NDIM(array) != 1) return false;
    int type = PyArray_TYPE(array);
    // Complex, object and other dtypes return false so the caller's per-item loop can apply its
    // checks and messages.
    if (!PyTypeNum_ISINTEGER(type) && !PyTypeNum_ISFLOAT(type) && !PyTypeNum_ISBOOL(type)) {
        return false;
    }
    // Produces a C-contiguous double array, converting or copying as needed; the PyRef owns the
    // new reference.
    PyRef values(PyArray_FROMANY(object, NPY_DOUBLE, 1, 1, NPY_ARRAY_CARRAY_RO));
    if (!values) {
        // A failed conversion is not reported: the error is cleared so the slower item loop can
        // try instead.
        PyErr_Clear();
        return false;
    }
    PyArrayObject* doubles = reinterpret_cast<PyArrayObject*>(values.get());
    const double* data = static_cast<const double*>(PyArray_DATA(doubles));
    // An int64 array [1, 2, 3] comes out as {1.0, 2.0, 3.0}.
    result.assign(data, data + PyArray_SIZE(doubles));
    return true;
}

}  // namespace

bool is_numpy_array(PyObject* object) { return object && PyArray_Check(object); }

bool is_none_argument(PyObject* object, const char* name, bool required) {
    // Null (argument not given) and None are handled alike; when not required, true is returned
    // with no exception, and callers return their empty value.
    if (object && object != Py_None) return false;
    if (required) PyErr_Format(PyExc_TypeError, "'%s' cannot be 'None'.", name);
    return true;
}

DoublePair parse_number_or_pair(PyObject* object, const char* name, bool required) {
    if (is_none_argument(object, name, required)) return {0.0, 0.0};
    // PyNumber_Check is true for numpy arrays as well, so they are excluded here and sent to
    // `parse_pair`, which reads a length-2 array as a sequence. For example, 2.5 gives (2.5, 2.5).
    if (PyNumber_Check(object) && !is_numpy_array(object)) {
        double value = PyFloat_AsDouble(object);
        // -1.0 is a valid value, so only a pending error marks a failed conversion; PyErr_Format
        // then replaces that error with the RuntimeError.
        if (value == -1.0 && PyErr_Occurred()) {
            PyErr_Format(PyExc_RuntimeError, "Unable to get value from '%s'.", name);
            return {0.0, 0.0};
        }
        return {value, value};
    }
    return parse_pair(object, name, required);
}

DoublePair parse_pair(PyObject* object, const char* name, bool required) {
    if (is_none_argument(object, name, required)) return {0.0, 0.0};
    // 3+4j gives (3.0, 4.0).
    if (PyComplex_Check(object)) {
        Py_complex value = PyComplex_AsCComplex(object);
        return {value.real, value.imag};
    }
    if (PySequence_Check(object) && PySequence_Size(object) == 2) {
        DoublePair result = {0.0, 0.0};
        for (size_t i = 0; i < 2; ++i) {
            PyRef item(PySequence_GetItem(object, static_cast<Py_ssize_t>(i)));
            // A failed item fetch leaves its error pending; the -1.0 sentinel sends it to the same
            // message as a failed float conversion. A two-character string therefore ends here
            // with a RuntimeError.
            result[i] = item ? PyFloat_AsDouble(item.get()) : -1.0;
            if (result[i] == -1.0 && PyErr_Occurred()) {
                PyErr_Format(PyExc_RuntimeError, "Error parsing item '%s[%zu]'.", name, i);
                return {0.0, 0.0};
            }
        }
        return result;
    }
    // PySequence_Size may have returned -1 with an error; it is cleared so the TypeError below is
    // the only one reported.
    if (PyErr_Occurred()) PyErr_Clear();  // a failed size query
    PyErr_Format(PyExc_TypeError, "'%s' must be a sequence of %zu numbers.", name, size_t(2));
    return {0.0, 0.0};
}

std::vector<std::array<double, 3>> parse_point3_list(PyObject* object, const char* name,
                                                     bool required) {
    std::vector<std::array<double, 3>> result;
    if (is_none_argument(object, name, required)) return result;
    // The message given to PySequence_Fast is empty because any failure is replaced by the
    // TypeError just below.
    PyRef sequence(PySequence_Check(object) ? PySequence_Fast(object, "") : nullptr);
    if (!sequence) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence.", name);
        return result;
    }
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.get()); ++i) {
        // A borrowed reference owned by the fast sequence, so no PyRef is needed.
        PyObject* item = PySequence_Fast_GET_ITEM(sequence.get(), i);
        std::array<double, 3> point{};
        // A failed size query leaves an error that is cleared at the RuntimeError below. An item
        // of two or four numbers fails the same way.
        bool ok = PySequence_Check(item) && PySequence_Size(item) == 3;
        for (Py_ssize_t k = 0; ok && k < 3; ++k) {
            PyRef value(PySequence_GetItem(item, k));
            point[k] = value ? PyFloat_AsDouble(value.get()) : -1.0;
            ok = value && !(point[k] == -1.0 && PyErr_Occurred());
        }
        if (!ok) {
            PyErr_Clear();
            PyErr_Format(PyExc_RuntimeError, "Error parsing item '%s[%zd]'.", name, i);
            // Any bad item discards the points already read.
            return {};
        }
        result.push_back(point);
    }
    return result;
}

std::vector<DoublePair> parse_point_list(PyObject* object, const char* name, bool required) {
    std::vector<DoublePair> result;
    if (is_none_argument(object, name, required)) return result;
    if (!PySequence_Check(object)) {
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence.", name);
        return result;
    }
    // A real (N, 2) array is read directly.
    if (PyArray_Check(object)) {
        PyArrayObject* array = reinterpret_cast<PyArrayObject*>(object);
        int type = PyArray_TYPE(array);
        if (PyArray_NDIM(array) == 2 && PyArray_DIM(array, 1) == 2 &&
            (PyTypeNum_ISINTEGER(type) || PyTypeNum_ISFLOAT(type))) {
            PyRef values(PyArray_FROMANY(object, NPY_DOUBLE, 2, 2, NPY_ARRAY_CARRAY_RO));
            if (values) {
                PyArrayObject* doubles = reinterpret_cast<PyArrayObject*>(values.get());
                const double* data = static_cast<const double*>(PyArray_DATA(doubles));
                npy_intp count = PyArray_DIM(doubles, 0);
                result.resize(count);
                // Row i sits at data[2i] and data[2i+1], so [[0, 1], [2, 3]] gives (0, 1) and (2,
                // 3).
                for (npy_intp i = 0; i < count; ++i) result[i] = {data[2 * i], data[2 * i + 1]};
                return result;
            }
            PyErr_Clear();
        }
    }
    Py_ssize_t count = PySequence_Size(object);
    // A negative size leaves the interpreter's error pending and returns empty.
    if (count < 0) return result;
    result.reserve(count);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyRef item(PySequence_GetItem(object, i));
        // With an empty name and required set, a None item is an error. Whatever `parse_pair`
        // reports is overwritten below with this argument's name and index.
        DoublePair point = item ? parse_pair(item.get(), "", true) : DoublePair{0.0, 0.0};
        if (PyErr_Occurred()) {
            PyErr_Format(PyExc_RuntimeError, "Error parsing item '%s[%zd]'.", name, i);
            // Partial results are dropped so the caller never sees a prefix.
            result.clear();
            return result;
        }
        result.push_back(point);
    }
    return result;
}

std::vector<double> parse_real_sequence(PyObject* object, const char* name, bool required) {
    std::vector<double> result;
    if (is_none_argument(object, name, required)) return result;
    if (!PySequence_Check(object)) {
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence of numbers.", name);
        return result;
    }
    // When the fast path succeeds, `result` already holds the whole array.
    if (read_real_array(object, result)) return result;
    Py_ssize_t count = PySequence_Size(object);
    if (count < 0) return result;
    result.reserve(count);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyRef item(PySequence_GetItem(object, i));
        if (!item) {
            result.clear();
            return result;
        }
        size_t index = static_cast<size_t>(i);
        // Nested arrays are refused; zero-dimensional arrays are let through and read as numbers.
        if (is_array_with_dimensions(item.get())) {
            PyErr_Format(PyExc_RuntimeError, "Cannot convert array '%s[%zu]' to number.", name,
                         index);
            result.clear();
            return result;
        }
        // Checked before conversion so a complex item gets its own message rather than a generic
        // parse error.
        if (is_complex_number(item.get())) {
            PyErr_Format(PyExc_RuntimeError, "Expected real values. '%s[%zu]' is complex.", name,
                         index);
            result.clear();
            return result;
        }
        double value = PyFloat_AsDouble(item.get());
        if (value == -1.0 && PyErr_Occurred()) {
            PyErr_Format(PyExc_RuntimeError, "Error parsing item '%s[%zu]'.", name, index);
            result.clear();
            return result;
        }
        result.push_back(value);
    }
    return result;
}

std::vector<int64_t> parse_integer_sequence(PyObject* object, const char* name, bool required) {
    std::vector<int64_t> result;
    if (is_none_argument(object, name, required)) return result;
    if (!PySequence_Check(object)) {
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence of numbers.", name);
        return result;
    }
    // There is no numpy fast path here; every element goes through integer conversion one at a
    // time.
    Py_ssize_t count = PySequence_Size(object);
    if (count < 0) return result;
    result.reserve(count);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyRef item(PySequence_GetItem(object, i));
        if (!item) {
            result.clear();
            return result;
        }
        size_t index = static_cast<size_t>(i);
        if (is_array_with_dimensions(item.get())) {
            PyErr_Format(PyExc_RuntimeError, "Cannot convert array '%s[%zu]' to number.", name,
                         index);
            result.clear();
            return result;
        }
        long long value = PyLong_AsLongLong(item.get());
        if (value == -1 && PyErr_Occurred()) {
            // Covers values outside the signed 64-bit range as well as non-integers; the original
            // error is dropped for the RuntimeError.
            PyErr_Clear();
            PyErr_Format(PyExc_RuntimeError, "Error parsing item '%s[%zu]'.", name, index);
            result.clear();
            return result;
        }
        result.push_back(value);
    }
    return result;
}

std::vector<double> parse_real_vector(PyObject* object, const char* name, bool required) {
    // A plain number, not an array, becomes a one-element vector (2.0 gives {2.0}). None and
    // absent values fall through so `parse_real_sequence` applies the None rule.
    if (object && object != Py_None && PyNumber_Check(object) && !is_numpy_array(object)) {
        double value = PyFloat_AsDouble(object);
        if (value == -1.0 && PyErr_Occurred()) {
            PyErr_Format(PyExc_RuntimeError, "Unable to get value from '%s'.", name);
            return {};
        }
        return {value};
    }
    return parse_real_sequence(object, name, required);
}

std::vector<std::complex<double>> parse_complex_sequence(PyObject* object, const char* name,
                                                         bool required) {
    std::vector<std::complex<double>> result;
    if (is_none_argument(object, name, required)) return result;
    if (!PySequence_Check(object)) {
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence of numbers.", name);
        return result;
    }
    Py_ssize_t count = PySequence_Size(object);
    if (count < 0) return result;
    result.reserve(count);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyRef item(PySequence_GetItem(object, i));
        if (!item) {
            result.clear();
            return result;
        }
        size_t index = static_cast<size_t>(i);
        if (is_array_with_dimensions(item.get())) {
            PyErr_Format(PyExc_RuntimeError, "Cannot convert array '%s[%zu]' to complex number.",
                         name, index);
            result.clear();
            return result;
        }
        // A real item is accepted with a zero imaginary part (1 gives (1, 0)). As with floats,
        // failure shows as real == -1.0 with an error pending.
        Py_complex value = PyComplex_AsCComplex(item.get());
        if (value.real == -1.0 && PyErr_Occurred()) {
            PyErr_Format(PyExc_RuntimeError, "Error parsing item '%s[%zu]'.", name, index);
            result.clear();
            return result;
        }
        result.emplace_back(value.real, value.imag);
    }
    return result;
}

std::vector<double> parse_permittivity(PyObject* medium, const std::vector<double>& frequencies) {
    // An absent medium means vacuum: 1.0 for every frequency.
    if (!medium || medium == Py_None) return std::vector<double>(frequencies.size(), 1.0);
    std::vector<double> values = parse_real_vector(medium, "", false);
    if (!PyErr_Occurred()) {
        // A single value is repeated: medium 4.4 with three frequencies gives {4.4, 4.4, 4.4}.
        if (values.size() == 1) return std::vector<double>(frequencies.size(), values[0]);
        // A sequence must match the frequencies one for one; any other length is an error rather
        // than a truncation.
        if (values.size() == frequencies.size()) return values;
        PyErr_SetString(PyExc_RuntimeError,
                        "Arguments 'frequency' and 'medium' must have the same size.");
        return {};
    }
    // Any failure to read the medium as numbers is taken to mean it is an object, so the error is
    // cleared before trying `eps_comp`.
    PyErr_Clear();
    PyRef eps_comp(PyObject_GetAttrString(medium, "eps_comp"));
    if (!eps_comp) {
        PyErr_SetString(PyExc_TypeError,
                        "Unable to get 'eps_comp' from medium object. Argument 'medium' must be a "
                        "float, float sequence, or a Fathom medium.");
        return {};
    }
    values.clear();
    values.reserve(frequencies.size());
    for (double frequency : frequencies) {
        // The format "iid" passes two ints (0, 0) and the frequency as a float. If the call
        // raises, that error is returned unchanged.
        PyRef epsilon(PyObject_CallFunction(eps_comp.get(), "iid", 0, 0, frequency));
        if (!epsilon) return {};
        // Reading `.real` works for both complex and real results, since Python floats also have a
        // `real` attribute.
        PyRef real(PyObject_GetAttrString(epsilon.get(), "real"));
        if (!real) {
            PyErr_SetString(PyExc_AttributeError, "Unable to get 'real' part of epsilon component.");
            return {};
        }
        double value = PyFloat_AsDouble(real.get());
        if (value == -1.0 && PyErr_Occurred()) {
            PyErr_SetString(PyExc_RuntimeError,
                            "Unable to convert real part of epsilon component to float.");
            return {};
        }
        values.push_back(value);
    }
    return values;
}

namespace {

int64_t scaled_coordinate(double value, double scale) {
    const double scaled = value * scale;
    // The range check comes before rounding because llround has no defined result for NaN,
    // infinities or values beyond the range of long long.
    if (!ostra::fits_coordinate_range(scaled)) {
        refuse_coordinates();
        return 0;
    }
    // Rounds halves away from zero: a scaled 1.5 gives 2 and -1.5 gives -2.
    return static_cast<int64_t>(std::llround(scaled));
}

}  // namespace

void refuse_coordinates() {
    // An error already pending is kept, so the first failure in a batch is the one reported.
    if (!PyErr_Occurred())
        PyErr_SetString(PyExc_ValueError,
                        "Coordinates must be finite and within the coordinate range.");
}

int64_t to_database_units(double micrometres) {
    return scaled_coordinate(micrometres, ostra::database_units_per_micrometre);
}

int64_t to_clearance(double micrometres, const char* name) {
    // -1 cannot be a valid clearance, so it marks failure; -0.0 passes this test and becomes 0.
    if (micrometres < 0) {
        PyErr_Format(PyExc_ValueError, "Argument '%s' may not be negative.", name);
        return -1;
    }
    const double scaled = micrometres * ostra::database_units_per_micrometre;
    // Written as a negated <= so that NaN, for which every comparison is false, is refused
    // together with +infinity and values above max_clearance.
    if (!(scaled <= static_cast<double>(max_clearance))) {
        PyErr_Format(PyExc_ValueError,
                     "Argument '%s' must be finite and within the coordinate range.", name);
        return -1;
    }
    return static_cast<int64_t>(std::llround(scaled));
}

std::vector<IntegerPair> to_integer_points(const std::vector<DoublePair>& points, double scale) {
    std::vector<IntegerPair> result;
    result.reserve(points.size());
    // A refused coordinate becomes 0 while the loop continues, so the vector is always full
    // length; only PyErr_Occurred() shows the failure.
    for (const DoublePair& p : points)
        result.push_back({scaled_coordinate(p[0], scale), scaled_coordinate(p[1], scale)});
    return result;
}

bool check_finite(double value, const char* name) {
    if (std::isfinite(value)) return true;
    PyErr_Format(PyExc_ValueError, "Argument '%s' must be finite.", name);
    return false;
}

bool parse_layer_number(PyObject* object, uint32_t& result) {
    // PyNumber_Index accepts ints and objects with __index__ and refuses floats with TypeError.
    PyRef integer(PyNumber_Index(object));
    if (!integer) return false;
    unsigned long long value = PyLong_AsUnsignedLongLong(integer.get());
    // A negative value fails here with the interpreter's OverflowError.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    // Only the low 32 bits are kept: 2^32 + 5 gives 5.
    result = static_cast<uint32_t>(value);
    return true;
}

namespace {

// The layer of a name in the technology; false when there is none.
bool find_layer_name(PyObject* object, const ostra::Technology* technology, ostra::Layer& layer) {
    // With no technology, no name can match.
    if (!technology) return false;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(object, &size);
    if (!text) {
        // A string that cannot be encoded as UTF-8 is treated as an unknown name, with its error
        // cleared.
        PyErr_Clear();
        return false;
    }
    auto found = technology->layers.find(std::string(text, static_cast<size_t>(size)));
    // An entry whose value is null counts as absent.
    if (found == technology->layers.end() || !found->second) return false;
    layer = found->second->layer;
    return true;
}

bool is_pair_sequence(PyObject* object) {
    if (!PySequence_Check(object)) return false;
    Py_ssize_t size = PySequence_Size(object);
    // A failed size query is cleared, so an unsized object reads as "not a pair" with no error
    // pending.
    if (size < 0) PyErr_Clear();
    return size == 2;
}

}  // namespace

bool try_parse_layer(PyObject* object, const ostra::Technology* technology, ostra::Layer& layer) {
    if (!object) return false;
    // An unknown name returns false without an exception.
    if (PyUnicode_Check(object)) return find_layer_name(object, technology, layer);
    if (!is_pair_sequence(object)) return false;
    uint32_t numbers[2] = {0, 0};
    for (Py_ssize_t i = 0; i < 2; ++i) {
        PyRef item(PySequence_GetItem(object, i));
        // A bad number leaves the conversion error pending, which is what separates it from the
        // plain false returned for other shapes.
        if (!item || !parse_layer_number(item.get(), numbers[i])) return false;
    }
    layer = {numbers[0], numbers[1]};
    return true;
}

ostra::Layer parse_layer(PyObject* object, const ostra::Technology* technology, const char* name,
                         bool required) {
    ostra::Layer layer;
    if (is_none_argument(object, name, required)) return layer;
    if (PyUnicode_Check(object)) {
        // A null technology makes every name fail here with this ValueError.
        if (!find_layer_name(object, technology, layer)) {
            PyErr_SetString(PyExc_ValueError, "Layer name not found in technology.");
        }
        return layer;
    }
    if (is_pair_sequence(object)) {
        uint32_t numbers[2] = {0, 0};
        for (size_t i = 0; i < 2; ++i) {
            PyRef item(PySequence_GetItem(object, static_cast<Py_ssize_t>(i)));
            if (!item || !parse_layer_number(item.get(), numbers[i])) {
                // Replaces the integer conversion's TypeError or OverflowError with one that names
                // the argument and index.
                PyErr_Format(PyExc_RuntimeError, "Error converting '%s[%zu]' to positive integer.",
                             name, i);
                return ostra::Layer();
            }
        }
        return {numbers[0], numbers[1]};
    }
    PyErr_Format(PyExc_TypeError,
                 "'%s' must be a sequence of 2 non-negative integers or layer name.", name);
    return layer;
}

std::set<ostra::Layer> parse_layer_set(PyObject* object, const ostra::Technology* technology,
                                       const char* name, bool required) {
    std::set<ostra::Layer> layers;
    if (is_none_argument(object, name, required)) return layers;
    // Any iterable is accepted, including generators, which this consumes.
    PyRef iterator(PyObject_GetIter(object));
    if (!iterator) {
        PyErr_Format(PyExc_TypeError, "Argument '%s' must be an iterable of layers.", name);
        return layers;
    }
    // PyIter_Next returns null both at the end and on error; the check after the loop tells the
    // two apart.
    while (PyRef item{PyIter_Next(iterator.get())}) {
        ostra::Layer layer = parse_layer(item.get(), technology, name, true);
        // The first bad layer discards the whole set.
        if (PyErr_Occurred()) return {};
        // The set orders the layers and collapses duplicates, so [(1, 0), (1, 0)] gives one layer.
        layers.insert(layer);
    }
    if (PyErr_Occurred()) return {};
    return layers;
}

bool parse_straight_index(PyObject* object, ostra::StraightIndex& index) {
    double x, y;
    // Numbers are checked before tuples, so a number gives x = y.
    if (PyNumber_Check(object)) {
        x = y = PyFloat_AsDouble(object);
        if (x == -1.0 && PyErr_Occurred()) return false;
    } else if (PyTuple_Check(object) && PyTuple_GET_SIZE(object) == 2) {
        if (!PyArg_ParseTuple(object, "dd", &x, &y)) return false;
    } else {
        PyErr_SetString(PyExc_TypeError,
                        "A straight index must be a number or a pair of numbers (x, y).");
        return false;
    }
    // The negated comparisons refuse NaN; +infinity passes > 0, so isfinite is still needed.
    if (!(x > 0) || !(y > 0) || !std::isfinite(x) || !std::isfinite(y)) {
        PyErr_SetString(PyExc_ValueError, "A straight index must be positive and finite.");
        return false;
    }
    // `index` is written only after every check passes, so on failure it keeps its previous value.
    index.x = x;
    index.y = y;
    return true;
}

}  // namespace veltrane
