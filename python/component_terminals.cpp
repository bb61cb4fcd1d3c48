// Component terminals (add, remove, rename, the `terminals` attribute), port detection on the
// drawn geometry, and indexing a component by port or terminal name.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "component/component.hpp"
#include "core/box.hpp"
#include "core/error_handler.hpp"
#include "core/units.hpp"
#include "python/component_arguments.hpp"
#include "python/component_object.hpp"
#include "python/converters.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"
#include "python/technology_bindings.hpp"
#include "python/terminal_object.hpp"
#include "python/types.hpp"
#include "technology/port.hpp"
#include "technology/port_spec.hpp"
#include "technology/terminal.hpp"

namespace veltrane {

namespace {

using ostra::Component;

// ------------------------------------------------------------------ terminals

// Stores one terminal under `name` (automatic when null); the name used.
std::string store_terminal(Component& component, std::shared_ptr<ostra::Terminal> terminal,
                           const char* name, bool add_structure, const ostra::Layer* layer) {
    // An explicit layer takes precedence; with a null `layer` the structure goes on the terminal's
    // own routing layer.
    const ostra::Layer structure_layer = layer ? *layer : terminal->routing_layer;
    // With an explicit name the given text is returned as is; without one, add_terminal_auto
    // chooses the name and reports it back so the caller can return it to Python.
    if (name) {
        component.add_terminal(std::move(terminal), name, add_structure, structure_layer);
        return name;
    }
    return component.add_terminal_auto(std::move(terminal), add_structure, structure_layer);
}

// Accepts a single Terminal, a dict of name to Terminal, or a sequence of Terminals, checked in
// that order. It returns a str for a single terminal and a list of names otherwise. Terminals are
// stored one at a time, so an error partway through a dict or sequence leaves the terminals stored
// before it on the component.
PyObject* component_object_add_terminal(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"terminal", "terminal_name", "add_structure",
                                     "structure_layer", nullptr};
    PyObject* terminal_object = nullptr;
    const char* terminal_name = nullptr;
    int add_structure = 0;
    PyObject* layer_object = nullptr;
    // "z" lets terminal_name be None (kept as null, meaning an automatic name), and "p" takes any
    // truthy object for add_structure.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|zpO:add_terminal",
                                     const_cast<char**>(keywords), &terminal_object,
                                     &terminal_name, &add_structure, &layer_object))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    ostra::Layer layer;
    // An explicit None is treated the same as leaving structure_layer out.
    const bool layer_given = layer_object && layer_object != Py_None;
    if (layer_given) {
        // parse_layer returns a Layer by value, so failure can only be seen through the pending
        // Python error.
        layer = parse_layer(layer_object, component->technology.get(), "structure_layer", true);
        if (PyErr_Occurred()) return nullptr;
    }
    // Null when no layer was given, which makes store_terminal fall back to the routing layer.
    const ostra::Layer* structure_layer = layer_given ? &layer : nullptr;
    const bool with_structure = add_structure != 0;

    if (PyObject_TypeCheck(terminal_object, &terminal_type)) {
        auto terminal = terminal_from_python(terminal_object);
        if (!terminal) return nullptr;
        std::string name;
        if (!call_core([&] {
                name = store_terminal(*component, std::move(terminal), terminal_name,
                                      with_structure, structure_layer);
            }))
            return nullptr;
        return text_to_python(name);
    }
    // Names come from the keys in the dict's iteration order. A non-string key stops the loop with
    // the entries before it already stored.
    if (PyDict_Check(terminal_object)) {
        PyRef names(PyList_New(0));
        if (!names) return nullptr;
        PyObject* key;
        PyObject* value;
        Py_ssize_t position = 0;
        while (PyDict_Next(terminal_object, &position, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                PyErr_SetString(PyExc_TypeError, "Dictionary keys must be strings, because they "
                                                 "will be used as terminal names.");
                return nullptr;
            }
            auto terminal = terminal_from_python(value);
            // terminal_from_python may already have set a more specific error; the generic
            // TypeError is only raised when it has not.
            if (!terminal) {
                if (!PyErr_Occurred())
                    PyErr_SetString(PyExc_TypeError, "Dictionary values must be Terminal instances.");
                return nullptr;
            }
            std::string name;
            if (!text_from_python(key, name)) return nullptr;
            if (!call_core([&] {
                    store_terminal(*component, std::move(terminal), name.c_str(), with_structure,
                                   structure_layer);
                }))
                return nullptr;
            // The original key object is appended rather than a new text built from the converted
            // name.
            if (PyList_Append(names.get(), key) < 0) return nullptr;
        }
        return names.release();
    }
    // With terminal_name each item is named prefix plus index, so "in" for three terminals gives
    // "in0", "in1", "in2". Without it each item gets an automatic name, and the list holds
    // whatever names were actually used.
    if (PySequence_Check(terminal_object)) {
        const Py_ssize_t count = PySequence_Size(terminal_object);
        if (count < 0) return nullptr;
        PyRef names(PyList_New(0));
        if (!names) return nullptr;
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyRef item(PySequence_GetItem(terminal_object, i));
            if (!item) return nullptr;
            auto terminal = terminal_from_python(item.get());
            if (!terminal) {
                if (!PyErr_Occurred())
                    PyErr_Format(PyExc_TypeError, "Object 'terminal[%zd]' is not a Terminal instance.",
                                 i);
                return nullptr;
            }
            std::string given;
            // `given` must outlive the lambda below, because the lambda passes its c_str() pointer
            // into store_terminal.
            if (terminal_name) given = std::string(terminal_name) + std::to_string(i);
            std::string name;
            if (!call_core([&] {
                    name = store_terminal(*component, std::move(terminal),
                                          terminal_name ? given.c_str() : nullptr, with_structure,
                                          structure_layer);
                }))
                return nullptr;
            PyRef text(text_to_python(name));
            if (!text || PyList_Append(names.get(), text.get()) < 0) return nullptr;
        }
        return names.release();
    }
    PyErr_SetString(PyExc_TypeError, "Argument 'terminal' must be a Terminal instance, or a "
                                     "sequence or dictionary of terminals.");
    return nullptr;
}

// "s" makes terminal_name required and non-None. remove_structure defaults to true.
PyObject* component_object_remove_terminal(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"terminal_name", "remove_structure", nullptr};
    const char* name = nullptr;
    int remove_structure = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|p:remove_terminal",
                                     const_cast<char**>(keywords), &name, &remove_structure))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    auto found = component->terminals.find(name);
    // An unknown name is not an error: it returns None and leaves the component unchanged.
    if (found == component->terminals.end()) Py_RETURN_NONE;
    // The Python terminal is built while the map entry still exists, before remove_terminal drops
    // it from the component.
    PyRef result(terminal_to_python(found->second));
    if (!result) return nullptr;
    if (!call_core([&] { component->remove_terminal(name, remove_structure != 0); }))
        return nullptr;
    return result.release();
}

PyObject* component_object_rename_terminal(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"old_name", "new_name", nullptr};
    const char* old_name = nullptr;
    const char* new_name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ss:rename_terminal",
                                     const_cast<char**>(keywords), &old_name, &new_name))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    // Errors from the core rename are turned into Python exceptions by call_core. On success the
    // same object comes back with a new reference, so calls can be chained.
    if (!call_core([&] { component->rename_terminal(old_name, new_name); })) return nullptr;
    return Py_NewRef(self);
}

// Built from the terminal map again on every attribute read.
PyObject* component_get_terminals(PyObject* self, void*) {
    auto* component = core_of<ComponentObject>(self);
    return component ? terminal_map_to_dict(component->terminals) : nullptr;
}

// ------------------------------------------------------------------ port detection

// The `specs` argument: every specification of the technology for None, else each item a
// PortSpec or the name of one in the technology. False with the Python error.
bool parse_detection_specs(PyObject* object, const Component& component,
                           std::vector<std::shared_ptr<ostra::PortSpec>>& specs) {
    // A component without a technology gives no specifications for None, and every name lookup
    // fails.
    const ostra::Technology* technology = component.technology.get();
    if (!object || object == Py_None) {
        if (technology)
            for (const auto& [name, spec] : technology->ports) specs.push_back(spec);
        return true;
    }
    PyRef iterator(PyObject_GetIter(object));
    // Any error from PyObject_GetIter is replaced by a TypeError that names the expected argument.
    if (!iterator) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "'specs' must be an iterable of 'PortSpec' instances.");
        return false;
    }
    // PyIter_Next returns null both at the end and on an error, so the final PyErr_Occurred check
    // tells the two apart.
    while (PyObject* item = PyIter_Next(iterator.get())) {
        // Takes ownership of the new reference so that each item is released on every exit,
        // including the early returns.
        PyRef owned(item);
        if (PyUnicode_Check(item)) {
            std::string name;
            if (!text_from_python(item, name)) return false;
            std::shared_ptr<ostra::PortSpec> spec;
            if (technology) {
                auto found = technology->ports.find(name);
                if (found != technology->ports.end()) spec = found->second;
            }
            if (!spec) {
                PyErr_Format(PyExc_RuntimeError,
                             "Port specification '%s' not found in component's technology.",
                             name.c_str());
                return false;
            }
            specs.push_back(std::move(spec));
        } else if (PyObject_TypeCheck(item, &port_spec_type)) {
            auto* spec = core_of<PortSpecObject>(item);
            if (!spec) return false;
            // Safe to reinterpret after the type check above and the core_of check just before.
            specs.push_back(reinterpret_cast<PortSpecObject*>(item)->core);
        } else {
            PyErr_SetString(PyExc_TypeError,
                            "All items in 'specs' must be strings or instances of 'PortSpec'.");
            return false;
        }
    }
    return !PyErr_Occurred();
}

// |margin| micrometres in database units, rounded half up; margins past the 64-bit range (and
// NaN) cover everything.
int64_t margin_units(double margin) {
    // Half up on the absolute value: a scaled value of 2.4 becomes 2.9 and truncates to 2, while
    // 2.5 becomes 3.0 and gives 3. The sign of the margin is ignored.
    const double units = std::fabs(margin) * ostra::database_units_per_micrometre + 0.5;
    // Written as a negated comparison so that NaN also fails it. 9.2e18 sits just under the int64
    // maximum, so the cast below stays defined.
    if (!(units < 9.2e18)) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(units);
}

// a + b and a - b for b >= 0, held within the 64-bit range.
int64_t saturated_add(int64_t a, int64_t b) {
    // For b >= 0, max - b cannot overflow, so the test itself is free of overflow. A sum past the
    // range clamps to max.
    return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max()
                                                       : a + b;
}
int64_t saturated_subtract(int64_t a, int64_t b) {
    // For b >= 0, min + b cannot overflow; a difference below the range clamps to min.
    return a < std::numeric_limits<int64_t>::min() + b ? std::numeric_limits<int64_t>::min()
                                                       : a - b;
}

// The search boxes of `on_boundary`: strips of width `margin` along the sides of `outline`,
// clipped to `search`; false for an unknown side selection.
bool boundary_strips(const std::string& sides, const ostra::Box& outline, int64_t margin,
                     const ostra::Box& search, std::vector<ostra::Box>& strips) {
    // x0..x1 by y0..y1 is the intersection of the outline with the search box; every strip spans
    // it along its long side.
    const int64_t y0 = std::max(outline.min[1], search.min[1]);
    const int64_t y1 = std::min(outline.max[1], search.max[1]);
    const int64_t x0 = std::max(outline.min[0], search.min[0]);
    const int64_t x1 = std::min(outline.max[0], search.max[0]);
    // The inner edges are capped to the search box, and saturated so that an all-covering margin
    // from margin_units does not overflow. For example, with outline x 0..100, margin 10 and an
    // unbounded search, left is 0..10 and right is 90..100. A margin at least as wide as the
    // outline makes each strip cover it whole.
    const int64_t left_edge = std::min(saturated_add(outline.min[0], margin), search.max[0]);
    const int64_t right_edge = std::max(saturated_subtract(outline.max[0], margin), search.min[0]);
    const int64_t bottom_edge = std::min(saturated_add(outline.min[1], margin), search.max[1]);
    const int64_t top_edge = std::max(saturated_subtract(outline.max[1], margin), search.min[1]);
    const ostra::Box left({x0, y0}, {left_edge, y1});
    const ostra::Box right({right_edge, y0}, {x1, y1});
    const ostra::Box bottom({x0, y0}, {x1, bottom_edge});
    const ostra::Box top({x0, top_edge}, {x1, y1});
    // "x" selects the left and right strips, "y" the bottom and top, and a signed side selects one
    // of them. Any other text returns false with `strips` untouched.
    if (sides == "xy")
        strips = {left, right, bottom, top};
    else if (sides == "x")
        strips = {left, right};
    else if (sides == "y")
        strips = {bottom, top};
    else if (sides == "-x")
        strips = {left};
    else if (sides == "+x")
        strips = {right};
    else if (sides == "-y")
        strips = {bottom};
    else if (sides == "+y")
        strips = {top};
    else
        return false;
    return true;
}

// Checked before the outline is computed so an invalid selection raises ValueError early. This is
// also why the caller can ignore the false return of boundary_strips.
bool valid_sides(const std::string& sides) {
    for (const char* valid : {"xy", "x", "+x", "-x", "y", "-y", "+y"})
        if (sides == valid) return true;
    return false;
}

PyObject* component_object_detect_ports(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"specs",           "bounds",         "skip_internal_connections",
                                     "on_boundary",     "boundary_margin", "minimal_turn_angle",
                                     nullptr};
    PyObject* specs_object = nullptr;
    PyObject* bounds_object = nullptr;
    int skip_internal = 1;
    const char* on_boundary = nullptr;
    double margin = 0.0;
    double minimal_turn_angle = 10.0;
    // Every argument is optional. on_boundary may be None ("z"), and both floats accept ints.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOpzdd:detect_ports",
                                     const_cast<char**>(keywords), &specs_object, &bounds_object,
                                     &skip_internal, &on_boundary, &margin, &minimal_turn_angle))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t highest = std::numeric_limits<int64_t>::max();
    // The default search box spans the whole 64-bit coordinate plane, so without bounds nothing is
    // excluded.
    ostra::Box search({lowest, lowest}, {highest, highest});
    // parse_bounds_box overwrites `search` only when bounds is given and not None.
    if (bounds_object && bounds_object != Py_None && !parse_bounds_box(bounds_object, search))
        return nullptr;
    std::vector<std::shared_ptr<ostra::PortSpec>> specs;
    if (!parse_detection_specs(specs_object, *component, specs)) return nullptr;

    std::vector<ostra::Box> boxes;
    if (!on_boundary) {
        boxes.push_back(search);
    } else {
        if (!valid_sides(on_boundary)) {
            PyErr_SetString(PyExc_ValueError, "Argument 'on_boundary' must be one of 'xy', 'x', "
                                              "'+x', '-x', 'y', '-y', '+y'.");
            return nullptr;
        }
        // The memos and the error handler are local, so each call computes the outline afresh.
        ostra::ErrorHandler error;
        ostra::BoundsMemo bounds_memo;
        ostra::HullMemo hull_memo;
        ostra::Box outline;
        if (!call_core([&] {
                outline = component->bounds(true, false, nullptr, bounds_memo, hull_memo, error);
            }))
            return nullptr;
        // Core problems reported through the error handler rather than by throwing are turned into
        // a Python error here.
        if (status_to_python_error(error)) return nullptr;
        // Nothing to bound: no strip, no port.
        if (!outline.empty())
            boundary_strips(on_boundary, outline, margin_units(margin), search, boxes);
    }

    std::vector<std::shared_ptr<ostra::Port>> ports;
    ostra::ErrorHandler error;
    // Ports found in all the boxes accumulate in one vector and are returned as one list.
    if (!call_core([&] {
            for (const ostra::Box& box : boxes)
                component->detect_ports(specs, box, skip_internal != 0, ports, error,
                                        minimal_turn_angle);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return placed_ports_to_list(ports);
}

}  // namespace

// ------------------------------------------------------------------ indexing

PyObject* component_item(const Component& component, const std::string& name) {
    // Each name is looked up in ports, 3D ports and terminals separately, so one name can yield up
    // to one entry in each vector. query_result_to_python decides what a combination of hits, or
    // none, becomes.
    std::vector<std::shared_ptr<ostra::Port>> ports;
    std::vector<std::shared_ptr<ostra::Port3D>> ports3d;
    std::vector<std::shared_ptr<ostra::Terminal>> terminals;
    if (auto port = component.ports.find(name); port != component.ports.end())
        ports.push_back(port->second);
    if (auto port = component.port3ds.find(name); port != component.port3ds.end())
        ports3d.push_back(port->second);
    if (auto terminal = component.terminals.find(name); terminal != component.terminals.end())
        terminals.push_back(terminal->second);
    return query_result_to_python(ports, ports3d, terminals);
}

// ------------------------------------------------------------------ tables

PyMethodDef component_terminal_methods[] = {
    {"add_terminal", method_cast<component_object_add_terminal>(), METH_VARARGS | METH_KEYWORDS,
     "add_terminal($self, "
     "terminal, terminal_name=None, add_structure=False, structure_layer=None)\n--\n\n"
     "Add a terminal (or a sequence or dictionary of terminals) to this component.\n\n"
     "Args:\n"
     "    terminal (Terminal | Sequence[Terminal] | dict[str, Terminal]): Terminals to add; "
     "dictionary keys are used as names.\n"
     "    terminal_name (str): Terminal name (the prefix of the names of a sequence). If "
     "``None``, an automatic name is used.\n"
     "    add_structure (bool): Also add the terminal structure to the layout (replacing the "
     "structure of a terminal of the same name).\n"
     "    structure_layer (tuple[int, int] | str): Layer of the added structure. If ``None``, "
     "the terminal's routing layer.\n\n"
     "Returns:\n"
     "    str | list[str]: Names of the added terminals."},
    {"remove_terminal", method_cast<component_object_remove_terminal>(),
     METH_VARARGS | METH_KEYWORDS,
     "remove_terminal($self, terminal_name, remove_structure=True)\n--\n\n"
     "Remove a terminal from this component.\n\n"
     "Args:\n"
     "    terminal_name (str): Name of the terminal.\n"
     "    remove_structure (bool): Also remove the terminal structure from the layout.\n\n"
     "Returns:\n"
     "    Terminal | None: The removed terminal, or ``None`` when there is none of that name."},
    {"rename_terminal", method_cast<component_object_rename_terminal>(),
     METH_VARARGS | METH_KEYWORDS,
     "rename_terminal($self, old_name, new_name)\n--\n\n"
     "Rename a terminal; a taken name is exchanged. Declared nets follow a renamed boundary "
     "terminal.\n\n"
     "Args:\n"
     "    old_name (str): Current name of the terminal; nothing changes when no terminal has it.\n"
     "    new_name (str): New name; when another terminal has it, the two exchange names.\n\n"
     "Returns:\n"
     "    This component."},
    {"detect_ports", method_cast<component_object_detect_ports>(), METH_VARARGS | METH_KEYWORDS,
     "detect_ports($self, "
     "specs=None, bounds=None, skip_internal_connections=True, on_boundary=None, "
     "boundary_margin=0, minimal_turn_angle=10)\n--\n\n"
     "Find places in the component geometry where ports of the given specifications fit.\n\n"
     "Args:\n"
     "    specs (Sequence[PortSpec | str]): Port specifications (or names in the component "
     "technology). If ``None``, every specification of the technology.\n"
     "    bounds (Sequence[Sequence[float, float]]): Two corners limiting the search.\n"
     "    skip_internal_connections (bool): Leave out pairs of ports connected to each other.\n"
     "    on_boundary (str): Search only strips along the component bounds: one of 'xy', 'x', "
     "'+x', '-x', 'y', '-y', '+y'.\n"
     "    boundary_margin (float): Width of the boundary strips.\n"
     "    minimal_turn_angle (float): Smallest turn (degrees) of a polygon corner that ends a "
     "straight edge.\n\n"
     "Returns:\n"
     "    list[Port]: New ports (not added to the component), sorted by position."},
    {nullptr, nullptr, 0, nullptr},
};

// A null setter makes `terminals` read only: Python raises AttributeError on assignment or
// deletion.
PyGetSetDef component_terminal_getset[] = {
    {"terminals", component_get_terminals, nullptr,
     "dict: Terminals of this component by name (read only).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace veltrane
