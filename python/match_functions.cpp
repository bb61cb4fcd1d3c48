// _match_resolve_targets, _match_corners, _match_insert, _match_census_plan, _match_ride_bus: the
// planners of path-length matching for the package's own Python code.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cmath>
#include <cstring>

#include "core/error_handler.hpp"
#include "core/units.hpp"
#include "python/converters.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"
#include "routing/matching/insert_sizing.hpp"
#include "routing/matching/ride_bus.hpp"

namespace veltrane {

namespace {

// Trombones above this many loops cannot be drawn on any real layout; the cap keeps a bad count
// from exhausting memory.
constexpr int max_insert_loops = 100000;

// PyTuple_SET_ITEM steals each float, so releasing the tuple on failure also releases the items
// already stored. An empty vector gives ().
PyObject* doubles_to_tuple(const std::vector<double>& values) {
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(values.size()));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < values.size(); ++i) {
        PyObject* item = PyFloat_FromDouble(values[i]);
        if (!item) {
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), item);
    }
    return tuple;
}

// A point in database units; ValueError (pending) when a coordinate is out of range.
ostra::Vector2i to_database(const DoublePair& p) {
    return {to_database_units(p[0]), to_database_units(p[1])};
}

// The insert's sizes must be drawable: each within the coordinate range, as points are.
bool sizes_in_range(std::initializer_list<double> values) {
    for (double value : values) {
        // The converted value is discarded: the call is made only for the range error it may
        // raise, and the loop stops at the first size that fails.
        to_database_units(value);
        if (PyErr_Occurred()) return false;
    }
    return true;
}

// Each value is reported by its argument name, so from=(0, inf) gives "Argument 'from' must be
// finite.". The point planner runs this before any conversion to database units.
bool finite_arguments(std::initializer_list<std::pair<const char*, double>> values) {
    for (const auto& [name, value] : values)
        if (!std::isfinite(value)) {
            PyErr_Format(PyExc_ValueError, "Argument '%s' must be finite.", name);
            return false;
        }
    return true;
}

// The model of the planners' bend arguments; the straight index must be a positive finite number.
bool bend_model(double bend_measure, double bend_size, double index, ostra::BendModel& model) {
    // The test is written as !(index > 0) so that NaN, for which every comparison is false, is
    // rejected along with zero and negative values; isfinite then rejects infinity. The same index
    // is used for both axes.
    if (!(index > 0) || !std::isfinite(index)) {
        PyErr_SetString(PyExc_ValueError,
                        "Argument 'straight index' must be a positive finite number.");
        return false;
    }
    model.bend_measure = bend_measure;
    model.bend_size = bend_size;
    model.index_x = index;
    model.index_y = index;
    model.axis = -1;
    return true;
}

// Matching is exact and case-sensitive, so "Trombone" is rejected.
bool parse_kind(const char* kind, ostra::InsertKind& result) {
    if (std::strcmp(kind, "trombone") == 0) {
        result = ostra::InsertKind::Trombone;
        return true;
    }
    if (std::strcmp(kind, "staircase") == 0) {
        result = ostra::InsertKind::Staircase;
        return true;
    }
    PyErr_SetString(PyExc_ValueError, "Argument 'kind' must be 'trombone' or 'staircase'.");
    return false;
}

}  // namespace

// Returns the targets resolved from the lengths and offsets as a tuple of floats. target may be
// None (no targets), one number (one target) or a sequence. PyNumber_Check comes first so that a
// number is never read as a sequence.
PyObject* match_resolve_targets_function(PyObject*, PyObject* args) {
    PyObject* lengths_object;
    PyObject* target_object;
    PyObject* offsets_object;
    if (!PyArg_ParseTuple(args, "OOO", &lengths_object, &target_object, &offsets_object))
        return nullptr;
    std::vector<double> lengths = parse_real_sequence(lengths_object, "lengths", true);
    if (PyErr_Occurred()) return nullptr;
    std::vector<double> targets;
    if (target_object != Py_None) {
        if (PyNumber_Check(target_object)) {
            const double v = PyFloat_AsDouble(target_object);
            if (v == -1.0 && PyErr_Occurred()) return nullptr;
            targets.push_back(v);
        } else {
            targets = parse_real_sequence(target_object, "target", false);
        }
    }
    // Catches an error left by the sequence branch.
    if (PyErr_Occurred()) return nullptr;
    std::vector<double> offsets = parse_real_sequence(offsets_object, "offsets", false);
    if (PyErr_Occurred()) return nullptr;
    ostra::ErrorHandler error;
    std::vector<double> result = ostra::resolve_targets(lengths, targets, offsets, error);
    // Only error levels of 2 or more become a ValueError; reports below that level are dropped.
    if (error.level >= 2) {
        set_core_error(PyExc_ValueError, error.message.c_str());
        return nullptr;
    }
    return doubles_to_tuple(result);
}

// Arguments come in the order kind, from, to, center, width, depth, axis, count, spacing. They are
// checked as points, axis, kind, finiteness, loop cap and then range, and the first failure is
// reported.
PyObject* match_corners_function(PyObject*, PyObject* args) {
    const char* kind;
    PyObject* from_object;
    PyObject* to_object;
    double center, width, depth, spacing;
    int axis, count;
    if (!PyArg_ParseTuple(args, "sOOdddiid", &kind, &from_object, &to_object, &center, &width,
                          &depth, &axis, &count, &spacing))
        return nullptr;
    const DoublePair from = parse_pair(from_object, "from", true);
    if (PyErr_Occurred()) return nullptr;
    const DoublePair to = parse_pair(to_object, "to", true);
    if (PyErr_Occurred()) return nullptr;
    // Axis 1 is passed to the point builders as true and axis 0 as false.
    if (axis != 0 && axis != 1) {
        PyErr_SetString(PyExc_ValueError, "Argument 'axis' must be 0 or 1.");
        return nullptr;
    }
    ostra::InsertKind insert;
    if (!parse_kind(kind, insert)) return nullptr;
    if (!finite_arguments({{"from", from[0]}, {"from", from[1]}, {"to", to[0]}, {"to", to[1]},
                           {"center", center}, {"width", width}, {"depth", depth},
                           {"spacing", spacing}}))
        return nullptr;
    // The loop cap applies only to trombones, because staircase_points receives neither count nor
    // spacing.
    if (insert == ostra::InsertKind::Trombone && count > max_insert_loops) {
        PyErr_Format(PyExc_ValueError, "Argument 'count' must not exceed %d.", max_insert_loops);
        return nullptr;
    }
    const ostra::Vector2i start = to_database(from);
    const ostra::Vector2i end = to_database(to);
    // PyErr_Occurred catches a pending range error from either endpoint conversion. The sizes are
    // checked only when both endpoints pass.
    if (PyErr_Occurred() || !sizes_in_range({center, width, depth, spacing})) return nullptr;
    std::vector<ostra::Vector2i> points =
        insert == ostra::InsertKind::Trombone
            ? ostra::trombone_points(start, end, axis == 1, count, center, width, depth, spacing)
            : ostra::staircase_points(start, end, axis == 1, center, width, depth);
    // Each point goes back to micrometres as an (x, y) tuple. On failure the outer tuple is
    // released together with the items stored so far.
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(points.size()));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < points.size(); ++i) {
        PyObject* item = Py_BuildValue("(dd)", ostra::to_micrometres(points[i][0]),
                                       ostra::to_micrometres(points[i][1]));
        if (!item) {
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), item);
    }
    return tuple;
}

// Checks the kind and bend model first, then lets the quantity pick the computation: "depth" calls
// insert_depth and "delta" calls insert_gain, both with the same count and value. An unknown
// quantity is reported only after the kind and model have passed.
PyObject* match_insert_function(PyObject*, PyObject* args) {
    const char* kind;
    const char* quantity;
    double value, bend_measure, bend_size, index;
    int count;
    if (!PyArg_ParseTuple(args, "ssdiddd", &kind, &quantity, &value, &count, &bend_measure,
                          &bend_size, &index))
        return nullptr;
    ostra::InsertKind insert;
    if (!parse_kind(kind, insert)) return nullptr;
    ostra::BendModel model;
    if (!bend_model(bend_measure, bend_size, index, model)) return nullptr;
    if (std::strcmp(quantity, "depth") == 0)
        return PyFloat_FromDouble(ostra::insert_depth(insert, count, model, value));
    if (std::strcmp(quantity, "delta") == 0)
        return PyFloat_FromDouble(ostra::insert_gain(insert, count, model, value));
    PyErr_SetString(PyExc_ValueError, "Argument 'quantity' must be 'depth' or 'delta'.");
    return nullptr;
}

PyObject* match_census_plan_function(PyObject*, PyObject* args) {
    PyObject* lengths_object;
    PyObject* bends_object;
    double bend_measure, bend_size, index, tolerance;
    if (!PyArg_ParseTuple(args, "OOdddd", &lengths_object, &bends_object, &bend_measure,
                          &bend_size, &index, &tolerance))
        return nullptr;
    std::vector<double> lengths = parse_real_sequence(lengths_object, "lengths", true);
    if (PyErr_Occurred()) return nullptr;
    std::vector<int64_t> bends = parse_integer_sequence(bends_object, "bend_counts", true);
    if (PyErr_Occurred()) return nullptr;
    // Lengths and bend counts are paired by position; for example, lengths (10.0, 12.5) with
    // bend_counts (4,) raises ValueError.
    if (lengths.size() != bends.size()) {
        PyErr_SetString(PyExc_ValueError, "'lengths' and 'bend_counts' must have the same size.");
        return nullptr;
    }
    std::vector<ostra::MatchMember> members(lengths.size());
    for (size_t i = 0; i < members.size(); ++i) {
        members[i].length = lengths[i];
        members[i].bends = static_cast<int32_t>(static_cast<uint32_t>(bends[i]));
    }
    ostra::BendModel model;
    if (!bend_model(bend_measure, bend_size, index, model)) return nullptr;
    ostra::BendCensusPlan plan;
    ostra::plan_bend_census(plan, members, model, tolerance);
    // The added_bends of the plan filled by plan_bend_census are returned as a tuple of ints,
    // released here if any conversion fails.
    PyObject* added = PyTuple_New(static_cast<Py_ssize_t>(plan.added_bends.size()));
    if (!added) return nullptr;
    for (size_t i = 0; i < plan.added_bends.size(); ++i) {
        PyObject* item = PyLong_FromLong(plan.added_bends[i]);
        if (!item) {
            Py_DECREF(added);
            return nullptr;
        }
        PyTuple_SET_ITEM(added, static_cast<Py_ssize_t>(i), item);
    }
    // "O" adds a reference to Py_True or Py_False, while "N" gives the added tuple to the dict
    // without a new reference, so added must not be released after this call.
    return Py_BuildValue("{s:O,s:s,s:i,s:d,s:N}", "handled", plan.handled ? Py_True : Py_False,
                         "notes", plan.notes.c_str(), "bend_count", plan.bend_count, "target",
                         plan.target, "added_bends", added);
}

PyObject* match_ride_bus_function(PyObject*, PyObject* args) {
    PyObject* nets_object;
    double target_floor, spacing, bend_measure, bend_size;
    // index is optional and defaults to 1.0 when omitted.
    double index = 1.0;
    if (!PyArg_ParseTuple(args, "Odddd|d", &nets_object, &target_floor, &spacing, &bend_measure,
                          &bend_size, &index))
        return nullptr;
    if (!PySequence_Check(nets_object)) {
        PyErr_SetString(PyExc_TypeError, "'nets' must be a sequence.");
        return nullptr;
    }
    // PySequence_Fast gives a list or tuple view, and the items read from it are borrowed.
    PyRef nets(PySequence_Fast(nets_object, "'nets' must be a sequence."));
    if (!nets) return nullptr;
    std::vector<ostra::MatchMember> members;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(nets.get()); ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(nets.get(), i);
        // Each item must be a (source, goal) tuple, and each of its two entries a point pair.
        if (!PyTuple_Check(item)) {
            PyErr_SetString(PyExc_TypeError, "'nets' items must be (source, goal) tuples.");
            return nullptr;
        }
        PyObject* source_object;
        PyObject* goal_object;
        if (!PyArg_ParseTuple(item, "OO", &source_object, &goal_object)) return nullptr;
        const DoublePair source = parse_pair(source_object, "source", true);
        if (PyErr_Occurred()) return nullptr;
        const DoublePair goal = parse_pair(goal_object, "goal", true);
        if (PyErr_Occurred()) return nullptr;
        ostra::MatchMember member;
        member.source = to_database(source);
        member.goal = to_database(goal);
        // This single check covers a range error from either endpoint conversion.
        if (PyErr_Occurred()) return nullptr;
        members.push_back(member);
    }
    ostra::RideBusFan fan;
    // When find_ride_bus_fan finds no fan, the function returns None and no plan is made.
    if (!ostra::find_ride_bus_fan(members, fan)) Py_RETURN_NONE;
    ostra::BendModel model;
    model.bend_measure = bend_measure;
    model.bend_size = bend_size;
    model.index_x = index;
    model.index_y = index;
    ostra::RideBusPlan plan;
    ostra::plan_ride_bus(plan, fan, members, model, {}, target_floor, spacing);
    // Each "N" takes ownership of a tuple made by doubles_to_tuple. The fan's axis, source, goal
    // and levels are returned together with the plan's target, rides and risers.
    return Py_BuildValue("{s:O,s:s,s:d,s:i,s:d,s:d,s:N,s:N,s:N,s:N,s:N}", "handled",
                         plan.handled ? Py_True : Py_False, "notes", plan.notes.c_str(), "target",
                         plan.target, "axis", fan.axis, "source", fan.source, "goal", fan.goal,
                         "source_levels", doubles_to_tuple(fan.source_levels), "goal_levels",
                         doubles_to_tuple(fan.goal_levels), "rides", doubles_to_tuple(plan.rides),
                         "source_risers", doubles_to_tuple(plan.source_risers), "goal_risers",
                         doubles_to_tuple(plan.goal_risers));
}

// Each docstring declares *args in the CPython text-signature form, followed by "--" and a blank
// line.
extern const char match_ride_bus_doc[] = "_match_ride_bus(*args)\n--\n\nInternal use.";
extern const char match_resolve_targets_doc[] = "_match_resolve_targets(*args)\n--\n\nInternal use.";
extern const char match_corners_doc[] = "_match_corners(*args)\n--\n\nInternal use.";
extern const char match_insert_doc[] = "_match_insert(*args)\n--\n\nInternal use.";
extern const char match_census_plan_doc[] = "_match_census_plan(*args)\n--\n\nInternal use.";

}  // namespace veltrane
