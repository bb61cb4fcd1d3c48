// Test-only extension `_router_probe`: runs the grid router's route search on a small grid of
// blocked cells, so the tests can compare its costs with an independent shortest-path search.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "component/component.hpp"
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

// search_grid(blocked, start, target, length_cost, bend_cost) -> (success, total_cost, states)
// blocked: sequence of (x, y) cells; start: (x, y, leaving direction); target: (x, y, arriving
// direction); cells of 1 micrometre.
PyObject* search_grid(PyObject*, PyObject* args) {
    PyObject* blocked;
    int sx, sy, sd, tx, ty, td;
    double length_cost, bend_cost;
    if (!PyArg_ParseTuple(args, "O(iii)(iii)dd", &blocked, &sx, &sy, &sd, &tx, &ty, &td,
                          &length_cost, &bend_cost))
        return nullptr;
    auto spec = std::make_shared<PortSpec>("wg", 50000, Vector2i{0, 10000});
    OpticalRouterSettings settings;
    settings.bend = port_only_bend(spec);
    settings.length_cost = length_cost;
    settings.bend90_cost = bend_cost;
    settings.grid_size = um;
    settings.max_iterations = 1000000;
    settings.search_margin = 2 * um;
    ErrorHandler error;
    OpticalRouter router(settings, error);
    if (error.failed()) {
        PyErr_SetString(PyExc_RuntimeError, error.message.c_str());
        return nullptr;
    }
    PyObject* fast = PySequence_Fast(blocked, "blocked must be a sequence");
    if (!fast) return nullptr;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast); ++i) {
        int x, y;
        if (!PyArg_ParseTuple(PySequence_Fast_GET_ITEM(fast, i), "ii", &x, &y)) {
            Py_DECREF(fast);
            return nullptr;
        }
        router.block_box({{x, y}, {x, y}});
    }
    Py_DECREF(fast);
    Port start({sx * um, sy * um}, 0, spec, true, sd + 180.0, false);
    Port end({tx * um, ty * um}, 0, spec, true, double(td), false);
    OpticalRouterResult result;
    search_route(result, router, start, end, start, end, nullptr, 0, true, nullptr);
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
    return Py_BuildValue("(OdN)", result.success ? Py_True : Py_False, result.total_cost, states);
}

PyMethodDef probe_functions[] = {
    {"search_grid", search_grid, METH_VARARGS, nullptr},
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
