// Port.terminals: the electrical terminals of a port's named path profiles.

#include <map>
#include <memory>
#include <string>

#include "core/error_handler.hpp"
#include "python/component_arguments.hpp"
#include "python/method_cast.hpp"
#include "python/status.hpp"
#include "python/terminal_object.hpp"
#include "python/types.hpp"
#include "technology/port.hpp"

namespace veltrane {

namespace {

// Parses an optional `name`; the "|z" format lets None arrive as a null pointer. With a name it
// returns one terminal or None, and without one it returns a dict of every profile's terminal.
PyObject* port_object_terminals(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"name", nullptr};
    const char* name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|z:terminals", const_cast<char**>(keywords),
                                     &name))
        return nullptr;
    // A null port means the conversion has already set a Python exception, so returning nullptr
    // passes that exception on.
    std::shared_ptr<ostra::Port> port = planar_port_from_python(self);
    if (!port) return nullptr;
    ostra::ErrorHandler error;
    if (name) {
        std::shared_ptr<ostra::Terminal> terminal;
        // A false return from call_core means a C++ failure was turned into a Python exception.
        // The ErrorHandler is checked afterwards because the core reports its own errors there
        // instead of throwing.
        if (!call_core([&] { terminal = port->terminal(name, error); })) return nullptr;
        if (status_to_python_error(error)) return nullptr;
        // A null terminal with no error means the specification has no profile of that name.
        if (!terminal) Py_RETURN_NONE;
        return terminal_to_python(terminal);
    }
    std::map<std::string, std::shared_ptr<ostra::Terminal>> terminals;
    if (!call_core([&] { terminals = port->terminals(error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return terminal_map_to_dict(terminals);
}

}  // namespace

// In each docstring, the first line before "--" gives Python the method's text signature.
PyMethodDef port_terminal_methods[] = {
    {"terminals", method_cast<port_object_terminals>(), METH_VARARGS | METH_KEYWORDS,
     "terminals($self, name=None)\n--\n\nTerminals of this port's named path profiles.\n\n"
     "Args:\n"
     "    name (str): Path profile name. If ``None``, every profile gives a terminal.\n\n"
     "Returns:\n"
     "    Terminal | dict[str, Terminal] | None: The terminal of the named profile (``None`` "
     "when the port specification has no such profile), or a dictionary of terminals by "
     "profile name (empty when the profiles are unnamed)."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace veltrane
