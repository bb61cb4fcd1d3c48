/*
 * Binds a fabrication technology to Python: each Technology object holds a shared
 * ostra::Technology core, and every method and attribute fetches it with core_of before reading or
 * changing it. Construction and the setters turn Python dicts and iterables into maps, vectors and
 * sets of shared specification pointers, so the specs a caller passes are shared with that caller
 * rather than duplicated, and the getters turn them back into fresh Python containers. A
 * process-wide default technology lives in ostra::config; it is created lazily with a warning when
 * first needed, and layer names given without a technology resolve against it. Copies are either
 * shallow (shared specs) or deep (driven by a memo), update rebuilds a parametric technology by
 * calling its registered function, and the text and HTML forms join the reprs of package table
 * helpers.
 */
#include <string>
#include <utility>

#include "core/config_data.hpp"
#include "core/deep_copy_memo.hpp"
#include "core/parametric_data.hpp"
#include "core/text_utilities.hpp"
#include "python/component_arguments.hpp"
#include "python/converters.hpp"
#include "python/fathom_base_model.hpp"
#include "python/method_cast.hpp"
#include "python/module_state.hpp"
#include "python/object_lookup.hpp"
#include "python/parametric_attributes.hpp"
#include "python/py_parametric_data.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/technology_bindings.hpp"
#include "python/types.hpp"

namespace veltrane {

// Copies the UTF-8 bytes of a Python str, using the returned size, so embedded NUL characters
// survive. For a non-str or an unencodable string it returns false with the Python error left set,
// and `text` is not touched.
bool text_from_python(PyObject* object, std::string& text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (!data) return false;
    text.assign(data, static_cast<size_t>(size));
    return true;
}

// Returns a new reference, or null on failure. The "replace" error handler turns invalid UTF-8
// into replacement characters instead of raising, so stored names and versions can always be
// shown.
PyObject* text_to_python(const std::string& text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// Returns a new reference to the default technology. When ostra::config already holds one, its
// core is wrapped. Otherwise a basic technology is built, a RuntimeWarning is issued and its core
// is stored. If the warning filter turns the warning into an exception, null is returned and the
// config stays unset, so the next call builds and warns again.
PyObject* get_default_technology() {
    if (ostra::config.default_technology)
        return technology_to_python(ostra::config.default_technology);
    // Called directly as a C function with null self, args and keywords; a null result passes its
    // Python error straight to the caller.
    PyRef technology(basic_technology_function(nullptr, nullptr, nullptr));
    if (!technology) return nullptr;
    if (PyErr_WarnEx(PyExc_RuntimeWarning,
                     "Setting default technology to a basic default. Set "
                     "'veltrane.config.default_technology' to the desired technology.",
                     1) < 0)
        return nullptr;
    // The config is written only after the warning succeeded. The caller then receives the new
    // reference while the config keeps a shared pointer to the same core, so later changes through
    // either are seen by both.
    ostra::config.default_technology = reinterpret_cast<TechnologyObject*>(technology.get())->core;
    return technology.release();
}

// Reads a layer from `object`. A Technology argument resolves layer names against that technology.
// Without one, only a str triggers the default technology, because only names need a lookup.
// Failures come back as an empty Layer with the Python error set, so callers must test
// PyErr_Occurred rather than the returned value.
ostra::Layer parse_layer_in_technology(PyObject* object, PyObject* technology, const char* name,
                                       bool required) {
    if (technology && technology != Py_None) {
        auto* core = core_of<TechnologyObject>(technology);
        // A technology argument that is not None but has no valid core stops here with an empty
        // Layer.
        if (!core) return {};
        return parse_layer(object, core, name, required);
    }
    // Tuples and other non-string layers skip this branch, so they never create the default
    // technology or trigger its warning.
    if (object && PyUnicode_Check(object)) {
        PyRef fallback(get_default_technology());
        if (!fallback) return {};
        return parse_layer(object, reinterpret_cast<TechnologyObject*>(fallback.get())->core.get(),
                           name, required);
    }
    // No technology is available here, so layer names cannot be resolved at this point.
    return parse_layer(object, nullptr, name, required);
}

// Property getter; each read may create the default technology as described above.
PyObject* config_get_default_technology(PyObject*, void*) { return get_default_technology(); }

// Rejects deletion (a null value) and any object that is not a Technology or a subclass of it with
// TypeError. On success the config shares the given object's core, so later edits to that object
// apply to the default as well.
int config_set_default_technology(PyObject*, PyObject* value, void*) {
    if (!value || !PyObject_TypeCheck(value, &technology_type)) {
        PyErr_SetString(PyExc_TypeError,
                        "The default technology must be an instance of the Technology class.");
        return -1;
    }
    auto* core = core_of<TechnologyObject>(value);
    if (!core) return -1;
    ostra::config.default_technology = reinterpret_cast<TechnologyObject*>(value)->core;
    return 0;
}

// Installs the `default_technology` property on the already-built config type. The definition
// array is static because the descriptor keeps a pointer to it, so it must outlive the descriptor.
// Returns false with a Python error on failure.
bool add_default_technology_attribute() {
    static PyGetSetDef attribute[] = {
        {"default_technology", config_get_default_technology, config_set_default_technology,
         "Technology: Default technology for new components.", nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    if (!guard_getset(attribute)) return false;
    // The descriptor is bound to config_type and placed directly in its type dict under the same
    // name as the definition entry.
    PyRef descriptor(PyDescr_NewGetSet(&config_type, attribute));
    if (!descriptor ||
        PyDict_SetItemString(config_type.tp_dict, "default_technology", descriptor.get()) < 0)
        return false;
    // Invalidates the type's attribute cache so lookups already cached on config_type find the new
    // descriptor.
    PyType_Modified(&config_type);
    return true;
}

namespace {

// ------------------------------------------------------------------ helpers

template <class Spec, class Record>
bool parse_named_specs(PyObject* value, PyTypeObject* type, const char* argument,
                       const char* value_kind, std::map<std::string, std::shared_ptr<Spec>>& out) {
    // PyMapping_Items yields a list of (key, value) tuples. Any failure here, including a
    // non-mapping, is cleared and replaced by one uniform TypeError. Entries go into a local map
    // and `out` is replaced only after every entry passes, so a bad value passed to a setter
    // leaves the old map intact. The result replaces the whole map and does not merge into it.
    PyRef items(PyMapping_Check(value) ? PyMapping_Items(value) : nullptr);
    if (!items) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "Argument '%s' must be a dictionary of %s.", argument,
                     value_kind);
        return false;
    }
    // The items object is a list, so the unchecked list and tuple accessors below are valid. The
    // index `i` in the error messages is the position in this list.
    Py_ssize_t count = PyList_GET_SIZE(items.get());
    std::map<std::string, std::shared_ptr<Spec>> result;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        PyObject* key = PyTuple_GET_ITEM(item, 0);
        PyObject* spec = PyTuple_GET_ITEM(item, 1);
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "Key %zd from '%s' is not a string instance.", i, argument);
            return false;
        }
        if (!PyObject_TypeCheck(spec, type)) {
            PyErr_Format(PyExc_TypeError, "Value %zd from '%s' is not a %s instance.", i, argument,
                         type == &layer_spec_type ? "LayerSpec" : "PortSpec");
            return false;
        }
        std::string name;
        if (!text_from_python(key, name)) return false;
        auto* core = core_of<Record>(spec);
        if (!core) return false;
        // Stores the spec's existing shared core, so later edits to that LayerSpec or PortSpec
        // object show up in this technology.
        result[name] = reinterpret_cast<Record*>(spec)->core;
    }
    out = std::move(result);
    return true;
}

// Parses a {name: LayerSpec} mapping for the "layers" argument.
bool parse_layers(PyObject* value, std::map<std::string, std::shared_ptr<ostra::LayerSpec>>& out) {
    return parse_named_specs<ostra::LayerSpec, LayerSpecObject>(
        value, &layer_spec_type, "layers", "layer names and specifications", out);
}

// Parses a {name: PortSpec} mapping for the "ports" argument.
bool parse_ports(PyObject* value, std::map<std::string, std::shared_ptr<ostra::PortSpec>>& out) {
    return parse_named_specs<ostra::PortSpec, PortSpecObject>(
        value, &port_spec_type, "ports", "port names and specifications", out);
}

// Accepts any iterable, keeps its order, and shares each ExtrusionSpec core. `out` is replaced
// only when the whole iteration succeeds. A non-iterable value gets a TypeError that replaces the
// error raised by PyObject_GetIter.
bool parse_extrusion_specs(PyObject* value,
                           std::vector<std::shared_ptr<ostra::ExtrusionSpec>>& out) {
    PyRef iterator(PyObject_GetIter(value));
    if (!iterator) {
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'extrusion_specs' must be an iterable of ExtrusionSpec instances.");
        return false;
    }
    std::vector<std::shared_ptr<ostra::ExtrusionSpec>> result;
    // The PyRef declared in the loop condition releases each item at the end of its iteration.
    // PyIter_Next returns null both at exhaustion and on error.
    while (PyRef item{PyIter_Next(iterator.get())}) {
        if (!PyObject_TypeCheck(item.get(), &extrusion_spec_type)) {
            PyErr_SetString(PyExc_TypeError,
                            "All objects in 'extrusion_specs' must be ExtrusionSpec instances.");
            return false;
        }
        if (!core_of<ExtrusionSpecObject>(item.get())) return false;
        result.push_back(reinterpret_cast<ExtrusionSpecObject*>(item.get())->core);
    }
    // Tells an error raised inside the iterator apart from normal exhaustion, which looks the same
    // to the loop.
    if (PyErr_Occurred()) return false;
    out = std::move(result);
    return true;
}

// Reads layer pairs with names looked up in `technology`.
bool parse_connected_layers(PyObject* value, const ostra::Technology* technology,
                            std::set<ostra::LayerPair>& out) {
    // A null value is reported with the same TypeError as a non-iterable value.
    PyRef iterator(value ? PyObject_GetIter(value) : nullptr);
    if (!iterator) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'connected_layers' must be an iterable of layer pairs.");
        return false;
    }
    std::set<ostra::LayerPair> result;
    while (PyRef item{PyIter_Next(iterator.get())}) {
        // Each item must be a sequence of exactly two elements. A failing PySequence_Size (-1 with
        // an error) is cleared and reported with the same message.
        if (!PySequence_Check(item.get()) || PySequence_Size(item.get()) != 2) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError,
                            "All objects in 'connected_layers' must be sequences with 2 layers.");
            return false;
        }
        PyRef first(PySequence_GetItem(item.get(), 0));
        PyRef second(PySequence_GetItem(item.get(), 1));
        if (!first || !second) return false;
        // Layer names resolve against `technology`. During construction this is the new
        // technology, whose layers have already been parsed.
        ostra::Layer a = parse_layer(first.get(), technology, "layer[0]", true);
        if (PyErr_Occurred()) return false;
        ostra::Layer b = parse_layer(second.get(), technology, "layer[1]", true);
        if (PyErr_Occurred()) return false;
        // Compared after resolution, so a name and a tuple that resolve to the same layer are
        // rejected just like two equal tuples.
        if (a == b) {
            PyErr_SetString(PyExc_ValueError,
                            "A layer cannot be connected to itself. Set 'LayerSpec.conductive' "
                            "instead.");
            return false;
        }
        // Stored through ordered_layer_pair, as add_connection and remove_connection do, so every
        // path keys pairs the same way. Duplicate pairs collapse in the set.
        result.insert(ostra::ordered_layer_pair(a, b));
    }
    if (PyErr_Occurred()) return false;
    out = std::move(result);
    return true;
}

// {name: specification object} in name order; names that are not valid UTF-8 are decoded with
// replacement characters.
template <class Spec, class ToPython>
PyObject* named_specs_to_dict(const std::map<std::string, std::shared_ptr<Spec>>& specs,
                              ToPython to_python) {
    // Returns a new dict, or null with the Python error set. On a failed key, value or insertion,
    // the partly filled dict is released by its PyRef.
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [name, spec] : specs) {
        PyRef key(text_to_python(name));
        PyRef value(key ? to_python(spec) : nullptr);
        if (!value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
}

// Builds a new list of ((layer, datatype), (layer, datatype)) tuples in set order; for example, a
// pair of layers (1, 0) and (2, 0) becomes ((1, 0), (2, 0)). The "I" format converts each field as
// an unsigned int.
PyObject* connected_layers_to_python(const std::set<ostra::LayerPair>& pairs) {
    PyRef list(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& [a, b] : pairs) {
        PyRef pair(Py_BuildValue("((II)(II))", a.layer, a.datatype, b.layer, b.datatype));
        if (!pair || PyList_Append(list.get(), pair.get()) < 0) return nullptr;
    }
    return list.release();
}

// ------------------------------------------------------------------ init

int technology_object_init(PyObject* self, PyObject* args, PyObject* kwds) {
    // The format takes name and version as required str and four required objects;
    // connected_layers is optional and may be positional, and connections is keyword-only. Returns
    // -1 with a Python error on failure.
    static const char* keywords[] = {"name", "version", "layers", "extrusion_specs", "ports",
                                     "background_medium", "connected_layers", "connections",
                                     nullptr};
    const char* name = nullptr;
    const char* version = nullptr;
    PyObject *layers = nullptr, *extrusion_specs = nullptr, *ports = nullptr;
    PyObject *background = nullptr, *connected = nullptr, *connections = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "ssOOOO|O$O:Technology",
                                     const_cast<char**>(keywords), &name, &version, &layers,
                                     &extrusion_specs, &ports, &background, &connected,
                                     &connections))
        return -1;
    // The deprecated `connections` is accepted only when `connected_layers` is absent. It warns,
    // and fails if the warning is raised as an error, before being treated as `connected_layers`.
    if (connections) {
        if (connected) {
            PyErr_SetString(PyExc_TypeError,
                            "Only one of 'connected_layers' and 'connections' may be provided.");
            return -1;
        }
        if (PyErr_WarnEx(PyExc_RuntimeWarning,
                         "Argument 'connections' is deprecated; use 'connected_layers' instead.",
                         1) < 0)
            return -1;
        connected = connections;
    }
    // Everything is built on a fresh core, and self's core is set only after every argument has
    // been parsed, so a failed call leaves self's core as it was before the call.
    auto technology = std::make_shared<ostra::Technology>();
    technology->name = name;
    technology->version = version;
    if (!parse_layers(layers, technology->layers)) return -1;
    if (!parse_extrusion_specs(extrusion_specs, technology->extrusion_specs)) return -1;
    if (!parse_ports(ports, technology->ports)) return -1;
    // Must follow parse_layers, because connection names are looked up in technology->layers.
    // Without connected_layers the set stays empty.
    if (connected && !parse_connected_layers(connected, technology.get(), technology->connected_layers))
        return -1;
    // parse_media reports failure only through the Python error state, hence the PyErr_Occurred
    // check that follows.
    technology->background_media = parse_media(background, "background_medium", true);
    if (PyErr_Occurred()) return -1;
    set_core<TechnologyObject>(self, std::move(technology));
    return 0;
}

// ------------------------------------------------------------------ methods

// A copy sharing the layer, extrusion and port specifications and the media objects; the
// parametric data is copied by its own copy operation.
std::shared_ptr<ostra::Technology> shallow_copy(const ostra::Technology& source) {
    // Layers, ports and extrusion specs are copied as containers of shared pointers, so both
    // technologies point at the same spec objects. The parametric data copy uses a fresh memo and
    // a false flag; if it returns null, the whole result is null, and copy_technology turns that
    // into an error.
    auto copy = std::make_shared<ostra::Technology>();
    copy->pda_id = source.pda_id;
    copy->name = source.name;
    copy->version = source.version;
    copy->layers = source.layers;
    copy->extrusion_specs = source.extrusion_specs;
    copy->ports = source.ports;
    copy->connected_layers = source.connected_layers;
    copy->background_media = source.background_media;
    if (source.parametric_data) {
        ostra::DeepCopyMemo memo;
        copy->parametric_data = source.parametric_data->copy(false, memo);
        if (!copy->parametric_data) return nullptr;
    }
    copy->copy_properties(source);
    return copy;
}

// The deep copy's Python object. Python values inside (media, parametric keyword arguments) are
// copied through `python_memo` (a fresh dict when null). The copy is entered in that memo under
// id(self) before its contents are copied, so a value that leads back to this technology finds
// the copy; a failed copy takes the entry out again.
PyObject* deep_copy_technology(PyObject* self, const ostra::Technology& source,
                               PyObject* python_memo) {
    // A caller-supplied memo is reused with a new reference, so the caller's copy.deepcopy run and
    // this copy share one memo. host_memo lets the core copy code reach that Python dict.
    PyRef memo_dict(python_memo ? Py_NewRef(python_memo) : PyDict_New());
    if (!memo_dict) return nullptr;
    ostra::DeepCopyMemo memo;
    memo.host_memo = reinterpret_cast<struct _object*>(memo_dict.get());
    auto copy = std::make_shared<ostra::Technology>();
    // Registers source to copy in the core memo before filling, so core objects that refer back to
    // this technology are pointed at the copy.
    memo.technologies.emplace(&source, copy);
    PyRef result(technology_to_python(copy));
    // The key is the integer address of self, which is what id(self) returns. A failure here
    // returns before filling and leaves no entry to remove.
    PyRef key(result ? PyLong_FromVoidPtr(self) : nullptr);
    if (!key || PyDict_SetItem(memo_dict.get(), key.get(), result.get()) < 0) return nullptr;
    bool filled = false;
    // A false return from call_core, a false fill result, or a pending Python error all count as
    // failure. The memo entry is then removed, and a generic RuntimeError is set only if nothing
    // more specific is pending.
    if (!call_core([&] { filled = ostra::Technology::fill_deep_copy(source, *copy, memo); }) ||
        !filled || PyErr_Occurred()) {
        discard_memo_entry(memo_dict.get(), self);
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Error copying technology.");
        return nullptr;
    }
    return result.release();
}

// Dispatches on `deep`. A shallow copy has no Python memo, and `python_memo` is passed only to the
// deep path. Returns a new reference, or null with the Python error set.
PyObject* copy_technology(PyObject* self, bool deep, PyObject* python_memo) {
    auto* source = core_of<TechnologyObject>(self);
    if (!source) return nullptr;
    if (deep) return deep_copy_technology(self, *source, python_memo);
    std::shared_ptr<ostra::Technology> copy;
    if (!call_core([&] { copy = shallow_copy(*source); })) return nullptr;
    // shallow_copy returns null when the parametric data cannot be copied, possibly without
    // setting a Python error, hence the fallback RuntimeError.
    if (!copy) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Error copying technology.");
        return nullptr;
    }
    return technology_to_python(copy);
}

// Python-level copy(deep=False). The "p" format accepts any object and uses its truth value.
PyObject* technology_object_copy(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"deep", nullptr};
    int deep = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|p:copy", const_cast<char**>(keywords), &deep))
        return nullptr;
    return copy_technology(self, deep != 0, nullptr);
}

// Handler for copy.copy(technology); the same as copy(deep=False).
PyObject* technology_object_shallow_copy(PyObject* self, PyObject*) {
    return copy_technology(self, false, nullptr);
}

// Handler for copy.deepcopy. The memo returned by parse_deepcopy_arguments becomes the Python memo
// of the deep copy, so objects shared with the rest of that deepcopy run are copied only once.
PyObject* technology_object_deepcopy(PyObject* self, PyObject* args, PyObject* kwds) {
    PyRef memo(parse_deepcopy_arguments(args, kwds));
    if (!memo) return nullptr;
    return copy_technology(self, true, memo.get());
}

// Inserts the spec's shared core, so later edits to the ExtrusionSpec object affect this
// technology. Returns self so calls can be chained.
PyObject* technology_object_insert_extrusion_spec(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"index", "extrusion_spec", nullptr};
    long long index = 0;
    PyObject* spec = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "LO:insert_extrusion_spec",
                                     const_cast<char**>(keywords), &index, &spec))
        return nullptr;
    auto* technology = core_of<TechnologyObject>(self);
    if (!technology) return nullptr;
    if (!PyObject_TypeCheck(spec, &extrusion_spec_type)) {
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'extrusion_spec' must be an instance of ExtrusionSpec.");
        return nullptr;
    }
    if (!core_of<ExtrusionSpecObject>(spec)) return nullptr;
    auto& list = technology->extrusion_specs;
    long long n = static_cast<long long>(list.size());
    // Clamps like list.insert. With 3 specs, index -1 becomes 2, -10 becomes max(0, -7) = 0, and 7
    // becomes 3, which appends.
    if (index < 0) index = std::max(0LL, index + n);
    if (index > n) index = n;
    list.insert(list.begin() + index, reinterpret_cast<ExtrusionSpecObject*>(spec)->core);
    return Py_NewRef(self);
}

// Removes the spec at `index` and returns it. The default -1 removes the last spec.
PyObject* technology_object_pop_extrusion_spec(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"index", nullptr};
    long long index = -1;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|L:pop_extrusion_spec",
                                     const_cast<char**>(keywords), &index))
        return nullptr;
    auto* technology = core_of<TechnologyObject>(self);
    if (!technology) return nullptr;
    auto& list = technology->extrusion_specs;
    long long n = static_cast<long long>(list.size());
    // Valid indexes run from -n to n-1. With 3 specs, -3 through 2 are accepted. With an empty
    // list, every index fails, including the default -1, because -1 >= 0.
    if (index < -n || index >= n) {
        PyErr_SetString(PyExc_IndexError, "Index out of range.");
        return nullptr;
    }
    if (index < 0) index += n;
    auto spec = list[index];
    list.erase(list.begin() + index);
    return extrusion_spec_to_python(spec);
}

// Shared by add_layer and add_port. `member` selects the technology's layers or ports map, `Spec`
// is deduced from it, and the keyword names vary per caller, which is why the keyword array is not
// static. An existing entry with the same name is replaced.
template <class Record, class Spec>
PyObject* add_named(PyObject* self, PyObject* args, PyObject* kwds, const char* format,
                    const char* key_word, const char* value_word, PyTypeObject* type,
                    const char* message,
                    std::map<std::string, std::shared_ptr<Spec>> ostra::Technology::*member) {
    const char* keywords[] = {key_word, value_word, nullptr};
    const char* name = nullptr;
    PyObject* spec = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, format, const_cast<char**>(keywords), &name, &spec))
        return nullptr;
    auto* technology = core_of<TechnologyObject>(self);
    if (!technology) return nullptr;
    if (!PyObject_TypeCheck(spec, type)) {
        PyErr_SetString(PyExc_TypeError, message);
        return nullptr;
    }
    // The core is checked before the map is touched, so a spec without a core leaves the map
    // unchanged. The stored value is the spec's shared core.
    if (!core_of<Record>(spec)) return nullptr;
    (technology->*member)[name] = reinterpret_cast<Record*>(spec)->core;
    return Py_NewRef(self);
}

PyObject* technology_object_add_layer(PyObject* self, PyObject* args, PyObject* kwds) {
    return add_named<LayerSpecObject>(self, args, kwds, "sO:add_layer", "layer_name", "layer_spec",
                                      &layer_spec_type,
                                      "Argument 'layer_spec' must be an instance of LayerSpec.",
                                      &ostra::Technology::layers);
}

PyObject* technology_object_add_port(PyObject* self, PyObject* args, PyObject* kwds) {
    return add_named<PortSpecObject>(self, args, kwds, "sO:add_port", "port_name", "port_spec",
                                     &port_spec_type,
                                     "Argument 'port_spec' must be an instance of PortSpec.",
                                     &ostra::Technology::ports);
}

// Erases by name. A missing name is no error. Connections that use the layer are left unchanged.
PyObject* technology_object_remove_layer(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"layer_name", nullptr};
    const char* name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s:remove_layer", const_cast<char**>(keywords), &name))
        return nullptr;
    auto* technology = core_of<TechnologyObject>(self);
    if (!technology) return nullptr;
    technology->layers.erase(name);
    return Py_NewRef(self);
}

// Erases by name. A missing name is no error.
PyObject* technology_object_remove_port(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"port_name", nullptr};
    const char* name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s:remove_port", const_cast<char**>(keywords), &name))
        return nullptr;
    auto* technology = core_of<TechnologyObject>(self);
    if (!technology) return nullptr;
    technology->ports.erase(name);
    return Py_NewRef(self);
}

// Shared parser for add_connection and remove_connection. `format` carries the method name used in
// argument errors. Both layers resolve against this technology's current layers, and on success
// `technology` points at its core.
bool parse_connection(PyObject* self, PyObject* args, PyObject* kwds, const char* format,
                      ostra::Technology*& technology, ostra::Layer& a, ostra::Layer& b) {
    static const char* keywords[] = {"layer1", "layer2", nullptr};
    PyObject *first = nullptr, *second = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, format, const_cast<char**>(keywords), &first, &second))
        return false;
    technology = core_of<TechnologyObject>(self);
    if (!technology) return false;
    a = parse_layer(first, technology, "layer1", true);
    if (PyErr_Occurred()) return false;
    b = parse_layer(second, technology, "layer2", true);
    return !PyErr_Occurred();
}

// Rejects a self-connection, then stores the pair. Every layer spec whose layer equals either side
// is also marked conductive, which changes shared LayerSpec objects that other holders may see.
PyObject* technology_object_add_connection(PyObject* self, PyObject* args, PyObject* kwds) {
    ostra::Technology* technology = nullptr;
    ostra::Layer a, b;
    if (!parse_connection(self, args, kwds, "OO:add_connection", technology, a, b)) return nullptr;
    if (a == b) {
        PyErr_SetString(PyExc_ValueError,
                        "A layer cannot be connected to itself. Set 'LayerSpec.conductive' instead.");
        return nullptr;
    }
    technology->connected_layers.insert(ostra::ordered_layer_pair(a, b));
    for (auto& [name, spec] : technology->layers)
        if (spec && (spec->layer == a || spec->layer == b)) spec->conductive = true;
    return Py_NewRef(self);
}

// Erasing a pair that is not present is no error. The conductive flags set by add_connection stay
// set.
PyObject* technology_object_remove_connection(PyObject* self, PyObject* args, PyObject* kwds) {
    ostra::Technology* technology = nullptr;
    ostra::Layer a, b;
    if (!parse_connection(self, args, kwds, "OO:remove_connection", technology, a, b))
        return nullptr;
    technology->connected_layers.erase(ostra::ordered_layer_pair(a, b));
    return Py_NewRef(self);
}

// The classification string is handed unchanged to media_member_to_python, which performs the
// lookup and any error reporting.
PyObject* technology_object_get_background_medium(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* keywords[] = {"classification", nullptr};
    const char* classification = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s:get_background_medium",
                                     const_cast<char**>(keywords), &classification))
        return nullptr;
    auto* technology = core_of<TechnologyObject>(self);
    if (!technology) return nullptr;
    return media_member_to_python(technology->background_media, classification);
}

// Gathers every layer referenced by the extrusion masks into one set, so a layer used by several
// specs appears once. Null specs and specs without a mask are skipped.
PyObject* technology_object_extrusion_layers(PyObject* self, PyObject*) {
    auto* technology = core_of<TechnologyObject>(self);
    if (!technology) return nullptr;
    std::set<ostra::Layer> layers;
    for (const auto& spec : technology->extrusion_specs)
        if (spec && spec->mask_spec) spec->mask_spec->collect_layers(layers);
    return layer_set_to_python(layers);
}

}  // namespace

// Rebuilds a parametric technology in place and returns false with a Python error on failure. The
// function name stored in the parametric data is looked up in technology_registry. It is called
// with the given args, or an empty tuple, and with the stored kwargs updated by the caller's
// kwargs. The returned technology's contents then replace this core, so existing Python references
// see the result.
bool update_technology(PyObject* self, PyObject* args, PyObject* kwargs,
                       std::shared_ptr<ostra::Technology>* previous) {
    auto* technology = core_of<TechnologyObject>(self);
    if (!technology) return false;
    if (!technology_registry || !PyDict_Check(technology_registry)) {
        PyErr_SetString(PyExc_RuntimeError, "Technology registry is invalid.");
        return false;
    }
    auto* data = dynamic_cast<PyParametricData*>(technology->parametric_data.get());
    if (!data || !data->function() || !data->kwargs() || !PyDict_Check(data->kwargs())) {
        PyErr_SetString(PyExc_RuntimeError, "Missing parametric data in technology.");
        return false;
    }
    // Held for the whole call: the function may replace the stored parts.
    PyRef name = PyRef::borrow(data->function());
    PyRef stored = PyRef::borrow(data->kwargs());
    // Returns a borrowed reference, and null without an error when the name is missing. The
    // PyErr_Occurred check separates a missing entry from a failed lookup.
    PyObject* function = PyDict_GetItemWithError(technology_registry, name.get());
    if (!function) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError,
                            "Parametric technology function not found in technology registry.");
        return false;
    }
    // Takes its own reference because running the function could change the registry and drop the
    // borrowed one.
    PyRef callable = PyRef::borrow(function);
    // Works on a copy, so the stored kwargs are not changed here. Caller kwargs override stored
    // keys, for example stored {"w": 1} and a call with w=2 passes w=2.
    PyRef merged(PyDict_Copy(stored.get()));
    if (!merged) return false;
    if (kwargs && PyDict_Update(merged.get(), kwargs) < 0) return false;
    // Set after the merge, so use_parametric_cache is False whatever the stored or caller kwargs
    // say.
    if (PyDict_SetItemString(merged.get(), "use_parametric_cache", Py_False) < 0) return false;
    PyRef empty;
    if (!args) {
        empty = PyRef(PyTuple_New(0));
        if (!empty) return false;
        args = empty.get();
    }
    PyRef result(PyObject_Call(callable.get(), args, merged.get()));
    if (!result) return false;
    // A result that is not a Technology, or has no core, gives a TypeError naming the function,
    // unless core_of already set an error.
    auto* rebuilt = PyObject_TypeCheck(result.get(), &technology_type)
                        ? core_of<TechnologyObject>(result.get())
                        : nullptr;
    if (!rebuilt) {
        if (!PyErr_Occurred()) {
            PyRef text(PyObject_Str(name.get()));
            PyErr_Format(PyExc_TypeError,
                         "Updated object returned by parametric function '%s' is not a "
                         "'Technology' instance.",
                         text ? PyUnicode_AsUTF8(text.get()) : "");
        }
        return false;
    }
    // The function returned this same core, so its contents are already current and replacing it
    // with itself is skipped.
    if (rebuilt == technology) return true;
    technology->replace_contents(*rebuilt);
    // `previous` receives the core of the object the function returned.
    if (previous) *previous = reinterpret_cast<TechnologyObject*>(result.get())->core;
    return true;
}

namespace {

PyObject* technology_object_update(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Python-level update; returns self so calls can be chained.
    if (!update_technology(self, args, kwargs, nullptr)) return nullptr;
    return Py_NewRef(self);
}

// ------------------------------------------------------------------ getset

PyObject* get_text(PyObject* self, void* closure) {
    // The closure is the address of one of the member pointers declared below, and selects which
    // string field is read.
    auto* technology = core_of<TechnologyObject>(self);
    if (!technology) return nullptr;
    std::string ostra::Technology::*member = *static_cast<std::string ostra::Technology::**>(closure);
    return text_to_python(technology->*member);
}

int set_text(PyObject* self, PyObject* value, void* closure) {
    // Deletion is refused. A non-str value fails in text_from_python with the error from the
    // Unicode conversion.
    if (!value) return raise_cannot_delete("name");
    auto* technology = core_of<TechnologyObject>(self);
    if (!technology) return -1;
    std::string text;
    if (!text_from_python(value, text)) return -1;
    std::string ostra::Technology::*member = *static_cast<std::string ostra::Technology::**>(closure);
    technology->*member = std::move(text);
    return 0;
}

// Kept at namespace scope so their addresses stay valid as getset closures; each getset entry for
// a string field points at one of these.
std::string ostra::Technology::*pda_id_member = &ostra::Technology::pda_id;
std::string ostra::Technology::*name_member = &ostra::Technology::name;
std::string ostra::Technology::*version_member = &ostra::Technology::version;

// Builds a new dict on every read, so changing the returned dict does not change the technology;
// assign it back to apply changes.
PyObject* get_layers_dict(PyObject* self, void*) {
    auto* technology = core_of<TechnologyObject>(self);
    return technology ? named_specs_to_dict(technology->layers, layer_spec_to_python) : nullptr;
}

// Assignment replaces the whole layer map and keeps the old one if any entry is invalid. The
// public "layers" and the private "_layers" share this setter.
int set_layers(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("layers");
    auto* technology = core_of<TechnologyObject>(self);
    if (!technology) return -1;
    return parse_layers(value, technology->layers) ? 0 : -1;
}

// Builds a new dict on every read, as for layers.
PyObject* get_ports_dict(PyObject* self, void*) {
    auto* technology = core_of<TechnologyObject>(self);
    return technology ? named_specs_to_dict(technology->ports, port_spec_to_python) : nullptr;
}

int set_ports(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("ports");
    auto* technology = core_of<TechnologyObject>(self);
    if (!technology) return -1;
    return parse_ports(value, technology->ports) ? 0 : -1;
}

// Returns a new list on every read, in stored order.
PyObject* get_extrusion_list(PyObject* self, void*) {
    auto* technology = core_of<TechnologyObject>(self);
    return technology ? items_to_list(technology->extrusion_specs, extrusion_spec_to_python)
                      : nullptr;
}

// Replaces the whole list, as in construction.
int set_extrusion_specs(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("extrusion_specs");
    auto* technology = core_of<TechnologyObject>(self);
    if (!technology) return -1;
    return parse_extrusion_specs(value, technology->extrusion_specs) ? 0 : -1;
}

// The package's table class called with the technology.
PyObject* package_table(PyObject* self, PyObject* PackageHelpers::*table) {
    // The helper classes are imported on first use. The core is checked first, so an invalid
    // object fails before any import.
    if (!core_of<TechnologyObject>(self)) return nullptr;
    if (!(package_helpers.*table) && !import_package_helpers()) return nullptr;
    return PyObject_CallOneArg(package_helpers.*table, self);
}

PyObject* get_layer_table(PyObject* self, void*) {
    return package_table(self, &PackageHelpers::layer_table);
}
PyObject* get_extrusion_table(PyObject* self, void*) {
    return package_table(self, &PackageHelpers::extrusion_table);
}
PyObject* get_port_table(PyObject* self, void*) {
    return package_table(self, &PackageHelpers::port_spec_table);
}

// Returns a new list of pairs each time; see connected_layers_to_python for its shape.
PyObject* get_connected_layers(PyObject* self, void*) {
    auto* technology = core_of<TechnologyObject>(self);
    return technology ? connected_layers_to_python(technology->connected_layers) : nullptr;
}

// Replaces the whole set, resolving names against this technology's current layers; the old set is
// kept on failure.
int set_connected_layers(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("connected_layers");
    auto* technology = core_of<TechnologyObject>(self);
    if (!technology) return -1;
    return parse_connected_layers(value, technology, technology->connected_layers) ? 0 : -1;
}

// Warning text shared by both accessors of the deprecated attribute.
const char connections_warning[] =
    "'Technology.connections' is deprecated; use 'Technology.connected_layers' instead.";

// Warns on every read and fails if the warning is raised as an error.
PyObject* get_connections(PyObject* self, void* closure) {
    if (PyErr_WarnEx(PyExc_RuntimeWarning, connections_warning, 1) < 0) return nullptr;
    return get_connected_layers(self, closure);
}

// Warns on every assignment, then behaves like setting connected_layers.
int set_connections(PyObject* self, PyObject* value, void* closure) {
    if (PyErr_WarnEx(PyExc_RuntimeWarning, connections_warning, 1) < 0) return -1;
    return set_connected_layers(self, value, closure);
}

PyObject* get_background_medium(PyObject* self, void*) {
    auto* technology = core_of<TechnologyObject>(self);
    return technology ? media_to_python(technology->background_media) : nullptr;
}

// Parses into a local value first, so an invalid medium leaves the stored media unchanged.
int set_background_medium(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("background_medium");
    auto* technology = core_of<TechnologyObject>(self);
    if (!technology) return -1;
    ostra::Media media = parse_media(value, "background_medium", true);
    if (PyErr_Occurred()) return -1;
    technology->background_media = media;
    return 0;
}

// ------------------------------------------------------------------ text forms

// repr of a package table called with the technology; false with the Python error.
bool table_repr(PyObject* self, PyObject* PackageHelpers::*table, const char* method,
                std::string& text) {
    // With no method name the table's repr is used; otherwise that method is called with no
    // arguments, as the HTML form does with "_repr_html_". A non-str result gives TypeError.
    PyRef object(package_table(self, table));
    if (!object) return false;
    PyRef result(method ? PyObject_CallMethod(object.get(), method, nullptr)
                        : PyObject_Repr(object.get()));
    if (!result) return false;
    if (!PyUnicode_Check(result.get())) {
        PyErr_SetString(PyExc_TypeError, "Table text must be a str.");
        return false;
    }
    return text_from_python(result.get(), text);
}

// A null medium is shown as "None".
std::string medium_text(const std::shared_ptr<ostra::Medium>& medium) {
    return medium ? medium->to_string(true) : std::string("None");
}

// Builds a multi-line text: name, version, then the layer, extrusion and port tables, both
// background media and the connected pairs, with blank lines between sections. Any failing table
// or conversion aborts with its Python error. The optical line reads media.optical directly, while
// the electrical line uses media.get(1).
PyObject* technology_object_repr(PyObject* self) {
    auto* technology = core_of<TechnologyObject>(self);
    if (!technology) return nullptr;
    std::string layers, extrusions, ports, pairs;
    if (!table_repr(self, &PackageHelpers::layer_table, nullptr, layers) ||
        !table_repr(self, &PackageHelpers::extrusion_table, nullptr, extrusions) ||
        !table_repr(self, &PackageHelpers::port_spec_table, nullptr, ports))
        return nullptr;
    PyRef pair_list(connected_layers_to_python(technology->connected_layers));
    PyRef pair_repr(pair_list ? PyObject_Repr(pair_list.get()) : nullptr);
    if (!pair_repr || !text_from_python(pair_repr.get(), pairs)) return nullptr;
    const auto& media = technology->background_media;
    std::string text = "Name: " + technology->name + "\nVersion: " + technology->version +
                       "\n\nLayers:\n" + layers + "\n\nExtrusion Specs:\n" + extrusions +
                       "\n\nPorts:\n" + ports + "\n\nBackground medium:\n- Optical: " +
                       medium_text(media.optical) + "\n- Electrical: " +
                       medium_text(media.get(1)) + "\n\nConnected layers: " + pairs;
    return text_to_python(text);
}

// Same sections as the text form, in collapsible HTML blocks. Name, version, medium texts and the
// pair list are XML-escaped, while the table output is inserted as is because it is already HTML.
PyObject* technology_object_repr_html(PyObject* self, PyObject*) {
    auto* technology = core_of<TechnologyObject>(self);
    if (!technology) return nullptr;
    std::string layers, extrusions, ports, pairs;
    if (!table_repr(self, &PackageHelpers::layer_table, "_repr_html_", layers) ||
        !table_repr(self, &PackageHelpers::extrusion_table, "_repr_html_", extrusions) ||
        !table_repr(self, &PackageHelpers::port_spec_table, "_repr_html_", ports))
        return nullptr;
    PyRef pair_list(connected_layers_to_python(technology->connected_layers));
    PyRef pair_repr(pair_list ? PyObject_Repr(pair_list.get()) : nullptr);
    if (!pair_repr || !text_from_python(pair_repr.get(), pairs)) return nullptr;
    const auto& media = technology->background_media;
    std::string text = "<div>Name: " + ostra::xml_escape(technology->name) +
                       "</div><div>Version: " + ostra::xml_escape(technology->version) + "</div>" +
                       "<div><details><summary>Layers</summary>" + layers + "</details></div>" +
                       "<div><details><summary>Extrusion Specs</summary>" + extrusions +
                       "</details></div>" + "<div><details><summary>Ports</summary>" + ports +
                       "</details></div>" +
                       "<div><details><summary>Background medium</summary><ul><li>Optical: " +
                       ostra::xml_escape(medium_text(media.optical)) + "</li><li>Electrical: " +
                       ostra::xml_escape(medium_text(media.get(1))) + "</li></details></div>" +
                       "<div>Connected layers: " + ostra::xml_escape(pairs) + "</div>";
    return text_to_python(text);
}

// ------------------------------------------------------------------ documentation

const char technology_object_doc[] =
    "Technology(name, version, layers, extrusion_specs, ports, background_medium, "
    "connected_layers=(), *, connections=None)\n--\n\n"
    "Fabrication technology: named layers, extrusion specifications, named port "
    "specifications, connected layers and background media.\n\n"
    "Args:\n"
    "    name (str): Technology name.\n"
    "    version (str): Technology version.\n"
    "    layers (dict[str, LayerSpec]): Layer specifications by name.\n"
    "    extrusion_specs (Iterable[ExtrusionSpec]): Extrusion specifications, in order.\n"
    "    ports (dict[str, PortSpec]): Port specifications by name.\n"
    "    background_medium: Medium around the extruded structures, or a dictionary with\n"
    "      \"optical\" and \"electrical\" media.\n"
    "    connected_layers (Iterable): Pairs of layers (tuples or names from 'layers') whose\n"
    "      overlapping geometry connects electrically.\n"
    "    connections (Iterable | None): Deprecated name of 'connected_layers'.";

// Method table terminated by a null entry. method_cast adapts each handler to the PyCFunction
// signature, and the METH flags must match each handler's parameters.
PyMethodDef technology_object_methods[] = {
    {"copy", method_cast<technology_object_copy>(), METH_VARARGS | METH_KEYWORDS,
     "copy($self, deep=False)\n--\n\n"
     "Create a copy of this technology.\n\n"
     "Args:\n"
     "    deep (bool): Also copy the layer, extrusion and port specifications; False shares them.\n"
     "\n"
     "Returns:\n"
     "    Technology: The new technology."},
    {"__copy__", method_cast<technology_object_shallow_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", method_cast<technology_object_deepcopy>(), METH_VARARGS | METH_KEYWORDS,
     "Deep copy through the given memo."},
    {"insert_extrusion_spec", method_cast<technology_object_insert_extrusion_spec>(),
     METH_VARARGS | METH_KEYWORDS, "insert_extrusion_spec($self, index, extrusion_spec)\n--\n\n"
                                   "Insert an extrusion specification before an index.\n\n"
                                   "Args:\n"
                                   "    index (int): Position, as for list.insert: past the "
                                   "end appends, negative counts from\n"
                                   "      the end.\n"
                                   "    extrusion_spec (ExtrusionSpec): The extrusion "
                                   "specification (shared, not copied).\n\n"
                                   "Returns:\n"
                                   "    Technology: This technology."},
    {"pop_extrusion_spec", method_cast<technology_object_pop_extrusion_spec>(),
     METH_VARARGS | METH_KEYWORDS, "pop_extrusion_spec($self, index=-1)\n--\n\n"
                                   "Remove and return an extrusion specification.\n\n"
                                   "Args:\n"
                                   "    index (int): Position of the extrusion "
                                   "specification; negative counts from the end.\n\n"
                                   "Returns:\n"
                                   "    ExtrusionSpec: The removed extrusion specification."},
    {"add_layer", method_cast<technology_object_add_layer>(), METH_VARARGS | METH_KEYWORDS,
     "add_layer($self, layer_name, layer_spec)\n--\n\n"
     "Add or replace a layer specification.\n\n"
     "Args:\n"
     "    layer_name (str): Name of the layer.\n"
     "    layer_spec (LayerSpec): The layer specification (shared, not copied).\n\n"
     "Returns:\n"
     "    Technology: This technology."},
    {"remove_layer", method_cast<technology_object_remove_layer>(), METH_VARARGS | METH_KEYWORDS,
     "remove_layer($self, layer_name)\n--\n\n"
     "Remove a layer specification.\n\n"
     "Args:\n"
     "    layer_name (str): Name of the layer; a missing name is no error.\n\n"
     "Returns:\n"
     "    Technology: This technology."},
    {"add_port", method_cast<technology_object_add_port>(), METH_VARARGS | METH_KEYWORDS,
     "add_port($self, port_name, port_spec)\n--\n\n"
     "Add or replace a port specification.\n\n"
     "Args:\n"
     "    port_name (str): Name of the port specification.\n"
     "    port_spec (PortSpec): The port specification (shared, not copied).\n\n"
     "Returns:\n"
     "    Technology: This technology."},
    {"remove_port", method_cast<technology_object_remove_port>(), METH_VARARGS | METH_KEYWORDS,
     "remove_port($self, port_name)\n--\n\n"
     "Remove a port specification.\n\n"
     "Args:\n"
     "    port_name (str): Name of the port specification; a missing name is no error.\n\n"
     "Returns:\n"
     "    Technology: This technology."},
    {"add_connection", method_cast<technology_object_add_connection>(), METH_VARARGS | METH_KEYWORDS,
     "add_connection($self, layer1, layer2)\n--\n\n"
     "Connect two layers electrically.\n\n"
     "Args:\n"
     "    layer1 (str | tuple[int, int]): First layer (tuple or layer name).\n"
     "    layer2 (str | tuple[int, int]): Second layer (tuple or layer name).\n\n"
     "Returns:\n"
     "    Technology: This technology."},
    {"remove_connection", method_cast<technology_object_remove_connection>(),
     METH_VARARGS | METH_KEYWORDS, "remove_connection($self, layer1, layer2)\n--\n\n"
                                   "Remove a layer connection.\n\n"
                                   "Args:\n"
                                   "    layer1 (str | tuple[int, int]): First layer (tuple or "
                                   "layer name).\n"
                                   "    layer2 (str | tuple[int, int]): Second layer (tuple or "
                                   "layer name).\n\n"
                                   "Returns:\n"
                                   "    Technology: This technology."},
    {"get_background_medium", method_cast<technology_object_get_background_medium>(),
     METH_VARARGS | METH_KEYWORDS, "get_background_medium($self, classification)\n--\n\n"
                                   "Background medium of a classification.\n\n"
                                   "Args:\n"
                                   "    classification (str): \"optical\" or \"electrical\"; the "
                                   "electrical medium falls back to\n"
                                   "      the optical one.\n\n"
                                   "Returns:\n"
                                   "    The medium."},
    {"update", method_cast<technology_object_update>(), METH_VARARGS | METH_KEYWORDS,
     "update($self, *args, **kwargs)\n--\n\n"
     "Rebuild this parametric technology with updated keyword arguments.\n\n"
     "Args:\n"
     "    *args: Positional arguments passed to the function that made the technology.\n"
     "    **kwargs: Keyword arguments that update the stored ones before the function runs.\n\n"
     "Returns:\n"
     "    Technology: This technology."},
    {"extrusion_layers", method_cast<technology_object_extrusion_layers>(), METH_NOARGS,
     "extrusion_layers($self)\n--\n\n"
     "Layers used by the extrusion specifications.\n\n"
     "Returns:\n"
     "    set[tuple[int, int]]: The (layer, datatype) pairs their masks refer to."},
    {"_repr_html_", method_cast<technology_object_repr_html>(), METH_NOARGS, "_repr_html_($self)\n"
                                                                           "--\n\n"
                                                                           "HTML form."},
    {nullptr, nullptr, 0, nullptr},
};

// The public "layers", "extrusion_specs" and "ports" return package table objects, while the
// underscore names return plain dicts or lists. Each pair shares one setter. The string entries
// select their field through their closure.
PyGetSetDef technology_object_getset[] = {
    CORE_OBJECT_GETSETS(TechnologyObject),
    {"_pda_id", get_text, set_text, "str: PDA identifier.", &pda_id_member},
    {"name", get_text, set_text, "str: Technology name.", &name_member},
    {"version", get_text, set_text, "str: Technology version.", &version_member},
    {"layers", get_layer_table, set_layers, "LayerTable: Layer specifications.", nullptr},
    {"_layers", get_layers_dict, set_layers, "dict: Layer specifications by name.", nullptr},
    {"extrusion_specs", get_extrusion_table, set_extrusion_specs,
     "ExtrusionTable: Extrusion specifications.", nullptr},
    {"_extrusion_specs", get_extrusion_list, set_extrusion_specs,
     "list: Extrusion specifications.", nullptr},
    {"ports", get_port_table, set_ports, "PortSpecTable: Port specifications.", nullptr},
    {"_ports", get_ports_dict, set_ports, "dict: Port specifications by name.", nullptr},
    {"connected_layers", get_connected_layers, set_connected_layers,
     "list: Electrically connected layer pairs.", nullptr},
    {"connections", get_connections, set_connections, "Deprecated alias of connected_layers.",
     nullptr},
    {"background_medium", get_background_medium, set_background_medium,
     "Background media for optical and electrical simulations.", nullptr},
    {"parametric_function", record_get_parametric_function<TechnologyObject>,
     record_set_parametric_function<TechnologyObject>,
     "str: Name of the registered function that created this technology.", nullptr},
    {"parametric_kwargs", record_get_parametric_kwargs<TechnologyObject>,
     record_set_parametric_kwargs<TechnologyObject>,
     "dict: Keyword arguments of the parametric function that created this technology.", nullptr},
    {"random_variables", record_get_random_variables<TechnologyObject>,
     record_set_random_variables<TechnologyObject>,
     "list[RandomVariable]: Random variables of the parametric keyword arguments.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Wraps the given shared core in a Python object of technology_type and returns it, or null with
// the Python error set. Used by the copies and by the default technology.
PyObject* technology_to_python(const std::shared_ptr<ostra::Technology>& technology) {
    return core_to_python<TechnologyObject>(&technology_type, technology);
}

// ------------------------------------------------------------------ type object

PyTypeObject technology_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.Technology",                      /* tp_name */
    sizeof(TechnologyObject),                   /* tp_basicsize */
    0,                                          /* tp_itemsize */
    core_object_dealloc<TechnologyObject>,      /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    guarded<technology_object_repr>,                     /* tp_repr */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    nullptr,                                    /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    nullptr,                                    /* tp_call */
    guarded<core_object_str<TechnologyObject>>,          /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,   /* tp_flags */
    technology_object_doc,                      /* tp_doc */
    nullptr,                                    /* tp_traverse */
    nullptr,                                    /* tp_clear */
    guarded<core_object_richcompare<TechnologyObject, &technology_type>>, /* tp_richcompare */
    0,                                          /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    technology_object_methods,                  /* tp_methods */
    nullptr,                                    /* tp_members */
    technology_object_getset,                   /* tp_getset */
    nullptr,                                    /* tp_base */
    nullptr,                                    /* tp_dict */
    nullptr,                                    /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    0,                                          /* tp_dictoffset */
    guarded<technology_object_init>,                     /* tp_init */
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

}  // namespace veltrane
