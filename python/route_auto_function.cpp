// The `_route_auto` module function: routes many nets at once and places the routes.

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/interrupt.hpp"
#include "python/component_object.hpp"
#include "python/converters.hpp"
#include "python/interrupt_guard.hpp"
#include "python/py_model.hpp"
#include "python/py_ref.hpp"
#include "python/reference_object.hpp"
#include "python/result_converters.hpp"
#include "python/route_matching.hpp"
#include "python/route_sections.hpp"
#include "python/status.hpp"
#include "python/structure_methods.hpp"
#include "python/technology_bindings.hpp"
#include "python/types.hpp"
#include "routing/batch/batch_router.hpp"
#include "routing/batch/route_and_build.hpp"
#include "routing/builder/route_builder.hpp"
#include "routing/builder/route_measure.hpp"

namespace veltrane {

namespace {

// Reads one (Reference, port name, repetition index) tuple into `out`, using `label` (for example
// "nets[2][0]") to name the element in messages. The elements are checked in tuple order, so the
// first bad one is the one reported, and `out` is written only after every type check has passed.
bool parse_reference_port(PyObject* item, const char* label, ostra::ReferencePort& out) {
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 3) {
        PyErr_Format(PyExc_TypeError,
                     "'%s' must be a tuple with a Reference, port name, and repetition index.",
                     label);
        return false;
    }
    PyObject* reference = PyTuple_GET_ITEM(item, 0);
    if (!PyObject_TypeCheck(reference, &reference_type)) {
        PyErr_Format(PyExc_TypeError, "'%s[0]' must be a Reference instance.", label);
        return false;
    }
    PyObject* name = PyTuple_GET_ITEM(item, 1);
    if (!PyUnicode_Check(name)) {
        PyErr_Format(PyExc_TypeError, "'%s[1]' must be a port name string.", label);
        return false;
    }
    const char* text = PyUnicode_AsUTF8(name);
    if (!text) return false;
    // -1 is also a valid result of the conversion, so only -1 together with a pending error means
    // failure. Negative values are rejected next, which keeps the later cast to uint64_t from
    // turning e.g. -1 into a huge index.
    long long index = PyLong_AsLongLong(PyTuple_GET_ITEM(item, 2));
    if (index == -1 && PyErr_Occurred()) return false;
    if (index < 0) {
        PyErr_Format(PyExc_ValueError, "'%s[2]' may not be negative.", label);
        return false;
    }
    out.reference = reinterpret_cast<ReferenceObject*>(reference)->core;
    // A Reference whose core was never set is rejected here instead of being dereferenced later by
    // the router.
    if (!out.reference) {
        PyErr_SetString(PyExc_RuntimeError, "Reference object is not initialized.");
        return false;
    }
    out.port_name = text;
    out.repetition_index = uint64_t(index);
    return true;
}

// Appends to `polygons` the obstacle polygons of each item. A 2D structure adds its single
// polygon; a Component or Reference adds its polygons on `layers` only. Core errors collect in
// `error` and are checked after each item; on one, everything appended so far is cleared before
// returning false.
bool parse_route_obstacles(PyObject* object, const std::vector<ostra::Layer>& layers,
                           std::vector<ostra::Polygon>& polygons) {
    // The fast sequence is a list or tuple, so items are read by index as borrowed references that
    // it keeps alive.
    PyRef sequence(PySequence_Fast(object, "'obstacles' must be a sequence."));
    if (!sequence) return false;
    ostra::ErrorHandler error;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.get()); ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(sequence.get(), i);
        // The structure test comes first; only objects it does not accept are tested as Component
        // or Reference.
        if (auto structure = structure_from_python(item)) {
            polygons.push_back(structure->to_polygon(error));
        } else if (PyObject_TypeCheck(item, &component_type)) {
            auto component = component_from_python(item);
            if (!component) return false;
            for (auto& p : ostra::component_polygons_on_layers(*component, layers, error))
                polygons.push_back(std::move(p));
        } else if (PyObject_TypeCheck(item, &reference_type)) {
            auto& reference = reinterpret_cast<ReferenceObject*>(item)->core;
            if (!reference) {
                PyErr_SetString(PyExc_RuntimeError, "Reference object is not initialized.");
                return false;
            }
            for (auto& p : ostra::reference_polygons_on_layers(*reference, layers, error))
                polygons.push_back(std::move(p));
        } else {
            PyErr_Format(PyExc_TypeError,
                         "'obstacles[%zd]' must be a 2D structure, Component, or Reference.", i);
            return false;
        }
        if (status_to_python_error(error)) {
            polygons.clear();
            return false;
        }
    }
    return true;
}

// A list of Python ints, one per key, in order. If an int cannot be made, the partly filled list
// is released by PyRef and null is returned.
PyObject* key_list(const std::vector<uint64_t>& keys) {
    PyRef list(PyList_New(Py_ssize_t(keys.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        PyObject* value = PyLong_FromUnsignedLongLong(keys[i]);
        if (!value) return nullptr;
        PyList_SET_ITEM(list.get(), Py_ssize_t(i), value);
    }
    return list.release();
}

// One net's router result as a dict. The totals "candidates_generated" and "candidates_accepted"
// are sums over the six kinds, and each kind also gets its own key, e.g. index 2 gives
// "candidate_bend90" and "accepted_bend90". The && chain stops at the first failed insertion;
// set_dict_item_steal drops the value in every case, and PyRef releases the partial dict.
PyObject* net_result_to_dict(const ostra::OpticalRouterResult& r) {
    PyRef d(PyDict_New());
    if (!d) return nullptr;
    int64_t generated = 0, accepted = 0;
    // Index k of both count arrays matches kinds[k], so the sums and the per-kind keys describe
    // the same six counters.
    for (int k = 0; k < 6; ++k) {
        generated += r.candidates_by_kind[k];
        accepted += r.accepted_by_kind[k];
    }
    static const char* const kinds[6] = {"straight", "long_straight", "bend90",
                                         "bend45",   "crossing",      "s_bend"};
    auto set_int = [&](const char* key, long long v) {
        return set_dict_item_steal(d.get(), key, PyLong_FromLongLong(v));
    };
    bool ok = set_dict_item_steal(d.get(), "net_key", PyLong_FromUnsignedLongLong(r.net_key)) &&
              set_dict_item_steal(d.get(), "success", PyBool_FromLong(r.success)) &&
              set_dict_item_steal(d.get(), "failure_message",
                                  PyUnicode_FromString(r.failure_message.c_str())) &&
              set_int("iterations", r.iterations) && set_int("num_crossings", r.num_crossings) &&
              set_int("num_bends_90", r.num_bends_90) && set_int("num_bends_45", r.num_bends_45) &&
              set_dict_item_steal(d.get(), "total_cost", PyFloat_FromDouble(r.total_cost)) &&
              set_int("route_time_us", r.route_time_us) &&
              set_int("setup_time_us", r.setup_time_us) &&
              set_int("search_time_us", r.search_time_us) &&
              set_int("reconstruct_time_us", r.reconstruct_time_us) &&
              set_int("graph_nodes", r.graph_nodes) && set_int("queue_pushes", r.queue_pushes) &&
              set_int("max_queue_size", r.max_queue_size) &&
              set_int("stale_queue_pops", r.stale_queue_pops) &&
              set_int("dominated_candidates", r.dominated_candidates) &&
              set_int("crossing_limit_candidates", r.crossing_limit_candidates) &&
              set_int("candidates_generated", generated) &&
              set_int("candidates_accepted", accepted);
    // `ok` is part of each loop condition, so after one failed insertion no later key is tried and
    // the first error stays pending.
    for (int k = 0; ok && k < 6; ++k)
        ok = set_int(("candidate_" + std::string(kinds[k])).c_str(), r.candidates_by_kind[k]);
    for (int k = 0; ok && k < 6; ++k)
        ok = set_int(("accepted_" + std::string(kinds[k])).c_str(), r.accepted_by_kind[k]);
    // key_list may return null; set_dict_item_steal turns that into false.
    ok = ok && set_dict_item_steal(d.get(), "blocking_nets", key_list(r.blocking_nets)) &&
         set_dict_item_steal(d.get(), "violating_nets", key_list(r.violating_nets));
    return ok ? d.release() : nullptr;
}

// The whole batch result as a dict: net totals, costs, the timing fields, and "routes", a list of
// per-net dicts in the order of result.routes. The list is filled first; if a scalar insertion
// fails, the chain skips "routes" and PyRef frees the list.
PyObject* routing_result_to_dict(const ostra::BatchRouterResult& result) {
    PyRef d(PyDict_New());
    PyRef routes(PyList_New(Py_ssize_t(result.routes.size())));
    if (!d || !routes) return nullptr;
    for (std::size_t i = 0; i < result.routes.size(); ++i) {
        PyObject* item = net_result_to_dict(result.routes[i]);
        if (!item) return nullptr;
        PyList_SET_ITEM(routes.get(), Py_ssize_t(i), item);
    }
    auto set_int = [&](const char* key, long long v) {
        return set_dict_item_steal(d.get(), key, PyLong_FromLongLong(v));
    };
    bool ok = set_int("total_nets", result.total_nets) &&
              set_int("successful_nets", result.successful_nets) &&
              set_int("failed_nets", result.failed_nets) &&
              set_int("total_crossings", result.total_crossings) &&
              set_dict_item_steal(d.get(), "total_cost", PyFloat_FromDouble(result.total_cost)) &&
              set_dict_item_steal(d.get(), "worst_net_cost",
                                  PyFloat_FromDouble(result.worst_net_cost)) &&
              set_int("route_all_time_us", result.route_all_time_us) &&
              set_int("prepare_time_us", result.prepare_time_us) &&
              set_int("initial_route_time_us", result.initial_route_time_us) &&
              set_int("reroute_time_us", result.reroute_time_us) &&
              set_int("cleanup_time_us", result.cleanup_time_us) &&
              set_dict_item_steal(d.get(), "routes", routes.release());
    return ok ? d.release() : nullptr;
}

// NaN and both infinities fail isfinite; -0.0 passes, because -0.0 >= 0.0 holds.
bool finite_non_negative(double value) { return std::isfinite(value) && value >= 0.0; }

// Everything one `_route_auto` call routes with, read from its 33 arguments. The Python objects
// are borrowed: the argument tuple keeps them alive.
struct RouteAutoOptions {
    // The container the routes are built into. Its contents are snapshotted before routing and put
    // back on any failure.
    std::shared_ptr<ostra::Component> component;
    // Source and target ports per net, in argument order; this is the order the nets are added to
    // each batch router.
    std::vector<std::pair<ostra::ReferencePort, ostra::ReferencePort>> nets;
    // The four Python objects below are checked to be callables and dicts, then turned into the
    // straight and S-bend section factories.
    PyObject* straight_fn = nullptr;
    PyObject* straight_kwargs = nullptr;
    PyObject* s_bend_fn = nullptr;
    PyObject* s_bend_kwargs = nullptr;
    std::shared_ptr<ostra::PortSpec> route_spec;
    // Database units, at least 1; it is used when the router's S-bend section factory is made.
    int64_t radius = 0;
    // The router's settings but its section factory.
    ostra::OpticalRouterSettings router;
    // Built from argument 10 on the collision layers only. Every routing attempt's router and the
    // route builder receive the same list.
    std::vector<ostra::Polygon> obstacles;
    int64_t max_crossings = 0;
    bool net_reorder = false;
    // Parsed as 0 to 2147483647, so the int32_t holds it exactly.
    int32_t max_reroute_rounds = 0;
    double reroute_history_cost = 0.0;
    // Stays null when argument 25 is None.
    std::shared_ptr<ostra::Model> inner_model;
    bool refine_routes = false;
    bool show_progress = false;
    // Empty when argument 32 is None, which turns matching off for the whole call.
    MatchingGroups groups;
};

// A length argument in micrometres as database units; false with the Python error set.
bool parse_length(PyObject* object, int64_t& out) {
    const double micrometres = PyFloat_AsDouble(object);
    if (micrometres == -1.0 && PyErr_Occurred()) return false;
    // to_database_units may leave an error pending itself, so success is decided by the final
    // error check.
    out = to_database_units(micrometres);
    return !PyErr_Occurred();
}

// Appends one port pair per item of argument 1, in order. Labels such as "nets[123][1]" fit easily
// in 64 bytes.
bool parse_nets(PyObject* object, RouteAutoOptions& options) {
    PyRef sequence(PySequence_Fast(object, "'nets' must be a sequence."));
    if (!sequence) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.get()); ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(sequence.get(), i);
        if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
            PyErr_Format(PyExc_TypeError, "'nets[%zd]' must be a tuple with 2 reference ports.", i);
            return false;
        }
        char label[64];
        std::pair<ostra::ReferencePort, ostra::ReferencePort> net;
        std::snprintf(label, sizeof(label), "nets[%zd][0]", i);
        if (!parse_reference_port(PyTuple_GET_ITEM(item, 0), label, net.first)) return false;
        std::snprintf(label, sizeof(label), "nets[%zd][1]", i);
        if (!parse_reference_port(PyTuple_GET_ITEM(item, 1), label, net.second)) return false;
        options.nets.push_back(std::move(net));
    }
    return true;
}

// A Component argument (None allowed when `optional`); false with TypeError `message`.
bool parse_component(PyObject* object, bool optional, const char* message,
                     std::shared_ptr<ostra::Component>& out) {
    // With None allowed, `out` is left null. An error already set by component_from_python is kept
    // instead of the generic TypeError `message`.
    if (optional && object == Py_None) return true;
    if (PyObject_TypeCheck(object, &component_type)) out = component_from_python(object);
    if (!out && !PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, message);
    return out != nullptr;
}

// Layers are resolved against `technology`, with labels like "collision_layers[0]". The value is
// pushed before the test, so a pending error, not the returned layer, decides failure.
bool parse_collision_layers(PyObject* object, const ostra::Technology* technology,
                            std::vector<ostra::Layer>& layers) {
    PyRef sequence(PySequence_Fast(object, "'collision_layers' must be a sequence."));
    if (!sequence) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.get()); ++i) {
        char label[64];
        std::snprintf(label, sizeof(label), "collision_layers[%zd]", i);
        layers.push_back(
            parse_layer(PySequence_Fast_GET_ITEM(sequence.get(), i), technology, label, true));
        if (PyErr_Occurred()) return false;
    }
    return true;
}

// Router costs (arguments 16 to 20 and 22): floats, finite and not negative, since anything
// else breaks the best-first search.
bool parse_costs(PyObject* args, ostra::OpticalRouterSettings& settings) {
    // Entry i here and names[i] below describe the same setting, so one loop can validate all six.
    // The sixth, crossing_proximity_cost, is reported under the argument name "parallel_cost".
    double* const costs[6] = {&settings.length_cost,   &settings.bend90_cost,
                              &settings.bend45_cost,   &settings.crossing_cost,
                              &settings.proximity_cost, &settings.crossing_proximity_cost};
    // Arguments 16 to 20 fill the first five costs; a single error check after the loop covers all
    // five conversions.
    for (int i = 0; i < 5; ++i) *costs[i] = PyFloat_AsDouble(PyTuple_GET_ITEM(args, 16 + i));
    if (PyErr_Occurred()) return false;
    // Argument 21, the proximity range in grid cells, sits between the costs, so it is read on its
    // own.
    const long proximity_range = PyLong_AsLong(PyTuple_GET_ITEM(args, 21));
    if (proximity_range == -1 && PyErr_Occurred()) return false;
    settings.proximity_cells = int32_t(proximity_range);
    *costs[5] = PyFloat_AsDouble(PyTuple_GET_ITEM(args, 22));
    if (*costs[5] == -1.0 && PyErr_Occurred()) return false;
    static const char* const names[6] = {"length_cost",   "bend90_cost",    "bend45_cost",
                                         "crossing_cost", "proximity_cost", "parallel_cost"};
    // E.g. a proximity_cost of -0.5 raises "Argument 'proximity_cost' must be finite and not
    // negative."
    for (int i = 0; i < 6; ++i) {
        if (!finite_non_negative(*costs[i])) {
            PyErr_Format(PyExc_ValueError, "Argument '%s' must be finite and not negative.",
                         names[i]);
            return false;
        }
    }
    return true;
}

// The truth value of argument `i`; false with the test's own error.
bool parse_flag(PyObject* object, bool& out) {
    // PyObject_IsTrue gives 1, 0 or -1 with an error pending, so any object with a truth value is
    // accepted. On failure `out` is false.
    const int value = PyObject_IsTrue(object);
    out = value > 0;
    return value >= 0;
}

// Reads the 33 arguments in their checking order; false with the Python error set.
bool parse_route_auto_arguments(PyObject* args, RouteAutoOptions& o) {
    // Every argument is read by a fixed index, so the count must match exactly.
    if (PyTuple_GET_SIZE(args) != 33) {
        PyErr_SetString(PyExc_RuntimeError, "Expected 33 arguments.");
        return false;
    }
    auto arg = [&](Py_ssize_t i) { return PyTuple_GET_ITEM(args, i); };
    ostra::OpticalRouterSettings& settings = o.router;
    // The component is parsed first because its technology is needed to resolve the collision
    // layers. bend, bend45 and crossing go straight into the router settings; only bend is
    // required.
    if (!parse_component(arg(0), false, "Argument 'component' must be a Component instance.",
                         o.component) ||
        !parse_nets(arg(1), o) ||
        !parse_component(arg(2), false, "Argument 'bend' must be a Component instance.",
                         settings.bend) ||
        !parse_component(arg(3), true, "Argument 'bend45' must be None or a Component.",
                         settings.bend45) ||
        !parse_component(arg(4), true, "Argument 'crossing' must be None or a Component.",
                         settings.crossing))
        return false;
    // Borrowed references; the argument tuple keeps them alive for the whole call.
    o.straight_fn = arg(5);
    o.straight_kwargs = arg(6);
    o.s_bend_fn = arg(7);
    o.s_bend_kwargs = arg(8);
    if (!PyCallable_Check(o.straight_fn)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'straight_fn' must be callable.");
        return false;
    }
    if (!PyDict_Check(o.straight_kwargs)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'straight_kwargs' must be a dictionary.");
        return false;
    }
    if (!PyCallable_Check(o.s_bend_fn)) {
        PyErr_SetString(PyExc_TypeError, "Argument 's_bend_fn' must be callable.");
        return false;
    }
    if (!PyDict_Check(o.s_bend_kwargs)) {
        PyErr_SetString(PyExc_TypeError, "Argument 's_bend_kwargs' must be a dictionary.");
        return false;
    }
    // An instance whose core was never set fails the same check as a wrong type.
    if (!PyObject_TypeCheck(arg(9), &port_spec_type) ||
        !reinterpret_cast<PortSpecObject*>(arg(9))->core) {
        PyErr_SetString(PyExc_TypeError, "Argument 'route_spec' must be a PortSpec instance.");
        return false;
    }
    o.route_spec = reinterpret_cast<PortSpecObject*>(arg(9))->core;
    // The collision layers (23) and offset (24) are read before the obstacles (10), because
    // obstacle polygons are gathered only on those layers.
    if (!parse_collision_layers(arg(23), o.component->technology.get(),
                                settings.collision_layers))
        return false;
    const double offset = PyFloat_AsDouble(arg(24));
    if (offset == -1.0 && PyErr_Occurred()) return false;
    settings.collision_offset = to_clearance(offset, "collision_offset");
    // A negative result means to_clearance refused the value and already set the error.
    if (settings.collision_offset < 0) return false;
    if (!parse_route_obstacles(arg(10), settings.collision_layers, o.obstacles)) return false;
    o.max_crossings = PyLong_AsLongLong(arg(11));
    if (o.max_crossings == -1 && PyErr_Occurred()) return false;
    if (!parse_flag(arg(12), o.net_reorder)) {
        // The truth test's own error is replaced by a ValueError that names the argument.
        PyErr_Clear();
        PyErr_SetString(PyExc_ValueError, "Argument 'net_reorder' must be a bool.");
        return false;
    }
    if (!parse_length(arg(13), o.radius)) return false;
    // The check runs in database units, so a positive value too small to reach one unit is
    // rejected as well.
    if (o.radius < 1) {
        PyErr_SetString(PyExc_ValueError, "Argument 'radius' must be positive.");
        return false;
    }
    if (!parse_length(arg(14), settings.grid_size)) return false;
    if (settings.grid_size < 1) {
        PyErr_SetString(PyExc_ValueError, "Argument 'grid_size' must be positive.");
        return false;
    }
    settings.max_iterations = PyLong_AsLongLong(arg(15));
    if (settings.max_iterations == -1 && PyErr_Occurred()) return false;
    if (!parse_costs(args, settings)) return false;
    // None leaves inner_model null. A null result with no pending error means the object is not a
    // Model.
    if (arg(25) != Py_None) {
        o.inner_model = model_from_python(arg(25));
        if (!o.inner_model) {
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_TypeError, "Argument 'inner_model' must be None or a Model.");
            return false;
        }
    }
    if (!parse_length(arg(26), settings.search_margin)) return false;
    const long long rounds = PyLong_AsLongLong(arg(27));
    if (rounds == -1 && PyErr_Occurred()) return false;
    // The upper bound is INT32_MAX, so the narrowing cast below keeps the value.
    if (rounds < 0 || rounds > 2147483647) {
        PyErr_SetString(PyExc_ValueError,
                        "Argument 'max_reroute_rounds' must be between 0 and 2147483647.");
        return false;
    }
    o.max_reroute_rounds = int32_t(rounds);
    o.reroute_history_cost = PyFloat_AsDouble(arg(28));
    if (o.reroute_history_cost == -1.0 && PyErr_Occurred()) return false;
    if (o.reroute_history_cost < 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'reroute_history_cost' may not be negative.");
        return false;
    }
    // The truth values are not rejected for type, unlike net_reorder. use_s_bends goes into the
    // router settings, and the matching groups are read last.
    return parse_flag(arg(29), settings.use_s_bends) && parse_flag(arg(30), o.refine_routes) &&
           parse_flag(arg(31), o.show_progress) && parse_matching_groups(arg(32), o.groups);
}

}  // namespace

// Entry point of `_route_auto`. It parses the arguments, makes the straight and S-bend factories,
// completes the router settings and the route builder, and defines the per-attempt steps. It then
// snapshots the component and runs route_and_build inside call_core, under an interrupt guard and
// a configuration snapshot. Finally it converts the kept attempt's result to a dict. Every failure
// after the snapshot goes through fail(), so the container is restored before null is returned.
PyObject* route_auto_function(PyObject*, PyObject* args) {
    RouteAutoOptions options;
    if (!parse_route_auto_arguments(args, options)) return nullptr;
    // Matching is on when at least one group was given. It adds the before_build step and the
    // "matching" key of the result.
    const bool matching = !options.groups.matchings.empty();

    // shared_ptr caches stay alive as long as any factory copy holds them. The S-bend cache is
    // handed both to the builder's factory and to the router's section factory.
    auto straight_cache = std::make_shared<RouteFactoryCache>();
    auto s_bend_cache = std::make_shared<RouteFactoryCache>();
    ostra::StraightFactory straight =
        straight_section(options.straight_fn, options.straight_kwargs, straight_cache);
    ostra::RouteSBendFactory s_bend =
        s_bend_section(options.s_bend_fn, options.s_bend_kwargs, s_bend_cache);
    // A copy of the parsed settings, completed with the section factory that needs the radius and
    // route_spec; options.router itself keeps no section factory.
    ostra::OpticalRouterSettings settings = options.router;
    settings.section_factory = router_s_bend(options.s_bend_fn, options.s_bend_kwargs,
                                             options.route_spec, options.radius, s_bend_cache);
    // The builder gets the same obstacles, collision layers and offset as the router, so building
    // tests the same clearances the search used.
    ostra::RouteBuilder builder;
    builder.inner_model = options.inner_model;
    builder.straight_factory = straight;
    builder.s_bend_factory = s_bend;
    builder.obstacles = options.obstacles;
    builder.collision_layers = options.router.collision_layers;
    builder.collision_offset = options.router.collision_offset;
    builder.refine_ends = options.refine_routes;

    // The searches give up the interpreter lock while they only read the grid, so that Python
    // threads run meanwhile, and stop on Ctrl-C. Everything else, which may reach Python objects
    // (factories, references' update arguments), holds it.
    ostra::RoutingSteps steps;
    // Builds one attempt from scratch: a router from `settings`, the obstacles (stopping at the
    // first error), a batch router with the round count route_and_build passes in, then the nets
    // in argument order and their ordering. On an error or a pending Python exception it returns
    // early, leaving the attempt part-built for the caller to detect. It captures locals by
    // reference, which is only valid while route_and_build runs below.
    steps.make = [&](ostra::RoutingAttempt& attempt, int32_t rounds) {
        ostra::ErrorHandler& error = attempt.error;
        attempt.router = std::make_unique<ostra::OpticalRouter>(settings, error);
        attempt.router->caller_lock = interpreter_caller_lock();
        for (std::size_t i = 0; i < options.obstacles.size() && !error.failed(); ++i)
            attempt.router->add_obstacle(options.obstacles[i], error);
        if (error.failed() || PyErr_Occurred()) return;
        attempt.batch = std::make_unique<ostra::BatchRouter>(
            *attempt.router, options.max_crossings, rounds, options.reroute_history_cost, s_bend,
            options.show_progress ? route_progress_callback() : ostra::BatchProgressSink{});
        for (const auto& [source, target] : options.nets) {
            attempt.batch->add_net(source, target, error);
            if (error.failed() || PyErr_Occurred()) return;
        }
        attempt.batch->order_nets(options.net_reorder);
    };
    // Each attempt's group reports and the result positions of each group, by attempt.
    PyRef reports[2];
    // Both arrays are indexed by attempt.index; afterwards only the kept attempt's slot is read.
    std::vector<std::vector<std::size_t>> group_nets[2];
    if (matching)
        steps.before_build = [&](ostra::RoutingAttempt& attempt,
                                 std::vector<ostra::OpticalRouterResult>& routes) {
            // Route ends are refined before matching, so the groups are measured on the refined
            // routes; a core error or a pending interrupt stops before matching.
            if (builder.refine_ends) {
                builder.refine_route_ends(routes, attempt.router->port_names, attempt.error);
                if (attempt.error.failed() || ostra::interrupt_pending()) return;
            }
            const std::size_t k = attempt.index;
            reports[k] = PyRef(match_route_groups(routes, options.groups, options.router.bend,
                                                  *attempt.router, builder, attempt.error,
                                                  group_nets[k]));
        };
    // Lets the core notice an exception raised inside a Python callback and stop.
    steps.callback_failed = [] { return PyErr_Occurred() != nullptr; };

    // A call that raises, whatever raised (a step, a callback, Ctrl-C), leaves the container as
    // it was.
    ostra::Component& component = *options.component;
    // Taken before anything is built; fail() restores it, so every error return leaves the
    // component as it was.
    const ostra::ContainerContents before = ostra::ContainerContents::of(component);
    auto fail = [&]() -> PyObject* {
        before.restore(component);
        return nullptr;
    };
    InterruptGuard interrupt;
    // The configuration is captured while the interpreter lock is held and kept in scope for the
    // whole routing call.
    const ostra::ConfigSnapshot snapshot = config_snapshot();
    const ostra::ConfigSnapshotScope scope(snapshot);
    ostra::ErrorHandler error;
    std::unique_ptr<ostra::RoutingAttempt> kept;
    const bool completed = call_core([&] {
        kept = ostra::route_and_build(component, builder, options.max_reroute_rounds, matching,
                                      steps, error);
    });
    // An interrupt is handled before any other outcome.
    if (interrupt.finish()) return fail();
    // A callback's exception comes out as it was raised.
    if (!completed || PyErr_Occurred()) return fail();
    // A core error in `error` becomes a Python exception here.
    if (status_to_python_error(error) || !kept) return fail();
    ostra::BatchRouterResult& result = kept->result;
    // Groups whose routed nets failed to build are marked using the kept attempt's reports and net
    // positions.
    if (matching && !note_unbuilt_routes(reports[kept->index].get(), group_nets[kept->index],
                                         result.routes, kept->built))
        return fail();
    ostra::report_built_routes(result.routes, kept->built);
    // Totals are counted after report_built_routes has run, so they come from the routes as
    // updated by it.
    result.count_routes();
    PyRef dict(routing_result_to_dict(result));
    if (!dict) return fail();
    // The kept attempt's list of group reports goes in under "matching"; release() hands over its
    // reference.
    if (matching && !set_dict_item_steal(dict.get(), "matching", reports[kept->index].release()))
        return fail();
    return dict.release();
}

// The "name(args)\n--\n\n" head is CPython's form for a text signature, so help() shows
// "_route_auto(*args)".
const char route_auto_doc[] = "_route_auto(*args)\n--\n\nInternal use.";

}  // namespace veltrane
