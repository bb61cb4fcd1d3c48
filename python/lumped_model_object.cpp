// The Python type `LumpedModel` (a `Model` whose response comes from an MNA stamp), the runner
// its `start` returns, and the module function `_mna_to_s`.

#include "component/component.hpp"
#include "python/component_object.hpp"
#include "python/converters.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/parametric_attributes.hpp"
#include "python/py_lumped_model.hpp"
#include "python/py_model.hpp"
#include "python/py_parametric_data.hpp"
#include "python/py_ref.hpp"
#include "python/python_memo.hpp"
#include "python/smatrix_object.hpp"
#include "python/status.hpp"
#include "python/terminal_matrix_objects.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

// ------------------------------------------------------------------ LumpedModelRunner

struct LumpedModelRunnerObject {
    // Raw object layout: tp_alloc only zero-fills this memory and runs no C++ constructors, so
    // lumped_model_start builds the two shared pointers in place with std::construct_at, and
    // runner_dealloc destroys them by hand.
    PyObject_HEAD
    std::shared_ptr<ostra::LumpedModel> model;
    // Kept so the S matrix getter can copy this component's port objects into the converted
    // matrix, matched by port name.
    std::shared_ptr<ostra::Component> component;
    // Owned reference to whatever start_mna returned: an MNAMatrix, or an inner runner that has
    // its own 'status' attribute and gives its matrix through result_mna_matrix.
    PyObject* result;
    // Cached Python S matrix, null until the first successful conversion; once it is set, status
    // reports success and later reads return it unchanged.
    PyObject* s_matrix;
};

// The object is untracked before its references are dropped, so the collector cannot visit it half
// torn down; the shared pointers are destroyed explicitly because tp_free only releases raw
// memory.
void runner_dealloc(PyObject* self) {
    auto* runner = reinterpret_cast<LumpedModelRunnerObject*>(self);
    PyObject_GC_UnTrack(self);
    Py_CLEAR(runner->result);
    Py_CLEAR(runner->s_matrix);
    std::destroy_at(&runner->model);
    std::destroy_at(&runner->component);
    Py_TYPE(self)->tp_free(self);
}

// Only the two Python references are reported; the model and component are C++ shared pointers
// that the cyclic collector does not see.
int runner_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* runner = reinterpret_cast<LumpedModelRunnerObject*>(self);
    Py_VISIT(runner->result);
    Py_VISIT(runner->s_matrix);
    return 0;
}

// Drops the Python references only; the shared pointers stay alive until runner_dealloc destroys
// them.
int runner_clear(PyObject* self) {
    auto* runner = reinterpret_cast<LumpedModelRunnerObject*>(self);
    Py_CLEAR(runner->result);
    Py_CLEAR(runner->s_matrix);
    return 0;
}

// When an S matrix is cached or start_mna returned a plain MNAMatrix, the run is complete, so a
// fixed {'message': 'success', 'progress': 100.0} dict is built; otherwise the inner runner's own
// status is passed through unchanged.
PyObject* runner_get_status(PyObject* self, void*) {
    auto* runner = reinterpret_cast<LumpedModelRunnerObject*>(self);
    if (runner->s_matrix || PyObject_TypeCheck(runner->result, &mna_matrix_type))
        return Py_BuildValue("{sssd}", "message", "success", "progress", 100.0);
    return PyObject_GetAttrString(runner->result, "status");
}

// Reads the matrix through the same helper the S matrix getter uses, so both attributes see the
// same stamp.
PyObject* runner_get_mna_matrix(PyObject* self, void*) {
    return result_mna_matrix(reinterpret_cast<LumpedModelRunnerObject*>(self)->result);
}

// Converts lazily on first read and caches the result; every failure or None result leaves the
// cache empty, so a later read tries the conversion again.
PyObject* runner_get_s_matrix(PyObject* self, void*) {
    auto* runner = reinterpret_cast<LumpedModelRunnerObject*>(self);
    if (runner->s_matrix) return Py_NewRef(runner->s_matrix);
    PyRef mna_object(result_mna_matrix(runner->result));
    if (!mna_object) return nullptr;
    // A None matrix returns None without caching, so reading again after the inner run has
    // produced its matrix still converts it.
    if (mna_object.get() == Py_None) Py_RETURN_NONE;
    // Conversion uses the model's port map as it is at this read, not at start, so a port_map
    // assigned after start still takes effect here.
    std::shared_ptr<ostra::MNAMatrix> mna = mna_matrix_from_python(mna_object.get());
    if (!mna) return nullptr;
    ostra::ErrorHandler error;
    std::shared_ptr<ostra::SMatrix> result;
    // A false return from call_core ends the call with null; errors recorded in the handler are
    // raised separately on the next line.
    if (!call_core([&] { result = ostra::mna_to_s(mna, runner->model->port_map, error); }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    // A null result with no recorded error is given to Python as None rather than raised, and
    // nothing is cached.
    if (!result) Py_RETURN_NONE;
    // For every port name in the map that exists both on the component and in the converted
    // matrix, the matrix's entry is replaced by the component's own port object; names missing on
    // either side keep what mna_to_s produced.
    for (const auto& [name, entry] : runner->model->port_map) {
        auto port = runner->component->ports.find(name);
        auto slot = result->ports.find(name);
        if (port != runner->component->ports.end() && slot != result->ports.end())
            slot->second = port->second;
    }
    // If smatrix_to_python fails, the cache stays null and Py_XNewRef returns null, so the pending
    // Python error propagates and the next read converts again.
    runner->s_matrix = smatrix_to_python(result);
    return Py_XNewRef(runner->s_matrix);
}

// All three attributes are read-only because no setters are given.
PyGetSetDef runner_getset[] = {
    {"status", runner_get_status, nullptr, "Runner status", nullptr},
    {"mna_matrix", runner_get_mna_matrix, nullptr, "Computed MNA matrix", nullptr},
    {"s_matrix", runner_get_s_matrix, nullptr, "Computed S matrix", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ------------------------------------------------------------------ LumpedModel

const char* const uninitialized_in =
    "LumpedModel instance is not initialized in '%s'. Ensure derived __init__ calls "
    "super().__init__(...).";

// The cast relies on every LumpedModel instance, including subclasses, starting with a
// ModelObject, which holds because the type's basic size is sizeof(ModelObject) and its base is
// model_type.
ModelObject* record_of(PyObject* self) { return reinterpret_cast<ModelObject*>(self); }

// The core lumped model, or null with the not-initialised RuntimeError naming `member`.
ostra::LumpedModel* initialized(PyObject* self, const char* member) {
    // The cast yields null both when no core exists yet, because no __init__ of this class ran,
    // and when the core is some other Model kind; both raise the same error.
    auto* core = dynamic_cast<ostra::LumpedModel*>(record_of(self)->core.get());
    if (!core) PyErr_Format(PyExc_RuntimeError, uninitialized_in, member);
    return core;
}

// Accepts keywords only and strips 'port_map' from them; the remaining keywords are stored as the
// parametric kwargs that copy, deepcopy and repr replay.
int lumped_model_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Positional arguments are refused because the stored kwargs must be enough to rebuild the
    // model by calling its class with keywords alone.
    if (args && PyTuple_GET_SIZE(args) > 0) {
        PyErr_SetString(PyExc_RuntimeError,
                        "'LumpedModel.__init__()' takes no positional arguments. Use keyword "
                        "arguments only in 'super().__init__(...)'.");
        return -1;
    }
    ModelObject* record = record_of(self);
    // The core is created only on the first __init__; a later call reuses it, so an existing port
    // map and time stepper survive unless replaced below.
    if (!record->core) record->core = std::make_shared<PyLumpedModel>(self);
    // A core that another initialiser already set to a non-lumped Model is rejected here rather
    // than overwritten.
    auto* core = dynamic_cast<ostra::LumpedModel*>(record->core.get());
    if (!core) {
        PyErr_SetString(PyExc_RuntimeError, "Invalid lumped model.");
        return -1;
    }
    // The dict is copied so that removing 'port_map' leaves the caller's mapping untouched; with
    // no keywords an empty dict is stored.
    PyRef stored(kwargs ? PyDict_Copy(kwargs) : PyDict_New());
    if (!stored) return -1;
    // The lookup gives a borrowed reference, so it is taken into a PyRef before the key is
    // deleted; deleting it drops the dict's own reference, which could otherwise free the value.
    PyObject* port_map = PyDict_GetItemString(stored.get(), "port_map");
    if (port_map) {
        PyRef held = PyRef::borrow(port_map);
        if (PyDict_DelItemString(stored.get(), "port_map") < 0) return -1;
        // port_map=None keeps whatever map the core already has; on a fresh model that map is
        // empty, so start later raises until a map is assigned.
        if (held.get() != Py_None) {
            ostra::PortMap map;
            if (!parse_port_map(held.get(), map)) return -1;
            core->port_map = std::move(map);
        }
    }
    // The function name defaults to '__init__' only when none is stored yet, so an existing name
    // is kept; the keywords themselves are replaced on every call.
    PyParametricData& data = ensure_python_parametric_data(core->parametric_data);
    if (!data.function()) {
        PyRef name(PyUnicode_FromString("__init__"));
        if (!name) return -1;
        data.set_function(name.get());
    }
    data.set_kwargs(stored.get());
    return 0;
}

// Shared guard for copy and deepcopy: raises RuntimeError when the parametric data is absent, is
// not Python-backed, or holds no dict of keywords.
PyParametricData* stored_arguments(ostra::Model& core) {
    auto* data = dynamic_cast<PyParametricData*>(core.parametric_data.get());
    if (!data || !data->kwargs() || !PyDict_Check(data->kwargs())) {
        PyErr_SetString(PyExc_RuntimeError, "Missing parametric data in lumped model.");
        return nullptr;
    }
    return data;
}

// A new instance of the class built from `kwargs`, with this model's port map and a copy of its
// time stepper.
PyObject* rebuild(PyObject* self, ostra::LumpedModel& core, PyObject* kwargs, PyObject* memo) {
    // The new object is made by calling the class with no positional arguments, so a subclass
    // __init__ must accept exactly the stored keywords; the port map is not among them and is
    // copied afterwards.
    PyRef args(PyTuple_New(0));
    if (!args) return nullptr;
    // Py_TYPE(self) makes a copy of a subclass instance an instance of that same subclass.
    PyRef copy(PyObject_Call(reinterpret_cast<PyObject*>(Py_TYPE(self)), args.get(), kwargs));
    if (!copy) return nullptr;
    // The type is checked before the ModelObject layout is read, since a subclass constructor
    // could return an object of any type.
    auto* target = PyObject_TypeCheck(copy.get(), &lumped_model_type)
                       ? dynamic_cast<ostra::LumpedModel*>(record_of(copy.get())->core.get())
                       : nullptr;
    if (!target) {
        PyErr_SetString(PyExc_TypeError, "Lumped model copy did not return an initialized "
                                         "lumped model.");
        return nullptr;
    }
    // A null memo makes this the shallow-copy path; deepcopy passes its memo so objects shared
    // with the keywords are copied only once.
    if (!copy_time_stepper_into(core.time_stepper, copy.get(), memo)) return nullptr;
    // The port map is skipped only when the constructed object shares this very core, which would
    // make the assignment a self-copy.
    if (target != &core) target->port_map = core.port_map;
    return copy.release();
}

PyObject* lumped_model_copy(PyObject* self, PyObject*) {
    ostra::LumpedModel* core = initialized(self, "__copy__");
    if (!core) return nullptr;
    PyParametricData* data = stored_arguments(*core);
    if (!data) return nullptr;
    // The new model receives the same dict, so its values are shared with this model rather than
    // copied; the PyRef keeps the dict alive while the constructor runs Python code.
    PyRef kwargs = PyRef::borrow(data->kwargs());
    return rebuild(self, *core, kwargs.get(), nullptr);
}

PyObject* lumped_model_deepcopy(PyObject* self, PyObject* args, PyObject* kwargs) {
    ostra::LumpedModel* core = initialized(self, "__deepcopy__");
    if (!core) return nullptr;
    PyRef memo(parse_deepcopy_arguments(args, kwargs));
    if (!memo) return nullptr;
    PyParametricData* data = stored_arguments(*core);
    if (!data) return nullptr;
    // Deep-copies the whole keyword dict through the memo, so one object reached from several
    // keywords becomes one copy.
    PyRef copied(call_python_deepcopy(data->kwargs(), memo.get()));
    if (!copied) return nullptr;
    // The copy is checked again because a copied object can return something that is not a dict.
    if (!PyDict_Check(copied.get())) {
        PyErr_SetString(PyExc_RuntimeError, "Missing parametric data in lumped model.");
        return nullptr;
    }
    return rebuild(self, *core, copied.get(), memo.get());
}

// Frequencies and component of `start` and `s_matrix`, checked in that order.
bool parse_run_arguments(PyObject* component_object, PyObject* frequency_object,
                         std::shared_ptr<ostra::Component>& component,
                         std::vector<double>& frequencies) {
    // Frequencies are parsed and checked before the component, so with both arguments bad only the
    // frequency error is raised; parse_real_sequence reports failure through the Python error
    // indicator, hence the PyErr_Occurred test.
    frequencies = parse_real_sequence(frequency_object, "frequencies", true);
    if (PyErr_Occurred()) return false;
    if (frequencies.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Argument 'frequencies' cannot be empty.");
        return false;
    }
    // component_from_python may already have raised its own error; the generic TypeError is set
    // only when it did not.
    component = component_from_python(component_object);
    if (!component) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "'component' must be a Component instance.");
        return false;
    }
    return true;
}

// Takes component and frequencies positionally and forwards every keyword argument to start_mna;
// start_mna's result is wrapped in a runner that converts to an S matrix only when its 's_matrix'
// attribute is read.
PyObject* lumped_model_start(PyObject* self, PyObject* args, PyObject* kwargs) {
    ostra::LumpedModel* core = initialized(self, "start");
    if (!core) return nullptr;
    PyObject* component_object = nullptr;
    PyObject* frequency_object = nullptr;
    if (!PyArg_ParseTuple(args, "OO:start", &component_object, &frequency_object)) return nullptr;
    std::shared_ptr<ostra::Component> component;
    std::vector<double> frequencies;
    if (!parse_run_arguments(component_object, frequency_object, component, frequencies))
        return nullptr;
    // Checked after the arguments but before start_mna runs, so a model with no ports never starts
    // any work.
    if (core->port_map.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "LumpedModel.start() requires a non-empty port_map.");
        return nullptr;
    }
    PyRef result(call_start_mna(self, component, frequencies, kwargs));
    if (!result) return nullptr;
    // Because the runner type has the GC flag, the allocated object is tracked at once; each field
    // is set below before it is returned.
    PyObject* runner = lumped_model_runner_type.tp_alloc(&lumped_model_runner_type, 0);
    if (!runner) return nullptr;
    auto* record = reinterpret_cast<LumpedModelRunnerObject*>(runner);
    // initialized() already confirmed by dynamic_cast that the core is a LumpedModel, so the
    // static cast shares ownership of that same core and keeps it alive as long as the runner.
    std::construct_at(&record->model,
                      std::static_pointer_cast<ostra::LumpedModel>(record_of(self)->core));
    std::construct_at(&record->component, component);
    record->result = result.release();
    // Null marks the stamp as not yet converted; runner_get_s_matrix fills it on first success.
    record->s_matrix = nullptr;
    return runner;
}

// Base implementation only raises; a Python subclass defines start_mna, and call_start_mna invokes
// it through self.
PyObject* lumped_model_start_mna(PyObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_NotImplementedError,
                    "Classes derived from LumpedModel must implement a 'start_mna' method.");
    return nullptr;
}

// Unlike start, this path does not check for an empty port map here; whatever the core s_matrix
// call does with one decides the outcome.
PyObject* lumped_model_s_matrix(PyObject* self, PyObject* args, PyObject* kwargs) {
    ostra::LumpedModel* core = initialized(self, "s_matrix");
    if (!core) return nullptr;
    static const char* keywords[] = {"component", "frequencies", "show_progress", "model_kwargs",
                                     nullptr};
    PyObject* component_object = nullptr;
    PyObject* frequency_object = nullptr;
    // The 'p' format turns any truthy object into 1 or 0; with the argument omitted progress stays
    // on, and omitted model_kwargs stay null.
    int show_progress = 1;
    PyObject* model_kwargs = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|pO:s_matrix", const_cast<char**>(keywords),
                                     &component_object, &frequency_object, &show_progress,
                                     &model_kwargs))
        return nullptr;
    std::shared_ptr<ostra::Component> component;
    std::vector<double> frequencies;
    if (!parse_run_arguments(component_object, frequency_object, component, frequencies))
        return nullptr;
    // A local shared pointer keeps the core alive for the whole call even if Python code run
    // inside it replaces the record's core.
    std::shared_ptr<ostra::Model> model = record_of(self)->core;
    ostra::ErrorHandler error;
    std::shared_ptr<ostra::SMatrix> result;
    if (!call_core([&] {
            result = model->s_matrix(component, frequencies, show_progress > 0, model_kwargs,
                                     error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    // A null result without a recorded error is an error here, whereas the runner's s_matrix
    // getter gives None in that case.
    if (!result) {
        PyErr_SetString(PyExc_RuntimeError, "The model did not produce an S matrix.");
        return nullptr;
    }
    return smatrix_to_python(result);
}

PyObject* lumped_model_update(PyObject* self, PyObject* args, PyObject* kwargs) {
    // update requires an initialised lumped core, then delegates the re-run to
    // update_python_model.
    if (!initialized(self, "update")) return nullptr;
    return update_python_model(record_of(self)->core, args, kwargs);
}

PyObject* lumped_model_get_port_map(PyObject* self, void*) {
    ostra::LumpedModel* core = initialized(self, "port_map");
    return core ? port_map_to_python(core->port_map) : nullptr;
}

// The new map is parsed into a local first, so a value that fails to parse leaves the current map
// untouched.
int lumped_model_set_port_map(PyObject* self, PyObject* value, void*) {
    ostra::LumpedModel* core = initialized(self, "port_map");
    if (!core) return -1;
    ostra::PortMap map;
    if (!parse_port_map(value, map)) return -1;
    core->port_map = std::move(map);
    return 0;
}

// Builds ClassName(key=repr, ..., port_map=repr) from the stored keywords in dict order, for
// example Resistor(r=50.0, port_map={...}); the class name comes from the instance's type, so
// subclasses print their own.
PyObject* lumped_model_repr(PyObject* self) {
    PyRef name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "__name__"));
    if (!name || !PyUnicode_Check(name.get())) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError, "Invalid lumped model class name.");
        return nullptr;
    }
    // initialized() is not used here, so a model whose __init__ never ran prints
    // ClassName(<uninitialized>) instead of raising.
    auto* core = dynamic_cast<ostra::LumpedModel*>(record_of(self)->core.get());
    auto* data = core ? dynamic_cast<PyParametricData*>(core->parametric_data.get()) : nullptr;
    if (!data || !data->kwargs()) return PyUnicode_FromFormat("%U(<uninitialized>)", name.get());
    PyRef kwargs = PyRef::borrow(data->kwargs());
    if (!PyDict_Check(kwargs.get())) {
        PyErr_SetString(PyExc_RuntimeError, "Invalid 'parametric_kwargs' in lumped model.");
        return nullptr;
    }
    PyRef parts(PyList_New(0));
    if (!parts) return nullptr;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(kwargs.get(), &position, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            PyErr_SetString(PyExc_RuntimeError, "Invalid 'parametric_kwargs' key in lumped model.");
            return nullptr;
        }
        // The key is held while the value's repr runs, since that repr is arbitrary Python code
        // that could drop the dict's reference.
        PyRef held_key = PyRef::borrow(key);
        PyRef text(PyObject_Repr(value));
        if (!text || !PyUnicode_Check(text.get())) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Invalid value repr.");
            return nullptr;
        }
        PyRef part(PyUnicode_FromFormat("%U=%U", held_key.get(), text.get()));
        if (!part || PyList_Append(parts.get(), part.get()) < 0) return nullptr;
    }
    // The port map comes last and only when non-empty; it is printed separately because __init__
    // removed it from the stored keywords.
    if (!core->port_map.empty()) {
        PyRef map(port_map_to_python(core->port_map));
        // A failed map conversion leaves text null, so the error set by port_map_to_python is
        // returned.
        PyRef text(map ? PyObject_Repr(map.get()) : nullptr);
        if (!text) return nullptr;
        PyRef part(PyUnicode_FromFormat("port_map=%U", text.get()));
        if (!part || PyList_Append(parts.get(), part.get()) < 0) return nullptr;
    }
    PyRef separator(PyUnicode_FromString(", "));
    if (!separator) return nullptr;
    PyRef joined(PyUnicode_Join(separator.get(), parts.get()));
    if (!joined) return nullptr;
    return PyUnicode_FromFormat("%U(%U)", name.get(), joined.get());
}

// Only == and != between LumpedModel instances are handled; other cases return NotImplemented so
// Python falls back to its default handling.
PyObject* lumped_model_richcompare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &lumped_model_type))
        Py_RETURN_NOTIMPLEMENTED;
    std::shared_ptr<ostra::Model> mine = record_of(self)->core;
    std::shared_ptr<ostra::Model> theirs = record_of(other)->core;
    // If either side has no core the models compare unequal, even when both are uninitialised or
    // are the same object.
    if (!mine || !theirs) return Py_NewRef(op == Py_EQ ? Py_False : Py_True);
    ostra::ErrorHandler error;
    bool equal = false;
    if (!call_core([&] { equal = mine->equals(theirs, error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    // For !=, the core result is inverted: equal with Py_NE gives False.
    return Py_NewRef((equal == (op == Py_EQ)) ? Py_True : Py_False);
}

// Each docstring starts with 'name(signature)\n--\n\n', the CPython convention from which
// __text_signature__ and inspect.signature are derived.
PyMethodDef lumped_model_methods[] = {
    {"__copy__", method_cast<lumped_model_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nShallow copy: a new model of the same class built from the stored "
     "keyword arguments, with the same port map."},
    {"__deepcopy__", method_cast<lumped_model_deepcopy>(), METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy: a new model of the same class built from "
     "a deep copy of the stored keyword arguments, with the same port map."},
    {"s_matrix", method_cast<lumped_model_s_matrix>(), METH_VARARGS | METH_KEYWORDS,
     "s_matrix($self, component, frequencies, show_progress=True, model_kwargs={})\n--\n\n"
     "Compute the scattering matrix of a component: the stamp of 'start_mna' solved with the "
     "ports of the port map.\n\n"
     "Args:\n"
     "    component (Component): Component the model describes.\n"
     "    frequencies (Sequence[float]): Frequencies in hertz.\n"
     "    show_progress (bool): Print the progress of the run.\n"
     "    model_kwargs (dict[str, object]): Keyword arguments passed to 'start_mna'.\n\n"
     "Returns:\n    SMatrix: The scattering matrix."},
    {"start_mna", method_cast<lumped_model_start_mna>(), METH_VARARGS | METH_KEYWORDS,
     "start_mna($self, component, frequencies, **kwargs)\n--\n\n"
     "Compute the MNA stamp of the model. Derived classes implement it and return an "
     "MNAMatrix, or a runner whose 'status' dict holds 'message' and 'progress' and whose "
     "'mna_matrix' attribute gives the MNAMatrix once the run succeeded. Stamps use the "
     "exp(-i\u03c9t) convention: a capacitor C between terminals a and b adds -j\u03c9C to "
     "(a, a) and (b, b) and j\u03c9C to (a, b) and (b, a); a resistor R adds 1/R and -1/R the "
     "same way. Terminal names starting with '_' are reserved for branch currents.\n\n"
     "Args:\n"
     "    component (Component): Component the model describes.\n"
     "    frequencies (ndarray): Frequencies in hertz.\n"
     "    **kwargs: Extra keyword arguments of the run.\n\n"
     "Returns:\n    MNAMatrix | object: The stamp, or a runner."},
    {"start", method_cast<lumped_model_start>(), METH_VARARGS | METH_KEYWORDS,
     "start($self, component, frequencies, **kwargs)\n--\n\n"
     "Start the computation: calls 'start_mna' and returns a runner whose 's_matrix' "
     "attribute converts the stamp with the port map.\n\n"
     "Args:\n"
     "    component (Component): Component the model describes.\n"
     "    frequencies (Sequence[float]): Frequencies in hertz.\n"
     "    **kwargs: Keyword arguments passed to 'start_mna'.\n\n"
     "Returns:\n    LumpedModelRunner: The runner."},
    {"update", method_cast<lumped_model_update>(), METH_VARARGS | METH_KEYWORDS,
     "update($self, *args, **kwargs)\n--\n\n"
     "Re-run '__init__' with the stored keyword arguments updated by the given ones; a "
     "'port_map' keyword replaces the port map.\n\n"
     "Args:\n"
     "    *args: Positional arguments of '__init__'.\n"
     "    **kwargs: Keyword arguments replacing stored ones.\n\n"
     "Returns:\n    This model."},
    {nullptr, nullptr, 0, nullptr},
};

// Read and write property; both directions raise the not-initialised RuntimeError on a model whose
// __init__ never ran.
PyGetSetDef lumped_model_getset[] = {
    {"port_map", lumped_model_get_port_map, lumped_model_set_port_map,
     "dict[str, tuple] | None: Ports of the model: port name to (signal_terminal, impedance) for "
     "a ground-referenced port or (signal_terminal, reference_terminal, impedance) for a "
     "differential one.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The example's start_mna returns a stamp over terminals 'a' and 'b', which port_map entries then
// name as signal or reference terminals.
const char lumped_model_doc[] =
    "LumpedModel(*, port_map=None, **kwargs)\n--\n\n"
    "Base class of electrical models described by a modified-nodal-analysis (MNA) stamp.\n\n"
    "Derived classes pass every parameter to 'super().__init__' as keyword arguments and "
    "implement 'start_mna'.\n\n"
    "Args:\n"
    "    port_map (dict[str, tuple] | None): Port name to (signal_terminal, impedance) or "
    "(signal_terminal, reference_terminal, impedance).\n\n"
    "Example:\n"
    "    >>> class Resistor(LumpedModel):\n"
    "    ...     def __init__(self, r=50.0, port_map=None):\n"
    "    ...         super().__init__(r=r, port_map=port_map)\n"
    "    ...         self.r = r\n"
    "    ...     def start_mna(self, component, frequencies, **kwargs):\n"
    "    ...         g = [1 / self.r] * len(frequencies)\n"
    "    ...         m = [-1 / self.r] * len(frequencies)\n"
    "    ...         return MNAMatrix(frequencies, {('a', 'a'): g, ('b', 'b'): g,\n"
    "    ...                                        ('a', 'b'): m, ('b', 'a'): m})";

}  // namespace

// Converts with a port map parsed from the argument rather than a model's, and copies no component
// ports into the result; a null result raises instead of giving None.
PyObject* mna_to_s_function(PyObject*, PyObject* args) {
    PyObject* mna_object = nullptr;
    PyObject* port_map_object = nullptr;
    if (!PyArg_ParseTuple(args, "OO:_mna_to_s", &mna_object, &port_map_object)) return nullptr;
    std::shared_ptr<ostra::MNAMatrix> mna = mna_matrix_from_python(mna_object);
    if (!mna) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "Argument 'mna' must be an 'MNAMatrix' instance.");
        return nullptr;
    }
    ostra::PortMap map;
    if (!parse_port_map(port_map_object, map)) return nullptr;
    ostra::ErrorHandler error;
    std::shared_ptr<ostra::SMatrix> result;
    if (!call_core([&] { result = ostra::mna_to_s(mna, map, error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    if (!result) {
        PyErr_SetString(PyExc_RuntimeError, "Failed to convert the MNA matrix to an S matrix.");
        return nullptr;
    }
    return smatrix_to_python(result);
}

const char mna_to_s_doc[] =
    "_mna_to_s(mna, port_map)\n--\n\n"
    "Internal use: the scattering matrix of an assembled MNA matrix through a port map.";

// tp_dealloc and tp_new are null, so both are inherited from model_type; the instance size equals
// ModelObject, so this type adds no per-instance fields and keeps its state in the shared core.
PyTypeObject lumped_model_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.LumpedModel",                     /* tp_name */
    sizeof(ModelObject),                        /* tp_basicsize */
    0,                                          /* tp_itemsize */
    nullptr,                                    /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    guarded<lumped_model_repr>,                          /* tp_repr */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    nullptr,                                    /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    nullptr,                                    /* tp_call */
    nullptr,                                    /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,   /* tp_flags */
    lumped_model_doc,                           /* tp_doc */
    nullptr,                                    /* tp_traverse */
    nullptr,                                    /* tp_clear */
    guarded<lumped_model_richcompare>,                   /* tp_richcompare */
    0,                                          /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    lumped_model_methods,                       /* tp_methods */
    nullptr,                                    /* tp_members */
    lumped_model_getset,                        /* tp_getset */
    &model_type,                                /* tp_base */
    nullptr,                                    /* tp_dict */
    nullptr,                                    /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    0,                                          /* tp_dictoffset */
    guarded<lumped_model_init>,                          /* tp_init */
    nullptr,                                    /* tp_alloc */
    nullptr,                                    /* tp_new */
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

// No tp_init or methods are defined; runners come from LumpedModel.start, which allocates through
// tp_alloc and fills every field itself.
PyTypeObject lumped_model_runner_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.LumpedModelRunner",               /* tp_name */
    sizeof(LumpedModelRunnerObject),            /* tp_basicsize */
    0,                                          /* tp_itemsize */
    runner_dealloc,                             /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    nullptr,                                    /* tp_repr */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    nullptr,                                    /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    nullptr,                                    /* tp_call */
    nullptr,                                    /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,    /* tp_flags */
    "LumpedModel computation runner",           /* tp_doc */
    runner_traverse,                            /* tp_traverse */
    runner_clear,                               /* tp_clear */
    nullptr,                                    /* tp_richcompare */
    0,                                          /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    nullptr,                                    /* tp_methods */
    nullptr,                                    /* tp_members */
    runner_getset,                              /* tp_getset */
    nullptr,                                    /* tp_base */
    nullptr,                                    /* tp_dict */
    nullptr,                                    /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    0,                                          /* tp_dictoffset */
    nullptr,                                    /* tp_init */
    nullptr,                                    /* tp_alloc */
    nullptr,                                    /* tp_new */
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
