// The Python type `TimeStepper`, its core bridge, its registry, and the time-stepper members
// of models and components.

#include "python/time_stepper_object.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>
#include <ostream>

#include "component/component.hpp"
#include "core/codec/object_bytes.hpp"
#include "core/codec/records.hpp"
#include "core/config_data.hpp"
#include "python/component_object.hpp"
#include "python/method_cast.hpp"
#include "python/model_runs.hpp"
#include "python/module_state.hpp"
#include "python/object_lookup.hpp"
#include "python/parametric_attributes.hpp"
#include "python/py_model.hpp"
#include "python/py_native.hpp"
#include "python/py_ref.hpp"
#include "python/python_memo.hpp"
#include "python/status.hpp"
#include "python/time_series_object.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

// Messages and flag handed to wait_for_run when setup_state returns a runner object instead of
// None; PyTimeStepper::setup is the only user in this file.
const RunTexts setup_run_texts = {
    "Model status must be a dictionary.",
    "Model status dictionary must contain keys 'message' and 'progress'.",
    "Model status 'progress' must be a number in the range 0-100.",
    "Model status 'message' must be one of 'success', 'error', or 'running'.",
    "Time stepper status 'message' must be one of 'success', 'error', or 'running' (found '%s').",
    "Time stepper setup resulted in error",
    true,
};

TimeStepperObject* record_of(PyObject* self) { return reinterpret_cast<TimeStepperObject*>(self); }

// Returns null with a RuntimeError while the record has no core. Only time_stepper_init creates
// the core, so a derived __init__ that skips super().__init__ leaves it empty. Dealloc and
// tp_clear can also empty it.
PyTimeStepper* stepper_of(PyObject* self) {
    PyTimeStepper* core = record_of(self)->core.get();
    if (!core) {
        PyErr_SetString(PyExc_RuntimeError,
                        "TimeStepper instance is not initialized. Ensure derived __init__ calls "
                        "super().__init__(...).");
    }
    return core;
}

// Update, copy and deepcopy all rebuild from the stored keyword arguments, so they require Python
// parametric data with a dict of kwargs. Anything else becomes a RuntimeError and a null return.
PyParametricData* stored_arguments(PyTimeStepper& core) {
    auto* data = python_parametric_data(core.parametric_data);
    if (!data || !data->kwargs() || !PyDict_Check(data->kwargs())) {
        PyErr_SetString(PyExc_RuntimeError, "Missing parametric data in time stepper.");
        return nullptr;
    }
    return data;
}

}  // namespace

// The core keeps a strong reference to its Python object, so a core held only from C++ still keeps
// the object alive. A null object is allowed and gives an ownerless core, as
// make_time_stepper_prototype does.
PyTimeStepper::PyTimeStepper(PyObject* object) {
    Py_XINCREF(object);
    owner = reinterpret_cast<struct _object*>(object);
}

// The owner link is cleared before the reference is dropped, so code that runs during the decref
// finds no owner. While the interpreter is finalizing, the reference is left alone rather than
// touching the Python API.
PyTimeStepper::~PyTimeStepper() {
    PyObject* object = owner_of(*this);
    owner = nullptr;
    if (!interpreter_finalizing) Py_XDECREF(object);
}

// Copies go through the Python __copy__ or __deepcopy__, so a derived class's override is used.
// The result must be a TimeStepper whose core is set. Its parametric data and properties are then
// overwritten from this stepper.
std::shared_ptr<ostra::TimeStepper> PyTimeStepper::copy(bool deep, ostra::DeepCopyMemo& memo) {
    PyObject* object = owner_of(*this);
    if (!object) {
        PyErr_SetString(PyExc_RuntimeError, "Missing time stepper class.");
        return nullptr;
    }
    PythonMemoScope scope(memo, deep);
    // A deep copy needs the Python memo dict that the scope keeps alongside the core memo; a null
    // dict means the error is already set.
    if (deep && !scope.dict()) return nullptr;
    const char* method = deep ? "__deepcopy__" : "__copy__";
    PyRef result(deep ? PyObject_CallMethod(object, method, "O", scope.dict())
                      : PyObject_CallMethod(object, method, nullptr));
    if (!result) return nullptr;
    if (!PyObject_TypeCheck(result.get(), &time_stepper_type) || !record_of(result.get())->core) {
        PyErr_Format(PyExc_TypeError,
                     "Method '%s' from time-stepper did not return a 'TimeStepper' subclass.",
                     method);
        return nullptr;
    }
    std::shared_ptr<PyTimeStepper> copy = record_of(result.get())->core;
    // Replaces the data the copy's __init__ stored, so that the function name and random variables
    // carry over and not only the keyword arguments. A null result with no Python error still
    // reports a failure.
    if (parametric_data) {
        copy->parametric_data = parametric_data->copy(deep, memo);
        if (!copy->parametric_data) {
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_RuntimeError, "Error copying time stepper parametric data.");
            return nullptr;
        }
    }
    copy->copy_properties(*this);
    return copy;
}

// Calls setup_state(**arguments) and, if it returns a runner, polls it until it finishes. It then
// records the component, time step and carrier on the Python object. Without an owner on either
// side it fails with "Undefined component".
bool PyTimeStepper::setup(const std::shared_ptr<ostra::Component>& component, bool show_progress,
                          PyObject* kwargs, double time_step, double carrier_frequency) {
    PyObject* object = owner_of(*this);
    PyObject* component_object = component ? owner_of(*component) : nullptr;
    if (!object || !component_object) {
        PyErr_SetString(PyExc_RuntimeError, "Undefined component.");
        return false;
    }
    // The four standard keys are always present, so setup_state can take them by name.
    // show_progress is passed as a Python bool, not an int.
    PyRef arguments(Py_BuildValue("{sOsdsdsO}", "component", component_object, "time_step",
                                  time_step, "carrier_frequency", carrier_frequency,
                                  "show_progress", show_progress ? Py_True : Py_False));
    if (!arguments) return false;
    if (kwargs) {
        if (!PyDict_Check(kwargs)) {
            PyErr_SetString(PyExc_TypeError, "'kwargs' must be a dictionary.");
            return false;
        }
        // A merge with override 0 keeps existing keys, so the explicit arguments win. For example,
        // kwargs {"time_step": 1.0, "gain": 2} only adds "gain".
        if (PyDict_Merge(arguments.get(), kwargs, 0) < 0) return false;
    }
    PyRef setup_state(PyObject_GetAttrString(object, "setup_state"));
    if (!setup_state) return false;
    // PyObject_Call requires a tuple of positional arguments even when only keywords are passed.
    PyRef empty(PyTuple_New(0));
    if (!empty) return false;
    PyRef result(PyObject_Call(setup_state.get(), empty.get(), arguments.get()));
    if (!result) return false;
    // None means setup_state finished synchronously. Any other value is a runner whose status is
    // polled with the setup texts and spinner.
    if (result.get() != Py_None &&
        !wait_for_run(result.get(), show_progress, setup_run_texts, model_run_hooks.result_type,
                      spinner_slash_first))
        return false;
    PyRef step(PyFloat_FromDouble(time_step));
    PyRef carrier(PyFloat_FromDouble(carrier_frequency));
    // The && chain stops at the first failing set, and attributes already set stay set. The values
    // are stored only after setup_state and any runner have succeeded.
    return step && carrier &&
           PyObject_SetAttrString(object, "_verilog_a_component", component_object) == 0 &&
           PyObject_SetAttrString(object, "_verilog_a_time_step", step.get()) == 0 &&
           PyObject_SetAttrString(object, "_verilog_a_carrier_frequency", carrier.get()) == 0;
}

namespace {

// Returns the unqualified class __name__, the same key register_time_stepper_class uses. Failure
// yields an empty string with a Python error set, so callers test PyErr_Occurred, not the string.
std::string stepper_class_name(const PyTimeStepper& stepper) {
    PyObject* object = owner_of(stepper);
    PyRef type(object ? PyObject_GetAttrString(object, "__class__") : nullptr);
    if (!type) {
        PyErr_SetString(PyExc_RuntimeError, "Unable to get class from time stepper.");
        return {};
    }
    PyRef name(PyObject_GetAttrString(type.get(), "__name__"));
    if (!name) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Unable to get attribute '__name__' from time stepper class.");
        return {};
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
    // A non-string __name__ makes PyUnicode_AsUTF8AndSize fail with its own error, which gives the
    // empty string.
    return text ? std::string(text, static_cast<size_t>(size)) : std::string();
}

// Calls the registered class with the stored keyword arguments.
std::shared_ptr<ostra::TimeStepper> build_registered_time_stepper(
    const std::string& name, std::shared_ptr<ostra::ParametricData> data) {
    // The registry maps class __name__ to class and is filled by register_time_stepper_class.
    // Loading fails here for any class that was not registered first.
    if (!time_stepper_registry || !PyDict_Check(time_stepper_registry)) {
        PyErr_SetString(PyExc_RuntimeError, "TimeStepper class registry is not a dictionary.");
        return nullptr;
    }
    PyRef key(PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), nullptr));
    if (!key) return nullptr;
    // PyDict_GetItemWithError returns null both for a missing key and for a lookup error. Only the
    // first case has no error set, and it gets the explanatory message.
    PyObject* found = PyDict_GetItemWithError(time_stepper_registry, key.get());
    if (!found) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_RuntimeError,
                         "TimeStepper class '%s' not found in register: use the "
                         "'register_time_stepper_class' function to register the class before "
                         "loading a vtz file.",
                         name.c_str());
        }
        return nullptr;
    }
    // The lookup result is borrowed, so a reference is held across the call, which runs arbitrary
    // Python that could change the registry.
    PyRef stepper_class = PyRef::borrow(found);
    auto* stored = python_parametric_data(data);
    // Without stored dict kwargs the class is called with no arguments at all.
    PyObject* kwargs = stored && stored->kwargs() && PyDict_Check(stored->kwargs())
                           ? stored->kwargs()
                           : nullptr;
    PyRef empty(PyTuple_New(0));
    if (!empty) return nullptr;
    // Calling the class runs its __init__, which through super().__init__ stores the given kwargs
    // as the new stepper's parametric kwargs.
    PyRef result(PyObject_Call(stepper_class.get(), empty.get(), kwargs));
    if (!result) return nullptr;
    if (!PyObject_TypeCheck(result.get(), &time_stepper_type) ||
        !reinterpret_cast<TimeStepperObject*>(result.get())->core) {
        PyErr_Format(PyExc_RuntimeError,
                     "Object created by '%s' must be an instance of 'TimeStepper'.", name.c_str());
        return nullptr;
    }
    // As in copy, the core's owner reference keeps the new Python object alive after the local
    // PyRef is released.
    std::shared_ptr<PyTimeStepper> stepper = reinterpret_cast<TimeStepperObject*>(result.get())->core;
    // Random variables are not constructor arguments, so they are moved over from the read data
    // after construction.
    if (stored) {
        ensure_python_parametric_data(stepper->parametric_data)
            .set_random_variables(stored->random_variables());
    }
    return stepper;
}

}  // namespace

// Two steppers are equal when they are the same core, or when both are owned Python steppers whose
// serialized bytes match. Those bytes include the class name and parametric data (write_payload).
bool PyTimeStepper::equals(const std::shared_ptr<ostra::TimeStepper>& other,
                           ostra::ErrorHandler& error) {
    if (other.get() == this) return true;
    auto* theirs = dynamic_cast<PyTimeStepper*>(other.get());
    if (!theirs || !owner_of(*this) || !owner_of(*theirs)) return false;
    // The aliasing constructor with an empty owner gives a non-owning shared_ptr to this, so
    // to_bytes can take it without touching the real reference count.
    std::shared_ptr<ostra::TimeStepper> mine(std::shared_ptr<ostra::TimeStepper>(), this);
    std::string a = ostra::to_bytes(mine, false, false, error);
    std::string b = ostra::to_bytes(other, false, false, error);
    // Any serialization failure, C++ or Python, makes the result false and leaves the error for
    // the caller to report.
    return !error.failed() && !PyErr_Occurred() && a == b;
}

// Layout: length-prefixed class name, a one-byte flag, then the parametric data only when the flag
// is 1. read_payload reads the same fields in the same order, so both must change together.
bool PyTimeStepper::write_payload(std::ostream& out, ostra::VtzStream& stream,
                                  ostra::ErrorHandler& error) {
    std::string name = stepper_class_name(*this);
    if (PyErr_Occurred()) return false;
    ostra::write_length_prefixed_string(out, name);
    ostra::write_u8(out, parametric_data ? 1 : 0);
    if (parametric_data && !parametric_data->write(out, stream, error)) return false;
    return !error.failed() && !PyErr_Occurred();
}

std::shared_ptr<ostra::TimeStepper> PyTimeStepper::read_payload(ostra::VtzStream& stream,
                                                                ostra::ErrorHandler& error) {
    // Name and flag are read first and the stream is checked once after both, because a failed
    // read leaves them meaningless.
    std::string name = ostra::read_length_prefixed_string(stream);
    uint8_t flag = ostra::read_u8(stream);
    if (stream.io->fail()) return nullptr;
    std::shared_ptr<ostra::ParametricData> data;
    if (flag != 0) {
        if (!ostra::config.parametric_data_prototype) return nullptr;
        data = ostra::config.parametric_data_prototype->read(stream, error);
        // Data that is not Python parametric data cannot supply constructor kwargs, so it is
        // rejected.
        if (!data || !python_parametric_data(data)) return nullptr;
    }
    // The stepper is rebuilt by calling its registered class, not by restoring raw state. Its
    // constructor must therefore accept the stored kwargs.
    return build_registered_time_stepper(name, std::move(data));
}

// JSON form is {"name": class name, "parametric_data": object or null}. The null case, for a
// stepper without data, is what payload_from_json checks with is_null.
bool PyTimeStepper::payload_to_json(nlohmann::json& out, ostra::Store& store,
                                    ostra::ErrorHandler& error) {
    std::string name = stepper_class_name(*this);
    if (PyErr_Occurred()) return false;
    nlohmann::json data = nullptr;
    if (parametric_data && !parametric_data->to_json(data, store, error)) {
        error.set_error("Error serializing time stepper parametric data.");
        return false;
    }
    out["name"] = std::move(name);
    out["parametric_data"] = std::move(data);
    return true;
}

std::shared_ptr<ostra::TimeStepper> PyTimeStepper::payload_from_json(const nlohmann::json& value,
                                                                     ostra::Store& store,
                                                                     ostra::ErrorHandler& error) {
    // nlohmann's at throws when a key is missing and get<std::string> throws when the value is not
    // a string, so malformed input surfaces as an exception rather than through error.
    const std::string name = value.at("name").get<std::string>();
    const nlohmann::json& stored = value.at("parametric_data");
    std::shared_ptr<ostra::ParametricData> data;
    if (!stored.is_null()) {
        if (ostra::config.parametric_data_prototype)
            data = ostra::config.parametric_data_prototype->from_json(stored, store, error);
        // A missing prototype leaves data null, which is reported the same way as unreadable data.
        if (!data || !python_parametric_data(data)) {
            error.set_error("Error parsing component parametric data.");
            return nullptr;
        }
    }
    return build_registered_time_stepper(name, std::move(data));
}

// The prototype has no Python object, so copy, setup and time_stepper_to_python on it fail with
// their "Missing" or "Undefined" errors.
std::shared_ptr<ostra::TimeStepper> make_time_stepper_prototype() {
    return std::make_shared<PyTimeStepper>(nullptr);
}

// Returns a new reference to the one Python object that owns the core, not a fresh wrapper.
// Repeated calls return the same object.
PyObject* time_stepper_to_python(const std::shared_ptr<ostra::TimeStepper>& stepper) {
    PyObject* object = stepper ? owner_of(*stepper) : nullptr;
    if (!object) {
        PyErr_SetString(PyExc_RuntimeError, "Missing time stepper class.");
        return nullptr;
    }
    return Py_NewRef(object);
}

// Returns an empty pointer without setting an error, both for non-TimeStepper objects and for
// uninitialized ones. Callers raise their own TypeError.
std::shared_ptr<ostra::TimeStepper> time_stepper_from_python(PyObject* object) {
    if (!PyObject_TypeCheck(object, &time_stepper_type)) return nullptr;
    return record_of(object)->core;
}

// Looks in the configured default_time_steppers dict under the model's Python class name, then
// under "*". For example, with {"Ring": a, "*": b} a Ring model gets a and any other model gets b.
// Every error is cleared and gives null.
std::shared_ptr<ostra::TimeStepper> configured_time_stepper_of(const ostra::Model& model) {
    PyRef steppers(base_python_object(ostra::config.default_time_steppers, true));
    if (!steppers || !PyDict_Check(steppers.get())) {
        PyErr_Clear();
        return nullptr;
    }
    std::string name = python_class_name(model);
    if (PyErr_Occurred()) {
        PyErr_Clear();
        name.clear();
    }
    if (!name.empty()) {
        PyObject* value = PyDict_GetItemString(steppers.get(), name.c_str());
        // A name entry that is not a TimeStepper falls through to the "*" entry instead of
        // failing.
        if (auto stepper = value ? time_stepper_from_python(value) : nullptr) return stepper;
    }
    PyObject* any = PyDict_GetItemString(steppers.get(), "*");
    return any ? time_stepper_from_python(any) : nullptr;
}

namespace {

// ------------------------------------------------------------------ lifecycle

void time_stepper_dealloc(PyObject* self) {
    // The GC protocol requires untracking before fields are torn down, so a collection cannot
    // traverse a half-destroyed object.
    PyObject_GC_UnTrack(self);
    TimeStepperObject* record = record_of(self);
    // A core still shared by C++ owners must not keep pointing at this object once its memory is
    // freed.
    if (record->core && owner_of(*record->core) == self) set_owner(*record->core, nullptr);
    // The shared_ptr lives in raw Python memory, so its destructor is run explicitly to drop this
    // object's share before tp_free.
    std::destroy_at(&record->core);
    Py_TYPE(self)->tp_free(self);
}

// The core stepper holds its Python object; while this object is its only holder, that link and
// the Python values of the parametric data are this object's references.
int time_stepper_traverse(PyObject* self, visitproc visit, void* arg) {
    const std::shared_ptr<PyTimeStepper>& core = record_of(self)->core;
    // Example: when a model also holds the core, use_count is 2, nothing is visited, and the
    // collector treats the object as reachable from outside.
    if (!core || core.use_count() != 1) return 0;
    Py_VISIT(owner_of(*core));
    if (auto* data = python_parametric_data(core->parametric_data)) {
        Py_VISIT(data->function());
        Py_VISIT(data->kwargs());
        Py_VISIT(data->random_variables());
    }
    return 0;
}

// Only the sole holder may break the cycle with the core. Cores also held from C++ are left
// intact.
int time_stepper_clear(PyObject* self) {
    std::shared_ptr<PyTimeStepper>& core = record_of(self)->core;
    if (core && core.use_count() == 1) {
        // Moving out first empties the field before the core is destroyed. Code reached through
        // the core's decref of this object then sees no core rather than a core being destroyed.
        std::shared_ptr<PyTimeStepper> released = std::move(core);
        released.reset();
    }
    return 0;
}

// Positional arguments are refused because copy, deepcopy, update and loading all rebuild by
// calling the class with the stored kwargs only.
int time_stepper_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (args && PyTuple_GET_SIZE(args) > 0) {
        PyErr_SetString(PyExc_RuntimeError,
                        "'TimeStepper.__init__()' takes no positional arguments. Use keyword "
                        "arguments only in 'super().__init__(...)'.");
        return -1;
    }
    TimeStepperObject* record = record_of(self);
    // A repeated __init__ keeps the existing core and only replaces the stored kwargs.
    if (!record->core) record->core = std::make_shared<PyTimeStepper>(self);
    PyParametricData& data = ensure_python_parametric_data(record->core->parametric_data);
    // The default function name "__init__" makes update re-run the constructor with merged keyword
    // arguments.
    if (!data.function()) {
        PyRef name(PyUnicode_FromString("__init__"));
        if (!name) return -1;
        data.set_function(name.get());
    }
    // Without keywords an empty dict is stored, so the kwargs are always a dict as
    // stored_arguments and repr expect.
    PyRef stored(kwargs ? Py_NewRef(kwargs) : PyDict_New());
    if (!stored) return -1;
    data.set_kwargs(stored.get());
    return 0;
}

// ------------------------------------------------------------------ methods

PyObject* time_stepper_step_single(PyObject*, PyObject*, PyObject*) {
    // Base implementation. run_time_steps calls step_single on the Python object, so a derived
    // class's version replaces this one.
    PyErr_SetString(PyExc_NotImplementedError,
                    "Classes derived from TimeStepper must implement a 'step_single' method.");
    return nullptr;
}

// Each argument is optional. With inputs None, step_input_series builds an empty series of `steps`
// samples spaced `time_step` apart. No direct core is passed, so each sample goes through a Python
// step_single call.
PyObject* time_stepper_step(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"inputs", "steps", "time_step", "show_progress", nullptr};
    PyObject* inputs = Py_None;
    long long steps = 0;
    double time_step = 0.0;
    int show_progress = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OLdp:step", const_cast<char**>(keywords),
                                     &inputs, &steps, &time_step, &show_progress))
        return nullptr;
    std::shared_ptr<ostra::TimeSeries> series;
    if (!step_input_series(inputs, steps, time_step,
                           "Argument 'inputs' must be a TimeSeries instance.", series))
        return nullptr;
    return run_time_steps(self, *series, show_progress != 0);
}

// Default setup_state: returning None tells setup that no runner needs polling.
PyObject* time_stepper_setup_state(PyObject*, PyObject*, PyObject*) { Py_RETURN_NONE; }

// Accepts component and time_step either positionally (indices 0 and 1) or as keywords. Known keys
// are removed from a copy of kwargs, and whatever remains is passed on to setup_state.
PyObject* time_stepper_setup(PyObject* self, PyObject* args, PyObject* kwargs) {
    PyTimeStepper* core = stepper_of(self);
    if (!core) return nullptr;
    PyRef rest(kwargs ? PyDict_Copy(kwargs) : nullptr);
    if (kwargs && !rest) return nullptr;
    // The value is borrowed into a held reference before deletion, because deleting the key could
    // free it.
    auto take = [&](const char* key) -> PyRef {
        if (!rest) return PyRef();
        PyObject* value = PyDict_GetItemString(rest.get(), key);
        if (!value) return PyRef();
        PyRef held = PyRef::borrow(value);
        PyDict_DelItemString(rest.get(), key);
        return held;
    };
    double carrier = 0.0;
    if (PyRef value = take("carrier_frequency")) {
        carrier = PyFloat_AsDouble(value.get());
        // PyFloat_AsDouble signals failure by returning -1.0 with an error set, so -1.0 alone is
        // not treated as failure. Zero means no carrier.
        if (carrier == -1.0 && PyErr_Occurred()) return nullptr;
        if (carrier < 0.0) {
            PyErr_SetString(PyExc_ValueError, "'carrier_frequency' cannot be negative.");
            return nullptr;
        }
    }
    bool show_progress = true;
    if (PyRef value = take("show_progress")) {
        int truth = PyObject_IsTrue(value.get());
        if (truth < 0) return nullptr;
        show_progress = truth != 0;
    }
    // Extra positional arguments beyond two are ignored.
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    // A positional time step leaves any "time_step" keyword in rest. The non-overriding merge in
    // PyTimeStepper::setup then ignores it.
    PyRef step_value = count >= 2 ? PyRef::borrow(PyTuple_GET_ITEM(args, 1)) : take("time_step");
    if (!step_value) {
        PyErr_SetString(PyExc_RuntimeError, "Missing required argument 'time_step'.");
        return nullptr;
    }
    const double time_step = PyFloat_AsDouble(step_value.get());
    if (time_step == -1.0 && PyErr_Occurred()) return nullptr;
    // Written as !(x > 0) so that NaN is rejected along with zero and negatives.
    if (!(time_step > 0.0)) {
        PyErr_SetString(PyExc_ValueError, "'time_step' must be positive.");
        return nullptr;
    }
    PyRef component_value =
        count >= 1 ? PyRef::borrow(PyTuple_GET_ITEM(args, 0)) : take("component");
    if (!component_value) {
        PyErr_SetString(PyExc_RuntimeError, "Missing required argument 'component'.");
        return nullptr;
    }
    std::shared_ptr<ostra::Component> component = component_from_python(component_value.get());
    if (!component) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "Argument 'component' must be a Component instance.");
        return nullptr;
    }
    // A reference to self is taken before setup runs Python code, and is returned as the result so
    // calls can be chained.
    PyRef hold = PyRef::borrow(self);
    // rest is non-null whenever kwargs is, so the remaining keywords always reach setup_state when
    // any were given.
    if (!core->setup(component, show_progress, kwargs ? rest.get() : nullptr, time_step, carrier))
        return nullptr;
    return hold.release();
}

// Forwards to the Python write_verilog_a function with self prepended to the positional arguments
// and the keywords unchanged.
PyObject* time_stepper_write_verilog_a(PyObject* self, PyObject* args, PyObject* kwargs) {
    PyRef module(PyImport_ImportModule("veltrane._verilog_a"));
    if (!module) return nullptr;
    PyRef writer(PyObject_GetAttrString(module.get(), "write_verilog_a"));
    if (!writer) return nullptr;
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    PyRef call_args(PyTuple_New(count + 1));
    if (!call_args) return nullptr;
    // PyTuple_SET_ITEM steals a reference, hence a new reference for self and for each forwarded
    // argument.
    PyTuple_SET_ITEM(call_args.get(), 0, Py_NewRef(self));
    for (Py_ssize_t i = 0; i < count; ++i)
        PyTuple_SET_ITEM(call_args.get(), i + 1, Py_NewRef(PyTuple_GET_ITEM(args, i)));
    return PyObject_Call(writer.get(), call_args.get(), kwargs);
}

// Default reset does nothing and returns None.
PyObject* time_stepper_reset(PyObject*, PyObject*) { Py_RETURN_NONE; }

// Calls the method named by the stored function (normally "__init__") with the given positional
// arguments and the stored kwargs overlaid by the new ones. For example, stored {"a": 1, "b": 2}
// and update(b=3) call __init__(a=1, b=3). That call stores the merged dict, and the method's
// result is discarded.
PyObject* time_stepper_update(PyObject* self, PyObject* args, PyObject* kwargs) {
    PyTimeStepper* core = stepper_of(self);
    if (!core) return nullptr;
    PyParametricData* data = stored_arguments(*core);
    if (!data || !data->function() || !PyUnicode_Check(data->function())) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError, "Missing parametric data in time stepper.");
        return nullptr;
    }
    PyRef function(PyObject_GetAttr(self, data->function()));
    if (!function) return nullptr;
    // A copy is merged, since the called function replaces the stored kwargs while the call runs.
    PyRef merged(PyDict_Copy(data->kwargs()));
    if (!merged || (kwargs && PyDict_Update(merged.get(), kwargs) < 0)) return nullptr;
    PyRef result(PyObject_Call(function.get(), args, merged.get()));
    if (!result) return nullptr;
    return Py_NewRef(self);
}

// Calls the instance's own, possibly derived, class with only keyword arguments. This gives a new
// object of the same type whose __init__ stores those kwargs again.
PyObject* rebuild(PyObject* self, PyObject* kwargs) {
    PyRef empty(PyTuple_New(0));
    if (!empty) return nullptr;
    return PyObject_Call(reinterpret_cast<PyObject*>(Py_TYPE(self)), empty.get(), kwargs);
}

PyObject* time_stepper_copy(PyObject* self, PyObject*) {
    PyTimeStepper* core = stepper_of(self);
    if (!core) return nullptr;
    PyParametricData* data = stored_arguments(*core);
    if (!data) return nullptr;
    // The kwargs dict is borrowed, so a reference is held while the constructor runs arbitrary
    // Python that could replace it.
    PyRef kwargs = PyRef::borrow(data->kwargs());
    return rebuild(self, kwargs.get());
}

// memo may be omitted, since copy.deepcopy passes it positionally while direct callers may not.
// The stored kwargs are deep-copied with the memo before the class is called on the copy.
PyObject* time_stepper_deepcopy(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"memo", nullptr};
    PyObject* memo_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:__deepcopy__", const_cast<char**>(keywords),
                                     &memo_object))
        return nullptr;
    PyTimeStepper* core = stepper_of(self);
    if (!core) return nullptr;
    PyRef memo(parse_deepcopy_memo(memo_object));
    if (!memo) return nullptr;
    PyParametricData* data = stored_arguments(*core);
    if (!data) return nullptr;
    PyRef copied(call_python_deepcopy(data->kwargs(), memo.get()));
    if (!copied) return nullptr;
    return rebuild(self, copied.get());
}

// str() is the class name alone, without arguments.
PyObject* time_stepper_str(PyObject* self) {
    return PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "__name__");
}

// Produces "Name(k=repr(v), ...)" in the dict's order. For example, kwargs {"gain": 2.0, "tag":
// "x"} gives "Name(gain=2.0, tag='x')".
PyObject* time_stepper_repr(PyObject* self) {
    PyRef name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "__name__"));
    if (!name || !PyUnicode_Check(name.get())) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError, "Invalid time stepper class name.");
        return nullptr;
    }
    // Reads the core directly instead of through stepper_of, so an uninitialized object still has
    // a repr, "Name()", instead of raising.
    PyTimeStepper* core = record_of(self)->core.get();
    auto* data = core ? python_parametric_data(core->parametric_data) : nullptr;
    if (!data || !data->kwargs() || !PyDict_Check(data->kwargs()))
        return PyUnicode_FromFormat("%U()", name.get());
    // The value reprs run Python code, so the dict is held for the length of the loop.
    PyRef kwargs = PyRef::borrow(data->kwargs());
    PyRef parts(PyList_New(0));
    if (!parts) return nullptr;
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    while (PyDict_Next(kwargs.get(), &position, &key, &value)) {
        PyRef text(PyObject_Repr(value));
        if (!text) return nullptr;
        PyRef part(PyUnicode_FromFormat("%S=%U", key, text.get()));
        if (!part || PyList_Append(parts.get(), part.get()) < 0) return nullptr;
    }
    PyRef separator(PyUnicode_FromString(", "));
    PyRef joined(separator ? PyUnicode_Join(separator.get(), parts.get()) : nullptr);
    if (!joined) return nullptr;
    return PyUnicode_FromFormat("%U(%U)", name.get(), joined.get());
}

// Only == and != between TimeSteppers are handled; other cases return NotImplemented so Python can
// try the reflected operation. Two empty cores compare equal, and one empty core is unequal to any
// initialized one.
PyObject* time_stepper_richcompare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &time_stepper_type))
        Py_RETURN_NOTIMPLEMENTED;
    std::shared_ptr<PyTimeStepper> a = record_of(self)->core;
    std::shared_ptr<PyTimeStepper> b = record_of(other)->core;
    bool equal = a == b;
    if (!equal && a && b) {
        ostra::ErrorHandler error;
        // A failure inside equals returns null with the Python error set, instead of a boolean.
        if (!call_core([&] { equal = a->equals(b, error); })) return nullptr;
        if (status_to_python_error(error)) return nullptr;
    }
    return PyBool_FromLong(equal == (op == Py_EQ));
}

// Getter shared by the parametric attributes: Get receives the core's data pointer. Uninitialized
// objects raise through stepper_of.
template <PyObject* (*Get)(const std::shared_ptr<ostra::ParametricData>&)>
PyObject* data_get(PyObject* self, void*) {
    PyTimeStepper* core = stepper_of(self);
    return core ? Get(core->parametric_data) : nullptr;
}

// Deletion reaches Set as a null value. Set receives the pointer by reference, so it can create or
// replace the data.
template <int (*Set)(std::shared_ptr<ostra::ParametricData>&, PyObject*)>
int data_set(PyObject* self, PyObject* value, void*) {
    PyTimeStepper* core = stepper_of(self);
    return core ? Set(core->parametric_data, value) : -1;
}

PyObject* stepper_get_properties(PyObject* self, void*) {
    PyTimeStepper* core = stepper_of(self);
    return core ? base_get_properties(*core) : nullptr;
}

int stepper_set_properties(PyObject* self, PyObject* value, void*) {
    // Deleting properties is refused before the core is checked, so del raises the same error on
    // any instance.
    if (!value) return raise_cannot_delete("properties");
    PyTimeStepper* core = stepper_of(self);
    return core ? base_set_properties(*core, value) : -1;
}

PyObject* stepper_get_id(PyObject* self, void*) {
    PyTimeStepper* core = stepper_of(self);
    return core ? base_get_id(*core) : nullptr;
}

int stepper_set_id(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("_id");
    PyTimeStepper* core = stepper_of(self);
    return core ? base_set_id(*core, value) : -1;
}

// Each docstring starts with a "name(signature)\n--\n\n" header, which CPython turns into the
// method's text signature.
PyMethodDef time_stepper_methods[] = {
    {"step_single", method_cast<time_stepper_step_single>(), METH_VARARGS | METH_KEYWORDS,
     "step_single($self, inputs, outputs, time_index, update_state, shutdown)\n--\n\n"
     "Advance one time step: read 'inputs' and write the results into 'outputs' in place. "
     "Derived classes implement it.\n\n"
     "Args:\n"
     "    inputs (ndarray): One complex input value per key, in the order of 'keys'.\n"
     "    outputs (ndarray): Array receiving one complex output value per key.\n"
     "    time_index (int): Index of the time step.\n"
     "    update_state (bool): Advance the internal state.\n"
     "    shutdown (bool): Whether this is the last step."},
    {"step", method_cast<time_stepper_step>(), METH_VARARGS | METH_KEYWORDS,
     "step($self, inputs=None, steps=0, time_step=0, show_progress=True)\n--\n\n"
     "Compute the outputs for multiple time steps.\n\n"
     "Args:\n"
     "    inputs (TimeSeries | None): Input samples.\n"
     "    steps (int): Number of zero-input steps when 'inputs' is None.\n"
     "    time_step (float): Time step of the zero-input series when 'inputs' is None.\n"
     "    show_progress (bool): Print the progress of the run.\n\n"
     "Returns:\n    TimeSeries: The outputs."},
    {"setup_state", method_cast<time_stepper_setup_state>(), METH_VARARGS | METH_KEYWORDS,
     "setup_state($self, /, *args, **kwargs)\n--\n\n"
     "Prepare the internal state for a component; derived classes may return a runner whose "
     "'status' is polled.\n\n"
     "Args:\n"
     "    **kwargs: 'component', 'time_step', 'carrier_frequency', 'show_progress' and the "
     "extra keyword arguments of 'setup'."},
    {"setup", method_cast<time_stepper_setup>(), METH_VARARGS | METH_KEYWORDS,
     "setup($self, /, *args, **kwargs)\n--\n\n"
     "Set the stepper up for a component: setup(component, time_step, *, carrier_frequency=0, "
     "show_progress=True, **kwargs).\n\n"
     "Args:\n"
     "    *args: The component and the time step in seconds.\n"
     "    **kwargs: 'carrier_frequency' (hertz), 'show_progress' and extra arguments for "
     "'setup_state'.\n\n"
     "Returns:\n    TimeStepper: This stepper."},
    {"write_verilog_a", method_cast<time_stepper_write_verilog_a>(), METH_VARARGS | METH_KEYWORDS,
     "write_verilog_a($self, /, *args, **kwargs)\n--\n\n"
     "Write a Verilog-A module for this stepper: write_verilog_a(path, *, "
     "backend=\"openvaf\", port_convention=\"travelling_wave\", module_name=None, z0=50.0, "
     "field_impedance=None).\n\n"
     "Args:\n"
     "    *args: The destination path.\n"
     "    **kwargs: Options of the writer.\n\n"
     "Returns:\n    pathlib.Path: The absolute destination path."},
    {"reset", method_cast<time_stepper_reset>(), METH_NOARGS,
     "reset($self)\n--\n\nReset the internal state; derived classes implement it."},
    {"update", method_cast<time_stepper_update>(), METH_VARARGS | METH_KEYWORDS,
     "update($self, *args, **kwargs)\n--\n\n"
     "Re-run the parametric function with the stored keyword arguments updated by the given "
     "ones.\n\n"
     "Args:\n"
     "    *args: Positional arguments of the function.\n"
     "    **kwargs: Keyword arguments replacing stored ones.\n\n"
     "Returns:\n    TimeStepper: This stepper."},
    {"__copy__", method_cast<time_stepper_copy>(), METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", method_cast<time_stepper_deepcopy>(), METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
    {nullptr, nullptr, 0, nullptr},
};

// The parametric attributes expose the function name, stored kwargs and random variables that
// update, copy and loading rely on.
PyGetSetDef time_stepper_getset[] = {
    {"properties", stepper_get_properties, stepper_set_properties, properties_attribute_doc,
     nullptr},
    {"_id", stepper_get_id, stepper_set_id, id_attribute_doc, nullptr},
    {"parametric_function", data_get<get_parametric_function>,
     data_set<set_parametric_function>, "str: Function used to update the time stepper.",
     nullptr},
    {"parametric_kwargs", data_get<get_parametric_kwargs>, data_set<set_parametric_kwargs>,
     "dict[str, object]: Keyword arguments used to update the time stepper.", nullptr},
    {"random_variables", data_get<get_random_variables>, data_set<set_random_variables>,
     "list[RandomVariable]: Random variables associated to the time stepper's parameters.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The stored kwargs are the only constructor state kept, so a derived class must pass every
// parameter to super().__init__.
const char time_stepper_doc[] =
    "TimeStepper(**kwargs)\n--\n\n"
    "Base class of time steppers: derived classes provide a 'keys' tuple and 'step_single', "
    "optionally 'setup_state' and 'reset', and pass every constructor parameter to "
    "'super().__init__' as keyword arguments.\n\n"
    "Args:\n"
    "    **kwargs: Parameters of the derived class, stored for copies and updates.";

// ------------------------------------------------------------------ model and component members

std::shared_ptr<ostra::Model> initialized_model(PyObject* self, const char* member) {
    // Casts self to a model record. Returns null with a RuntimeError naming the member when the
    // model core was never created.
    std::shared_ptr<ostra::Model> core = reinterpret_cast<ModelObject*>(self)->core;
    if (!core) {
        PyErr_Format(PyExc_RuntimeError,
                     "Model instance is not initialized in '%s'. Ensure derived __init__ calls "
                     "super().__init__(...).",
                     member);
    }
    return core;
}

PyObject* model_setup_time_stepper(PyObject* self, PyObject* args, PyObject* kwargs) {
    std::shared_ptr<ostra::Model> model = initialized_model(self, "setup_time_stepper");
    if (!model) return nullptr;
    static const char* keywords[] = {"component", "time_step", "carrier_frequency",
                                     "show_progress", "time_stepper_kwargs", nullptr};
    PyObject* component_object = nullptr;
    double time_step = 0.0;
    double carrier = 0.0;
    int show_progress = 1;
    PyObject* stepper_kwargs = nullptr;
    // component and time_step are required, and the rest are optional. time_stepper_kwargs is
    // passed as given; PyTimeStepper::setup raises a TypeError for a non-dict when it receives
    // one.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Od|dpO:setup_time_stepper",
                                     const_cast<char**>(keywords), &component_object, &time_step,
                                     &carrier, &show_progress, &stepper_kwargs))
        return nullptr;
    std::shared_ptr<ostra::Component> component = component_from_python(component_object);
    if (!component) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "'component' must be a Component instance.");
        return nullptr;
    }
    ostra::ErrorHandler error;
    std::shared_ptr<ostra::TimeStepper> stepper;
    if (!call_core([&] {
            stepper = model->setup_time_stepper(component, show_progress != 0, stepper_kwargs,
                                                error, time_step, carrier);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    // A null stepper with no reported error still becomes a RuntimeError, so the method never
    // returns null without an exception.
    if (!stepper) {
        PyErr_SetString(PyExc_RuntimeError, "The time stepper could not be set up.");
        return nullptr;
    }
    return time_stepper_to_python(stepper);
}

PyObject* model_get_time_stepper(PyObject* self, void*) {
    std::shared_ptr<ostra::Model> model = initialized_model(self, "time_stepper");
    if (!model) return nullptr;
    // A model without its own stepper falls back to default_time_stepper. The error is set here
    // only when that fallback set none itself.
    std::shared_ptr<ostra::TimeStepper> stepper =
        model->time_stepper ? model->time_stepper : model->default_time_stepper();
    if (!stepper) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError, "No default time stepper defined.");
        return nullptr;
    }
    return time_stepper_to_python(stepper);
}

int model_set_time_stepper(PyObject* self, PyObject* value, void*) {
    std::shared_ptr<ostra::Model> model = initialized_model(self, "time_stepper");
    if (!model) return -1;
    // Deletion and assigning None both clear the stepper, after which the getter returns the
    // default.
    if (!value || value == Py_None) {
        model->time_stepper.reset();
        return 0;
    }
    std::shared_ptr<ostra::TimeStepper> stepper = time_stepper_from_python(value);
    if (!stepper) {
        PyErr_SetString(PyExc_TypeError,
                        "'time_stepper' must be an instance of the TimeStepper class or None.");
        return -1;
    }
    model->time_stepper = std::move(stepper);
    return 0;
}

PyObject* component_setup_time_stepper(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"time_step", "carrier_frequency", "show_progress",
                                     "time_stepper_kwargs", nullptr};
    double time_step = 0.0;
    double carrier = 0.0;
    int show_progress = 1;
    PyObject* stepper_kwargs = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "d|dpO:setup_time_stepper",
                                     const_cast<char**>(keywords), &time_step, &carrier,
                                     &show_progress, &stepper_kwargs))
        return nullptr;
    std::shared_ptr<ostra::Component> component = component_from_python(self);
    // A null component without an error means the record was never initialized, and
    // raise_uninitialized supplies the error.
    if (!component) return PyErr_Occurred() ? nullptr : raise_uninitialized(self);
    ostra::ErrorHandler error;
    std::shared_ptr<ostra::TimeStepper> stepper;
    if (!call_core([&] {
            stepper = component->setup_time_stepper(time_step, carrier, show_progress != 0,
                                                    stepper_kwargs, error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    if (!stepper) {
        PyErr_SetString(PyExc_RuntimeError, "The time stepper could not be set up.");
        return nullptr;
    }
    return time_stepper_to_python(stepper);
}

}  // namespace

// Table of model methods defined in this file.
PyMethodDef model_time_stepper_methods[] = {
    {"setup_time_stepper", method_cast<model_setup_time_stepper>(), METH_VARARGS | METH_KEYWORDS,
     "setup_time_stepper($self, component, time_step, carrier_frequency=0, show_progress=True, "
     "time_stepper_kwargs={})\n--\n\n"
     "A copy of this model's time stepper (or the configured default) set up for a "
     "component.\n\n"
     "Args:\n"
     "    component (Component): Component the model describes.\n"
     "    time_step (float): Time step in seconds.\n"
     "    carrier_frequency (float): Carrier frequency in hertz (0 for none).\n"
     "    show_progress (bool): Print the progress of the set-up.\n"
     "    time_stepper_kwargs (dict[str, object]): Extra keyword arguments for 'setup_state'.\n\n"
     "Returns:\n    TimeStepper: The set-up stepper."},
    {nullptr, nullptr, 0, nullptr},
};

// The time_stepper attribute goes through the getter and setter above, so None and deletion both
// clear the stepper.
PyGetSetDef model_time_stepper_getset[] = {
    {"time_stepper", model_get_time_stepper, model_set_time_stepper,
     "TimeStepper | None: Time stepper associated with this model.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Table of component methods defined in this file.
PyMethodDef component_time_stepper_methods[] = {
    {"setup_time_stepper", method_cast<component_setup_time_stepper>(),
     METH_VARARGS | METH_KEYWORDS,
     "setup_time_stepper($self, time_step, carrier_frequency=0, show_progress=True, "
     "time_stepper_kwargs={})\n--\n\n"
     "A time stepper of this component's active model set up for it: the electrical model when "
     "the carrier (or, without carrier, the sampling rate) is below 6 THz, else the optical one.\n\n"
     "Args:\n"
     "    time_step (float): Time step in seconds.\n"
     "    carrier_frequency (float): Carrier frequency in hertz (0 for none).\n"
     "    show_progress (bool): Print the progress of the set-up.\n"
     "    time_stepper_kwargs (object): Extra keyword arguments for 'setup_state'.\n\n"
     "Returns:\n    TimeStepper: The set-up stepper."},
    {nullptr, nullptr, 0, nullptr},
};

// Each class is stored under its __name__, so a later class with the same name replaces an earlier
// one. Processing stops at the first invalid argument, and classes before it stay registered.
PyObject* register_time_stepper_class_function(PyObject*, PyObject* args) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i) {
        PyObject* stepper_class = PyTuple_GET_ITEM(args, i);
        // Only types are passed to PyObject_IsSubclass. Any other object counts as "not a
        // subclass" and gets the TypeError with its argument index.
        int subclass = PyType_Check(stepper_class)
                           ? PyObject_IsSubclass(stepper_class,
                                                 reinterpret_cast<PyObject*>(&time_stepper_type))
                           : 0;
        if (subclass < 0) return nullptr;
        if (!subclass) {
            PyErr_Format(PyExc_TypeError, "Argument %zd is not a subclass of 'TimeStepper'.", i);
            return nullptr;
        }
        PyRef name(PyObject_GetAttrString(stepper_class, "__name__"));
        if (!name || PyDict_SetItem(time_stepper_registry, name.get(), stepper_class) < 0)
            return nullptr;
    }
    Py_RETURN_NONE;
}

const char register_time_stepper_class_doc[] =
    "register_time_stepper_class(*time_stepper_classes)\n--\n\n"
    "Register time-stepper classes so that stored files can rebuild their instances.\n\n"
    "Args:\n"
    "    *time_stepper_classes: Subclasses of TimeStepper.";

// Py_TPFLAGS_BASETYPE allows Python subclasses, and Py_TPFLAGS_HAVE_GC pairs with traverse and
// clear for the cycle between object and core. PyType_GenericNew leaves the core empty until
// tp_init creates it. The repr, str, richcompare and init slots are wrapped in guarded.
PyTypeObject time_stepper_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.TimeStepper",                     /* tp_name */
    sizeof(TimeStepperObject),                  /* tp_basicsize */
    0,                                          /* tp_itemsize */
    time_stepper_dealloc,                       /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    guarded<time_stepper_repr>,                          /* tp_repr */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    nullptr,                                    /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    nullptr,                                    /* tp_call */
    guarded<time_stepper_str>,                           /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, /* tp_flags */
    time_stepper_doc,                           /* tp_doc */
    time_stepper_traverse,                      /* tp_traverse */
    time_stepper_clear,                         /* tp_clear */
    guarded<time_stepper_richcompare>,                   /* tp_richcompare */
    0,                                          /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    time_stepper_methods,                       /* tp_methods */
    nullptr,                                    /* tp_members */
    time_stepper_getset,                        /* tp_getset */
    nullptr,                                    /* tp_base */
    nullptr,                                    /* tp_dict */
    nullptr,                                    /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    0,                                          /* tp_dictoffset */
    guarded<time_stepper_init>,                          /* tp_init */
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
