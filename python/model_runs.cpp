// Runs of Python models: the waiting loop around `start`, its progress lines, and the
// `s_matrix` method of `Model`.

#include <chrono>
#include <cstdio>
#include <thread>

#include "component/component.hpp"
#include "python/component_object.hpp"
#include "python/converters.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/model_runs.hpp"
#include "python/py_model.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/smatrix_object.hpp"
#include "python/status.hpp"
#include "python/time_stepper_object.hpp"
#include "python/types.hpp"

namespace veltrane {

// Flushed at once so progress appears even when stdout is buffered; texts ending in \r are
// overwritten by the next line.
void write_progress(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Blocks until the run's status reports success (true) or anything else (false with a Python
// exception set), polling every 300 ms. `show_progress` only controls printing.
bool wait_for_run(PyObject* result, bool show_progress, const RunTexts& texts,
                  PyTypeObject* finished_type, const char* spinner) {
    unsigned counter = 0;
    while (true) {
        std::string message;
        double progress = 0.0;
        if (!read_run_status(result, texts, finished_type, &message, &progress, nullptr))
            return false;
        if (message == "error") {
            if (show_progress) write_progress("Progress: error\n");
            // A detailed error from `read_run_status` is kept; the generic one is raised only when
            // none is pending.
            if (!PyErr_Occurred()) raise_run_error(texts.error_prefix, result, texts.task_errors);
            return false;
        }
        if (message == "success") {
            if (show_progress) write_progress("Progress: 100% \n");
            return true;
        }
        // Any message other than the three known ones ends the wait; `texts.other_message`
        // receives it through `%s`.
        if (message != "running") {
            if (show_progress) write_progress("Progress: error\n");
            PyErr_Format(PyExc_RuntimeError, texts.other_message, message.c_str());
            return false;
        }
        // Progress is clamped to 0..100 and truncated: 42.7 prints 42% and 150 prints 100%. Zero,
        // negative values and NaN print 0%, since both comparisons are false for NaN.
        int percent = 0;
        if (progress >= 100.0) {
            percent = 100;
        } else if (progress > 0.0) {
            percent = static_cast<int>(progress);
        }
        // The GIL is released only for printing and sleeping; no Python object is touched until it
        // is taken back. `counter` cycles 1, 2, 3, 0, so `spinner` must hold at least four
        // characters.
        Py_BEGIN_ALLOW_THREADS;
        counter = (counter + 1) % 4;
        if (show_progress) {
            std::printf("Progress: %d%% %c\r", percent, spinner[counter]);
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Py_END_ALLOW_THREADS;
    }
}

// Calls `model.start(component, frequencies, **kwargs)` with the component's own Python object and
// the frequencies as an array. A component with no Python owner, or keywords that are not exactly
// a dict, fail before `start` is looked up.
PyObject* call_model_start(PyObject* model, const std::shared_ptr<ostra::Component>& component,
                           const std::vector<double>& frequencies, PyObject* kwargs) {
    PyObject* component_object = component ? owner_of(*component) : nullptr;
    if (!component_object) {
        PyErr_SetString(PyExc_RuntimeError, "Missing component.");
        return nullptr;
    }
    PyRef array(vector_to_array(frequencies));
    if (!array) return nullptr;
    if (kwargs && !PyDict_CheckExact(kwargs)) {
        PyErr_SetString(PyExc_TypeError,
                        "Extra arguments must be passed as a keyword arguments dict.");
        return nullptr;
    }
    PyRef start(PyObject_GetAttrString(model, "start"));
    if (!start) return nullptr;
    PyRef args(PyTuple_Pack(2, component_object, array.get()));
    if (!args) return nullptr;
    return PyObject_Call(start.get(), args.get(), kwargs);
}

PyObject* result_s_matrix(PyObject* result) {
    // A `start` that returned an SMatrix is itself the result; otherwise the runner must offer an
    // `s_matrix` attribute holding one.
    if (PyObject_TypeCheck(result, &smatrix_type)) return Py_NewRef(result);
    PyRef matrix(PyObject_GetAttrString(result, "s_matrix"));
    if (!matrix) return nullptr;
    if (!PyObject_TypeCheck(matrix.get(), &smatrix_type)) {
        PyErr_SetString(PyExc_TypeError,
                        "Attribute 's_matrix' from model result is not an SMatrix instance.");
        return nullptr;
    }
    return matrix.release();
}

namespace {

// Installed as `model_run_hooks.run`: it calls `start`, waits for the run, and converts the
// finished SMatrix for the core model.
std::shared_ptr<ostra::SMatrix> run_python_model(PyModel& model,
                                                 const std::shared_ptr<ostra::Component>& component,
                                                 const std::vector<double>& frequencies,
                                                 bool show_progress, PyObject* kwargs) {
    PyObject* object = owner_of(model);
    if (!object) {
        PyErr_SetString(PyExc_RuntimeError, "Model has no Python object.");
        return nullptr;
    }
    // The \r lets the first progress line overwrite this one.
    if (show_progress) write_progress("Starting\u2026\r");
    PyRef result(call_model_start(object, component, frequencies, kwargs));
    if (!result) return nullptr;
    if (!wait_for_run(result.get(), show_progress, model_run_texts, &smatrix_type,
                      spinner_backslash_first))
        return nullptr;
    PyRef matrix(result_s_matrix(result.get()));
    if (!matrix) return nullptr;
    return smatrix_from_python(matrix.get());
}

PyObject* model_object_s_matrix(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Checked before argument parsing, so an uninitialised instance gets the same message as the
    // other Model members.
    if (!reinterpret_cast<ModelObject*>(self)->core) {
        PyErr_Format(PyExc_RuntimeError,
                     "Model instance is not initialized in '%s'. Ensure derived __init__ calls "
                     "super().__init__(...).",
                     "s_matrix");
        return nullptr;
    }
    static const char* keywords[] = {"component", "frequencies", "show_progress", "model_kwargs",
                                     nullptr};
    PyObject* component_object = nullptr;
    PyObject* frequency_object = nullptr;
    int show_progress = 1;
    PyObject* model_kwargs = nullptr;
    // `p` turns the truth of any value into `show_progress`; `model_kwargs` stays null when
    // omitted.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|pO:s_matrix", const_cast<char**>(keywords),
                                     &component_object, &frequency_object, &show_progress,
                                     &model_kwargs))
        return nullptr;
    std::vector<double> frequencies = parse_real_sequence(frequency_object, "frequencies", true);
    // `parse_real_sequence` reports failure only through the pending error, so that is what is
    // tested.
    if (PyErr_Occurred()) return nullptr;
    if (frequencies.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Argument 'frequencies' cannot be empty.");
        return nullptr;
    }
    std::shared_ptr<ostra::Component> component = component_from_python(component_object);
    if (!component) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "'component' must be a Component instance.");
        return nullptr;
    }
    // A local copy of the shared pointer keeps the core model alive for the whole run, even if the
    // Python object's core is cleared in the meantime.
    std::shared_ptr<ostra::Model> model = reinterpret_cast<ModelObject*>(self)->core;
    ostra::ErrorHandler error;
    std::shared_ptr<ostra::SMatrix> result;
    if (!call_core([&] {
            result = model->s_matrix(component, frequencies, show_progress > 0, model_kwargs,
                                     error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    // A run can end without error yet produce no matrix; that case gets its own RuntimeError.
    if (!result) {
        PyErr_SetString(PyExc_RuntimeError, "The model did not produce an S matrix.");
        return nullptr;
    }
    return smatrix_to_python(result);
}

}  // namespace

// Connects the core model's run path to this file: `run_python_model` performs the run, and
// SMatrix is the expected result type.
void install_model_run_hooks() {
    model_run_hooks.run = run_python_model;
    model_run_hooks.result_type = &smatrix_type;
    model_run_hooks.time_stepper_of = configured_time_stepper_of;
}

PyMethodDef model_run_methods[] = {
    {"s_matrix", method_cast<model_object_s_matrix>(), METH_VARARGS | METH_KEYWORDS,
     "s_matrix($self, component, frequencies, show_progress=True, model_kwargs={})\n--\n\n"
     "Compute the scattering matrix of a component with this model.\n\n"
     "Args:\n"
     "    component (Component): Component the model describes.\n"
     "    frequencies (Sequence[float]): Frequencies in hertz.\n"
     "    show_progress (bool): Print the progress of the run.\n"
     "    model_kwargs (dict[str, object]): Keyword arguments passed to 'start'.\n\n"
     "Returns:\n    SMatrix: The scattering matrix."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace veltrane
