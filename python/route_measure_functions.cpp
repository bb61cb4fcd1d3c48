// The module functions `_route_length` and `_route_collisions`, and the obstacle reading shared
// by the routing functions.

#include <cmath>
#include <memory>
#include <vector>

#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/structure.hpp"
#include "core/units.hpp"
#include "python/component_object.hpp"
#include "python/converters.hpp"
#include "python/polygon_object.hpp"
#include "python/py_ref.hpp"
#include "python/reference_object.hpp"
#include "python/routing_obstacles.hpp"
#include "python/status.hpp"
#include "python/structure_methods.hpp"
#include "python/technology_bindings.hpp"
#include "python/types.hpp"
#include "routing/builder/route_measure.hpp"
#include "technology/port_spec.hpp"

namespace veltrane {

namespace {

// One message for every refusal in the obstacle reader, whether the object is a string, bytes or
// not iterable at all, so a bad item deep in a nested sequence raises the same error as a bad
// top-level argument.
const char obstacle_type_message[] =
    "Obstacles must be 2D structures, components, references, or sequences of those.";

// Tries the accepted kinds in a fixed order: planar structure, Component, Reference, then any
// other iterable read item by item through recursion. Polygons are appended to `polygons` depth
// first in the order met; whatever was appended before a later item fails stays in the vector.
bool parse_obstacle_item(PyObject* object, const std::vector<ostra::Layer>& layers,
                         std::vector<ostra::Polygon>& polygons, ostra::ErrorHandler& error) {
    // A structure contributes one polygon, its outline, and `layers` is not consulted for it.
    if (auto structure = structure_from_python(object)) {
        polygons.push_back(structure->to_polygon(error));
        return !error.failed();
    }
    if (PyObject_TypeCheck(object, &component_type)) {
        auto component = component_from_python(object);
        if (!component) return false;
        for (ostra::Polygon& p : ostra::component_polygons_on_layers(*component, layers, error))
            polygons.push_back(std::move(p));
        return !error.failed();
    }
    if (PyObject_TypeCheck(object, &reference_type)) {
        // The core pointer is read straight from the object, so an uninitialized Reference is
        // caught here with its own message instead of the type error below.
        auto& reference = reinterpret_cast<ReferenceObject*>(object)->core;
        if (!reference) {
            PyErr_SetString(PyExc_RuntimeError, "Reference object is not initialized.");
            return false;
        }
        for (ostra::Polygon& p : ostra::reference_polygons_on_layers(*reference, layers, error))
            polygons.push_back(std::move(p));
        return !error.failed();
    }
    // A string's items are strings again: refuse them instead of reading forever.
    if (PyUnicode_Check(object) || PyBytes_Check(object) || PyByteArray_Check(object)) {
        PyErr_SetString(PyExc_TypeError, obstacle_type_message);
        return false;
    }
    // Anything else must be iterable; the iteration error is replaced by the common type error.
    PyRef iterator(PyObject_GetIter(object));
    if (!iterator) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, obstacle_type_message);
        return false;
    }
    // Each nesting level counts against Python's recursion limit, so a very deep or
    // self-containing sequence ends in RecursionError instead of exhausting the C stack.
    if (Py_EnterRecursiveCall(" while reading obstacles")) return false;
    bool ok = true;
    // PyIter_Next returns null both at the end and on an error; the PyErr_Occurred check after the
    // loop tells the two apart.
    while (PyRef item{PyIter_Next(iterator.get())}) {
        if (!parse_obstacle_item(item.get(), layers, polygons, error)) {
            ok = false;
            break;
        }
    }
    // Reached on every path past the enter, including the early break, so the recursion depth
    // stays balanced.
    Py_LeaveRecursiveCall();
    return ok && !PyErr_Occurred();
}

}  // namespace

bool parse_obstacles(PyObject* obstacles, const std::vector<ostra::Layer>& layers,
                     std::vector<ostra::Polygon>& polygons, ostra::ErrorHandler& error) {
    return parse_obstacle_item(obstacles, layers, polygons, error);
}

// Arguments are (component, layer or None, port spec or None). An explicit layer wins; otherwise
// the layer comes from the given port spec, or from the component's route port spec when none is
// given, and if that spec yields no layer `has_layer` stays false for route_length_by_layer.
PyObject* route_length_function(PyObject*, PyObject* args) {
    PyObject *component_object, *layer_object, *spec_object;
    if (!PyArg_ParseTuple(args, "OOO", &component_object, &layer_object, &spec_object))
        return nullptr;
    auto component = component_from_python(component_object);
    if (!component) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "Argument 'component' must be a Component instance.");
        return nullptr;
    }
    ostra::ErrorHandler error;
    bool has_layer = false;
    ostra::Layer layer;
    if (layer_object != Py_None) {
        // The component's technology resolves layer names, so the same name can map differently
        // for components of different technologies.
        layer = parse_layer(layer_object, component->technology.get(), "layer", true);
        if (PyErr_Occurred()) return nullptr;
        has_layer = true;
    } else {
        std::shared_ptr<ostra::PortSpec> spec;
        if (spec_object != Py_None) {
            if (!PyObject_TypeCheck(spec_object, &port_spec_type)) {
                PyErr_SetString(PyExc_TypeError, "Argument 'port_spec' must be a PortSpec instance.");
                return nullptr;
            }
            spec = reinterpret_cast<PortSpecObject*>(spec_object)->core;
        } else {
            spec = ostra::route_port_spec(*component);
        }
        if (auto found = ostra::route_length_layer(spec)) {
            layer = *found;
            has_layer = true;
        }
    }
    double length = ostra::route_length_by_layer(*component, has_layer, layer, error);
    if (status_to_python_error(error)) return nullptr;
    return PyFloat_FromDouble(length);
}

// Arguments are (routes, obstacles, layers or None, offset). Returns a tuple of two polygon lists:
// overlaps with obstacles first, then overlaps between routes.
PyObject* route_collisions_function(PyObject*, PyObject* args) {
    PyObject *routes_object, *obstacles_object, *layers_object;
    double offset = 0;
    if (!PyArg_ParseTuple(args, "OOOd", &routes_object, &obstacles_object, &layers_object, &offset))
        return nullptr;
    const int64_t clearance = to_clearance(offset, "collision_offset");
    // A negative clearance means the conversion failed, and the call ends there.
    if (clearance < 0) return nullptr;
    PyRef routes(PySequence_Fast(routes_object, "'routes' must be a sequence of components."));
    if (!routes) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "'routes' must be a sequence of components.");
        return nullptr;
    }
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(routes.get());
    const ostra::Technology* technology = nullptr;
    // The first route's technology, when it is a Component, is used only to resolve layer names;
    // any error here is cleared because the per-route loop below reports a bad route with its own
    // message.
    if (count > 0 && PyObject_TypeCheck(PySequence_Fast_GET_ITEM(routes.get(), 0), &component_type)) {
        auto first = component_from_python(PySequence_Fast_GET_ITEM(routes.get(), 0));
        if (first) technology = first->technology.get();
        PyErr_Clear();
    }
    std::vector<ostra::Layer> layers;
    // None leaves `layers` empty, which the component and reference readers take as every layer.
    if (layers_object != Py_None) {
        PyRef iterator(PyObject_GetIter(layers_object));
        if (!iterator) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "'collision_layers' must be a sequence.");
            return nullptr;
        }
        while (PyRef item{PyIter_Next(iterator.get())}) {
            layers.push_back(parse_layer(item.get(), technology, "collision_layers", true));
            if (PyErr_Occurred()) return nullptr;
        }
        // Catches an error raised by the iterator itself, which also ends the loop.
        if (PyErr_Occurred()) return nullptr;
    }
    ostra::ErrorHandler error;
    std::vector<std::vector<ostra::Polygon>> route_polygons;
    // One polygon list per route, in the routes' order, so overlaps can be told apart route by
    // route as well as against the obstacles.
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(routes.get(), i);
        auto route = PyObject_TypeCheck(item, &component_type) ? component_from_python(item)
                                                                : nullptr;
        if (!route) {
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_TypeError, "Each route must be a Component instance.");
            return nullptr;
        }
        route_polygons.push_back(ostra::component_polygons_on_layers(*route, layers, error));
        if (status_to_python_error(error)) return nullptr;
    }
    std::vector<ostra::Polygon> obstacles;
    // Obstacles are read on the same layers as the routes; the failure may be a Python exception
    // or only a handler error, and the latter is converted here.
    if (!parse_obstacles(obstacles_object, layers, obstacles, error)) {
        if (!PyErr_Occurred()) status_to_python_error(error);
        return nullptr;
    }
    if (status_to_python_error(error)) return nullptr;
    ostra::RouteCollisions collisions;
    // The search runs through call_core, which reports its failure as false with the exception
    // set.
    if (!call_core([&] {
            collisions = ostra::find_route_collisions(route_polygons, obstacles, clearance);
        }))
        return nullptr;
    PyRef obstacle_list(polygons_to_list(collisions.obstacle_overlaps));
    if (!obstacle_list) return nullptr;
    PyRef route_list(polygons_to_list(collisions.route_overlaps));
    if (!route_list) return nullptr;
    return PyTuple_Pack(2, obstacle_list.get(), route_list.get());
}

// The text before "\n--\n\n" is the signature line that CPython exposes as __text_signature__.
const char route_length_doc[] = "_route_length(*args)\n--\n\nInternal use.";
const char route_collisions_doc[] = "_route_collisions(*args)\n--\n\nInternal use.";

}  // namespace veltrane
