/*
 * Exposes ostra::Path to Python as veltrane.Path. Init builds the core path from an origin, width,
 * offset and caps. The section builders (segment, arc, turn, s_bend, bezier, parametric) append
 * sections to it: each converts micrometre arguments to integer database units, parses optional
 * width and offset profiles and evaluation bounds, runs the core call inside call_core, and
 * returns self so calls can be chained. The query methods evaluate or sample the path and convert
 * database units back to micrometres, as NumPy arrays or floats. Since to_database_units reports
 * failure only through a pending Python error, callers test PyErr_Occurred() after each
 * conversion, and the method and getset tables at the end bind everything to path_type.
 */
#include "python/path_object.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/expression.hpp"
#include "core/units.hpp"
#include "python/config_object.hpp"
#include "python/converters.hpp"
#include "python/expression_object.hpp"
#include "python/method_cast.hpp"
#include "python/numpy_api.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/structure_methods.hpp"

namespace veltrane {

namespace {

// Evaluation bounds of a builder call that gives none.
constexpr long long default_min_evals = 0;
// parse_evals raises any max_evals below 100 to 100, so this default passes through unchanged.
constexpr long long default_max_evals = 10000;

using ostra::ErrorHandler;
using ostra::PathInterpolator;
using ostra::Vec2d;
using ostra::Vec2i;
using Profile = std::shared_ptr<PathInterpolator>;

// Through the shared coordinate converter: ValueError pending for values that are not finite or
// out of range, which callers test with PyErr_Occurred().
int64_t to_units(double value) { return to_database_units(value); }

// Both coordinates go through to_units and the Vec2i is built even when one fails, so the caller
// must check the pending error afterwards.
Vec2i to_point(const DoublePair& p) { return Vec2i{to_units(p[0]), to_units(p[1])}; }

// Converts the points in order after a single reservation. A bad point does not stop the loop, so
// callers test PyErr_Occurred() once after the whole vector, as segment_with and
// path_object_bezier do.
std::vector<Vec2i> to_points(const std::vector<DoublePair>& points) {
    std::vector<Vec2i> result;
    result.reserve(points.size());
    for (const auto& p : points) result.push_back(to_point(p));
    return result;
}

// Gives the core Path behind a Python object through core_of. Every entry point below returns at
// once when this is null.
ostra::Path* path_of(PyObject* self) { return core_of<PathObject>(self); }

// Float64 array (N, 2) of double pairs.
PyObject* double_pairs_to_array(const std::vector<Vec2d>& pairs, double factor) {
    // Writes x then y of each pair, scaled by factor, into the fresh array in row order. Every
    // caller in this file passes 1.0, so gradients keep their values. An empty vector gives an
    // array of shape (0, 2).
    npy_intp dims[2] = {static_cast<npy_intp>(pairs.size()), 2};
    PyObject* array = PyArray_SimpleNew(2, dims, NPY_DOUBLE);
    // On allocation failure, the result of array_creation_error is returned in place of an array.
    if (!array) return array_creation_error();
    double* data = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
    for (const Vec2d& p : pairs) {
        *data++ = p.x() * factor;
        *data++ = p.y() * factor;
    }
    return array;
}

// ------------------------------------------------------------------ argument conversions

bool expression_counts(const ostra::Expression& expression, size_t minimum) {
    // Only one-parameter expressions qualify; anything else raises TypeError before the
    // expressions are counted.
    if (expression.parameter_count != 1) {
        PyErr_Format(PyExc_TypeError, "Expression has %zu paramteres, 1 expected.",
                     static_cast<size_t>(expression.parameter_count));
        return false;
    }
    // The expression count is entries.size() minus one. So minimum 2 (width or offset profiles)
    // needs at least 3 entries, and minimum 4 (parametric) needs at least 5.
    size_t count = expression.entries.size() - 1;
    if (count < minimum) {
        PyErr_Format(PyExc_TypeError, "Expression has %zu expression, at least %zu are expected.",
                     count, minimum);
        return false;
    }
    return true;
}

// Has two failure points. PyFloat_AsDouble fails on a non-number, and its -1.0 means failure only
// when an error is pending. to_units can then leave a ValueError for a non-finite or out-of-range
// value, hence the final PyErr_Occurred() test.
bool python_to_units(PyObject* item, int64_t& result) {
    double v = PyFloat_AsDouble(item);
    if (v == -1.0 && PyErr_Occurred()) return false;
    result = to_units(v);
    return !PyErr_Occurred();
}

// A width or offset specification: None (no profile), an Expression, a number (linear from the
// current value), or a tuple (value, derivative texts) or (..., kind). False with a Python error.
bool parse_interpolation_specification(PyObject* value, int64_t current, const char* name,
                                       Profile& result) {
    // Reset first, so the None case and every false return leave result empty.
    result.reset();
    if (!value || value == Py_None) return true;
    // An Expression object is used directly once it has one parameter and at least two
    // expressions. A null core means the object was never initialised.
    if (PyObject_TypeCheck(value, &expression_type)) {
        auto* expression = reinterpret_cast<ExpressionObject*>(value)->core.get();
        if (!expression) {
            raise_uninitialized(value);
            return false;
        }
        if (!expression_counts(*expression, 2)) return false;
        result = ostra::make_parametric_path_interpolator(*expression);
        return true;
    }
    // Tuples are excluded before the number test so that they reach the tuple branch. A plain
    // number gives a linear profile from the current end value to it: with current 500 units and
    // value 2.0, the result is LinearPathInterpolator(500, to_units(2.0)).
    if (PyNumber_Check(value) && !PyTuple_Check(value)) {
        double v = PyFloat_AsDouble(value);
        if (v == -1.0 && PyErr_Occurred()) {
            PyErr_Format(PyExc_ValueError, "Interpolator '%s' value cannot be parsed as a float.",
                         name);
            return false;
        }
        // to_units can fail even after the float parse succeeds (non-finite or out-of-range
        // value), so its pending error is checked separately.
        const int64_t target = to_units(v);
        if (PyErr_Occurred()) return false;
        result = std::make_shared<ostra::LinearPathInterpolator>(double(current), double(target));
        return true;
    }
    if (!PyTuple_Check(value)) {
        PyErr_Format(PyExc_TypeError,
                     "Argument '%s' is not an interpolation specification. It must be a number or "
                     "a tuple.",
                     name);
        return false;
    }
    // Only three tuple shapes are accepted: (value, kind), (start, end, kind), or two texts
    // (value, derivative).
    Py_ssize_t size = PyTuple_GET_SIZE(value);
    if (size != 2 && size != 3) {
        PyErr_Format(PyExc_TypeError, "Interpolator '%s' must have length 2 or 3.", name);
        return false;
    }
    PyObject* first = PyTuple_GET_ITEM(value, 0);
    // A text first item selects the expression form. It takes exactly two texts, which are
    // compiled as the value and the derivative of u.
    if (PyUnicode_Check(first)) {
        if (size == 3) {
            PyErr_SetString(PyExc_TypeError, "Expression tuple must have only 2 items, not 3.");
            return false;
        }
        PyObject* second = PyTuple_GET_ITEM(value, 1);
        if (!PyUnicode_Check(second)) {
            PyErr_Format(PyExc_TypeError, "Second item in interpolator '%s' must be a string.",
                         name);
            return false;
        }
        const char* value_text = PyUnicode_AsUTF8(first);
        // The second text is read only if the first converted. A null from either conversion
        // leaves its UTF-8 error pending, and the function returns false with it.
        const char* derivative_text = value_text ? PyUnicode_AsUTF8(second) : nullptr;
        if (!derivative_text) return false;
        // Builds a one-parameter expression in u named "value" and "derivative". Compile problems
        // collect in error, and a true result from status_to_python_error ends the parse with
        // false.
        ostra::Expression expression({"u"});
        expression.add_expression("value", value_text);
        expression.add_expression("derivative", derivative_text);
        ErrorHandler error;
        expression.compile(error);
        if (status_to_python_error(error)) return false;
        result = ostra::make_parametric_path_interpolator(expression);
        return true;
    }
    // In the numeric form the kind text is always the last item, whatever the length.
    PyObject* kind = PyTuple_GET_ITEM(value, size - 1);
    if (!PyUnicode_Check(kind)) {
        PyErr_Format(PyExc_TypeError, "Last item in interpolator '%s' must be a string.", name);
        return false;
    }
    // start defaults to the current end value, and end takes the last number; with 3 items the
    // first number overrides start. So (1.0, 3.0, "linear") gives start to_units(1.0) and end
    // to_units(3.0), while (3.0, "smooth") gives start current and end to_units(3.0).
    int64_t start = current, end = 0;
    for (Py_ssize_t i = 0; i + 1 < size; i++) {
        int64_t v;
        if (!python_to_units(PyTuple_GET_ITEM(value, i), v)) {
            // Whatever float or range error arose is replaced by a message naming the item index,
            // e.g. value 1 for the end of a 3-tuple.
            PyErr_Clear();
            PyErr_Format(PyExc_ValueError, "Interpolator '%s' value %zu cannot be parsed as a float.",
                         name, static_cast<size_t>(i));
            return false;
        }
        if (size == 3 && i == 0)
            start = v;
        else
            end = v;
    }
    const char* text = PyUnicode_AsUTF8(kind);
    if (!text) return false;
    std::string kind_text = text;
    // "constant" accepts only the 2-item form, so a 3-item constant is refused even though its
    // numbers parsed. It uses end alone.
    if (kind_text == "constant") {
        if (size != 2) {
            PyErr_Format(PyExc_ValueError, "Constant interpolator '%s' must have a single value.",
                         name);
            return false;
        }
        result = std::make_shared<ostra::ConstantPathInterpolator>(end);
    } else if (kind_text == "linear") {
        // Linear and smooth profiles both run from start to end; they differ only in the
        // interpolator class chosen.
        result = std::make_shared<ostra::LinearPathInterpolator>(double(start), double(end));
    } else if (kind_text == "smooth") {
        result = std::make_shared<ostra::SmoothPathInterpolator>(double(start), double(end));
    } else {
        PyErr_Format(PyExc_ValueError,
                     "Last item in interpolator '%s' must be one of 'constant', 'linear', or "
                     "'smooth'.",
                     name);
        return false;
    }
    return true;
}

// A tuple of two floats or ints, the usual single point, read without the general point parser;
// false (with no Python error) for anything else, which that parser then takes.
bool plain_pair(PyObject* value, DoublePair& result) {
    // Only exact tuple, float and int types qualify, so subclasses, lists and NumPy scalars all
    // fall through to the general parser. For example, (1, 2.5) is read here and [1, 2.5] is not.
    if (!PyTuple_CheckExact(value) || PyTuple_GET_SIZE(value) != 2) return false;
    for (Py_ssize_t i = 0; i < 2; i++) {
        PyObject* item = PyTuple_GET_ITEM(value, i);
        if (PyFloat_CheckExact(item)) {
            result[i] = PyFloat_AS_DOUBLE(item);
        } else if (PyLong_CheckExact(item)) {
            result[i] = PyLong_AsDouble(item);
            // A huge int overflows in PyLong_AsDouble. The error is cleared so that false comes
            // back with no pending error, as this helper's contract requires.
            if (result[i] == -1.0 && PyErr_Occurred()) {
                PyErr_Clear();  // the general parser reports it
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// One point or a list of points (micrometres); false with a Python error.
bool parse_point_or_points(PyObject* value, const char* name, bool required,
                           std::vector<DoublePair>& result) {
    // result is cleared first, so None and empty inputs yield no points. None is allowed only when
    // required is false.
    result.clear();
    if (!value || value == Py_None) {
        if (required) {
            PyErr_Format(PyExc_TypeError, "'%s' cannot be 'None'.", name);
            return false;
        }
        return true;
    }
    // A complex number counts as one point, with the real part as x and the imaginary part as y;
    // for example, 3+4j gives (3, 4).
    if (PyComplex_Check(value)) {
        result.push_back({PyComplex_RealAsDouble(value), PyComplex_ImagAsDouble(value)});
        return !PyErr_Occurred();
    }
    if (!PySequence_Check(value)) {
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence.", name);
        return false;
    }
    // A sequence whose length cannot be taken fails with its own error. An empty one returns true
    // with no points, leaving the caller to reject it.
    Py_ssize_t size = PySequence_Size(value);
    if (size < 0) return false;
    if (size == 0) return true;
    PyRef first(PySequence_GetItem(value, 0));
    if (!first) return false;
    // The first item decides the shape. A plain number means the whole value is one pair, e.g. (1,
    // 2). Any other first item, such as an array, a complex or a sequence, means a list of points,
    // e.g. [(1, 2), (3, 4)].
    if (PyNumber_Check(first.get()) && !is_numpy_array(first.get()) &&
        !PyComplex_Check(first.get())) {
        DoublePair p = parse_pair(value, name, true);
        if (PyErr_Occurred()) return false;
        result.push_back(p);
        return true;
    }
    result = parse_point_list(value, name, true);
    return !PyErr_Occurred();
}

// Both bounds must fit in uint32_t, so only 0 through 4294967295 pass and anything else raises
// ValueError. min_evals is not compared with max_evals here.
bool parse_evals(long long min_evals, long long max_evals, uint32_t& min_out, uint32_t& max_out) {
    const long long limit = 4294967296LL;
    if (min_evals < 0 || min_evals >= limit) {
        PyErr_SetString(PyExc_ValueError, "'min_evals' value is out of range.");
        return false;
    }
    if (max_evals < 0 || max_evals >= limit) {
        PyErr_SetString(PyExc_ValueError, "'max_evals' value is out of range.");
        return false;
    }
    min_out = static_cast<uint32_t>(min_evals);
    // max_evals is raised to at least 100: 50 becomes 100, while 10000 stays 10000.
    max_out = static_cast<uint32_t>(max_evals < 100 ? 100 : max_evals);
    return true;
}

// Width is parsed before offset, each against the path's current end value. The && stops at the
// first failure, so only one error is raised.
bool parse_profiles(ostra::Path& path, PyObject* width, PyObject* offset, Profile& width_out,
                    Profile& offset_out) {
    return parse_interpolation_specification(width, path.end_width, "width", width_out) &&
           parse_interpolation_specification(offset, path.end_offset, "offset", offset_out);
}

// A cap item: a number (extension) or "round".
bool parse_cap(PyObject* item, bool& round, double& extension) {
    // Returns false with no pending error for any invalid item, including strings other than
    // "round" and numbers that fail conversion, so callers write their own message. A round cap
    // stores extension 0.
    if (PyUnicode_Check(item)) {
        if (PyUnicode_CompareWithASCIIString(item, "round") != 0) return false;
        round = true;
        extension = 0;
        return true;
    }
    if (!PyNumber_Check(item)) return false;
    double v = PyFloat_AsDouble(item);
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    round = false;
    extension = v;
    return true;
}

// Optional float argument, or nothing when absent or None.
bool optional_float(PyObject* value, bool& present, double& result) {
    // present stays false for a missing or None value, so callers can tell an absent value from
    // 0.0. result is left untouched in that case.
    present = false;
    if (!value || value == Py_None) return true;
    result = PyFloat_AsDouble(value);
    if (result == -1.0 && PyErr_Occurred()) return false;
    present = true;
    return true;
}

// Euler fraction from the argument or from config.default_kwargs["Path"] (when `lookup`).
bool euler_fraction_argument(PyObject* value, bool lookup, double& fraction) {
    // fraction starts at 0, so it stays 0 when the value is absent and either lookup is off or no
    // default exists. A null found without a pending error means no default and leaves value null.
    // found owns the looked-up reference until optional_float has read it.
    fraction = 0;
    PyRef found;
    if ((!value || value == Py_None) && lookup) {
        found = PyRef(default_kwargs_lookup("euler_fraction", "Path", false));
        if (!found && PyErr_Occurred()) return false;
        value = found.get();
    }
    bool present;
    return optional_float(value, present, fraction);
}

// Any core error collected in error is raised first. Otherwise a new reference to self is
// returned, so builder calls can be chained.
PyObject* return_self(PyObject* self, const ErrorHandler& error) {
    if (status_to_python_error(error)) return nullptr;
    return Py_NewRef(self);
}

// ------------------------------------------------------------------ init

int path_object_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The format "Od|dOp" takes origin as any object and width as a required float, then an
    // optional offset float, caps object and scale_profile truth value (default 1).
    static const char* keywords[] = {"origin", "width", "offset", "caps", "scale_profile",
                                     nullptr};
    PyObject* origin_obj = nullptr;
    double width = 0, offset = 0;
    PyObject* caps = nullptr;
    int scale_profile = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Od|dOp:Path", const_cast<char**>(keywords),
                                     &origin_obj, &width, &offset, &caps, &scale_profile))
        return -1;
    // parse_pair signals failure only through a pending error, so the check follows immediately.
    DoublePair origin = parse_pair(origin_obj, "origin", true);
    if (PyErr_Occurred()) return -1;
    // The negated comparison also rejects NaN, since NaN >= 0 is false.
    if (!(width >= 0)) {
        PyErr_SetString(PyExc_ValueError, "Path width cannot be negative.");
        return -1;
    }
    // Rejects any width for which width * 100000 is not below 9.2e18, which includes infinity; NaN
    // was already refused above.
    if (!(width * 100000 < 9.2e18)) {
        PyErr_SetString(PyExc_ValueError, "Path width is out of range.");
        return -1;
    }
    // Caps default to square ends with zero extension on both sides.
    std::array<bool, 2> round{false, false};
    std::array<double, 2> extensions{0, 0};
    const char* caps_error = "Argument 'caps' must be a float, 'round', or a sequence with 2 values.";
    if (caps && caps != Py_None) {
        // A length-2 sequence that is not a string gives one cap per end; for example, (0.5,
        // "round") sets a start extension of 0.5 and a round end.
        if (PySequence_Check(caps) && !PyUnicode_Check(caps) && PySequence_Size(caps) == 2) {
            for (int i = 0; i < 2; i++) {
                PyRef item(PySequence_GetItem(caps, i));
                if (!item) return -1;
                bool r;
                double e;
                if (!parse_cap(item.get(), r, e)) {
                    PyErr_Format(PyExc_ValueError, "Argument 'caps[%d]' must be a float or 'round'.",
                                 i);
                    return -1;
                }
                round[i] = r;
                extensions[i] = e;
            }
        } else {
            // PySequence_Size above may have set an error for a sequence without a length. It is
            // cleared before the single-value form is tried.
            PyErr_Clear();
            bool r;
            double e;
            // A single string or number applies to both ends: "round" makes both caps round, and
            // 0.25 gives both an extension of 0.25.
            if (PyUnicode_Check(caps) || PyNumber_Check(caps)) {
                if (!parse_cap(caps, r, e)) {
                    PyErr_SetString(PyExc_ValueError, caps_error);
                    return -1;
                }
                round = {r, r};
                extensions = {e, e};
            } else {
                PyErr_SetString(PyExc_ValueError, caps_error);
                return -1;
            }
        }
    }
    // All three values are converted before a single check of the pending error.
    const Vec2i start = to_point(origin);
    const int64_t full_width = to_units(width);
    const int64_t start_offset = to_units(offset);
    if (PyErr_Occurred()) return -1;
    std::shared_ptr<ostra::Path> path;
    // The core path is built inside call_core, and a false result ends init with -1. Only after
    // success does set_core attach the path to the Python object.
    if (!call_core([&] {
            path = std::make_shared<ostra::Path>(start, full_width, start_offset, round,
                                                 extensions, scale_profile != 0);
        }))
        return -1;
    set_core<PathObject>(self, path);
    return 0;
}

// ------------------------------------------------------------------ section builders

// Builders are called with positional arguments alone far more often than not. Their fast entries
// take such calls of the plain argument types straight; every other call goes through `parse`,
// the keyword parser of the builder, with a tuple and a dict as before (and its messages).
PyObject* parse_with_keywords(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames, PyCFunctionWithKeywords parse) {
    // Rebuilds the classic call form from a vectorcall. Positional arguments go into a new tuple,
    // which owns the new references that PyTuple_SET_ITEM steals. Each keyword name in kwnames
    // maps to the value stored after the positional ones, at args[nargs + i]. For example,
    // segment(p, width=2) arrives as nargs 1, kwnames ("width",) and args [p, 2].
    PyRef tuple(PyTuple_New(nargs));
    if (!tuple) return nullptr;
    for (Py_ssize_t i = 0; i < nargs; i++) PyTuple_SET_ITEM(tuple.get(), i, Py_NewRef(args[i]));
    // With no keywords, dict stays null and parse receives a null kwargs, which
    // PyArg_ParseTupleAndKeywords accepts.
    PyRef dict;
    const Py_ssize_t keyword_count = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    if (keyword_count > 0) {
        dict = PyRef(PyDict_New());
        if (!dict) return nullptr;
        for (Py_ssize_t i = 0; i < keyword_count; i++)
            if (PyDict_SetItem(dict.get(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0)
                return nullptr;
    }
    return parse(self, tuple.get(), dict.get());
}

// True when the vectorcall carries no keyword arguments, whether kwnames is null or an empty
// tuple.
bool positional_only(PyObject* kwnames) { return !kwnames || PyTuple_GET_SIZE(kwnames) == 0; }

// Declared ahead so the keyword entry and the fast entry can share one implementation.
PyObject* segment_with(PyObject* self, PyObject* endpoint, PyObject* width, PyObject* offset,
                       PyObject* join, int relative, long long min_evals, long long max_evals);

// The keyword entry of segment, also reached from the fast entry through parse_with_keywords.
// min_evals and max_evals keep their defaults unless given.
PyObject* path_object_segment(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"endpoint", "width", "offset", "join_limit", "relative",
                                     "min_evals", "max_evals", nullptr};
    PyObject *endpoint = nullptr, *width = nullptr, *offset = nullptr, *join = nullptr;
    int relative = 0;
    long long min_evals = default_min_evals, max_evals = default_max_evals;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OOOpLL:segment", const_cast<char**>(keywords),
                                     &endpoint, &width, &offset, &join, &relative, &min_evals,
                                     &max_evals))
        return nullptr;
    return segment_with(self, endpoint, width, offset, join, relative, min_evals, max_evals);
}

// Only the common call segment(endpoint) skips the argument parser. Keywords or extra positional
// arguments go through path_object_segment, so its messages apply.
PyObject* path_object_segment_fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames) {
    if (nargs == 1 && positional_only(kwnames))
        return segment_with(self, args[0], nullptr, nullptr, nullptr, 0, default_min_evals,
                            default_max_evals);
    return parse_with_keywords(self, args, nargs, kwnames, path_object_segment);
}

PyObject* segment_with(PyObject* self, PyObject* endpoint, PyObject* width, PyObject* offset,
                       PyObject* join, int relative, long long min_evals, long long max_evals) {
    // The endpoint is first tried as a plain pair, which avoids a vector of pairs for the usual
    // single point. Otherwise the general parser fills points.
    auto* path = path_of(self);
    if (!path) return nullptr;
    std::vector<DoublePair> points;
    DoublePair single;
    const bool is_single = plain_pair(endpoint, single);
    if (!is_single && !parse_point_or_points(endpoint, "endpoint", true, points)) return nullptr;
    // An empty sequence passes the parser with no points and is rejected here.
    if (!is_single && points.empty()) {
        PyErr_SetString(PyExc_ValueError, "Argument 'endpoint' must have at least 2 point.");
        return nullptr;
    }
    Profile w, o;
    // Profiles are parsed against the current end width and offset before any core call, so a bad
    // profile never reaches the core.
    if (!parse_profiles(*path, width, offset, w, o)) return nullptr;
    // Without join_limit, the defaults are limit -1 and round false. "round" selects round joins,
    // a number sets the limit, and any other value, None included, raises ValueError.
    double limit = -1.0;
    bool round = false;
    if (join) {
        if (PyUnicode_Check(join) && PyUnicode_CompareWithASCIIString(join, "round") == 0) {
            round = true;
        } else if (join != Py_None && !PyUnicode_Check(join) && PyNumber_Check(join)) {
            limit = PyFloat_AsDouble(join);
            if (limit == -1.0 && PyErr_Occurred()) {
                PyErr_Clear();
                PyErr_SetString(PyExc_ValueError, "Argument 'join_limit' must be a float or 'round'.");
                return nullptr;
            }
        } else {
            PyErr_SetString(PyExc_ValueError, "Argument 'join_limit' must be a float or 'round'.");
            return nullptr;
        }
    }
    uint32_t mn, mx;
    if (!parse_evals(min_evals, max_evals, mn, mx)) return nullptr;
    // The points are converted last. Conversion errors show only through the pending error checked
    // on the next line.
    std::vector<Vec2i> pts = is_single ? std::vector<Vec2i>{to_point(single)} : to_points(points);
    if (PyErr_Occurred()) return nullptr;
    ErrorHandler error;
    // The core writes any failure into error, and return_self turns it into a Python exception.
    if (!call_core([&] { path->segment(pts, relative, round, mn, mx, limit, w, o, error); }))
        return nullptr;
    return return_self(self, error);
}

// A given radius is left untouched. Otherwise the "radius" default of the Path defaults is
// fetched, and holder keeps that reference alive while radius points at it. A null lookup result
// counts as failure here, unlike the euler_fraction lookup.
bool radius_argument(PyObject*& radius, PyRef& holder) {
    if (radius && radius != Py_None) return true;
    holder = PyRef(default_kwargs_lookup("radius", "Path", true));
    radius = holder.get();
    return radius != nullptr;
}

PyObject* path_object_arc(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"initial_angle", "final_angle", "radius", "rotation",
                                     "euler_fraction", "endpoint", "width", "offset",
                                     "min_evals", "max_evals", nullptr};
    double initial = 0, final = 0, rotation = 0;
    PyObject *radius = nullptr, *fraction_obj = nullptr, *endpoint = nullptr, *width = nullptr,
             *offset = nullptr;
    long long min_evals = default_min_evals, max_evals = default_max_evals;
    // The format "dd|OdOOOOLL" requires both angles as floats. Radius, euler fraction, endpoint
    // and profiles stay objects for later parsing, rotation is a float, and the evaluation bounds
    // are long long.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "dd|OdOOOOLL:arc", const_cast<char**>(keywords),
                                     &initial, &final, &radius, &rotation, &fraction_obj,
                                     &endpoint, &width, &offset, &min_evals, &max_evals))
        return nullptr;
    auto* path = path_of(self);
    if (!path) return nullptr;
    PyRef radius_holder;
    if (!radius_argument(radius, radius_holder)) return nullptr;
    // The radius may be one number or a pair of radii. Both are converted to units and must be
    // positive, so a radius converting to 0 or fewer units is refused.
    DoublePair radii = parse_number_or_pair(radius, "radius", true);
    if (PyErr_Occurred()) return nullptr;
    Vec2i r = to_point(radii);
    if (PyErr_Occurred()) return nullptr;
    if (r.x() <= 0 || r.y() <= 0) {
        PyErr_SetString(PyExc_ValueError, "Arc radius must be positive.");
        return nullptr;
    }
    double fraction = 0;
    // The default euler fraction is looked up only for circular arcs, where the radii are equal.
    // An elliptical arc without a fraction gets 0, and an explicit nonzero fraction on one raises
    // RuntimeError next.
    if (!euler_fraction_argument(fraction_obj, r.x() == r.y(), fraction)) return nullptr;
    if (fraction != 0 && r.x() != r.y()) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Argument 'euler_fraction' must be 0 for elliptical arcs.");
        return nullptr;
    }
    // The range check runs after the elliptical test. NaN is caught explicitly because it fails
    // both comparisons.
    if (fraction < 0 || fraction > 1 || std::isnan(fraction)) {
        PyErr_SetString(PyExc_ValueError, "Argument 'euler_fraction' must be between 0 and 1.");
        return nullptr;
    }
    if (!check_finite(rotation, "rotation")) return nullptr;
    // With an Euler fraction the rotation is not used, so a nonzero rotation only warns. A
    // negative PyErr_WarnEx result means the warning was turned into an exception, and the call
    // fails.
    if (fraction > 0 && rotation != 0 &&
        PyErr_WarnEx(PyExc_RuntimeWarning,
                     "Argument 'rotation' is ignored when 'euler_fraction' is not 0.", 1) < 0)
        return nullptr;
    Profile w, o;
    if (!parse_profiles(*path, width, offset, w, o)) return nullptr;
    uint32_t mn, mx;
    if (!parse_evals(min_evals, max_evals, mn, mx)) return nullptr;
    // An endpoint of None counts as absent; end then stays (0, 0) and goes unused.
    bool to_end = endpoint && endpoint != Py_None;
    Vec2i end{0, 0};
    if (to_end) {
        DoublePair e = parse_pair(endpoint, "endpoint", true);
        if (PyErr_Occurred()) return nullptr;
        end = to_point(e);
        if (PyErr_Occurred()) return nullptr;
    }
    ErrorHandler error;
    // Chooses among four core forms: an Euler arc to a point or by angles (using the circular
    // radius r.x()), or a circular or elliptical arc to a point or by angles (with both radii and
    // the rotation). Their parameter orders differ, so any edit must follow each signature.
    if (!call_core([&] {
            if (fraction > 0) {
                if (to_end)
                    path->euler_arc_to(end, r.x(), mn, mx, initial, final, fraction, w, o, error);
                else
                    path->euler_arc(r.x(), mn, mx, w, o, initial, final, fraction, error);
            } else if (to_end) {
                path->arc_to(end, r, mn, initial, final, rotation, mx, w, o, error);
            } else {
                path->arc(r, mn, mx, w, initial, final, rotation, o, error);
            }
        }))
        return nullptr;
    return return_self(self, error);
}

// Declared ahead so both turn entries can share it.
PyObject* turn_with(PyObject* self, double angle, PyObject* radius, PyObject* fraction_obj,
                    PyObject* endpoint, PyObject* width, PyObject* offset, long long min_evals,
                    long long max_evals);

PyObject* path_object_turn(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"angle", "radius", "euler_fraction", "endpoint", "width",
                                     "offset", "min_evals", "max_evals", nullptr};
    double angle = 0;
    PyObject *radius = nullptr, *fraction_obj = nullptr, *endpoint = nullptr, *width = nullptr,
             *offset = nullptr;
    long long min_evals = default_min_evals, max_evals = default_max_evals;
    // Only the angle is required; the other arguments stay objects or keep their defaults until
    // turn_with parses them.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "d|OOOOOLL:turn", const_cast<char**>(keywords),
                                     &angle, &radius, &fraction_obj, &endpoint, &width, &offset,
                                     &min_evals, &max_evals))
        return nullptr;
    return turn_with(self, angle, radius, fraction_obj, endpoint, width, offset, min_evals,
                     max_evals);
}

PyObject* path_object_turn_fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
    // The fast path takes turn(angle) and turn(angle, radius) when the angle is an exact float or
    // int. Anything else, keywords included, goes through path_object_turn.
    if ((nargs == 1 || nargs == 2) && positional_only(kwnames) &&
        (PyFloat_CheckExact(args[0]) || PyLong_CheckExact(args[0]))) {
        const double angle = PyFloat_AsDouble(args[0]);
        if (!(angle == -1.0 && PyErr_Occurred()))
            return turn_with(self, angle, nargs == 2 ? args[1] : nullptr, nullptr, nullptr,
                             nullptr, nullptr, default_min_evals, default_max_evals);
        // An int too large for a double leaves an error here. It is cleared so the keyword parser
        // raises its own.
        PyErr_Clear();  // the keyword parser reports it
    }
    return parse_with_keywords(self, args, nargs, kwnames, path_object_turn);
}

PyObject* turn_with(PyObject* self, double angle, PyObject* radius, PyObject* fraction_obj,
                    PyObject* endpoint, PyObject* width, PyObject* offset, long long min_evals,
                    long long max_evals) {
    // Unlike arc, the radius must be a single number. It is converted to units and must be
    // positive.
    auto* path = path_of(self);
    if (!path) return nullptr;
    PyRef radius_holder;
    if (!radius_argument(radius, radius_holder)) return nullptr;
    double radius_value = PyFloat_AsDouble(radius);
    if (radius_value == -1.0 && PyErr_Occurred()) return nullptr;
    int64_t r = to_units(radius_value);
    if (PyErr_Occurred()) return nullptr;
    if (r <= 0) {
        PyErr_SetString(PyExc_ValueError, "Arc radius must be positive.");
        return nullptr;
    }
    double fraction = 0;
    // A turn is always circular, so the euler_fraction default is always looked up when no
    // fraction is given.
    if (!euler_fraction_argument(fraction_obj, true, fraction)) return nullptr;
    if (fraction < 0 || fraction > 1 || std::isnan(fraction)) {
        PyErr_SetString(PyExc_ValueError, "Argument 'euler_fraction' must be between 0 and 1.");
        return nullptr;
    }
    Profile w, o;
    if (!parse_profiles(*path, width, offset, w, o)) return nullptr;
    uint32_t mn, mx;
    if (!parse_evals(min_evals, max_evals, mn, mx)) return nullptr;
    bool to_end = endpoint && endpoint != Py_None;
    Vec2i end{0, 0};
    if (to_end) {
        DoublePair e = parse_pair(endpoint, "endpoint", true);
        if (PyErr_Occurred()) return nullptr;
        end = to_point(e);
        if (PyErr_Occurred()) return nullptr;
    }
    ErrorHandler error;
    // turn_to must end at the given point, while turn uses the angle alone. Their parameter orders
    // differ.
    if (!call_core([&] {
            if (to_end)
                path->turn_to(end, r, mn, mx, angle, fraction, w, o, error);
            else
                path->turn(r, mn, mx, w, o, angle, fraction, error);
        }))
        return nullptr;
    return return_self(self, error);
}

PyObject* path_object_s_bend(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"endpoint", "euler_fraction", "direction", "width", "offset",
                                     "relative", "min_evals", "max_evals", nullptr};
    PyObject *endpoint = nullptr, *fraction_obj = nullptr, *direction = nullptr, *width = nullptr,
             *offset = nullptr;
    int relative = 0;
    long long min_evals = default_min_evals, max_evals = default_max_evals;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OOOOpLL:s_bend", const_cast<char**>(keywords),
                                     &endpoint, &fraction_obj, &direction, &width, &offset,
                                     &relative, &min_evals, &max_evals))
        return nullptr;
    // The endpoint and fraction are read before the direction and profiles, and the fraction range
    // is checked only after the profiles are parsed.
    auto* path = path_of(self);
    if (!path) return nullptr;
    DoublePair e = parse_pair(endpoint, "endpoint", true);
    if (PyErr_Occurred()) return nullptr;
    double fraction = 0;
    if (!euler_fraction_argument(fraction_obj, true, fraction)) return nullptr;
    bool has_direction = direction && direction != Py_None;
    // dir is read only when a direction was given; otherwise a null pointer is passed in its
    // place, so the (1, 0) start value is never used.
    Vec2d dir{1.0, 0.0};
    if (has_direction) {
        DoublePair d = parse_pair(direction, "direction", false);
        if (PyErr_Occurred()) return nullptr;
        dir = Vec2d{d[0], d[1]};
    }
    Profile w, o;
    if (!parse_profiles(*path, width, offset, w, o)) return nullptr;
    if (fraction < 0 || fraction > 1 || std::isnan(fraction)) {
        PyErr_SetString(PyExc_ValueError, "Argument 'euler_fraction' must be between 0 and 1.");
        return nullptr;
    }
    uint32_t mn, mx;
    if (!parse_evals(min_evals, max_evals, mn, mx)) return nullptr;
    Vec2i end = to_point(e);
    if (PyErr_Occurred()) return nullptr;
    ErrorHandler error;
    if (!call_core([&] {
            path->s_bend(end, relative, has_direction ? &dir : nullptr, mn, fraction, mx, w, o,
                         error);
        }))
        return nullptr;
    return return_self(self, error);
}

PyObject* path_object_bezier(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"controls", "width", "offset", "relative", "min_evals",
                                     "max_evals", nullptr};
    PyObject *controls = nullptr, *width = nullptr, *offset = nullptr;
    int relative = 0;
    long long min_evals = default_min_evals, max_evals = default_max_evals;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OOpLL:bezier", const_cast<char**>(keywords),
                                     &controls, &width, &offset, &relative, &min_evals,
                                     &max_evals))
        return nullptr;
    // Controls may be one point or many. Fewer than two are refused, and the message points
    // single-control calls to segment.
    auto* path = path_of(self);
    if (!path) return nullptr;
    std::vector<DoublePair> points;
    if (!parse_point_or_points(controls, "controls", true, points)) return nullptr;
    if (points.size() < 2) {
        PyErr_SetString(PyExc_ValueError,
                        "Argument 'controls' must have at least 2 points. Use a segment instead of "
                        "a B\xc3\xa9zier curve with a single control point.");
        return nullptr;
    }
    Profile w, o;
    if (!parse_profiles(*path, width, offset, w, o)) return nullptr;
    uint32_t mn, mx;
    if (!parse_evals(min_evals, max_evals, mn, mx)) return nullptr;
    std::vector<Vec2i> pts = to_points(points);
    if (PyErr_Occurred()) return nullptr;
    ErrorHandler error;
    if (!call_core([&] { path->bezier(pts, relative, mn, mx, w, o, error); })) return nullptr;
    return return_self(self, error);
}

// An expression item: a text (formula in u) or a number (constant).
bool add_expression_item(ostra::Expression& expression, const char* name, PyObject* item,
                         const char* label) {
    // A text becomes a formula in u and a number becomes a constant, e.g. "2*u" versus 5.0. A
    // number that fails conversion is cleared, so the same TypeError names the item.
    if (PyUnicode_Check(item)) {
        const char* text = PyUnicode_AsUTF8(item);
        if (!text) return false;
        expression.add_expression(name, text);
        return true;
    }
    if (PyNumber_Check(item)) {
        double v = PyFloat_AsDouble(item);
        if (!(v == -1.0 && PyErr_Occurred())) {
            expression.add_constant(name, v);
            return true;
        }
        PyErr_Clear();
    }
    PyErr_Format(PyExc_TypeError, "Unable to evaluate '%s' as an expression.", label);
    return false;
}

PyObject* path_object_parametric(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"position", "gradient", "width", "offset", "relative",
                                     "min_evals", "max_evals", nullptr};
    PyObject *position = nullptr, *gradient = nullptr, *width = nullptr, *offset = nullptr;
    // relative defaults to true here, unlike the other builders.
    int relative = 1;
    long long min_evals = default_min_evals, max_evals = default_max_evals;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OOOpLL:parametric",
                                     const_cast<char**>(keywords), &position, &gradient, &width,
                                     &offset, &relative, &min_evals, &max_evals))
        return nullptr;
    auto* path = path_of(self);
    if (!path) return nullptr;
    Profile w, o;
    if (!parse_profiles(*path, width, offset, w, o)) return nullptr;
    uint32_t mn, mx;
    if (!parse_evals(min_evals, max_evals, mn, mx)) return nullptr;
    std::unique_ptr<ostra::Expression> expression;
    // An Expression object must already carry the four expressions (at least 5 entries, per
    // expression_counts) and forbids a gradient. It is copied into a new Expression owned by this
    // call.
    if (PyObject_TypeCheck(position, &expression_type)) {
        if (gradient && gradient != Py_None) {
            PyErr_SetString(PyExc_TypeError,
                            "Argument 'gradient' must be None when 'position' is an Expression.");
            return nullptr;
        }
        auto* source = reinterpret_cast<ExpressionObject*>(position)->core.get();
        if (!source) return raise_uninitialized(position);
        if (!expression_counts(*source, 4)) return nullptr;
        expression = std::make_unique<ostra::Expression>(*source);
    } else {
        // The tuple form needs position (x, y) and gradient (dx, dy) as 2-tuples. Their items are
        // added as x, y, dx and dy in that order and compiled once.
        if (!PyTuple_Check(position) || PyTuple_GET_SIZE(position) != 2) {
            PyErr_SetString(PyExc_TypeError, "Argument 'position' must be a tuple with size 2.");
            return nullptr;
        }
        if (!gradient || !PyTuple_Check(gradient) || PyTuple_GET_SIZE(gradient) != 2) {
            PyErr_SetString(PyExc_TypeError, "Argument 'gradient' must be a tuple with size 2.");
            return nullptr;
        }
        expression = std::make_unique<ostra::Expression>(std::vector<std::string>{"u"});
        if (!add_expression_item(*expression, "x", PyTuple_GET_ITEM(position, 0), "position[0]") ||
            !add_expression_item(*expression, "y", PyTuple_GET_ITEM(position, 1), "position[1]") ||
            !add_expression_item(*expression, "dx", PyTuple_GET_ITEM(gradient, 0), "gradient[0]") ||
            !add_expression_item(*expression, "dy", PyTuple_GET_ITEM(gradient, 1), "gradient[1]"))
            return nullptr;
        ErrorHandler compile_error;
        expression->compile(compile_error);
        if (status_to_python_error(compile_error)) return nullptr;
    }
    ErrorHandler error;
    // expression lives until after the core call, which receives it by reference.
    if (!call_core([&] { path->parametric(*expression, relative, mn, mx, w, o, error); }))
        return nullptr;
    return return_self(self, error);
}

// The format "d|dppp" requires width; offset and the three flags are optional. Both values are
// converted before the pending-error check, and the core's resulting Path is wrapped through
// path_to_python.
PyObject* path_object_updated_copy(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"width", "offset", "constant_width", "constant_offset",
                                     "relative", nullptr};
    double width = 0, offset = 0;
    int constant_width = 0, constant_offset = 0, relative = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "d|dppp:updated_copy",
                                     const_cast<char**>(keywords), &width, &offset,
                                     &constant_width, &constant_offset, &relative))
        return nullptr;
    auto* path = path_of(self);
    if (!path) return nullptr;
    const int64_t new_width = to_units(width);
    const int64_t new_offset = to_units(offset);
    if (PyErr_Occurred()) return nullptr;
    ErrorHandler error;
    std::shared_ptr<ostra::Path> result;
    if (!call_core([&] {
            result = path->updated_copy(new_width, new_offset, constant_width,
                                        constant_offset, relative, error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return path_to_python(result);
}

// ------------------------------------------------------------------ queries

PyObject* sampled_vertices(PyObject* self, double width_factor, double offset_factor) {
    // Samples the core path with the given width and offset factors and returns an (N, 2) array
    // via points_to_array. Sampling errors surface through error.
    auto* path = path_of(self);
    if (!path) return nullptr;
    std::vector<Vec2i> vertices;
    ErrorHandler error;
    if (!call_core([&] { path->sample_vertices(vertices, true, error, width_factor, offset_factor); }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return points_to_array(vertices);
}

// The four samplers differ only in (width_factor, offset_factor). The spine passes zero for both,
// the center passes 1 for the offset alone, and the two sides add width factors of 0.5 and -0.5 on
// top of the offset.
PyObject* path_object_spine(PyObject* self, PyObject*) { return sampled_vertices(self, 0, 0); }
PyObject* path_object_center(PyObject* self, PyObject*) { return sampled_vertices(self, 0, 1); }
PyObject* path_object_left_vertices(PyObject* self, PyObject*) {
    return sampled_vertices(self, 0.5, 1);
}
PyObject* path_object_right_vertices(PyObject* self, PyObject*) {
    return sampled_vertices(self, -0.5, 1);
}

// Shared by at and interpolate when output names no known value.
const char output_error[] =
    "Argument 'output' must be one of 'all', 'position', 'width', 'offset', or 'gradient'.";

// The format "d|s" takes u as a float and output as a UTF-8 string, "all" by default. The path is
// evaluated before output is checked, so an unknown output still runs the core evaluation.
PyObject* path_object_at(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"u", "output", nullptr};
    double u = 0;
    const char* output = "all";
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "d|s:at", const_cast<char**>(keywords), &u,
                                     &output))
        return nullptr;
    auto* path = path_of(self);
    if (!path) return nullptr;
    ErrorHandler error;
    Vec2i position;
    Vec2d gradient;
    int64_t width = 0, offset = 0;
    if (!call_core([&] { path->at(u, position, gradient, width, offset, error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    // Each single output converts from database units with to_micrometres; in this method the
    // gradient is scaled the same way.
    std::string which = output;
    if (which == "position")
        return pair_to_array(ostra::to_micrometres(position.x()),
                             ostra::to_micrometres(position.y()));
    if (which == "width") return PyFloat_FromDouble(ostra::to_micrometres(width));
    if (which == "offset") return PyFloat_FromDouble(ostra::to_micrometres(offset));
    if (which == "gradient")
        return pair_to_array(ostra::to_micrometres(gradient.x()),
                             ostra::to_micrometres(gradient.y()));
    if (which != "all") {
        PyErr_SetString(PyExc_ValueError, output_error);
        return nullptr;
    }
    // The "all" result is the tuple (position array, width, offset, gradient array).
    // Py_BuildValue's "O" adds its own references to the arrays held in p and g.
    PyRef p(
        pair_to_array(ostra::to_micrometres(position.x()), ostra::to_micrometres(position.y())));
    if (!p) return nullptr;
    PyRef g(
        pair_to_array(ostra::to_micrometres(gradient.x()), ostra::to_micrometres(gradient.y())));
    if (!g) return nullptr;
    return Py_BuildValue("(OddO)", p.get(), ostra::to_micrometres(width),
                         ostra::to_micrometres(offset), g.get());
}

// include_offset defaults to true. The core length, in database units, is returned in micrometres.
PyObject* path_object_length(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"include_offset", nullptr};
    int include_offset = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p:length", const_cast<char**>(keywords),
                                     &include_offset))
        return nullptr;
    auto* path = path_of(self);
    if (!path) return nullptr;
    ErrorHandler error;
    double result = 0;
    if (!call_core([&] { result = path->length(include_offset, error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return PyFloat_FromDouble(ostra::to_micrometres(result));
}

// Converts each integer value to micrometres as a double before building the array.
PyObject* integers_to_array(const std::vector<int64_t>& values) {
    std::vector<double> v;
    v.reserve(values.size());
    for (int64_t x : values) v.push_back(ostra::to_micrometres(x));
    return vector_to_array(v);
}

PyObject* path_object_interpolate(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"distances", "include_offset", "output", nullptr};
    PyObject* distances_obj = nullptr;
    int include_offset = 1;
    const char* output = "all";
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|ps:interpolate",
                                     const_cast<char**>(keywords), &distances_obj,
                                     &include_offset, &output))
        return nullptr;
    auto* path = path_of(self);
    if (!path) return nullptr;
    std::vector<double> distances = parse_real_vector(distances_obj, "distances", true);
    if (PyErr_Occurred()) return nullptr;
    // Distances arrive in micrometres and are scaled to database units in place; for example, 2.5
    // becomes 2.5 * database_units_per_micrometre.
    for (double& d : distances) d *= ostra::database_units_per_micrometre;
    std::vector<Vec2i> positions;
    std::vector<Vec2d> gradients;
    std::vector<int64_t> widths, offsets;
    ErrorHandler error;
    if (!call_core([&] {
            path->interpolate(distances, include_offset, positions, gradients, widths, offsets,
                              error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    // Output selection mirrors at. Positions and gradients come back as (N, 2) arrays and widths
    // and offsets in micrometres, while gradients keep their values (factor 1.0).
    std::string which = output;
    if (which == "position") return points_to_array(positions);
    if (which == "width") return integers_to_array(widths);
    if (which == "offset") return integers_to_array(offsets);
    if (which == "gradient") return double_pairs_to_array(gradients, 1.0);
    if (which != "all") {
        PyErr_SetString(PyExc_ValueError, output_error);
        return nullptr;
    }
    // Each array is checked as it is made, and PyTuple_Pack takes its own references to the four
    // arrays.
    PyRef p(points_to_array(positions));
    if (!p) return nullptr;
    PyRef w(integers_to_array(widths));
    if (!w) return nullptr;
    PyRef o(integers_to_array(offsets));
    if (!o) return nullptr;
    PyRef g(double_pairs_to_array(gradients, 1.0));
    if (!g) return nullptr;
    return PyTuple_Pack(4, p.get(), w.get(), o.get(), g.get());
}

PyObject* path_object_integration_points(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"width_rtol", "offset_rtol", "curvature_rtol",
                                     "include_offset", nullptr};
    // The three relative tolerances default to 0 and include_offset to true. The core receives the
    // tolerances in the order width, offset, curvature.
    double rw = 0, ro = 0, rk = 0;
    int include_offset = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|dddp:integration_points",
                                     const_cast<char**>(keywords), &rw, &ro, &rk,
                                     &include_offset))
        return nullptr;
    auto* path = path_of(self);
    if (!path) return nullptr;
    ErrorHandler error;
    std::vector<ostra::IntegrationPoint> points;
    if (!call_core([&] { points = path->integration_points(include_offset, error, rw, ro, rk); }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    std::vector<double> distances, curvatures, widths, offsets;
    std::vector<Vec2i> positions;
    std::vector<Vec2d> directions;
    for (const auto& p : points) {
        distances.push_back(ostra::to_micrometres(p.distance));
        positions.push_back(p.position);
        directions.push_back(p.gradient);
        // Curvature is treated as an inverse length, so it is multiplied by
        // database_units_per_micrometre. Distances, widths and offsets are lengths and use
        // to_micrometres instead.
        curvatures.push_back(p.curvature * ostra::database_units_per_micrometre);
        widths.push_back(ostra::to_micrometres(p.width));
        offsets.push_back(ostra::to_micrometres(p.offset));
    }
    PyRef a(vector_to_array(distances));
    if (!a) return nullptr;
    PyRef b(points_to_array(positions));
    if (!b) return nullptr;
    PyRef c(double_pairs_to_array(directions, 1.0));
    if (!c) return nullptr;
    PyRef d(vector_to_array(curvatures));
    if (!d) return nullptr;
    PyRef e(vector_to_array(widths));
    if (!e) return nullptr;
    PyRef f(vector_to_array(offsets));
    if (!f) return nullptr;
    // Returns (distances, positions, directions, curvatures, widths, offsets), with positions and
    // directions as (N, 2) arrays and the others one-dimensional.
    return PyTuple_Pack(6, a.get(), b.get(), c.get(), d.get(), e.get(), f.get());
}

// ------------------------------------------------------------------ attributes

PyObject* path_object_get_origin(PyObject* self, void*) {
    // The origin is read as the position at parameter 0 rather than from a stored field.
    auto* path = path_of(self);
    if (!path) return nullptr;
    ErrorHandler error;
    Vec2i position;
    Vec2d gradient;
    int64_t width, offset;
    if (!call_core([&] { path->at(0, position, gradient, width, offset, error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    PyObject* result =
        pair_to_array(ostra::to_micrometres(position.x()), ostra::to_micrometres(position.y()));
    // A failed array creation is reported as RuntimeError in place of its own error.
    if (!result) {
        PyErr_Clear();
        PyErr_SetString(PyExc_RuntimeError, "Unable to create position array.");
    }
    return result;
}

// Moves the whole path so its start lands on value. The current start is evaluated at u 0, and the
// path is translated by target minus start: start (1, 1) and target (4, 5) translate by (3, 4).
// The translation runs only when at() reports success.
int path_object_set_origin(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("origin");
    auto* path = path_of(self);
    if (!path) return -1;
    DoublePair origin = parse_pair(value, "origin", true);
    if (PyErr_Occurred()) return -1;
    Vec2i target = to_point(origin);
    if (PyErr_Occurred()) return -1;
    ErrorHandler error;
    Vec2i position;
    Vec2d gradient;
    int64_t width, offset;
    if (!call_core([&] {
            if (path->at(0, position, gradient, width, offset, error))
                path->translate(target - position, error);
        }))
        return -1;
    return status_to_python_error(error) ? -1 : 0;
}

// Each end gives "round" or its extension as a float, the same forms the caps setter and init
// accept.
PyObject* path_object_get_caps(PyObject* self, void*) {
    auto* path = path_of(self);
    if (!path) return nullptr;
    PyRef items[2];
    for (int i = 0; i < 2; i++) {
        items[i] = PyRef(path->round_caps[i] ? PyUnicode_FromString("round")
                                             : PyFloat_FromDouble(path->cap_extensions[i]));
        if (!items[i]) return nullptr;
    }
    return PyTuple_Pack(2, items[0].get(), items[1].get());
}

int path_object_set_caps(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("caps");
    auto* path = path_of(self);
    if (!path) return -1;
    // Strings are refused even though they are sequences. An error that PySequence_Size raised for
    // an object without a length is replaced by this message.
    if (!PySequence_Check(value) || PyUnicode_Check(value) || PySequence_Size(value) != 2) {
        PyErr_Clear();
        PyErr_SetString(PyExc_ValueError, "'caps' must be a tuple with 2 values.");
        return -1;
    }
    std::array<bool, 2> round{false, false};
    std::array<double, 2> extensions{0, 0};
    for (int i = 0; i < 2; i++) {
        PyRef item(PySequence_GetItem(value, i));
        if (!item) return -1;
        bool r;
        double e;
        if (!parse_cap(item.get(), r, e)) {
            PyErr_Format(PyExc_ValueError, "'caps[%d]' must be a float or 'round'.", i);
            return -1;
        }
        round[i] = r;
        extensions[i] = e;
    }
    // Both items are validated before set_caps, so a bad second item leaves the caps unchanged.
    path->set_caps(round, extensions);
    return 0;
}

PyObject* path_object_get_scale_profile(PyObject* self, void*) {
    auto* path = path_of(self);
    if (!path) return nullptr;
    return PyBool_FromLong(path->scale_profile);
}

int path_object_set_scale_profile(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("scale_profile");
    auto* path = path_of(self);
    if (!path) return -1;
    // Any object is accepted by its truth value; only a failing truth test (negative result)
    // raises.
    int truth = PyObject_IsTrue(value);
    if (truth < 0) return -1;
    path->set_scale_profile(truth != 0);
    return 0;
}

PyObject* path_object_get_size(PyObject* self, void*) {
    auto* path = path_of(self);
    if (!path) return nullptr;
    // total_size is returned as an unsigned Python int.
    return PyLong_FromUnsignedLongLong(path->total_size());
}

// ------------------------------------------------------------------ comparison

PyObject* path_object_richcompare(PyObject* self, PyObject* other, int op) {
    // Only == and != between two Path objects are handled. Other operators or operand types return
    // NotImplemented, so Python can try the other operand. Equality is decided by
    // ostra::paths_equal on the two cores.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &path_type))
        Py_RETURN_NOTIMPLEMENTED;
    auto* a = path_of(self);
    if (!a) return nullptr;
    auto* b = path_of(other);
    if (!b) return nullptr;
    bool equal = ostra::paths_equal(*a, *b);
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// ------------------------------------------------------------------ documentation

// Argument descriptions shared by the section-appending methods.
#define SECTION_PROFILE_ARGS \
    "    width (float | tuple | None): Width along the section: a number changes it " \
    "linearly from\n" \
    "      the current end width to that value; (value, \"constant\"), (start, end, " \
    "\"linear\") or\n" \
    "      (start, end, \"smooth\") give that profile; two texts give an expression of " \
    "u in [0, 1]\n" \
    "      and its derivative. None keeps the current end width.\n" \
    "    offset (float | tuple | None): Lateral offset of the path from its spine " \
    "along the\n" \
    "      section, given like 'width'. None keeps the current end offset.\n"
// Concatenated into the arc, turn and s_bend docstrings.
#define EULER_FRACTION_ARG \
    "    euler_fraction (float | None): Fraction of the bend, from 0 to 1, that " \
    "follows an Euler\n" \
    "      (clothoid) curve; None takes the \"euler_fraction\" default of\n" \
    "      config.default_kwargs[\"Path\"], or 0.\n"
// Ends every builder docstring, so it must stay last in each concatenation.
#define SECTION_SAMPLING_ARGS_AND_RETURN \
    "    min_evals (int): Minimum number of evaluations when the section is sampled.\n" \
    "    max_evals (int): Maximum number of evaluations when the section is sampled " \
    "(at least\n" \
    "      100).\n\n" \
    "Returns:\n" \
    "    Path: This path."

// Each docstring starts with a signature line ending in "\n--\n\n", which CPython exposes as
// __text_signature__, with $self marking the bound argument. The signatures and defaults must be
// kept in step with the parser format strings by hand.
PyDoc_STRVAR(path_object_doc,
             "Path(origin, width, offset=0, caps=(0, 0), scale_profile=True)\n--\n\n"
             "Planar path (waveguide or wire) built section by section from its origin.\n\n"
             "Args:\n"
             "  origin (Sequence[float, float]): Start point.\n"
             "  width (float): Start width (not negative).\n"
             "  offset (float): Start lateral offset of the path from its spine.\n"
             "  caps (float | str | Sequence): Cap extensions at start and end, as fractions "
             "of the width, or 'round'.\n"
             "  scale_profile (bool): Whether scaling the path scales its widths and offsets.");
PyDoc_STRVAR(segment_doc,
             "segment($self, endpoint, width=None, offset=None, join_limit=-1, relative=False, "
             "min_evals=0, max_evals=10000)\n--\n\n"
             "Append straight segments through the given points. Returns self.\n\n"
             "Args:\n"
             "    endpoint (Sequence): A point, or a sequence of points, to go through in order.\n"
             SECTION_PROFILE_ARGS
             "    join_limit (float | str): Bevel the joins between segments that reach "
             "farther than this\n"
             "      fraction of the local width; negative for no bevelling; \"round\" for round "
             "joins.\n"
             "    relative (bool): The points are offsets from the current end of the path.\n"
             SECTION_SAMPLING_ARGS_AND_RETURN);
PyDoc_STRVAR(arc_doc,
             "arc($self, initial_angle, final_angle, radius=None, rotation=0, "
             "euler_fraction=None, endpoint=None, width=None, offset=None, min_evals=0, "
             "max_evals=10000)\n--\n\n"
             "Append a circular, elliptical or Euler arc. Returns self.\n\n"
             "Args:\n"
             "    initial_angle (float): Polar angle (degrees), about the arc's center, of the "
             "path's\n"
             "      current end, where the arc starts.\n"
             "    final_angle (float): Polar angle (degrees) where the arc ends; larger than\n"
             "      'initial_angle' for a counter-clockwise arc.\n"
             "    radius (float | Sequence[float, float] | None): Radius, or the two radii of "
             "an ellipse;\n"
             "      None takes the \"radius\" default of config.default_kwargs[\"Path\"].\n"
             "    rotation (float): Rotation (degrees) of the ellipse's main axis.\n"
             EULER_FRACTION_ARG
             "    endpoint (Sequence[float, float] | None): Point where the arc must end exactly.\n"
             SECTION_PROFILE_ARGS
             SECTION_SAMPLING_ARGS_AND_RETURN);
PyDoc_STRVAR(turn_doc,
             "turn($self, angle, radius=None, euler_fraction=None, endpoint=None, width=None, "
             "offset=None, min_evals=0, max_evals=10000)\n--\n\n"
             "Append a turn from the current direction (positive angles counter-clockwise). "
             "Returns self.\n\n"
             "Args:\n"
             "    angle (float): Turning angle (degrees); positive turns counter-clockwise.\n"
             "    radius (float | None): Bend radius; None takes the \"radius\" default of "
             "config.default_kwargs[\"Path\"].\n"
             EULER_FRACTION_ARG
             "    endpoint (Sequence[float, float] | None): Point where the turn must end "
             "exactly.\n"
             SECTION_PROFILE_ARGS
             SECTION_SAMPLING_ARGS_AND_RETURN);
PyDoc_STRVAR(s_bend_doc,
             "s_bend($self, endpoint, euler_fraction=None, direction=None, width=None, "
             "offset=None, relative=False, min_evals=0, max_evals=10000)\n--\n\n"
             "Append an S bend to the endpoint. Returns self.\n\n"
             "Args:\n"
             "    endpoint (Sequence[float, float]): End point of the S bend; it must lie "
             "ahead along the\n"
             "      direction.\n"
             EULER_FRACTION_ARG
             "    direction (Sequence[float, float] | None): Direction at both ends of the S "
             "bend; None\n"
             "      takes the current direction of the path.\n"
             SECTION_PROFILE_ARGS
             "    relative (bool): The endpoint is an offset from the current end of the path.\n"
             SECTION_SAMPLING_ARGS_AND_RETURN);
PyDoc_STRVAR(bezier_doc,
             "bezier($self, controls, width=None, offset=None, relative=False, min_evals=0, "
             "max_evals=10000)\n--\n\n"
             "Append a Bézier curve from the current end through the control points. Returns "
             "self.\n\n"
             "Args:\n"
             "    controls (Sequence): Control points after the current end; the last one is "
             "the end of\n"
             "      the curve (at least 2 points).\n"
             SECTION_PROFILE_ARGS
             "    relative (bool): The control points are offsets from the current end of the "
             "path.\n"
             SECTION_SAMPLING_ARGS_AND_RETURN);
PyDoc_STRVAR(parametric_doc,
             "parametric($self, position, gradient=None, width=None, offset=None, "
             "relative=True, min_evals=0, max_evals=10000)\n--\n\n"
             "Append a curve given by expressions of u in [0, 1]. Returns self.\n\n"
             "Args:\n"
             "    position (Expression | tuple): An expression of one parameter giving \"x\", "
             "\"y\", \"dx\" and\n"
             "      \"dy\", or a pair (x, y) of expressions in u (texts or numbers).\n"
             "    gradient (tuple | None): Pair (dx, dy) of the derivatives of 'position' with "
             "respect to\n"
             "      u; required with a pair, None with an expression.\n"
             SECTION_PROFILE_ARGS
             "    relative (bool): The curve starts at the current end of the path; otherwise "
             "it is\n"
             "      placed by its own coordinates.\n"
             SECTION_SAMPLING_ARGS_AND_RETURN);
PyDoc_STRVAR(updated_copy_doc,
             "updated_copy($self, width, offset=0, constant_width=False, "
             "constant_offset=False, relative=False)\n--\n\n"
             "Copy with new start width and offset.\n\n"
             "Args:\n"
             "    width (float): New start width; the width profile of every section is "
             "shifted by the\n"
             "      change.\n"
             "    offset (float): New start offset; the offset profiles are shifted likewise.\n"
             "    constant_width (bool): Every section gets this constant width instead.\n"
             "    constant_offset (bool): Every section gets this constant offset instead.\n"
             "    relative (bool): 'width' and 'offset' are changes to the current values.\n\n"
             "Returns:\n"
             "    Path: The new path.");
PyDoc_STRVAR(spine_doc, "spine($self)\n--\n\nVertices of the path's spine (no offset).");
PyDoc_STRVAR(center_doc, "center($self)\n--\n\nVertices of the path's center, offsets included.");
PyDoc_STRVAR(left_vertices_doc, "left_vertices($self)\n--\n\nVertices of the left side.");
PyDoc_STRVAR(right_vertices_doc, "right_vertices($self)\n--\n\nVertices of the right side.");
PyDoc_STRVAR(at_doc,
             "at($self, u, output='all')\n--\n\n"
             "Position, width, offset and gradient at the path parameter u in [0, size].\n\n"
             "Args:\n"
             "    u (float): Path parameter, from 0 at the start to the path's size at the "
             "end; each\n"
             "      curved section spans 1, a straight section 1 per segment.\n"
             "    output (str): \"all\" for the tuple (position, width, offset, gradient), or "
             "one of\n"
             "      \"position\", \"width\", \"offset\" and \"gradient\".\n\n"
             "Returns:\n"
             "    tuple | ndarray | float: The values asked for.");
PyDoc_STRVAR(length_doc, "length($self, include_offset=True)\n--\n\n"
                         "Length of the path's center line.\n\n"
                         "Args:\n"
                         "    include_offset (bool): Measure along the center with offsets; "
                         "False measures the spine.\n\n"
                         "Returns:\n"
                         "    float: The length.");
PyDoc_STRVAR(interpolate_doc,
             "interpolate($self, distances, include_offset=True, output='all')\n--\n\n"
             "Positions, widths, offsets and unit gradients at distances along the path.\n\n"
             "Args:\n"
             "    distances (float | Sequence[float]): Distances from the start, along the "
             "path; values\n"
             "      outside the path give its start or end.\n"
             "    include_offset (bool): Measure along the center with offsets; False follows "
             "the spine.\n"
             "    output (str): \"all\" for the tuple (positions, widths, offsets, gradients), "
             "or one of\n"
             "      \"position\", \"width\", \"offset\" and \"gradient\".\n\n"
             "Returns:\n"
             "    tuple | ndarray: The arrays asked for, one row per distance.");
// Only the signature is documented for this underscored method.
PyDoc_STRVAR(integration_points_doc,
             "_integration_points($self, width_rtol=0, offset_rtol=0, curvature_rtol=0, "
             "include_offset=True)\n--\n\n");
// segment and turn are registered with METH_FASTCALL | METH_KEYWORDS so their fast entries receive
// vectorcalls; the other builders take an args tuple and a kwargs dict. Each function goes through
// method_cast, and the all-null entry ends the table.
PyMethodDef path_object_methods[] = {
    {"segment", method_cast<path_object_segment_fast>(), METH_FASTCALL | METH_KEYWORDS,
     segment_doc},
    {"arc", method_cast<path_object_arc>(), METH_VARARGS | METH_KEYWORDS, arc_doc},
    {"turn", method_cast<path_object_turn_fast>(), METH_FASTCALL | METH_KEYWORDS, turn_doc},
    {"s_bend", method_cast<path_object_s_bend>(), METH_VARARGS | METH_KEYWORDS, s_bend_doc},
    {"bezier", method_cast<path_object_bezier>(), METH_VARARGS | METH_KEYWORDS, bezier_doc},
    {"parametric", method_cast<path_object_parametric>(), METH_VARARGS | METH_KEYWORDS,
     parametric_doc},
    {"updated_copy", method_cast<path_object_updated_copy>(), METH_VARARGS | METH_KEYWORDS,
     updated_copy_doc},
    {"spine", method_cast<path_object_spine>(), METH_NOARGS, spine_doc},
    {"center", method_cast<path_object_center>(), METH_NOARGS, center_doc},
    {"left_vertices", method_cast<path_object_left_vertices>(), METH_NOARGS, left_vertices_doc},
    {"right_vertices", method_cast<path_object_right_vertices>(), METH_NOARGS, right_vertices_doc},
    {"at", method_cast<path_object_at>(), METH_VARARGS | METH_KEYWORDS, at_doc},
    {"length", method_cast<path_object_length>(), METH_VARARGS | METH_KEYWORDS, length_doc},
    {"interpolate", method_cast<path_object_interpolate>(), METH_VARARGS | METH_KEYWORDS,
     interpolate_doc},
    {"_integration_points", method_cast<path_object_integration_points>(),
     METH_VARARGS | METH_KEYWORDS, integration_points_doc},
    STRUCTURE_METHODS,
    {nullptr, nullptr, 0, nullptr},
};

// size has no setter, so it is read-only. The all-null entry ends the table.
PyGetSetDef path_object_getset[] = {
    {"origin", path_object_get_origin, path_object_set_origin,
     "numpy.ndarray: Start point of the path.", nullptr},
    {"caps", path_object_get_caps, path_object_set_caps,
     "tuple: Start and end caps: extension fractions or 'round'.", nullptr},
    {"scale_profile", path_object_get_scale_profile, path_object_set_scale_profile,
     "bool: Whether scaling the path scales its widths and offsets.", nullptr},
    {"size", path_object_get_size, nullptr, "int: Number of path units (sum of section spans).",
     nullptr},
    STRUCTURE_BOUNDS_GETSETS,
    CORE_OBJECT_GETSETS(PathObject),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Wraps a core path as a veltrane.Path through core_to_python; updated_copy uses it for its
// result.
PyObject* path_to_python(const std::shared_ptr<ostra::Path>& path) {
    return core_to_python<PathObject>(&path_type, path);
}

// tp_new is PyType_GenericNew and the core is attached only in tp_init, so every method checks
// path_of first. repr, str, richcompare and init are wrapped in guarded, and Py_TPFLAGS_BASETYPE
// allows subclassing. The last field is compiled only when PY_VERSION_HEX passes its guard.
PyTypeObject path_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.Path",                        /* tp_name */
    sizeof(PathObject),                     /* tp_basicsize */
    0,                                      /* tp_itemsize */
    core_object_dealloc<PathObject>,        /* tp_dealloc */
    0,                                      /* tp_vectorcall_offset */
    nullptr,                                /* tp_getattr */
    nullptr,                                /* tp_setattr */
    nullptr,                                /* tp_as_async */
    guarded<core_object_repr<PathObject>>,           /* tp_repr */
    nullptr,                                /* tp_as_number */
    nullptr,                                /* tp_as_sequence */
    nullptr,                                /* tp_as_mapping */
    nullptr,                                /* tp_hash */
    nullptr,                                /* tp_call */
    guarded<core_object_str<PathObject>>,            /* tp_str */
    nullptr,                                /* tp_getattro */
    nullptr,                                /* tp_setattro */
    nullptr,                                /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, /* tp_flags */
    path_object_doc,                        /* tp_doc */
    nullptr,                                /* tp_traverse */
    nullptr,                                /* tp_clear */
    guarded<path_object_richcompare>,                /* tp_richcompare */
    0,                                      /* tp_weaklistoffset */
    nullptr,                                /* tp_iter */
    nullptr,                                /* tp_iternext */
    path_object_methods,                    /* tp_methods */
    nullptr,                                /* tp_members */
    path_object_getset,                     /* tp_getset */
    nullptr,                                /* tp_base */
    nullptr,                                /* tp_dict */
    nullptr,                                /* tp_descr_get */
    nullptr,                                /* tp_descr_set */
    0,                                      /* tp_dictoffset */
    guarded<path_object_init>,                       /* tp_init */
    nullptr,                                /* tp_alloc */
    PyType_GenericNew,                      /* tp_new */
    nullptr,                                /* tp_free */
    nullptr,                                /* tp_is_gc */
    nullptr,                                /* tp_bases */
    nullptr,                                /* tp_mro */
    nullptr,                                /* tp_cache */
    nullptr,                                /* tp_subclasses */
    nullptr,                                /* tp_weaklist */
    nullptr,                                /* tp_del */
    0,                                      /* tp_version_tag */
    nullptr,                                /* tp_finalize */
    nullptr,                                /* tp_vectorcall */
    0,                                      /* tp_watched */
#if PY_VERSION_HEX >= 0x030D0000
    0,                                      /* tp_versions_used */
#endif
};

}  // namespace veltrane
