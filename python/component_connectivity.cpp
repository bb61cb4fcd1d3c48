// Component connectivity and netlists: physical nets from conductor geometry, the netlist dict,
// the instance maps, the disconnected reference ports, and the netlist cache functions.

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "circuit/connectivity.hpp"
#include "circuit/netlist.hpp"
#include "circuit/netlist_cache.hpp"
#include "component/component.hpp"
#include "core/error_handler.hpp"
#include "python/component_arguments.hpp"
#include "python/component_object.hpp"
#include "python/converters.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/port3d_object.hpp"
#include "python/py_model.hpp"
#include "python/py_ref.hpp"
#include "python/reference_object.hpp"
#include "python/status.hpp"
#include "python/technology_bindings.hpp"
#include "python/types.hpp"
#include "technology/port.hpp"
#include "technology/port3d.hpp"

namespace veltrane {

namespace {

using ostra::Component;
using ostra::ConnectivityOptions;
using ostra::Layer;

// Shared by extract_connectivity and get_netlist, which both raise it before parsing any option,
// because layer parsing resolves layers through the component's technology.
const char technology_message[] = "Connectivity extraction requires a component technology.";

// Rejects None itself, since parse_layer_set returns a set and not a status. Success is read from
// the Python error indicator instead. Callers skip None for the three optional layer sets but pass
// it through for excluded_layers, so excluded_layers=None raises this TypeError.
bool parse_layers(PyObject* object, const Component& component, const char* name,
                  std::set<Layer>& out) {
    if (object == Py_None) {
        PyErr_Format(PyExc_TypeError, "Argument '%s' must be an iterable of layers.", name);
        return false;
    }
    // A parse failure surfaces only as a pending Python error, so the return value below checks
    // PyErr_Occurred rather than the returned set.
    out = parse_layer_set(object, component.technology.get(), name, true);
    return !PyErr_Occurred();
}

// Fills `out` with normalised pairs. Each item must be a sequence of exactly two layers, naming
// two different layers. Order is ignored, so (A, B) and (B, A) end up as one set entry.
bool parse_layer_pairs(PyObject* object, const Component& component, const char* name,
                       std::set<ostra::LayerPair>& out) {
    PyRef iterator(PyObject_GetIter(object));
    // The error from PyObject_GetIter is cleared so the caller sees a TypeError that names the
    // argument. This also covers None, which is not iterable.
    if (!iterator) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "Argument '%s' must be an iterable of layer pairs.", name);
        return false;
    }
    // PyIter_Next returns null both when the iterator is exhausted and when it fails. The final
    // PyErr_Occurred check tells the two cases apart.
    while (PyRef item{PyIter_Next(iterator.get())}) {
        // PySequence_Size gives -1 with an error for sequences without a length. That error is
        // cleared and replaced, so any wrong shape gives the same TypeError.
        if (!PySequence_Check(item.get()) || PySequence_Size(item.get()) != 2) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "All items in '%s' must contain exactly 2 layers.", name);
            return false;
        }
        Layer layers[2];
        for (Py_ssize_t i = 0; i < 2; ++i) {
            PyRef element(PySequence_GetItem(item.get(), i));
            // A failed item fetch returns with the error left by PySequence_GetItem.
            if (!element) return false;
            layers[i] = parse_layer(element.get(), component.technology.get(), name, true);
            if (PyErr_Occurred()) return false;
        }
        // Self-pairs are refused with a ValueError, whose message points to LayerSpec.conductive
        // as the way to make a single layer conduct.
        if (layers[0] == layers[1]) {
            PyErr_SetString(PyExc_ValueError,
                            "A layer cannot be connected to itself. Set 'LayerSpec.conductive' "
                            "instead.");
            return false;
        }
        // Stores the smaller layer first. For example, an item (B, A) with A < B is inserted as
        // LayerPair(A, B), so the set holds no mirrored duplicates.
        out.insert(layers[0] < layers[1] ? ostra::LayerPair(layers[0], layers[1])
                                         : ostra::LayerPair(layers[1], layers[0]));
    }
    return !PyErr_Occurred();
}

// Each item is either a Component object, which is inserted directly, or a str, which is resolved
// by name among the component's dependencies. The shared_ptr set drops repeated entries. The first
// bad item stops the parse with the set partly filled.
bool parse_components(PyObject* object, const Component& component, const char* name,
                      std::set<std::shared_ptr<Component>>& out) {
    PyRef iterator(PyObject_GetIter(object));
    if (!iterator) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError,
                     "Argument '%s' must be an iterable of Component instances or names.", name);
        return false;
    }
    bool have_dependencies = false;
    ostra::DependencySet dependencies;
    while (PyRef item{PyIter_Next(iterator.get())}) {
        // A null result without a pending error means the item is simply not a Component, and the
        // str path below is tried. A pending error is propagated unchanged.
        if (auto core = component_from_python(item.get())) {
            out.insert(core);
            continue;
        }
        if (PyErr_Occurred()) return false;
        if (!PyUnicode_Check(item.get())) {
            PyErr_Format(PyExc_TypeError,
                         "All items in '%s' must be Component instances or names.", name);
            return false;
        }
        std::string text;
        if (!text_from_python(item.get(), text)) return false;
        // The dependency set is computed at most once per call, and only when the first name
        // appears. An iterable of Component objects alone never computes it.
        if (!have_dependencies) {
            dependencies = component.dependencies();
            have_dependencies = true;
        }
        bool found = false;
        // There is no break, so every dependency whose name equals the text is inserted, not only
        // the first. Null entries in the dependency set are skipped.
        for (const auto& [address, dependency] : dependencies) {
            if (dependency && dependency->name == text) {
                out.insert(dependency);
                found = true;
            }
        }
        // A name that matches no dependency at all is a ValueError that quotes the name.
        if (!found) {
            PyErr_Format(PyExc_ValueError, "Argument '%s' names no component '%s'.", name,
                         text.c_str());
            return false;
        }
    }
    return !PyErr_Occurred();
}

// Holds borrowed references written by PyArg_ParseTupleAndKeywords. A null field means the keyword
// was not passed, which parse_options treats differently from an explicit None.
struct OptionArguments {
    PyObject* conductive_layers = nullptr;
    PyObject* connected_layers = nullptr;
    PyObject* device_layers = nullptr;
    PyObject* excluded_layers = nullptr;
    PyObject* excluded_layer_connections = nullptr;
    // An int because the "p" format writes an int. It starts at 1, so abutment connects unless the
    // caller passes a false value.
    int connect_by_abutment = 1;
    PyObject* black_boxes = nullptr;
    PyObject* conductive_components = nullptr;
};

// For conductive, connected and device layers, both "not given" and None leave the optional
// disengaged, which the docstrings describe as taking the technology's settings. An empty iterable
// engages an empty set. The excluded sets and component sets are skipped only when not given, so
// None reaches their parsers and fails there. The first failure returns false with `options`
// partly filled.
bool parse_options(const OptionArguments& a, const Component& component,
                   ConnectivityOptions& options) {
    if (a.conductive_layers && a.conductive_layers != Py_None) {
        // The optional is engaged before parsing so that the parser can write straight into the
        // contained set.
        options.conductive_layers.emplace();
        if (!parse_layers(a.conductive_layers, component, "conductive_layers",
                          *options.conductive_layers)) {
            return false;
        }
    }
    if (a.connected_layers && a.connected_layers != Py_None) {
        options.connected_layers.emplace();
        if (!parse_layer_pairs(a.connected_layers, component, "connected_layers",
                               *options.connected_layers)) {
            return false;
        }
    }
    if (a.device_layers && a.device_layers != Py_None) {
        options.device_layers.emplace();
        if (!parse_layers(a.device_layers, component, "device_layers", *options.device_layers)) {
            return false;
        }
    }
    if (a.excluded_layers &&
        !parse_layers(a.excluded_layers, component, "excluded_layers", options.excluded_layers)) {
        return false;
    }
    if (a.excluded_layer_connections &&
        !parse_layer_pairs(a.excluded_layer_connections, component, "excluded_layer_connections",
                           options.excluded_layer_connections)) {
        return false;
    }
    // Copied without a presence check, because the field already carries its default of 1.
    options.connect_by_abutment = a.connect_by_abutment != 0;
    if (a.black_boxes &&
        !parse_components(a.black_boxes, component, "black_boxes", options.black_boxes)) {
        return false;
    }
    if (a.conductive_components &&
        !parse_components(a.conductive_components, component, "conductive_components",
                          options.conductive_components)) {
        return false;
    }
    return true;
}

// The terminal item: a name, or (port name, terminal name) for a port's terminal.
PyObject* terminal_item(const std::string& port_name, const std::string& terminal_name) {
    // An empty port name means a plain terminal, which becomes a str. Otherwise the result is a
    // (port name, terminal name) tuple, for example ("P1", "T") for terminal "T" of port "P1".
    if (port_name.empty()) return PyUnicode_FromStringAndSize(terminal_name.data(), terminal_name.size());
    return Py_BuildValue("(s#s#)", port_name.data(), static_cast<Py_ssize_t>(port_name.size()),
                         terminal_name.data(), static_cast<Py_ssize_t>(terminal_name.size()));
}

// Builds the tuple (instance index, port name, number of modes), used both as a key of the "ports"
// dict and as each side of a connection pair.
PyObject* instance_port_to_python(const ostra::InstancePort& port) {
    return Py_BuildValue("(Ls#I)", static_cast<long long>(port.instance), port.port_name.data(),
                         static_cast<Py_ssize_t>(port.port_name.size()), port.num_modes);
}

PyObject* instance_terminal_to_python(const ostra::InstanceTerminal& terminal) {
    // An instance of -1 becomes None. For example, instance 2 with port "P" owning terminal "T"
    // gives (2, ("P", "T")), while instance -1 with terminal "T" not owned by a port gives (None,
    // "T").
    PyRef index(terminal.instance == -1 ? Py_NewRef(Py_None)
                                        : PyLong_FromLongLong(terminal.instance));
    PyRef item(terminal_item(terminal.port_owned ? terminal.port_name : std::string(),
                             terminal.terminal_name));
    // Both objects are built before the check, so when one of them fails the other is still
    // released by its PyRef.
    if (!index || !item) return nullptr;
    return PyTuple_Pack(2, index.get(), item.get());
}

// Turns each pair into a 2-tuple of instance-port tuples, in the core's order. Any conversion
// failure returns null, and the partial list is released.
PyObject* port_pairs_to_list(const std::vector<ostra::InstancePortPair>& pairs) {
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& [a, b] : pairs) {
        PyRef first(instance_port_to_python(a));
        PyRef second(instance_port_to_python(b));
        if (!first || !second) return nullptr;
        PyRef pair(PyTuple_Pack(2, first.get(), second.get()));
        if (!pair || PyList_Append(list.get(), pair.get()) < 0) return nullptr;
    }
    return list.release();
}

// Turns each net into its own list of instance-terminal tuples, keeping both the order of the nets
// and the order of the members.
PyObject* instance_nets_to_list(const std::vector<std::vector<ostra::InstanceTerminal>>& nets) {
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& net : nets) {
        PyRef members(PyList_New(0));
        if (!members) return nullptr;
        for (const auto& member : net) {
            PyRef item(instance_terminal_to_python(member));
            if (!item || PyList_Append(members.get(), item.get()) < 0) return nullptr;
        }
        if (PyList_Append(list.get(), members.get()) < 0) return nullptr;
    }
    return list.release();
}

bool set_item(PyObject* dict, const char* key, PyObject* value) {
    // Takes ownership of a new reference, which may be null when the converter failed.
    // PyDict_SetItemString does not steal the value, so the PyRef drops it whether or not the
    // insert succeeds. A null value returns false with the converter's error still pending.
    PyRef owned(value);
    return owned && PyDict_SetItemString(dict, key, owned.get()) == 0;
}

// Clears a Python error left by an attempt to key the caches when the handler is clean.
void drop_keying_error(bool uncached, const ostra::ErrorHandler& error) {
    // Acts only when all three conditions hold: the result was computed uncached, the handler is
    // below error level, and a Python error is pending. In every other case the indicator is left
    // alone for status_to_python_error and the caller.
    if (uncached && error.level < ostra::ErrorHandler::error && PyErr_Occurred()) PyErr_Clear();
}

// All arguments are keyword-only. The technology check and option parsing come before extraction,
// and the core nets are then converted member by member into (reference or None, terminal item,
// repetition index) tuples.
PyObject* component_extract_connectivity(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"conductive_layers",
                                     "connected_layers",
                                     "device_layers",
                                     "excluded_layers",
                                     "excluded_layer_connections",
                                     "connect_by_abutment",
                                     "black_boxes",
                                     "conductive_components",
                                     nullptr};
    OptionArguments a;
    // "|$" makes every argument optional and keyword-only. "p" takes the truth value of
    // connect_by_abutment, so any object is accepted there.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$OOOOOpOO:extract_connectivity",
                                     const_cast<char**>(keywords), &a.conductive_layers,
                                     &a.connected_layers, &a.device_layers, &a.excluded_layers,
                                     &a.excluded_layer_connections, &a.connect_by_abutment,
                                     &a.black_boxes, &a.conductive_components)) {
        return nullptr;
    }
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    if (!component->technology) {
        PyErr_SetString(PyExc_RuntimeError, technology_message);
        return nullptr;
    }
    ConnectivityOptions options;
    if (!parse_options(a, *component, options)) return nullptr;
    ostra::ErrorHandler error;
    bool uncached = false;
    // `uncached` reports whether the result bypassed the caches, which decides whether
    // drop_keying_error may discard a leftover Python error.
    const auto nets = ostra::extract_connectivity(*component, options, error, &uncached);
    drop_keying_error(uncached, error);
    if (status_to_python_error(error)) return nullptr;
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& net : nets) {
        PyRef members(PyList_New(0));
        if (!members) return nullptr;
        for (const auto& member : net) {
            // A member without a reference becomes None in the first tuple slot.
            PyRef reference(member.reference ? reference_to_python(member.reference)
                                             : Py_NewRef(Py_None));
            PyRef terminal(terminal_item(member.port_name, member.terminal_name));
            PyRef index(PyLong_FromUnsignedLongLong(member.repetition_index));
            if (!reference || !terminal || !index) return nullptr;
            PyRef item(PyTuple_Pack(3, reference.get(), terminal.get(), index.get()));
            if (!item || PyList_Append(members.get(), item.get()) < 0) return nullptr;
        }
        if (PyList_Append(list.get(), members.get()) < 0) return nullptr;
    }
    return list.release();
}

// include_virtual_connections is the only argument that can be passed positionally. The rest
// follow "$" and are keyword-only. suppress_warnings is inverted into the core's "warn" flag.
PyObject* component_get_netlist(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"include_virtual_connections",
                                     "conductive_layers",
                                     "connected_layers",
                                     "device_layers",
                                     "excluded_layers",
                                     "excluded_layer_connections",
                                     "connect_by_abutment",
                                     "black_boxes",
                                     "conductive_components",
                                     "suppress_warnings",
                                     nullptr};
    int include_virtual = 1;
    int suppress_warnings = 0;
    OptionArguments a;
    if (!PyArg_ParseTupleAndKeywords(
            args, kwargs, "|p$OOOOOpOOp:get_netlist", const_cast<char**>(keywords),
            &include_virtual, &a.conductive_layers, &a.connected_layers, &a.device_layers,
            &a.excluded_layers, &a.excluded_layer_connections, &a.connect_by_abutment,
            &a.black_boxes, &a.conductive_components, &suppress_warnings)) {
        return nullptr;
    }
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    if (!component->technology) {
        PyErr_SetString(PyExc_RuntimeError, technology_message);
        return nullptr;
    }
    ConnectivityOptions options;
    if (!parse_options(a, *component, options)) return nullptr;
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    ostra::ErrorHandler error;
    bool uncached = false;
    // The first boolean tells the core whether to warn, so the default suppress_warnings=0
    // produces warnings.
    const ostra::Netlist netlist = ostra::get_netlist(*component, error, !suppress_warnings,
                                                      include_virtual != 0, options, &uncached);
    drop_keying_error(uncached, error);
    if (status_to_python_error(error)) return nullptr;

    PyRef instances(PyList_New(0));
    if (!instances) {
        PyErr_SetString(PyExc_RuntimeError, "Unable to 'instances' list.");
        return nullptr;
    }
    // Each netlist instance is copied into a newly allocated Reference before it is wrapped, so
    // the returned objects are not the ones stored in `netlist`.
    for (const ostra::Reference& instance : netlist.instances) {
        PyRef item(reference_to_python(std::make_shared<ostra::Reference>(instance)));
        if (!item || PyList_Append(instances.get(), item.get()) < 0) return nullptr;
    }
    if (PyDict_SetItemString(dict.get(), "instances", instances.get()) < 0) return nullptr;

    PyRef ports(PyDict_New());
    if (!ports) return nullptr;
    // The keys are (instance index, port name, modes) tuples and the values are port names. A
    // repeated key would keep only the last name.
    for (const auto& [port, name] : netlist.ports) {
        PyRef key(instance_port_to_python(port));
        PyRef value(PyUnicode_FromStringAndSize(name.data(), name.size()));
        if (!key || !value || PyDict_SetItem(ports.get(), key.get(), value.get()) < 0) {
            return nullptr;
        }
    }
    if (PyDict_SetItemString(dict.get(), "ports", ports.get()) < 0) return nullptr;

    PyRef terminals(PyDict_New());
    if (!terminals) return nullptr;
    for (const auto& [terminal, name] : netlist.terminals) {
        PyRef key(instance_terminal_to_python(terminal));
        PyRef value(PyUnicode_FromStringAndSize(name.data(), name.size()));
        if (!key || !value || PyDict_SetItem(terminals.get(), key.get(), value.get()) < 0) {
            return nullptr;
        }
    }
    if (PyDict_SetItemString(dict.get(), "terminals", terminals.get()) < 0) return nullptr;

    // `||` short-circuits, so the converters after the first failure never run. Each list built
    // before the failure is owned and released by set_item.
    if (!set_item(dict.get(), "connections", port_pairs_to_list(netlist.connections)) ||
        !set_item(dict.get(), "butt couplings", port_pairs_to_list(netlist.butt_couplings)) ||
        !set_item(dict.get(), "virtual connections",
                  port_pairs_to_list(netlist.virtual_connections)) ||
        !set_item(dict.get(), "nets", instance_nets_to_list(netlist.nets)) ||
        !set_item(dict.get(), "virtual nets", instance_nets_to_list(netlist.virtual_nets))) {
        return nullptr;
    }
    return dict.release();
}

// Builds the Python mapping from `list` alone. Each entry gets (reference index, repetition) as
// its key and its own position as its value, and the list of keys is returned next to the dict.
PyObject* component_get_instance_maps(PyObject* self, PyObject*) {
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    ostra::InstanceMap map;
    ostra::InstanceList list;
    component->get_instance_maps(map, list);
    PyRef dict(PyDict_New());
    PyRef items(PyList_New(0));
    if (!dict || !items) return nullptr;
    long long reference_index = -1;
    const ostra::Reference* previous = nullptr;
    for (size_t i = 0; i < list.size(); ++i) {
        const auto& [reference, repetition] = list[i];
        // The reference index advances whenever the reference pointer differs from the previous
        // entry's. For example, [(R0, 0), (R0, 1), (R1, 0)] gives keys (0, 0), (0, 1) and (1, 0)
        // with values 0, 1 and 2. A reference that reappears after another one would get a new
        // index. The i == 0 test gives the first entry index 0 even when its pointer is null.
        if (i == 0 || reference.get() != previous) ++reference_index;
        previous = reference.get();
        PyRef key(Py_BuildValue("(LK)", reference_index,
                                static_cast<unsigned long long>(repetition)));
        PyRef value(PyLong_FromSize_t(i));
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0 ||
            PyList_Append(items.get(), key.get()) < 0) {
            return nullptr;
        }
    }
    // PyTuple_Pack takes its own references to both objects. The PyRefs then drop theirs, so the
    // tuple holds the only ones.
    return PyTuple_Pack(2, dict.get(), items.get());
}

// Returns the planar ports first and the 3D ports after them, each group in the core's order.
// Handler errors are raised before any list is built.
PyObject* component_disconnected_reference_ports(PyObject* self, PyObject*) {
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    std::vector<std::shared_ptr<ostra::Port>> ports;
    std::vector<std::shared_ptr<ostra::Port3D>> ports3d;
    ostra::ErrorHandler error;
    ostra::disconnected_reference_ports(*component, ports, ports3d, error);
    if (status_to_python_error(error)) return nullptr;
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& port : ports) {
        PyRef item(planar_port_to_python(port));
        if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    for (const auto& port : ports3d) {
        PyRef item(port3d_to_python(port));
        if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    return list.release();
}

PyObject* component_add_reference_ports(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"include_dependencies", "add_model", nullptr};
    int include_dependencies = 0;
    PyObject* model_object = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|pO:add_reference_ports",
                                     const_cast<char**>(keywords), &include_dependencies,
                                     &model_object)) {
        return nullptr;
    }
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    std::shared_ptr<ostra::Model> model;
    // None means no model. Any other object must convert to a Model. If it does not, a TypeError
    // is raised, unless model_from_python already set its own error, which is kept.
    if (model_object != Py_None) {
        model = model_from_python(model_object);
        if (!model) {
            if (!PyErr_Occurred()) {
                PyErr_SetString(PyExc_TypeError, "Argument 'add_model' must be a Model instance.");
            }
            return nullptr;
        }
    }
    ostra::ErrorHandler error;
    // A single visit set is shared by the whole core call, including its walk through dependencies
    // when include_dependencies is set.
    ostra::ComponentVisitSet visited;
    const auto names = ostra::add_reference_ports(*component, include_dependencies != 0, model,
                                                  visited, error);
    // A Python error left by the core call is raised in preference to the handler's status.
    if (PyErr_Occurred()) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    for (const std::string& name : names) {
        PyRef item(PyUnicode_FromStringAndSize(name.data(), name.size()));
        if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    return list.release();
}

}  // namespace

// Empties the connectivity and netlist caches and returns None.
PyObject* clear_netlist_caches_function(PyObject*, PyObject*) {
    ostra::clear_netlist_caches();
    Py_RETURN_NONE;
}

PyObject* netlist_cache_sizes_function(PyObject*, PyObject*) {
    // Returns the pair of cache sizes, connectivity first and netlist second, as two Python ints.
    const auto [connectivity, netlist] = ostra::netlist_cache_sizes();
    return Py_BuildValue("KK", static_cast<unsigned long long>(connectivity),
                         static_cast<unsigned long long>(netlist));
}

PyObject* set_netlist_cache_capacity_function(PyObject*, PyObject* args) {
    long long capacity = 0;
    // The capacity is passed to the core exactly as parsed. No range check is done here, so
    // negative values reach set_netlist_cache_capacity.
    if (!PyArg_ParseTuple(args, "L:_set_netlist_cache_capacity", &capacity)) return nullptr;
    ostra::set_netlist_cache_capacity(capacity);
    Py_RETURN_NONE;
}

// Each docstring begins with "name($self, ...)\n--\n\n", which CPython turns into the method's
// text signature. The table ends with the all-null entry, as PyMethodDef arrays require.
PyMethodDef component_connectivity_methods[] = {
    {"extract_connectivity", method_cast<component_extract_connectivity>(),
     METH_VARARGS | METH_KEYWORDS,
     "extract_connectivity($self, *, conductive_layers=None, connected_layers=None, "
     "device_layers=None, excluded_layers=(), excluded_layer_connections=(), "
     "connect_by_abutment=True, black_boxes=(), conductive_components=())\n--\n\n"
     "Physical nets of terminals joined by conductor geometry anywhere in the hierarchy.\n\n"
     "Args:\n"
     "    conductive_layers (Iterable | None): Layers that conduct; None takes the conductive\n"
     "      layers of the technology.\n"
     "    connected_layers (Iterable | None): Pairs of layers whose overlaps connect; None takes\n"
     "      the connections of the technology.\n"
     "    device_layers (Iterable | None): Device-marker layers, whose structures cut the\n"
     "      conductors beneath them; None takes the device markers of the technology.\n"
     "    excluded_layers (Iterable): Layers left out of the extraction.\n"
     "    excluded_layer_connections (Iterable): Pairs of layers whose overlaps do not connect.\n"
     "    connect_by_abutment (bool): Conductors that touch without overlapping are connected.\n"
     "    black_boxes (Iterable[Component | str]): Components (or names) whose geometry is not\n"
     "      extracted: only their terminals take part.\n"
     "    conductive_components (Iterable[Component | str]): Components (or names) whose geometry\n"
     "      is extracted even when their active electrical model describes their terminals.\n\n"
     "Returns:\n"
     "  List of nets, each a list of (reference or None, terminal name or (port name, terminal "
     "name), repetition index)."},
    {"get_netlist", method_cast<component_get_netlist>(), METH_VARARGS | METH_KEYWORDS,
     "get_netlist($self, include_virtual_connections=True, *, conductive_layers=None, "
     "connected_layers=None, device_layers=None, excluded_layers=(), "
     "excluded_layer_connections=(), connect_by_abutment=True, black_boxes=(), "
     "conductive_components=(), suppress_warnings=False)\n--\n\n"
     "The component's netlist: 'instances', 'ports', 'terminals', 'connections', 'butt "
     "couplings', 'virtual connections', 'nets' and 'virtual nets'.\n\n"
     "Args:\n"
     "    include_virtual_connections (bool): Include the declared virtual connections.\n"
     "    conductive_layers (Iterable | None): Layers that conduct; None takes the conductive\n"
     "      layers of the technology.\n"
     "    connected_layers (Iterable | None): Pairs of layers whose overlaps connect; None takes\n"
     "      the connections of the technology.\n"
     "    device_layers (Iterable | None): Device-marker layers, whose structures cut the\n"
     "      conductors beneath them; None takes the device markers of the technology.\n"
     "    excluded_layers (Iterable): Layers left out of the extraction.\n"
     "    excluded_layer_connections (Iterable): Pairs of layers whose overlaps do not connect.\n"
     "    connect_by_abutment (bool): Conductors that touch without overlapping are connected.\n"
     "    black_boxes (Iterable[Component | str]): Components (or names) whose geometry is not\n"
     "      extracted: only their terminals take part.\n"
     "    conductive_components (Iterable[Component | str]): Components (or names) whose geometry\n"
     "      is extracted even when their active electrical model describes their terminals.\n"
     "    suppress_warnings (bool): Do not warn about open ports and dangling terminals.\n\n"
     "Returns:\n"
     "    dict: The netlist, by the keys above."},
    {"get_instance_maps", method_cast<component_get_instance_maps>(), METH_NOARGS,
     "get_instance_maps($self)\n--\n\n"
     "Returns:\n  Tuple of a dict from (reference_index, repetition_index) to instance index "
     "and the list from instance index to (reference_index, repetition_index)."},
    {"disconnected_reference_ports", method_cast<component_disconnected_reference_ports>(),
     METH_NOARGS,
     "disconnected_reference_ports($self)\n--\n\n"
     "Placed copies of the reference ports that take part in no connection."},
    {"add_reference_ports", method_cast<component_add_reference_ports>(),
     METH_VARARGS | METH_KEYWORDS,
     "add_reference_ports($self, include_dependencies=False, add_model=None)\n--\n\n"
     "Adds the disconnected reference ports as ports of this component, in position order.\n\n"
     "Args:\n"
     "    include_dependencies (bool): First do the same in every component the references place,\n"
     "      recursively.\n"
     "    add_model (Model | None): A model added (as a copy) and made active in each component\n"
     "      that has no active model.\n\n"
     "Returns:\n"
     "  Names of the ports added to this component."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace veltrane
