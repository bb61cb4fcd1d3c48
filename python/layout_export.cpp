/*
 * Bridges Python arguments to the core GDSII and OASIS writers. The helpers turn path-like objects
 * into byte strings, rewrite None to null for the optional `pre_export_function` and
 * `library_properties` arguments, and wrap a Python callable as the core's pre-export function.
 * The two write functions fill in a default file name and run the core writer through call_core
 * under an InterruptGuard. They turn every failure into a false return with a Python exception
 * set: an interrupt, a thrown exception, a raising callback, a writer error, or a writer that
 * returns false without a message.
 */
#include "python/layout_export.hpp"

#include "component/component.hpp"
#include "layout/layout_writing.hpp"
#include "layout/oasis_writer.hpp"
#include "python/properties_object.hpp"
#include "python/component_object.hpp"
#include "python/interrupt_guard.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"
#include "python/types.hpp"

#include <exception>
#include <functional>

namespace veltrane {

// PyUnicode_FSConverter hands back a new bytes reference, which the PyRef releases on return; the
// copy uses the explicit size, so embedded zero bytes are kept.
bool path_to_string(PyObject* object, std::string& result) {
    PyObject* bytes = nullptr;
    if (!PyUnicode_FSConverter(object, &bytes)) return false;
    PyRef owner(bytes);
    result.assign(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes));
    return true;
}

std::string take_converted_filename(PyObject* bytes) {
    // The PyRef is made before the null test so a converted object is always released; null,
    // meaning the argument was not given, yields the empty name that the writers replace with a
    // default.
    PyRef owner(bytes);
    if (!bytes) return {};
    return std::string(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes));
}

bool check_pre_export_function(PyObject*& callable) {
    // Taking the pointer by reference lets callers test only for null afterwards, whether the
    // argument was absent or None.
    if (callable == Py_None) callable = nullptr;
    if (callable && !PyCallable_Check(callable)) {
        PyErr_SetString(PyExc_TypeError, "'pre_export_function' must be callable.");
        return false;
    }
    return true;
}

bool check_library_properties(PyObject*& properties) {
    if (properties == Py_None) properties = nullptr;
    if (properties && !PyObject_TypeCheck(properties, &properties_type)) {
        PyErr_SetString(PyExc_TypeError, "'library_properties' must be a Properties instance.");
        return false;
    }
    return true;
}

bool call_python_component_callback(PyObject* callable,
                                    const std::shared_ptr<ostra::Component>& component) {
    PyRef object(component_to_python(component));
    if (!object) return false;
    // The call's result is dropped at once; a null result leaves a Python error set, so the
    // PyErr_Occurred test covers it.
    PyRef result(PyObject_CallOneArg(callable, object.get()));
    return PyErr_Occurred() == nullptr;
}

ostra::PreExportFunction wrap_pre_export_function(PyObject* callable) {
    if (!callable || callable == Py_None) return {};
    // The lambda keeps the raw pointer without taking a new reference.
    return [callable](const std::shared_ptr<ostra::Component>& component) {
        return call_python_component_callback(callable, component);
    };
}

bool write_gds_file(std::string filename,
                    const std::vector<std::shared_ptr<ostra::Component>>& components,
                    bool paths_to_polygons, long long fracture_limit,
                    const std::string& library_name, PyObject* pre_export_function) {
    if (filename.empty()) filename = ostra::default_layout_filename(library_name, ".gds");
    ostra::ErrorHandler error;
    bool written = false;
    InterruptGuard interrupt;
    const bool completed = call_core([&] {
        // A negative limit is clamped before the unsigned conversion; for example, -5 reaches the
        // writer as 0 instead of wrapping to a huge count.
        written = ostra::layout::write_gdsii_components(
            filename, components, paths_to_polygons,
            fracture_limit < 0 ? 0 : static_cast<uint64_t>(fracture_limit), library_name,
            wrap_pre_export_function(pre_export_function), error);
    });
    // An interrupt, an exception from the core or a raising pre-export callback has already set a
    // Python error, so each returns here before the handler is consulted.
    if (interrupt.finish() || !completed || PyErr_Occurred()) return false;
    // A writer that returned false without recording an error still gets a message, so a false
    // return from this function always carries an exception.
    if (!written && !error.failed())
        error.set_error("Unable to prepare components for GDSII export.");
    return !status_to_python_error(error);
}

bool write_oas_file(std::string filename,
                    const std::vector<std::shared_ptr<ostra::Component>>& components,
                    bool paths_to_polygons, unsigned char compression_level,
                    PyObject* library_properties, const std::string& library_name,
                    PyObject* pre_export_function) {
    if (filename.empty()) filename = ostra::default_layout_filename(library_name, ".oas");
    std::shared_ptr<ostra::Properties> properties;
    if (library_properties)
        properties = reinterpret_cast<PropertiesObject*>(library_properties)->core;
    ostra::ErrorHandler error;
    bool written = false;
    InterruptGuard interrupt;
    const bool completed = call_core([&] {
        // Unlike the GDSII path, the OASIS writer also receives a runner that executes a piece of
        // work through without_interpreter_lock.
        written = ostra::layout::write_oasis_file(
            filename, components, paths_to_polygons, compression_level, std::move(properties),
            wrap_pre_export_function(pre_export_function), error,
            [](const std::function<void()>& work) { without_interpreter_lock(work); });
    });
    if (interrupt.finish() || !completed || PyErr_Occurred()) return false;
    if (!written && !error.failed())
        error.set_error("Unable to prepare components for OASIS export.");
    return !status_to_python_error(error);
}

}  // namespace veltrane
