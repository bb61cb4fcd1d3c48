// The `_route_auto` module function: routes many nets at once and places the routes.

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "component/component.hpp"
#include "component/reference.hpp"
#include "python/component_object.hpp"
#include "python/converters.hpp"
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
#include "routing/builder/route_builder.hpp"
#include "routing/builder/route_measure.hpp"

namespace veltrane {

namespace {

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
    long long index = PyLong_AsLongLong(PyTuple_GET_ITEM(item, 2));
    if (index == -1 && PyErr_Occurred()) return false;
    if (index < 0) {
        PyErr_Format(PyExc_ValueError, "'%s[2]' may not be negative.", label);
        return false;
    }
    out.reference = reinterpret_cast<ReferenceObject*>(reference)->core;
    if (!out.reference) {
        PyErr_SetString(PyExc_RuntimeError, "Reference object is not initialized.");
        return false;
    }
    out.port_name = text;
    out.repetition_index = uint64_t(index);
    return true;
}

bool parse_route_obstacles(PyObject* object, const std::vector<ostra::Layer>& layers,
                           std::vector<ostra::Polygon>& polygons) {
    PyRef sequence(PySequence_Fast(object, "'obstacles' must be a sequence."));
    if (!sequence) return false;
    ostra::ErrorHandler error;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence.get()); ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(sequence.get(), i);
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

PyObject* net_result_to_dict(const ostra::OpticalRouterResult& r) {
    PyRef d(PyDict_New());
    if (!d) return nullptr;
    int64_t generated = 0, accepted = 0;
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
    for (int k = 0; ok && k < 6; ++k)
        ok = set_int(("candidate_" + std::string(kinds[k])).c_str(), r.candidates_by_kind[k]);
    for (int k = 0; ok && k < 6; ++k)
        ok = set_int(("accepted_" + std::string(kinds[k])).c_str(), r.accepted_by_kind[k]);
    ok = ok && set_dict_item_steal(d.get(), "blocking_nets", key_list(r.blocking_nets)) &&
         set_dict_item_steal(d.get(), "violating_nets", key_list(r.violating_nets));
    return ok ? d.release() : nullptr;
}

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

bool finite_non_negative(double value) { return std::isfinite(value) && value >= 0.0; }

}  // namespace

PyObject* route_auto_function(PyObject*, PyObject* args) {
    if (PyTuple_GET_SIZE(args) != 33) {
        PyErr_SetString(PyExc_RuntimeError, "Expected 33 arguments.");
        return nullptr;
    }
    auto arg = [&](Py_ssize_t i) { return PyTuple_GET_ITEM(args, i); };
    auto component = PyObject_TypeCheck(arg(0), &component_type) ? component_from_python(arg(0))
                                                                 : nullptr;
    if (!component) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "Argument 'component' must be a Component instance.");
        return nullptr;
    }
    PyRef nets_sequence(PySequence_Fast(arg(1), "'nets' must be a sequence."));
    if (!nets_sequence) return nullptr;
    std::vector<std::pair<ostra::ReferencePort, ostra::ReferencePort>> nets;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(nets_sequence.get()); ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(nets_sequence.get(), i);
        if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
            PyErr_Format(PyExc_TypeError, "'nets[%zd]' must be a tuple with 2 reference ports.", i);
            return nullptr;
        }
        char label[64];
        std::pair<ostra::ReferencePort, ostra::ReferencePort> net;
        std::snprintf(label, sizeof(label), "nets[%zd][0]", i);
        if (!parse_reference_port(PyTuple_GET_ITEM(item, 0), label, net.first)) return nullptr;
        std::snprintf(label, sizeof(label), "nets[%zd][1]", i);
        if (!parse_reference_port(PyTuple_GET_ITEM(item, 1), label, net.second)) return nullptr;
        nets.push_back(std::move(net));
    }
    auto optional_component = [&](Py_ssize_t i, const char* message,
                                  std::shared_ptr<ostra::Component>& out) {
        if (arg(i) == Py_None) return true;
        if (PyObject_TypeCheck(arg(i), &component_type)) out = component_from_python(arg(i));
        if (!out && !PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, message);
        return out != nullptr;
    };
    std::shared_ptr<ostra::Component> bend, bend45, crossing;
    if (PyObject_TypeCheck(arg(2), &component_type)) bend = component_from_python(arg(2));
    if (!bend) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "Argument 'bend' must be a Component instance.");
        return nullptr;
    }
    if (!optional_component(3, "Argument 'bend45' must be None or a Component.", bend45) ||
        !optional_component(4, "Argument 'crossing' must be None or a Component.", crossing))
        return nullptr;
    PyObject* straight_fn = arg(5);
    PyObject* straight_kwargs = arg(6);
    PyObject* s_bend_fn = arg(7);
    PyObject* s_bend_kwargs = arg(8);
    if (!PyCallable_Check(straight_fn)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'straight_fn' must be callable.");
        return nullptr;
    }
    if (!PyDict_Check(straight_kwargs)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'straight_kwargs' must be a dictionary.");
        return nullptr;
    }
    if (!PyCallable_Check(s_bend_fn)) {
        PyErr_SetString(PyExc_TypeError, "Argument 's_bend_fn' must be callable.");
        return nullptr;
    }
    if (!PyDict_Check(s_bend_kwargs)) {
        PyErr_SetString(PyExc_TypeError, "Argument 's_bend_kwargs' must be a dictionary.");
        return nullptr;
    }
    if (!PyObject_TypeCheck(arg(9), &port_spec_type) ||
        !reinterpret_cast<PortSpecObject*>(arg(9))->core) {
        PyErr_SetString(PyExc_TypeError, "Argument 'route_spec' must be a PortSpec instance.");
        return nullptr;
    }
    std::shared_ptr<ostra::PortSpec> route_spec = reinterpret_cast<PortSpecObject*>(arg(9))->core;
    std::vector<ostra::Layer> collision_layers;
    {
        PyRef layers(PySequence_Fast(arg(23), "'collision_layers' must be a sequence."));
        if (!layers) return nullptr;
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(layers.get()); ++i) {
            char label[64];
            std::snprintf(label, sizeof(label), "collision_layers[%zd]", i);
            collision_layers.push_back(parse_layer(PySequence_Fast_GET_ITEM(layers.get(), i),
                                                   component->technology.get(), label, true));
            if (PyErr_Occurred()) return nullptr;
        }
    }
    const double offset_um = PyFloat_AsDouble(arg(24));
    if (offset_um == -1.0 && PyErr_Occurred()) return nullptr;
    const int64_t collision_offset = to_database_units(offset_um);
    if (PyErr_Occurred()) return nullptr;
    if (collision_offset < 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'collision_offset' may not be negative.");
        return nullptr;
    }
    std::vector<ostra::Polygon> obstacles;
    if (!parse_route_obstacles(arg(10), collision_layers, obstacles)) return nullptr;
    const long long max_crossings = PyLong_AsLongLong(arg(11));
    if (max_crossings == -1 && PyErr_Occurred()) return nullptr;
    const int net_reorder = PyObject_IsTrue(arg(12));
    if (net_reorder < 0) {
        PyErr_Clear();
        PyErr_SetString(PyExc_ValueError, "Argument 'net_reorder' must be a bool.");
        return nullptr;
    }
    const double radius_um = PyFloat_AsDouble(arg(13));
    if (radius_um == -1.0 && PyErr_Occurred()) return nullptr;
    const int64_t radius = to_database_units(radius_um);
    if (PyErr_Occurred()) return nullptr;
    if (radius < 1) {
        PyErr_SetString(PyExc_ValueError, "Argument 'radius' must be positive.");
        return nullptr;
    }
    const double grid_um = PyFloat_AsDouble(arg(14));
    if (grid_um == -1.0 && PyErr_Occurred()) return nullptr;
    const int64_t grid_size = to_database_units(grid_um);
    if (PyErr_Occurred()) return nullptr;
    if (grid_size < 1) {
        PyErr_SetString(PyExc_ValueError, "Argument 'grid_size' must be positive.");
        return nullptr;
    }
    const long long max_iterations = PyLong_AsLongLong(arg(15));
    if (max_iterations == -1 && PyErr_Occurred()) return nullptr;
    double costs[5];
    for (int i = 0; i < 5; ++i) costs[i] = PyFloat_AsDouble(arg(16 + i));
    if (PyErr_Occurred()) return nullptr;
    const long proximity_range = PyLong_AsLong(arg(21));
    if (proximity_range == -1 && PyErr_Occurred()) return nullptr;
    const double parallel_cost = PyFloat_AsDouble(arg(22));
    if (parallel_cost == -1.0 && PyErr_Occurred()) return nullptr;
    // Negative or non-finite costs break the best-first search.
    static const char* const cost_names[6] = {"length_cost",   "bend90_cost",    "bend45_cost",
                                              "crossing_cost", "proximity_cost", "parallel_cost"};
    const double all_costs[6] = {costs[0], costs[1], costs[2], costs[3], costs[4], parallel_cost};
    for (int i = 0; i < 6; ++i) {
        if (!finite_non_negative(all_costs[i])) {
            PyErr_Format(PyExc_ValueError, "Argument '%s' must be finite and not negative.",
                         cost_names[i]);
            return nullptr;
        }
    }
    std::shared_ptr<ostra::Model> inner_model;
    if (arg(25) != Py_None) {
        inner_model = model_from_python(arg(25));
        if (!inner_model) {
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_TypeError, "Argument 'inner_model' must be None or a Model.");
            return nullptr;
        }
    }
    const double margin_um = PyFloat_AsDouble(arg(26));
    if (margin_um == -1.0 && PyErr_Occurred()) return nullptr;
    const long long rounds = PyLong_AsLongLong(arg(27));
    if (rounds == -1 && PyErr_Occurred()) return nullptr;
    if (rounds < 0 || rounds > 2147483647) {
        PyErr_SetString(PyExc_ValueError,
                        "Argument 'max_reroute_rounds' must be between 0 and 2147483647.");
        return nullptr;
    }
    const double history_cost = PyFloat_AsDouble(arg(28));
    if (history_cost == -1.0 && PyErr_Occurred()) return nullptr;
    if (history_cost < 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'reroute_history_cost' may not be negative.");
        return nullptr;
    }
    const int use_s_bends = PyObject_IsTrue(arg(29));
    if (use_s_bends < 0) return nullptr;
    const int refine_routes = PyObject_IsTrue(arg(30));
    if (refine_routes < 0) return nullptr;
    const int show_progress = PyObject_IsTrue(arg(31));
    if (show_progress < 0) return nullptr;
    MatchingGroups groups;
    if (!parse_matching_groups(arg(32), groups)) return nullptr;
    const bool matching = !groups.matchings.empty();

    ostra::ErrorHandler error;
    auto check = [&] { return !status_to_python_error(error) && !PyErr_Occurred(); };
    auto straight_cache = std::make_shared<RouteFactoryCache>();
    auto s_bend_cache = std::make_shared<RouteFactoryCache>();
    ostra::StraightFactory straight = straight_section(straight_fn, straight_kwargs, straight_cache);
    ostra::RouteSBendFactory s_bend = s_bend_section(s_bend_fn, s_bend_kwargs, s_bend_cache);

    ostra::OpticalRouterSettings settings;
    settings.bend = bend;
    settings.bend45 = bend45;
    settings.crossing = crossing;
    settings.section_factory = router_s_bend(s_bend_fn, s_bend_kwargs, route_spec, radius, s_bend_cache);
    settings.proximity_cells = int32_t(proximity_range);
    settings.length_cost = costs[0];
    settings.bend90_cost = costs[1];
    settings.bend45_cost = costs[2];
    settings.crossing_cost = costs[3];
    settings.proximity_cost = costs[4];
    settings.crossing_proximity_cost = parallel_cost;
    settings.grid_size = grid_size;
    settings.max_iterations = max_iterations;
    settings.collision_layers = collision_layers;
    settings.collision_offset = collision_offset;
    settings.search_margin = to_database_units(margin_um);
    if (PyErr_Occurred()) return nullptr;
    settings.use_s_bends = use_s_bends != 0;
    auto router = std::make_unique<ostra::OpticalRouter>(std::move(settings), error);
    if (!check()) return nullptr;
    for (const ostra::Polygon& polygon : obstacles) {
        router->add_obstacle(polygon, error);
        if (!check()) return nullptr;
    }
    ostra::BatchRouter batch(*router, max_crossings, int32_t(rounds), history_cost, s_bend,
                             show_progress ? route_progress_callback() : ostra::BatchProgressSink{});
    for (const auto& [source, target] : nets) {
        batch.add_net(source, target, error);
        if (!check()) return nullptr;
    }
    batch.order_nets(net_reorder != 0);
    ostra::BatchRouterResult result = batch.route_all();
    if (PyErr_Occurred()) return nullptr;
    std::vector<ostra::OpticalRouterResult> working = result.routes;
    ostra::RouteBuilder builder;
    builder.inner_model = inner_model;
    builder.straight_factory = straight;
    builder.s_bend_factory = s_bend;
    builder.obstacles = obstacles;
    builder.collision_layers = collision_layers;
    builder.collision_offset = collision_offset;
    builder.refine_ends = refine_routes != 0;
    PyRef reports;
    if (matching) {
        if (builder.refine_ends) {
            builder.refine_route_ends(working, router->port_names, error);
            if (!check()) return nullptr;
        }
        reports = PyRef(match_route_groups(working, groups, bend, *router, builder, error));
        if (!check() || !reports) return nullptr;
        result.routes = working;
    }
    builder.build_routes(*component, working, router->port_names, error, !matching);
    if (!check()) return nullptr;
    PyRef dict(routing_result_to_dict(result));
    if (!dict) return nullptr;
    if (matching && !set_dict_item_steal(dict.get(), "matching", reports.release())) return nullptr;
    return dict.release();
}

const char route_auto_doc[] = "_route_auto(*args)\n--\n\nInternal use.";

}  // namespace veltrane
