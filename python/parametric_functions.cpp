// Module functions of the parametric component library: cross, linear_taper, ruler,
// vernier_scale, mmi, grating, apodized_grating, focused_grating and apodized_focused_grating.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "core/error_handler.hpp"
#include "core/expression.hpp"
#include "geometry/grating.hpp"
#include "geometry/mmi.hpp"
#include "geometry/parametric_marks.hpp"
#include "python/converters.hpp"
#include "python/expression_object.hpp"
#include "python/polygon_object.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"
#include "python/structure_methods.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

// A Python integer (or object with __index__) as a 64-bit value; false without exception when the
// object is no integer or does not fit.
bool read_integer(PyObject* object, int64_t& value) {
    // Testing PyIndex_Check first lets a float or str fail quietly, without calling PyNumber_Index
    // and then clearing its TypeError.
    if (!PyIndex_Check(object)) return false;
    PyRef index(PyNumber_Index(object));
    if (!index) {
        // An __index__ that raises still gives a plain false; each caller sets its own message.
        PyErr_Clear();
        return false;
    }
    int overflow = 0;
    // An out-of-range value sets overflow to 1 or -1 without an exception, e.g. 2**63 gives
    // overflow 1, and the function returns false.
    value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    // -1 is also a valid integer, so PyErr_Occurred tells a real failure apart from the value -1.
    if (overflow != 0 || (value == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    return true;
}

// A sequence of exactly two integers.
IntegerPair parse_integer_pair(PyObject* object, const char* name) {
    // Callers test PyErr_Occurred after this call, so the zeros or partial values returned with an
    // error never reach the core.
    IntegerPair result{0, 0};
    // str is excluded because a two-character string would pass both the sequence and the size
    // test; PySequence_Size can itself fail with an error, which PyErr_Clear drops before the
    // TypeError is set.
    if (!PySequence_Check(object) || PyUnicode_Check(object) || PySequence_Size(object) != 2) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence of %zu numbers.", name,
                     std::size_t(2));
        return result;
    }
    for (std::size_t i = 0; i < 2; ++i) {
        PyRef item(PySequence_GetItem(object, static_cast<Py_ssize_t>(i)));
        if (!item || !read_integer(item.get(), result[i])) {
            // Any error from fetching or reading the item is replaced so the message names the
            // index, e.g. (2, 'x') for num_ports gives "Error parsing item 'num_ports[1]'.".
            PyErr_Clear();
            PyErr_Format(PyExc_RuntimeError, "Error parsing item '%s[%zu]'.", name, i);
            return result;
        }
    }
    return result;
}

// One integer for both sides, or a sequence of two (one per side).
IntegerPair parse_integer_or_pair(PyObject* object, const char* name, bool required) {
    // When is_none_argument returns true both sides are zero; callers still test PyErr_Occurred
    // after this call.
    if (is_none_argument(object, name, required)) return {0, 0};
    // Objects accepted by is_numpy_array go to the pair parser even when they also pass the number
    // check, so a two-element array is read as a pair.
    if (PyNumber_Check(object) && !is_numpy_array(object)) {
        int64_t value = 0;
        // A non-integral number such as 2.5 fails read_integer and gives RuntimeError; the pair
        // returned with it is not used by the callers.
        if (!read_integer(object, value)) {
            PyErr_Format(PyExc_RuntimeError, "Unable to get value from '%s'.", name);
        }
        return {value, value};
    }
    // Anything else must hold exactly two integers: [1, 2] gives {1, 2}, while 3 above gives {3,
    // 3}.
    return parse_integer_pair(object, name);
}

// Whether every length converts to database units; false with the converter's ValueError, so
// that no core call is made with a value that did not convert.
bool lengths_convert(std::initializer_list<double> lengths) {
    // The converted values are discarded: each call only raises the converter's error, and callers
    // convert the same values again inside call_core. An error already pending before the call
    // also gives false.
    for (double length : lengths) veltrane::to_database_units(length);
    return !PyErr_Occurred();
}
bool lengths_convert(const std::vector<double>& lengths) {
    // The same check over a whole vector, used for the tooth lists.
    for (double length : lengths) veltrane::to_database_units(length);
    return !PyErr_Occurred();
}

std::vector<int64_t> to_database_units(const std::vector<double>& values) {
    // Elementwise conversion in input order; callers run lengths_convert on the same values first,
    // so conversion errors are caught before this runs.
    std::vector<int64_t> result;
    result.reserve(values.size());
    for (double v : values) result.push_back(veltrane::to_database_units(v));
    return result;
}

// Lengthens the list to `count` items by repeating its last item (the list is not empty).
void extend_with_last(std::vector<double>& values, std::size_t count) {
    // Example: {0.3, 0.4} with count 4 becomes {0.3, 0.4, 0.4, 0.4}; a list already at least
    // `count` long is left as it is. back() needs an item, hence the empty checks in every caller.
    if (values.size() < count) values.resize(count, values.back());
}

PyObject* polygon_or_none(const std::shared_ptr<ostra::Polygon>& polygon) {
    // A null polygon from the core becomes None, which the docstrings describe as sizes that make
    // no shape.
    if (!polygon) Py_RETURN_NONE;
    return polygon_to_python(polygon);
}

// Fills the fill-factor expression (parameter "u") from the optional argument and compiles it;
// false with a Python error pending.
bool fill_factor_expression(ostra::Expression& expression, PyObject* fill_factor) {
    if (!fill_factor) {
        // Without the argument the expression gets the constant 0.5, the default named in the
        // grating signatures.
        expression.add_constant("fill_factor", 0.5);
    } else if (!add_unnamed_expression(expression, fill_factor, "fill_factor", true)) {
        return false;
    }
    // An error left pending by the previous step also ends here, even when that step reported
    // success.
    if (PyErr_Occurred()) return false;
    ostra::ErrorHandler error;
    bool compiled = false;
    // The compile result itself is not used: call_core turns a core failure into false, and the
    // compile outcome is read from the error handler below.
    if (!call_core([&] { compiled = expression.compile(error); })) return false;
    (void)compiled;
    // status_to_python_error returns true when it raised the handler's status as a Python error,
    // which makes this false.
    return !status_to_python_error(error);
}

// The width-or-angle choice of the focused gratings: exactly one of the two is given.
bool parse_width_or_angle(PyObject* width, PyObject* angle, PyObject* input_width,
                          bool& angle_form, double& value, bool& input_region,
                          double& input_value) {
    // None counts as not given, so width=None with angle=30 picks the angle form.
    const bool has_width = width && width != Py_None;
    const bool has_angle = angle && angle != Py_None;
    if (has_width && has_angle) {
        PyErr_SetString(PyExc_ValueError, "Only one of 'width' and 'angle' can be defined.");
        return false;
    }
    if (!has_width && !has_angle) {
        PyErr_SetString(PyExc_ValueError, "One of 'width' and 'angle' must be defined.");
        return false;
    }
    // angle_form is true exactly when only the angle was given, and `value` then holds the angle
    // instead of the width.
    angle_form = !has_width;
    // PyFloat_AsDouble accepts any object with __float__; because -1.0 is a valid result, failure
    // is detected through PyErr_Occurred.
    value = PyFloat_AsDouble(has_width ? width : angle);
    if (value == -1.0 && PyErr_Occurred()) return false;
    input_region = input_width && input_width != Py_None;
    // With input_width absent or None, input_region stays false and input_value 0, so no input
    // taper region is made.
    input_value = 0;
    if (input_region) {
        input_value = PyFloat_AsDouble(input_width);
        if (input_value == -1.0 && PyErr_Occurred()) return false;
    }
    return true;
}

// Raises the generator's status, then returns its structures as a list.
PyObject* generated_list(const ostra::StructureList& structures, const ostra::ErrorHandler& error) {
    // The status is checked before any conversion, so a failing generator returns null even when
    // it produced structures.
    if (status_to_python_error(error)) return nullptr;
    return structures_to_list(structures);
}

}  // namespace

PyObject* cross_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"arm_length", "arm_width", nullptr};
    double arm_length = 0, arm_width = 0;
    // Both arguments are required floats; 'd' also accepts ints and other objects with __float__.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "dd:cross", const_cast<char**>(keywords),
                                     &arm_length, &arm_width)) {
        return nullptr;
    }
    std::shared_ptr<ostra::Polygon> polygon;
    // Conversion is checked before call_core, so the core is never called with a length that
    // failed to convert; the lambda converts the same values again.
    if (!lengths_convert({arm_length, arm_width})) return nullptr;
    if (!call_core([&] {
            polygon = ostra::cross_polygon(to_database_units(arm_length),
                                           to_database_units(arm_width));
        })) {
        return nullptr;
    }
    return polygon_or_none(polygon);
}

PyObject* linear_taper_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"length", "widths", nullptr};
    double length = 0;
    PyObject* widths_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "dO:linear_taper",
                                     const_cast<char**>(keywords), &length, &widths_object)) {
        return nullptr;
    }
    // One width or a pair: 0.5 gives {0.5, 0.5} and (0.5, 2) gives {0.5, 2}; the returned pair
    // carries no failure flag, hence the PyErr_Occurred test.
    const DoublePair widths = parse_number_or_pair(widths_object, "widths", true);
    if (PyErr_Occurred()) return nullptr;
    std::shared_ptr<ostra::Polygon> polygon;
    // Both widths are checked along with the length before the core runs.
    if (!lengths_convert({length, widths[0], widths[1]})) return nullptr;
    if (!call_core([&] {
            polygon = ostra::linear_taper_polygon(to_database_units(length),
                                                  to_database_units(widths[0]),
                                                  to_database_units(widths[1]));
        })) {
        return nullptr;
    }
    return polygon_or_none(polygon);
}

PyObject* ruler_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"unit",
                                     "minor_marker_length",
                                     "marker_width",
                                     "num_markers",
                                     "medium_marker_steps",
                                     "medium_marker_length",
                                     "major_marker_steps",
                                     "major_marker_length",
                                     "triangular_marker",
                                     nullptr};
    // Zero lengths mark the derived defaults applied below; num_markers and both step counts start
    // at the values shown in the docstring signature.
    double unit = 0, minor_length = 0, marker_width = 0, medium_length = 0, major_length = 0;
    int num_markers = 11, medium_steps = 5, major_steps = 10, triangular = 0;
    // After three required floats come num_markers (int), medium_marker_steps (int),
    // medium_marker_length (float), major_marker_steps (int), major_marker_length (float) and
    // triangular_marker ('p', any truthy object).
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ddd|iididp:ruler",
                                     const_cast<char**>(keywords), &unit, &minor_length,
                                     &marker_width, &num_markers, &medium_steps, &medium_length,
                                     &major_steps, &major_length, &triangular)) {
        return nullptr;
    }
    // A zero, given or defaulted, is replaced: minor 2.0 gives medium 3.0 and major 4.0.
    if (medium_length == 0) medium_length = 1.5 * minor_length;
    if (major_length == 0) major_length = 2 * minor_length;
    ostra::StructureList markers;
    // The derived lengths are checked too, since they are set only after parsing.
    if (!lengths_convert({unit, major_length, medium_length, minor_length, marker_width}))
        return nullptr;
    if (!call_core([&] {
            // The core takes the major step count and length before the medium ones, the reverse
            // of the keyword order.
            markers = ostra::ruler_markers(
                to_database_units(unit), num_markers, major_steps, medium_steps,
                to_database_units(major_length), to_database_units(medium_length),
                to_database_units(minor_length), to_database_units(marker_width), triangular != 0);
        })) {
        return nullptr;
    }
    return structures_to_list(markers);
}

PyObject* vernier_scale_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"unit",    "marker_length", "marker_width",
                                     "divider", "gap",           "triangular_marker",
                                     nullptr};
    double unit = 0, marker_length = 0, marker_width = 0, gap = 0;
    // divider defaults to 10 and gap to 0; triangular is read as a 'p' truth value.
    int divider = 10, triangular = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ddd|idp:vernier_scale",
                                     const_cast<char**>(keywords), &unit, &marker_length,
                                     &marker_width, &divider, &gap, &triangular)) {
        return nullptr;
    }
    // The tuple is made before the core call, and PyRef drops it on every early return.
    PyRef tuple(PyTuple_New(2));
    if (!tuple) return nullptr;
    std::pair<ostra::StructureList, ostra::StructureList> scales;
    if (!lengths_convert({unit, marker_length, marker_width, gap})) return nullptr;
    if (!call_core([&] {
            scales = ostra::vernier_scale_markers(
                to_database_units(unit), divider, to_database_units(marker_length),
                to_database_units(marker_width), to_database_units(gap), triangular != 0);
        })) {
        return nullptr;
    }
    // PyTuple_SET_ITEM takes over the list reference, so no decref follows; should the second list
    // fail, dropping the tuple also frees the first list, and tuple deallocation tolerates the
    // still-empty slot.
    PyObject* main_list = structures_to_list(scales.first);
    if (!main_list) return nullptr;
    PyTuple_SET_ITEM(tuple.get(), 0, main_list);
    PyObject* secondary_list = structures_to_list(scales.second);
    if (!secondary_list) return nullptr;
    PyTuple_SET_ITEM(tuple.get(), 1, secondary_list);
    // release hands the owned tuple to the caller, main scale first and secondary scale second.
    return tuple.release();
}

PyObject* mmi_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"length",        "width",         "num_ports",
                                     "port_length",   "port_width",    "tapered_width",
                                     "port_separation", nullptr};
    double length = 0, width = 0;
    // tapered_width and port_separation start as Py_None, so omitting them and passing None behave
    // the same in the checks below.
    PyObject *ports_object = nullptr, *port_length_object = nullptr,
             *port_width_object = nullptr, *tapered_object = Py_None,
             *separation_object = Py_None;
    // Two required floats, then three required objects that each take one value or a pair, then
    // the two optional objects.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ddOOO|OO:mmi", const_cast<char**>(keywords),
                                     &length, &width, &ports_object, &port_length_object,
                                     &port_width_object, &tapered_object, &separation_object)) {
        return nullptr;
    }
    // num_ports uses the integer parser, so 2 gives {2, 2} and (1, 2) gives {1, 2}, while 2.5
    // raises RuntimeError.
    const IntegerPair ports = parse_integer_or_pair(ports_object, "num_ports", true);
    if (PyErr_Occurred()) return nullptr;
    const DoublePair port_length = parse_number_or_pair(port_length_object, "port_length", true);
    if (PyErr_Occurred()) return nullptr;
    const DoublePair port_width = parse_number_or_pair(port_width_object, "port_width", true);
    if (PyErr_Occurred()) return nullptr;
    // Without tapered_width each side's tapered width equals its port width.
    DoublePair tapered = port_width;
    if (tapered_object && tapered_object != Py_None) {
        tapered = parse_number_or_pair(tapered_object, "tapered_width", true);
        if (PyErr_Occurred()) return nullptr;
    }
    DoublePair separation{0, 0};
    if (separation_object && separation_object != Py_None) {
        // Parsed with `required` false, unlike the others; when absent both sides stay 0.
        separation = parse_number_or_pair(separation_object, "port_separation", false);
        if (PyErr_Occurred()) return nullptr;
    }
    // Turns one per-side pair into the core's SidePair; it runs only inside call_core, after every
    // value has been checked.
    auto units = [](const DoublePair& pair) {
        return ostra::SidePair{to_database_units(pair[0]), to_database_units(pair[1])};
    };
    ostra::StructureList structures;
    // All ten values are checked, including defaulted ones such as a separation of {0, 0}.
    if (!lengths_convert({length, width, port_length[0], port_length[1], port_width[0],
                          port_width[1], tapered[0], tapered[1], separation[0], separation[1]}))
        return nullptr;
    if (!call_core([&] {
            // The port counts go to the core unconverted, since they are counts rather than
            // lengths.
            structures = ostra::mmi_structures(to_database_units(length), to_database_units(width),
                                               ports, units(port_length), units(port_width),
                                               units(tapered), units(separation));
        })) {
        return nullptr;
    }
    return structures_to_list(structures);
}

PyObject* grating_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"period",      "num_periods",  "width", "fill_factor",
                                     "taper_length", "taper_width", nullptr};
    double period = 0, width = 0, taper_length = 0, taper_width = 0;
    // num_periods is read with 'L' as a long long, so a float for it is rejected by the argument
    // parser.
    long long num_periods = 0;
    PyObject* fill_factor = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "dLd|Odd:grating", const_cast<char**>(keywords),
                                     &period, &num_periods, &width, &fill_factor, &taper_length,
                                     &taper_width)) {
        return nullptr;
    }
    // The expression has the single parameter "u"; the fill factor is compiled before any length
    // is checked.
    ostra::Expression expression({"u"});
    if (!fill_factor_expression(expression, fill_factor)) return nullptr;
    ostra::ErrorHandler error;
    ostra::StructureList structures;
    if (!lengths_convert({period, width, taper_length, taper_width})) return nullptr;
    // Two failure channels: call_core reports exceptions, and `error` carries the generator's
    // status, read by generated_list.
    if (!call_core([&] {
            structures = ostra::grating_structures(
                to_database_units(period), num_periods, to_database_units(width), expression,
                to_database_units(taper_length), to_database_units(taper_width), error);
        })) {
        return nullptr;
    }
    return generated_list(structures, error);
}

PyObject* apodized_grating_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"teeth_gaps",   "teeth_widths", "width",
                                     "taper_length", "taper_width",  nullptr};
    PyObject *gaps_object = nullptr, *widths_object = nullptr;
    double width = 0, taper_length = 0, taper_width = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOd|dd:apodized_grating",
                                     const_cast<char**>(keywords), &gaps_object, &widths_object,
                                     &width, &taper_length, &taper_width)) {
        return nullptr;
    }
    // Each list is checked right after parsing, so when both are invalid the error names
    // teeth_gaps.
    std::vector<double> gaps = parse_real_vector(gaps_object, "teeth_gaps", true);
    if (PyErr_Occurred()) return nullptr;
    std::vector<double> widths = parse_real_vector(widths_object, "teeth_widths", true);
    if (PyErr_Occurred()) return nullptr;
    // Emptiness is checked separately because extend_with_last needs an item to repeat.
    if (gaps.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Length of teeth spacings must be > 0.");
        return nullptr;
    }
    if (widths.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Length of teeth widths must be > 0.");
        return nullptr;
    }
    // Example: 3 gaps and 1 width give count 3, and the single width is used for each of the three
    // teeth.
    const std::size_t count = std::max(gaps.size(), widths.size());
    extend_with_last(gaps, count);
    extend_with_last(widths, count);
    ostra::StructureList structures;
    // Scalars are checked first, then every tooth value; the || chain stops at the first group
    // that fails.
    if (!lengths_convert({width, taper_length, taper_width}) || !lengths_convert(gaps) ||
        !lengths_convert(widths))
        return nullptr;
    if (!call_core([&] {
            // The vector overload converts the extended lists element by element.
            structures = ostra::apodized_grating_structures(
                to_database_units(gaps), to_database_units(widths), to_database_units(width),
                to_database_units(taper_length), to_database_units(taper_width));
        })) {
        return nullptr;
    }
    return structures_to_list(structures);
}

PyObject* focused_grating_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"wavelength", "period", "n_sin",       "focal_length",
                                     "length",     "width",  "angle",       "input_width",
                                     "fill_factor", nullptr};
    double wavelength = 0, period = 0, n_sin = 0, focal_length = 0, length = 0;
    PyObject *width = nullptr, *angle = nullptr, *input_width = nullptr, *fill_factor = nullptr;
    // Five required floats; width, angle, input_width and fill_factor stay null when omitted,
    // which parse_width_or_angle and fill_factor_expression treat as not given.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ddddd|OOOO:focused_grating",
                                     const_cast<char**>(keywords), &wavelength, &period, &n_sin,
                                     &focal_length, &length, &width, &angle, &input_width,
                                     &fill_factor)) {
        return nullptr;
    }
    bool angle_form = false, input_region = false;
    double value = 0, input_value = 0;
    // The width-or-angle rule is checked before the fill factor is compiled, so its error takes
    // precedence.
    if (!parse_width_or_angle(width, angle, input_width, angle_form, value, input_region,
                              input_value)) {
        return nullptr;
    }
    ostra::Expression expression({"u"});
    if (!fill_factor_expression(expression, fill_factor)) return nullptr;
    ostra::ErrorHandler error;
    ostra::StructureList structures;
    // The core receives wavelength, period and the other values as the parsed doubles, with no
    // database-unit conversion, so no lengths_convert step comes first.
    if (!call_core([&] {
            // angle_form selects the sector form, input_region the input taper, and `value` holds
            // the width or the angle.
            structures = ostra::focused_grating_structures(
                angle_form, input_region, expression, error, wavelength, period, n_sin,
                focal_length, length, value, input_value);
        })) {
        return nullptr;
    }
    return generated_list(structures, error);
}

PyObject* apodized_focused_grating_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"teeth_gaps",   "teeth_widths", "n_eff", "n_sin",
                                     "focal_length", "width",        "angle", "input_width",
                                     nullptr};
    PyObject *gaps_object = nullptr, *widths_object = nullptr, *n_eff_object = nullptr;
    double n_sin = 0, focal_length = 0;
    PyObject *width = nullptr, *angle = nullptr, *input_width = nullptr;
    // Three required objects and two floats, then the optional width, angle and input_width
    // objects.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOdd|OOO:apodized_focused_grating",
                                     const_cast<char**>(keywords), &gaps_object, &widths_object,
                                     &n_eff_object, &n_sin, &focal_length, &width, &angle,
                                     &input_width)) {
        return nullptr;
    }
    bool angle_form = false, input_region = false;
    double value = 0, input_value = 0;
    // The width-or-angle rule is checked before any of the three lists is parsed.
    if (!parse_width_or_angle(width, angle, input_width, angle_form, value, input_region,
                              input_value)) {
        return nullptr;
    }
    // Widths are parsed before gaps, so when both are invalid the error names teeth_widths.
    std::vector<double> widths = parse_real_vector(widths_object, "teeth_widths", true);
    if (PyErr_Occurred()) return nullptr;
    std::vector<double> gaps = parse_real_vector(gaps_object, "teeth_gaps", true);
    if (PyErr_Occurred()) return nullptr;
    std::vector<double> n_eff = parse_real_vector(n_eff_object, "n_eff", true);
    if (PyErr_Occurred()) return nullptr;
    // Emptiness is then checked in the order gaps, widths, n_eff, independent of the parse order.
    if (gaps.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Length of teeth spacings must be > 0.");
        return nullptr;
    }
    if (widths.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Length of teeth widths must be > 0.");
        return nullptr;
    }
    if (n_eff.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Length of n_eff must be > 0.");
        return nullptr;
    }
    // Example: 2 gaps, 4 widths and 1 n_eff give count 4, so n_eff becomes four equal entries and
    // the last gap is repeated twice.
    const std::size_t count = std::max({gaps.size(), widths.size(), n_eff.size()});
    extend_with_last(gaps, count);
    extend_with_last(widths, count);
    extend_with_last(n_eff, count);
    ostra::ErrorHandler error;
    ostra::StructureList structures;
    // The tooth lists go to the core as doubles, as in focused_grating; after parsing only
    // call_core and the generator's status can still fail.
    if (!call_core([&] {
            structures = ostra::apodized_focused_grating_structures(
                gaps, widths, n_eff, angle_form, input_region, n_sin, focal_length, value,
                input_value, error);
        })) {
        return nullptr;
    }
    return generated_list(structures, error);
}

// ------------------------------------------------------------------ documentation

const char cross_doc[] =
    "cross(arm_length, arm_width)\n--\n\n"
    "Create an equal-armed cross.\n\n"
    "Args:\n"
    "    arm_length (float): Distance from the centre to the end of each arm.\n"
    "    arm_width (float): Width of the arms.\n\n"
    "Returns:\n"
    "    Polygon centred at the origin, or None when the sizes make no cross.";

// Each docstring opens with a signature line, a "--" line and a blank line, the form CPython reads
// as the function's text signature for help and inspect.
const char linear_taper_doc[] =
    "linear_taper(length, widths)\n--\n\n"
    "Create a linear taper.\n\n"
    "Args:\n"
    "    length (float): Taper length along the x axis.\n"
    "    widths (float or sequence of 2 floats): Widths at the two ends, or one width for both.\n\n"
    "Returns:\n"
    "    Polygon starting at the origin, or None when the sizes make no taper.";

// The signature defaults mirror the initialisers in ruler_function, where the zero lengths stand
// for 1.5 and 2 times the minor length.
const char ruler_doc[] =
    "ruler(unit, minor_marker_length, marker_width, num_markers=11, medium_marker_steps=5, "
    "medium_marker_length=0, major_marker_steps=10, major_marker_length=0, "
    "triangular_marker=False)\n--\n\n"
    "Create a ruler.\n\n"
    "Args:\n"
    "    unit (float): Distance between markers.\n"
    "    minor_marker_length (float): Length of the minor markers.\n"
    "    marker_width (float): Width of the markers.\n"
    "    num_markers (int): Number of markers.\n"
    "    medium_marker_steps (int): Steps between medium markers (0 disables them).\n"
    "    medium_marker_length (float): Length of the medium markers (0 selects 1.5 times the "
    "minor length).\n"
    "    major_marker_steps (int): Steps between major markers (0 disables them).\n"
    "    major_marker_length (float): Length of the major markers (0 selects 2 times the minor "
    "length).\n"
    "    triangular_marker (bool): Use triangles instead of rectangles.\n\n"
    "Returns:\n"
    "    List of Rectangle or Polygon markers standing on the x axis.";

// divider=10 and gap=0 mirror vernier_scale_function's initialisers; the main and secondary lists
// match tuple slots 0 and 1.
const char vernier_scale_doc[] =
    "vernier_scale(unit, marker_length, marker_width, divider=10, gap=0, "
    "triangular_marker=False)\n--\n\n"
    "Create a Vernier scale.\n\n"
    "Args:\n"
    "    unit (float): Marker distance of the main scale.\n"
    "    marker_length (float): Length of the markers.\n"
    "    marker_width (float): Width of the markers.\n"
    "    divider (int): The vernier constant is 'unit / divider'.\n"
    "    gap (float): Distance between the two scales.\n"
    "    triangular_marker (bool): Use triangles instead of rectangles.\n\n"
    "Returns:\n"
    "    Tuple with the lists of markers of the main and the secondary scale.";

// The None defaults correspond to tapered widths equal to the port widths and a separation of {0,
// 0} in mmi_function.
const char mmi_doc[] =
    "mmi(length, width, num_ports, port_length, port_width, tapered_width=None, "
    "port_separation=None)\n--\n\n"
    "Create an MxN MMI.\n\n"
    "Args:\n"
    "    length (float): Length of the body.\n"
    "    width (float): Width of the body.\n"
    "    num_ports (int or sequence of 2 ints): Number of ports on each side.\n"
    "    port_length (float or sequence of 2 floats): Length of the ports.\n"
    "    port_width (float or sequence of 2 floats): Width of the ports.\n"
    "    tapered_width (float or sequence of 2 floats): Port width at the body.\n"
    "    port_separation (float or sequence of 2 floats): Distance between port centres; by "
    "default the ports spread over the body width.\n\n"
    "Each of the last five arguments takes one value for both sides or one value per side.\n\n"
    "Returns:\n"
    "    List of Rectangle or Polygon: the body, then the ports of each side.";

// fill_factor=0.5 matches the constant that fill_factor_expression adds when the argument is
// omitted.
const char grating_doc[] =
    "grating(period, num_periods, width, fill_factor=0.5, taper_length=0, taper_width=0)\n--\n\n"
    "Create a linear grating.\n\n"
    "Args:\n"
    "    period (float): Distance between the centres of adjacent teeth.\n"
    "    num_periods (int): Number of periods.\n"
    "    width (float): Lateral width of the grating.\n"
    "    fill_factor (float, str or Expression): Ratio of tooth width to period; an expression "
    "in 'u' (or an Expression of one parameter) is varied from 0 to 1 along the grating.\n"
    "    taper_length (float): Length of an optional linear taper ending at the grating.\n"
    "    taper_width (float): Width of the taper at its start.\n\n"
    "Returns:\n"
    "    List of Rectangle or Polygon.";

// "The longer of the two lists" refers to the repetition of the shorter list's last entry in
// apodized_grating_function.
const char apodized_grating_doc[] =
    "apodized_grating(teeth_gaps, teeth_widths, width, taper_length, taper_width)\n--\n\n"
    "Create an apodized grating.\n\n"
    "Args:\n"
    "    teeth_gaps (float or sequence of floats): Distances between adjacent teeth.\n"
    "    teeth_widths (float or sequence of floats): Widths of the teeth.\n"
    "    width (float): Lateral width of the grating.\n"
    "    taper_length (float): Length of an optional linear taper ending at the grating.\n"
    "    taper_width (float): Width of the taper at its start.\n\n"
    "The longer of the two lists sets the number of teeth.\n\n"
    "Returns:\n"
    "    List of Rectangle or Polygon.";

// A shared paragraph joined into both focused grating docstrings by string-literal concatenation,
// between the summary line and Args.
#define FOCUSED_GRATING_NOTE                                                                    \
    "The geometry follows the 2007 journal article on compact focusing grating couplers for "   \
    "silicon-on-insulator integrated circuits. Exactly one of 'width' (a rectangular grating) " \
    "and 'angle' (a circular sector) must be given.\n\n"

// The angle given here passes through parse_width_or_angle unchanged, and fill_factor takes the
// same forms as in grating.
const char focused_grating_doc[] =
    "focused_grating(wavelength, period, n_sin, focal_length, length, width=None, angle=None, "
    "input_width=None, fill_factor=0.5)\n--\n\n"
    "Create a focused grating.\n\n" FOCUSED_GRATING_NOTE
    "Args:\n"
    "    wavelength (float): Central design wavelength.\n"
    "    period (float): Grating period.\n"
    "    n_sin (float): Product of the free-space index and the sine of the input angle from "
    "the surface normal (0 is normal illumination).\n"
    "    focal_length (float): Distance from the focal point to the start of the grating.\n"
    "    length (float): Grating length, which sets the number of teeth.\n"
    "    width (float): Width of a rectangular grating.\n"
    "    angle (float): Opening angle of a circular sector, in degrees.\n"
    "    input_width (float): End width of the input taper region, made only when given.\n"
    "    fill_factor (float, str or Expression): As for 'grating'.\n\n"
    "Returns:\n"
    "    List of Circle or Polygon.";

// This variant has no fill_factor: tooth widths are given directly, and n_eff is extended like the
// two tooth lists.
const char apodized_focused_grating_doc[] =
    "apodized_focused_grating(teeth_gaps, teeth_widths, n_eff, n_sin, focal_length, width=None, "
    "angle=None, input_width=None)\n--\n\n"
    "Create an apodized focused grating.\n\n" FOCUSED_GRATING_NOTE
    "Args:\n"
    "    teeth_gaps (float or sequence of floats): Spacing between tooth edges.\n"
    "    teeth_widths (float or sequence of floats): Tooth widths along the horizontal line "
    "from the focal point; a width that is not positive makes no tooth.\n"
    "    n_eff (float or sequence of floats): Effective index of the cylindrical wave in the "
    "grating region, per tooth.\n"
    "    n_sin (float): Product of the free-space index and the sine of the input angle from "
    "the surface normal (0 is normal illumination).\n"
    "    focal_length (float): Distance from the focal point to the start of the grating.\n"
    "    width (float): Width of a rectangular grating.\n"
    "    angle (float): Opening angle of a circular sector, in degrees.\n"
    "    input_width (float): End width of the input taper region, made only when given.\n\n"
    "The longest list sets the number of teeth.\n\n"
    "Returns:\n"
    "    List of Circle or Polygon.";

}  // namespace veltrane
