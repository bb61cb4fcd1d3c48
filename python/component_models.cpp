// Component methods and attributes over the component's named circuit models and its two active
// model names (optical and electrical). Models are held, not copied: the component keeps the
// very model object that was added.

#include <string_view>

#include "python/component_models.hpp"

#include "component/component.hpp"
#include "circuit/s_matrix.hpp"
#include "python/component_object.hpp"
#include "python/converters.hpp"
#include "python/method_cast.hpp"
#include "python/py_lumped_model.hpp"
#include "python/py_model.hpp"
#include "python/py_ref.hpp"
#include "python/smatrix_object.hpp"
#include "python/status.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

// Which active names an operation sets.
struct ActiveSelection {
    // Both flags false, the default, means an operation leaves both active names alone. The
    // parsers below set each flag independently.
    bool optical = false;
    bool electrical = false;
};

// Only a str can match. A str that cannot be encoded as UTF-8, such as one holding a lone
// surrogate, counts as no match and its error is cleared, so callers raise their own message.
bool text_equals(PyObject* value, std::string_view text) {
    if (!PyUnicode_Check(value)) return false;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);
    if (!data) {
        PyErr_Clear();
        return false;
    }
    // The comparison uses the explicit size, so a str containing an embedded NUL does not match on
    // its prefix.
    return std::string_view(data, static_cast<size_t>(size)) == text;
}

// "optical" or "electrical" select one name; false for anything else.
bool parse_range(PyObject* value, ActiveSelection& selection) {
    // Sets only its own flag and leaves the other as it was, so callers start from a default
    // selection.
    if (text_equals(value, "optical")) {
        selection.optical = true;
        return true;
    }
    if (text_equals(value, "electrical")) {
        selection.electrical = true;
        return true;
    }
    return false;
}

bool parse_set_active(PyObject* value, ActiveSelection& selection) {
    // These are identity tests. An omitted argument or the True singleton selects both ranges,
    // while 1 or any other truthy non-bool object fails with TypeError below.
    if (!value || value == Py_True) {
        selection = {true, true};
        return true;
    }
    // False and None select nothing and leave both flags false.
    if (value == Py_False || value == Py_None || parse_range(value, selection)) return true;
    PyErr_SetString(PyExc_TypeError,
                    "Argument 'set_active' must be \"optical\", \"electrical\", True, or False.");
    return false;
}

PyObject* text_to_str(const std::string& text) {
    // A null error handler means strict decoding, so invalid UTF-8 in a name raises
    // UnicodeDecodeError and returns null.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
}

// The core model of a `Model` argument; null with RuntimeError for an uninitialised instance.
std::shared_ptr<ostra::Model> initialized_model(PyObject* object) {
    // model_from_python yields null for an instance whose base initialiser did not run, which is
    // the case the message reports.
    std::shared_ptr<ostra::Model> model = model_from_python(object);
    if (!model) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Model instance is not initialized in 'add_model'. Ensure derived "
                        "__init__ calls super().__init__(...).");
    }
    return model;
}

// PyObject_TypeCheck also accepts subclasses of the Model type.
bool is_model(PyObject* object) { return PyObject_TypeCheck(object, &model_type); }

// Stores one model under `name` (automatic when null) and returns the name used.
std::string store_model(ostra::Component& component, std::shared_ptr<ostra::Model> model,
                        const std::string* name, const ActiveSelection& selection) {
    // With an explicit name, the returned name is the given one, so the caller can report it
    // without asking the component.
    if (name) {
        component.add_model(std::move(model), *name, selection.optical, selection.electrical);
        return *name;
    }
    // Without a name, the component chooses one and returns it.
    return component.add_model_auto(std::move(model), selection.optical, selection.electrical);
}

std::shared_ptr<ostra::Component> component_of(PyObject* self) {
    return component_from_python(self);
}

// ------------------------------------------------------------------ methods

PyObject* component_add_model(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Returns the name used (a str) for a single model, or a new list of names for a sequence;
    // returns null with a Python error on failure.
    std::shared_ptr<ostra::Component> component = component_of(self);
    if (!component) return nullptr;
    static const char* keywords[] = {"model", "model_name", "set_active", nullptr};
    PyObject* model_object = nullptr;
    const char* model_name = nullptr;
    PyObject* set_active = nullptr;
    // 'z' lets model_name be None (a null pointer) as well as a str.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|zO:add_model", const_cast<char**>(keywords),
                                     &model_object, &model_name, &set_active))
        return nullptr;
    ActiveSelection selection;
    if (!parse_set_active(set_active, selection)) return nullptr;
    // base matters only as the prefix of names in the sequence case. The single-model case passes
    // the given name, or null for automatic naming.
    const std::string base = model_name ? model_name : "";

    // The single-model test comes before the sequence test, so a Model that also behaves as a
    // sequence is added whole.
    if (is_model(model_object)) {
        std::shared_ptr<ostra::Model> model = initialized_model(model_object);
        if (!model) return nullptr;
        std::string used;
        // add_model_auto asks a Python model for its class name, which may raise.
        used = store_model(*component, std::move(model), model_name ? &base : nullptr, selection);
        if (PyErr_Occurred()) return nullptr;
        return text_to_str(used);
    }
    // A str passes this test; its first character then fails the Model check in the loop with
    // TypeError.
    if (!PySequence_Check(model_object)) {
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'model' must be a Model instance or a sequence of models.");
        return nullptr;
    }
    Py_ssize_t count = PySequence_Size(model_object);
    if (count < 0) return nullptr;
    PyRef names(PyList_New(0));
    if (!names) return nullptr;
    // Items are stored one at a time, so an error at item i leaves items 0 to i-1 already added to
    // the component.
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyRef item(PySequence_GetItem(model_object, i));
        if (!item) return nullptr;
        if (!is_model(item.get())) {
            PyErr_Format(PyExc_TypeError, "Object 'model[%zd]' is not an instance of Model.", i);
            return nullptr;
        }
        std::shared_ptr<ostra::Model> model = initialized_model(item.get());
        if (!model) return nullptr;
        // Names are the prefix plus the index: model_name 'm' with three models gives 'm0', 'm1'
        // and 'm2'. When model_name is None, the component names each item.
        const std::string name = base + std::to_string(i);
        std::string used =
            store_model(*component, std::move(model), model_name ? &name : nullptr, selection);
        // Automatic naming of an item can raise, as in the single-model case, so the indicator is
        // checked after each item.
        if (PyErr_Occurred()) return nullptr;
        PyRef text(text_to_str(used));
        if (!text || PyList_Append(names.get(), text.get()) < 0) return nullptr;
    }
    return names.release();
}

// Returns the removed model, or None without an error when the name is unknown.
PyObject* component_remove_model(PyObject* self, PyObject* args) {
    std::shared_ptr<ostra::Component> component = component_of(self);
    if (!component) return nullptr;
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "s:remove_model", &name)) return nullptr;
    auto found = component->models.find(name);
    if (found == component->models.end()) Py_RETURN_NONE;
    // The Python object is obtained while the entry still exists; if conversion fails, the model
    // stays in the component.
    PyObject* model = model_object_to_python(found->second);
    if (!model) return nullptr;
    component->remove_model(name);
    return model;
}

// Makes an existing model active for one range or both and returns it. Only the two active-name
// strings change.
PyObject* component_activate_model(PyObject* self, PyObject* args, PyObject* kwargs) {
    std::shared_ptr<ostra::Component> component = component_of(self);
    if (!component) return nullptr;
    static const char* keywords[] = {"model_name", "classification", nullptr};
    const char* name = nullptr;
    PyObject* classification = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|O:activate_model",
                                     const_cast<char**>(keywords), &name, &classification))
        return nullptr;
    // The name is looked up before classification is parsed, so an unknown name raises KeyError
    // even when classification is also invalid.
    auto found = component->models.find(name);
    if (found == component->models.end()) {
        PyErr_Format(PyExc_KeyError, "No model with name '%s' found.", name);
        return nullptr;
    }
    ActiveSelection selection;
    // Omitted or None selects both ranges. Anything other than the two words is a TypeError, and
    // that includes True.
    if (!classification || classification == Py_None) {
        selection = {true, true};
    } else if (!parse_range(classification, selection)) {
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'classification' must be \"optical\", \"electrical\", or None.");
        return nullptr;
    }
    // Conversion happens before the names are assigned, so a failure leaves the active names
    // unchanged.
    PyObject* model = model_object_to_python(found->second);
    if (!model) return nullptr;
    if (selection.optical) component->active_optical_model_name = name;
    if (selection.electrical) component->active_electrical_model_name = name;
    return model;
}

PyObject* component_select_active_model(PyObject* self, PyObject* args) {
    std::shared_ptr<ostra::Component> component = component_of(self);
    if (!component) return nullptr;
    const char* classification = nullptr;
    // 's' refuses None, so a missing range raises TypeError from the parser.
    if (!PyArg_ParseTuple(args, "s:select_active_model", &classification)) return nullptr;
    const std::string_view range(classification);
    if (range != "electrical" && range != "optical") {
        PyErr_SetString(PyExc_ValueError,
                        "Argument 'classification' must be one of 'electrical' or 'optical'.");
        return nullptr;
    }
    // get_active_model takes true for the electrical range and false for the optical one.
    std::shared_ptr<ostra::Model> model = component->get_active_model(range == "electrical");
    // A range without an active model gives None, not an error.
    if (!model) Py_RETURN_NONE;
    return model_object_to_python(model);
}

PyObject* component_rename_model(PyObject* self, PyObject* args) {
    std::shared_ptr<ostra::Component> component = component_of(self);
    if (!component) return nullptr;
    const char* old_name = nullptr;
    const char* new_name = nullptr;
    if (!PyArg_ParseTuple(args, "ss:rename_model", &old_name, &new_name)) return nullptr;
    // The core performs the rename. The method returns self so calls can be chained.
    component->rename_model(old_name, new_name);
    return Py_NewRef(self);
}

// ------------------------------------------------------------------ attributes

PyObject* component_get_models(PyObject* self, void*) {
    // A fresh dict is built on each access, so adding to it or deleting from it does not change
    // the component.
    std::shared_ptr<ostra::Component> component = component_of(self);
    if (!component) return nullptr;
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [name, model] : component->models) {
        PyRef key(text_to_str(name));
        PyRef value(model_object_to_python(model));
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0)
            return nullptr;
    }
    return dict.release();
}

PyObject* component_get_active_model(PyObject* self, void*) {
    std::shared_ptr<ostra::Component> component = component_of(self);
    if (!component) return nullptr;
    // Both ranges are read with the same flag convention that select_active_model uses.
    std::shared_ptr<ostra::Model> optical = component->get_active_model(false);
    std::shared_ptr<ostra::Model> electrical = component->get_active_model(true);
    if (!optical && !electrical) Py_RETURN_NONE;
    // Pointer equality decides the form of the result. Optical A with electrical A gives A alone;
    // optical A with electrical B gives {'optical': A, 'electrical': B}.
    if (optical == electrical) return model_object_to_python(optical);
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (auto [key, model] : {std::pair{"optical", optical}, std::pair{"electrical", electrical}}) {
        // A range without an active model is left out, so optical A with no electrical model gives
        // {'optical': A}.
        if (!model) continue;
        PyRef value(model_object_to_python(model));
        if (!value || PyDict_SetItemString(dict.get(), key, value.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* component_get_active_model_name(PyObject* self, void*) {
    std::shared_ptr<ostra::Component> component = component_of(self);
    if (!component) return nullptr;
    const std::string& optical = component->active_optical_model_name;
    const std::string& electrical = component->active_electrical_model_name;
    // Equal names are reported once, and only while that name still has a model. Both set to 'm'
    // gives 'm', or None after 'm' has been removed.
    if (optical == electrical) {
        if (!component->models.count(optical)) Py_RETURN_NONE;
        return text_to_str(optical);
    }
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (auto [key, name] : {std::pair{"optical", &optical}, std::pair{"electrical", &electrical}}) {
        // A name with no model behind it is skipped, so optical 'a' with a removed electrical 'b'
        // gives {'optical': 'a'}. When the names differ and neither exists, the result is an empty
        // dict, not None.
        if (!component->models.count(*name)) continue;
        PyRef value(text_to_str(*name));
        if (!value || PyDict_SetItemString(dict.get(), key, value.get()) < 0) return nullptr;
    }
    return dict.release();
}

// `model_kwargs` must be exactly a dict whose keys are all strings.
bool valid_model_kwargs(PyObject* kwargs) {
    // Only an exact dict passes. A dict subclass such as OrderedDict is refused, while an empty
    // dict passes.
    if (!PyDict_CheckExact(kwargs)) return false;
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    // PyDict_Next yields borrowed keys and values, so nothing is released in this loop.
    while (PyDict_Next(kwargs, &position, &key, &value))
        if (!PyUnicode_Check(key)) return false;
    return true;
}

PyObject* component_s_matrix(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Computes through the component's active model. frequencies must be non-empty, and
    // model_kwargs, when given, must be a plain dict with str keys.
    static const char* keywords[] = {"frequencies", "show_progress", "model_kwargs", nullptr};
    PyObject* frequency_object = nullptr;
    int show_progress = 1;
    PyObject* model_kwargs = nullptr;
    // 'p' takes the truth value of any object for show_progress.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|pO:s_matrix", const_cast<char**>(keywords),
                                     &frequency_object, &show_progress, &model_kwargs))
        return nullptr;
    std::shared_ptr<ostra::Component> component = component_of(self);
    if (!component) return nullptr;
    // Parse errors are reported only through the indicator, which is why the next line checks it.
    std::vector<double> frequencies = parse_real_sequence(frequency_object, "frequencies", true);
    if (PyErr_Occurred()) return nullptr;
    // An empty sequence parses without error but leaves nothing to compute, so it is refused here.
    if (frequencies.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Argument 'frequencies' cannot be empty.");
        return nullptr;
    }
    if (model_kwargs && !valid_model_kwargs(model_kwargs)) {
        PyErr_SetString(PyExc_TypeError,
                        "Extra arguments must be passed as a keyword arguments dict with string "
                        "keys.");
        return nullptr;
    }
    ostra::ErrorHandler error;
    std::shared_ptr<ostra::SMatrix> result;
    if (!call_core([&] {
            // model_kwargs is passed on as the borrowed object, or as null when the argument was
            // omitted.
            result = component->s_matrix(frequencies, show_progress != 0, model_kwargs, error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    // The core can finish without an error and still return no matrix. That case is raised as
    // RuntimeError instead of returning None.
    if (!result) {
        PyErr_SetString(PyExc_RuntimeError, "The active model did not produce an S matrix.");
        return nullptr;
    }
    return smatrix_to_python(result);
}

}  // namespace

// Only models backed by one of the two Python model kinds can be returned; any other core model
// type is a RuntimeError.
PyObject* model_object_to_python(const std::shared_ptr<ostra::Model>& model) {
    if (!model) {
        PyErr_SetString(PyExc_RuntimeError, "Invalid model.");
        return nullptr;
    }
    if (as_py_model(model) || as_py_lumped_model(model)) return model_to_python(model);
    PyErr_SetString(PyExc_RuntimeError, "Unknown model type.");
    return nullptr;
}

// The methods table ends with the null sentinel. Each docstring's first line and '--' give the
// text signature.
PyMethodDef component_model_methods[] = {
    {"s_matrix", method_cast<component_s_matrix>(), METH_VARARGS | METH_KEYWORDS,
     "s_matrix($self, frequencies, show_progress=True, model_kwargs={})\n--\n\n"
     "Compute the scattering matrix of this component with its active model: the electrical\n"
     "one when any frequency is below 6 THz, else the optical one.\n\n"
     "Args:\n"
     "    frequencies (Sequence[float]): Frequencies in hertz.\n"
     "    show_progress (bool): Print the progress of the run.\n"
     "    model_kwargs (dict[str, object]): Keyword arguments for the model.\n\n"
     "Returns:\n    SMatrix: The scattering matrix."},
    {"add_model", method_cast<component_add_model>(), METH_VARARGS | METH_KEYWORDS,
     "add_model($self, model, model_name=None, set_active=True)\n--\n\n"
     "Add a model (or a sequence of models) to this component.\n\n"
     "Args:\n"
     "    model: Model instance or sequence of models.\n"
     "    model_name: Name of the model; automatic when None. For a sequence, item i is named\n"
     "      'model_name' followed by i.\n"
     "    set_active: True sets the model active for both frequency ranges, \"optical\" or\n"
     "      \"electrical\" for that range only, False or None for none.\n\n"
     "Returns:\n    The model name, or a list of names for a sequence."},
    {"remove_model", method_cast<component_remove_model>(), METH_VARARGS,
     "remove_model($self, model_name)\n--\n\n"
     "Remove a model from this component.\n\n"
     "Args:\n"
     "    model_name (str): Name of the model.\n\n"
     "Returns:\n"
     "    The removed model, or None when there is no model with that name."},
    {"activate_model", method_cast<component_activate_model>(), METH_VARARGS | METH_KEYWORDS,
     "activate_model($self, model_name, classification=None)\n--\n\n"
     "Make a model active.\n\n"
     "Args:\n"
     "    model_name: Name of a model of this component.\n"
     "    classification: \"optical\" or \"electrical\" for one frequency range, None for both.\n\n"
     "Returns:\n    The activated model."},
    {"select_active_model", method_cast<component_select_active_model>(), METH_VARARGS,
     "select_active_model($self, classification)\n--\n\n"
     "Active model of a frequency range.\n\n"
     "Args:\n    classification: \"optical\" or \"electrical\".\n\n"
     "Returns:\n    The active model, or None."},
    {"rename_model", method_cast<component_rename_model>(), METH_VARARGS,
     "rename_model($self, old_model_name, new_model_name)\n--\n\n"
     "Rename a model; when the new name is taken, the two models exchange names. Active model\n"
     "names follow the models they name.\n\n"
     "Args:\n"
     "    old_model_name (str): Current name of the model.\n"
     "    new_model_name (str): New name of the model.\n\n"
     "Returns:\n"
     "    This component."},
    {nullptr, nullptr, 0, nullptr},
};

// Every attribute has a getter and a null setter, so assigning to any of them raises
// AttributeError.
PyGetSetDef component_model_getset[] = {
    {"models", component_get_models, nullptr, "dict[str, Model]: Models of this component.",
     nullptr},
    {"active_model", component_get_active_model, nullptr,
     "Model | dict[str, Model] | None: Active model, or a dict of the active \"optical\" and "
     "\"electrical\" models when they differ.",
     nullptr},
    {"active_model_name", component_get_active_model_name, nullptr,
     "str | dict[str, str] | None: Name of the active model, or a dict of the active "
     "\"optical\" and \"electrical\" model names when they differ.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace veltrane
