// The Python type `TimeSeries` and the time-step loop `run_time_steps`.

#include "python/time_series_object.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "circuit/time_domain_model.hpp"
#include "python/converters.hpp"
#include "python/method_cast.hpp"
#include "python/model_runs.hpp"
#include "python/numpy_api.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

using Complex = std::complex<double>;

// Strict UTF-8 decoding: invalid bytes give null with a Python error set, which every caller
// checks.
PyObject* text_to_str(const std::string& text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
}

// `values` must be a dict from str to sequences of complex values. `time_step` must be finite, but
// zero or negative values are not refused here; `time_index` defaults to 0.
int time_series_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"values", "time_step", "time_index", nullptr};
    PyObject* values = nullptr;
    double time_step = 0.0;
    long long time_index = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Od|L:TimeSeries", const_cast<char**>(keywords),
                                     &values, &time_step, &time_index))
        return -1;
    if (!std::isfinite(time_step)) {
        PyErr_SetString(PyExc_ValueError, "Argument 'time_step' must be finite.");
        return -1;
    }
    if (!PyDict_Check(values)) {
        PyErr_SetString(PyExc_TypeError,
                        "'values' must be a dictionary mapping port names to sequences of values.");
        return -1;
    }
    std::unordered_map<std::string, std::vector<Complex>> samples;
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    while (PyDict_Next(values, &position, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            PyErr_SetString(PyExc_TypeError, "Keys in 'values' must be strings.");
            return -1;
        }
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(key, &size);
        if (!text) return -1;
        std::string name(text, static_cast<size_t>(size));
        std::string label = "values['" + name + "']";
        // The label names the offending entry in messages, e.g. "values['P0@0']". Failure is
        // signalled through the Python error indicator rather than the returned vector, since an
        // empty vector can be a valid result.
        std::vector<Complex> row = parse_complex_sequence(value, label.c_str(), true);
        if (PyErr_Occurred()) return -1;
        samples[name] = std::move(row);
    }
    std::shared_ptr<ostra::TimeSeries> series;
    if (!call_core([&] {
            // Note the argument order: the core constructor takes the sample map, then
            // `time_index`, then `time_step`, unlike the Python signature.
            series = std::make_shared<ostra::TimeSeries>(samples, time_index, time_step);
        }))
        return -1;
    set_core<TimeSeriesObject>(self, std::move(series));
    return 0;
}

PyObject* time_series_copy(PyObject* self, PyObject*) {
    auto* series = core_of<TimeSeriesObject>(self);
    if (!series) return nullptr;
    std::shared_ptr<ostra::TimeSeries> copy;
    // The whole core series is copied, so the copy and the original change independently.
    if (!call_core([&] { copy = std::make_shared<ostra::TimeSeries>(*series); })) return nullptr;
    return time_series_to_python(copy);
}

// Registered as METH_O: the memo argument arrives as the second parameter and is ignored; `copy`
// already shares nothing with the original core.
PyObject* time_series_deepcopy(PyObject* self, PyObject*) { return time_series_copy(self, nullptr); }

// Builds a fresh 1-D complex128 array with one entry per sample of key `k`, filled one sample at a
// time through `at`; an empty series gives a length-0 array.
PyObject* row_to_array(const ostra::TimeSeries& series, size_t k) {
    const size_t length = series.length();
    npy_intp dims[1] = {static_cast<npy_intp>(length)};
    PyObject* array = PyArray_SimpleNew(1, dims, NPY_COMPLEX128);
    if (!array) return array_creation_error();
    auto* data = static_cast<Complex*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
    for (size_t n = 0; n < length; ++n) data[n] = series.at(k, n);
    return array;
}

PyObject* get_raw_data(PyObject* self, void*) {
    auto* series = core_of<TimeSeriesObject>(self);
    if (!series) return nullptr;
    PyRef keys(PyList_New(static_cast<Py_ssize_t>(series->keys.size())));
    if (!keys) return nullptr;
    for (size_t k = 0; k < series->keys.size(); ++k) {
        PyObject* key = text_to_str(series->keys[k]);
        if (!key) return nullptr;
        PyList_SET_ITEM(keys.get(), static_cast<Py_ssize_t>(k), key);
    }
    // `values` is copied flat into a C-ordered array of shape (length, key count), so entry [n, k]
    // receives `values[n * keys + k]`. With 2 keys and 3 samples, `values[5]` lands at [2, 1]. The
    // copy assumes `values` holds exactly length times key-count elements.
    npy_intp dims[2] = {static_cast<npy_intp>(series->length()),
                        static_cast<npy_intp>(series->keys.size())};
    PyRef array(PyArray_SimpleNew(2, dims, NPY_COMPLEX128));
    if (!array) return array_creation_error();
    std::copy(series->values.begin(), series->values.end(),
              static_cast<Complex*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get()))));
    // `PyTuple_Pack` takes its own references, and the `PyRef`s drop theirs on return.
    return PyTuple_Pack(2, keys.get(), array.get());
}

// A new array is built for each key on every access, so changing the returned arrays does not
// change the series.
PyObject* get_values(PyObject* self, void*) {
    auto* series = core_of<TimeSeriesObject>(self);
    if (!series) return nullptr;
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (size_t k = 0; k < series->keys.size(); ++k) {
        PyRef key(text_to_str(series->keys[k]));
        // If the key cannot be decoded, the row is not built and the shared null check below
        // returns with the decode error pending.
        PyRef row(key ? row_to_array(*series, k) : nullptr);
        if (!row || PyDict_SetItem(dict.get(), key.get(), row.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* get_time_step(PyObject* self, void*) {
    auto* series = core_of<TimeSeriesObject>(self);
    return series ? PyFloat_FromDouble(series->time_step) : nullptr;
}

PyObject* get_time_index(PyObject* self, void*) {
    auto* series = core_of<TimeSeriesObject>(self);
    return series ? PyLong_FromLongLong(series->time_index) : nullptr;
}

// Any int that fits in a long long is accepted. Changing it moves the series on the global grid,
// which shifts both `times` and the integer indices accepted by `series[i]`.
int set_time_index(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("time_index");
    auto* series = core_of<TimeSeriesObject>(self);
    if (!series) return -1;
    long long index = PyLong_AsLongLong(value);
    if (index == -1 && PyErr_Occurred()) return -1;
    series->time_index = index;
    return 0;
}

PyObject* get_times(PyObject* self, void*) {
    auto* series = core_of<TimeSeriesObject>(self);
    if (!series) return nullptr;
    // Each time is (time_index + n) * time_step; with time_index 10 and time_step 0.5, the times
    // are 5.0, 5.5, 6.0 and so on.
    std::vector<double> times(series->length());
    for (size_t n = 0; n < times.size(); ++n)
        times[n] = static_cast<double>(series->time_index + static_cast<int64_t>(n)) *
                   series->time_step;
    return vector_to_array(times);
}

// -1 is the error value for `mp_length` and is returned only when there is no core.
Py_ssize_t time_series_length(PyObject* self) {
    auto* series = core_of<TimeSeriesObject>(self);
    return series ? static_cast<Py_ssize_t>(series->length()) : -1;
}

// A str key returns that key's samples as an array; an unknown key raises TypeError. Any other key
// is an index on the global grid, and the result is a dict from key to that sample's complex
// value.
PyObject* time_series_subscript(PyObject* self, PyObject* key) {
    auto* series = core_of<TimeSeriesObject>(self);
    if (!series) return nullptr;
    if (PyUnicode_Check(key)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(key, &size);
        if (!text) return nullptr;
        const size_t k = series->key_index(std::string(text, static_cast<size_t>(size)));
        if (k == series->keys.size()) {
            PyErr_SetString(PyExc_TypeError, "Key not found in TimeSeries.");
            return nullptr;
        }
        return row_to_array(*series, k);
    }
    // `PyLong_AsLongLong` also accepts objects with `__index__`. Any failure, overflow included,
    // is replaced by a TypeError.
    long long index = PyLong_AsLongLong(key);
    if (index == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "TimeSeries keys must be strings or integers.");
        return nullptr;
    }
    const long long length = static_cast<long long>(series->length());
    // Indices are global: with time_index 100 and 50 samples, `series[100]` is the first sample,
    // `series[149]` the last, and `series[99]` raises IndexError.
    const long long n = index - series->time_index;
    if (n < 0 || n >= length) {
        PyErr_Format(PyExc_IndexError,
                     "TimeSeries index out of range (index >= %lld and index < %lld).",
                     static_cast<long long>(series->time_index),
                     static_cast<long long>(series->time_index) + length);
        return nullptr;
    }
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (size_t k = 0; k < series->keys.size(); ++k) {
        const Complex v = series->at(k, static_cast<size_t>(n));
        PyRef name(text_to_str(series->keys[k]));
        PyRef value(name ? PyComplex_FromDoubles(v.real(), v.imag()) : nullptr);
        if (!value || PyDict_SetItem(dict.get(), name.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

// True only for an int equal to 0; `False` qualifies because bool is an int subclass. An int too
// large for a long long sets `overflow`, yielding false with no error left set.
bool is_zero_int(PyObject* object) {
    if (!PyLong_Check(object)) return false;
    int overflow = 0;
    return PyLong_AsLongLongAndOverflow(object, &overflow) == 0 && overflow == 0;
}

// Adding the int 0 on either side returns the other operand itself, not a copy; this lets
// `sum(list_of_series)` start from its default 0. Otherwise both operands must be TimeSeries, and
// the core concatenates them.
PyObject* time_series_add(PyObject* a, PyObject* b) {
    if (is_zero_int(b)) return Py_NewRef(a);
    if (is_zero_int(a)) return Py_NewRef(b);
    if (!PyObject_TypeCheck(a, &time_series_type) || !PyObject_TypeCheck(b, &time_series_type)) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Operation can only be performed between TimeSeries objects.");
        return nullptr;
    }
    auto* first = core_of<TimeSeriesObject>(a);
    if (!first) return nullptr;
    auto* second = core_of<TimeSeriesObject>(b);
    if (!second) return nullptr;
    ostra::ErrorHandler error;
    std::shared_ptr<ostra::TimeSeries> result;
    if (!call_core([&] { result = ostra::TimeSeries::concatenate(*first, *second, error); }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return time_series_to_python(result);
}

PyObject* time_series_richcompare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &time_series_type))
        Py_RETURN_NOTIMPLEMENTED;
    auto* a = core_of<TimeSeriesObject>(self);
    if (!a) return nullptr;
    auto* b = core_of<TimeSeriesObject>(other);
    if (!b) return nullptr;
    return PyBool_FromLong(ostra::time_series_equal(*a, *b) == (op == Py_EQ));
}

PyMethodDef time_series_methods[] = {
    {"copy", method_cast<time_series_copy>(), METH_NOARGS,
     "copy($self)\n--\n\nCreate a copy of this time_series.\n\nReturns:\n    TimeSeries: The copy."},
    {"__copy__", method_cast<time_series_copy>(), METH_NOARGS, nullptr},
    {"__deepcopy__", method_cast<time_series_deepcopy>(), METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Among the data attributes, only `time_index` is writable; keys, values and the time step are
// fixed once constructed.
PyGetSetDef time_series_getset[] = {
    {"properties", get_properties<TimeSeriesObject>, set_properties<TimeSeriesObject>,
     "Properties: Object properties.", nullptr},
    {"_id", get_id<TimeSeriesObject>, set_id<TimeSeriesObject>, "Internal object ID.", nullptr},
    {"_raw_data", get_raw_data, nullptr,
     "tuple[list[str], ndarray]: Values as a matrix (read only).", nullptr},
    {"values", get_values, nullptr, "dict[str, ndarray]: Values in the time series (read only).",
     nullptr},
    {"time_step", get_time_step, nullptr, "float: Time step dt in the time series (read only).",
     nullptr},
    {"time_index", get_time_index, set_time_index, "int: Starting index in the time series.",
     nullptr},
    {"times", get_times, nullptr, "ndarray: Times in the time series (read only).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// No `mp_ass_subscript`, so item assignment on a TimeSeries raises.
PyMappingMethods time_series_mapping = {
    guarded<time_series_length>,     /* mp_length */
    guarded<time_series_subscript>,  /* mp_subscript */
    nullptr,                /* mp_ass_subscript */
};

// Only `nb_add` is set; entries are positional, so their order must follow the `PyNumberMethods`
// declaration.
PyNumberMethods time_series_number = {
    guarded<time_series_add>,  /* nb_add */
    nullptr, /* nb_subtract */
    nullptr, /* nb_multiply */
    nullptr, /* nb_remainder */
    nullptr, /* nb_divmod */
    nullptr, /* nb_power */
    nullptr, /* nb_negative */
    nullptr, /* nb_positive */
    nullptr, /* nb_absolute */
    nullptr, /* nb_bool */
    nullptr, /* nb_invert */
    nullptr, /* nb_lshift */
    nullptr, /* nb_rshift */
    nullptr, /* nb_and */
    nullptr, /* nb_xor */
    nullptr, /* nb_or */
    nullptr, /* nb_int */
    nullptr, /* nb_reserved */
    nullptr, /* nb_float */
    nullptr, /* nb_inplace_add */
    nullptr, /* nb_inplace_subtract */
    nullptr, /* nb_inplace_multiply */
    nullptr, /* nb_inplace_remainder */
    nullptr, /* nb_inplace_power */
    nullptr, /* nb_inplace_lshift */
    nullptr, /* nb_inplace_rshift */
    nullptr, /* nb_inplace_and */
    nullptr, /* nb_inplace_xor */
    nullptr, /* nb_inplace_or */
    nullptr, /* nb_floor_divide */
    nullptr, /* nb_true_divide */
    nullptr, /* nb_inplace_floor_divide */
    nullptr, /* nb_inplace_true_divide */
    nullptr, /* nb_index */
    nullptr, /* nb_matrix_multiply */
    nullptr, /* nb_inplace_matrix_multiply */
};

PyDoc_STRVAR(time_series_doc,
             "TimeSeries(values, time_step, time_index=0)\n--\n\n"
             "Sampled complex signals on a common time grid.\n\n"
             "Args:\n"
             "    values (dict[str, Sequence[complex]]): Samples per key (port mode such as "
             "'P0@0' or terminal name); shorter sequences are padded with zeros.\n"
             "    time_step (float): Time between samples in seconds.\n"
             "    time_index (int): Index of the first sample on the global time grid.");

// Keys of the stepper in order, and for each the position of that key in the series (-1 when
// the series lacks it).
bool resolve_keys(PyObject* stepper, const ostra::TimeSeries& series,
                  std::vector<std::string>& names, std::vector<int64_t>& source) {
    // Keys are read through the Python attribute, so any stepper that exposes a tuple of str as
    // `keys` works. `names` is appended to and must arrive empty. If a name repeats in the tuple,
    // `positions` keeps its last index, and the earlier slot keeps source -1.
    PyRef keys(PyObject_GetAttrString(stepper, "keys"));
    if (!keys) return false;
    if (!PyTuple_Check(keys.get())) {
        PyErr_SetString(PyExc_TypeError, "'keys' must return a tuple.");
        return false;
    }
    std::unordered_map<std::string, size_t> positions;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(keys.get()); ++i) {
        PyObject* key = PyTuple_GET_ITEM(keys.get(), i);
        if (!PyUnicode_Check(key)) {
            PyErr_SetString(PyExc_TypeError, "Keys must be strings.");
            return false;
        }
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(key, &size);
        if (!text) return false;
        names.emplace_back(text, static_cast<size_t>(size));
        positions[names.back()] = names.size() - 1;
    }
    // -1 marks a stepper key the series lacks, which then gets zero input. Series keys the stepper
    // lacks are gathered: series keys a, b, c against stepper keys ("b",) give the warning "[a,
    // c]".
    source.assign(names.size(), -1);
    std::string ignored;
    for (size_t j = 0; j < series.keys.size(); ++j) {
        auto found = positions.find(series.keys[j]);
        if (found != positions.end()) {
            source[found->second] = static_cast<int64_t>(j);
        } else {
            ignored += (ignored.empty() ? "" : ", ") + series.keys[j];
        }
    }
    if (!ignored.empty()) {
        std::string message = "Input keys not in 'keys' are being ignored: [" + ignored + "]";
        // A warnings filter can turn the warning into an exception, in which case `PyErr_WarnEx`
        // returns a negative value and the run stops.
        if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) < 0) return false;
    }
    return true;
}

// One `step_single(inputs, outputs, time_index, True, shutdown)` call; a returned array is
// warned about once.
bool call_step_single(PyObject* step_single, PyObject* inputs, PyObject* outputs,
                      int64_t time_index, bool shutdown, bool& warned) {
    // The argument array holds borrowed references that outlive the call. `update_state` is always
    // True here. `warned` is shared by the caller across the whole run, so an array returned on
    // every step is reported only once.
    PyRef index(PyLong_FromLongLong(time_index));
    if (!index) return false;
    PyObject* args[] = {inputs, outputs, index.get(), Py_True, shutdown ? Py_True : Py_False};
    PyRef result(PyObject_Vectorcall(step_single, args, 5, nullptr));
    if (!result) return false;
    if (result.get() != Py_None && !warned && PyArray_Check(result.get())) {
        warned = true;
        if (PyErr_WarnEx(PyExc_RuntimeWarning,
                         "'step_single' returned an array, but return values are ignored. The "
                         "'step_single' method must write results directly into the provided "
                         "'outputs' array (in-place modification) and should not return "
                         "anything. Use 'np.copyto(outputs, result)' to copy data into the "
                         "outputs array.",
                         1) < 0)
            return false;
    }
    return true;
}

}  // namespace

PyObject* time_series_to_python(const std::shared_ptr<ostra::TimeSeries>& series) {
    return core_to_python<TimeSeriesObject>(&time_series_type, series);
}

// With None, builds a key-less series of `steps` zero samples starting at index 0; zero steps
// gives an empty series. For a TimeSeries, `steps` and `time_step` are ignored and the object's
// core is shared, not copied. Anything else raises TypeError with the caller's text.
bool step_input_series(PyObject* inputs, long long steps, double time_step,
                       const char* not_a_series, std::shared_ptr<ostra::TimeSeries>& series) {
    if (inputs == Py_None) {
        if (steps < 0) {
            PyErr_SetString(PyExc_ValueError, "The number of time steps cannot be negative.");
            return false;
        }
        if (time_step <= 0.0) {
            PyErr_SetString(PyExc_ValueError, "The duration of the time step must be positive.");
            return false;
        }
        return call_core([&] {
            series = std::make_shared<ostra::TimeSeries>(std::vector<std::string>(),
                                                         static_cast<size_t>(steps), 0, time_step);
        });
    }
    if (PyObject_TypeCheck(inputs, &time_series_type)) {
        series = reinterpret_cast<TimeSeriesObject*>(inputs)->core;
        // A TimeSeries created without running `__init__` has a null core.
        if (!series) {
            raise_uninitialized(inputs);
            return false;
        }
        return true;
    }
    PyErr_SetString(PyExc_TypeError, not_a_series);
    return false;
}

// Reads the stepper's key order, then, for each sample, fills the shared input array from the
// series, clears the outputs, and runs one step. The step goes through `direct` when it is
// non-null and through the stepper's Python `step_single` otherwise. Each step's outputs are
// stored by key, and a new series is returned with the input's time_index and time_step.
PyObject* run_time_steps(PyObject* stepper, const ostra::TimeSeries& series, bool show_progress,
                         ostra::TimeDomainModel* direct) {
    if (show_progress) write_progress("Starting\u2026\r");
    std::vector<std::string> names;
    std::vector<int64_t> source;
    if (!resolve_keys(stepper, series, names, source)) return nullptr;
    const size_t n = names.size();
    npy_intp dims[1] = {static_cast<npy_intp>(n)};
    // The two scratch arrays are allocated once and reused for every step; a Python `step_single`
    // must write into `outputs` in place, because its return value is discarded.
    PyRef inputs(PyArray_ZEROS(1, dims, NPY_COMPLEX128, 0));
    if (!inputs) return nullptr;
    PyRef outputs(PyArray_ZEROS(1, dims, NPY_COMPLEX128, 0));
    if (!outputs) return nullptr;
    auto* in = static_cast<Complex*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(inputs.get())));
    auto* out =
        static_cast<Complex*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(outputs.get())));
    // Looked up once before the loop, and even when `direct` is set, so the stepper must expose
    // `step_single` in both cases.
    PyRef step_single(PyObject_GetAttrString(stepper, "step_single"));
    if (!step_single) return nullptr;
    const size_t total = series.length();
    std::unordered_map<std::string, std::vector<Complex>> collected;
    // `columns` holds pointers into the `collected` vectors; they stay valid because nothing is
    // inserted into the map after this. A repeated name maps two columns onto one vector, and the
    // later key's output wins.
    for (const std::string& name : names) collected[name].assign(total, Complex());
    std::vector<Complex*> columns(n);
    for (size_t j = 0; j < n; ++j) columns[j] = collected[names[j]].data();
    using Clock = std::chrono::steady_clock;
    Clock::time_point next_progress = Clock::now();
    bool warned = false;
    for (size_t i = 0; i < total; ++i) {
        // Progress is printed at most every 500 ms; the first iteration always prints, because
        // `next_progress` starts at the current time.
        if (show_progress && Clock::now() >= next_progress) {
            std::printf("Progress: %zu/%zu\r", i, total);
            std::fflush(stdout);
            next_progress = Clock::now() + std::chrono::milliseconds(500);
        }
        for (size_t j = 0; j < n; ++j)
            in[j] = source[j] < 0 ? Complex() : series.at(static_cast<size_t>(source[j]), i);
        // Outputs are cleared before each step, so a stepper that writes only some entries does
        // not leak values from the previous step.
        std::fill(out, out + n, Complex());
        // A Python stepper gets the global index series.time_index + i, and shutdown is true only
        // on the last sample: with time_index 10 and 3 samples, the indices are 10, 11 and 12,
        // with shutdown on 12.
        if (direct) {
            ostra::ErrorHandler error;
            direct->step(in, out, true, error);
            if (status_to_python_error(error)) return nullptr;
        } else if (!call_step_single(step_single.get(), inputs.get(), outputs.get(),
                                     series.time_index + static_cast<int64_t>(i), i + 1 == total,
                                     warned)) {
            return nullptr;
        }
        // Sample i of each key's column receives that step's output.
        for (size_t j = 0; j < n; ++j) columns[j][i] = out[j];
    }
    std::shared_ptr<ostra::TimeSeries> result;
    // The output series is keyed by the stepper's names and keeps the input's time_index and
    // time_step, one sample per input sample.
    if (!call_core([&] {
            result = std::make_shared<ostra::TimeSeries>(collected, series.time_index,
                                                         series.time_step);
        }))
        return nullptr;
    PyRef object(time_series_to_python(result));
    if (!object) return nullptr;
    // The final line ends with a newline rather than "\r" and is printed only after the result
    // object exists.
    if (show_progress) {
        std::printf("Progress: %zu/%zu\n", total, total);
        std::fflush(stdout);
    }
    return object.release();
}

// Besides the usual slots, this type fills in the number table (for `+`) and the mapping table
// (for `len` and `[]`).
PyTypeObject time_series_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.TimeSeries",                   /* tp_name */
    sizeof(TimeSeriesObject),                /* tp_basicsize */
    0,                                       /* tp_itemsize */
    core_object_dealloc<TimeSeriesObject>,   /* tp_dealloc */
    0,                                       /* tp_vectorcall_offset */
    nullptr,                                 /* tp_getattr */
    nullptr,                                 /* tp_setattr */
    nullptr,                                 /* tp_as_async */
    guarded<core_object_repr<TimeSeriesObject>>,      /* tp_repr */
    &time_series_number,                     /* tp_as_number */
    nullptr,                                 /* tp_as_sequence */
    &time_series_mapping,                    /* tp_as_mapping */
    nullptr,                                 /* tp_hash */
    nullptr,                                 /* tp_call */
    guarded<core_object_str<TimeSeriesObject>>,       /* tp_str */
    nullptr,                                 /* tp_getattro */
    nullptr,                                 /* tp_setattro */
    nullptr,                                 /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                      /* tp_flags */
    time_series_doc,                         /* tp_doc */
    nullptr,                                 /* tp_traverse */
    nullptr,                                 /* tp_clear */
    guarded<time_series_richcompare>,                 /* tp_richcompare */
    0,                                       /* tp_weaklistoffset */
    nullptr,                                 /* tp_iter */
    nullptr,                                 /* tp_iternext */
    time_series_methods,                     /* tp_methods */
    nullptr,                                 /* tp_members */
    time_series_getset,                      /* tp_getset */
    nullptr,                                 /* tp_base */
    nullptr,                                 /* tp_dict */
    nullptr,                                 /* tp_descr_get */
    nullptr,                                 /* tp_descr_set */
    0,                                       /* tp_dictoffset */
    guarded<time_series_init>,                        /* tp_init */
    nullptr,                                 /* tp_alloc */
    PyType_GenericNew,                       /* tp_new */
    nullptr,                                 /* tp_free */
    nullptr,                                 /* tp_is_gc */
    nullptr,                                 /* tp_bases */
    nullptr,                                 /* tp_mro */
    nullptr,                                 /* tp_cache */
    nullptr,                                 /* tp_subclasses */
    nullptr,                                 /* tp_weaklist */
    nullptr,                                 /* tp_del */
    0,                                       /* tp_version_tag */
    nullptr,                                 /* tp_finalize */
    nullptr,                                 /* tp_vectorcall */
    0,                                       /* tp_watched */
#if PY_VERSION_HEX >= 0x030D0000
    0,                                       /* tp_versions_used */
#endif
};

}  // namespace veltrane
