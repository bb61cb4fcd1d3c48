#pragma once

// The run protocol shared by Python computations that report a `status`: progress output, the
// waiting loop, the start call of a Python model and the matrix of a finished run.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <vector>

namespace ostra {
class Component;
}

namespace veltrane {

struct RunTexts;

// Spinner characters of model runs (backslash shown first) and of stepper set-up.
inline constexpr const char* spinner_backslash_first = "-\\|/";
inline constexpr const char* spinner_slash_first = "-/|\\";

// Writes progress text to the process's standard output (C stdio, usable without the
// interpreter lock) and flushes it.
void write_progress(const char* text);

// Polls the result's status every 300 ms (the interpreter lock released while sleeping) until
// it reports "success" (true) or "error" or a failure (false with a Python error worded by
// `texts`); an instance of `finished_type` is finished at once. With `show_progress` the
// progress line is rewritten in place.
bool wait_for_run(PyObject* result, bool show_progress, const RunTexts& texts,
                  PyTypeObject* finished_type, const char* spinner);

// Calls `model.start(component, frequencies, **kwargs)`: the component's own Python object
// (RuntimeError "Missing component." without one), a new float64 array of the frequencies and
// the keyword dict (exactly a dict, or null for none). The result (new reference) or null.
PyObject* call_model_start(PyObject* model, const std::shared_ptr<ostra::Component>& component,
                           const std::vector<double>& frequencies, PyObject* kwargs);

// The `SMatrix` of a finished run: the result itself or its `s_matrix` attribute.
PyObject* result_s_matrix(PyObject* result);

}  // namespace veltrane
