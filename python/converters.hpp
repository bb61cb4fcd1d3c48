#pragma once

// Argument converters shared by every binding. Each takes the Python object (null when the
// argument was not given), the argument's name for its messages and, where it applies, whether
// the argument is required. None rule: an absent argument or None is TypeError
// "'<name>' cannot be 'None'." when required, else an empty result without exception.
// On failure a Python exception is pending and the returned value must not be used: callers test
// PyErr_Occurred() right after the call (a failed conversion may return a valid-looking value).

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <complex>
#include <cstdint>
#include <set>
#include <vector>

#include "core/layer.hpp"

namespace ostra {
class Technology;
struct StraightIndex;
}  // namespace ostra

namespace veltrane {

using DoublePair = std::array<double, 2>;
using IntegerPair = std::array<int64_t, 2>;

// True when the object is a numpy array (or subtype); numpy scalars are not arrays.
bool is_numpy_array(PyObject* object);

// True when the object is None or absent; sets the None-rule TypeError when required.
bool is_none_argument(PyObject* object, const char* name, bool required);

// A number (complex included) that is not a numpy array gives (v, v); anything else goes to
// `parse_pair`. Lengths stay in micrometres.
DoublePair parse_number_or_pair(PyObject* object, const char* name, bool required);

// A complex number gives (real, imaginary); a sequence of exactly two numbers gives them in order.
DoublePair parse_pair(PyObject* object, const char* name, bool required);

// A sequence of pairs, each converted by `parse_pair`.
std::vector<DoublePair> parse_point_list(PyObject* object, const char* name, bool required);

// A sequence of items of exactly three numbers each; TypeError "'%s' must be a sequence." for a
// non-sequence and RuntimeError "Error parsing item '%s[%zd]'." for an unreadable item.
std::vector<std::array<double, 3>> parse_point3_list(PyObject* object, const char* name,
                                                     bool required);

// A sequence of real numbers (numpy scalars and zero-dimensional arrays included).
std::vector<double> parse_real_sequence(PyObject* object, const char* name, bool required);

// A sequence of integers (objects with an integer index; floats are refused).
std::vector<int64_t> parse_integer_sequence(PyObject* object, const char* name, bool required);

// A single real number (one element) or what `parse_real_sequence` accepts.
std::vector<double> parse_real_vector(PyObject* object, const char* name, bool required);

// A sequence of numbers convertible to complex.
std::vector<std::complex<double>> parse_complex_sequence(PyObject* object, const char* name,
                                                         bool required);

// One relative permittivity per frequency (hertz) from an absent medium (1.0 each), a number or
// sequence of numbers, or a simulation-package medium (its `eps_comp(0, 0, f).real`).
std::vector<double> parse_permittivity(PyObject* medium, const std::vector<double>& frequencies);

// Micrometres to database units (times 100000), rounded to nearest with halves away from zero.
// A value that is not finite, or that falls outside the signed 64-bit coordinate range, gives 0
// with ValueError "Coordinates must be finite and within the coordinate range." (a pending
// error is kept).
int64_t to_database_units(double micrometres);

// Sets that ValueError for coordinates that cannot be stored (a pending error is kept).
void refuse_coordinates();

// A clearance (collision offset) in micrometres as database units. -1 with ValueError
// "Argument '<name>' may not be negative." for a negative value, and "Argument '<name>' must be
// finite and within the coordinate range." for one that is not finite or above
// max_clearance: shapes grown by more would leave the range the polygon engine accepts.
inline constexpr int64_t max_clearance = int64_t(1) << 60;
int64_t to_clearance(double micrometres, const char* name);

// Each coordinate times `scale`, rounded to nearest with halves away from zero, refused as by
// `to_database_units`. Callers pass 100000 to turn micrometres into database units.
std::vector<IntegerPair> to_integer_points(const std::vector<DoublePair>& points, double scale);

// False with ValueError "Argument '<name>' must be finite." for a rotation, magnification or
// other factor that is NaN or infinite.
bool check_finite(double value, const char* name);

// A Python int converted to an unsigned 64-bit value and kept in 32 bits (the low bits), as
// layer and datatype numbers are; false with the interpreter's error for negative values and
// non-integers.
bool parse_layer_number(PyObject* object, uint32_t& result);

// A layer name found in `technology` (may be null: no names then) or a sequence of two unsigned
// integers. False without exception for anything else; false with the integer conversion's error
// pending for a bad number.
bool try_parse_layer(PyObject* object, const ostra::Technology* technology, ostra::Layer& layer);

// A layer name (looked up in `technology`, which may be null) or a sequence of two non-negative
// integers. Layers given by number never consult the technology.
ostra::Layer parse_layer(PyObject* object, const ostra::Technology* technology, const char* name,
                         bool required);

// An iterable of layers (each as `parse_layer`, required), ordered and without duplicates.
std::set<ostra::Layer> parse_layer_set(PyObject* object, const ostra::Technology* technology,
                                       const char* name, bool required);

// A matching group's straight index: a number gives x = y, a tuple of two floats gives (x, y);
// anything else is TypeError "A straight index must be a number or a pair of numbers (x, y).".
// Both values must be positive and finite (ValueError "A straight index must be positive and
// finite."): matching divides by them.
bool parse_straight_index(PyObject* object, ostra::StraightIndex& index);

}  // namespace veltrane
