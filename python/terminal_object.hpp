#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "technology/terminal.hpp"

namespace veltrane {

struct TerminalObject {
    PyObject_HEAD
    std::shared_ptr<ostra::Terminal> core;
};

extern PyTypeObject terminal_type;

// The unique Python object of a core terminal (new reference).
PyObject* terminal_to_python(const std::shared_ptr<ostra::Terminal>& terminal);

// The core terminal of a Terminal object; null without Python error for anything else, null with
// RuntimeError for an uninitialised one.
std::shared_ptr<ostra::Terminal> terminal_from_python(PyObject* object);

// A new list of the terminals' Python objects, in order.
PyObject* terminals_to_list(const std::vector<std::shared_ptr<ostra::Terminal>>& terminals);

// A new dict from name to each terminal's Python object, in the map's order.
PyObject* terminal_map_to_dict(const std::map<std::string, std::shared_ptr<ostra::Terminal>>& map);

}  // namespace veltrane
