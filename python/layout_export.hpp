#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <string>
#include <vector>

#include "component/export.hpp"

namespace veltrane {

// A str, bytes or path-like object as a file-system byte string; false with the Python error set.
bool path_to_string(PyObject* object, std::string& result);

// The file name a "O&" argument converted with PyUnicode_FSConverter (null: not given, the empty
// name); releases the converted bytes.
std::string take_converted_filename(PyObject* bytes);

// Checks a `pre_export_function` argument: None becomes null, anything else must be callable,
// else TypeError "'pre_export_function' must be callable." and false.
bool check_pre_export_function(PyObject*& callable);

// Checks a `library_properties` argument: None becomes null, anything else must be a Properties
// instance, else TypeError "'library_properties' must be a Properties instance." and false.
bool check_library_properties(PyObject*& properties);

// Calls a Python callable with a component's Python object, dropping its result; true when no
// Python error is set afterwards.
bool call_python_component_callback(PyObject* callable,
                                    const std::shared_ptr<ostra::Component>& component);

// The core pre-export function calling a Python callable (None or null gives an empty function).
// The callable is borrowed: it must outlive the export call. The function returns false once the
// callable has raised, which stops the export with the Python error still set.
ostra::PreExportFunction wrap_pre_export_function(PyObject* callable);

// Writes the components to a GDSII file named after the library (the core's default file name
// when `filename` is empty). Returns false with a Python exception set.
bool write_gds_file(std::string filename, const std::vector<std::shared_ptr<ostra::Component>>& components,
                    bool paths_to_polygons, long long fracture_limit, const std::string& library_name,
                    PyObject* pre_export_function);

// Writes the components to an OASIS file (the default file name of `library_name`, with ".oas",
// when `filename` is empty); `library_properties` (a Properties object or null, borrowed) go to
// the file. Returns false with a Python exception set.
bool write_oas_file(std::string filename,
                    const std::vector<std::shared_ptr<ostra::Component>>& components,
                    bool paths_to_polygons, unsigned char compression_level,
                    PyObject* library_properties, const std::string& library_name,
                    PyObject* pre_export_function);

}  // namespace veltrane
