/*
 * Exposes the core port specification to Python as veltrane.PortSpec, each instance holding a
 * shared pointer to an ostra::PortSpec that ports may also hold. Construction checks width,
 * radius, limits and mode counts and puts the vertical limits in ascending order. It parses path
 * profiles either from a dictionary that names them or from a sequence given automatic names. It
 * builds an electrical part only when a voltage path, current path or impedance is given. The
 * property setters repeat these checks on the shared core, so a change shows in every port holding
 * it, and setting num_modes also reshapes the impedance to one row per mode.
 */
#include <cmath>
#include <string>

#include "core/deep_copy_memo.hpp"
#include "core/interpolator.hpp"
#include "core/units.hpp"
#include "geometry/polygon.hpp"
#include "path/path.hpp"
#include "python/converters.hpp"
#include "python/interpolator_object.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/path_object.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/structure_methods.hpp"
#include "python/technology_bindings.hpp"

namespace veltrane {

using ostra::Vector2i;

namespace {

// ------------------------------------------------------------------ helpers


ostra::PortSpec& spec_of(PyObject* self) { return *reinterpret_cast<PortSpecObject*>(self)->core; }

// A null value comes from init when polarization was not given. None, an empty string and the text
// 'None' all mean no polarization. Only the exact spellings TE, te, TM and tm are recognised, so
// 'Te' raises ValueError.
bool parse_polarization(PyObject* value, ostra::Polarization& polarization) {
    if (!value || value == Py_None) {
        polarization = ostra::Polarization::none;
        return true;
    }
    std::string text;
    if (!text_from_python(value, text)) return false;
    if (text.empty() || text == "None") {
        polarization = ostra::Polarization::none;
    } else if (text == "TE" || text == "te") {
        polarization = ostra::Polarization::te;
    } else if (text == "TM" || text == "tm") {
        polarization = ostra::Polarization::tm;
    } else {
        PyErr_SetString(PyExc_ValueError, "Argument 'polarization' must be 'TE', 'TM', or None.");
        return false;
    }
    return true;
}

// Parses one (width, offset, layer) triple given in micrometres. context is the dictionary key or
// 'path_profiles[i]' and names the entry in error messages.
bool parse_profile(PyObject* value, const std::string& context, ostra::PathProfile& profile) {
    if (value == Py_None) {
        PyErr_Format(PyExc_TypeError, "'%s' cannot be 'None'.", context.c_str());
        return false;
    }
    // PySequence_Size may leave its own error for a non-sequence, so it is cleared and the
    // TypeError below is the one raised. A two-element tuple, for example, fails here.
    if (!PySequence_Check(value) || PySequence_Size(value) != 3) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence of length 3.", context.c_str());
        return false;
    }
    PyRef width(PySequence_GetItem(value, 0));
    PyRef offset(PySequence_GetItem(value, 1));
    PyRef layer(PySequence_GetItem(value, 2));
    if (!width || !offset || !layer) return false;
    double w = PyFloat_AsDouble(width.get());
    if (w == -1.0 && PyErr_Occurred()) return false;
    // Only the width must be positive. The offset may have any sign, positive being to the left of
    // the input direction per the class documentation.
    if (w <= 0) {
        PyErr_SetString(PyExc_ValueError, "Width must be positive.");
        return false;
    }
    double o = PyFloat_AsDouble(offset.get());
    if (o == -1.0 && PyErr_Occurred()) return false;
    ostra::Layer l = parse_layer_in_technology(layer.get(), nullptr, context.c_str(), true);
    if (PyErr_Occurred()) return false;
    // Width and offset are stored in database units; the error check after them catches a failed
    // conversion.
    profile = {to_database_units(w), to_database_units(o), l};
    return !PyErr_Occurred();
}

// Fills a local map and moves it into profiles only on success, so a failed setter call leaves the
// existing profiles unchanged. A dictionary supplies the names and needs string keys. Any other
// iterable gets names from automatic_profile_name with a running index, so the third item is named
// from index 2.
bool parse_path_profiles(PyObject* value, std::map<std::string, ostra::PathProfile>& profiles) {
    std::map<std::string, ostra::PathProfile> result;
    if (PyDict_Check(value)) {
        PyObject *key, *item;
        Py_ssize_t position = 0;
        while (PyDict_Next(value, &position, &key, &item)) {
            if (!PyUnicode_Check(key)) {
                PyErr_SetString(PyExc_TypeError, "Keys in 'path_profiles' must be strings.");
                return false;
            }
            std::string name;
            if (!text_from_python(key, name)) return false;
            ostra::PathProfile profile;
            if (!parse_profile(item, name, profile)) return false;
            result.emplace(std::move(name), profile);
        }
    } else {
        PyRef iterator(PyObject_GetIter(value));
        if (!iterator) {
            PyErr_SetString(PyExc_TypeError, "Argument 'path_profiles' must be iterable.");
            return false;
        }
        uint64_t index = 0;
        // PyIter_Next returns null both at the end and on error, so the PyErr_Occurred check after
        // the loop tells a raising iterator from a finished one.
        while (PyRef item{PyIter_Next(iterator.get())}) {
            ostra::PathProfile profile;
            if (!parse_profile(item.get(), "path_profiles[" + std::to_string(index) + "]", profile))
                return false;
            result.emplace(ostra::automatic_profile_name(index++), profile);
        }
        if (PyErr_Occurred()) return false;
    }
    profiles = std::move(result);
    return true;
}

// Converts each micrometre pair to database units. points is cleared first, so the new list
// replaces the old path rather than appending to it.
bool parse_points(PyObject* value, const char* name, std::vector<Vector2i>& points) {
    std::vector<DoublePair> pairs = parse_point_list(value, name, true);
    if (PyErr_Occurred()) return false;
    points.clear();
    for (const auto& p : pairs) points.emplace_back(to_database_units(p[0]), to_database_units(p[1]));
    return !PyErr_Occurred();
}

// The constructor's current path: the outer ring of a planar structure's polygon, or a sequence of
// points. False with the Python error; a polygon with holes is refused.
bool parse_current_path(PyObject* value, std::vector<Vector2i>& points) {
    std::shared_ptr<ostra::Structure> structure = structure_from_python(value);
    // Anything not recognised as a structure is parsed as a plain list of points.
    if (!structure) return parse_points(value, "current_path", points);
    ostra::ErrorHandler error;
    ostra::Polygon polygon;
    // The core conversion runs inside call_core. Its reported errors become Python errors through
    // status_to_python_error before the polygon is used.
    if (!call_core([&] { polygon = structure->to_polygon(error); })) return false;
    if (status_to_python_error(error)) return false;
    if (!polygon.holes.empty()) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Structures used as current paths cannot contain holes.");
        return false;
    }
    // Only the outer ring's vertices are kept, moved out of the temporary polygon.
    points = std::move(polygon.vertices);
    return true;
}

// The impedance argument for `modes` modes: null (no impedance) for None; false with the Python
// error.
bool parse_impedance(PyObject* value, uint32_t modes, std::shared_ptr<ostra::Interpolator>& result) {
    // Cleared first, so None and every failing path return with no interpolator set.
    result.reset();
    if (!value || value == Py_None) return true;
    // An Interpolator is deep-copied, so the spec never shares rows with the Python object passed
    // in, and the broadcast below leaves that object unchanged.
    if (PyObject_TypeCheck(value, &interpolator_type)) {
        auto* source = core_of<InterpolatorObject>(value);
        if (!source) return false;
        ostra::DeepCopyMemo memo;
        auto copy = ostra::deep_copy_interpolator(*source, memo);
        // A single row is repeated for every mode: with 3 modes, one row becomes three identical
        // ones. Any other row count must equal the mode count exactly.
        if (copy->y.size() == 1) {
            copy->y.assign(modes, copy->y.front());
        } else if (copy->y.size() != modes) {
            PyErr_SetString(PyExc_RuntimeError,
                            "'impedance' interpolator must have a single value or one value per "
                            "mode.");
            return false;
        }
        result = std::move(copy);
        return true;
    }
    // Any other value must convert to a complex number; ints and floats do so, with a zero
    // imaginary part.
    Py_complex z = PyComplex_AsCComplex(value);
    // A real part of -1.0 together with a pending error marks a failed conversion; -1 on its own
    // is a valid impedance.
    if (z.real == -1.0 && PyErr_Occurred()) return false;
    auto constant = ostra::make_interpolator();
    // A constant is stored as an interpolator over the two sample points 0 and 1. Each row holds
    // the same value at both points, with one row per mode.
    constant->x = Eigen::MatrixXd(1, 2);
    constant->x << 0.0, 1.0;
    ostra::InterpolatorSeries series;
    series.values.assign(2, std::complex<double>(z.real, z.imag));
    constant->y.assign(modes, series);
    result = std::move(constant);
    return true;
}

// Extends (repeating the last row) or cuts the impedance rows to `modes`.
void resize_impedance(ostra::ElectricalSpec& e, uint32_t modes) {
    // Nothing to do without an impedance, with no rows to repeat, or when the row count already
    // equals modes.
    if (!e.impedance || e.impedance->y.empty() || e.impedance->y.size() == modes) return;
    ostra::DeepCopyMemo memo;
    // The rows are resized on a deep copy that then replaces the pointer, so the old interpolator
    // stays as it was for anyone else holding it. For example, rows r0, r1 grown to 4 become r0,
    // r1, r1, r1, and shrinking 4 rows to 2 keeps r0 and r1.
    auto copy = ostra::deep_copy_interpolator(*e.impedance, memo);
    copy->y.resize(modes, copy->y.back());
    e.impedance = std::move(copy);
}

// The integer database-unit coordinates are passed to points_to_array as IntegerPair values.
PyObject* points_to_python(const std::vector<Vector2i>& points) {
    std::vector<IntegerPair> pairs;
    for (const auto& p : points) pairs.push_back({p.x(), p.y()});
    return points_to_array(pairs);
}

// ------------------------------------------------------------------ init

int port_spec_object_init(PyObject* self, PyObject* args, PyObject* kwds) {
    // description, width and limits are required. The rest default to num_modes 1, target_neff
    // 1.0, added_solver_modes 0 and default_radius 0, and the object arguments default to absent.
    static const char* keywords[] = {"description", "width", "limits", "num_modes",
                                     "polarization", "target_neff", "path_profiles",
                                     "added_solver_modes", "voltage_path", "current_path",
                                     "default_radius", "impedance", nullptr};
    const char* description = nullptr;
    double width = 0, target_neff = 1.0, radius = 0;
    PyObject *limits = nullptr, *polarization_object = nullptr, *profiles = nullptr;
    PyObject *voltage = nullptr, *current = nullptr, *impedance = nullptr;
    int num_modes = 1, added = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "sdO|iOdOiOOdO:PortSpec",
                                     const_cast<char**>(keywords), &description, &width, &limits,
                                     &num_modes, &polarization_object, &target_neff, &profiles,
                                     &added, &voltage, &current, &radius, &impedance))
        return -1;
    // Width and radius are checked in micrometres, before conversion to database units.
    if (width <= 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'width' must be positive.");
        return -1;
    }
    if (radius < 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'default_radius' cannot be negative.");
        return -1;
    }
    DoublePair pair = parse_pair(limits, "limits", true);
    if (PyErr_Occurred()) return -1;
    Vector2i z(to_database_units(pair[0]), to_database_units(pair[1]));
    if (PyErr_Occurred()) return -1;
    // Limits are stored in ascending order: (1, -0.5) becomes (-0.5, 1) in database units.
    if (z.y() < z.x()) std::swap(z.x(), z.y());
    // Both counts are checked while still int, so the uint32_t casts below only see a positive
    // num_modes and a non-negative added_solver_modes.
    if (num_modes <= 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'num_modes' must be positive.");
        return -1;
    }
    if (added < 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'added_solver_modes' cannot be negative.");
        return -1;
    }
    ostra::Polarization polarization;
    if (!parse_polarization(polarization_object, polarization)) return -1;
    const int64_t full_width = to_database_units(width);
    const int64_t bend_radius = to_database_units(radius);
    if (PyErr_Occurred()) return -1;
    auto spec = std::make_shared<ostra::PortSpec>(
        description, full_width, z, bend_radius,
        static_cast<uint32_t>(num_modes), static_cast<uint32_t>(added), polarization, target_neff);
    // Missing or None profiles leave the profile map as the PortSpec constructor made it.
    if (profiles && profiles != Py_None && !parse_path_profiles(profiles, spec->path_profiles))
        return -1;
    // Any one of the three electrical arguments makes the spec electrical. For example,
    // impedance=50 alone gives an electrical spec with empty voltage and current paths.
    bool electrical = (voltage && voltage != Py_None) || (current && current != Py_None) ||
                      (impedance && impedance != Py_None);
    if (electrical) {
        auto e = std::make_shared<ostra::ElectricalSpec>();
        if (voltage && voltage != Py_None && !parse_points(voltage, "voltage_path", e->voltage_path))
            return -1;
        if (current && current != Py_None && !parse_current_path(current, e->current_path))
            return -1;
        // Called even when impedance is absent or None, which leaves the impedance null; otherwise
        // the impedance is shaped to num_modes rows.
        if (!parse_impedance(impedance, static_cast<uint32_t>(num_modes), e->impedance)) return -1;
        spec->electrical_spec = std::move(e);
    }
    // Every failure returns before this point, so a failing init stores no new core.
    set_core<PortSpecObject>(self, std::move(spec));
    return 0;
}

// ------------------------------------------------------------------ methods

PyObject* port_spec_object_copy(PyObject* self, PyObject*) {
    if (!core_of<PortSpecObject>(self)) return nullptr;
    ostra::DeepCopyMemo memo;
    return port_spec_to_python(
        ostra::PortSpec::deep_copy(reinterpret_cast<PortSpecObject*>(self)->core, memo));
}

// The memo argument is ignored; each deep copy starts its own DeepCopyMemo through
// port_spec_object_copy.
PyObject* port_spec_object_deepcopy(PyObject* self, PyObject*) { return port_spec_object_copy(self, nullptr); }

PyObject* port_spec_object_symmetric(PyObject* self, PyObject*) {
    if (!core_of<PortSpecObject>(self)) return nullptr;
    return PyBool_FromLong(spec_of(self).symmetric());
}

PyObject* port_spec_object_inverted(PyObject* self, PyObject*) {
    if (!core_of<PortSpecObject>(self)) return nullptr;
    // A symmetric spec returns self with a new reference instead of a new object, so callers must
    // not assume the result is distinct from the original.
    if (spec_of(self).symmetric()) return Py_NewRef(self);
    return port_spec_to_python(spec_of(self).inverted());
}

// Gives the core of a PortSpec argument, or false with a TypeError for any other type, or false
// when core_of fails.
bool other_spec(PyObject* value, ostra::PortSpec*& other) {
    if (!PyObject_TypeCheck(value, &port_spec_type)) {
        PyErr_SetString(PyExc_TypeError, "'port_spec' must be a PortSpec instance.");
        return false;
    }
    other = core_of<PortSpecObject>(value);
    return other != nullptr;
}

PyObject* port_spec_object_combined_with(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"port_spec", "offset", nullptr};
    PyObject* value = nullptr;
    double offset = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|d:combined_with", const_cast<char**>(keywords),
                                     &value, &offset))
        return nullptr;
    if (!core_of<PortSpecObject>(self)) return nullptr;
    ostra::PortSpec* other = nullptr;
    if (!other_spec(value, other)) return nullptr;
    // The offset is converted from micrometres to database units before the core combines the
    // profiles of both specs.
    const int64_t shift = to_database_units(offset);
    if (PyErr_Occurred()) return nullptr;
    return port_spec_to_python(spec_of(self).combined_with(*other, shift));
}

PyObject* port_spec_object_profile_matches(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"port_spec", nullptr};
    PyObject* value = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:profile_matches", const_cast<char**>(keywords),
                                     &value))
        return nullptr;
    if (!core_of<PortSpecObject>(self)) return nullptr;
    ostra::PortSpec* other = nullptr;
    if (!other_spec(value, other)) return nullptr;
    // Compares through the static PortSpec::profile_matches with self first and the argument
    // second.
    return PyBool_FromLong(ostra::PortSpec::profile_matches(spec_of(self), *other));
}

// Iterates the name-ordered map, so the list follows profile names and not the order the profiles
// were given in.
PyObject* profiles_list(const ostra::PortSpec& spec) {
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& [name, p] : spec.path_profiles) {
        PyRef item(path_profile_to_python(p.width, p.offset, p.layer));
        if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    return list.release();
}

PyObject* port_spec_object_path_profiles_list(PyObject* self, PyObject*) {
    if (!core_of<PortSpecObject>(self)) return nullptr;
    return profiles_list(spec_of(self));
}

PyObject* port_spec_object_is_1d(PyObject* self, PyObject*) {
    if (!core_of<PortSpecObject>(self)) return nullptr;
    // A spec counts as 1D when its two vertical limits are equal, that is, when it has zero
    // height.
    return PyBool_FromLong(spec_of(self).limits.x() == spec_of(self).limits.y());
}

// ------------------------------------------------------------------ getset

PyObject* get_classification(PyObject* self, void*) {
    if (!core_of<PortSpecObject>(self)) return nullptr;
    return PyUnicode_FromString(spec_of(self).is_electrical() ? "electrical" : "optical");
}

PyObject* get_description(PyObject* self, void*) {
    if (!core_of<PortSpecObject>(self)) return nullptr;
    return text_to_python(spec_of(self).description);
}

int set_description(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("description");
    if (!core_of<PortSpecObject>(self)) return -1;
    return text_from_python(value, spec_of(self).description) ? 0 : -1;
}

PyObject* get_width(PyObject* self, void*) {
    if (!core_of<PortSpecObject>(self)) return nullptr;
    return PyFloat_FromDouble(ostra::to_micrometres(spec_of(self).width));
}

int set_width(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("width");
    if (!core_of<PortSpecObject>(self)) return -1;
    double width = PyFloat_AsDouble(value);
    if (width == -1.0 && PyErr_Occurred()) return -1;
    // Same positivity rule as init, checked before conversion to database units.
    if (width <= 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'width' must be positive.");
        return -1;
    }
    const int64_t units = to_database_units(width);
    if (PyErr_Occurred()) return -1;
    spec_of(self).width = units;
    return 0;
}

PyObject* get_limits(PyObject* self, void*) {
    if (!core_of<PortSpecObject>(self)) return nullptr;
    return pair_to_array(ostra::to_micrometres(spec_of(self).limits.x()),
                         ostra::to_micrometres(spec_of(self).limits.y()));
}

int set_limits(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("limits");
    if (!core_of<PortSpecObject>(self)) return -1;
    DoublePair pair = parse_pair(value, "limits", true);
    if (PyErr_Occurred()) return -1;
    Vector2i z(to_database_units(pair[0]), to_database_units(pair[1]));
    if (PyErr_Occurred()) return -1;
    // Reordered as in init so that the stored limits stay ascending.
    if (z.y() < z.x()) std::swap(z.x(), z.y());
    spec_of(self).limits = z;
    return 0;
}

PyObject* get_default_radius(PyObject* self, void*) {
    if (!core_of<PortSpecObject>(self)) return nullptr;
    return PyFloat_FromDouble(ostra::to_micrometres(spec_of(self).default_radius));
}

int set_default_radius(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("default_radius");
    if (!core_of<PortSpecObject>(self)) return -1;
    double radius = PyFloat_AsDouble(value);
    if (radius == -1.0 && PyErr_Occurred()) return -1;
    // Same non-negativity rule as init, so a negative default radius is refused even though a
    // port's own bend_radius may be negative.
    if (radius < 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'default_radius' cannot be negative.");
        return -1;
    }
    const int64_t units = to_database_units(radius);
    if (PyErr_Occurred()) return -1;
    spec_of(self).default_radius = units;
    return 0;
}

PyObject* get_count(PyObject* self, void* closure) {
    if (!core_of<PortSpecObject>(self)) return nullptr;
    return PyLong_FromUnsignedLong(closure ? spec_of(self).added_solver_modes : spec_of(self).num_modes);
}

int set_count(PyObject* self, PyObject* value, void* closure) {
    if (!value) return raise_cannot_delete(closure ? "added_solver_modes" : "num_modes");
    if (!core_of<PortSpecObject>(self)) return -1;
    long long count = PyLong_AsLongLong(value);
    if (count == -1 && PyErr_Occurred()) return -1;
    // num_modes must be 1 to 4294967295, the uint32 range without zero; added_solver_modes must be
    // 0 to 2147483647. PyLong_AsLongLong raises for values beyond long long, and the -1 check
    // above catches that.
    long long low = closure ? 0 : 1;
    long long high = closure ? 2147483647LL : 4294967295LL;
    if (count < low || count > high) {
        PyErr_SetString(PyExc_ValueError, "Value out of range.");
        return -1;
    }
    (closure ? spec_of(self).added_solver_modes : spec_of(self).num_modes) = static_cast<uint32_t>(count);
    // A new num_modes reshapes an existing impedance to one row per mode; added_solver_modes has
    // no such link.
    if (!closure && spec_of(self).electrical_spec)
        resize_impedance(*spec_of(self).electrical_spec, static_cast<uint32_t>(count));
    return 0;
}

PyObject* get_polarization(PyObject* self, void*) {
    if (!core_of<PortSpecObject>(self)) return nullptr;
    return PyUnicode_FromString(ostra::polarization_name(spec_of(self).polarization));
}

int set_polarization(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("polarization");
    if (!core_of<PortSpecObject>(self)) return -1;
    // Accepts None and the same spellings as init; on an unknown text the polarization is not
    // changed.
    return parse_polarization(value, spec_of(self).polarization) ? 0 : -1;
}

PyObject* get_target_neff(PyObject* self, void*) {
    if (!core_of<PortSpecObject>(self)) return nullptr;
    return PyFloat_FromDouble(spec_of(self).target_neff);
}

int set_target_neff(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("target_neff");
    if (!core_of<PortSpecObject>(self)) return -1;
    double neff = PyFloat_AsDouble(value);
    if (neff == -1.0 && PyErr_Occurred()) return -1;
    // Any double is stored, with no range or finiteness check.
    spec_of(self).target_neff = neff;
    return 0;
}

PyObject* get_path_profiles(PyObject* self, void*) {
    if (!core_of<PortSpecObject>(self)) return nullptr;
    const auto& spec = spec_of(self);
    // When profiles_named is false, the profiles come back as a list in name order. Otherwise they
    // come back as a dictionary keyed by name.
    if (!spec.profiles_named()) return profiles_list(spec);
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [name, p] : spec.path_profiles) {
        PyRef key(text_to_python(name));
        PyRef item(path_profile_to_python(p.width, p.offset, p.layer));
        if (!key || !item || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return nullptr;
    }
    return dict.release();
}

int set_path_profiles(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("path_profiles");
    if (!core_of<PortSpecObject>(self)) return -1;
    if (value == Py_None) {
        // None is refused with its own message, instead of the generic 'must be iterable' error
        // that parse_path_profiles would give.
        PyErr_SetString(PyExc_TypeError, "'path_profiles' cannot be 'None'.");
        return -1;
    }
    return parse_path_profiles(value, spec_of(self).path_profiles) ? 0 : -1;
}

PyObject* get_path(PyObject* self, void* closure) {
    if (!core_of<PortSpecObject>(self)) return nullptr;
    const auto& e = spec_of(self).electrical_spec;
    // An optical spec has no electrical part, so both paths read as None.
    if (!e) Py_RETURN_NONE;
    return points_to_python(closure ? e->current_path : e->voltage_path);
}

int set_path(PyObject* self, PyObject* value, void* closure) {
    const char* name = closure ? "current_path" : "voltage_path";
    if (!value) return raise_cannot_delete(name);
    if (!core_of<PortSpecObject>(self)) return -1;
    auto& e = spec_of(self).electrical_spec;
    // Paths can only be set on a spec that is already electrical; setting one never turns an
    // optical spec electrical.
    if (!e) {
        PyErr_Format(PyExc_RuntimeError, "'%s' can only be set on electrical port specs.", name);
        return -1;
    }
    // Unlike the constructor's current_path argument, this setter takes points only, not a
    // structure.
    return parse_points(value, name, closure ? e->current_path : e->voltage_path) ? 0 : -1;
}

PyObject* get_impedance(PyObject* self, void*) {
    if (!core_of<PortSpecObject>(self)) return nullptr;
    const auto& e = spec_of(self).electrical_spec;
    // None for an optical spec, and also for an electrical one without an impedance.
    if (!e || !e->impedance) Py_RETURN_NONE;
    return interpolator_to_python(e->impedance);
}

int set_impedance(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("impedance");
    if (!core_of<PortSpecObject>(self)) return -1;
    auto& e = spec_of(self).electrical_spec;
    if (!e) {
        PyErr_SetString(PyExc_RuntimeError, "'impedance' can only be set on electrical port specs.");
        return -1;
    }
    std::shared_ptr<ostra::Interpolator> impedance;
    // Parsed against the current num_modes. None clears the impedance, but the spec stays
    // electrical.
    if (!parse_impedance(value, spec_of(self).num_modes, impedance)) return -1;
    e->impedance = std::move(impedance);
    return 0;
}

PyObject* port_spec_object_get_paths(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"origin", "scale_width", nullptr};
    PyObject* origin_object = nullptr;
    int scale_width = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|p:get_paths", const_cast<char**>(keywords),
                                     &origin_object, &scale_width))
        return nullptr;
    if (!core_of<PortSpecObject>(self)) return nullptr;
    // The origin is given in micrometres. Each profile becomes a new path at that origin with its
    // width and offset, fixed false and zero end arguments, and the scale_width flag passed
    // through.
    DoublePair pair = parse_pair(origin_object, "origin", true);
    if (PyErr_Occurred()) return nullptr;
    Vector2i origin(to_database_units(pair[0]), to_database_units(pair[1]));
    if (PyErr_Occurred()) return nullptr;
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& [name, p] : spec_of(self).path_profiles) {
        auto path = std::make_shared<ostra::Path>(origin, p.width, p.offset,
                                                  std::array<bool, 2>{false, false},
                                                  std::array<double, 2>{0.0, 0.0},
                                                  scale_width != 0);
        PyRef layer(layer_to_python(p.layer));
        PyRef path_object(path_to_python(path));
        if (!layer || !path_object) return nullptr;
        // Each entry pairs the profile's layer with its path, in the name order of the profile
        // map.
        PyRef item(PyTuple_Pack(2, layer.get(), path_object.get()));
        if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    return list.release();
}

PyObject* port_spec_object_path_profile_for(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"layer", "technology", nullptr};
    PyObject *layer_object = nullptr, *technology = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|O:path_profile_for",
                                     const_cast<char**>(keywords), &layer_object, &technology))
        return nullptr;
    if (!core_of<PortSpecObject>(self)) return nullptr;
    PyRef source;
    // Layer names are resolved in the given technology, or in the default one when technology is
    // missing or None; any other type raises TypeError.
    if (technology && technology != Py_None) {
        if (!PyObject_TypeCheck(technology, &technology_type)) {
            PyErr_SetString(PyExc_TypeError, "Argument 'technology' must be a Technology instance.");
            return nullptr;
        }
        source = PyRef(Py_NewRef(technology));
    } else {
        source = PyRef(get_default_technology());
        if (!source) return nullptr;
    }
    ostra::Layer layer = parse_layer_in_technology(layer_object, source.get(), "layer", true);
    if (PyErr_Occurred()) return nullptr;
    std::vector<double> widths, offsets;
    for (const auto& [name, p] : spec_of(self).path_profiles) {
        if (p.layer != layer) continue;
        widths.push_back(ostra::to_micrometres(p.width));
        offsets.push_back(ostra::to_micrometres(p.offset));
    }
    // The result shape depends on how many profiles lie on the layer. None means no profile,
    // (width, offset) means one, and (widths, offsets) lists mean several, e.g. two profiles give
    // ([w0, w1], [o0, o1]) in name order.
    if (widths.empty()) Py_RETURN_NONE;
    if (widths.size() == 1) return Py_BuildValue("(dd)", widths[0], offsets[0]);
    PyRef w(PyList_New(0)), o(PyList_New(0));
    if (!w || !o) return nullptr;
    for (size_t i = 0; i < widths.size(); ++i) {
        PyRef a(PyFloat_FromDouble(widths[i])), b(PyFloat_FromDouble(offsets[i]));
        if (!a || !b || PyList_Append(w.get(), a.get()) < 0 || PyList_Append(o.get(), b.get()) < 0)
            return nullptr;
    }
    return PyTuple_Pack(2, w.get(), o.get());
}

// ------------------------------------------------------------------ documentation

const char port_spec_object_doc[] =
    "PortSpec(description, width, limits, num_modes=1, polarization=None, target_neff=1, "
    "path_profiles=(), added_solver_modes=0, voltage_path=None, current_path=None, "
    "default_radius=0, impedance=None)\n--\n\n"
    "Optical or electrical port specification.\n\n"
    "A specification with 'voltage_path', 'current_path' and 'impedance' all None is optical; any\n"
    "other one is electrical.\n\n"
    "Args:\n"
    "    description (str): Free text describing this port specification.\n"
    "    width (float): In-plane width of the port (positive).\n"
    "    limits (Sequence[float, float]): Lower and upper vertical bounds of the port.\n"
    "    num_modes (int): Number of modes of the port (positive).\n"
    "    polarization (str | None): \"TE\", \"TM\", or None for no polarization filter.\n"
    "    target_neff (float): Target effective index used when solving for the modes.\n"
    "    path_profiles (Sequence | dict): Strips that make up the cross-section, each a\n"
    "      (width, offset, layer) tuple, the offset positive to the left of the input direction;\n"
    "      a dictionary names them.\n"
    "    added_solver_modes (int): Extra modes solved for in addition to 'num_modes'.\n"
    "    voltage_path (Sequence | None): Points (across the port, vertical) of the voltage\n"
    "      integral of an electrical port.\n"
    "    current_path (Sequence | Rectangle | Circle | Polygon | Path | None): Closed path "
    "(points\n"
    "      or a planar structure without holes) of the current integral of an electrical port.\n"
    "    default_radius (float): Default bend radius for paths of this specification.\n"
    "    impedance (complex | Interpolator | None): Characteristic impedance of an electrical\n"
    "      port: a constant, or an interpolator with one value or one value per mode.";

PyMethodDef port_spec_object_methods[] = {
    {"copy", method_cast<port_spec_object_copy>(), METH_NOARGS, "copy($self)\n--\n\n"
                                                              "Create a copy.\n\n"
                                                              "Returns:\n"
                                                              "    PortSpec: A deep copy."},
    {"__copy__", method_cast<port_spec_object_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nCreate a copy."},
    {"__deepcopy__", method_cast<port_spec_object_deepcopy>(), METH_O,
     "__deepcopy__($self, memo, /)\n--\n\nCreate a copy."},
    {"symmetric", method_cast<port_spec_object_symmetric>(), METH_NOARGS,
     "symmetric($self)\n--\n\n"
     "Whether the path profiles are symmetric.\n\n"
     "Returns:\n"
     "    bool: True when every profile off the center has a mirror partner of the same width\n"
     "    and layer."},
    {"inverted", method_cast<port_spec_object_inverted>(), METH_NOARGS,
     "inverted($self)\n--\n\n"
     "The port specification with mirrored path profiles.\n\n"
     "Returns:\n"
     "    PortSpec: This specification when it is symmetric, else a new one with the offsets\n"
     "    negated."},
    {"combined_with", method_cast<port_spec_object_combined_with>(), METH_VARARGS | METH_KEYWORDS,
     "combined_with($self, port_spec, offset=0)\n--\n\n"
     "The port specification with the profiles of another one added.\n\n"
     "Args:\n"
     "    port_spec (PortSpec): The other specification.\n"
     "    offset (float): Lateral offset added to the profiles of 'port_spec'.\n\n"
     "Returns:\n"
     "    PortSpec: A new specification with unnamed profiles."},
    {"profile_matches", method_cast<port_spec_object_profile_matches>(),
     METH_VARARGS | METH_KEYWORDS, "profile_matches($self, port_spec)\n--\n\n"
                                   "Whether the path profiles match another specification's.\n\n"
                                   "Args:\n"
                                   "    port_spec (PortSpec): The other specification.\n\n"
                                   "Returns:\n"
                                   "    bool: Whether the modes, polarization and profiles "
                                   "within the port width agree."},
    {"path_profiles_list", method_cast<port_spec_object_path_profiles_list>(), METH_NOARGS,
     "path_profiles_list($self)\n--\n\n"
     "The path profiles as a list.\n\n"
     "Returns:\n"
     "    list[tuple[float, float, tuple[int, int]]]: (width, offset, (layer, datatype)) of each\n"
     "    profile, in name order."},
    {"_is_1D", method_cast<port_spec_object_is_1d>(), METH_NOARGS, "Whether the limits coincide."},
    {"get_paths", method_cast<port_spec_object_get_paths>(), METH_VARARGS | METH_KEYWORDS,
     "get_paths($self, origin, scale_width=True)\n--\n\n"
     "One path per profile at an origin.\n\n"
     "Args:\n"
     "    origin (Sequence[float, float]): Origin of the paths.\n"
     "    scale_width (bool): The paths scale their widths and offsets when scaled.\n\n"
     "Returns:\n"
     "    list[tuple[tuple[int, int], Path]]: (layer, datatype) and a new path without sections\n"
     "    for each profile, in name order."},
    {"path_profile_for", method_cast<port_spec_object_path_profile_for>(),
     METH_VARARGS | METH_KEYWORDS, "path_profile_for($self, layer, technology=None)\n--\n\n"
                                   "Width and offset of the profiles on a layer.\n\n"
                                   "Args:\n"
                                   "    layer (str | tuple[int, int]): The layer, or a layer "
                                   "name of the technology.\n"
                                   "    technology (Technology | None): Technology in which "
                                   "layer names are looked up; None\n"
                                   "      for the default technology.\n\n"
                                   "Returns:\n"
                                   "    tuple | None: None when no profile is on the layer, "
                                   "(width, offset) for one, or\n"
                                   "    (widths, offsets) lists for several."},
    {nullptr, nullptr, 0, nullptr},
};

// A separate flag from the Port file's variable of the same name. Only its address is used, as the
// closure selecting added_solver_modes and current_path.
char second_closure;

// Getters and setters are shared through the closure: null selects num_modes and voltage_path,
// while &second_closure selects added_solver_modes and current_path.
PyGetSetDef port_spec_object_getset[] = {
    CORE_OBJECT_GETSETS(PortSpecObject),
    {"classification", get_classification, nullptr, "str: 'optical' or 'electrical'.", nullptr},
    {"description", get_description, set_description, "str: Description.", nullptr},
    {"width", get_width, set_width, "float: Port width.", nullptr},
    {"limits", get_limits, set_limits, "numpy.ndarray: Vertical limits.", nullptr},
    {"default_radius", get_default_radius, set_default_radius, "float: Default bend radius.",
     nullptr},
    {"num_modes", get_count, set_count, "int: Number of modes.", nullptr},
    {"added_solver_modes", get_count, set_count, "int: Extra modes for the mode solver.",
     &second_closure},
    {"polarization", get_polarization, set_polarization, "str: Mode polarization.", nullptr},
    {"target_neff", get_target_neff, set_target_neff, "float: Target effective index.", nullptr},
    {"path_profiles", get_path_profiles, set_path_profiles, "Path profiles.", nullptr},
    {"voltage_path", get_path, set_path, "Voltage integration path.", nullptr},
    {"current_path", get_path, set_path, "Current integration path.", &second_closure},
    {"impedance", get_impedance, set_impedance, "Interpolator: Impedance over frequency.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Wraps a shared spec in a new Python object of port_spec_type. It sits outside the anonymous
// namespace so that other files can call it.
PyObject* port_spec_to_python(const std::shared_ptr<ostra::PortSpec>& spec) {
    return core_to_python<PortSpecObject>(&port_spec_type, spec);
}

// ------------------------------------------------------------------ type object

PyTypeObject port_spec_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.PortSpec",                        /* tp_name */
    sizeof(PortSpecObject),                     /* tp_basicsize */
    0,                                          /* tp_itemsize */
    core_object_dealloc<PortSpecObject>,        /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    guarded<core_object_repr<PortSpecObject>>,           /* tp_repr */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    nullptr,                                    /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    nullptr,                                    /* tp_call */
    guarded<core_object_str<PortSpecObject>>,            /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,   /* tp_flags */
    port_spec_object_doc,                       /* tp_doc */
    nullptr,                                    /* tp_traverse */
    nullptr,                                    /* tp_clear */
    guarded<core_object_richcompare<PortSpecObject, &port_spec_type>>, /* tp_richcompare */
    0,                                          /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    port_spec_object_methods,                   /* tp_methods */
    nullptr,                                    /* tp_members */
    port_spec_object_getset,                    /* tp_getset */
    nullptr,                                    /* tp_base */
    nullptr,                                    /* tp_dict */
    nullptr,                                    /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    0,                                          /* tp_dictoffset */
    guarded<port_spec_object_init>,                      /* tp_init */
    nullptr,                                    /* tp_alloc */
    PyType_GenericNew,                          /* tp_new */
    nullptr,                                    /* tp_free */
    nullptr,                                    /* tp_is_gc */
    nullptr,                                    /* tp_bases */
    nullptr,                                    /* tp_mro */
    nullptr,                                    /* tp_cache */
    nullptr,                                    /* tp_subclasses */
    nullptr,                                    /* tp_weaklist */
    nullptr,                                    /* tp_del */
    0,                                          /* tp_version_tag */
    nullptr,                                    /* tp_finalize */
    nullptr,                                    /* tp_vectorcall */
    0,                                          /* tp_watched */
#if PY_VERSION_HEX >= 0x030D0000
    0,                                          /* tp_versions_used */
#endif
};

}  // namespace veltrane
