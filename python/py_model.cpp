/*
 * Implements the core model that forwards to a Python `Model` instance, along with the helpers
 * that Python-backed models share. Copies go through the object's `__copy__` or `__deepcopy__`,
 * and the parametric data and properties are copied after that. Equality compares the stored
 * bytes. Binary and JSON storage write the class name and the parametric data, and readers rebuild
 * the model by calling the class registered under that name with the stored keyword arguments, so
 * `model_registry` must hold the class before loading. Runs go through `model_run_hooks`, which
 * stays null until installed. The status reader and error reporter interpret the `status` dict of
 * a Python computation.
 */
#include "python/py_model.hpp"

#include <nlohmann/json.hpp>
#include <ostream>

#include "circuit/time_stepper.hpp"
#include "core/codec/object_bytes.hpp"
#include "core/codec/records.hpp"
#include "core/config_data.hpp"
#include "core/error_handler.hpp"
#include "python/module_state.hpp"
#include "python/object_lookup.hpp"
#include "python/parametric_attributes.hpp"
#include "python/py_parametric_data.hpp"
#include "python/py_ref.hpp"
#include "python/python_memo.hpp"

namespace veltrane {

namespace {

// Serves both as the name when the class name is unknown and as the suffix that is stripped, so
// "ResistorModel" gives "Resistor" while "Model" itself stays "Model".
constexpr const char* model_suffix = "Model";

// Null both for empty data and for data of another kind; callers treat either as "no Python
// parametric data".
PyParametricData* py_data(const std::shared_ptr<ostra::ParametricData>& data) {
    return dynamic_cast<PyParametricData*>(data.get());
}

// A non-owning shared pointer, for the store functions that take one.
std::shared_ptr<ostra::Model> unowned(ostra::Model* model) {
    // The aliasing constructor with an empty owner shares no ownership, so the store functions can
    // use the pointer but never delete the model through it.
    return std::shared_ptr<ostra::Model>(std::shared_ptr<ostra::Model>(), model);
}

bool is_model_instance(PyObject* object) {
    // Null-safe and accepts subclasses of `Model`.
    return object && PyObject_TypeCheck(object, &model_type);
}

// The model's stored form without identities and properties; false with the reason in `error`
// or a pending Python error.
bool model_bytes(ostra::Model* model, std::string& bytes, ostra::ErrorHandler& error) {
    // A failure may arrive either through the handler or as a Python exception, so both are
    // checked.
    bytes = ostra::to_bytes(unowned(model), false, false, error);
    return !error.failed() && !PyErr_Occurred();
}

}  // namespace

// All members stay null until `install_model_run_hooks`; `s_matrix` and `configured_time_stepper`
// test their members before calling them.
ModelRunHooks model_run_hooks;

// `Py_XINCREF` accepts null, which is how the prototype is built without a Python object.
PyModel::PyModel(PyObject* object) {
    Py_XINCREF(object);
    owner = reinterpret_cast<struct _object*>(object);
}

// `owner` is cleared before the reference is dropped, so code that runs while the object is
// released sees no owner. During interpreter finalization the reference is left alone rather than
// dropped.
PyModel::~PyModel() {
    PyObject* object = owner_of(*this);
    owner = nullptr;
    if (!interpreter_finalizing) Py_XDECREF(object);
}

std::string PyModel::to_string(bool) const { return "Abstract model"; }

// Lookup errors are cleared, so naming never leaves a Python exception pending. An empty or
// unreadable name falls back to "Model".
std::string PyModel::display_name() const {
    std::string name = python_class_name(*this);
    if (PyErr_Occurred()) {
        PyErr_Clear();
        name.clear();
    }
    if (name.empty()) return model_suffix;
    const size_t suffix = std::char_traits<char>::length(model_suffix);
    if (name.size() > suffix && name.compare(name.size() - suffix, suffix, model_suffix) == 0)
        name.resize(name.size() - suffix);
    return name;
}

// The copy is registered in `memo.models` before its parametric data are copied with the same
// memo. If that copy fails, both the C++ entry and the host memo entry for the original are
// removed, so the memo holds no half-made copy.
std::shared_ptr<ostra::Model> copy_python_model(ostra::Model& model, bool deep,
                                                ostra::DeepCopyMemo& memo, PyTypeObject* type,
                                                const char* wrong_result) {
    PyObject* object = owner_of(model);
    if (!object) {
        PyErr_SetString(PyExc_RuntimeError, "Model has no Python object.");
        return nullptr;
    }
    // The scope supplies the Python memo dict that `__deepcopy__` needs; a shallow copy passes no
    // dict.
    PythonMemoScope scope(memo, deep);
    if (deep && !scope.dict()) return nullptr;
    const char* method = deep ? "__deepcopy__" : "__copy__";
    PyRef result(deep ? PyObject_CallMethod(object, method, "O", scope.dict())
                      : PyObject_CallMethod(object, method, nullptr));
    if (!result) return nullptr;
    if (!PyObject_TypeCheck(result.get(), type)) {
        PyErr_Format(PyExc_TypeError, wrong_result, method);
        return nullptr;
    }
    std::shared_ptr<ostra::Model> copy = model_from_python(result.get());
    if (!copy) {
        PyErr_Format(PyExc_RuntimeError,
                     "Model instance is not initialized in '%s'. Ensure derived __init__ calls "
                     "super().__init__(...).",
                     method);
        return nullptr;
    }
    // `emplace` leaves an existing entry in place; `registered` records whether this call added
    // one.
    bool registered = memo.models.emplace(&model, copy).second;
    if (model.parametric_data) {
        copy->parametric_data = model.parametric_data->copy(deep, memo);
        if (!copy->parametric_data) {
            // Only an entry added by this call is removed, so an earlier registration of the same
            // model survives.
            if (registered) memo.models.erase(&model);
            discard_memo_entry(reinterpret_cast<PyObject*>(memo.host_memo), object);
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_RuntimeError, "Error copying model parametric data.");
            return nullptr;
        }
    }
    // Properties are copied last, only once the copy is otherwise complete.
    copy->copy_properties(model);
    return copy;
}

std::shared_ptr<ostra::Model> PyModel::copy(bool deep, ostra::DeepCopyMemo& memo) {
    return copy_python_model(*this, deep, memo, &model_type,
                             "Method '%s' from model did not return a 'Model' subclass.");
}

std::shared_ptr<ostra::SMatrix> PyModel::s_matrix(
    const std::shared_ptr<ostra::Component>& component, const std::vector<double>& frequencies,
    bool show_progress, PyObject* kwargs, ostra::ErrorHandler& error) {
    // The handler is used only when no run hook is installed; otherwise the hook reports its
    // failures.
    if (!model_run_hooks.run) {
        error.set_error("Scattering matrices of Python models are not available in this build.");
        return nullptr;
    }
    return model_run_hooks.run(*this, component, frequencies, show_progress, kwargs);
}

std::shared_ptr<ostra::TimeStepper> PyModel::default_time_stepper() {
    return configured_time_stepper(*this);
}

// Empty both when the hook is missing and when the hook finds no stepper.
std::shared_ptr<ostra::TimeStepper> configured_time_stepper(const ostra::Model& model) {
    if (!model_run_hooks.time_stepper_of) return nullptr;
    return model_run_hooks.time_stepper_of(model);
}

// For example, kwargs {"port_map": None} or kwargs without that key give false. Data that is not
// Python parametric data, or kwargs that are not a dict, also give false.
bool PyModel::describes_terminals() const {
    PyParametricData* data = py_data(parametric_data);
    if (!data || !data->kwargs() || !PyDict_Check(data->kwargs())) return false;
    PyObject* port_map = PyDict_GetItemString(data->kwargs(), "port_map");
    return port_map && port_map != Py_None;
}

bool python_models_equal(ostra::Model& model, const std::shared_ptr<ostra::Model>& other,
                         PyTypeObject* type, ostra::ErrorHandler& error) {
    if (!other) return false;
    PyObject* mine = owner_of(model);
    PyObject* theirs = owner_of(*other);
    // Models without a Python object, or backed by another type, are unequal without any error.
    // This holds even for a model compared with itself, because these checks come before the
    // identity test.
    if (!mine || !theirs || !PyObject_TypeCheck(mine, type) || !PyObject_TypeCheck(theirs, type))
        return false;
    if (other.get() == &model) return true;
    std::string a, b;
    // Serialization errors make the result false, with the reason left in `error` or pending in
    // Python.
    if (!model_bytes(&model, a, error) || !model_bytes(other.get(), b, error)) return false;
    return a == b;
}

bool PyModel::equals(const std::shared_ptr<ostra::Model>& other, ostra::ErrorHandler& error) {
    return python_models_equal(*this, other, &model_type, error);
}

// Layout: length-prefixed class name, a u8 flag (1 when parametric data follow), then the data
// record. A class-name failure returns false with the Python error pending.
bool write_python_model_payload(ostra::Model& model, std::ostream& out,
                                ostra::VtzStream& stream, ostra::ErrorHandler& error) {
    std::string name = python_class_name(model);
    if (PyErr_Occurred()) return false;
    ostra::write_length_prefixed_string(out, name);
    ostra::write_u8(out, model.parametric_data ? 1 : 0);
    if (model.parametric_data && !model.parametric_data->write(out, stream, error)) return false;
    return !error.failed() && !PyErr_Occurred();
}

std::shared_ptr<ostra::Model> read_python_model_payload(ostra::VtzStream& stream,
                                                        ostra::ErrorHandler& error) {
    // Reads the fields in the order the writer wrote them. The stream check comes only after both
    // reads.
    std::string name = ostra::read_length_prefixed_string(stream);
    uint8_t flag = ostra::read_u8(stream);
    if (stream.io->fail()) return nullptr;  // the object reader reports the truncation
    std::shared_ptr<ostra::ParametricData> data;
    if (flag != 0) {
        // A record that carries data when no prototype is configured yields null.
        if (!ostra::config.parametric_data_prototype) return nullptr;
        data = ostra::config.parametric_data_prototype->read(stream, error);
        // Data read back must be Python parametric data, or no model is built.
        if (!data || !py_data(data)) return nullptr;
    }
    return build_registered_model(name, std::move(data));
}

// `out` is assigned only on success, so a failure leaves it untouched. The `failure` text is used
// only when the handler holds no message yet.
bool write_python_model_json(ostra::Model& model, nlohmann::json& out, ostra::Store& store,
                             ostra::ErrorHandler& error, const char* failure) {
    std::string name = python_class_name(model);
    if (PyErr_Occurred()) return false;
    // Stays JSON null when the model has no parametric data, and the reader treats null as "no
    // data".
    nlohmann::json data = nullptr;
    if (model.parametric_data && !model.parametric_data->to_json(data, store, error)) {
        if (!error.failed()) error.set_error(failure);
        return false;
    }
    out = nlohmann::json::object();
    out["name"] = std::move(name);
    out["parametric_data"] = std::move(data);
    return true;
}

std::shared_ptr<ostra::Model> read_python_model_json(const nlohmann::json& value,
                                                     ostra::Store& store,
                                                     ostra::ErrorHandler& error,
                                                     const char* failure) {
    // `at` throws when a key is missing, and `get<std::string>` throws when the name is not a
    // string.
    const std::string name = value.at("name").get<std::string>();
    const nlohmann::json& stored = value.at("parametric_data");
    std::shared_ptr<ostra::ParametricData> data;
    if (!stored.is_null()) {
        // Without a prototype, `data` stays empty and the `failure` branch below reports it.
        if (ostra::config.parametric_data_prototype)
            data = ostra::config.parametric_data_prototype->from_json(stored, store, error);
        if (!data || !py_data(data)) {
            if (!error.failed()) error.set_error(failure);
            return nullptr;
        }
    }
    return build_registered_model(name, std::move(data));
}

bool PyModel::write_payload(std::ostream& out, ostra::VtzStream& stream,
                            ostra::ErrorHandler& error) {
    return write_python_model_payload(*this, out, stream, error);
}

std::shared_ptr<ostra::Model> PyModel::read_payload(ostra::VtzStream& stream,
                                                    ostra::ErrorHandler& error) {
    return read_python_model_payload(stream, error);
}

bool PyModel::write_json_fields(nlohmann::json& out, ostra::Store& store,
                                ostra::ErrorHandler& error) {
    return write_python_model_json(*this, out, store, error,
                                   "Error serializing model parametric data.");
}

std::shared_ptr<ostra::Model> PyModel::read_json_fields(const nlohmann::json& value,
                                                        ostra::Store& store,
                                                        ostra::ErrorHandler& error) {
    return read_python_model_json(value, store, error, "Error parsing component parametric data.");
}

// The prototype has no Python object; it exists so the stores can call its read methods.
std::shared_ptr<ostra::Model> make_model_prototype() { return std::make_shared<PyModel>(nullptr); }

std::shared_ptr<ostra::Model> model_from_python(PyObject* object) {
    if (!is_model_instance(object)) return nullptr;
    // `core` may still be empty when `Model.__init__` has not run, which gives an empty pointer
    // without error.
    return reinterpret_cast<ModelObject*>(object)->core;
}

PyObject* model_to_python(const std::shared_ptr<ostra::Model>& model) {
    PyObject* object = model ? owner_of(*model) : nullptr;
    if (!object) {
        PyErr_SetString(PyExc_RuntimeError, "Missing model class.");
        return nullptr;
    }
    return Py_NewRef(object);
}

std::shared_ptr<PyModel> as_py_model(const std::shared_ptr<ostra::Model>& model) {
    return std::dynamic_pointer_cast<PyModel>(model);
}

// Reads `__class__` as an attribute, so an object that overrides `__class__` is named by that
// override.
std::string python_class_name(const ostra::Model& model) {
    PyObject* object = owner_of(model);
    PyRef type(object ? PyObject_GetAttrString(object, "__class__") : nullptr);
    if (!type) {
        PyErr_SetString(PyExc_RuntimeError, "Unable to get class from model.");
        return {};
    }
    PyRef name(PyObject_GetAttrString(type.get(), "__name__"));
    if (!name) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Unable to get attribute '__name__' from model class.");
        return {};
    }
    Py_ssize_t size = 0;
    // The explicit size keeps any embedded NUL bytes. A failure here leaves Python's own error
    // pending.
    const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (!text) return {};
    return std::string(text, static_cast<size_t>(size));
}

std::shared_ptr<ostra::Model> build_registered_model(const std::string& name,
                                                     std::shared_ptr<ostra::ParametricData> data) {
    // `model_registry` is a global dict from class name to class, shared with the registration
    // function.
    if (!model_registry || !PyDict_Check(model_registry)) {
        PyErr_SetString(PyExc_RuntimeError, "Model class registry is not a dictionary.");
        return nullptr;
    }
    // A stored name that is not UTF-8 (a damaged file) names no registered class.
    PyRef key(PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "replace"));
    if (!key) return nullptr;
    // The result is a borrowed reference that is null both when the name is absent and on a lookup
    // error; `PyErr_Occurred` tells the two apart.
    PyObject* model_class = PyDict_GetItemWithError(model_registry, key.get());
    if (!model_class) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_RuntimeError,
                         "Model class '%s' not found in register: use the "
                         "'register_model_class' function to register the class before loading "
                         "a vtz file.",
                         name.c_str());
        }
        return nullptr;
    }
    PyRef held_class = PyRef::borrow(model_class);  // the registry may change during the call
    PyParametricData* stored = py_data(data);
    // Keyword arguments are passed only when they are a dict; otherwise the class is called with
    // no arguments at all.
    PyObject* kwargs = stored && stored->kwargs() && PyDict_Check(stored->kwargs())
                           ? stored->kwargs()
                           : nullptr;
    PyRef args(PyTuple_New(0));
    if (!args) return nullptr;
    PyRef result(PyObject_Call(held_class.get(), args.get(), kwargs));
    if (!result) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_RuntimeError,
                         "Unable to build model from byte representation for class '%s'.",
                         name.c_str());
        }
        return nullptr;
    }
    if (!is_model_instance(result.get())) {
        PyErr_Format(PyExc_RuntimeError, "Object created by '%s' must be an instance of 'Model'.",
                     name.c_str());
        return nullptr;
    }
    std::shared_ptr<ostra::Model> model = model_from_python(result.get());
    if (!model) {
        PyErr_Format(PyExc_RuntimeError,
                     "Model instance is not initialized in '%s'. Ensure derived __init__ calls "
                     "super().__init__(...).",
                     name.c_str());
        return nullptr;
    }
    // The constructor call passes only keyword arguments, so the stored random variables are set
    // on the new model's parametric data afterwards.
    if (stored) {
        ensure_python_parametric_data(model->parametric_data)
            .set_random_variables(stored->random_variables());
    }
    return model;
}

// The stored function is an attribute name looked up on the object. The function's own result is
// discarded, and the model object itself is returned.
PyObject* update_python_model(const std::shared_ptr<ostra::Model>& model, PyObject* args,
                              PyObject* kwargs) {
    if (!model) {
        PyErr_SetString(PyExc_RuntimeError, "Model instance is not initialized.");
        return nullptr;
    }
    PyParametricData* data = py_data(model->parametric_data);
    if (!data || !data->function() || !PyUnicode_Check(data->function()) || !data->kwargs() ||
        !PyDict_Check(data->kwargs())) {
        PyErr_SetString(PyExc_RuntimeError, "Missing parametric data in model.");
        return nullptr;
    }
    PyObject* object = owner_of(*model);
    if (!object) {
        PyErr_SetString(PyExc_RuntimeError, "Model has no Python object.");
        return nullptr;
    }
    // A reference is held across the call, so the object stays alive even if the call drops other
    // references to it.
    PyRef self = PyRef::borrow(object);
    PyRef function(PyObject_GetAttr(object, data->function()));
    if (!function) return nullptr;
    PyRef merged(PyDict_Copy(data->kwargs()));
    if (!merged) return nullptr;
    // Caller keywords override the stored ones. For example, stored {"r": 1, "c": 2} updated by
    // {"r": 5} calls the function with r=5 and c=2.
    if (kwargs && PyDict_Update(merged.get(), kwargs) < 0) return nullptr;
    PyRef positional(args ? Py_NewRef(args) : PyTuple_New(0));
    if (!positional) return nullptr;
    PyRef result(PyObject_Call(function.get(), positional.get(), merged.get()));
    if (!result) return nullptr;
    return self.release();
}

bool copy_time_stepper_into(const std::shared_ptr<ostra::TimeStepper>& time_stepper,
                            PyObject* new_model, PyObject* memo) {
    if (!time_stepper) return true;
    std::shared_ptr<ostra::Model> model = model_from_python(new_model);
    if (!model) {
        PyErr_SetString(PyExc_TypeError, "Model copy did not return a model.");
        return false;
    }
    // A fresh memo is used whose host side is the caller's Python memo; a non-null `memo` is what
    // selects a deep copy.
    ostra::DeepCopyMemo copy_memo;
    copy_memo.host_memo = reinterpret_cast<struct _object*>(memo);
    model->time_stepper = time_stepper->copy(memo != nullptr, copy_memo);
    if (!model->time_stepper) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Error copying time stepper.");
        return false;
    }
    return true;
}

const RunTexts model_run_texts = {
    "Model status must be a dictionary.",
    "Model status dictionary must contain keys 'message' and 'progress'.",
    "Model status 'progress' must be a number in the range 0-100.",
    "Model status 'message' must be one of 'success', 'error', or 'running'.",
    "Model status 'message' must be one of 'success', 'error', or 'running' (found '%s').",
    "Model run resulted in error",
    true,
};

bool read_run_status(PyObject* result, const RunTexts& texts, PyTypeObject* finished_type,
                     std::string* message, double* progress, PyObject** tasks) {
    // Reset first, so the caller can release `*tasks` after any return.
    if (tasks) *tasks = nullptr;
    // A finished result has no `status` to read: it counts as "success" at 100 with no tasks.
    if (finished_type && PyObject_TypeCheck(result, finished_type)) {
        if (message) *message = "success";
        if (progress) *progress = 100.0;
        return true;
    }
    PyRef status(PyObject_GetAttrString(result, "status"));
    if (!status) return false;
    if (!PyDict_Check(status.get())) {
        PyErr_SetString(PyExc_TypeError, texts.not_a_dict);
        return false;
    }
    // Borrowed references, kept alive by `status` for the rest of the call.
    PyObject* message_value = PyDict_GetItemString(status.get(), "message");
    PyObject* progress_value = PyDict_GetItemString(status.get(), "progress");
    if (!message_value || !progress_value) {
        PyErr_SetString(PyExc_RuntimeError, texts.missing_keys);
        return false;
    }
    if (progress) {
        if (!PyNumber_Check(progress_value)) {
            PyErr_SetString(PyExc_TypeError, texts.bad_progress);
            return false;
        }
        *progress = PyFloat_AsDouble(progress_value);
        if (PyErr_Occurred()) return false;
    }
    if (message) {
        // Only the message's type is checked here; its text is passed on as it is.
        const char* text = PyUnicode_Check(message_value) ? PyUnicode_AsUTF8(message_value)
                                                          : nullptr;
        if (!text) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, texts.bad_message);
            return false;
        }
        *message = text;
    }
    if (tasks) {
        PyObject* value = PyDict_GetItemString(status.get(), "tasks");
        *tasks = value ? Py_NewRef(value) : nullptr;
    }
    return true;
}

bool read_model_status(PyObject* result, std::string* message, double* progress,
                       PyObject** tasks) {
    return read_run_status(result, model_run_texts, model_run_hooks.result_type, message,
                           progress, tasks);
}

// The pending exception is discarded first, so the `status` lookup can run. Precedence: the status
// "error" entry, then (with `task_errors`) the task errors, then the bare prefix. For example,
// prefix "Model run resulted in error" and tasks {"a": {"error": "boom"}} give "Model run resulted
// in error: \nError from task a: boom".
void raise_run_error(const char* prefix, PyObject* runner, bool task_errors) {
    PyObject* type;
    PyObject* value;
    PyObject* traceback;
    PyErr_Fetch(&type, &value, &traceback);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);

    std::string text;
    PyRef status(PyObject_GetAttrString(runner, "status"));
    if (!status || !PyDict_Check(status.get())) {
        PyErr_Clear();
        PyErr_Format(PyExc_RuntimeError, "%s.", prefix);
        return;
    }
    if (PyObject* error = PyDict_GetItemString(status.get(), "error")) {
        PyRef str(PyObject_Str(error));
        const char* error_text = str ? PyUnicode_AsUTF8(str.get()) : nullptr;
        if (error_text) {
            PyErr_Format(PyExc_RuntimeError, "%s: %s", prefix, error_text);
        } else {
            PyErr_Clear();
            PyErr_Format(PyExc_RuntimeError, "%s.", prefix);
        }
        return;
    }
    PyObject* tasks = task_errors ? PyDict_GetItemString(status.get(), "tasks") : nullptr;
    if (tasks && PyDict_Check(tasks)) {
        PyObject* key = nullptr;
        PyObject* task = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(tasks, &position, &key, &task)) {
            // Tasks that are not dicts, or that have no "error" entry, add nothing.
            if (!PyDict_Check(task)) continue;
            PyObject* error = PyDict_GetItemString(task, "error");
            if (!error) continue;
            PyRef key_str(PyObject_Str(key));
            PyRef error_str(PyObject_Str(error));
            const char* key_text = key_str ? PyUnicode_AsUTF8(key_str.get()) : nullptr;
            const char* error_text = error_str ? PyUnicode_AsUTF8(error_str.get()) : nullptr;
            // A task whose key or error cannot be turned into text is skipped and its conversion
            // error cleared, so the loop can go on.
            if (!key_text || !error_text) {
                PyErr_Clear();
                continue;
            }
            text += "\nError from task ";
            text += key_text;
            text += ": ";
            text += error_text;
        }
    }
    PyErr_Clear();
    if (text.empty()) {
        PyErr_Format(PyExc_RuntimeError, "%s.", prefix);
    } else {
        // Sets the text as a plain string rather than a format, so a '%' in task text is not
        // treated as a format directive.
        PyErr_SetString(PyExc_RuntimeError, (std::string(prefix) + ": " + text).c_str());
    }
}

// Model runs always list their task errors.
void raise_model_run_error(const char* prefix, PyObject* runner) {
    raise_run_error(prefix, runner, true);
}

}  // namespace veltrane
