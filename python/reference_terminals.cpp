// Reference.get_terminals and indexing a reference by port or terminal name: the terminals of
// the referenced component placed once per repetition instance.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "component/reference.hpp"
#include "core/error_handler.hpp"
#include "python/component_arguments.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/reference_object.hpp"
#include "python/status.hpp"
#include "python/technology_bindings.hpp"
#include "python/terminal_object.hpp"
#include "python/types.hpp"
#include "technology/terminal.hpp"

namespace veltrane {

namespace {

// Takes one optional keyword, `terminal_name`. With a name it returns the list of that terminal
// placed once per repetition instance. Without one it returns a dict from each terminal name to
// such a list.
PyObject* reference_object_get_terminals(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"terminal_name", nullptr};
    const char* name = nullptr;
    // The "z" unit stores a null pointer for None as well as for an omitted argument, so both of
    // these take the all-terminals branch below.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|z:get_terminals",
                                     const_cast<char**>(keywords), &name))
        return nullptr;
    auto* reference = core_of<ReferenceObject>(self);
    if (!reference) return nullptr;
    ostra::ErrorHandler error;
    if (name) {
        std::vector<std::shared_ptr<ostra::Terminal>> terminals;
        // A false result from call_core ends the method at once. Problems collected in `error` are
        // turned into a Python exception by status_to_python_error before any conversion happens.
        if (!call_core([&] { terminals = reference->get_terminals(name, error); })) return nullptr;
        if (status_to_python_error(error)) return nullptr;
        return terminals_to_list(terminals);
    }
    std::unordered_map<std::string, std::vector<std::shared_ptr<ostra::Terminal>>> terminals;
    if (!call_core([&] { terminals = reference->get_all_terminals(error); })) return nullptr;
    PyRef result(PyDict_New());
    if (!result) return nullptr;
    // Each key and list is built before insertion. If one fails, returning drops `result` through
    // PyRef, so a half-filled dict is never returned.
    for (const auto& [terminal_name, placed] : terminals) {
        PyRef key(text_to_python(terminal_name));
        PyRef list(terminals_to_list(placed));
        if (!key || !list || PyDict_SetItem(result.get(), key.get(), list.get()) < 0)
            return nullptr;
    }
    // The status is checked only after the dict is filled, so an error recorded by
    // get_all_terminals still discards the whole result.
    if (status_to_python_error(error)) return nullptr;
    return result.release();
}

}  // namespace

// Gathers ports, 3D ports and terminals under one name in a single call_core, so indexing by a
// name that matches any of the three works. query_result_to_python decides the Python shape of the
// combined result.
PyObject* reference_item(const ostra::Reference& reference, const std::string& name) {
    std::vector<std::shared_ptr<ostra::Port>> ports;
    std::vector<std::shared_ptr<ostra::Port3D>> ports3d;
    std::vector<std::shared_ptr<ostra::Terminal>> terminals;
    ostra::ErrorHandler error;
    if (!call_core([&] {
            ports = reference.get_ports(name);
            ports3d = reference.get_ports3d(name);
            terminals = reference.get_terminals(name, error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return query_result_to_python(ports, ports3d, terminals);
}

// CPython stops reading the method table at the all-null sentinel entry.
PyMethodDef reference_terminal_methods[] = {
    {"get_terminals", method_cast<reference_object_get_terminals>(), METH_VARARGS | METH_KEYWORDS,
     "get_terminals($self, terminal_name=None)\n--\n\n"
     "Return the terminals created by this reference inherited from its component.\n\n"
     "Args:\n"
     "    terminal_name (str): Terminal name. If ``None``, every terminal.\n\n"
     "Returns:\n"
     "    list[Terminal] | dict[str, list[Terminal]]: The named terminal placed once per "
     "repetition instance, or such lists by terminal name."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace veltrane
