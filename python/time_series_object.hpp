#pragma once

// `TimeSeries` and the time-step loop that drives any stepper over one.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "circuit/time_series.hpp"

namespace ostra {
class TimeDomainModel;
}

namespace veltrane {

struct TimeSeriesObject {
    PyObject_HEAD
    std::shared_ptr<ostra::TimeSeries> core;
};

extern PyTypeObject time_series_type;

// The unique Python object of a core series (new reference).
PyObject* time_series_to_python(const std::shared_ptr<ostra::TimeSeries>& series);

// Calls `stepper.step_single(inputs, outputs, time_index, True, shutdown)` once per sample of
// `series` with the stepper's `keys` gathered from it, and collects the outputs into a new
// `TimeSeries` with the series' time step and start index. Null with the Python error.
// `direct`, when given, is the core of `stepper` (a time-domain model, whose `step_single` cannot
// be replaced): its steps are taken without a Python call each.
// The series a `step` call runs over: `inputs` itself when it is a TimeSeries, else (None) an
// empty series of `steps` samples of `time_step`. False with the Python error; `not_a_series` is
// the TypeError message for any other `inputs`.
bool step_input_series(PyObject* inputs, long long steps, double time_step,
                       const char* not_a_series, std::shared_ptr<ostra::TimeSeries>& series);

PyObject* run_time_steps(PyObject* stepper, const ostra::TimeSeries& series, bool show_progress,
                         ostra::TimeDomainModel* direct = nullptr);

}  // namespace veltrane
