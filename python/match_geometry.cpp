// _match_geometry: matches the measure of a group of finished route components in place. The
// Python layer measures, builds and reshapes components through four callables; the core engine
// decides where and how much to add.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cmath>
#include <memory>
#include <vector>

#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/error_handler.hpp"
#include "core/structure.hpp"
#include "core/units.hpp"
#include "python/component_arguments.hpp"
#include "python/component_object.hpp"
#include "python/converters.hpp"
#include "python/py_ref.hpp"
#include "python/reference_object.hpp"
#include "python/routing_obstacles.hpp"
#include "python/status.hpp"
#include "python/structure_methods.hpp"
#include "python/types.hpp"
#include "routing/matching/geometric_support.hpp"
#include "technology/port.hpp"

namespace veltrane {

namespace {

// Each corner coordinate goes through to_micrometres, so reference and structure bounds join the
// obstacle box list in micrometres, with the min and max corners kept in place.
ostra::Box2d box_to_um(const ostra::Box& box) {
    return {{ostra::to_micrometres(box.min[0]), ostra::to_micrometres(box.min[1])},
            {ostra::to_micrometres(box.max[0]), ostra::to_micrometres(box.max[1])}};
}

// Appends in input order. The order matters because targets must have one value per route, and
// bends_before and every per-route list in the result are indexed the same way. On a failure, the
// routes already pushed stay in the vector.
bool parse_routes(PyObject* object, std::vector<std::shared_ptr<ostra::Component>>& routes) {
    // Checked before PySequence_Fast, which on its own would also accept any iterable such as a
    // set or a generator.
    if (!PySequence_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "'routes' must be a sequence of components.");
        return false;
    }
    // PySequence_Fast gives a new list or tuple reference that PyRef releases on every return. The
    // items read from it are borrowed and only live as long as it does.
    PyRef sequence(PySequence_Fast(object, "'routes' must be a sequence of components."));
    if (!sequence) return false;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(sequence.get(), i);
        // PyObject_TypeCheck also admits Component subclasses; any other item stops parsing with
        // TypeError.
        if (!PyObject_TypeCheck(item, &component_type)) {
            PyErr_SetString(PyExc_TypeError, "Each route must be a Component instance.");
            return false;
        }
        // A null component returns false and leaves whatever error the converter set.
        auto component = component_from_python(item);
        if (!component) return false;
        routes.push_back(std::move(component));
    }
    return true;
}

// Boxes of the obstacle items: components by their own structures, structures and references
// by their bounds. Nested sequences give polygons only.
bool parse_obstacle_boxes(PyObject* object, std::vector<ostra::Box2d>& boxes) {
    // Same ordered-sequence check as for routes, before PySequence_Fast.
    if (!PySequence_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "'obstacles' must be a sequence.");
        return false;
    }
    PyRef sequence(PySequence_Fast(object, "'obstacles' must be a sequence."));
    if (!sequence) return false;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(sequence.get(), i);
        // A fresh handler for each item, so a status raised by one item is checked before that
        // item's boxes are appended.
        ostra::ErrorHandler error;
        std::vector<ostra::Box2d> found;
        // Branch order is Component first, then Reference, then structure_from_python as the last
        // try, so a component is never measured by its bounds alone.
        if (PyObject_TypeCheck(item, &component_type)) {
            auto component = component_from_python(item);
            if (!component) return false;
            found = ostra::component_obstacle_boxes(*component, error);
        } else if (PyObject_TypeCheck(item, &reference_type)) {
            auto& reference = reinterpret_cast<ReferenceObject*>(item)->core;
            // A Reference wrapper whose core pointer is empty is refused rather than dereferenced.
            if (!reference) {
                PyErr_SetString(PyExc_RuntimeError, "Reference object is not initialized.");
                return false;
            }
            found.push_back(box_to_um(reference_bounds_box(*reference, false, error)));
        } else if (auto structure = structure_from_python(item)) {
            found.push_back(box_to_um(structure->bounds(error)));
        } else {
            // An item that no branch recognised is skipped when no converter raised. Parsing
            // continues, so such items add no box here.
            if (PyErr_Occurred()) return false;
            continue;
        }
        // found is appended only after the status check, so a failing item contributes no boxes.
        if (status_to_python_error(error)) return false;
        boxes.insert(boxes.end(), found.begin(), found.end());
    }
    return true;
}

// The callables hold borrowed references: the call's arguments outlive the engine.
ostra::MeasureFunction wrap_measure(PyObject* callable) {
    // Returns 0.0 on any failure and leaves the Python error pending. context.stop sees that
    // error, and match_geometry_function then returns null. The early PyErr_Occurred check keeps
    // Python code from running while an error is set. A non-numeric result makes PyFloat_AsDouble
    // return -1.0 with TypeError pending.
    return [callable](const std::shared_ptr<ostra::Component>& component) -> double {
        if (PyErr_Occurred()) return 0.0;
        PyRef object(component_to_python(component));
        if (!object) return 0.0;
        PyRef result(PyObject_CallOneArg(callable, object.get()));
        if (!result) return 0.0;
        return PyFloat_AsDouble(result.get());
    };
}

ostra::SpliceFactory wrap_factory(PyObject* callable) {
    // Each port is copy-constructed into a new shared_ptr before wrapping, so the Python side gets
    // its own Port. Any failed step returns nullptr. A result that is not a Component also gives
    // nullptr.
    return [callable](const ostra::Port& first, const ostra::Port& second,
                      double radius) -> std::shared_ptr<ostra::Component> {
        if (PyErr_Occurred()) return nullptr;
        PyRef a(planar_port_to_python(std::make_shared<ostra::Port>(first)));
        if (!a) return nullptr;
        PyRef b(planar_port_to_python(std::make_shared<ostra::Port>(second)));
        if (!b) return nullptr;
        PyRef r(PyFloat_FromDouble(radius));
        if (!r) return nullptr;
        PyRef result(PyObject_CallFunctionObjArgs(callable, a.get(), b.get(), r.get(), nullptr));
        if (!result || !PyObject_TypeCheck(result.get(), &component_type)) return nullptr;
        return component_from_python(result.get());
    };
}

// A reshape or restore that raised, or that answered False (or anything false other than
// None), failed.
bool call_succeeded(PyObject* result) {
    // A null result means the callable raised. None counts as success. Otherwise truth decides, so
    // 0, [] or False fail while True or 1 succeed. A failing truth test (-1) counts as failure and
    // leaves its error set.
    if (!result) return false;
    if (result == Py_None) return true;
    const int truth = PyObject_IsTrue(result);
    return truth > 0;
}

// The engine's points reach the callable as a list of (x, y) float tuples. PyList_SET_ITEM steals
// each tuple. If building stops early, the list is freed with its unfilled slots, which list
// deallocation tolerates.
ostra::ReshapeFunction wrap_reshape(PyObject* callable) {
    return [callable](const std::shared_ptr<ostra::Component>& component,
                      const std::vector<ostra::Vector2d>& points) -> bool {
        if (PyErr_Occurred()) return false;
        PyRef object(component_to_python(component));
        if (!object) return false;
        PyRef list(PyList_New(static_cast<Py_ssize_t>(points.size())));
        if (!list) return false;
        for (size_t i = 0; i < points.size(); ++i) {
            PyObject* item = Py_BuildValue("(dd)", points[i][0], points[i][1]);
            if (!item) return false;
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
        }
        PyRef result(PyObject_CallFunctionObjArgs(callable, object.get(), list.get(), nullptr));
        return call_succeeded(result.get());
    };
}

ostra::RestoreFunction wrap_restore(PyObject* callable) {
    return [callable](uint64_t index) -> bool {
        // Undoing runs also after a callable raised: that error is kept aside meanwhile and
        // stays the one reported.
        PyObject* pending = PyErr_GetRaisedException();
        // PyErr_GetRaisedException removes the pending exception and clears the indicator, so the
        // restore callable can run normally.
        PyRef argument(PyLong_FromUnsignedLongLong(index));
        bool done = false;
        if (argument) {
            PyRef result(PyObject_CallOneArg(callable, argument.get()));
            done = call_succeeded(result.get());
        }
        // When an earlier exception was pending, any error the restore call raised is dropped, and
        // the earlier one is put back. When none was pending, the restore call's own error is left
        // set.
        if (pending) {
            PyErr_Clear();
            PyErr_SetRaisedException(pending);
        }
        return done;
    };
}

// Lengths and targets must be finite: the engine sizes inserts from them.
bool finite_values(const std::vector<double>& values, const char* name) {
    // NaN and both infinities fail, and the ValueError names the argument.
    for (const double v : values)
        if (!std::isfinite(v)) {
            PyErr_Format(PyExc_ValueError, "Argument '%s' must be finite.", name);
            return false;
        }
    return true;
}

bool parse_number(PyObject* object, const char* name, double& value) {
    value = PyFloat_AsDouble(object);
    // A -1.0 return without a pending error is a genuine -1.0, not a failure.
    if (value == -1.0 && PyErr_Occurred()) return false;
    return finite_values({value}, name);
}

// Sizes in micrometres that become database units (radii, spacings) must fit the coordinate range.
bool sizes_in_range(const std::vector<double>& values) {
    for (double v : values) {
        // The converted value is discarded. The call is made only for the Python error it leaves
        // when a value is out of range.
        to_database_units(v);
        if (PyErr_Occurred()) return false;
    }
    return true;
}

// Builds a dict with six keys. added_bends is each route's bend count now minus bends_before: for
// example 6 bends after against 4 before gives 2. bend_census maps each census key to its count.
// changed holds one bool per route.
PyObject* result_to_python(const ostra::GeometricMatchResult& result,
                           const std::vector<std::shared_ptr<ostra::Component>>& routes,
                           const std::vector<int32_t>& bends_before) {
    // Sized by result.targets, not by the route count.
    PyRef targets(PyList_New(static_cast<Py_ssize_t>(result.targets.size())));
    if (!targets) return nullptr;
    for (size_t i = 0; i < result.targets.size(); ++i) {
        PyObject* value = PyFloat_FromDouble(result.targets[i]);
        if (!value) return nullptr;
        PyList_SET_ITEM(targets.get(), static_cast<Py_ssize_t>(i), value);
    }
    const auto n = static_cast<Py_ssize_t>(routes.size());
    PyRef added(PyList_New(n));
    PyRef census(PyList_New(n));
    PyRef changed(PyList_New(n));
    // Checked together; PyRef frees whichever lists were created.
    if (!added || !census || !changed) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const auto& route = *routes[static_cast<size_t>(i)];
        PyObject* count = PyLong_FromLong(ostra::count_route_bends(route) -
                                          bends_before[static_cast<size_t>(i)]);
        if (!count) return nullptr;
        PyList_SET_ITEM(added.get(), i, count);
        PyObject* entries = PyDict_New();
        if (!entries) return nullptr;
        // The dict is placed in census before it is filled, so the list owns it and a later
        // failure frees it with the list.
        PyList_SET_ITEM(census.get(), i, entries);
        for (const ostra::CensusEntry& entry : ostra::route_bend_census(route)) {
            PyRef value(PyLong_FromLong(entry.count));
            // A census key that repeats overwrites the earlier count in the dict.
            if (!value || PyDict_SetItemString(entries, entry.key.c_str(), value.get()) < 0)
                return nullptr;
        }
        // result.changed may be shorter than routes; routes past its end read as False.
        const bool flag = static_cast<size_t>(i) < result.changed.size() &&
                          result.changed[static_cast<size_t>(i)] != 0;
        // Py_NewRef is needed because PyList_SET_ITEM steals the reference.
        PyList_SET_ITEM(changed.get(), i, Py_NewRef(flag ? Py_True : Py_False));
    }
    // The "O" format takes new references, so the PyRefs can still release their lists. notes is
    // converted from UTF-8 by "s".
    return Py_BuildValue("{s:O,s:s,s:O,s:O,s:O,s:O}", "handled",
                         result.handled ? Py_True : Py_False, "notes", result.notes.c_str(),
                         "targets", targets.get(), "added_bends", added.get(), "bend_census",
                         census.get(), "changed", changed.get());
}

}  // namespace

// The arguments are strictly positional: 0 routes, 1 targets, 2 radius, 3 parametric, 4 container,
// 5 obstacles, 6 to 9 the measure, factory, reshape and restore callables, 10 tolerance, 11
// straight index, 12 spacing, 13 bends, 14 bend index, 15 min_gap. Routes are parsed first so the
// target count can be checked against them.
PyObject* match_geometry_function(PyObject*, PyObject* args) {
    if (PyTuple_GET_SIZE(args) != 16) {
        PyErr_SetString(PyExc_RuntimeError, "Expected 16 arguments.");
        return nullptr;
    }
    auto arg = [args](Py_ssize_t i) { return PyTuple_GET_ITEM(args, i); };
    ostra::SpliceContext context;
    if (!parse_routes(arg(0), context.routes)) return nullptr;
    // parse_real_sequence reports failure only through the Python error indicator, hence the
    // PyErr_Occurred test.
    context.targets = parse_real_sequence(arg(1), "targets", true);
    if (PyErr_Occurred() || !finite_values(context.targets, "targets")) return nullptr;
    // Three routes with two targets, for example, raise ValueError here.
    if (context.targets.size() != context.routes.size()) {
        PyErr_SetString(PyExc_ValueError, "Argument 'targets' must have one value per route.");
        return nullptr;
    }
    context.radii = parse_real_sequence(arg(2), "radius", true);
    if (PyErr_Occurred() || !finite_values(context.radii, "radius") ||
        !sizes_in_range(context.radii))
        return nullptr;
    // Each flag is normalised to 0 or 1, so 5 becomes 1 and 0 stays 0.
    for (const int64_t flag : parse_integer_sequence(arg(3), "parametric", true))
        context.parametric.push_back(flag != 0 ? 1 : 0);
    if (PyErr_Occurred()) return nullptr;
    if (!parse_number(arg(10), "tolerance", context.tolerance)) return nullptr;
    if (!parse_straight_index(arg(11), context.straight_index)) return nullptr;
    if (!parse_number(arg(12), "spacing", context.spacing)) return nullptr;
    const long long bends = PyLong_AsLongLong(arg(13));
    if (bends == -1 && PyErr_Occurred()) return nullptr;
    // Only 1 or 2 are kept; any other count, such as 0, 3 or -2, becomes 0.
    context.bends = bends == 1 || bends == 2 ? static_cast<uint8_t>(bends) : 0;
    if (!parse_straight_index(arg(14), context.bend_index)) return nullptr;
    if (!parse_number(arg(15), "min_gap", context.min_gap)) return nullptr;
    // Spacing and min_gap are checked against the database range only after both have been parsed
    // as finite.
    if (!sizes_in_range({context.spacing, context.min_gap})) return nullptr;

    ostra::ErrorHandler error;
    // The obstacles argument is read twice: first here into polygons, then again into boxes.
    // parse_obstacles may fail with a Python error or only with a status in error; the status is
    // converted only when no Python error is set.
    if (!parse_obstacles(arg(5), {}, context.obstacle_polygons, error)) {
        if (!PyErr_Occurred()) status_to_python_error(error);
        return nullptr;
    }
    // A successful parse can still leave a status in error, and that status also ends the call.
    if (status_to_python_error(error)) return nullptr;
    if (!parse_obstacle_boxes(arg(5), context.obstacle_boxes)) return nullptr;
    // The container contributes boxes only when it is a Component; any other value, such as None,
    // is ignored. container_obstacle_boxes also receives the routes.
    if (PyObject_TypeCheck(arg(4), &component_type)) {
        auto container = component_from_python(arg(4));
        if (!container) return nullptr;
        ostra::ErrorHandler container_error;
        auto boxes = ostra::container_obstacle_boxes(*container, context.routes, container_error);
        if (status_to_python_error(container_error)) return nullptr;
        context.obstacle_boxes.insert(context.obstacle_boxes.end(), boxes.begin(), boxes.end());
    }

    // The wrappers run only inside match_geometry below, while args still holds the callables.
    context.measure = wrap_measure(arg(6));
    context.factory = wrap_factory(arg(7));
    context.reshape = wrap_reshape(arg(8));
    context.restore = wrap_restore(arg(9));
    // The engine can poll this to stop as soon as any callable has left a Python error.
    context.stop = [] { return PyErr_Occurred() != nullptr; };

    // Counted before the engine changes the routes in place, so that result_to_python can report
    // how many bends were added.
    std::vector<int32_t> bends_before;
    for (const auto& route : context.routes)
        bends_before.push_back(ostra::count_route_bends(*route));
    ostra::ErrorHandler engine_error;
    ostra::GeometricMatchResult result;
    // A false result from call_core means the call returns null at once.
    if (!call_core([&] { result = ostra::match_geometry(context, engine_error); })) return nullptr;
    // A pending callable error is reported before any engine status.
    if (PyErr_Occurred()) return nullptr;
    if (status_to_python_error(engine_error)) return nullptr;
    return result_to_python(result, context.routes, bends_before);
}

// The "name(sig)\n--\n\n" prefix is CPython's convention for a text signature on a builtin.
extern const char match_geometry_doc[] = "_match_geometry(*args)\n--\n\nInternal use.";

}  // namespace veltrane
