#pragma once

// `PyModel`: the core model whose behaviour is a Python `Model` instance (subclasses included),
// and the helpers the Model binding, the component models and the object stores share: the
// conversions between Python models and core models, the class registry rebuild and the
// run-status reader of Python computations.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <string>
#include <vector>

#include "circuit/model.hpp"

namespace veltrane {

// Instance record of `Model`: the object header and the core model (empty until
// `Model.__init__` has run).
struct ModelObject {
    PyObject_HEAD
    std::shared_ptr<ostra::Model> core;
};

extern PyTypeObject model_type;  // model_object.cpp

// A core model that forwards to its Python object. Unlike other core objects it owns its Python
// object (a strong reference in `owner`), so the core can run, copy and store the model while
// only a component holds it. The Python type's garbage-collector support breaks the pair once
// nothing else holds the core model.
class PyModel : public ostra::Model {
  public:
    // Takes a new reference to `object`; null makes the prototype (no Python object).
    explicit PyModel(PyObject* object);
    ~PyModel() override;

    // "Abstract model" for both forms.
    std::string to_string(bool repr) const override;
    // The class name less a trailing "Model" (when longer than that), "Model" when unknown.
    std::string display_name() const override;
    // Through the Python object's `__deepcopy__` (deep) or `__copy__`; null with a Python error.
    std::shared_ptr<ostra::Model> copy(bool deep, ostra::DeepCopyMemo& memo) override;
    // Runs `start` and waits for its result (progress on standard output when asked); null with
    // a Python error on failure.
    std::shared_ptr<ostra::SMatrix> s_matrix(const std::shared_ptr<ostra::Component>& component,
                                             const std::vector<double>& frequencies,
                                             bool show_progress, PyObject* kwargs,
                                             ostra::ErrorHandler& error) override;
    // The configured default stepper of the class; empty while no Python stepper type exists.
    std::shared_ptr<ostra::TimeStepper> default_time_stepper() override;
    // Whether the keyword arguments hold a "port_map" that is not None.
    bool describes_terminals() const override;
    // Equal stored bytes (class name and parametric data).
    bool equals(const std::shared_ptr<ostra::Model>& other, ostra::ErrorHandler& error) override;
    // Class name, a flag byte and the parametric data's record.
    bool write_payload(std::ostream& out, ostra::VtzStream& stream,
                       ostra::ErrorHandler& error) override;
    std::shared_ptr<ostra::Model> read_payload(ostra::VtzStream& stream,
                                               ostra::ErrorHandler& error) override;
    // {"name": class name, "parametric_data": its JSON form or null}.
    bool write_json_fields(nlohmann::json& out, ostra::Store& store,
                           ostra::ErrorHandler& error) override;
    std::shared_ptr<ostra::Model> read_json_fields(const nlohmann::json& value, ostra::Store& store,
                                                   ostra::ErrorHandler& error) override;
    // The legacy model record at the byte stream's read position: the registered class's name and
    // the bytes its `from_bytes` turns back into a model (legacy_values.cpp). Null with a Python
    // error.
    std::shared_ptr<ostra::Model> read_legacy(std::istream& in) override;
};

// What Python models and Python lumped models share. The copy goes through the Python object's
// `__copy__` or `__deepcopy__`, whose result must be an instance of `type` (else TypeError
// `wrong_result` with the method name).
std::shared_ptr<ostra::Model> copy_python_model(ostra::Model& model, bool deep,
                                                ostra::DeepCopyMemo& memo, PyTypeObject* type,
                                                const char* wrong_result);
// Equal stored bytes, both models backed by instances of `type`.
bool python_models_equal(ostra::Model& model, const std::shared_ptr<ostra::Model>& other,
                         PyTypeObject* type, ostra::ErrorHandler& error);
// Payload: class name, a flag byte and the parametric data's record; JSON {"name",
// "parametric_data"}. Readers rebuild the model through the class registry; `failure` is the
// message of a parametric-data failure.
bool write_python_model_payload(ostra::Model& model, std::ostream& out, ostra::VtzStream& stream,
                                ostra::ErrorHandler& error);
std::shared_ptr<ostra::Model> read_python_model_payload(ostra::VtzStream& stream,
                                                        ostra::ErrorHandler& error);
bool write_python_model_json(ostra::Model& model, nlohmann::json& out, ostra::Store& store,
                             ostra::ErrorHandler& error, const char* failure);
std::shared_ptr<ostra::Model> read_python_model_json(const nlohmann::json& value,
                                                     ostra::Store& store, ostra::ErrorHandler& error,
                                                     const char* failure);

// The configured default time stepper of a Python-backed model's class: the entry of
// `config.default_time_steppers` under the class name, else the entry "*"; empty when none.
std::shared_ptr<ostra::TimeStepper> configured_time_stepper(const ostra::Model& model);

// The prototype stored in the configuration record: a PyModel without Python object.
std::shared_ptr<ostra::Model> make_model_prototype();

// The core model of a `Model` instance (subclasses included); empty without error for any other
// object or an uninitialised instance.
std::shared_ptr<ostra::Model> model_from_python(PyObject* object);

// The Python object of a Python-backed core model (new reference); RuntimeError "Missing model
// class." when it has none.
PyObject* model_to_python(const std::shared_ptr<ostra::Model>& model);

// The model as a PyModel; empty for any other kind.
std::shared_ptr<PyModel> as_py_model(const std::shared_ptr<ostra::Model>& model);

// `__class__.__name__` of the model's Python object as UTF-8; empty with a Python error on
// failure.
std::string python_class_name(const ostra::Model& model);

// Calls the class registered under `name` with the stored keyword arguments (parametric data may
// be null: then no keywords) and returns its core model; null with a Python error.
std::shared_ptr<ostra::Model> build_registered_model(const std::string& name,
                                                     std::shared_ptr<ostra::ParametricData> data);

// Re-runs the model's parametric function (normally `__init__`) with its stored keyword
// arguments updated by `kwargs` (may be null); the Python object (new reference) or null.
PyObject* update_python_model(const std::shared_ptr<ostra::Model>& model, PyObject* args,
                              PyObject* kwargs);

// Gives `new_model` (a Python model) a copy of `time_stepper` (deep through `memo` when a memo
// dict is given); nothing to do without a stepper. False with a Python error.
bool copy_time_stepper_into(const std::shared_ptr<ostra::TimeStepper>& time_stepper,
                            PyObject* new_model, PyObject* memo);

// The status of a Python computation's result, from its `status` dict: "message" and "progress"
// (both required) and "tasks" when asked (a new reference, null when absent). Null outputs are
// not wanted. False with a Python error.
bool read_model_status(PyObject* result, std::string* message, double* progress,
                       PyObject** tasks);

// Raises RuntimeError with `prefix` and the errors that the runner's status reports.
void raise_model_run_error(const char* prefix, PyObject* runner);

// The messages of one kind of run (models, lumped models, time-stepper set-up).
struct RunTexts {
    const char* not_a_dict;      // TypeError: `status` is no dict
    const char* missing_keys;    // RuntimeError: "message" or "progress" absent
    const char* bad_progress;    // TypeError: progress is no number
    const char* bad_message;     // RuntimeError: message is no str
    const char* other_message;   // RuntimeError with %s: a message other than the three
    const char* error_prefix;    // RuntimeError: the run reported "error"
    bool task_errors;            // the error report lists the errors of "tasks"
};
extern const RunTexts model_run_texts;

// The status reader with the texts of a kind of run; an instance of `finished_type` (may be
// null) is a finished result.
bool read_run_status(PyObject* result, const RunTexts& texts, PyTypeObject* finished_type,
                     std::string* message, double* progress, PyObject** tasks);

// The error report: `prefix` with the status's "error" entry, or (with `task_errors`) the
// errors of its tasks; replaces any pending exception.
void raise_run_error(const char* prefix, PyObject* runner, bool task_errors);

// What runs need beyond this file, installed at module start-up by model_runs.cpp (null in
// modules that carry models without the matrix types): the run of a Python model's `start`, and
// the type whose instances are finished results.
struct ModelRunHooks {
    std::shared_ptr<ostra::SMatrix> (*run)(PyModel& model,
                                           const std::shared_ptr<ostra::Component>& component,
                                           const std::vector<double>& frequencies,
                                           bool show_progress, PyObject* kwargs) = nullptr;
    PyTypeObject* result_type = nullptr;
    // The configured default stepper of a model's class (time_stepper_object.cpp).
    std::shared_ptr<ostra::TimeStepper> (*time_stepper_of)(const ostra::Model& model) = nullptr;
};
extern ModelRunHooks model_run_hooks;

// Points `model_run_hooks` at model_runs.cpp.
void install_model_run_hooks();

}  // namespace veltrane
