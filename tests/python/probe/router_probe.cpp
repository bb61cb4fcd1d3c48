// Test-only extension `_router_probe`: runs the grid router's route search on a small grid of
// blocked cells, so the tests can compare its costs with an independent shortest-path search,
// and measures the routes found as a matching group would.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "component/component.hpp"
#include "routing/matching/route_measure.hpp"
#include "routing/router/route_search.hpp"
#include "technology/port.hpp"
#include "technology/port_spec.hpp"

namespace {

using namespace ostra;

constexpr int64_t um = 100000;

// A 90-degree bend of radius one cell made of its two ports only.
std::shared_ptr<Component> port_only_bend(const std::shared_ptr<PortSpec>& spec) {
    auto bend = make_component("bend", nullptr);
    bend->add_port(make_port({0, 0}, 0, 0, spec, true, false), "P0");
    bend->add_port(make_port({um, um}, 270, 0, spec, true, false), "P1");
    return bend;
}

// A 45-degree bend of one cell made of its two ports only: P0 at (0, 0) entering along +x,
// P1 one cell up the diagonal, leaving along 45 degrees.
std::shared_ptr<Component> port_only_bend45(const std::shared_ptr<PortSpec>& spec) {
    auto bend = make_component("bend45", nullptr);
    bend->add_port(make_port({0, 0}, 0, 0, spec, true, false), "P0");
    bend->add_port(make_port({um, um}, 225, 0, spec, true, false), "P1");
    return bend;
}

// Searches a route on a grid of 1 micrometre cells with the given blocked (x, y) cells, from
// start (x, y, leaving direction) to target (x, y, arriving direction). Null with a Python error.
bool search_on_grid(PyObject* blocked, int sx, int sy, int sd, int tx, int ty, int td,
                    double length_cost, double bend_cost, double bend45_cost,
                    std::unique_ptr<OpticalRouter>& router, OpticalRouterResult& result) {
    auto spec = std::make_shared<PortSpec>("wg", 50000, Vector2i{0, 10000});
    OpticalRouterSettings settings;
    settings.bend = port_only_bend(spec);
    settings.length_cost = length_cost;
    settings.bend90_cost = bend_cost;
    if (bend45_cost >= 0) {
        settings.bend45 = port_only_bend45(spec);
        settings.bend45_cost = bend45_cost;
    }
    settings.grid_size = um;
    settings.max_iterations = 1000000;
    settings.search_margin = 2 * um;
    ErrorHandler error;
    router = std::make_unique<OpticalRouter>(settings, error);
    if (error.failed()) {
        PyErr_SetString(PyExc_RuntimeError, error.message.c_str());
        return false;
    }
    PyObject* fast = PySequence_Fast(blocked, "blocked must be a sequence");
    if (!fast) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast); ++i) {
        int x, y;
        if (!PyArg_ParseTuple(PySequence_Fast_GET_ITEM(fast, i), "ii", &x, &y)) {
            Py_DECREF(fast);
            return false;
        }
        router->block_box({{x, y}, {x, y}});
    }
    Py_DECREF(fast);
    Port start({sx * um, sy * um}, 0, spec, true, sd + 180.0, false);
    Port end({tx * um, ty * um}, 0, spec, true, double(td), false);
    search_route(result, *router, start, end, start, end, nullptr, 0, true, nullptr);
    result.source_port = start;
    result.target_port = end;
    return true;
}

PyObject* state_list(const OpticalRouterResult& result) {
    PyObject* states = PyList_New(0);
    if (!states) return nullptr;
    for (const RouteState& s : result.states) {
        PyObject* item = Py_BuildValue("(iii)", s.x, s.y, s.direction);
        if (!item || PyList_Append(states, item) < 0) {
            Py_XDECREF(item);
            Py_DECREF(states);
            return nullptr;
        }
        Py_DECREF(item);
    }
    return states;
}

// search_grid(blocked, start, target, length_cost, bend_cost, bend45_cost=-1)
//   -> (success, total_cost, states); a negative bend45_cost routes without 45-degree bends.
PyObject* search_grid(PyObject*, PyObject* args) {
    PyObject* blocked;
    int sx, sy, sd, tx, ty, td;
    double length_cost, bend_cost, bend45_cost = -1;
    if (!PyArg_ParseTuple(args, "O(iii)(iii)dd|d", &blocked, &sx, &sy, &sd, &tx, &ty, &td,
                          &length_cost, &bend_cost, &bend45_cost))
        return nullptr;
    std::unique_ptr<OpticalRouter> router;
    OpticalRouterResult result;
    if (!search_on_grid(blocked, sx, sy, sd, tx, ty, td, length_cost, bend_cost, bend45_cost,
                        router, result))
        return nullptr;
    PyObject* states = state_list(result);
    if (!states) return nullptr;
    return Py_BuildValue("(OdN)", result.success ? Py_True : Py_False, result.total_cost, states);
}

// measure_grid(blocked, start, target, index_x, index_y, bend_measure)
//   -> (states, total, bends, legs); legs: (length, (x0, y0), (x1, y1)) in micrometres.
// Every bend measures `bend_measure`; straights are measured by length times the axis index.
PyObject* measure_grid(PyObject*, PyObject* args) {
    PyObject* blocked;
    int sx, sy, sd, tx, ty, td;
    double index_x, index_y, bend_measure;
    if (!PyArg_ParseTuple(args, "O(iii)(iii)ddd", &blocked, &sx, &sy, &sd, &tx, &ty, &td,
                          &index_x, &index_y, &bend_measure))
        return nullptr;
    std::unique_ptr<OpticalRouter> router;
    OpticalRouterResult result;
    if (!search_on_grid(blocked, sx, sy, sd, tx, ty, td, 1.0, 5.0, -1, router, result))
        return nullptr;
    if (!result.success) {
        PyErr_SetString(PyExc_RuntimeError, result.failure_message.c_str());
        return nullptr;
    }
    Measurer measurer;
    measurer.index_x = index_x;
    measurer.index_y = index_y;
    measurer.measure = [bend_measure](const std::shared_ptr<Component>&) { return bend_measure; };
    RouteMeasure measure;
    ErrorHandler error;
    if (!measure_route(result, router->port_names, measurer, nullptr, index_x, index_y, measure,
                       error)) {
        PyErr_SetString(PyExc_RuntimeError, error.message.c_str());
        return nullptr;
    }
    PyObject* legs = PyList_New(0);
    if (!legs) return nullptr;
    for (const RouteLeg& leg : measure.legs) {
        const Vector2i a = measure.ports[leg.port].center;
        const Vector2i b = measure.ports[leg.port + 1].center;
        PyObject* item = Py_BuildValue("(d(dd)(dd))", leg.length, a.x() * 1e-5, a.y() * 1e-5,
                                       b.x() * 1e-5, b.y() * 1e-5);
        if (!item || PyList_Append(legs, item) < 0) {
            Py_XDECREF(item);
            Py_DECREF(legs);
            return nullptr;
        }
        Py_DECREF(item);
    }
    PyObject* states = state_list(result);
    if (!states) {
        Py_DECREF(legs);
        return nullptr;
    }
    return Py_BuildValue("(NdiN)", states, measure.total, int(measure.bends), legs);
}

PyMethodDef probe_functions[] = {
    {"search_grid", search_grid, METH_VARARGS, nullptr},
    {"measure_grid", measure_grid, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef probe_module = {
    PyModuleDef_HEAD_INIT,
    "_router_probe",  /* m_name */
    nullptr,          /* m_doc */
    -1,               /* m_size */
    probe_functions,  /* m_methods */
    nullptr,          /* m_slots */
    nullptr,          /* m_traverse */
    nullptr,          /* m_clear */
    nullptr,          /* m_free */
};

}  // namespace

PyMODINIT_FUNC PyInit__router_probe(void) { return PyModule_Create(&probe_module); }
