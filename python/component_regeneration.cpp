// Component methods that take a component out of memory or rebuild it: `update`, `tree_view`,
// `write_oas`, and the `parametric_function`, `parametric_kwargs` and `random_variables`
// attributes.

#include "python/component_regeneration.hpp"

#include <string>

#include "python/component_object.hpp"
#include "python/layout_export.hpp"
#include "python/method_cast.hpp"
#include "python/module_state.hpp"
#include "python/object_lookup.hpp"
#include "python/parametric_attributes.hpp"
#include "python/properties_object.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

using ostra::Component;

// The registered function of a component's parametric data (borrowed from the registry), with
// the data's name and stored keyword dict; null without error when any part is missing.
PyObject* registered_function(const Component& component, PyParametricData*& data) {
    // `data` is assigned before any check, so callers can still tell missing parametric data apart
    // from a missing registry entry, since both give a null return here.
    data = python_parametric_data(component.parametric_data);
    if (!data || !data->function() || !data->kwargs() || !PyDict_Check(data->kwargs()))
        return nullptr;
    // A missing or non-dict registry gives null without an error; `update_component` checks the
    // registry itself first so that it can raise instead.
    if (!component_registry || !PyDict_Check(component_registry)) return nullptr;
    // Null with an error set means the lookup itself failed, for example because the name could
    // not be hashed; null without an error means the name is simply not registered.
    return PyDict_GetItemWithError(component_registry, data->function());
}

// `args` itself, or a new empty tuple when it is null.
PyRef positional(PyObject* args) {
    // `PyTuple_New` can fail and leave the `PyRef` empty, so every caller checks the result before
    // use.
    return args ? PyRef::borrow(args) : PyRef(PyTuple_New(0));
}

}  // namespace

bool update_component(PyObject* self, PyObject* args, PyObject* kwargs,
                      std::shared_ptr<Component>* previous) {
    auto component = component_from_python(self);
    if (!component) return false;
    if (!component_registry || !PyDict_Check(component_registry)) {
        PyErr_SetString(PyExc_RuntimeError, "Component registry is invalid.");
        return false;
    }
    PyParametricData* data = nullptr;
    PyObject* found = registered_function(*component, data);
    // These checks repeat those in `registered_function` because a null `found` alone does not say
    // which part is missing; `data` is set either way.
    if (!data || !data->function() || !data->kwargs() || !PyDict_Check(data->kwargs())) {
        PyErr_SetString(PyExc_RuntimeError, "Missing parametric data in component.");
        return false;
    }
    // An error that is already pending came from the dict lookup and is kept; otherwise the name
    // is just absent from the registry.
    if (!found) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError,
                            "Parametric component function not found in component registry.");
        return false;
    }
    // Held for the whole call: the function may replace the registry entry or the stored parts.
    PyRef function = PyRef::borrow(found);
    PyRef name = PyRef::borrow(data->function());
    // Copying keeps the stored dict untouched. For example, stored {"w": 1} with a call of
    // update(w=2) makes the function receive w=2 while `parametric_kwargs` still holds 1.
    PyRef merged(PyDict_Copy(data->kwargs()));
    if (!merged) return false;
    if (kwargs && PyDict_Update(merged.get(), kwargs) < 0) return false;
    // This is set after the update, so it overrides any `use_parametric_cache` value from the
    // stored or given kwargs.
    if (PyDict_SetItemString(merged.get(), "use_parametric_cache", Py_False) < 0) return false;
    PyRef arguments = positional(args);
    if (!arguments) return false;
    PyRef result(PyObject_Call(function.get(), arguments.get(), merged.get()));
    if (!result) return false;
    // A result that is not a Component comes back as null with no error and is turned into the
    // TypeError below. An uninitialised Component already carries a RuntimeError, which is kept.
    auto fresh = component_from_python(result.get());
    if (!fresh) {
        if (!PyErr_Occurred()) {
            // The function name is formatted with `str()`; if that conversion or the UTF-8 step
            // fails, its error is returned instead of the TypeError.
            PyRef text(PyObject_Str(name.get()));
            const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
            if (!utf8) return false;
            PyErr_Format(PyExc_TypeError,
                         "Updated object returned by parametric function '%s' is not a "
                         "'Component' instance.",
                         utf8);
        }
        return false;
    }
    // `previous` is cleared first, so it ends up null whenever no swap happens.
    if (previous) previous->reset();
    // When the function returns this very core object, there is nothing to take over.
    if (fresh == component) return true;
    // The active model names are copied out here because `swap_contents` replaces them with the
    // fresh component's names.
    const std::string optical = component->active_optical_model_name;
    const std::string electrical = component->active_electrical_model_name;
    // After the swap, `component` keeps its object identity with the new contents, while `fresh`
    // holds the contents from before the update; those old contents are what `previous` receives.
    component->swap_contents(*fresh);
    // A renamed active model stays active when the fresh component has a model of that name.
    if (component->models.count(optical)) component->active_optical_model_name = optical;
    if (component->models.count(electrical)) component->active_electrical_model_name = electrical;
    if (previous) *previous = std::move(fresh);
    return true;
}

// Returns 1 when rerunning the registered function with the stored kwargs gives an equal
// component. Returns 0 when the result differs, when data or a registry entry is missing, or when
// the result is not a Component. Returns -1 with a Python error set.
int component_matches_parametric(const std::shared_ptr<Component>& component, PyObject* args) {
    PyParametricData* data = nullptr;
    PyObject* found = registered_function(*component, data);
    // Missing parametric data or a missing registry entry counts as "no match" unless the lookup
    // raised.
    if (!found) return PyErr_Occurred() ? -1 : 0;
    PyRef function = PyRef::borrow(found);
    // Unlike `update`, the stored dict is passed as it is, with no copy, no caller kwargs and no
    // `use_parametric_cache` override.
    PyRef stored = PyRef::borrow(data->kwargs());
    PyRef arguments = positional(args);
    if (!arguments) return -1;
    PyRef result(PyObject_Call(function.get(), arguments.get(), stored.get()));
    if (!result) return -1;
    auto fresh = component_from_python(result.get());
    if (!fresh) return PyErr_Occurred() ? -1 : 0;
    // The fresh result takes the component's active model names before the comparison; when both
    // are the same object, nothing needs copying.
    if (fresh != component) {
        fresh->active_optical_model_name = component->active_optical_model_name;
        fresh->active_electrical_model_name = component->active_electrical_model_name;
    }
    bool equal = false;
    // A false return from `call_core` is reported as a raised error, -1.
    if (!call_core([&] { equal = component->equals(*fresh); })) return -1;
    return equal ? 1 : 0;
}

namespace {

// ------------------------------------------------------------------ methods

PyObject* component_object_update(PyObject* self, PyObject* args, PyObject* kwargs) {
    // With no `previous` requested, the pre-update contents are dropped when `fresh` goes out of
    // scope. Returning `self` lets calls chain.
    if (!update_component(self, args, kwargs, nullptr)) return nullptr;
    return Py_NewRef(self);
}

// Component.tree_view(*args, **kwargs): veltrane._Tree(self, *args, **kwargs).
PyObject* component_object_tree_view(PyObject* self, PyObject* args, PyObject* kwargs) {
    // This rejects an uninitialised `self` before the helper import or any tuple work.
    if (!core_of<ComponentObject>(self)) return nullptr;
    // The tree helper is imported on first use and kept in `package_helpers` for later calls.
    if (!package_helpers.tree && !import_package_helpers()) return nullptr;
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    // The tuple is `(self, *args)`; for example, args `(True,)` becomes a tuple of size 2: `(self,
    // True)`.
    PyRef arguments(PyTuple_New(count + 1));
    if (!arguments) return nullptr;
    // `PyTuple_SET_ITEM` steals a reference, hence `Py_NewRef` for `self` and for each copied
    // element.
    PyTuple_SET_ITEM(arguments.get(), 0, Py_NewRef(self));
    for (Py_ssize_t i = 0; i < count; ++i)
        PyTuple_SET_ITEM(arguments.get(), i + 1, Py_NewRef(PyTuple_GET_ITEM(args, i)));
    // `kwargs` may be null when no keywords were given, which `PyObject_Call` accepts.
    return PyObject_Call(package_helpers.tree, arguments.get(), kwargs);
}

// Component.write_oas(filename="", paths_to_polygons=True, compression_level=9,
//                     library_properties=None, pre_export_function=None)
PyObject* component_object_write_oas(PyObject* self, PyObject* args, PyObject* kwargs) {
    // In the format, `O&` with `PyUnicode_FSConverter` leaves `filename_bytes` null when the
    // filename is omitted, `p` takes any truthy value, and `b` accepts integers from 0 to 255.
    static const char* keywords[] = {"filename", "paths_to_polygons", "compression_level",
                                     "library_properties", "pre_export_function", nullptr};
    PyObject* filename_bytes = nullptr;
    int paths_to_polygons = 1;
    unsigned char compression_level = 9;
    PyObject* library_properties = nullptr;
    PyObject* pre_export_function = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O&pbOO:write_oas",
                                     const_cast<char**>(keywords), PyUnicode_FSConverter,
                                     &filename_bytes, &paths_to_polygons, &compression_level,
                                     &library_properties, &pre_export_function))
        return nullptr;
    const std::string filename = take_converted_filename(filename_bytes);
    // The callback and the library properties are validated before the component is fetched or any
    // file is written.
    if (!check_pre_export_function(pre_export_function) ||
        !check_library_properties(library_properties))
        return nullptr;
    auto component = component_from_python(self);
    if (!component) return nullptr;
    // Only this component is listed for export, with the options parsed above.
    if (!write_oas_file(filename, {component}, paths_to_polygons != 0, compression_level,
                        library_properties, component->name, pre_export_function))
        return nullptr;
    return Py_NewRef(self);
}

// ------------------------------------------------------------------ attributes

PyObject* component_get_parametric_function(PyObject* self, void*) {
    // The getters and setters forward to the shared `parametric_data` helpers. A null `core_of`
    // means an uninitialised object, answered with the getset error values: null for a getter, -1
    // for a setter.
    auto* component = core_of<ComponentObject>(self);
    return component ? get_parametric_function(component->parametric_data) : nullptr;
}

int component_set_parametric_function(PyObject* self, PyObject* value, void*) {
    auto* component = core_of<ComponentObject>(self);
    return component ? set_parametric_function(component->parametric_data, value) : -1;
}

PyObject* component_get_parametric_kwargs(PyObject* self, void*) {
    auto* component = core_of<ComponentObject>(self);
    return component ? get_parametric_kwargs(component->parametric_data) : nullptr;
}

int component_set_parametric_kwargs(PyObject* self, PyObject* value, void*) {
    auto* component = core_of<ComponentObject>(self);
    return component ? set_parametric_kwargs(component->parametric_data, value) : -1;
}

PyObject* component_get_random_variables(PyObject* self, void*) {
    auto* component = core_of<ComponentObject>(self);
    return component ? get_random_variables(component->parametric_data) : nullptr;
}

int component_set_random_variables(PyObject* self, PyObject* value, void*) {
    auto* component = core_of<ComponentObject>(self);
    return component ? set_random_variables(component->parametric_data, value) : -1;
}

}  // namespace

// The null entry ends the table. Each docstring opens with a "name($self, ...)\n--\n\n" signature
// line, which Python exposes as `__text_signature__`.
PyMethodDef component_regeneration_methods[] = {
    {"write_oas", method_cast<component_object_write_oas>(), METH_VARARGS | METH_KEYWORDS,
     "write_oas($self, filename=\"\", paths_to_polygons=True, compression_level=9, "
     "library_properties=None, pre_export_function=None)\n--\n\n"
     "Write this component and its dependencies as an OASIS file.\n\n"
     "Args:\n"
     "    filename: Output path; empty derives it from the component name.\n"
     "    paths_to_polygons: Write paths as polygons instead of native paths.\n"
     "    compression_level: Compression level from 0 (none) to 9 (highest).\n"
     "    library_properties (Properties): Properties of the library.\n"
     "    pre_export_function: Callable run on each component (a copy) before writing.\n\n"
     "Returns:\n    This component."},
    {"update", method_cast<component_object_update>(), METH_VARARGS | METH_KEYWORDS,
     "update($self, *args, **kwargs)\n--\n\n"
     "Run the parametric function that created this component again and take over its result.\n\n"
     "The stored keyword arguments are updated by the ones given here; the component keeps its "
     "identity, so every reference to it sees the new contents.\n\n"
     "Args:\n"
     "    *args: Positional arguments passed to the parametric function.\n"
     "    **kwargs: Keyword arguments that update the stored ones before the function runs.\n\n"
     "Returns:\n"
     "    This component."},
    {"tree_view", method_cast<component_object_tree_view>(), METH_VARARGS | METH_KEYWORDS,
     "tree_view($self, by_reference=False, interactive=False)\n--\n\n"
     "Tree view of the reference hierarchy of this component.\n\n"
     "Args:\n"
     "    by_reference: Show one branch per reference instead of one per component.\n"
     "    interactive: Interactive view (in notebooks)."},
    {nullptr, nullptr, 0, nullptr},
};

// The all-null entry ends the attribute table.
PyGetSetDef component_regeneration_getset[] = {
    {"parametric_function", component_get_parametric_function, component_set_parametric_function,
     "str: Name of the registered function that created this component.", nullptr},
    {"parametric_kwargs", component_get_parametric_kwargs, component_set_parametric_kwargs,
     "dict: Keyword arguments of the parametric function that created this component.", nullptr},
    {"random_variables", component_get_random_variables, component_set_random_variables,
     "list[RandomVariable]: Random variables of the parametric keyword arguments.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace veltrane
