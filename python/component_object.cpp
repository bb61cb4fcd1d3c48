/*
 * Exposes the core ostra::Component to Python as the type veltrane.Component. Each wrapper holds a
 * shared pointer to a core component, and every method follows the same path: fetch that core with
 * core_of, check and convert the Python arguments, run the core operation inside call_core so C++
 * exceptions become Python errors, then convert the result back. Core operations that report
 * through an ErrorHandler are followed by status_to_python_error, which raises any failure they
 * recorded. Editing methods return the component itself so calls chain, while query methods build
 * fresh lists, dicts and sets on every call. The method table, attribute table, mapping slot and
 * type object at the end bind these functions to the Python type, and component_to_python and
 * component_from_python carry cores across the boundary for other modules.
 */
#include "python/component_object.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "component/mask_cache.hpp"
#include "core/config_data.hpp"
#include "core/units.hpp"
#include "geometry/label.hpp"
#include "python/collected_contents.hpp"
#include "python/component_arguments.hpp"
#include "python/converters.hpp"
#include "python/copy_methods.hpp"
#include "python/label_object.hpp"
#include "python/layout_export.hpp"
#include "python/member_attributes.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/polygon_object.hpp"
#include "python/port3d_object.hpp"
#include "python/py_ref.hpp"
#include "python/reference_object.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/structure_methods.hpp"
#include "python/technology_bindings.hpp"
#include "python/types.hpp"
#include "technology/port.hpp"

namespace veltrane {

namespace {

using ostra::Component;

// The component itself as a new reference (results of editing methods, so calls chain).
PyObject* self_result(PyObject* self) { return Py_NewRef(self); }

// Non-owning pointer used only to resolve layer names against the component's technology during
// one call; it stays valid only while the component keeps that technology, so it is fetched again
// at each use rather than stored.
ostra::Technology* technology_of(const Component& component) { return component.technology.get(); }

// Micrometre result of a database length.
using ostra::to_micrometres;

// ------------------------------------------------------------------ init

int component_object_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Both arguments are optional: the name defaults to an empty string, and a missing or None
    // technology falls back to the default technology.
    static const char* keywords[] = {"name", "technology", nullptr};
    const char* name = "";
    PyObject* technology_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|sO:Component", const_cast<char**>(keywords),
                                     &name, &technology_object))
        return -1;
    // Owns the technology wrapper for the rest of init. reset adopts the reference returned by
    // get_default_technology, while borrow is used for the caller's object, which the caller still
    // owns, so the wrapper can be released the same way on every path.
    PyRef technology;
    if (!technology_object || technology_object == Py_None) {
        technology.reset(get_default_technology());
        // A null default technology ends init with -1, leaving whatever error the lookup raised.
        if (!technology) return -1;
    } else if (PyObject_TypeCheck(technology_object, &technology_type)) {
        technology = PyRef::borrow(technology_object);
    } else {
        PyErr_SetString(PyExc_TypeError, "Argument 'technology' must be a Technology instance.");
        return -1;
    }
    // Confirms the technology wrapper has a core before its core member is read directly in the
    // call below; the returned pointer is used only for this check.
    auto* technology_core = core_of<TechnologyObject>(technology.get());
    if (!technology_core) return -1;
    std::shared_ptr<Component> component;
    // make_component runs inside call_core, so an exception from the core becomes a Python error
    // and init returns -1 before self is touched.
    if (!call_core([&] {
            component = ostra::make_component(
                name, reinterpret_cast<TechnologyObject*>(technology.get())->core);
        }))
        return -1;
    // The core is attached only once it has been built, so a failed init never leaves self holding
    // a half-made component.
    set_core<ComponentObject>(self, std::move(component));
    return 0;
}

// ------------------------------------------------------------------ copies

struct ComponentCopy {
    using Record = ComponentObject;
    // Traits read by CopyMethods: Record names the wrapper whose core is copied, failure is the
    // message for a failed copy, and to_python wraps the copied core in a new Component object.
    // copy, __copy__ and __deepcopy__ in the method table all come from this one template.
    static constexpr const char* failure = "Error copying component.";
    static PyObject* to_python(const std::shared_ptr<Component>& copy) {
        return component_to_python(copy);
    }
};
using ComponentCopyMethods = CopyMethods<ComponentCopy>;

// ------------------------------------------------------------------ contents

const char add_argument_message[] =
    "arguments must be 2D structures, labels, references, components, layer tuples, or layer "
    "names from this component's technology.";

// Handles one `add` argument (or iterator item). Returns 1 when handled, 0 when the object is of
// no accepted kind (no Python error), -1 on error.
int add_one(PyObject* self, Component& component, PyObject* object, ostra::Layer& layer,
            bool from_iterator) {
    // Kinds are tried in a fixed order (structure, label, reference or component, then layer), and
    // the first match decides, so an object that converts to a structure is never read as a layer.
    if (auto structure = structure_from_python(object)) {
        // Structures go on the current layer, which the caller starts at (0, 0) and which layer
        // arguments earlier in the same call may have changed.
        component.structures[layer].push_back(std::move(structure));
        return 1;
    }
    if (PyObject_TypeCheck(object, &label_type)) {
        // A Label wrapper without a core ends the whole add with -1.
        auto* label = core_of<LabelObject>(object);
        if (!label) return -1;
        component.labels[layer].push_back(reinterpret_cast<LabelObject*>(object)->core);
        return 1;
    }
    // Reference is tested before Component, and is_component is only evaluated for objects that
    // are not References, so at most one of the two flags is true.
    const bool is_reference = PyObject_TypeCheck(object, &reference_type);
    const bool is_component = !is_reference && PyObject_TypeCheck(object, &component_type);
    if (is_reference || is_component) {
        std::shared_ptr<ostra::Reference> reference;
        std::shared_ptr<Component> child;
        if (is_reference) {
            if (!core_of<ReferenceObject>(object)) return -1;
            reference = reinterpret_cast<ReferenceObject*>(object)->core;
            // For a Reference, the child is the component it already places. For a bare Component,
            // the child is that component, and a new default reference is made for it further
            // down.
            child = reference->component;
        } else {
            child = component_from_python(object);
            if (!child) return -1;
        }
        // A cycle needs a path from the child back to this component, so this component must be
        // placed by some reference. A reference holds its component, so one held by nothing but
        // its Python object is placed nowhere, and the walk below the child is left out: adding
        // parents before children and children before parents both cost what they change.
        const bool placed = reinterpret_cast<ComponentObject*>(self)->core.use_count() > 1;
        // The pointer comparison catches a component added to itself even when it is unplaced and
        // the deeper walk is skipped. For example, c.add(c) always fails here. If a is placed by a
        // reference inside b, then a.add(b) also asks would_create_cycle about b, because a has
        // more than one owner.
        if (child && (child.get() == &component ||
                      (placed && component.would_create_cycle(*child)))) {
            // from_iterator only changes the wording of the message; both forms name the kind of
            // object that was refused.
            const char* what = is_reference ? "reference" : "component";
            PyErr_Format(PyExc_RuntimeError,
                         from_iterator ? "Adding %s would create a dependency cycle."
                                       : "Adding this %s would create a dependency cycle.",
                         what);
            return -1;
        }
        // Only a bare Component gets a new reference from make_reference. A Reference argument is
        // appended as it is, so adding the same Reference object twice makes two entries that
        // share one reference.
        if (!reference && !call_core([&] { reference = ostra::make_reference(child); })) return -1;
        component.references.push_back(std::move(reference));
        return 1;
    }
    // Last resort: the object may name a layer, as a tuple or as a layer name of the component's
    // technology. A match adds nothing; it only changes the layer used by the structures and
    // labels that follow.
    ostra::Layer parsed;
    if (try_parse_layer(object, technology_of(component), parsed)) {
        layer = parsed;
        return 1;
    }
    // A failed layer parse may leave an error set, and it must be cleared, because a return of 0
    // tells the caller "not an accepted kind" with no Python error pending.
    if (PyErr_Occurred()) PyErr_Clear();
    (void)self;
    return 0;
}

// Implements Component.add by passing each argument to add_one. An argument of no accepted kind is
// iterated only if it is an iterator, so lists and tuples are never taken apart; a tuple is at
// most read as a layer.
PyObject* component_object_add(PyObject* self, PyObject* args) {
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    // One current layer is kept across all arguments. For example, add((1, 0), a, (2, 0), b) puts
    // a on (1, 0) and b on (2, 0). Items added before a failing argument stay in the component.
    ostra::Layer layer{0, 0};
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* argument = PyTuple_GET_ITEM(args, i);
        const int handled = add_one(self, *component, argument, layer, false);
        if (handled < 0) return nullptr;
        if (handled > 0) continue;
        // PyIter_Check is true only for iterators such as generators and map objects, not for
        // iterables such as lists, so a list of structures falls through to the TypeError below.
        if (PyIter_Check(argument)) {
            // Items share the same current layer, so a layer yielded by the iterator applies to
            // the items after it and also to the arguments that follow the iterator.
            while (PyObject* item = PyIter_Next(argument)) {
                const int item_handled = add_one(self, *component, item, layer, true);
                // Each item from PyIter_Next is a new reference, and it is released before its
                // result is checked, so no path leaks it.
                Py_DECREF(item);
                if (item_handled < 0) return nullptr;
                if (item_handled == 0) {
                    PyErr_Format(PyExc_TypeError, "Arguments must be 2D structures, labels, "
                                                  "references, components, layer tuples, or "
                                                  "layer names from this component's technology.");
                    return nullptr;
                }
            }
            // PyIter_Next returns null both when the iterator is exhausted and when it raised;
            // PyErr_Occurred tells the two apart.
            if (PyErr_Occurred()) return nullptr;
            continue;
        }
        // The position in the message is zero-based, counting the positional arguments of this add
        // call.
        PyErr_Format(PyExc_TypeError, "Argument %zd cannot be processed: %s", i,
                     add_argument_message);
        return nullptr;
    }
    return self_result(self);
}

PyObject* component_object_add_reference(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"reference", nullptr};
    PyObject* object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:add_reference", const_cast<char**>(keywords),
                                     &object))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    // The type check comes first so add_one cannot fall through to layer parsing, which would
    // accept a layer tuple or layer name and add nothing.
    if (!PyObject_TypeCheck(object, &reference_type) &&
        !PyObject_TypeCheck(object, &component_type)) {
        PyErr_SetString(PyExc_TypeError, "'reference' must be an instance of Reference or Component.");
        return nullptr;
    }
    // Left unset on purpose: only Reference and Component objects reach add_one from here, and
    // those branches never read the layer.
    ostra::Layer layer;
    if (add_one(self, *component, object, layer, false) < 0) return nullptr;
    // On success add_one has appended exactly one reference, so the last entry is the one just
    // added. For a Component argument that is the new default reference.
    return reference_to_python(component->references.back());
}

// Collects the objects to remove; false with TypeError for anything else.
bool collect_removal(PyObject* object, std::unordered_set<const ostra::Structure*>& structures,
                     std::unordered_set<const ostra::Label*>& labels,
                     std::unordered_set<const ostra::Reference*>& references) {
    // Each kind goes into its own set keyed by core address, so an object named twice, directly or
    // through an iterator, is removed only once.
    if (auto structure = structure_from_python(object)) {
        structures.insert(structure.get());
        return true;
    }
    if (PyObject_TypeCheck(object, &label_type)) {
        auto* label = core_of<LabelObject>(object);
        // Returns false both for a wrapper without a core and for an object of no removable kind;
        // callers use PyErr_Occurred to tell the two apart.
        if (!label) return false;
        labels.insert(label);
        return true;
    }
    if (PyObject_TypeCheck(object, &reference_type)) {
        auto* reference = core_of<ReferenceObject>(object);
        if (!reference) return false;
        references.insert(reference);
        return true;
    }
    return false;
}

PyObject* component_object_remove(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    PyObject* layer_object = nullptr;
    // Keywords are read by hand because the method also takes *args, and only one keyword, layer,
    // is accepted. Any other keyword, or more than one, raises TypeError.
    if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
        if (PyDict_GET_SIZE(kwargs) > 1) {
            PyErr_SetString(PyExc_TypeError, "'remove()' expects only 1 keyword argument.");
            return nullptr;
        }
        layer_object = PyDict_GetItemString(kwargs, "layer");
        if (!layer_object) {
            PyErr_SetString(PyExc_TypeError, "'remove()' expects only 'layer' keyword argument.");
            return nullptr;
        }
    }
    // layer=None behaves like leaving it out: structures and labels are then removed from every
    // layer.
    const bool by_layer = layer_object && layer_object != Py_None;
    ostra::Layer layer;
    if (by_layer) {
        // parse_layer returns a value and reports failure only through the Python error state, so
        // that state is checked right after the call.
        layer = parse_layer(layer_object, technology_of(*component), "layer", true);
        if (PyErr_Occurred()) return nullptr;
    }
    std::unordered_set<const ostra::Structure*> structures;
    std::unordered_set<const ostra::Label*> labels;
    std::unordered_set<const ostra::Reference*> references;
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* argument = PyTuple_GET_ITEM(args, i);
        // collect_removal fails with no error set for an object of no removable kind; only then is
        // the argument tried as an iterator.
        if (collect_removal(argument, structures, labels, references)) continue;
        if (PyErr_Occurred()) return nullptr;
        if (PyIter_Check(argument)) {
            while (PyObject* item = PyIter_Next(argument)) {
                const bool accepted = collect_removal(item, structures, labels, references);
                Py_DECREF(item);
                // A refused item raises a general TypeError, unless collect_removal already raised
                // a more specific error for it.
                if (!accepted) {
                    if (!PyErr_Occurred())
                        PyErr_SetString(PyExc_TypeError,
                                        "Object cannot be removed from a 2D component.");
                    return nullptr;
                }
            }
            if (PyErr_Occurred()) return nullptr;
            continue;
        }
        PyErr_Format(PyExc_TypeError, "Argument %zd cannot be removed from a 2D component.", i);
        return nullptr;
    }
    // Nothing is removed until every argument has been accepted, so a bad argument leaves the
    // component unchanged. With layer given, only structures and labels on that layer are matched;
    // references are removed whatever the layer.
    if (!call_core([&] {
            if (!structures.empty()) {
                if (by_layer)
                    component->remove_layer_structures(structures, layer);
                else
                    component->remove_structures(structures);
            }
            if (!labels.empty()) {
                if (by_layer)
                    component->remove_layer_labels(labels, layer);
                else
                    component->remove_labels(labels);
            }
            if (!references.empty()) {
                // Virtual connections that use a removed reference are dropped right after it, so
                // none is left pointing at a reference the component no longer holds.
                component->remove_references(references);
                component->remove_connections_to(references);
            }
        }))
        return nullptr;
    return self_result(self);
}

// The `skip_components` argument as a set of names; false with TypeError.
bool parse_skip_components(PyObject* object, ostra::SkipNames& names) {
    // Any failure to get an iterator, including for a null object, replaces the original error
    // with one TypeError that describes the accepted contents.
    PyRef iterator(object ? PyObject_GetIter(object) : nullptr);
    if (!iterator) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'skip_components' must be an iterable of components or names.");
        return false;
    }
    while (PyObject* item = PyIter_Next(iterator.get())) {
        PyRef owned(item);
        // Only the component's name is kept, so a Component item and a string holding its name
        // have the same effect on the collection.
        if (PyObject_TypeCheck(item, &component_type)) {
            auto* component = core_of<ComponentObject>(item);
            if (!component) return false;
            names.insert(component->name);
        } else if (PyUnicode_Check(item)) {
            std::string name;
            if (!text_from_python(item, name)) return false;
            names.insert(std::move(name));
        } else {
            PyErr_SetString(PyExc_TypeError,
                            "All 'skip_components' items must be a Component instance or a "
                            "string.");
            return false;
        }
    }
    // The loop also ends when PyIter_Next fails; a pending error then makes the whole parse fail
    // rather than skipping the remaining items.
    return !PyErr_Occurred();
}

PyObject* component_object_get_structures(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"layer", "depth", "skip_components", nullptr};
    PyObject* layer_object = nullptr;
    // depth defaults to -1, and layer and depth are both handed unchanged to collect_structures,
    // which interprets them.
    long depth = -1;
    PyObject* skip_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OlO:get_structures",
                                     const_cast<char**>(keywords), &layer_object, &depth,
                                     &skip_object))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    ostra::SkipNames skip;
    // When skip_components is absent the set stays empty, so no component is skipped.
    if (skip_object && !parse_skip_components(skip_object, skip)) return nullptr;
    return collect_structures(*component, technology_of(*component), layer_object, depth, skip);
}

// Same argument handling as get_structures, but the collection is done by collect_labels.
PyObject* component_object_get_labels(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"layer", "depth", "skip_components", nullptr};
    PyObject* layer_object = nullptr;
    long depth = -1;
    PyObject* skip_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OlO:get_labels", const_cast<char**>(keywords),
                                     &layer_object, &depth, &skip_object))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    ostra::SkipNames skip;
    if (skip_object && !parse_skip_components(skip_object, skip)) return nullptr;
    return collect_labels(*component, technology_of(*component), layer_object, depth, skip);
}

PyObject* component_object_structure_count(PyObject* self, PyObject*) {
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    // The count comes straight from the core and is returned as an unsigned 64-bit Python int.
    return PyLong_FromUnsignedLongLong(component->structure_count());
}

PyObject* component_object_label_count(PyObject* self, PyObject*) {
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    return PyLong_FromUnsignedLongLong(component->label_count());
}

// ------------------------------------------------------------------ ports

// A new dict name -> the component's own port object: planar ports in name order, then (unless
// `electrical` is 1) the 3D ports in name order; `electrical` selects one planar classification
// (-1: every port).
PyObject* ports_to_dict(const Component& component, int electrical) {
    // Built fresh on every call, so editing the returned dict never adds ports to or removes ports
    // from the component.
    PyRef result(PyDict_New());
    if (!result) return nullptr;
    for (const auto& [name, port] : component.ports) {
        // The electrical argument acts as a three-way selector: -1 keeps every planar port, 1
        // keeps ports whose is_electrical is true, and 0 keeps those where it is false. For
        // example, select_ports("optical") passes 0, so an electrical planar port is skipped, but
        // the 3D ports are still added below.
        if (electrical >= 0 && port->is_electrical() != (electrical == 1)) continue;
        PyRef item(planar_port_to_python(port));
        // Names read from a damaged file may not be UTF-8: shown with replacement characters.
        PyRef key(PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()),
                                       "replace"));
        // A failed port conversion, key decode or insertion returns null, and the PyRef then
        // releases the partly built dict.
        if (!item || !key || PyDict_SetItem(result.get(), key.get(), item.get()) < 0)
            return nullptr;
    }
    // Only the electrical selection leaves the 3D ports out; both -1 and 0 go on to add them.
    if (electrical == 1) return result.release();
    // port3d_map_to_dict receives the dict being built, and its return is checked only for null;
    // the dict returned is always result itself.
    PyRef all(port3d_map_to_dict(component.port3ds, result.get()));
    if (!all) return nullptr;
    return result.release();
}

// Stores a Port, FiberPort or GaussianPort object under `name` (automatic when null) and gives
// the name used. 0 when the object is no port (no error set), -1 with the error set.
int store_port(Component& component, PyObject* object, const char* name, std::string& stored) {
    // Planar ports are recognised by type. Anything else is offered to port3d_from_python, and
    // stored receives the name actually used: the given name, or the one the core's automatic
    // naming chose.
    if (PyObject_TypeCheck(object, &port_type)) {
        // A null planar conversion is treated as a raised error, so store_port returns -1 rather
        // than "not a port".
        auto port = planar_port_from_python(object);
        if (!port) return -1;
        if (!call_core([&] {
                if (name) {
                    component.add_port(std::move(port), name);
                    stored = name;
                } else {
                    stored = component.add_port_auto(std::move(port));
                }
            }))
            return -1;
        return 1;
    }
    auto port3d = port3d_from_python(object);
    // A null 3D conversion means "not a port" unless the conversion raised an error. Returning 0
    // in that case lets each caller raise a TypeError that fits its own argument shape.
    if (!port3d) return PyErr_Occurred() ? -1 : 0;
    if (!call_core([&] {
            if (name) {
                component.add_port3d(std::move(port3d), name);
                stored = name;
            } else {
                stored = component.add_port3d_auto(std::move(port3d));
            }
        }))
        return -1;
    return 1;
}

PyObject* component_object_add_port(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"port", "port_name", nullptr};
    PyObject* port_object = nullptr;
    const char* port_name = nullptr;
    // port_name uses the z format, so None gives a null pointer, which selects automatic naming.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|z:add_port", const_cast<char**>(keywords),
                                     &port_object, &port_name))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    std::string stored;
    // A single port is recognised first, so a port object is always added as one port, even if it
    // would also pass the dict or sequence checks below.
    if (is_port_object(port_object)) {
        if (store_port(*component, port_object, port_name, stored) < 0) return nullptr;
        return text_to_python(stored);
    }
    // Entries are added in dict order. If one fails, the ports added before it stay in the
    // component.
    if (PyDict_Check(port_object)) {
        PyRef names(PyList_New(0));
        if (!names) return nullptr;
        PyObject* key;
        PyObject* value;
        Py_ssize_t position = 0;
        // PyDict_Next yields borrowed key and value references, so nothing is released inside the
        // loop.
        while (PyDict_Next(port_object, &position, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                PyErr_SetString(PyExc_TypeError, "Dictionary keys must be strings, because they "
                                                 "will be used as port names.");
                return nullptr;
            }
            std::string name;
            if (!text_from_python(key, name)) return nullptr;
            // Each key is passed to store_port as an explicit name; the port_name argument plays
            // no part for a dictionary.
            const int result = store_port(*component, value, name.c_str(), stored);
            if (result < 0) return nullptr;
            if (result == 0) {
                PyErr_SetString(PyExc_TypeError,
                                "Dictionary values must be instances of one of the port "
                                "classes.");
                return nullptr;
            }
            // The key object itself is appended to the result, since it is exactly the name that
            // was stored.
            if (PyList_Append(names.get(), key) < 0) return nullptr;
        }
        return names.release();
    }
    // PySequence_Check is false for dicts, so this branch covers lists, tuples and other
    // sequences, and items are fetched by index.
    if (PySequence_Check(port_object)) {
        const Py_ssize_t count = PySequence_Size(port_object);
        if (count < 0) return nullptr;
        PyRef names(PyList_New(0));
        if (!names) return nullptr;
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyRef item(PySequence_GetItem(port_object, i));
            if (!item) return nullptr;
            // With port_name "A", the items are named "A0", "A1", and so on. Without port_name,
            // name stays empty and store_port receives null, so each item is named automatically.
            const std::string name = port_name ? std::string(port_name) + std::to_string(i) : "";
            const int result =
                store_port(*component, item.get(), port_name ? name.c_str() : nullptr, stored);
            if (result < 0) return nullptr;
            if (result == 0) {
                PyErr_Format(PyExc_TypeError,
                             "Object 'port[%zd]' is not an instance of a port class.", i);
                return nullptr;
            }
            // stored holds the name used for this item, so automatic names are reported back to
            // the caller as well.
            PyRef text(text_to_python(stored));
            if (!text || PyList_Append(names.get(), text.get()) < 0) return nullptr;
        }
        return names.release();
    }
    PyErr_SetString(PyExc_TypeError, "Argument 'port' must be an instance of one of the port "
                                     "classes, or a sequence or dictionary of ports.");
    return nullptr;
}

PyObject* component_object_remove_port(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"port_name", nullptr};
    const char* name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s:remove_port", const_cast<char**>(keywords),
                                     &name))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    // Planar ports are looked up first, so a 3D port that shares a name with a planar one is only
    // reached once the planar one is gone.
    if (auto found = component->ports.find(name); found != component->ports.end()) {
        // The port is converted before it is erased, so a failed conversion leaves the port in the
        // component.
        PyObject* result = planar_port_to_python(found->second);
        if (!result) return nullptr;
        component->ports.erase(found);
        return result;
    }
    if (auto found = component->port3ds.find(name); found != component->port3ds.end()) {
        PyObject* result = port3d_to_python(found->second);
        if (!result) return nullptr;
        component->port3ds.erase(found);
        return result;
    }
    // A missing name is not an error; the result is None.
    Py_RETURN_NONE;
}

PyObject* component_object_rename_port(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"old_name", "new_name", nullptr};
    const char* old_name = nullptr;
    const char* new_name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ss:rename_port", const_cast<char**>(keywords),
                                     &old_name, &new_name))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    // How missing or already-taken names are handled is left to the core's rename_port, whose
    // exceptions become Python errors through call_core.
    if (!call_core([&] { component->rename_port(old_name, new_name); })) return nullptr;
    return self_result(self);
}

PyObject* component_object_select_ports(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"classification", nullptr};
    const char* classification = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s:select_ports", const_cast<char**>(keywords),
                                     &classification))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    const std::string text(classification);
    if (text != "electrical" && text != "optical") {
        PyErr_SetString(PyExc_ValueError,
                        "Argument 'classification' must be one of 'electrical' or 'optical'.");
        return nullptr;
    }
    // "electrical" maps to selector 1 and "optical" to selector 0, so the optical selection also
    // includes the 3D ports.
    return ports_to_dict(*component, text == "electrical" ? 1 : 0);
}

PyObject* component_get_ports(PyObject* self, void*) {
    auto* component = core_of<ComponentObject>(self);
    // Selector -1 returns every planar port and every 3D port in one new dict; the attribute has
    // no setter.
    return component ? ports_to_dict(*component, -1) : nullptr;
}

// ------------------------------------------------------------------ virtual connections

// The core reference of a Reference argument; false with TypeError naming the argument.
bool reference_argument(PyObject* object, const char* message,
                        std::shared_ptr<ostra::Reference>& reference) {
    // The message passed in names the argument, so each caller gets a TypeError that points at its
    // own parameter.
    if (!PyObject_TypeCheck(object, &reference_type)) {
        PyErr_SetString(PyExc_TypeError, message);
        return false;
    }
    if (!core_of<ReferenceObject>(object)) return false;
    // The core reference is taken from the wrapper, so a connection refers to the same reference
    // object that the component may hold, and later removal compares by that identity.
    reference = reinterpret_cast<ReferenceObject*>(object)->core;
    return true;
}

PyObject* component_object_add_virtual_connection(PyObject* self, PyObject* args,
                                                  PyObject* kwargs) {
    static const char* keywords[] = {"reference0", "port_name0", "reference1", "port_name1",
                                     "repetition_index0", "repetition_index1", nullptr};
    PyObject* object0 = nullptr;
    PyObject* object1 = nullptr;
    const char* name0 = nullptr;
    const char* name1 = nullptr;
    long long index0 = 0;
    long long index1 = 0;
    // The repetition indices are parsed as long long, so negative values arrive intact and are
    // rejected below instead of wrapping when cast to uint64_t.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OsOs|LL:add_connection",
                                     const_cast<char**>(keywords), &object0, &name0, &object1,
                                     &name1, &index0, &index1))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    ostra::VirtualConnection connection;
    // Both references are checked before the indices, so a wrong type is reported before a
    // negative index.
    if (!reference_argument(object0, "Argument 'reference0' is not a 'Reference' instance.",
                            connection.reference0) ||
        !reference_argument(object1, "Argument 'reference1' is not a 'Reference' instance.",
                            connection.reference1))
        return nullptr;
    // When both indices are negative, the message names repetition_index0.
    if (index0 < 0 || index1 < 0) {
        PyErr_SetString(PyExc_ValueError, index0 < 0
                                              ? "Argument 'repetition_index0' may not be negative."
                                              : "Argument 'repetition_index1' may not be negative.");
        return nullptr;
    }
    connection.port_name0 = name0;
    connection.port_name1 = name1;
    connection.repetition_index0 = static_cast<uint64_t>(index0);
    connection.repetition_index1 = static_cast<uint64_t>(index1);
    // The connection is appended as given, so adding an identical connection twice makes two
    // entries.
    component->virtual_connections.push_back(std::move(connection));
    return self_result(self);
}

PyObject* component_object_remove_virtual_connection(PyObject* self, PyObject* args,
                                                     PyObject* kwargs) {
    static const char* keywords[] = {"reference", "port_name", "repetition_index", nullptr};
    PyObject* object = nullptr;
    const char* name = nullptr;
    long long index = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Os|L:remove_virtual_connection",
                                     const_cast<char**>(keywords), &object, &name, &index))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    std::shared_ptr<ostra::Reference> reference;
    if (!reference_argument(object, "Argument 'reference' is not a 'Reference' instance.",
                            reference))
        return nullptr;
    if (index < 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'repetition_index' may not be negative.");
        return nullptr;
    }
    // An end matches only when it has the same reference object (by address), the same port name
    // and the same repetition index.
    const auto at_end = [&](const ostra::Reference* end, const std::string& port, uint64_t i) {
        return end == reference.get() && port == name && i == static_cast<uint64_t>(index);
    };
    auto& connections = component->virtual_connections;
    const size_t before = connections.size();
    // A connection is removed when either of its ends matches. For example, with the connections
    // (r1, "a", 0)-(r2, "b", 0) and (r1, "a", 1)-(r3, "c", 0), removing (r1, "a", 0) drops only
    // the first.
    std::erase_if(connections, [&](const ostra::VirtualConnection& c) {
        return at_end(c.reference0.get(), c.port_name0, c.repetition_index0) ||
               at_end(c.reference1.get(), c.port_name1, c.repetition_index1);
    });
    // True exactly when the list shrank, that is, when at least one connection was removed.
    return PyBool_FromLong(connections.size() != before);
}

PyObject* component_get_virtual_connections(PyObject* self, void*) {
    auto* component = core_of<ComponentObject>(self);
    // Builds a new list on every read; there is no setter, so changes go through the add and
    // remove methods.
    return component ? virtual_connections_to_list(component->virtual_connections) : nullptr;
}

// ------------------------------------------------------------------ measures

// The layer filter of `bounds` and `convex_hull`: false with the error set.
bool parse_layer_filter(PyObject* object, const Component& component, ostra::LayerFilter& filter,
                        bool& given, const char* type_message) {
    // given tells the caller whether a filter was supplied. Null or None leaves it false, and
    // callers then pass no filter at all, meaning every layer. An empty iterable still counts as
    // given and yields an empty filter.
    given = object && object != Py_None;
    if (!given) return true;
    PyRef iterator(PyObject_GetIter(object));
    if (!iterator) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, type_message);
        return false;
    }
    while (PyObject* item = PyIter_Next(iterator.get())) {
        PyRef owned(item);
        // Each item is parsed against the component's technology. Any parse error is replaced
        // below by one RuntimeError with a general message, so the specific cause is not shown.
        const ostra::Layer layer = parse_layer(item, technology_of(component), "layers", true);
        if (PyErr_Occurred()) {
            PyErr_Clear();
            PyErr_SetString(PyExc_RuntimeError,
                            "All items in 'layers' must be sequences of 2 non-negative integers "
                            "or existing layer names.");
            return false;
        }
        filter.insert(layer);
    }
    return !PyErr_Occurred();
}

// Shared by bounds and convex_hull when their layers argument cannot be iterated.
const char bounds_layers_message[] = "Argument 'layers' must be an iterable of layers or None.";

bool component_box(const Component& component, bool include_ports, bool include_labels,
                   const ostra::LayerFilter* filter, ostra::Box& box) {
    // The memos are created fresh for each call, so nothing cached while computing one result is
    // reused by a later call after the component has been edited.
    ostra::ErrorHandler error;
    ostra::BoundsMemo bounds_memo;
    ostra::HullMemo hull_memo;
    if (!call_core([&] {
            box = component.bounds(include_ports, include_labels, filter, bounds_memo, hull_memo,
                                   error);
        }))
        return false;
    // Fails both when call_core caught an exception and when the core recorded a failure in error,
    // which status_to_python_error then raises.
    return !status_to_python_error(error);
}

PyObject* component_object_bounds(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"include_ports", "include_labels", "layers", nullptr};
    int include_ports = 1;
    int include_labels = 1;
    PyObject* layers = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|ppO:bounds", const_cast<char**>(keywords),
                                     &include_ports, &include_labels, &layers))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    ostra::LayerFilter filter;
    bool filtered = false;
    if (!parse_layer_filter(layers, *component, filter, filtered, bounds_layers_message))
        return nullptr;
    ostra::Box box;
    if (!component_box(*component, include_ports != 0, include_labels != 0,
                       filtered ? &filter : nullptr, box))
        return nullptr;
    // The box is returned as min x, min y, max x, max y, each converted from database units to
    // micrometres.
    return bounds_to_python({to_micrometres(box.min[0]), to_micrometres(box.min[1]),
                             to_micrometres(box.max[0]), to_micrometres(box.max[1])});
}

PyObject* center_or_size(PyObject* self, PyObject* args, PyObject* kwargs, bool center) {
    static const char* keywords[] = {"include_ports", "include_labels", nullptr};
    int include_ports = 1;
    int include_labels = 1;
    // The format name follows the calling method, so argument errors mention center or size.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, center ? "|pp:center" : "|pp:size",
                                     const_cast<char**>(keywords), &include_ports,
                                     &include_labels))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    ostra::Box box;
    if (!component_box(*component, include_ports != 0, include_labels != 0, nullptr, box))
        return nullptr;
    if (center) {
        // The center is the midpoint of the box limits on each axis, converted to micrometres.
        // Unlike size, this branch has no special case for an empty box.
        return pair_to_array(to_micrometres(ostra::half_sum(box.min[0], box.max[0])),
                             to_micrometres(ostra::half_sum(box.min[1], box.max[1])));
    }
    // An empty box measures (0, 0).
    if (box.empty()) return pair_to_array(0.0, 0.0);
    // Width and then height, each taken from the box limits on one axis and converted to
    // micrometres.
    return pair_to_array(to_micrometres(ostra::span_double(box.min[0], box.max[0])),
                         to_micrometres(ostra::span_double(box.min[1], box.max[1])));
}

PyObject* component_object_center(PyObject* self, PyObject* args, PyObject* kwargs) {
    return center_or_size(self, args, kwargs, true);
}

PyObject* component_object_size(PyObject* self, PyObject* args, PyObject* kwargs) {
    return center_or_size(self, args, kwargs, false);
}

PyObject* component_object_convex_hull(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"include_labels", "layers", nullptr};
    int include_labels = 1;
    PyObject* layers = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|pO:convex_hull", const_cast<char**>(keywords),
                                     &include_labels, &layers))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    ostra::LayerFilter filter;
    bool filtered = false;
    if (!parse_layer_filter(layers, *component, filter, filtered, bounds_layers_message))
        return nullptr;
    ostra::ErrorHandler error;
    ostra::HullMemo hull_memo;
    std::vector<ostra::Vector2i> hull;
    if (!call_core([&] {
            // Unlike bounds, convex_hull has no include_ports option, and it needs only a hull
            // memo, again fresh for each call.
            hull = component->convex_hull(include_labels != 0, filtered ? &filter : nullptr,
                                          hull_memo, error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return points_to_array(hull);
}

// ------------------------------------------------------------------ hierarchy

PyObject* component_object_dependencies(PyObject* self, PyObject*) {
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    ostra::DependencySet dependencies;
    // The dependency set holds entries whose second member is the component; only those components
    // are kept for sorting.
    if (!call_core([&] { dependencies = component->dependencies(); })) return nullptr;
    // Sorted by name, so the order does not depend on addresses.
    std::vector<std::shared_ptr<Component>> sorted;
    for (auto& entry : dependencies) sorted.push_back(entry.second);
    // stable_sort keeps components with equal names in the order the set yielded them, so the name
    // order decides everything else.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a->name < b->name; });
    return components_to_list(sorted);
}

PyObject* component_object_detect_dependency_cycle(PyObject* self, PyObject*) {
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    std::shared_ptr<Component> cycle;
    if (!call_core([&] { cycle = component->detect_dependency_cycle(); })) return nullptr;
    // A null result means no cycle was found.
    if (!cycle) Py_RETURN_NONE;
    return component_to_python(cycle);
}

PyObject* component_object_replace_technology(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"new_technology", "old_technology", nullptr};
    PyObject* new_object = nullptr;
    PyObject* old_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:replace_technology",
                                     const_cast<char**>(keywords), &new_object, &old_object))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    // new_technology is type-checked before old_technology, so a bad new value is reported first.
    if (!PyObject_TypeCheck(new_object, &technology_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'new_technology' must be a Technology.");
        return nullptr;
    }
    std::shared_ptr<ostra::Technology> old_technology;
    // A missing or None old_technology leaves the pointer null, and that null pointer is what the
    // core receives when every technology is to be replaced.
    if (old_object && old_object != Py_None) {
        if (!PyObject_TypeCheck(old_object, &technology_type)) {
            PyErr_SetString(PyExc_TypeError,
                            "Argument 'old_technology' must be a Technology or None.");
            return nullptr;
        }
        if (!core_of<TechnologyObject>(old_object)) return nullptr;
        old_technology = reinterpret_cast<TechnologyObject*>(old_object)->core;
    }
    if (!core_of<TechnologyObject>(new_object)) return nullptr;
    auto new_technology = reinterpret_cast<TechnologyObject*>(new_object)->core;
    // Unlike the technology attribute setter, which only swaps this component's pointer, this call
    // hands both technologies to the core's replace_technology.
    if (!call_core([&] { component->replace_technology(new_technology, old_technology); }))
        return nullptr;
    return self_result(self);
}

PyObject* component_object_layers(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"include_dependencies", "include_structures",
                                     "include_labels", nullptr};
    int include_dependencies = 0;
    int include_structures = 1;
    int include_labels = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|ppp:layers", const_cast<char**>(keywords),
                                     &include_dependencies, &include_structures, &include_labels))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    ostra::LayerSet layers;
    // With dependencies, the core walks the hierarchy. Without them, the keys of this component's
    // own structure and label maps are read directly, so a layer is listed as long as its key is
    // present, even if its list is empty.
    if (include_dependencies) {
        if (!call_core([&] { layers = component->layers(include_structures, include_labels); }))
            return nullptr;
    } else {
        if (include_structures)
            for (const auto& entry : component->structures) layers.insert(entry.first);
        if (include_labels)
            for (const auto& entry : component->labels) layers.insert(entry.first);
    }
    // The collected layers are turned into a new Python set of layer objects; a failed conversion
    // or insertion releases the partial set.
    PyRef result(PySet_New(nullptr));
    if (!result) return nullptr;
    for (const ostra::Layer& layer : layers) {
        PyRef item(layer_to_python(layer));
        if (!item || PySet_Add(result.get(), item.get()) < 0) return nullptr;
    }
    return result.release();
}

// The `layer_map` argument; false with the error set.
bool parse_layer_map(PyObject* object, const Component& component, ostra::LayerMap& map) {
    if (!PyDict_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'layer_map' must be a dictionary.");
        return false;
    }
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    // Keys and values are parsed the same way. When two keys resolve to the same layer, such as a
    // layer name and its tuple, the one later in dict order wins.
    while (PyDict_Next(object, &position, &key, &value)) {
        const ostra::Layer from = parse_layer(key, technology_of(component), "layer_map keys", true);
        // parse_layer reports failure only through the error state, so the check follows each
        // parse.
        if (PyErr_Occurred()) return false;
        const ostra::Layer to = parse_layer(value, technology_of(component), "layer_map[...]", true);
        if (PyErr_Occurred()) return false;
        map[from] = to;
    }
    return true;
}

PyObject* remap(PyObject* self, PyObject* args, PyObject* kwargs, bool labels) {
    static const char* keywords[] = {"layer_map", "include_dependencies", nullptr};
    PyObject* map_object = nullptr;
    int include_dependencies = 0;
    // The format name depends on which method called, so argument errors name remap_layers or
    // remap_label_layers.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs,
                                     labels ? "O|p:remap_label_layers" : "O|p:remap_layers",
                                     const_cast<char**>(keywords), &map_object,
                                     &include_dependencies))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    ostra::LayerMap map;
    if (!parse_layer_map(map_object, *component, map)) return nullptr;
    // The map is applied by the core; include_dependencies extends it to the components that
    // references place.
    if (!call_core([&] {
            if (labels)
                component->remap_label_layers(map, include_dependencies != 0);
            else
                component->remap_layers(map, include_dependencies != 0);
        }))
        return nullptr;
    return self_result(self);
}

PyObject* component_object_remap_layers(PyObject* self, PyObject* args, PyObject* kwargs) {
    return remap(self, args, kwargs, false);
}

PyObject* component_object_remap_label_layers(PyObject* self, PyObject* args, PyObject* kwargs) {
    return remap(self, args, kwargs, true);
}

PyObject* filter(PyObject* self, PyObject* args, PyObject* kwargs, bool labels) {
    static const char* keywords[] = {"layers", "keep", "include_dependencies", nullptr};
    PyObject* layers = nullptr;
    int keep = 0;
    int include_dependencies = 0;
    // Both layers and keep are required here, and only include_dependencies is optional.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs,
                                     labels ? "Op|p:filter_label_layers" : "Op|p:filter_layers",
                                     const_cast<char**>(keywords), &layers, &keep,
                                     &include_dependencies))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    ostra::LayerFilter set;
    bool given = false;
    // None is refused explicitly, because parse_layer_filter would treat it as "no filter given",
    // and this method needs a concrete set of layers.
    if (layers == Py_None) {
        PyErr_SetString(PyExc_TypeError, "Argument 'layers' must be an iterable of layers.");
        return nullptr;
    }
    // given is not used afterwards: an empty iterable is passed on as an empty set, and keep
    // decides what that means.
    if (!parse_layer_filter(layers, *component, set, given,
                            "Argument 'layers' must be an iterable of layers."))
        return nullptr;
    if (!call_core([&] {
            if (labels)
                component->filter_label_layers(set, keep != 0, include_dependencies != 0);
            else
                component->filter_layers(set, keep != 0, include_dependencies != 0);
        }))
        return nullptr;
    return self_result(self);
}

PyObject* component_object_filter_layers(PyObject* self, PyObject* args, PyObject* kwargs) {
    return filter(self, args, kwargs, false);
}

PyObject* component_object_filter_label_layers(PyObject* self, PyObject* args, PyObject* kwargs) {
    return filter(self, args, kwargs, true);
}

PyObject* component_object_flatten(PyObject* self, PyObject*) {
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    ostra::ErrorHandler error;
    // Core exceptions are checked first and then failures recorded in error; either one makes the
    // call return null.
    if (!call_core([&] { component->flatten(error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return self_result(self);
}

PyObject* component_object_set_bounds(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"bounds", nullptr};
    PyObject* bounds_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:set_bounds", const_cast<char**>(keywords),
                                     &bounds_object))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    ostra::Box box;
    // parse_bounds_box reads the two corners from the Python argument and raises on a malformed
    // value; the component is clipped only after that succeeds.
    if (!parse_bounds_box(bounds_object, box)) return nullptr;
    ostra::ErrorHandler error;
    if (!call_core([&] { component->set_bounds(box, error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return self_result(self);
}

PyObject* component_object_slice_profile(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"axis", "center", "length", "depth", nullptr};
    const char* axis = nullptr;
    PyObject* center_object = nullptr;
    PyObject* length_object = nullptr;
    long depth = -1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sO|Ol:slice_profile",
                                     const_cast<char**>(keywords), &axis, &center_object,
                                     &length_object, &depth))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    const std::string axis_text(axis);
    if (axis_text != "x" && axis_text != "y") {
        PyErr_SetString(PyExc_ValueError, "Argument 'axis' must be one of 'x' or 'y'.");
        return nullptr;
    }
    // Axis index 0 for "x" and 1 for "y", as passed to the core's slice_profile.
    const uint32_t axis_index = axis_text == "x" ? 0 : 1;
    // center is read as a pair and converted to database units; an error from either step shows up
    // through PyErr_Occurred.
    const ostra::Vector2i center = to_database_units(parse_pair(center_object, "center", true));
    if (PyErr_Occurred()) return nullptr;
    int64_t length;
    // With no length given, the length is the largest int64 value minus the magnitude of one
    // center coordinate: center[1] for axis "x" and center[0] for axis "y". For example, a
    // coordinate of -5 gives a length of INT64_MAX - 5. The magnitude is formed in unsigned
    // arithmetic, so negating the coordinate cannot overflow.
    if (!length_object || length_object == Py_None) {
        const int64_t c = axis_index == 0 ? center[1] : center[0];
        const uint64_t magnitude =
            c < 0 ? uint64_t{0} - static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
        length = static_cast<int64_t>(static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) -
                                      magnitude);
    } else {
        // PyFloat_AsDouble returns -1.0 on failure, so only -1.0 together with a pending error
        // counts as an error; a real length of -1.0 gets through.
        const double value = PyFloat_AsDouble(length_object);
        if (value == -1.0 && PyErr_Occurred()) return nullptr;
        length = to_database_units(value);
        if (PyErr_Occurred()) return nullptr;
    }
    ostra::ErrorHandler error;
    std::vector<std::tuple<int64_t, int64_t, ostra::Layer>> profile;
    if (!call_core([&] {
            // depth passes through clamp_depth before reaching the core, and the center
            // coordinates are passed separately.
            profile = component->slice_profile(axis_index, center[0], center[1], length,
                                               clamp_depth(depth), error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    // The list is created at full size and filled with PyList_SET_ITEM, which takes over each
    // item's reference. If a conversion fails, the unfilled slots are null, which list
    // deallocation accepts.
    PyRef result(PyList_New(static_cast<Py_ssize_t>(profile.size())));
    if (!result) return nullptr;
    for (size_t i = 0; i < profile.size(); ++i) {
        const auto& [width, offset, layer] = profile[i];
        PyObject* item = path_profile_to_python(width, offset, layer);
        if (!item) return nullptr;
        PyList_SET_ITEM(result.get(), static_cast<Py_ssize_t>(i), item);
    }
    return result.release();
}

// ------------------------------------------------------------------ export

PyObject* component_object_repr_svg(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"partial", nullptr};
    int partial = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p:_repr_svg_", const_cast<char**>(keywords),
                                     &partial))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    ostra::ErrorHandler error;
    ostra::SvgComponentIds ids;
    std::string svg;
    if (!call_core([&] {
            // The id table is fresh for each call, and label display and reference depth come from
            // the global config rather than from arguments; only partial is controlled by the
            // caller.
            svg = component->to_svg(ids, partial != 0, false, true, ostra::config.svg_labels,
                                    ostra::config.svg_reference_depth, error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    // Decoded with replacement, so invalid UTF-8, for example in names, cannot make the
    // representation fail.
    return PyUnicode_DecodeUTF8(svg.data(), static_cast<Py_ssize_t>(svg.size()), "replace");
}

// ------------------------------------------------------------------ masks

PyObject* component_object_build_mask(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"mask_spec", "heal", nullptr};
    PyObject* mask_object = nullptr;
    PyObject* heal_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:build_mask", const_cast<char**>(keywords),
                                     &mask_object, &heal_object))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    std::unique_ptr<ostra::MaskSpec> mask;
    if (PyObject_TypeCheck(mask_object, &mask_spec_type)) {
        auto* spec = core_of<MaskSpecObject>(mask_object);
        if (!spec) return nullptr;
        // The MaskSpec is copied from the wrapper, so the core works on its own spec for this
        // call.
        mask = std::make_unique<ostra::MaskSpec>(*spec);
    } else {
        ostra::Layer layer;
        // Any non-MaskSpec argument must parse as a layer. Its own parse error is replaced by one
        // TypeError naming both accepted forms.
        if (!try_parse_layer(mask_object, technology_of(*component), layer)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError,
                            "Argument 'mask_spec' must be an instance of MaskSpec or layer.");
            return nullptr;
        }
        mask = std::make_unique<ostra::MaskSpec>(layer);
    }
    // Healing distance in database units. Only the True singleton selects config.tolerance, and
    // absent or False means 0. Any other value is read as a number in micrometres, so heal=1 is a
    // distance of 1.0 converted to database units, not the tolerance.
    int64_t heal = 0;
    if (heal_object == Py_True) {
        heal = ostra::config.tolerance;
    } else if (heal_object && heal_object != Py_False) {
        const double value = PyFloat_AsDouble(heal_object);
        if (value == -1.0 && PyErr_Occurred()) return nullptr;
        heal = to_database_units(value);
        if (PyErr_Occurred()) return nullptr;
    }
    ostra::ErrorHandler error;
    // A fresh mask cache per call, so nothing carries over between builds.
    ostra::MaskCache cache;
    std::vector<ostra::Polygon> polygons;
    if (!call_core([&] { polygons = component->build_mask(*mask, heal, cache, error); }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return polygons_to_list(std::move(polygons));
}

// ------------------------------------------------------------------ attributes

PyObject* component_get_technology(PyObject* self, void*) {
    auto* component = core_of<ComponentObject>(self);
    // Returns the technology as a Python object through technology_to_python.
    return component ? technology_to_python(component->technology) : nullptr;
}

int component_set_technology(PyObject* self, PyObject* value, void*) {
    // A null value means deletion, which this attribute refuses.
    if (!value) return raise_cannot_delete("technology");
    auto* component = core_of<ComponentObject>(self);
    if (!component) return -1;
    if (!PyObject_TypeCheck(value, &technology_type)) {
        PyErr_SetString(PyExc_TypeError, "Value must be an instance of Technology.");
        return -1;
    }
    if (!core_of<TechnologyObject>(value)) return -1;
    // Only this component's technology pointer changes; the components its references place keep
    // theirs.
    component->technology = reinterpret_cast<TechnologyObject*>(value)->core;
    return 0;
}

PyObject* component_get_structures(PyObject* self, void*) {
    auto* component = core_of<ComponentObject>(self);
    // Builds a new dict grouped by layer on every read; there is no setter.
    return component ? structures_by_layer_to_dict(component->structures) : nullptr;
}

PyObject* component_get_labels(PyObject* self, void*) {
    auto* component = core_of<ComponentObject>(self);
    return component ? labels_by_layer_to_dict(component->labels) : nullptr;
}

PyObject* component_get_references(PyObject* self, void*) {
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    // Filled like the slice profile list: slots are set in order with PyList_SET_ITEM, and a
    // failed conversion leaves null slots that list deallocation handles.
    PyRef result(PyList_New(static_cast<Py_ssize_t>(component->references.size())));
    if (!result) return nullptr;
    for (size_t i = 0; i < component->references.size(); ++i) {
        PyObject* item = reference_to_python(component->references[i]);
        if (!item) return nullptr;
        PyList_SET_ITEM(result.get(), static_cast<Py_ssize_t>(i), item);
    }
    return result.release();
}

// ------------------------------------------------------------------ comparison

PyObject* component_object_richcompare(PyObject* self, PyObject* other, int op) {
    // Only == and != between Components are handled. Any other operator or operand returns
    // NotImplemented, so Python can try the other side.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &component_type))
        Py_RETURN_NOTIMPLEMENTED;
    auto* a = core_of<ComponentObject>(self);
    if (!a) return nullptr;
    auto* b = core_of<ComponentObject>(other);
    if (!b) return nullptr;
    bool equal = false;
    // Equality is decided by the core's equals, not by identity, so two distinct wrappers can
    // compare equal.
    if (!call_core([&] { equal = a->equals(*b); })) return nullptr;
    // Maps equals onto the operator: == returns equal, and != returns its negation. For example,
    // != on two equal components gives False.
    return PyBool_FromLong((op == Py_EQ) == equal);
}

// Declared ahead because the mapping table just below needs the function before its definition.
PyObject* component_object_subscript(PyObject* self, PyObject* key);

// Only subscription is provided, so len() and item assignment are not supported on components.
PyMappingMethods component_object_mapping = {
    nullptr,                     /* mp_length */
    guarded<component_object_subscript>,  /* mp_subscript */
    nullptr,                     /* mp_ass_subscript */
};

// ------------------------------------------------------------------ documentation

const char component_object_doc[] =
    "Component(name=\"\", technology=None)\n--\n\n"
    "Component object.\n\n"
    "Args:\n"
    "    name (str): Component name.\n"
    "    technology (Technology): Component technology. If ``None``, the default technology is "
    "used.";

// Component.write_gds(filename="", paths_to_polygons=True, fracture_limit=0,
//                     pre_export_function=None)
PyObject* component_object_write_gds(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"filename", "paths_to_polygons", "fracture_limit",
                                     "pre_export_function", nullptr};
    PyObject* filename_bytes = nullptr;
    int paths_to_polygons = 1;
    long long fracture_limit = 0;
    PyObject* pre_export_function = nullptr;
    // PyUnicode_FSConverter turns the filename into a new bytes object, which
    // take_converted_filename takes over.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O&pLO:write_gds", const_cast<char**>(keywords),
                                     PyUnicode_FSConverter, &filename_bytes, &paths_to_polygons,
                                     &fracture_limit, &pre_export_function))
        return nullptr;
    const std::string filename = take_converted_filename(filename_bytes);
    // The callback is validated before any work, so a bad pre_export_function fails before
    // anything is written.
    if (!check_pre_export_function(pre_export_function)) return nullptr;
    // A shared pointer to self's core keeps the component alive while the file is written.
    auto component = component_from_python(self);
    if (!component) return nullptr;
    if (!write_gds_file(filename, {component}, paths_to_polygons != 0, fracture_limit,
                        component->name, pre_export_function))
        return nullptr;
    // Returns self like the other editing methods, so calls chain.
    return Py_NewRef(self);
}

// Each entry is wrapped by method_cast. The first docstring line, ended by the "--" line, is the
// signature that Python's introspection reads as __text_signature__.
PyMethodDef component_object_methods[] = {
    {"copy", method_cast<ComponentCopyMethods::copy>(), METH_VARARGS | METH_KEYWORDS,
     "copy($self, deep=False, copy_technology=False)\n--\n\n"
     "Create a copy of this component.\n\n"
     "Args:\n"
     "    deep (bool): Also copy the components that references place, recursively, and the\n"
     "      models; False shares them with this component.\n"
     "    copy_technology (bool): Give the copy a copy of the technology instead of sharing it.\n\n"
     "Returns:\n"
     "    Component: The new component."},
    {"__copy__", method_cast<ComponentCopyMethods::shallow_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nShallow copy of this component."},
    {"__deepcopy__", method_cast<ComponentCopyMethods::deep_copy>(), METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy of this component."},
    {"add", method_cast<component_object_add>(), METH_VARARGS,
     "add($self, *args)\n--\n\n"
     "Add structures, labels, references or components, on the layers given before them.\n\n"
     "Args:\n"
     "    *args: Structures, labels, references, components (placed by a new default reference)\n"
     "      and layers, handled in order: a layer, as a (layer, datatype) tuple or a layer "
     "name of\n"
     "      the component's technology, applies to the structures and labels after it in the same\n"
     "      call ((0, 0) before any). An iterator (such as a generator) contributes its items the\n"
     "      same way; lists and tuples are not taken apart.\n\n"
     "Returns:\n"
     "    Component: This component."},
    {"add_reference", method_cast<component_object_add_reference>(), METH_VARARGS | METH_KEYWORDS,
     "add_reference($self, reference)\n--\n\n"
     "Add a reference (or a component through a new reference).\n\n"
     "Args:\n"
     "    reference (Reference | Component): The reference to add, or a component to place with\n"
     "      a default reference (origin (0, 0), no rotation, scaling 1, one instance).\n\n"
     "Returns:\n"
     "    Reference: The reference added."},
    {"remove", method_cast<component_object_remove>(), METH_VARARGS | METH_KEYWORDS,
     "remove($self, *args, layer=None)\n--\n\n"
     "Remove structures, labels and references.\n\n"
     "Args:\n"
     "    *args: Structures, labels and references to remove (iterators contribute their items);\n"
     "      objects this component does not hold are ignored. Removing a reference also removes\n"
     "      the virtual connections and virtual net members that use it.\n"
     "    layer (str | tuple[int, int] | None): Remove structures and labels from this layer "
     "only;\n"
     "      None removes them from every layer.\n\n"
     "Returns:\n"
     "    Component: This component."},
    {"add_port", method_cast<component_object_add_port>(), METH_VARARGS | METH_KEYWORDS,
     "add_port($self, port, port_name=None)\n--\n\n"
     "Add a port (or a sequence or dictionary of ports).\n\n"
     "Args:\n"
     "    port (Port | FiberPort | GaussianPort | Sequence | dict): The port to add (the object\n"
     "      itself is stored, not a copy), a sequence of ports, or a dictionary of ports by name.\n"
     "    port_name (str | None): Name of the port; a port of that name is replaced. None gives\n"
     "      an automatic name (\"P0\", \"P1\", ... for optical ports, \"E0\", ... for electrical "
     "ones).\n"
     "      For a sequence, item i is named 'port_name' followed by i. Ignored for a dictionary,\n"
     "      whose keys are the names.\n\n"
     "Returns:\n"
     "    str | list[str]: The port name, or the list of names for a sequence or dictionary."},
    {"remove_port", method_cast<component_object_remove_port>(), METH_VARARGS | METH_KEYWORDS,
     "remove_port($self, port_name)\n--\n\n"
     "Remove a port and return it (None when missing).\n\n"
     "Args:\n"
     "    port_name (str): Name of the port.\n\n"
     "Returns:\n"
     "    Port | FiberPort | GaussianPort | None: The removed port."},
    {"rename_port", method_cast<component_object_rename_port>(), METH_VARARGS | METH_KEYWORDS,
     "rename_port($self, old_name, new_name)\n--\n\n"
     "Rename a port (a taken name is exchanged).\n\n"
     "Args:\n"
     "    old_name (str): Current name of the port; nothing changes when no port has it.\n"
     "    new_name (str): New name; when another port has it, the two ports exchange names.\n\n"
     "Returns:\n"
     "    Component: This component."},
    {"select_ports", method_cast<component_object_select_ports>(), METH_VARARGS | METH_KEYWORDS,
     "select_ports($self, classification)\n--\n\n"
     "Ports of one classification by name.\n\n"
     "Args:\n"
     "    classification (str): \"optical\" (planar optical ports, then fiber and Gaussian ports)\n"
     "      or \"electrical\".\n\n"
     "Returns:\n"
     "    dict[str, Port | FiberPort | GaussianPort]: The component's own port objects by name."},
    {"query", method_cast<query_method<ComponentObject>>(), METH_VARARGS,
     "query($self, *args)\n--\n\n"
     "Query ports and terminals from the component or its dependencies.\n\n"
     QUERY_ARGUMENTS_DOC},
    {"add_virtual_connection", method_cast<component_object_add_virtual_connection>(),
     METH_VARARGS | METH_KEYWORDS,
     "add_virtual_connection($self, reference0, port_name0, reference1, port_name1, "
     "repetition_index0=0, repetition_index1=0)\n--\n\n"
     "Declare a connection between two reference ports without moving them.\n\n"
     "Args:\n"
     "    reference0 (Reference): Reference of the first port.\n"
     "    port_name0 (str): Name of the first port in the component of 'reference0'.\n"
     "    reference1 (Reference): Reference of the second port.\n"
     "    port_name1 (str): Name of the second port in the component of 'reference1'.\n"
     "    repetition_index0 (int): Instance of 'reference0' within its repetition.\n"
     "    repetition_index1 (int): Instance of 'reference1' within its repetition.\n\n"
     "Returns:\n"
     "    Component: This component."},
    {"remove_virtual_connection", method_cast<component_object_remove_virtual_connection>(),
     METH_VARARGS | METH_KEYWORDS,
     "remove_virtual_connection($self, reference, port_name, repetition_index=0)\n--\n\n"
     "Remove the virtual connections with an end at this reference port.\n\n"
     "Args:\n"
     "    reference (Reference): Reference of the port.\n"
     "    port_name (str): Name of the port in the component of 'reference'.\n"
     "    repetition_index (int): Instance of 'reference' within its repetition.\n\n"
     "Returns:\n"
     "    bool: Whether any connection was removed."},
    {"bounds", method_cast<component_object_bounds>(), METH_VARARGS | METH_KEYWORDS,
     "bounds($self, include_ports=True, include_labels=True, layers=None)\n--\n\n"
     "Calculate the component bounds.\n\n"
     "Args:\n"
     "    include_ports (bool): Include the ports and terminals.\n"
     "    include_labels (bool): Include the labels.\n"
     "    layers (Sequence | None): Only the structures (and labels) on these layers; None for\n"
     "      every layer.\n\n"
     "Returns:\n"
     "    tuple[ndarray, ndarray]: The lower-left and upper-right corners of the bounding box."},
    {"center", method_cast<component_object_center>(), METH_VARARGS | METH_KEYWORDS,
     "center($self, include_ports=True, include_labels=True)\n--\n\n"
     "Calculate the component center.\n\n"
     "Args:\n"
     "    include_ports (bool): Include the ports and terminals.\n"
     "    include_labels (bool): Include the labels.\n\n"
     "Returns:\n"
     "    ndarray: The center of the bounding box."},
    {"size", method_cast<component_object_size>(), METH_VARARGS | METH_KEYWORDS,
     "size($self, include_ports=True, include_labels=True)\n--\n\n"
     "Calculate the component size.\n\n"
     "Args:\n"
     "    include_ports (bool): Include the ports and terminals.\n"
     "    include_labels (bool): Include the labels.\n\n"
     "Returns:\n"
     "    ndarray: Width and height of the bounding box."},
    {"structure_count", method_cast<component_object_structure_count>(), METH_NOARGS,
     "structure_count($self)\n--\n\nNumber of structures in this component (references excluded)."},
    {"label_count", method_cast<component_object_label_count>(), METH_NOARGS,
     "label_count($self)\n--\n\nNumber of labels in this component (references excluded)."},
    {"convex_hull", method_cast<component_object_convex_hull>(), METH_VARARGS | METH_KEYWORDS,
     "convex_hull($self, include_labels=True, layers=None)\n--\n\n"
     "Calculate the convex hull of this component.\n\n"
     "Args:\n"
     "    include_labels (bool): Include the label origins.\n"
     "    layers (Sequence | None): Only the structures (and labels) on these layers; None for\n"
     "      every layer.\n\n"
     "Returns:\n"
     "    ndarray: Vertices of the convex hull."},
    {"get_structures", method_cast<component_object_get_structures>(), METH_VARARGS | METH_KEYWORDS,
     "get_structures($self, layer=None, depth=-1, skip_components=())\n--\n\n"
     "Get all structures in the component and its references.\n\n"
     "Args:\n"
     "    layer (str | tuple[int, int] | None): Collect this layer only; None collects every\n"
     "      layer.\n"
     "    depth (int): Levels of references to descend: 0 for the component's own structures\n"
     "      only, a negative value for no limit.\n"
     "    skip_components (Iterable[Component | str]): Components (or names) whose own\n"
     "      structures are left out; the references inside them are still descended.\n\n"
     "Returns:\n"
     "    list | dict: New copies, placed as the references place them: a list for one layer,\n"
     "    otherwise a dictionary of lists by (layer, datatype)."},
    {"get_labels", method_cast<component_object_get_labels>(), METH_VARARGS | METH_KEYWORDS,
     "get_labels($self, layer=None, depth=-1, skip_components=())\n--\n\n"
     "Get all labels in the component and its references.\n\n"
     "Args:\n"
     "    layer (str | tuple[int, int] | None): Collect this layer only; None collects every\n"
     "      layer.\n"
     "    depth (int): Levels of references to descend: 0 for the component's own labels only,\n"
     "      a negative value for no limit.\n"
     "    skip_components (Iterable[Component | str]): Components (or names) whose own labels\n"
     "      are left out; the references inside them are still descended.\n\n"
     "Returns:\n"
     "    list | dict: New copies, placed as the references place them: a list for one layer,\n"
     "    otherwise a dictionary of lists by (layer, datatype)."},
    {"dependencies", method_cast<component_object_dependencies>(), METH_NOARGS,
     "dependencies($self)\n--\n\nComponents referenced by this component, at any depth."},
    {"detect_dependency_cycle", method_cast<component_object_detect_dependency_cycle>(), METH_NOARGS,
     "detect_dependency_cycle($self)\n--\n\nA component that depends on itself, or None."},
    {"replace_technology", method_cast<component_object_replace_technology>(),
     METH_VARARGS | METH_KEYWORDS,
     "replace_technology($self, new_technology, old_technology=None)\n--\n\n"
     "Replace the technology of this component and its dependencies.\n\n"
     "Args:\n"
     "    new_technology (Technology): The technology to use (shared, not copied).\n"
     "    old_technology (Technology | None): Replace only this technology object; None replaces\n"
     "      every technology.\n\n"
     "Returns:\n"
     "    Component: This component."},
    {"layers", method_cast<component_object_layers>(), METH_VARARGS | METH_KEYWORDS,
     "layers($self, include_dependencies=False, include_structures=True, include_labels=True)\n--\n"
     "\n"
     "Layers used in this component.\n\n"
     "Args:\n"
     "    include_dependencies (bool): Also the layers of the components its references place,\n"
     "      recursively.\n"
     "    include_structures (bool): Include the layers of structures.\n"
     "    include_labels (bool): Include the layers of labels.\n\n"
     "Returns:\n"
     "    set[tuple[int, int]]: The (layer, datatype) pairs."},
    {"remap_layers", method_cast<component_object_remap_layers>(), METH_VARARGS | METH_KEYWORDS,
     "remap_layers($self, layer_map, include_dependencies=False)\n--\n\n"
     "Move structures between layers.\n\n"
     "Args:\n"
     "    layer_map (dict): Target layer by source layer; layers as (layer, datatype) tuples or\n"
     "      layer names of the technology.\n"
     "    include_dependencies (bool): Also remap the components its references place,\n"
     "      recursively.\n\n"
     "Returns:\n"
     "    Component: This component."},
    {"filter_layers", method_cast<component_object_filter_layers>(), METH_VARARGS | METH_KEYWORDS,
     "filter_layers($self, layers, keep, include_dependencies=False)\n--\n\n"
     "Keep or remove the structures of the given layers.\n\n"
     "Args:\n"
     "    layers (Iterable): Layers as (layer, datatype) tuples or layer names of the technology.\n"
     "    keep (bool): True keeps only the structures of these layers, False removes them.\n"
     "    include_dependencies (bool): Also filter the components its references place,\n"
     "      recursively.\n\n"
     "Returns:\n"
     "    Component: This component."},
    {"remap_label_layers", method_cast<component_object_remap_label_layers>(),
     METH_VARARGS | METH_KEYWORDS,
     "remap_label_layers($self, layer_map, include_dependencies=False)\n--\n\n"
     "Move labels between layers.\n\n"
     "Args:\n"
     "    layer_map (dict): Target layer by source layer; layers as (layer, datatype) tuples or\n"
     "      layer names of the technology.\n"
     "    include_dependencies (bool): Also remap the components its references place,\n"
     "      recursively.\n\n"
     "Returns:\n"
     "    Component: This component."},
    {"filter_label_layers", method_cast<component_object_filter_label_layers>(),
     METH_VARARGS | METH_KEYWORDS,
     "filter_label_layers($self, layers, keep, include_dependencies=False)\n--\n\n"
     "Keep or remove the labels of the given layers.\n\n"
     "Args:\n"
     "    layers (Iterable): Layers as (layer, datatype) tuples or layer names of the technology.\n"
     "    keep (bool): True keeps only the labels of these layers, False removes them.\n"
     "    include_dependencies (bool): Also filter the components its references place,\n"
     "      recursively.\n\n"
     "Returns:\n"
     "    Component: This component."},
    {"flatten", method_cast<component_object_flatten>(), METH_NOARGS,
     "flatten($self)\n--\n\nReplace all references by the structures and labels they place."},
    {"set_bounds", method_cast<component_object_set_bounds>(), METH_VARARGS | METH_KEYWORDS,
     "set_bounds($self, bounds)\n--\n\n"
     "Clip the component contents to a box given by 2 corners.\n\n"
     "Args:\n"
     "    bounds (Sequence[Sequence[float, float]]): Two opposite corners of the box, in either\n"
     "      order.\n\n"
     "Returns:\n"
     "    Component: This component."},
    {"slice_profile", method_cast<component_object_slice_profile>(), METH_VARARGS | METH_KEYWORDS,
     "slice_profile($self, axis, center, length=None, depth=-1)\n--\n\n"
     "Cross-section of the component structures along a line.\n\n"
     "Args:\n"
     "    axis (str): \"x\" or \"y\": direction of the cutting line.\n"
     "    center (Sequence[float, float]): Center of the cutting line.\n"
     "    length (float | None): Length of the cutting line; None for an unlimited line.\n"
     "    depth (int): Levels of references to descend; negative for no limit.\n\n"
     "Returns:\n"
     "    list[tuple[float, float, tuple[int, int]]]: (width, offset, (layer, datatype)) of each\n"
     "    interval where the line crosses a structure, in layer order."},
    {"build_mask", method_cast<component_object_build_mask>(), METH_VARARGS | METH_KEYWORDS,
     "build_mask($self, mask_spec, heal=False)\n--\n\n"
     "Polygons of a mask specification (or a layer) over this component and its references.\n\n"
     "Args:\n"
     "    mask_spec (MaskSpec | str | tuple[int, int]): The mask, or a layer (tuple or name of "
     "the\n"
     "      technology).\n"
     "    heal (bool | float): Heal the result: True uses the configured tolerance, a number is\n"
     "      the healing distance, False or None does not heal.\n\n"
     "Returns:\n"
     "    list[Polygon]: The mask polygons."},
    {"write_gds", method_cast<component_object_write_gds>(), METH_VARARGS | METH_KEYWORDS,
     "write_gds($self, filename=\"\", paths_to_polygons=True, fracture_limit=0, "
     "pre_export_function=None)\n--\n\nWrite this component and its dependencies as a GDSII "
     "file.\n\nArgs:\n    filename: Output path; empty derives it from the component name.\n"
     "    paths_to_polygons: Write paths as polygons instead of native paths.\n"
     "    fracture_limit: Polygons with more vertices than this are fractured (0: never).\n"
     "    pre_export_function: Callable run on each component (a copy) before writing.\n\n"
     "Returns:\n    This component."},
    {"_repr_svg_", method_cast<component_object_repr_svg>(), METH_VARARGS | METH_KEYWORDS,
     "_repr_svg_($self, partial=False)\n--\n\nReturn an SVG representation of this component."},
    {nullptr, nullptr, 0, nullptr},
};

// name and _pda_id use generic text accessors bound to Component members. The other entries with
// no setter are read only, and CORE_OBJECT_GETSETS adds the attributes shared by core-backed
// types.
PyGetSetDef component_object_getset[] = {
    {"name", text_member_get<ComponentObject, &Component::name>,
     text_member_set<ComponentObject, &Component::name>, "str: Component name.",
     attribute_closure("name")},
    {"technology", component_get_technology, component_set_technology,
     "Technology: Component technology.", nullptr},
    {"ports", component_get_ports, nullptr, "dict: Ports of this component by name (read only).",
     nullptr},
    {"virtual_connections", component_get_virtual_connections, nullptr,
     "list: Virtual connections of this component (read only).", nullptr},
    {"structures", component_get_structures, nullptr,
     "dict: Structures of this component by layer (read only).", nullptr},
    {"labels", component_get_labels, nullptr, "dict: Labels of this component by layer (read only).",
     nullptr},
    {"references", component_get_references, nullptr,
     "list[Reference]: References in this component (read only).", nullptr},
    {"_pda_id", text_member_get<ComponentObject, &Component::pda_id>,
     text_member_set<ComponentObject, &Component::pda_id>, "PDA identifier.",
     attribute_closure("_pda_id")},
    CORE_OBJECT_GETSETS(ComponentObject),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Only string keys are accepted; the lookup of the port or terminal by name is done by
// component_item.
PyObject* component_object_subscript(PyObject* self, PyObject* key) {
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    if (!PyUnicode_Check(key)) {
        PyErr_SetString(PyExc_TypeError, "Indexing key must be a port or terminal name string.");
        return nullptr;
    }
    std::string name;
    if (!text_from_python(key, name)) return nullptr;
    return component_item(*component, name);
}

}  // namespace

// Objects are created by PyType_GenericNew and receive their core in tp_init; methods reach the
// core through core_of, which returns null when it is missing. The slot functions are wrapped with
// guarded, and the type sets no garbage-collection flags.
PyTypeObject component_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.Component",                       /* tp_name */
    sizeof(ComponentObject),                    /* tp_basicsize */
    0,                                          /* tp_itemsize */
    core_object_dealloc<ComponentObject>,       /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    guarded<core_object_repr<ComponentObject>>,          /* tp_repr */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    &component_object_mapping,                  /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    nullptr,                                    /* tp_call */
    guarded<core_object_str<ComponentObject>>,           /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                         /* tp_flags */
    component_object_doc,                       /* tp_doc */
    nullptr,                                    /* tp_traverse */
    nullptr,                                    /* tp_clear */
    guarded<component_object_richcompare>,               /* tp_richcompare */
    0,                                          /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    component_object_methods,                   /* tp_methods */
    nullptr,                                    /* tp_members */
    component_object_getset,                    /* tp_getset */
    nullptr,                                    /* tp_base */
    nullptr,                                    /* tp_dict */
    nullptr,                                    /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    0,                                          /* tp_dictoffset */
    guarded<component_object_init>,                      /* tp_init */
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

PyObject* component_to_python(const std::shared_ptr<ostra::Component>& component) {
    // Wraps a core component in a Component object of this type through core_to_python.
    return core_to_python<ComponentObject>(&component_type, component);
}

// Returns null for any object that is not a Component, and for a Component whose core_of check
// fails. Callers such as add_one check the type first, so a null result there means a wrapper
// without a core.
std::shared_ptr<ostra::Component> component_from_python(PyObject* object) {
    if (!PyObject_TypeCheck(object, &component_type)) return nullptr;
    if (!core_of<ComponentObject>(object)) return nullptr;
    return reinterpret_cast<ComponentObject*>(object)->core;
}

}  // namespace veltrane
