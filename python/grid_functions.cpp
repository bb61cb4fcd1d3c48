// Module functions on grid rounding: snap_to_grid, grid_floor, grid_ceil and s_bend_length.

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/config_data.hpp"
#include "core/units.hpp"
#include "geometry/grid.hpp"
#include "python/config_object.hpp"
#include "python/converters.hpp"
#include "python/numpy_api.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

// Factor from micrometres to database units. Each rounding multiplies by it before stepping and
// divides by it afterwards, so the step is always a whole number of database units.
constexpr double database_units = ostra::database_units_per_micrometre;

// The three public rounding functions differ only in which of these values they pass to
// grid_rounding.
enum class Rounding { Nearest, Floor, Ceil };

// One coordinate in micrometres rounded to the step (database units).
double round_to_step(double value, int64_t step, Rounding rounding) {
    switch (rounding) {
        case Rounding::Nearest: {
            const double scaled = value * database_units;
            // The negated comparison is also true for NaN. Values this large cannot go through
            // llround, whose result must fit in int64, so they round in floating point instead.
            if (!(std::fabs(scaled) < 4e18)) {  // beyond exact integers (or not a number)
                const double s = static_cast<double>(step);
                // floor(x + 0.5) sends halves toward +infinity. For example, a scaled value of 25
                // with step 10 gives floor(2.5 + 0.5) * 10 = 30.
                return std::floor(scaled / s + 0.5) * s / database_units;
            }
            // Ordinary values are rounded to a whole count of database units first, then passed
            // with the step to ostra::snap_coordinate and converted back to micrometres.
            return ostra::to_micrometres(ostra::snap_coordinate(std::llround(scaled), step));
        }
        case Rounding::Floor:
            // Floor and Ceil stay in floating point at every magnitude. A scaled value of 27 with
            // step 10 floors to 20 and ceils to 30; -27 floors to -30 and ceils to -20.
            return std::floor(value * database_units / static_cast<double>(step)) *
                   static_cast<double>(step) / database_units;
        case Rounding::Ceil:
            return std::ceil(value * database_units / static_cast<double>(step)) *
                   static_cast<double>(step) / database_units;
    }
    // Reached only if rounding holds a value outside the three enumerators; the input then comes
    // back unchanged.
    return value;
}

// Shared body of the three rounding functions: arguments (value, grid=None, multiple=1).
PyObject* grid_rounding(PyObject* args, PyObject* kwargs, const char* format, Rounding rounding) {
    // The order must match the format string "O|Oi": value is required, while grid (any object)
    // and multiple (an int) are optional.
    static const char* keywords[] = {"value", "grid", "multiple", nullptr};
    PyObject* value = nullptr;
    // Defaults to Py_None, so an omitted grid and an explicit None both fall back to config.grid.
    PyObject* grid_object = Py_None;
    int multiple = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &value,
                                     &grid_object, &multiple)) {
        return nullptr;
    }

    int64_t grid = ostra::config.grid;
    if (grid_object != Py_None) {
        double grid_value = PyFloat_AsDouble(grid_object);
        if (grid_value == -1.0 && PyErr_Occurred()) return nullptr;
        // The grid is given in micrometres and rounded to the nearest database unit. A grid that
        // rounds to 0, a negative grid and NaN all fail the following test.
        const double scaled = std::round(grid_value * database_units);
        if (!(scaled >= 1)) {
            PyErr_SetString(PyExc_ValueError, "'grid' must be greater than 0.");
            return nullptr;
        }
        // Grids beyond 4e18 database units are clamped, which keeps the int64 product below in
        // range.
        grid = scaled < 4e18 ? static_cast<int64_t>(scaled) : int64_t(4e18);
    }
    if (multiple < 1) {
        PyErr_SetString(PyExc_ValueError, "'multiple' must be greater than 0.");
        return nullptr;
    }
    // Steps beyond 4e18 database units (4e13 micrometres) are kept there, so sums cannot overflow.
    const __int128 wide_step = static_cast<__int128>(grid) * multiple;
    // The product is formed in 128 bits because grid times multiple can exceed int64. For example,
    // grid 4e18 with multiple 3 gives 1.2e19, which is clamped to 4e18.
    const int64_t step =
        wide_step < __int128(4e18) ? static_cast<int64_t>(wide_step) : int64_t(4e18);

    // A sequence of points, then a sequence of numbers, then a single number.
    std::vector<DoublePair> points = parse_point_list(value, "value", true);
    // Each parse attempt signals failure by leaving a Python error set. That error must be cleared
    // before the next form is tried, or the next PyErr_Occurred check would see a stale error.
    if (!PyErr_Occurred()) {
        for (DoublePair& p : points) {
            // Both coordinates of a point use the same step and rule.
            p[0] = round_to_step(p[0], step, rounding);
            p[1] = round_to_step(p[1], step, rounding);
        }
        return double_points_to_array(points);
    }
    PyErr_Clear();

    std::vector<double> values = parse_real_sequence(value, "value", true);
    if (!PyErr_Occurred()) {
        for (double& v : values) v = round_to_step(v, step, rounding);
        return vector_to_array(values);
    }
    PyErr_Clear();

    // A real input of -1.0 passes, because PyFloat_AsDouble reports failure only when it also sets
    // an error.
    double scalar = PyFloat_AsDouble(value);
    if (!(scalar == -1.0 && PyErr_Occurred())) {
        return PyFloat_FromDouble(round_to_step(scalar, step, rounding));
    }
    PyErr_Clear();
    // The three conversion errors are discarded, so the caller sees a single TypeError that names
    // every accepted form.
    PyErr_SetString(PyExc_TypeError,
                    "Argument 'value' must be a scalar, sequence of scalars, or sequence of 2D "
                    "coordinates.");
    return nullptr;
}

}  // namespace

PyObject* snap_to_grid_function(PyObject*, PyObject* args, PyObject* kwargs) {
    // The text after the colon in each format string is the function name used in argument error
    // messages.
    return grid_rounding(args, kwargs, "O|Oi:snap_to_grid", Rounding::Nearest);
}

PyObject* grid_floor_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return grid_rounding(args, kwargs, "O|Oi:grid_floor", Rounding::Floor);
}

PyObject* grid_ceil_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return grid_rounding(args, kwargs, "O|Oi:grid_ceil", Rounding::Ceil);
}

// Computes the length along the bend direction. The offset and radius are rounded to database
// units, and the result is rounded up to config.grid (not to any grid argument).
PyObject* s_bend_length_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"offset", "radius", "meander", nullptr};
    double offset = 0.0;
    PyObject* radius_object = Py_None;
    int meander = 1;
    // "d|Op" reads offset as a double, radius as any object, and meander through Python
    // truthiness.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "d|Op:s_bend_length",
                                     const_cast<char**>(keywords), &offset, &radius_object,
                                     &meander)) {
        return nullptr;
    }
    // The sign of the offset is dropped, so bends to either side have the same length.
    const double d = std::round(std::fabs(offset) * database_units);

    PyRef default_radius;
    if (radius_object == Py_None) {
        // default_radius holds the new reference, so radius_object stays valid until the function
        // returns. A null result means an error is already set.
        default_radius = PyRef(default_kwargs_lookup("radius", nullptr, true));
        if (!default_radius) return nullptr;
        radius_object = default_radius.get();
    }
    double radius = PyFloat_AsDouble(radius_object);
    if (radius == -1.0 && PyErr_Occurred()) return nullptr;
    const double r = std::round(radius * database_units);
    // NaN radii, and radii that round to zero or below, are rejected.
    if (!(r > 0)) {
        PyErr_SetString(PyExc_ValueError, "Arc radius must be positive.");
        return nullptr;
    }

    double length = 2 * r;
    // Without meander, offsets of at least 2r give 2r. With meander, offsets between 2r and 4r
    // still use the formula. For example, with r = 10, g = 1: d = 2 gives ceil(sqrt(38 * 2)) = 9;
    // d = 30 gives ceil(sqrt(300)) = 18; d = 40 gives 20.
    if (d < 2 * r || (meander && d < 4 * r)) {
        const double g = static_cast<double>(ostra::config.grid);
        length = g * std::trunc(std::ceil(std::sqrt((4 * r - d) * d) / g));
    }
    return PyFloat_FromDouble(length / database_units);
}

// The signature line before "--" is what CPython exposes as __text_signature__.
const char snap_to_grid_doc[] =
    "snap_to_grid(value, grid=None, multiple=1)\n--\n\n"
    "Round to the nearest multiple of the grid (halves toward +infinity).\n\n"
    "Args:\n"
    "    value: Number, sequence of numbers or sequence of 2D coordinates.\n"
    "    grid: Grid step; if None, ``config.grid`` is used.\n"
    "    multiple: Round to this multiple of the grid step.\n\n"
    "Returns:\n"
    "    Float, or array of the same form as ``value``.";

const char grid_floor_doc[] =
    "grid_floor(value, grid=None, multiple=1)\n--\n\n"
    "Round down to a multiple of the grid.\n\n"
    "Args:\n"
    "    value: Number, sequence of numbers or sequence of 2D coordinates.\n"
    "    grid: Grid step; if None, ``config.grid`` is used.\n"
    "    multiple: Round to this multiple of the grid step.\n\n"
    "Returns:\n"
    "    Float, or array of the same form as ``value``.";

const char grid_ceil_doc[] =
    "grid_ceil(value, grid=None, multiple=1)\n--\n\n"
    "Round up to a multiple of the grid.\n\n"
    "Args:\n"
    "    value: Number, sequence of numbers or sequence of 2D coordinates.\n"
    "    grid: Grid step; if None, ``config.grid`` is used.\n"
    "    multiple: Round to this multiple of the grid step.\n\n"
    "Returns:\n"
    "    Float, or array of the same form as ``value``.";

const char s_bend_length_doc[] =
    "s_bend_length(offset, radius=None, meander=True)\n--\n\n"
    "Length of an S bend of two arcs that makes a lateral offset.\n\n"
    "Args:\n"
    "    offset: Lateral offset of the bend.\n"
    "    radius: Arc radius; if None, ``config.default_kwargs['radius']`` is used.\n"
    "    meander: Allow bends that turn by more than 90 degrees for offsets up to 4 radii.\n\n"
    "Returns:\n"
    "    Length along the bend direction, rounded up to the grid.";

}  // namespace veltrane
