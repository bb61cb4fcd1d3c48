// The Python type `TimeDomainModel`: a pole-residue model stepped in time through numpy arrays.

#include <cmath>

#include "python/time_domain_model_object.hpp"
#include "python/method_cast.hpp"
#include "python/numpy_api.hpp"
#include "python/object_lookup.hpp"
#include "python/pole_residue_matrix_object.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"
#include "python/time_series_object.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

using Complex = std::complex<double>;

// A time step given to the constructor or the attribute: finite and not negative.
bool valid_time_step(double dt) {
    // NaN and infinity are tested first because every comparison with NaN is false, so the `dt <
    // 0.0` test below would let NaN through. Zero passes here; `step` and `step_single` later
    // refuse any time step that is not positive.
    if (std::isnan(dt) || std::isinf(dt)) {
        PyErr_SetString(PyExc_ValueError, "'time_step' must be finite.");
        return false;
    }
    if (dt < 0.0) {
        PyErr_SetString(PyExc_ValueError, "Cannot have negative 'time_step'.");
        return false;
    }
    return true;
}

// Parses one required object and one required float, converts the object to a core matrix, checks
// the time step, and builds the core model. `set_core` is reached only after every check and the
// core's own status have passed, so a failing call returns -1 before any new core is installed on
// `self`.
int time_domain_model_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"pole_residue_matrix", "time_step", nullptr};
    PyObject* matrix_object = nullptr;
    double dt = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Od:TimeDomainModel",
                                     const_cast<char**>(keywords), &matrix_object, &dt))
        return -1;
    // The conversion can return null with or without a Python error pending; the TypeError below
    // is set only when none is pending, so a more specific error raised during conversion is kept.
    std::shared_ptr<ostra::PoleResidueMatrix> matrix = pole_residue_matrix_from_python(matrix_object);
    if (!matrix) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError,
                            "Argument 'pole_residue_matrix' must be a PoleResidueMatrix instance.");
        return -1;
    }
    // The time step is checked after the matrix, so a call that gets both wrong reports the matrix
    // type first.
    if (!valid_time_step(dt)) return -1;
    ostra::ErrorHandler error;
    std::shared_ptr<ostra::TimeDomainModel> model;
    // Two failure paths are handled in turn: `call_core` returning false ends `init` at once,
    // while errors the core reports through `error` are turned into a Python exception on the next
    // line.
    if (!call_core([&] {
            model = std::make_shared<ostra::TimeDomainModel>(std::move(matrix), dt, error);
        }))
        return -1;
    // `status_to_python_error` returns true when `error` holds a failure, and the Python exception
    // it sets is what the caller sees with the -1.
    if (status_to_python_error(error)) return -1;
    set_core<TimeDomainModelObject>(self, std::move(model));
    return 0;
}

// Only the matrix, the time step and the properties are carried into a freshly constructed model,
// so the copy starts from the state a new model has rather than from the original's current state.
PyObject* time_domain_model_copy(PyObject* self, PyObject*) {
    auto* model = core_of<TimeDomainModelObject>(self);
    if (!model) return nullptr;
    ostra::ErrorHandler error;
    std::shared_ptr<ostra::TimeDomainModel> copy;
    if (!call_core([&] {
            // The matrix itself is duplicated, so the copy does not share its pole-residue data
            // with the original.
            auto matrix = std::make_shared<ostra::PoleResidueMatrix>(*model->pole_residue_matrix);
            copy = std::make_shared<ostra::TimeDomainModel>(std::move(matrix), model->time_step,
                                                            error);
            // Properties are copied inside the same lambda, so a failure there also surfaces
            // through `call_core`.
            copy->copy_properties(*model);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return time_domain_model_to_python(copy);
}

// The memo dictionary and any other arguments are ignored; `copy` already duplicates the matrix,
// so it serves as the deep copy.
PyObject* time_domain_model_deepcopy(PyObject* self, PyObject*, PyObject*) {
    return time_domain_model_copy(self, nullptr);
}

// One array argument of a step: a 1-D contiguous complex128 numpy array of `size` values.
Complex* step_array(PyObject* object, size_t size, bool input) {
    // The two tables are indexed in parallel by check: 0 not an array, 1 wrong dimension count, 2
    // size mismatch (a format taking the actual size and the port count), 3 wrong dtype, 4 not
    // contiguous. `input` selects which wording the caller sees.
    static const char* const input_texts[] = {
        "Argument 'inputs' must be a numpy array.",
        "Input array must be 1-dimensional.",
        "Input array size (%zd) must match number of ports (%zu).",
        "Input array must be complex (np.complex128). Use array.astype(complex) to convert to "
        "complex128.",
        "Input array must be contiguous."};
    static const char* const output_texts[] = {
        "Argument 'outputs' must be a numpy array.",
        "Output array 'outputs' must be 1-dimensional.",
        "Output array 'outputs' size (%zd) must match number of ports (%zu).",
        "Output array 'outputs' must be complex (np.complex128). Use array.astype(complex) to "
        "convert from float64.",
        "Output array 'outputs' must be contiguous."};
    const char* const* texts = input ? input_texts : output_texts;
    if (!PyArray_Check(object)) {
        PyErr_SetString(PyExc_TypeError, texts[0]);
        return nullptr;
    }
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    if (PyArray_NDIM(array) != 1) {
        PyErr_SetString(PyExc_ValueError, texts[1]);
        return nullptr;
    }
    // `size` is the model's key count. For a model with 4 keys and a 3-element array, the message
    // reads "Input array size (3) must match number of ports (4)."
    if (static_cast<size_t>(PyArray_SIZE(array)) != size) {
        PyErr_Format(PyExc_ValueError, texts[2], static_cast<Py_ssize_t>(PyArray_SIZE(array)),
                     size);
        return nullptr;
    }
    // The dtype must be exactly complex128; float64 or complex64 arrays are rejected rather than
    // converted, because the buffer is reinterpreted directly as `std::complex<double>`.
    if (PyArray_TYPE(array) != NPY_COMPLEX128) {
        PyErr_SetString(PyExc_TypeError, texts[3]);
        return nullptr;
    }
    // The returned pointer is walked as `size` packed elements, so a strided view such as `a[::2]`
    // is refused here.
    if (!PyArray_IS_C_CONTIGUOUS(array)) {
        PyErr_SetString(PyExc_ValueError, texts[4]);
        return nullptr;
    }
    // Writeability is required only of outputs; read-only input arrays are accepted.
    if (!input && !PyArray_ISWRITEABLE(array)) {
        PyErr_SetString(PyExc_ValueError, "Output array 'outputs' must be writeable.");
        return nullptr;
    }
    // This is a raw pointer into the numpy buffer with no reference taken, so it stays valid only
    // while the caller holds the array argument.
    return static_cast<Complex*>(PyArray_DATA(array));
}

// The inputs are read after the outputs are cleared, so the two must not share memory.
bool separate_buffers(const Complex* in, const Complex* out, size_t size) {
    // The half-open ranges [in, in+size) and [out, out+size) must be disjoint. With size 4 and out
    // = in + 2, both `in + 4 <= out` and `out + 4 <= in` are false, so the pair is rejected. A
    // size of 0 has nothing to overlap.
    if (size == 0 || in + size <= out || out + size <= in) return true;
    PyErr_SetString(PyExc_ValueError, "Arrays 'inputs' and 'outputs' must not overlap.");
    return false;
}

// The core writes into `out` in place and advances its state only when `update` is true; the
// Python result is None on success.
PyObject* run_step(ostra::TimeDomainModel& model, const Complex* in, Complex* out, bool update) {
    ostra::ErrorHandler error;
    model.step(in, out, update, error);
    if (status_to_python_error(error)) return nullptr;
    Py_RETURN_NONE;
}

// The format "OO|Lpp" makes inputs and outputs required, reads time_index as a long long, and
// converts update_state and shutdown by Python truthiness.
PyObject* time_domain_model_step_single(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"inputs", "outputs", "time_index", "update_state",
                                     "shutdown", nullptr};
    PyObject* inputs = nullptr;
    PyObject* outputs = nullptr;
    long long time_index = 0;
    int update_state = 1;
    int shutdown = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|Lpp:step_single",
                                     const_cast<char**>(keywords), &inputs, &outputs,
                                     &time_index, &update_state, &shutdown))
        return nullptr;
    auto* model = core_of<TimeDomainModelObject>(self);
    if (!model) return nullptr;
    // The negated form also refuses NaN. A zero time step, which the constructor and setter
    // accept, is caught here.
    if (!(model->time_step > 0.0)) {
        PyErr_SetString(PyExc_TypeError,
                        "Time-stepping requires the attribute 'time_step' to be positive.");
        return nullptr;
    }
    // One complex value per key, so the key count is the required length of both arrays.
    const size_t size = model->keys.size();
    Complex* in = step_array(inputs, size, true);
    if (!in) return nullptr;
    Complex* out = step_array(outputs, size, false);
    // Short-circuit order matters: the overlap test runs only when `out` is a valid pointer.
    if (!out || !separate_buffers(in, out, size)) return nullptr;
    return run_step(*model, in, out, update_state != 0);
}

// The fast-call variant for tight loops: no keyword parsing, and only the checks that keep a
// wrong argument from reading or writing outside the arrays.
PyObject* time_domain_model_step_single_unchecked(PyObject* self, PyObject* const* args,
                                                  Py_ssize_t count) {
    // Positional arguments follow `step_single`'s order: inputs, outputs, time_index,
    // update_state, shutdown.
    if (count != 5) {
        PyErr_Format(PyExc_TypeError,
                     "_step_single_unchecked() takes exactly 5 arguments (%zd given)", count);
        return nullptr;
    }
    auto* model = core_of<TimeDomainModelObject>(self);
    if (!model) return nullptr;
    const size_t size = model->keys.size();
    Complex* in = step_array(args[0], size, true);
    if (!in) return nullptr;
    Complex* out = step_array(args[1], size, false);
    if (!out || !separate_buffers(in, out, size)) return nullptr;
    // The state advances only when the fourth argument is the `True` singleton itself; `1`,
    // `np.True_` or any other truthy object counts as false.
    return run_step(*model, in, out, args[3] == Py_True);
}

// `steps` and `time_step` matter only when `inputs` is None. The model is passed as `direct`, so
// the loop calls the core step itself rather than going through the Python `step_single` method.
PyObject* time_domain_model_step(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"inputs", "steps", "time_step", "show_progress", nullptr};
    PyObject* inputs = Py_None;
    long long steps = 0;
    double time_step = 0.0;
    int show_progress = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OLdp:step", const_cast<char**>(keywords),
                                     &inputs, &steps, &time_step, &show_progress))
        return nullptr;
    auto* model = core_of<TimeDomainModelObject>(self);
    if (!model) return nullptr;
    if (!(model->time_step > 0.0)) {
        PyErr_SetString(PyExc_TypeError,
                        "Time-stepping requires the attribute 'time_step' to be positive.");
        return nullptr;
    }
    std::shared_ptr<ostra::TimeSeries> series;
    // With `inputs` None this yields a series with no keys and `steps` samples, so every model key
    // gets zero input for each step.
    if (!step_input_series(inputs, steps, time_step,
                           "Argument 'inputs' must be a TimeSeries instance or None.", series))
        return nullptr;
    // The output series carries the input's time axis: it must be the model's.
    if (inputs != Py_None && std::fabs(series->time_step - model->time_step) >
                                 1e-9 * std::fabs(model->time_step)) {
        // Reached when the steps differ by more than 1e-9 of the model's step. With a model step
        // of 1e-12, a series step of 1.0000000001e-12 differs by 1e-22, below the 1e-21 limit, and
        // is accepted. Both floats are made into objects only so they can be shown with `%R`; if
        // either creation fails, its own exception stays set.
        PyRef given(PyFloat_FromDouble(series->time_step));
        PyRef own(PyFloat_FromDouble(model->time_step));
        if (given && own)
            PyErr_Format(PyExc_ValueError,
                         "The time step of 'inputs' (%R) differs from the model's 'time_step' "
                         "(%R).",
                         given.get(), own.get());
        return nullptr;
    }
    // `self` is passed as the stepper so the loop reads the key order from the Python `keys`
    // attribute.
    return run_time_steps(self, *series, show_progress != 0, model);
}

// Returns a new reference to `self`, so calls can be chained, e.g. `model.reset().step(...)`.
PyObject* time_domain_model_reset(PyObject* self, PyObject*) {
    auto* model = core_of<TimeDomainModelObject>(self);
    if (!model) return nullptr;
    model->reset();
    return Py_NewRef(self);
}

// Only == and != against another TimeDomainModel are handled; for anything else NotImplemented
// lets Python try the reflected operation, and == then falls back to identity.
PyObject* time_domain_model_richcompare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &time_domain_model_type))
        Py_RETURN_NOTIMPLEMENTED;
    auto* a = core_of<TimeDomainModelObject>(self);
    if (!a) return nullptr;
    auto* b = core_of<TimeDomainModelObject>(other);
    if (!b) return nullptr;
    // One equality result serves both operators: comparing it with `op == Py_EQ` inverts it for
    // !=.
    return PyBool_FromLong(ostra::time_domain_models_equal(*a, *b) == (op == Py_EQ));
}

PyObject* get_pole_residue_matrix(PyObject* self, void*) {
    auto* model = core_of<TimeDomainModelObject>(self);
    return model ? pole_residue_matrix_to_python(model->pole_residue_matrix) : nullptr;
}

PyObject* get_time_step(PyObject* self, void*) {
    auto* model = core_of<TimeDomainModelObject>(self);
    return model ? PyFloat_FromDouble(model->time_step) : nullptr;
}

// A null `value` means `del model.time_step`, which is refused. `PyFloat_AsDouble` also accepts
// ints and objects with `__float__`; its -1.0 error value is told apart from a real -1.0 by
// checking `PyErr_Occurred`, and a real -1.0 is then refused by `valid_time_step`.
int set_time_step(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("time_step");
    auto* model = core_of<TimeDomainModelObject>(self);
    if (!model) return -1;
    double dt = PyFloat_AsDouble(value);
    if (dt == -1.0 && PyErr_Occurred()) return -1;
    if (!valid_time_step(dt)) return -1;
    ostra::ErrorHandler error;
    // The change goes through the core setter rather than assigning the field, so the core can
    // apply it or report a failure through `error`.
    if (!call_core([&] { model->set_time_step(dt, error); })) return -1;
    return status_to_python_error(error) ? -1 : 0;
}

PyObject* get_keys(PyObject* self, void*) {
    auto* model = core_of<TimeDomainModelObject>(self);
    if (!model) return nullptr;
    // If decoding a key fails, `PyRef` releases the partly filled tuple; `PyTuple_SET_ITEM` steals
    // each key's reference, so no separate release is needed.
    PyRef tuple(PyTuple_New(static_cast<Py_ssize_t>(model->keys.size())));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < model->keys.size(); ++i) {
        PyObject* key = PyUnicode_DecodeUTF8(model->keys[i].data(),
                                             static_cast<Py_ssize_t>(model->keys[i].size()),
                                             nullptr);
        if (!key) return nullptr;
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), key);
    }
    return tuple.release();
}

// `method_cast` adapts each function to the slot signature its flags call for; the all-null entry
// ends the table.
PyMethodDef time_domain_model_methods[] = {
    {"copy", method_cast<time_domain_model_copy>(), METH_NOARGS,
     "copy($self)\n--\n\nCreate a copy of this time-domain model.\n\n"
     "The copy starts from a reset state.\n\nReturns:\n    TimeDomainModel: The copy."},
    {"__copy__", method_cast<time_domain_model_copy>(), METH_NOARGS, nullptr},
    {"__deepcopy__", method_cast<time_domain_model_deepcopy>(), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"step_single", method_cast<time_domain_model_step_single>(), METH_VARARGS | METH_KEYWORDS,
     "step_single($self, inputs, outputs, time_index=0, update_state=True, shutdown=False)\n"
     "--\n\n"
     "Compute the output for a single time step using array-based API.\n\n"
     "Not thread-safe: use one model (see 'copy') per thread.\n\n"
     "Args:\n"
     "    inputs (ndarray): One complex128 input value per key, in the order of 'keys'.\n"
     "    outputs (ndarray): Array of the same form that receives the outputs; it must not "
     "share memory with 'inputs'.\n"
     "    time_index (int): Index of the time step (unused).\n"
     "    update_state (bool): Advance the model's state.\n"
     "    shutdown (bool): Whether this is the last step (unused)."},
    {"_step_single_unchecked", method_cast<time_domain_model_step_single_unchecked>(),
     METH_FASTCALL,
     "_step_single_unchecked($self, inputs, outputs, time_index, update_state, shutdown)\n"
     "--\n\n"
     "Equivalent of 'step_single' using the fast-call convention: positional arguments only, "
     "'update_state' true only for the True object. Only the array types, sizes and layout "
     "are checked."},
    {"step", method_cast<time_domain_model_step>(), METH_VARARGS | METH_KEYWORDS,
     "step($self, inputs=None, steps=0, time_step=0, show_progress=True)\n--\n\n"
     "Compute the outputs for multiple time steps.\n\n"
     "Not thread-safe: use one model (see 'copy') per thread.\n\n"
     "Args:\n"
     "    inputs (TimeSeries | None): Input samples; keys the model lacks are ignored with a "
     "warning, model keys the series lacks get zero input. Its time step must match the "
     "model's 'time_step'.\n"
     "    steps (int): Number of zero-input steps when 'inputs' is None.\n"
     "    time_step (float): Time step of the zero-input series when 'inputs' is None.\n"
     "    show_progress (bool): Print the progress of the run.\n\n"
     "Returns:\n    TimeSeries: The outputs, one sample per input sample."},
    {"reset", method_cast<time_domain_model_reset>(), METH_NOARGS,
     "reset($self)\n--\n\nReset the internal model state.\n\nReturns:\n    This model."},
    {nullptr, nullptr, 0, nullptr},
};

// `properties` and `_id` use accessors templated on the object struct; `time_step` is the only
// core field writable here.
PyGetSetDef time_domain_model_getset[] = {
    {"pole_residue_matrix", get_pole_residue_matrix, nullptr,
     "PoleResidueMatrix: Underlying pole-residue matrix (read only).", nullptr},
    {"time_step", get_time_step, set_time_step, "float: Time step.", nullptr},
    {"keys", get_keys, nullptr, "tuple[str]: input/output array keys (read only).", nullptr},
    {"properties", get_properties<TimeDomainModelObject>, set_properties<TimeDomainModelObject>,
     "Properties: Object properties.", nullptr},
    {"_id", get_id<TimeDomainModelObject>, set_id<TimeDomainModelObject>, "Internal object ID.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The first line and the "--" separator form the signature Python exposes as `__text_signature__`.
PyDoc_STRVAR(time_domain_model_doc,
             "TimeDomainModel(pole_residue_matrix, time_step)\n--\n\n"
             "Time-domain model based on a pole-residue representation of an S matrix.\n\n"
             "Time-domain models cannot be added to components at the moment: component models "
             "are those used to compute frequency-domain S parameters.\n\n"
             "Args:\n"
             "    pole_residue_matrix (PoleResidueMatrix): Rational model to simulate (shared, "
             "not copied).\n"
             "    time_step (float): Time step in seconds.");

}  // namespace

// Returns a new reference, per the declaration in the header.
PyObject* time_domain_model_to_python(const std::shared_ptr<ostra::TimeDomainModel>& model) {
    return core_to_python<TimeDomainModelObject>(&time_domain_model_type, model);
}

// `tp_new` is `PyType_GenericNew`, so an object made without `__init__` has a null core; every
// method and accessor fetches the core through `core_of` and returns its error value when that
// yields null.
PyTypeObject time_domain_model_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.TimeDomainModel",                 /* tp_name */
    sizeof(TimeDomainModelObject),              /* tp_basicsize */
    0,                                          /* tp_itemsize */
    core_object_dealloc<TimeDomainModelObject>, /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    guarded<core_object_repr<TimeDomainModelObject>>,    /* tp_repr */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    nullptr,                                    /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    nullptr,                                    /* tp_call */
    guarded<core_object_str<TimeDomainModelObject>>,     /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                         /* tp_flags */
    time_domain_model_doc,                      /* tp_doc */
    nullptr,                                    /* tp_traverse */
    nullptr,                                    /* tp_clear */
    guarded<time_domain_model_richcompare>,              /* tp_richcompare */
    0,                                          /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    time_domain_model_methods,                  /* tp_methods */
    nullptr,                                    /* tp_members */
    time_domain_model_getset,                   /* tp_getset */
    nullptr,                                    /* tp_base */
    nullptr,                                    /* tp_dict */
    nullptr,                                    /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    0,                                          /* tp_dictoffset */
    guarded<time_domain_model_init>,                     /* tp_init */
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
