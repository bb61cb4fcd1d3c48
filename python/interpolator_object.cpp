/*
 * Exposes a core ostra::Interpolator to Python as veltrane.Interpolator, with evaluation delegated
 * to a scipy.interpolate object. Initialisation parses x into a d × n sample matrix, y into real
 * or complex value series, and the parameter names. It then widens or sorts one-parameter samples,
 * builds the scipy object into the record's scipy field, and only then stores the core
 * interpolator. Calling the object converts the query to a numpy array and runs the scipy object.
 * It checks the answer has shape (count, m) and maps its real columns back to one value per
 * series. The scipy field must match the core data: the call path rebuilds it from the core when
 * it is null, and interpolator_to_python builds one for each new wrapper.
 */
#include "python/interpolator_object.hpp"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

#include "core/deep_copy_memo.hpp"
#include "python/converters.hpp"
#include "python/method_cast.hpp"
#include "python/numpy_api.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"

namespace veltrane {

namespace {

using ostra::InterpolationCoords;
using ostra::InterpolationExtrapolation;
using ostra::InterpolationMethod;

// ------------------------------------------------------------------ names

template <class Enum>
bool parse_name(const char* text, std::initializer_list<std::pair<const char*, Enum>> table,
                Enum& result) {
    // A linear scan with exact, case-sensitive comparison. On no match, result is left untouched
    // and the caller raises its own error.
    for (const auto& [name, value] : table) {
        if (std::strcmp(text, name) == 0) {
            result = value;
            return true;
        }
    }
    return false;
}

// ------------------------------------------------------------------ samples and values

// The samples of `x` as a d × n matrix (column j holds sample j).
bool parse_samples(PyObject* x, Eigen::MatrixXd& samples) {
    // A flat sequence of numbers means one parameter and gives a 1 × n matrix. If that parse
    // fails, the error is cleared and x is read as one sequence per sample.
    std::vector<double> flat = parse_real_sequence(x, "x", true);
    if (!PyErr_Occurred()) {
        if (flat.empty()) {
            PyErr_SetString(PyExc_RuntimeError, "Independent variable 'x' cannot be empty.");
            return false;
        }
        // Assigning the Map copies the numbers into samples, so the matrix stays valid after flat
        // is destroyed.
        samples = Eigen::Map<Eigen::MatrixXd>(flat.data(), 1, static_cast<Eigen::Index>(flat.size()));
        return true;
    }
    PyErr_Clear();
    if (!PySequence_Check(x)) {
        PyErr_SetString(PyExc_TypeError, "'x' must be a sequence.");
        return false;
    }
    Py_ssize_t n = PySequence_Size(x);
    // A negative size means PySequence_Size failed and has already set an error.
    if (n < 0) return false;
    if (n < 1) {
        PyErr_SetString(PyExc_RuntimeError, "Independent variable 'x' must have at least 1 sample.");
        return false;
    }
    size_t d = 0;
    for (Py_ssize_t j = 0; j < n; ++j) {
        PyRef item(PySequence_GetItem(x, j));
        if (!item) return false;
        std::vector<double> sample = parse_real_sequence(item.get(), "x[i]", true);
        if (PyErr_Occurred()) return false;
        // The first sample fixes the dimension, and every later sample must match it. For example,
        // [[0, 1], [2, 3], [4, 5]] gives d = 2 and a 2 × 3 matrix whose column j is sample j.
        if (j == 0) {
            d = sample.size();
            if (d == 0) {
                PyErr_SetString(PyExc_RuntimeError,
                                "Independent variable 'x' must have at least 1 dimension.");
                return false;
            }
            samples.resize(static_cast<Eigen::Index>(d), n);
        } else if (sample.size() != d) {
            PyErr_SetString(PyExc_RuntimeError, "All samples in 'x' must have the same dimension.");
            return false;
        }
        for (size_t i = 0; i < d; ++i) samples(static_cast<Eigen::Index>(i), j) = sample[i];
    }
    return true;
}

// One value sequence: real numbers, else complex numbers.
bool parse_y_values(PyObject* object, ostra::InterpolatorSeries& series) {
    // Real parsing is tried first, so real input keeps is_real set. Real values are still stored
    // as complex numbers with a zero imaginary part.
    std::vector<double> real = parse_real_sequence(object, "y", true);
    if (!PyErr_Occurred()) {
        series.values.assign(real.begin(), real.end());
        series.is_real = true;
        return true;
    }
    PyErr_Clear();
    series.values = parse_complex_sequence(object, "y", true);
    series.is_real = false;
    return !PyErr_Occurred();
}

// Tries y as one series first. That form sets scalar_value, which later makes calls and the y
// getter return one array instead of one per series.
bool parse_values(PyObject* y, size_t n, std::vector<ostra::InterpolatorSeries>& values,
                  bool& scalar_value) {
    ostra::InterpolatorSeries series;
    if (parse_y_values(y, series)) {
        // A single series of the wrong length is an error at once; the nested form is not tried.
        if (series.values.size() != n) {
            PyErr_SetString(PyExc_RuntimeError, "'x' and 'y' must have the same length.");
            return false;
        }
        values.push_back(std::move(series));
        scalar_value = true;
        return true;
    }
    // The nested form is tried only when y could not be read as one real or complex series.
    PyErr_Clear();
    if (!PySequence_Check(y)) {
        PyErr_SetString(PyExc_TypeError, "'y' must be a sequence.");
        return false;
    }
    Py_ssize_t count = PySequence_Size(y);
    if (count < 0) return false;
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyRef item(PySequence_GetItem(y, k));
        // series is reused after being moved from. Each successful parse_y_values call assigns
        // both values and is_real, so nothing carries over between items.
        if (!item || !parse_y_values(item.get(), series)) return false;
        if (series.values.size() != n) {
            PyErr_SetString(PyExc_RuntimeError,
                            "Each 'y' value sequence must have the same size as 'x'.");
            return false;
        }
        values.push_back(std::move(series));
    }
    // Each item of a nested y becomes its own series and must also have n values.
    scalar_value = false;
    return true;
}

// None or an empty sequence clears the names; otherwise exactly d texts.
bool parse_parameter_names(PyObject* object, size_t d, std::vector<std::string>& names) {
    names.clear();
    // object is null when the attribute is deleted, and that is treated like None.
    if (!object || object == Py_None) return true;
    if (!PySequence_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "'parameter_names' must be a sequence or None.");
        return false;
    }
    Py_ssize_t count = PySequence_Size(object);
    if (count < 0) return false;
    // An empty sequence counts as no names and skips the length check against d.
    if (count == 0) return true;
    if (static_cast<size_t>(count) != d) {
        PyErr_Format(PyExc_ValueError,
                     "'parameter_names' length (%zd) must match the number of parameters (%lld).",
                     count, static_cast<long long>(d));
        return false;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyRef item(PySequence_GetItem(object, i));
        if (!item) return false;
        if (!PyUnicode_Check(item.get())) {
            PyErr_SetString(PyExc_TypeError, "All items in 'parameter_names' must be strings.");
            names.clear();
            return false;
        }
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(item.get(), &size);
        if (!text) return false;
        // The explicit size keeps the whole UTF-8 text, including any embedded null characters.
        names.emplace_back(text, static_cast<size_t>(size));
    }
    return true;
}

// A single one-parameter sample becomes three around it; unsorted one-parameter samples are
// sorted (stably), the values following their samples. A single sample of several parameters is
// kept as it is and evaluates as a constant (three samples on a line cannot be triangulated).
void widen_and_sort(Eigen::MatrixXd& samples, std::vector<ostra::InterpolatorSeries>& values) {
    if (samples.rows() != 1) return;
    Eigen::Index n = samples.cols();
    if (n == 1) {
        double v = samples(0, 0);
        double widened[3] = {0.0, 0.5, 1.0};
        // Nonzero values are spread by ±20% and kept ascending. v = 2 gives [1.6, 2, 2.4] and v =
        // -2 gives [-2.4, -2, -1.6]. A value near zero uses [0, 0.5, 1], since scaling it would
        // give three equal samples.
        if (std::fabs(v) >= 1e-16) {
            widened[0] = v < 0 ? 1.2 * v : 0.8 * v;
            widened[1] = v;
            widened[2] = v < 0 ? 0.8 * v : 1.2 * v;
        }
        samples.resize(1, 3);
        for (int k = 0; k < 3; ++k) samples(0, k) = widened[k];
        // Every series repeats its single value three times, so the one-parameter interpolant is
        // constant.
        for (auto& series : values) series.values.assign(3, series.values.front());
        return;
    }
    bool sorted = true;
    // Non-decreasing samples are left as they are; equal neighbours count as sorted.
    for (Eigen::Index j = 1; j < n && sorted; ++j) sorted = samples(0, j - 1) <= samples(0, j);
    if (sorted) return;
    // order[j] is the index of the j-th smallest sample, and stable_sort keeps equal samples in
    // input order. For example, x = [2, 0, 1] gives order [1, 2, 0].
    std::vector<Eigen::Index> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](Eigen::Index a, Eigen::Index b) { return samples(0, a) < samples(0, b); });
    Eigen::MatrixXd reordered(1, n);
    for (Eigen::Index j = 0; j < n; ++j) reordered(0, j) = samples(0, order[j]);
    samples = std::move(reordered);
    for (auto& series : values) {
        std::vector<std::complex<double>> old = std::move(series.values);
        series.values.resize(old.size());
        // The same permutation is applied to every series, so each value stays paired with its
        // sample.
        for (size_t j = 0; j < old.size(); ++j) series.values[j] = old[order[j]];
    }
}

size_t real_column_count(const std::vector<ostra::InterpolatorSeries>& values) {
    // One column per real series and two per complex series. For example, one real and two complex
    // series give 5.
    size_t m = 0;
    for (const auto& series : values) m += series.is_real ? 1 : 2;
    return m;
}

// ------------------------------------------------------------------ scipy

PyObject* make_scipy_interpolator(const Eigen::MatrixXd& samples,
                                  const std::vector<ostra::InterpolatorSeries>& values,
                                  InterpolationMethod method, InterpolationCoords coords) {
    npy_intp d = samples.rows();
    npy_intp n = samples.cols();
    // Only linear interpolation accepts two or more parameters.
    if (method != InterpolationMethod::Linear && d >= 2) {
        PyErr_SetString(PyExc_ValueError,
                        "Multidimensional interpolation is only available with 'linear' method.");
        return nullptr;
    }
    // Sizes are checked again here because the overload below rebuilds from stored core data, not
    // just from freshly parsed input.
    for (const auto& series : values) {
        if (series.values.size() != static_cast<size_t>(n)) {
            PyErr_SetString(PyExc_RuntimeError,
                            "Each 'y' value sequence must have the same size as 'x'.");
            return nullptr;
        }
    }
    npy_intp x_dims[2] = {n, d};
    // For one parameter, x is a 1-D array of length n; otherwise it has shape (n, d).
    PyRef x(PyArray_SimpleNew(d == 1 ? 1 : 2, x_dims, NPY_DOUBLE));
    if (!x) return array_creation_error();
    // The samples are stored sample after sample, which is the row-major (n, d) layout.
    std::copy(samples.data(), samples.data() + samples.size(),
              static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(x.get()))));

    // Row i of y holds every column for sample i. Series fill their columns in order, which is the
    // layout series_value reads back through its column offsets.
    npy_intp m = static_cast<npy_intp>(real_column_count(values));
    npy_intp y_dims[2] = {n, m};
    PyRef y(PyArray_SimpleNew(2, y_dims, NPY_DOUBLE));
    if (!y) return array_creation_error();
    double* data = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(y.get())));
    npy_intp column = 0;
    for (const auto& series : values) {
        if (series.is_real) {
            for (npy_intp i = 0; i < n; ++i) data[i * m + column] = series.values[i].real();
            column += 1;
            continue;
        }
        // For one parameter, each phase step is wrapped into [-π, π] and accumulated. Phases 3.0
        // then -3.0 become 3.0 and 3.283, since -6.0 + 2π ≈ 0.283. With several parameters there
        // is no sample order, so raw atan2 phases are used.
        double previous_phase = 0.0;
        for (npy_intp i = 0; i < n; ++i) {
            std::complex<double> v = series.values[i];
            double first = v.real();
            double second = v.imag();
            if (coords == InterpolationCoords::MagPhase) {
                first = std::hypot(v.real(), v.imag());
                second = std::atan2(v.imag(), v.real());
                if (d == 1 && i > 0) {
                    double step = second - previous_phase;
                    while (step > std::numbers::pi) step -= 2 * std::numbers::pi;
                    while (step < -std::numbers::pi) step += 2 * std::numbers::pi;
                    second = previous_phase + step;
                }
                previous_phase = second;
            }
            data[i * m + column] = first;
            data[i * m + column + 1] = second;
        }
        column += 2;
    }

    PyRef module(PyImport_ImportModule("scipy.interpolate"));
    if (!module) return nullptr;
    const char* class_name = "make_interp_spline";
    PyRef kwargs(PyDict_New());
    if (!kwargs) return nullptr;
    // set takes ownership of value. A null value from a failed creation makes it return false with
    // the error left set.
    auto set = [&kwargs](const char* key, PyObject* value) {
        PyRef owned(value);
        return owned && PyDict_SetItemString(kwargs.get(), key, owned.get()) == 0;
    };
    bool ok = true;
    // A single sample of several parameters cannot be triangulated, so the nearest-neighbour class
    // is used.
    if (d >= 2 && n == 1) {
        class_name = "NearestNDInterpolator";  // a single sample: the constant value
    } else if (method == InterpolationMethod::Linear && d >= 2) {
        class_name = "LinearNDInterpolator";
    } else {
        // The 1-D classes get axis=0 because samples run along the first axis of y. Linear
        // one-parameter data uses make_interp_spline with k=1.
        ok = set("axis", PyLong_FromLong(0));
        switch (method) {
            case InterpolationMethod::Linear:
                ok = ok && set("k", PyLong_FromLong(1));
                break;
            case InterpolationMethod::Barycentric:
                class_name = "BarycentricInterpolator";
                break;
            case InterpolationMethod::CubicSpline:
                class_name = "CubicSpline";
                ok = ok && set("extrapolate", Py_NewRef(Py_True));
                break;
            case InterpolationMethod::Pchip:
                class_name = "PchipInterpolator";
                ok = ok && set("extrapolate", Py_NewRef(Py_True));
                break;
            case InterpolationMethod::Akima:
            case InterpolationMethod::Makima:
                class_name = "Akima1DInterpolator";
                ok = ok &&
                     set("method", PyUnicode_FromString(
                                       method == InterpolationMethod::Akima ? "akima" : "makima")) &&
                     set("extrapolate", Py_NewRef(Py_True));
                break;
        }
    }
    // Any failure while building the keyword dictionary returns here with its error set.
    if (!ok) return nullptr;
    PyRef cls(PyObject_GetAttrString(module.get(), class_name));
    if (!cls) return nullptr;
    // Every class is called as cls(x, y, **kwargs).
    PyRef args(PyTuple_Pack(2, x.get(), y.get()));
    if (!args) return nullptr;
    return PyObject_Call(cls.get(), args.get(), kwargs.get());
}

// Rebuilds the scipy object from data stored in the core interpolator. The call path uses it when
// the field is null, and interpolator_to_python uses it for new wrappers.
PyObject* make_scipy_interpolator(const ostra::Interpolator& interpolator) {
    return make_scipy_interpolator(interpolator.x, interpolator.y, interpolator.method,
                                   interpolator.coords);
}

// ------------------------------------------------------------------ evaluation helpers

bool is_scalar(PyObject* object) {
    // numpy scalars and 0-d arrays count as scalars. Other arrays are decided by their dimension
    // before PyNumber_Check is reached.
    if (PyArray_IsScalar(object, Generic)) return true;
    if (PyArray_Check(object)) return PyArray_NDIM(reinterpret_cast<PyArrayObject*>(object)) == 0;
    return PyNumber_Check(object);
}

std::complex<double> from_polar(double magnitude, double phase) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN magnitudes and magnitudes with the sign bit set give NaN in both parts.
    if (std::isnan(magnitude) || std::signbit(magnitude)) return {nan, nan};
    // For a non-finite phase, an infinite magnitude keeps its real part and only the imaginary
    // part becomes NaN.
    if (std::isnan(phase) || std::isinf(phase)) {
        return std::isinf(magnitude) ? std::complex<double>(magnitude, nan)
                                     : std::complex<double>(nan, nan);
    }
    double re = magnitude * std::cos(phase);
    double im = magnitude * std::sin(phase);
    // NaN parts that come from infinity times zero are replaced by 0. An infinite magnitude at
    // phase 0 therefore gives (inf, 0).
    return {std::isnan(re) ? 0.0 : re, std::isnan(im) ? 0.0 : im};
}

// The value of series k at answer row i (columns laid out as in make_scipy_interpolator).
std::complex<double> series_value(const double* row, const std::vector<size_t>& columns,
                                  const ostra::Interpolator& interpolator, size_t k) {
    // columns[k] is the offset of series k within a row. Real series use one column and complex
    // series two.
    const double* v = row + columns[k];
    if (interpolator.y[k].is_real) return {v[0], 0.0};
    if (interpolator.coords == InterpolationCoords::MagPhase) return from_polar(v[0], v[1]);
    return {v[0], v[1]};
}

// ------------------------------------------------------------------ dealloc

void interpolator_object_dealloc(PyObject* self) {
    // Releases the scipy object owned by this record, then hands the rest of the teardown to
    // core_object_dealloc.
    Py_CLEAR(reinterpret_cast<InterpolatorObject*>(self)->scipy);
    core_object_dealloc<InterpolatorObject>(self);
}

// ------------------------------------------------------------------ init

int interpolator_object_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"x",           "y",        "method", "coords",
                                     "extrapolation", "parameter_names", nullptr};
    PyObject* x = nullptr;
    PyObject* y = nullptr;
    const char* method_name = "linear";
    const char* coords_name = "real_imag";
    const char* extrapolation_name = "extrapolate";
    PyObject* names_object = Py_None;
    // "OO|sssO": x and y are required, the three option names are texts, and parameter_names may
    // be any object.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|sssO:Interpolator",
                                     const_cast<char**>(keywords), &x, &y, &method_name,
                                     &coords_name, &extrapolation_name, &names_object)) {
        return -1;
    }
    InterpolationMethod method;
    if (!parse_name<InterpolationMethod>(method_name,
                                         {{"linear", InterpolationMethod::Linear},
                                          {"barycentric", InterpolationMethod::Barycentric},
                                          {"cubicspline", InterpolationMethod::CubicSpline},
                                          {"pchip", InterpolationMethod::Pchip},
                                          {"akima", InterpolationMethod::Akima},
                                          {"makima", InterpolationMethod::Makima}},
                                         method)) {
        PyErr_SetString(PyExc_ValueError, "Invalid method");
        return -1;
    }
    InterpolationCoords coords;
    if (!parse_name<InterpolationCoords>(coords_name,
                                         {{"real_imag", InterpolationCoords::RealImag},
                                          {"mag_phase", InterpolationCoords::MagPhase}},
                                         coords)) {
        PyErr_SetString(PyExc_ValueError, "Invalid coords");
        return -1;
    }
    InterpolationExtrapolation extrapolation;
    if (!parse_name<InterpolationExtrapolation>(
            extrapolation_name,
            {{"extrapolate", InterpolationExtrapolation::Extrapolate},
             {"constant", InterpolationExtrapolation::Constant}},
            extrapolation)) {
        PyErr_SetString(PyExc_ValueError, "Invalid extrapolation");
        return -1;
    }

    // Sizes are checked before widen_and_sort. y is therefore matched to the original sample
    // count, and the names to the parameter count d.
    Eigen::MatrixXd samples;
    if (!parse_samples(x, samples)) return -1;
    std::vector<ostra::InterpolatorSeries> values;
    bool scalar_value = false;
    if (!parse_values(y, static_cast<size_t>(samples.cols()), values, scalar_value)) return -1;
    std::vector<std::string> names;
    if (!parse_parameter_names(names_object, static_cast<size_t>(samples.rows()), names)) return -1;
    // Widening runs after y is parsed, so each one-value series can be repeated for the three new
    // samples.
    widen_and_sort(samples, values);
    // Constant extrapolation with several parameters falls back to Extrapolate after a warning. If
    // warnings are turned into errors, initialisation fails instead.
    if (extrapolation == InterpolationExtrapolation::Constant && samples.rows() > 1) {
        if (PyErr_WarnEx(PyExc_RuntimeWarning,
                         "Constant extrapolation is only supported for single-parameter "
                         "interpolation.",
                         1) < 0) {
            return -1;
        }
        extrapolation = InterpolationExtrapolation::Extrapolate;
    }

    auto* record = reinterpret_cast<InterpolatorObject*>(self);
    // __init__ can run again on an existing object, so any earlier scipy object is released first.
    Py_CLEAR(record->scipy);
    record->scipy = make_scipy_interpolator(samples, values, method, coords);
    // If building fails, set_core is never reached. Any earlier core stays in place and scipy is
    // left null.
    if (!record->scipy) return -1;

    // The core is created only after the scipy object exists, and the parsed data is moved into
    // it.
    std::shared_ptr<ostra::Interpolator> interpolator = ostra::make_interpolator();
    interpolator->x = std::move(samples);
    interpolator->y = std::move(values);
    interpolator->parameter_names = std::move(names);
    interpolator->method = method;
    interpolator->coords = coords;
    interpolator->extrapolation = extrapolation;
    interpolator->scalar_value = scalar_value;
    set_core<InterpolatorObject>(self, std::move(interpolator));
    return 0;
}

// ------------------------------------------------------------------ call

PyObject* interpolator_object_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"x", nullptr};
    PyObject* x = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:__call__", const_cast<char**>(keywords),
                                     &x)) {
        return nullptr;
    }
    auto* record = reinterpret_cast<InterpolatorObject*>(self);
    auto* interpolator = core_of<InterpolatorObject>(self);
    if (!interpolator) return nullptr;
    // A null scipy field is rebuilt from the core data before the query is evaluated.
    if (!record->scipy && !(record->scipy = make_scipy_interpolator(*interpolator))) {
        return nullptr;
    }
    const long long d = static_cast<long long>(interpolator->dimension());
    // m is the number of real columns per row that scipy must return.
    const npy_intp m = static_cast<npy_intp>(real_column_count(interpolator->y));
    bool single = false;
    npy_intp count = 0;
    PyRef query;
    if (d == 1) {
        // A scalar becomes a one-element array, and single marks that the result should drop the
        // query axis.
        if (is_scalar(x)) {
            double value = PyFloat_AsDouble(x);
            if (value == -1.0 && PyErr_Occurred()) return nullptr;
            npy_intp dims[1] = {1};
            query.reset(PyArray_SimpleNew(1, dims, NPY_DOUBLE));
            if (!query) return array_creation_error();
            *static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(query.get()))) =
                value;
            count = 1;
            single = true;
        } else {
            if (!PySequence_Check(x)) {
                PyErr_SetString(PyExc_TypeError, "'x' must be a number or sequence.");
                return nullptr;
            }
            count = PySequence_Size(x);
            if (count < 0) return nullptr;
            // count is the length of the outer sequence, which later must equal the number of rows
            // scipy returns.
            query.reset(PyArray_FROMANY(x, NPY_DOUBLE, 0, 0, NPY_ARRAY_IN_ARRAY));
            if (!query) return nullptr;
        }
        // The samples are sorted, so the first and last columns are the lowest and highest. With
        // samples [0, 1, 2], a query of 5 is clipped to 2 and returns the last sampled value.
        if (interpolator->extrapolation == InterpolationExtrapolation::Constant) {
            const Eigen::MatrixXd& samples = interpolator->x;
            PyRef low(PyFloat_FromDouble(samples(0, 0)));
            PyRef high(PyFloat_FromDouble(samples(0, samples.cols() - 1)));
            if (!low || !high) return nullptr;
            query.reset(PyArray_Clip(reinterpret_cast<PyArrayObject*>(query.get()), low.get(),
                                     high.get(), nullptr));
            if (!query) return nullptr;
        }
    } else {
        if (!PySequence_Check(x)) {
            PyErr_SetString(PyExc_TypeError, "'x' must be a sequence.");
            return nullptr;
        }
        Py_ssize_t length = PySequence_Size(x);
        if (length < 0) return nullptr;
        if (length < 1) {
            PyErr_SetString(PyExc_RuntimeError, "'x' must be a non-empty sequence.");
            return nullptr;
        }
        PyRef first(PySequence_GetItem(x, 0));
        if (!first) return nullptr;
        // A first item that is a number means x is a single point of d coordinates.
        if (is_scalar(first.get())) {
            if (length != d) {
                PyErr_Format(PyExc_RuntimeError, "'x' must have length %lld.", d);
                return nullptr;
            }
            query.reset(PyArray_FromAny(x, nullptr, 1, 1, NPY_ARRAY_DEFAULT, nullptr));
            count = 1;
            single = true;
        } else {
            Py_ssize_t first_length = PySequence_Check(first.get()) ? PySequence_Size(first.get())
                                                                   : -1;
            // Only the first item is checked here. Ragged later items fail in PyArray_FromAny,
            // which requires exactly two dimensions.
            if (first_length != d) {
                // Clears any error from PySequence_Size before the length error replaces it.
                PyErr_Clear();
                PyErr_Format(PyExc_RuntimeError, "All items in 'x' must have length %lld.", d);
                return nullptr;
            }
            query.reset(PyArray_FromAny(x, nullptr, 2, 2, NPY_ARRAY_DEFAULT, nullptr));
            count = length;
        }
        if (!query) return nullptr;
    }

    PyRef answer(PyObject_CallOneArg(record->scipy, query.get()));
    // The query array is released as soon as scipy has returned.
    query.reset();
    if (!answer) return nullptr;
    if (!PyArray_Check(answer.get())) {
        PyErr_SetString(PyExc_RuntimeError, "Expected array output.");
        return nullptr;
    }
    auto* array = reinterpret_cast<PyArrayObject*>(answer.get());
    if (PyArray_TYPE(array) != NPY_DOUBLE) {
        PyErr_SetString(PyExc_RuntimeError, "Invalid output type. Expected 64-bit floats (double).");
        return nullptr;
    }
    int ndim = PyArray_NDIM(array);
    // One row per query point and m columns, laid out as in make_scipy_interpolator.
    if (ndim != 2 || PyArray_DIM(array, 0) != count || PyArray_DIM(array, 1) != m) {
        PyErr_Format(PyExc_RuntimeError,
                     "Invalid output. Expected dimension 2 and shape (%lld, %lld), got dimension "
                     "%d and shape (%lld, %lld).",
                     static_cast<long long>(count), static_cast<long long>(m), ndim,
                     static_cast<long long>(ndim > 0 ? PyArray_DIM(array, 0) : -1),
                     static_cast<long long>(ndim > 1 ? PyArray_DIM(array, 1) : -1));
        return nullptr;
    }
    // A C-contiguous view or copy guarantees that row i starts at data + i * m.
    PyRef contiguous(PyArray_FROMANY(answer.get(), NPY_DOUBLE, 2, 2, NPY_ARRAY_CARRAY_RO));
    if (!contiguous) return nullptr;
    const double* data =
        static_cast<const double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(contiguous.get())));

    const size_t r = interpolator->y.size();
    std::vector<size_t> columns(r);
    bool all_real = true;
    // columns[k] accumulates 1 or 2 per series. For example, real, complex, real gives offsets 0,
    // 1, 3.
    for (size_t k = 0, column = 0; k < r; ++k) {
        columns[k] = column;
        column += interpolator->y[k].is_real ? 1 : 2;
        all_real = all_real && interpolator->y[k].is_real;
    }
    // Single-series results are a Python float or complex for one point, otherwise a 1-D array of
    // length count.
    if (interpolator->scalar_value) {
        if (single) {
            if (all_real) return PyFloat_FromDouble(data[0]);
            std::complex<double> v = series_value(data, columns, *interpolator, 0);
            return PyComplex_FromDoubles(v.real(), v.imag());
        }
        if (all_real) return vector_to_array(std::vector<double>(data, data + count));
        std::vector<std::complex<double>> result(static_cast<size_t>(count));
        for (npy_intp i = 0; i < count; ++i) {
            result[i] = series_value(data + i * m, columns, *interpolator, 0);
        }
        return complex_vector_to_array(result);
    }
    // Otherwise the result is series by count. When single is set, it is 1-D of length r and
    // dims[1] is ignored.
    npy_intp dims[2] = {static_cast<npy_intp>(r), count};
    int result_ndim = single ? 1 : 2;
    // float64 when every series is real. Otherwise complex128, with real series given a zero
    // imaginary part.
    PyRef result(PyArray_SimpleNew(result_ndim, dims, all_real ? NPY_DOUBLE : NPY_COMPLEX128));
    if (!result) return array_creation_error();
    void* out = PyArray_DATA(reinterpret_cast<PyArrayObject*>(result.get()));
    for (size_t k = 0; k < r; ++k) {
        for (npy_intp i = 0; i < count; ++i) {
            std::complex<double> v = series_value(data + i * m, columns, *interpolator, k);
            // Series-major layout: element (k, i) is at k * count + i.
            size_t index = k * static_cast<size_t>(count) + static_cast<size_t>(i);
            if (all_real) {
                static_cast<double*>(out)[index] = v.real();
            } else {
                static_cast<std::complex<double>*>(out)[index] = v;
            }
        }
    }
    return result.release();
}

// ------------------------------------------------------------------ methods

PyObject* interpolator_object_copy(PyObject* self, PyObject*) {
    auto* interpolator = core_of<InterpolatorObject>(self);
    if (!interpolator) return nullptr;
    std::shared_ptr<ostra::Interpolator> copy;
    // call_core runs the deep copy; a false result returns nullptr.
    if (!call_core([&] {
            ostra::DeepCopyMemo memo;
            copy = ostra::deep_copy_interpolator(*interpolator, memo);
        })) {
        return nullptr;
    }
    // The copy gets its own Python wrapper and its own scipy object through
    // interpolator_to_python.
    return interpolator_to_python(copy);
}

PyObject* interpolator_object_deepcopy(PyObject* self, PyObject*) {
    // The memo argument passed by copy.deepcopy is not used; copy builds its own DeepCopyMemo.
    return interpolator_object_copy(self, nullptr);
}

// ------------------------------------------------------------------ getset

PyObject* interpolator_object_get_x(PyObject* self, void*) {
    auto* interpolator = core_of<InterpolatorObject>(self);
    if (!interpolator) return nullptr;
    const Eigen::MatrixXd& samples = interpolator->x;
    // One parameter gives a 1-D array of n samples; otherwise the shape is (n, d), sample after
    // sample.
    npy_intp dims[2] = {samples.cols(), samples.rows()};
    PyObject* array = PyArray_SimpleNew(samples.rows() == 1 ? 1 : 2, dims, NPY_DOUBLE);
    if (!array) return array_creation_error();
    std::copy(samples.data(), samples.data() + samples.size(),
              static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array))));
    return array;
}

PyObject* series_to_array(const ostra::InterpolatorSeries& series) {
    // Real series drop their zero imaginary parts and are returned as float arrays.
    if (!series.is_real) return complex_vector_to_array(series.values);
    std::vector<double> real(series.values.size());
    for (size_t i = 0; i < real.size(); ++i) real[i] = series.values[i].real();
    return vector_to_array(real);
}

PyObject* interpolator_object_get_y(PyObject* self, void*) {
    auto* interpolator = core_of<InterpolatorObject>(self);
    if (!interpolator) return nullptr;
    // A single-series interpolator returns its one array. Otherwise a list holds one array per
    // series.
    if (interpolator->scalar_value && !interpolator->y.empty()) {
        return series_to_array(interpolator->y.front());
    }
    PyRef list(PyList_New(static_cast<Py_ssize_t>(interpolator->y.size())));
    if (!list) return nullptr;
    for (size_t k = 0; k < interpolator->y.size(); ++k) {
        PyObject* array = series_to_array(interpolator->y[k]);
        if (!array) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), array);
    }
    return list.release();
}

PyObject* text_object(std::string_view text) {
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* interpolator_object_get_method(PyObject* self, void*) {
    auto* interpolator = core_of<InterpolatorObject>(self);
    return interpolator ? text_object(ostra::interpolation_method_name(interpolator->method))
                        : nullptr;
}

PyObject* interpolator_object_get_coords(PyObject* self, void*) {
    auto* interpolator = core_of<InterpolatorObject>(self);
    return interpolator ? text_object(ostra::interpolation_coords_name(interpolator->coords))
                        : nullptr;
}

PyObject* interpolator_object_get_extrapolation(PyObject* self, void*) {
    auto* interpolator = core_of<InterpolatorObject>(self);
    return interpolator
               ? text_object(ostra::interpolation_extrapolation_name(interpolator->extrapolation))
               : nullptr;
}

PyObject* interpolator_object_get_parameter_names(PyObject* self, void*) {
    auto* interpolator = core_of<InterpolatorObject>(self);
    if (!interpolator) return nullptr;
    // Returns None instead of an empty tuple when no names are stored.
    if (interpolator->parameter_names.empty()) Py_RETURN_NONE;
    PyRef tuple(PyTuple_New(static_cast<Py_ssize_t>(interpolator->parameter_names.size())));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < interpolator->parameter_names.size(); ++i) {
        PyObject* name = text_object(interpolator->parameter_names[i]);
        if (!name) return nullptr;
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), name);
    }
    return tuple.release();
}

// Deleting the attribute clears the names, as assigning None does.
int interpolator_object_set_parameter_names(PyObject* self, PyObject* value, void*) {
    auto* interpolator = core_of<InterpolatorObject>(self);
    if (!interpolator) return -1;
    std::vector<std::string> names;
    // New names must match the current parameter count. The stored names change only if parsing
    // succeeds.
    if (!parse_parameter_names(value, interpolator->dimension(), names)) return -1;
    interpolator->parameter_names = std::move(names);
    return 0;
}

// ------------------------------------------------------------------ documentation

const char interpolator_object_copy_doc[] =
    "copy($self)\n--\n\nCreate a copy of this interpolator.\n\nReturns:\n    New copy.";

// In the example, 0.5 lies halfway between samples 0 and 1, so linear interpolation of -1 and 1
// gives 0.0. The sequence query [0, 1.5] returns an array.
const char interpolator_object_doc[] =
    "Interpolator(x, y, method=\"linear\", coords=\"real_imag\", extrapolation=\"extrapolate\", "
    "parameter_names=None)\n--\n\n"
    "Interpolation of sampled real or complex values.\n\n"
    "Args:\n"
    "    x (Sequence[float] | Sequence[Sequence[float]]): Samples of the\n"
    "      independent variable, one number per sample for a single parameter\n"
    "      or one sequence of numbers per sample for several parameters.\n"
    "    y (Sequence[complex] | Sequence[Sequence[complex]]): Sampled values,\n"
    "      one sequence with one value per sample, or several such sequences.\n"
    "    method (str): One of \"linear\", \"barycentric\", \"cubicspline\",\n"
    "      \"pchip\", \"akima\" or \"makima\". Only \"linear\" supports several\n"
    "      parameters.\n"
    "    coords (str): Interpolate complex values by \"real_imag\" parts or by\n"
    "      \"mag_phase\" (magnitude and unwrapped phase).\n"
    "    extrapolation (str): \"extrapolate\" or \"constant\" (the values at the\n"
    "      ends of the samples; single parameter only).\n"
    "    parameter_names (Sequence[str] | None): Names of the parameters.\n\n"
    "Example:\n"
    "    >>> interpolator = vl.Interpolator([0, 1, 2], [-1, 1, 1])\n"
    "    >>> interpolator([0, 1.5])\n"
    "    array([-1.,  1.])\n"
    "    >>> interpolator(0.5)\n"
    "    0.0";

// copy and __copy__ share one function. __deepcopy__ is declared METH_O so it accepts the memo
// argument.
PyMethodDef interpolator_object_methods[] = {
    {"copy", method_cast<interpolator_object_copy>(), METH_NOARGS, interpolator_object_copy_doc},
    {"__copy__", method_cast<interpolator_object_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nCopy of this object, as copy()."},
    {"__deepcopy__", method_cast<interpolator_object_deepcopy>(), METH_O,
     "__deepcopy__($self, memo, /)\n--\n\nCopy of this object, as copy()."},
    {nullptr, nullptr, 0, nullptr},
};

// Only parameter_names has a setter; every other attribute is read-only.
PyGetSetDef interpolator_object_getset[] = {
    {"x", interpolator_object_get_x, nullptr, "numpy.ndarray: Independent variable samples.",
     nullptr},
    {"y", interpolator_object_get_y, nullptr,
     "numpy.ndarray | list[numpy.ndarray]: Sampled values.", nullptr},
    {"method", interpolator_object_get_method, nullptr, "str: Interpolation method.", nullptr},
    {"coords", interpolator_object_get_coords, nullptr,
     "str: Coordinates used for complex values.", nullptr},
    {"extrapolation", interpolator_object_get_extrapolation, nullptr,
     "str: Behaviour outside the samples.", nullptr},
    {"parameter_names", interpolator_object_get_parameter_names,
     interpolator_object_set_parameter_names, "tuple[str] | None: Names of the parameters.",
     nullptr},
    CORE_OBJECT_GETSETS(InterpolatorObject),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyObject* interpolator_to_python(const std::shared_ptr<ostra::Interpolator>& interpolator) {
    if (!interpolator) {
        PyErr_SetString(PyExc_RuntimeError, "Missing core object.");
        return nullptr;
    }
    // A core that already has a Python owner returns that owner, with a new reference, instead of
    // a second wrapper.
    if (PyObject* existing = owner_of(*interpolator)) return Py_NewRef(existing);
    // The scipy object is built before wrapping, so a failure leaves no wrapper without one.
    PyRef scipy(make_scipy_interpolator(*interpolator));
    if (!scipy) return nullptr;
    PyObject* self = core_to_python<InterpolatorObject>(&interpolator_type, interpolator);
    if (!self) return nullptr;
    // The wrapper takes over the scipy reference, and the dealloc function releases it later.
    reinterpret_cast<InterpolatorObject*>(self)->scipy = scipy.release();
    return self;
}

// ------------------------------------------------------------------ type object

PyTypeObject interpolator_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.Interpolator",                    /* tp_name */
    sizeof(InterpolatorObject),                 /* tp_basicsize */
    0,                                          /* tp_itemsize */
    interpolator_object_dealloc,                /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    guarded<core_object_repr<InterpolatorObject>>,       /* tp_repr */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    nullptr,                                    /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    guarded<interpolator_object_call>,                   /* tp_call */
    guarded<core_object_str<InterpolatorObject>>,        /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                         /* tp_flags */
    interpolator_object_doc,                    /* tp_doc */
    nullptr,                                    /* tp_traverse */
    nullptr,                                    /* tp_clear */
    guarded<core_object_richcompare<InterpolatorObject, &interpolator_type>>, /* tp_richcompare */
    0,                                          /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    interpolator_object_methods,                /* tp_methods */
    nullptr,                                    /* tp_members */
    interpolator_object_getset,                 /* tp_getset */
    nullptr,                                    /* tp_base */
    nullptr,                                    /* tp_dict */
    nullptr,                                    /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    0,                                          /* tp_dictoffset */
    guarded<interpolator_object_init>,                   /* tp_init */
    nullptr,                                    /* tp_alloc */
    PyType_GenericNew,                          /* tp_new */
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
