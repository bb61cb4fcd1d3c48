// The Python type `Model`: the base class of Python-defined circuit models. A subclass passes
// its constructor parameters to `Model.__init__` as keywords, which records them as the model's
// parametric data so that copies, updates and stored files can rebuild the model by calling the
// class again.

#include <chrono>
#include <thread>

#include "circuit/time_stepper.hpp"
#include "python/method_cast.hpp"
#include "python/module_state.hpp"
#include "python/object_lookup.hpp"
#include "python/parametric_attributes.hpp"
#include "python/py_model.hpp"
#include "python/py_ref.hpp"
#include "python/python_memo.hpp"
#include "python/status.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

const char* const uninitialized_in =
    "Model instance is not initialized in '%s'. Ensure derived __init__ calls "
    "super().__init__(...).";

// A plain pointer cast with no type check. It relies on each function here being installed on
// `model_type` or its subclasses, whose instances are laid out as a `ModelObject` (`tp_basicsize`
// is `sizeof(ModelObject)`).
ModelObject* record_of(PyObject* self) { return reinterpret_cast<ModelObject*>(self); }

// The core model, or null with the not-initialised RuntimeError naming `member`.
ostra::Model* initialized(PyObject* self, const char* member) {
    ostra::Model* core = record_of(self)->core.get();
    // `core` stays empty until `Model.__init__` runs. The exception is set here, so the caller
    // only has to return its own error value.
    if (!core) PyErr_Format(PyExc_RuntimeError, uninitialized_in, member);
    return core;
}

// The model's parametric data slot; null with RuntimeError for an uninitialised instance.
std::shared_ptr<ostra::ParametricData>* parametric_slot(PyObject* self) {
    ostra::Model* core = record_of(self)->core.get();
    if (!core) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Model instance is not initialized. Ensure derived __init__ calls "
                        "super().__init__(...).");
        return nullptr;
    }
    // Returns the address of the core model's shared pointer rather than the data it points to.
    // This lets the attribute setters below replace the whole parametric data object, not only
    // edit it.
    return &core->parametric_data;
}

PyParametricData* stored_arguments(ostra::Model& core) {
    // Copying needs the stored keyword dict. Data of another parametric kind, a missing dict or a
    // non-dict value all end in the same RuntimeError. The returned pointer is valid only while
    // the core model keeps this data.
    auto* data = dynamic_cast<PyParametricData*>(core.parametric_data.get());
    if (!data || !data->kwargs() || !PyDict_Check(data->kwargs())) {
        PyErr_SetString(PyExc_RuntimeError, "Missing parametric data in model.");
        return nullptr;
    }
    return data;
}

// ------------------------------------------------------------------ lifecycle

void model_object_dealloc(PyObject* self) {
    // Untracked first, so a collection cannot traverse this object while its core model is torn
    // down below.
    PyObject_GC_UnTrack(self);
    ModelObject* record = record_of(self);
    if (record->core) {
        // The object is going: its core model must not release it again.
        if (owner_of(*record->core) == self) set_owner(*record->core, nullptr);
        // Drops the core model's time stepper now, before the record is freed, even if other
        // holders keep the core model itself alive.
        record->core->time_stepper.reset();
    }
    // `tp_free` releases the record's memory raw, so the shared pointer's destructor must run
    // explicitly first. This is where this object gives up its share of the core model.
    std::destroy_at(&record->core);
    // Freed through the instance's own type. For `model_type` that is `PyObject_GC_Del`, which
    // pairs with the `Py_TPFLAGS_HAVE_GC` flag.
    Py_TYPE(self)->tp_free(self);
}

// The core model holds its Python object; while this object is the core model's only holder,
// that link and the Python values of the parametric data are this object's references.
int model_object_traverse(PyObject* self, visitproc visit, void* arg) {
    const std::shared_ptr<ostra::Model>& core = record_of(self)->core;
    // When another C++ holder shares the core model, its links are not this object's alone. None
    // are reported then, and the collector treats them as external references.
    if (!core || core.use_count() != 1) return 0;
    // `Py_VISIT` skips a null pointer, so a core model without a Python owner needs no check here.
    Py_VISIT(owner_of(*core));
    // Only the Python form of parametric data holds Python objects; other kinds have nothing to
    // visit.
    if (auto* data = dynamic_cast<PyParametricData*>(core->parametric_data.get())) {
        Py_VISIT(data->function());
        Py_VISIT(data->kwargs());
        Py_VISIT(data->random_variables());
    }
    return 0;
}

int model_object_clear(PyObject* self) {
    std::shared_ptr<ostra::Model>& core = record_of(self)->core;
    // Mirrors the traverse rule: the cycle is broken only when this object is the core model's
    // sole holder, the only case in which traverse reported its links.
    if (core && core.use_count() == 1) {
        // Moving out first empties `core` before the model is destroyed. Any Python code run
        // during that destruction then finds this instance uninitialised rather than half
        // destroyed.
        std::shared_ptr<ostra::Model> released = std::move(core);
        released.reset();  // releases this object's reference held by the core model
    }
    return 0;
}

int model_object_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // `rebuild` calls the class with keywords only, so positional arguments could not be replayed
    // and are refused.
    if (args && PyTuple_GET_SIZE(args) > 0) {
        PyErr_SetString(PyExc_RuntimeError,
                        "'Model.__init__()' takes no positional arguments. Use keyword arguments "
                        "only in 'super().__init__(...)'.");
        return -1;
    }
    ModelObject* record = record_of(self);
    // A second call to __init__ keeps the existing core model, its owner link and its time
    // stepper, and only replaces the stored keywords below.
    if (!record->core) record->core = std::make_shared<PyModel>(self);
    PyParametricData& data = ensure_python_parametric_data(record->core->parametric_data);
    // A function that is already set is kept; otherwise the name "__init__" is recorded as the
    // default parametric function.
    if (!data.function()) {
        PyRef name(PyUnicode_FromString("__init__"));
        if (!name) return -1;
        data.set_function(name.get());
    }
    // The keyword dict itself is stored, with no copy made here. Without keywords an empty dict is
    // stored, so `stored_arguments` finds a dict after a successful __init__.
    PyRef stored(kwargs ? Py_NewRef(kwargs) : PyDict_New());
    if (!stored) return -1;
    data.set_kwargs(stored.get());
    return 0;
}

// ------------------------------------------------------------------ methods

// A new instance of the model's class built from the keyword dict, with a copy of the model's
// own time stepper (deep through `memo` when given).
PyObject* rebuild(PyObject* self, ostra::Model& core, PyObject* kwargs, PyObject* memo) {
    // Calls `type(self)(**kwargs)` with an empty argument tuple, so the subclass's own constructor
    // runs. For example, a subclass instance built as `Ring(radius=5)` is rebuilt as
    // `Ring(radius=5)`, which again passes its keywords to `Model.__init__`.
    PyRef args(PyTuple_New(0));
    if (!args) return nullptr;
    PyRef copy(PyObject_Call(reinterpret_cast<PyObject*>(Py_TYPE(self)), args.get(), kwargs));
    if (!copy) return nullptr;
    // If copying the time stepper fails, `copy` releases the new instance as it goes out of scope,
    // and null is returned.
    if (!copy_time_stepper_into(core.time_stepper, copy.get(), memo)) return nullptr;
    return copy.release();
}

// Shallow copy: the stored dict is handed to the class call as keywords. The new model gets its
// own keyword entries but shares their values with this one.
PyObject* model_object_copy(PyObject* self, PyObject*) {
    ostra::Model* core = initialized(self, "__copy__");
    if (!core) return nullptr;
    PyParametricData* data = stored_arguments(*core);
    if (!data) return nullptr;
    // Holds its own reference while the constructor runs arbitrary Python code, which could
    // otherwise drop the model's last reference to the dict.
    PyRef kwargs = PyRef::borrow(data->kwargs());
    return rebuild(self, *core, kwargs.get(), nullptr);
}

PyObject* model_object_deepcopy(PyObject* self, PyObject* args, PyObject* kwargs) {
    ostra::Model* core = initialized(self, "__deepcopy__");
    if (!core) return nullptr;
    PyRef memo(parse_deepcopy_arguments(args, kwargs));
    if (!memo) return nullptr;
    PyParametricData* data = stored_arguments(*core);
    if (!data) return nullptr;
    // The same memo serves the keyword dict here and the time stepper in `rebuild`. An object
    // reachable from both is therefore deep-copied once and shared in the copy.
    PyRef copied(call_python_deepcopy(data->kwargs(), memo.get()));
    if (!copied) return nullptr;
    // A `__deepcopy__` hook or a memo entry can yield a non-dict, so the type is checked before
    // the value is used as keywords.
    if (!PyDict_Check(copied.get())) {
        PyErr_SetString(PyExc_RuntimeError, "Missing parametric data in model.");
        return nullptr;
    }
    return rebuild(self, *core, copied.get(), memo.get());
}

// The base model's results do not depend on placement. Every argument is ignored, and the same
// instance is returned with a new reference.
PyObject* model_object_transform(PyObject* self, PyObject*, PyObject*) { return Py_NewRef(self); }

PyObject* model_object_estimate_cost(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The caller's keywords are reused with `cost_estimation=True` added, which overrides any
    // value the caller passed under that name.
    PyRef call_kwargs(kwargs ? Py_NewRef(kwargs) : PyDict_New());
    if (!call_kwargs || PyDict_SetItemString(call_kwargs.get(), "cost_estimation", Py_True) < 0)
        return nullptr;
    PyRef start(PyObject_GetAttrString(self, "start"));
    if (!start) return nullptr;
    PyRef result(PyObject_Call(start.get(), args, call_kwargs.get()));
    if (!result) return nullptr;
    // Polls every 300 ms while the status reads "running", releasing the GIL during the sleep so
    // Python threads doing the run can progress.
    while (true) {
        std::string message;
        PyObject* tasks_value = nullptr;
        if (!read_model_status(result.get(), &message, nullptr, &tasks_value)) return nullptr;
        // `tasks` adopts `tasks_value`, so it is released on every path out of the loop body.
        PyRef tasks(tasks_value);
        if (message == "running") {
            Py_BEGIN_ALLOW_THREADS;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Py_END_ALLOW_THREADS;
            continue;
        }
        if (message == "error") {
            // `read_model_status` may already have raised with details; the generic run error is
            // raised only when no error is pending.
            if (!PyErr_Occurred()) raise_model_run_error("Model run resulted in error", result.get());
            return nullptr;
        }
        if (message != "success") {
            PyErr_Format(PyExc_RuntimeError,
                         "Model status 'message' must be one of 'success', 'error', or 'running' "
                         "(found '%s').",
                         message.c_str());
            return nullptr;
        }
        // Sums `estimated_cost` over the task dicts, skipping tasks that are not dicts or lack the
        // key. For example, tasks {"a": {"estimated_cost": 1.5}, "b": {"estimated_cost": 2}, "c":
        // 7} give 3.5, and a missing or non-dict tasks value gives 0.0.
        double cost = 0.0;
        if (tasks && PyDict_Check(tasks.get())) {
            PyObject* key = nullptr;
            PyObject* task = nullptr;
            Py_ssize_t position = 0;
            while (PyDict_Next(tasks.get(), &position, &key, &task)) {
                if (!PyDict_Check(task)) continue;
                // Borrowed reference; a failed lookup is not reported and simply counts as a
                // missing key.
                PyObject* estimate = PyDict_GetItemString(task, "estimated_cost");
                if (!estimate) continue;
                double value = PyFloat_AsDouble(estimate);
                // -1.0 is also a valid estimate, so only -1.0 with a pending error means the value
                // could not be converted.
                if (value == -1.0 && PyErr_Occurred()) return nullptr;
                cost += value;
            }
        }
        return PyFloat_FromDouble(cost);
    }
}

// `estimate_cost` and model runs look up `start` by attribute, so reaching this body means the
// subclass defines no `start` of its own.
PyObject* model_object_start(PyObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_NotImplementedError,
                    "Classes derived from Model must implement a 'start' method.");
    return nullptr;
}

// Reached only when a subclass lacks its own `autograd_smatrix`; it always raises
// NotImplementedError.
PyObject* model_object_autograd_smatrix(PyObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_NotImplementedError,
                    "Classes derived from Model must implement an 'autograd_smatrix' method for "
                    "autograd.");
    return nullptr;
}

PyObject* model_object_update(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Checked here so the error names 'update'. The shared pointer itself is passed on, not the
    // raw model.
    if (!initialized(self, "update")) return nullptr;
    return update_python_model(record_of(self)->core, args, kwargs);
}

// ------------------------------------------------------------------ text forms and comparison

PyObject* model_object_str(PyObject* self) {
    // `str()` gives only the class name, for example "Ring", without the stored keywords.
    return PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "__name__");
}

// Builds `Name(key=repr(value), ...)` from the stored keywords in dict order, for example
// `Ring(radius=5, name='r1')`. An instance without stored keywords shows as
// `Ring(<uninitialized>)` instead of raising.
PyObject* model_object_repr(PyObject* self) {
    PyRef name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "__name__"));
    if (!name || !PyUnicode_Check(name.get())) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Invalid model class name.");
        return nullptr;
    }
    ostra::Model* core = record_of(self)->core.get();
    auto* data = core ? dynamic_cast<PyParametricData*>(core->parametric_data.get()) : nullptr;
    if (!data || !data->kwargs()) return PyUnicode_FromFormat("%U(<uninitialized>)", name.get());
    PyRef kwargs = PyRef::borrow(data->kwargs());
    if (!PyDict_Check(kwargs.get())) {
        PyErr_SetString(PyExc_RuntimeError, "Invalid 'parametric_kwargs' in model.");
        return nullptr;
    }
    PyRef parts(PyList_New(0));
    if (!parts) return nullptr;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(kwargs.get(), &position, &key, &value)) {
        // Keys must be strings to appear as `key=`; any other key type fails the whole repr.
        if (!PyUnicode_Check(key)) {
            PyErr_SetString(PyExc_RuntimeError, "Invalid 'parametric_kwargs' key in model.");
            return nullptr;
        }
        // Both are borrowed from the dict. Owning them keeps them alive while `PyObject_Repr` runs
        // Python code that might change the dict.
        PyRef held_key = PyRef::borrow(key);
        PyRef held_value = PyRef::borrow(value);
        PyRef text(PyObject_Repr(held_value.get()));
        if (!text || !PyUnicode_Check(text.get())) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Invalid value repr.");
            return nullptr;
        }
        PyRef part(PyUnicode_FromFormat("%U=%U", held_key.get(), text.get()));
        if (!part || PyList_Append(parts.get(), part.get()) < 0) return nullptr;
    }
    PyRef separator(PyUnicode_FromString(", "));
    if (!separator) return nullptr;
    PyRef joined(PyUnicode_Join(separator.get(), parts.get()));
    if (!joined) return nullptr;
    return PyUnicode_FromFormat("%U(%U)", name.get(), joined.get());
}

PyObject* model_object_richcompare(PyObject* self, PyObject* other, int op) {
    // Only == and != are supported; ordering operators return NotImplemented, so Python raises its
    // own TypeError.
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    std::shared_ptr<ostra::Model> mine = record_of(self)->core;
    // An uninitialised instance is unequal to everything, itself included.
    if (!mine) return Py_NewRef(op == Py_EQ ? Py_False : Py_True);
    std::shared_ptr<ostra::Model> theirs = model_from_python(other);
    // A non-model operand gives NotImplemented, letting Python try the other operand and then fall
    // back to identity.
    if (!theirs) Py_RETURN_NOTIMPLEMENTED;
    ostra::ErrorHandler error;
    bool equal = false;
    // If `call_core` returns false, the comparison ends with no value. Problems the core model
    // records in `error` are turned into a Python exception on the next line.
    if (!call_core([&] { equal = mine->equals(theirs, error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return Py_NewRef((equal == (op == Py_EQ)) ? Py_True : Py_False);
}

// ------------------------------------------------------------------ attributes

PyObject* model_get_properties(PyObject* self, void*) {
    ostra::Model* core = initialized(self, "properties");
    return core ? base_get_properties(*core) : nullptr;
}

int model_set_properties(PyObject* self, PyObject* value, void*) {
    // A null value means `del model.properties`, which is refused; the same holds for `_id` below.
    if (!value) return raise_cannot_delete("properties");
    ostra::Model* core = initialized(self, "properties");
    return core ? base_set_properties(*core, value) : -1;
}

PyObject* model_get_id(PyObject* self, void*) {
    ostra::Model* core = initialized(self, "_id");
    return core ? base_get_id(*core) : nullptr;
}

int model_set_id(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("_id");
    ostra::Model* core = initialized(self, "_id");
    return core ? base_set_id(*core, value) : -1;
}

PyObject* model_get_parametric_function(PyObject* self, void*) {
    // The three parametric attributes go through the slot, so their setters may replace the data
    // object. An uninitialised instance raises instead.
    auto* slot = parametric_slot(self);
    return slot ? get_parametric_function(*slot) : nullptr;
}

int model_set_parametric_function(PyObject* self, PyObject* value, void*) {
    auto* slot = parametric_slot(self);
    return slot ? set_parametric_function(*slot, value) : -1;
}

PyObject* model_get_parametric_kwargs(PyObject* self, void*) {
    auto* slot = parametric_slot(self);
    return slot ? get_parametric_kwargs(*slot) : nullptr;
}

int model_set_parametric_kwargs(PyObject* self, PyObject* value, void*) {
    auto* slot = parametric_slot(self);
    return slot ? set_parametric_kwargs(*slot, value) : -1;
}

PyObject* model_get_random_variables(PyObject* self, void*) {
    auto* slot = parametric_slot(self);
    return slot ? get_random_variables(*slot) : nullptr;
}

int model_set_random_variables(PyObject* self, PyObject* value, void*) {
    auto* slot = parametric_slot(self);
    return slot ? set_random_variables(*slot, value) : -1;
}

// ------------------------------------------------------------------ documentation and tables

PyMethodDef model_object_methods[] = {
    {"__copy__", method_cast<model_object_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nShallow copy: a new model of the same class built from the stored "
     "keyword arguments."},
    {"__deepcopy__", method_cast<model_object_deepcopy>(), METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy: a new model of the same class built from a "
     "deep copy of the stored keyword arguments."},
    {"transform", method_cast<model_object_transform>(), METH_VARARGS | METH_KEYWORDS,
     "transform($self, translation=(0, 0), rotation=0, scaling=1, x_reflection=False)\n--\n\n"
     "Transform the model; the base model is left unchanged.\n\n"
     "Derived classes whose results depend on placement override it.\n\n"
     "Args:\n"
     "    translation (Sequence[float, float]): Translation vector.\n"
     "    rotation (float): Rotation angle (degrees).\n"
     "    scaling (float): Magnification factor.\n"
     "    x_reflection (bool): Mirror across the x axis.\n\n"
     "Returns:\n"
     "    This model."},
    {"estimate_cost", method_cast<model_object_estimate_cost>(), METH_VARARGS | METH_KEYWORDS,
     "estimate_cost($self, *args, **kwargs)\n--\n\n"
     "Estimated cost of a run: calls 'start' with 'cost_estimation=True' and sums the "
     "'estimated_cost' entries of the finished status's tasks.\n\n"
     "Args:\n"
     "    *args: Positional arguments of 'start' (component and frequencies).\n"
     "    **kwargs: Keyword arguments of 'start'.\n\n"
     "Returns:\n"
     "    Cost as a float."},
    {"start", method_cast<model_object_start>(), METH_VARARGS | METH_KEYWORDS,
     "start($self, component, frequencies, **kwargs)\n--\n\n"
     "Start computing the scattering matrix of a component. Derived classes implement it and "
     "return either the result or a runner whose 'status' dict holds 'message' and 'progress'; "
     "they should copy whatever they still need after returning a runner.\n\n"
     "Args:\n"
     "    component (Component): The component whose scattering matrix is computed.\n"
     "    frequencies (Sequence[float]): Frequencies (Hz).\n"
     "    **kwargs: Options of the derived class, such as 'cost_estimation'.\n\n"
     "Returns:\n"
     "    SMatrix, or a runner whose 'status' dict is polled until the run has finished."},
    {"autograd_smatrix", method_cast<model_object_autograd_smatrix>(), METH_VARARGS | METH_KEYWORDS,
     "autograd_smatrix($self, *, component, traced_params, frequencies, component_for_params, "
     "param_names, show_progress=True, model_kwargs=None)\n--\n\n"
     "Differentiable scattering matrix; derived classes implement it.\n\n"
     "Args:\n"
     "    component (Component): The component whose scattering matrix is computed.\n"
     "    traced_params: Parameter values traced by the automatic differentiation.\n"
     "    frequencies (Sequence[float]): Frequencies (Hz).\n"
     "    component_for_params: Callable that builds the component from the parameter values.\n"
     "    param_names (Sequence[str]): Names of the traced parameters.\n"
     "    show_progress (bool): Report progress while computing.\n"
     "    model_kwargs (dict | None): Keyword arguments passed on to the model.\n\n"
     "Returns:\n"
     "    The scattering matrix as traced arrays."},
    {"update", method_cast<model_object_update>(), METH_VARARGS | METH_KEYWORDS,
     "update($self, *args, **kwargs)\n--\n\n"
     "Re-run the model's parametric function with its stored keyword arguments updated by the "
     "given ones.\n\n"
     "Args:\n"
     "    *args: Positional arguments passed to the parametric function.\n"
     "    **kwargs: Keyword arguments that update the stored ones before the function runs.\n\n"
     "Returns:\n"
     "    This model."},
    {nullptr, nullptr, 0, nullptr},
};

// Every getter and setter here checks initialisation first. Reading or writing any of these
// attributes on a model whose __init__ skipped super().__init__ therefore raises RuntimeError.
PyGetSetDef model_object_getset[] = {
    {"properties", model_get_properties, model_set_properties, properties_attribute_doc,
     nullptr},
    {"_id", model_get_id, model_set_id, id_attribute_doc, nullptr},
    {"parametric_function", model_get_parametric_function, model_set_parametric_function,
     "str: Function used to update the model.", nullptr},
    {"parametric_kwargs", model_get_parametric_kwargs, model_set_parametric_kwargs,
     "dict[str, object]: Keyword arguments used to update the model.", nullptr},
    {"random_variables", model_get_random_variables, model_set_random_variables,
     "list[RandomVariable]: Random variables associated to the model's parameters.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char model_object_doc[] =
    "Model(**kwargs)\n--\n\n"
    "Abstract base class of circuit models.\n\n"
    "Derived classes implement 'start' and pass every constructor parameter to "
    "'super().__init__' as keyword arguments; registering the class with "
    "'register_model_class' lets stored files rebuild it.\n\n"
    "Args:\n"
    "    **kwargs: The constructor parameters of the derived class, stored so that copies,\n"
    "      updates and stored files can build the model again.";

}  // namespace

PyObject* register_model_class_function(PyObject*, PyObject* args) {
    // Classes are checked and registered one at a time, so a bad argument leaves the earlier ones
    // registered. For example, `register_model_class(A, int)` registers A, then raises TypeError
    // for argument 1.
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i) {
        PyObject* model_class = PyTuple_GET_ITEM(args, i);
        int subclass = PyObject_IsSubclass(model_class, reinterpret_cast<PyObject*>(&model_type));
        if (subclass < 0) return nullptr;
        if (subclass == 0) {
            PyErr_Format(PyExc_TypeError, "Argument %zd is not a subclass of 'Model'.", i);
            return nullptr;
        }
        PyRef name(PyObject_GetAttrString(model_class, "__name__"));
        // The registry is keyed by `__name__`, so registering a second class with the same name
        // replaces the first.
        if (!name || PyDict_SetItem(model_registry, name.get(), model_class) < 0) return nullptr;
    }
    Py_RETURN_NONE;
}

const char register_model_class_doc[] =
    "register_model_class(*model_classes)\n--\n\n"
    "Register classes derived from Model so that stored models can be rebuilt.\n\n"
    "Args:\n    *model_classes: Classes derived from Model.";

// The type can be subclassed (`Py_TPFLAGS_BASETYPE`), and the cycle collector tracks it through
// the traverse and clear functions above. The core model is created by `tp_init`, not by `tp_new`.
PyTypeObject model_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.Model",                           /* tp_name */
    sizeof(ModelObject),                        /* tp_basicsize */
    0,                                          /* tp_itemsize */
    model_object_dealloc,                       /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    guarded<model_object_repr>,                          /* tp_repr */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    nullptr,                                    /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    nullptr,                                    /* tp_call */
    guarded<model_object_str>,                           /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, /* tp_flags */
    model_object_doc,                           /* tp_doc */
    model_object_traverse,                      /* tp_traverse */
    model_object_clear,                         /* tp_clear */
    guarded<model_object_richcompare>,                   /* tp_richcompare */
    0,                                          /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    model_object_methods,                       /* tp_methods */
    nullptr,                                    /* tp_members */
    model_object_getset,                        /* tp_getset */
    nullptr,                                    /* tp_base */
    nullptr,                                    /* tp_dict */
    nullptr,                                    /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    0,                                          /* tp_dictoffset */
    guarded<model_object_init>,                          /* tp_init */
    nullptr,                                    /* tp_alloc */
    PyType_GenericNew,                          /* tp_new */
    PyObject_GC_Del,                            /* tp_free */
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
