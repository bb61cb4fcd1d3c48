// Component virtual connections by instance index, the broken ones, and declared (virtual) nets
// of terminals: adding, removing and listing them.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "component/component.hpp"
#include "core/error_handler.hpp"
#include "python/component_arguments.hpp"
#include "python/component_object.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/reference_object.hpp"
#include "python/status.hpp"
#include "python/technology_bindings.hpp"
#include "python/types.hpp"
#include "technology/port.hpp"
#include "technology/terminal.hpp"

namespace veltrane {

namespace {

using ostra::Component;
using ostra::VirtualNetMember;

// These messages are shared, so the parse, add and remove paths report the same text for the same
// bad input.
const char port_terminal_message[] =
    "A port terminal must be a '(port_name, terminal_name)' tuple of non-empty strings.";
const char empty_terminal_message[] = "A terminal name may not be empty.";
// A boundary terminal belongs to this component itself, so its index must be 0.
const char boundary_index_message[] = "A component boundary terminal cannot have a repetition index.";

// A terminal specification: a terminal name, or a (port name, terminal name) pair. False with
// the Python error.
bool parse_net_terminal(PyObject* object, std::string& port_name, std::string& terminal_name) {
    // port_name is cleared first so that an empty port name marks a plain terminal name.
    // check_port_terminal and the virtual_nets getter both read it that way.
    port_name.clear();
    // str is tested before the sequence case because a str is itself a sequence.
    if (PyUnicode_Check(object)) {
        if (!text_from_python(object, terminal_name)) return false;
        if (terminal_name.empty()) {
            PyErr_SetString(PyExc_ValueError, empty_terminal_message);
            return false;
        }
        return true;
    }
    // Any two-item sequence passes, so ['p', 't'] is accepted just like ('p', 't'). Bytes are
    // excluded, and other lengths fall through to the final TypeError.
    if (PySequence_Check(object) && !PyBytes_Check(object)) {
        const Py_ssize_t size = PySequence_Size(object);
        if (size < 0) return false;
        if (size == 2) {
            PyRef port(PySequence_GetItem(object, 0));
            // The second item is fetched only when the first succeeded, so the error reported is
            // the one from the first failure.
            PyRef terminal(port ? PySequence_GetItem(object, 1) : nullptr);
            if (!port || !terminal) return false;
            if (!PyUnicode_Check(port.get()) || !PyUnicode_Check(terminal.get())) {
                PyErr_SetString(PyExc_TypeError, port_terminal_message);
                return false;
            }
            if (!text_from_python(port.get(), port_name) ||
                !text_from_python(terminal.get(), terminal_name))
                return false;
            // An empty port name would read as a plain terminal, so it is refused as a malformed
            // pair (TypeError). An empty terminal name is a ValueError, as in the plain case.
            if (port_name.empty()) {
                PyErr_SetString(PyExc_TypeError, port_terminal_message);
                return false;
            }
            if (terminal_name.empty()) {
                PyErr_SetString(PyExc_ValueError, empty_terminal_message);
                return false;
            }
            return true;
        }
    }
    PyErr_SetString(PyExc_TypeError,
                    "A terminal must be a terminal name or a '(port_name, terminal_name)' tuple.");
    return false;
}

// A port terminal must name a planar port of the component and one of that port's terminals; a
// plain terminal name passes. False with ValueError.
bool check_port_terminal(const Component& component, const std::string& port_name,
                         const std::string& terminal_name) {
    // A plain terminal name is not checked against anything here.
    if (port_name.empty()) return true;
    auto port = component.ports.find(port_name);
    // A port entry that holds null counts as missing.
    if (port == component.ports.end() || !port->second) {
        PyErr_Format(PyExc_ValueError, "Component '%s' has no port '%s'.", component.name.c_str(),
                     port_name.c_str());
        return false;
    }
    ostra::ErrorHandler error;
    std::map<std::string, std::shared_ptr<ostra::Terminal>> terminals;
    // The port's terminals are computed by the core, which can fail in either of two ways, so both
    // the call_core result and the handler status are checked.
    if (!call_core([&] { terminals = port->second->terminals(error); })) return false;
    if (status_to_python_error(error)) return false;
    // The terminal name must match a key exactly.
    if (!terminals.count(terminal_name)) {
        PyErr_Format(PyExc_ValueError, "Port '%s' has no terminal '%s'.", port_name.c_str(),
                     terminal_name.c_str());
        return false;
    }
    return true;
}

// The core reference of a Reference object; null with TypeError `message` for anything else.
std::shared_ptr<ostra::Reference> reference_argument(PyObject* object, const char* message) {
    // The type check accepts Reference subclasses. A null from core_of ends the call; otherwise
    // the returned pointer shares ownership of the core reference.
    if (!PyObject_TypeCheck(object, &reference_type)) {
        PyErr_SetString(PyExc_TypeError, message);
        return nullptr;
    }
    if (!core_of<ReferenceObject>(object)) return nullptr;
    return reinterpret_cast<ReferenceObject*>(object)->core;
}

bool same_member(const VirtualNetMember& a, const VirtualNetMember& b) {
    // References compare by pointer, so members holding two different core references never match,
    // even with equal contents. All four fields must match.
    return a.reference == b.reference && a.port_name == b.port_name &&
           a.repetition_index == b.repetition_index && a.terminal_name == b.terminal_name;
}

// One member of `add_virtual_net`, checked against the component; false with the Python error.
bool parse_net_member(PyObject* item, const Component& component, VirtualNetMember& member) {
    // These defaults describe a boundary terminal: reference None and repetition index 0.
    PyObject* reference_object = Py_None;
    PyObject* terminal_object = nullptr;
    long long index = 0;
    // A bare str names a boundary terminal. It still goes through the terminal parser, so it must
    // be non-empty.
    if (PyUnicode_Check(item)) {
        terminal_object = item;
    } else if (PyTuple_Check(item)) {
        // 'OO|L' takes two or three items, and any other count raises TypeError from the parser.
        // Only tuples are accepted here, not lists.
        if (!PyArg_ParseTuple(item, "OO|L", &reference_object, &terminal_object, &index))
            return false;
    } else {
        PyErr_SetString(PyExc_TypeError,
                        "Each net member must be a '(reference, terminal[, repetition_index])' "
                        "tuple, or a string naming a component boundary terminal.");
        return false;
    }
    if (!parse_net_terminal(terminal_object, member.port_name, member.terminal_name)) return false;
    // The sign is checked after the terminal, so terminal errors are reported first. Only then is
    // the value stored unsigned.
    if (index < 0) {
        PyErr_SetString(PyExc_ValueError, "A repetition index may not be negative.");
        return false;
    }
    member.repetition_index = static_cast<uint64_t>(index);
    if (reference_object != Py_None) {
        member.reference = reference_argument(
            reference_object,
            "Each terminal must be a '(Reference | None, terminal[, repetition_index])' tuple.");
        if (!member.reference) return false;
        // Membership is tested by pointer in this component's own reference list.
        if (std::find(component.references.begin(), component.references.end(),
                      member.reference) == component.references.end()) {
            PyErr_SetString(PyExc_ValueError,
                            "Each Reference in a net must already be added to this component.");
            return false;
        }
        // Valid indices run from 0 to size-1 of the reference's repetition: a repetition of size 3
        // accepts 0, 1 and 2.
        if (member.repetition_index >= member.reference->repetition.size()) {
            PyErr_SetString(PyExc_ValueError, "A net terminal repetition index is out of range.");
            return false;
        }
        // A port terminal is checked against the referenced component's ports; a reference with no
        // component skips that check.
        if (member.reference->component &&
            !check_port_terminal(*member.reference->component, member.port_name,
                                 member.terminal_name))
            return false;
        return true;
    }
    // Boundary members are checked against this component's own ports.
    if (!check_port_terminal(component, member.port_name, member.terminal_name)) return false;
    // This character is refused only for boundary members; terminal names under a reference are
    // not checked for it.
    if (member.terminal_name.find('\x1d') != std::string::npos) {
        PyErr_SetString(PyExc_ValueError,
                        "A boundary terminal name may not contain the group separator control "
                        "character (\\x1d).");
        return false;
    }
    if (member.repetition_index != 0) {
        PyErr_SetString(PyExc_ValueError, boundary_index_message);
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ virtual connections

PyObject* component_object_add_virtual_connection_by_instance(PyObject* self, PyObject* args,
                                                              PyObject* kwargs) {
    // Records a connection between ports of two netlist instances given by index, then returns
    // self.
    static const char* keywords[] = {"instance_index0", "port_name0", "instance_index1",
                                     "port_name1", nullptr};
    long long index0 = 0;
    long long index1 = 0;
    const char* name0 = nullptr;
    const char* name1 = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "LsLs:add_virtual_connection_by_instance",
                                     const_cast<char**>(keywords), &index0, &name0, &index1,
                                     &name1))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    // Indices are parsed as signed so that negatives can be refused before the unsigned cast. The
    // message names index0 whenever it is negative.
    if (index0 < 0 || index1 < 0) {
        PyErr_SetString(PyExc_ValueError, index0 < 0
                                              ? "Argument 'instance_index0' may not be negative."
                                              : "Argument 'instance_index1' may not be negative.");
        return nullptr;
    }
    ostra::ErrorHandler error;
    // Each end is passed as an (index, port name) pair. The core decides whether an index exists,
    // and its status is turned into a Python error.
    if (!call_core([&] {
            component->add_virtual_connection_by_instance(
                {static_cast<uint64_t>(index0), name0}, {static_cast<uint64_t>(index1), name1},
                error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return Py_NewRef(self);
}

PyObject* component_object_remove_virtual_connection_by_instance(PyObject* self, PyObject* args,
                                                                 PyObject* kwargs) {
    static const char* keywords[] = {"instance_index", "port_name", nullptr};
    long long index = 0;
    const char* name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Ls:remove_virtual_connection_by_instance",
                                     const_cast<char**>(keywords), &index, &name))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    // The same sign check as when adding, made before the cast to unsigned.
    if (index < 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'instance_index' may not be negative.");
        return nullptr;
    }
    // removed stays false unless the core call completes.
    bool removed = false;
    if (!call_core([&] {
            removed =
                component->remove_virtual_connection_by_instance(static_cast<uint64_t>(index), name);
        }))
        return nullptr;
    return PyBool_FromLong(removed);
}

PyObject* component_object_invalid_virtual_connections(PyObject* self, PyObject*) {
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    std::vector<ostra::VirtualConnection> invalid;
    // A new list is built from the core's result on every call.
    if (!call_core([&] { invalid = component->invalid_virtual_connections(); })) return nullptr;
    return virtual_connections_to_list(invalid);
}

PyObject* component_get_virtual_connections_by_instance(PyObject* self, void*) {
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    // Each entry is a pair of (instance index, port name) ends, as the core returns them.
    std::vector<std::pair<std::pair<uint64_t, std::string>, std::pair<uint64_t, std::string>>> ends;
    if (!call_core([&] { ends = component->virtual_connections_by_instance(); })) return nullptr;
    PyRef result(PyList_New(0));
    if (!result) return nullptr;
    for (const auto& [end0, end1] : ends) {
        // 'K' takes the index as unsigned long long and 's#' takes the name with its explicit
        // length, giving ((index, name), (index, name)) for each connection.
        PyRef item(Py_BuildValue("((Ks#)(Ks#))", static_cast<unsigned long long>(end0.first),
                                 end0.second.data(), static_cast<Py_ssize_t>(end0.second.size()),
                                 static_cast<unsigned long long>(end1.first), end1.second.data(),
                                 static_cast<Py_ssize_t>(end1.second.size())));
        if (!item || PyList_Append(result.get(), item.get()) < 0) return nullptr;
    }
    return result.release();
}

// ------------------------------------------------------------------ declared nets

PyObject* component_object_add_virtual_net(PyObject* self, PyObject* args) {
    // The whole net is built first and appended only when every member passes, so any error leaves
    // virtual_nets unchanged.
    PyObject* terminals = nullptr;
    if (!PyArg_ParseTuple(args, "O:add_virtual_net", &terminals)) return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    // A str is a sequence too, so 'ab' is read as the two boundary terminals 'a' and 'b'.
    if (!PySequence_Check(terminals)) {
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'terminals' must be a sequence of (reference, terminal) tuples.");
        return nullptr;
    }
    const Py_ssize_t count = PySequence_Size(terminals);
    if (count < 0) return nullptr;
    // An empty or single-member sequence cannot form a net.
    if (count < 2) {
        PyErr_SetString(PyExc_ValueError, "A net must join at least two terminals.");
        return nullptr;
    }
    std::vector<VirtualNetMember> net;
    // count is at least 2 here, so the reservation covers every member.
    net.reserve(static_cast<size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyRef item(PySequence_GetItem(terminals, i));
        if (!item) return nullptr;
        VirtualNetMember member;
        if (!parse_net_member(item.get(), *component, member)) return nullptr;
        // Each new member is compared with all earlier ones. Giving (r, 'a', 0) twice fails, while
        // (r, 'a', 0) and (r, 'a', 1) are distinct members.
        for (const VirtualNetMember& earlier : net) {
            if (same_member(earlier, member)) {
                PyErr_SetString(PyExc_ValueError, "A net may not contain duplicate terminals.");
                return nullptr;
            }
        }
        net.push_back(std::move(member));
    }
    // The new net is not compared with existing ones, so a terminal may appear in several declared
    // nets.
    component->virtual_nets.push_back(std::move(net));
    return Py_NewRef(self);
}

// The member named by the arguments of `remove_virtual_net` and `remove_virtual_net_member`;
// false with the Python error. `reference_message` is the TypeError of a wrong reference.
bool parse_removed_member(PyObject* args, PyObject* kwargs, const char* format,
                          const char* reference_message, VirtualNetMember& member) {
    // Shared by both remove methods. reference is required, while terminal and repetition_index
    // are optional.
    static const char* keywords[] = {"reference", "terminal", "repetition_index", nullptr};
    PyObject* reference_object = nullptr;
    PyObject* terminal_object = nullptr;
    long long index = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords),
                                     &reference_object, &terminal_object, &index))
        return false;
    // With only one value, that value must be a boundary terminal name: remove_virtual_net('t') is
    // read as reference None and terminal 't'.
    if (!terminal_object) {
        if (!PyUnicode_Check(reference_object)) {
            PyErr_SetString(PyExc_TypeError,
                            "A single argument must be a string naming a component boundary "
                            "terminal.");
            return false;
        }
        terminal_object = reference_object;
        reference_object = Py_None;
    }
    // The terminal goes through the same parser used when adding, so the same shapes and
    // empty-name rules apply.
    if (!parse_net_terminal(terminal_object, member.port_name, member.terminal_name)) return false;
    if (index < 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'repetition_index' may not be negative.");
        return false;
    }
    member.repetition_index = static_cast<uint64_t>(index);
    // A boundary terminal allows only index 0, so remove_virtual_net(None, 't', 1) raises
    // ValueError.
    if (reference_object == Py_None) {
        if (index != 0) {
            PyErr_SetString(PyExc_ValueError, boundary_index_message);
            return false;
        }
        return true;
    }
    // Unlike adding, the reference is not checked against this component's references or ports;
    // whether it matches is left to the core.
    member.reference = reference_argument(reference_object, reference_message);
    return member.reference != nullptr;
}

PyObject* component_object_remove_virtual_net(PyObject* self, PyObject* args, PyObject* kwargs) {
    VirtualNetMember member;
    if (!parse_removed_member(args, kwargs, "O|OL:remove_virtual_net",
                              "Argument 'reference' must be a 'Reference' instance or None.",
                              member))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    bool removed = false;
    // The component is fetched only after parsing, so argument errors are raised before the core
    // object is looked up.
    if (!call_core([&] { removed = component->remove_virtual_net(member); })) return nullptr;
    return PyBool_FromLong(removed);
}

PyObject* component_object_remove_virtual_net_member(PyObject* self, PyObject* args,
                                                     PyObject* kwargs) {
    VirtualNetMember member;
    // Parsing is the same as in remove_virtual_net; only the format name and the reference
    // TypeError text differ.
    if (!parse_removed_member(
            args, kwargs, "O|OL:remove_virtual_net_member",
            "Argument 'reference' must be a 'Reference' instance, a string, or None.", member))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    bool removed = false;
    if (!call_core([&] { removed = component->remove_virtual_net_member(member); }))
        return nullptr;
    return PyBool_FromLong(removed);
}

PyObject* component_object_remove_virtual_net_by_instance(PyObject* self, PyObject* args,
                                                          PyObject* kwargs) {
    // The instance is named by netlist index rather than by reference, so no repetition index is
    // taken.
    static const char* keywords[] = {"instance_index", "terminal", nullptr};
    long long index = 0;
    PyObject* terminal_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "LO:remove_virtual_net_by_instance",
                                     const_cast<char**>(keywords), &index, &terminal_object))
        return nullptr;
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    std::string port_name;
    std::string terminal_name;
    // The terminal is parsed before the sign check, so terminal errors are reported first. No
    // check is made that the port or terminal exists.
    if (!parse_net_terminal(terminal_object, port_name, terminal_name)) return nullptr;
    if (index < 0) {
        PyErr_SetString(PyExc_ValueError, "Argument 'instance_index' may not be negative.");
        return nullptr;
    }
    bool removed = false;
    if (!call_core([&] {
            // The core takes the terminal name before the port name, which is the reverse of the
            // parse order. An empty port name means a plain terminal.
            removed = component->remove_virtual_net_by_instance(static_cast<uint64_t>(index),
                                                                terminal_name, port_name);
        }))
        return nullptr;
    return PyBool_FromLong(removed);
}

// The nets are rebuilt as new lists on each access, so editing them does not change the component.
PyObject* component_get_virtual_nets(PyObject* self, void*) {
    auto* component = core_of<ComponentObject>(self);
    if (!component) return nullptr;
    PyRef result(PyList_New(0));
    if (!result) return nullptr;
    for (const auto& net : component->virtual_nets) {
        PyRef members(PyList_New(0));
        if (!members) return nullptr;
        for (const VirtualNetMember& member : net) {
            // A null reference marks a boundary member and is shown as None.
            PyRef reference(member.reference ? reference_to_python(member.reference)
                                             : Py_NewRef(Py_None));
            // An empty port name gives the plain terminal str, otherwise a (port, terminal) tuple.
            // These are the shapes parse_net_terminal accepts, so a member can be passed back to
            // add_virtual_net.
            PyRef terminal(member.port_name.empty()
                               ? text_to_python(member.terminal_name)
                               : Py_BuildValue("(s#s#)", member.port_name.data(),
                                               static_cast<Py_ssize_t>(member.port_name.size()),
                                               member.terminal_name.data(),
                                               static_cast<Py_ssize_t>(member.terminal_name.size())));
            if (!reference || !terminal) return nullptr;
            // 'O' adds its own references to the tuple, so the PyRefs still release theirs.
            PyRef item(Py_BuildValue("(OOK)", reference.get(), terminal.get(),
                                     static_cast<unsigned long long>(member.repetition_index)));
            if (!item || PyList_Append(members.get(), item.get()) < 0) return nullptr;
        }
        // PyList_Append adds its own reference, so members is still released by its PyRef
        // afterwards.
        if (PyList_Append(result.get(), members.get()) < 0) return nullptr;
    }
    return result.release();
}

}  // namespace

// ------------------------------------------------------------------ tables

PyMethodDef component_net_methods[] = {
    {"add_virtual_connection_by_instance",
     method_cast<component_object_add_virtual_connection_by_instance>(),
     METH_VARARGS | METH_KEYWORDS,
     "add_virtual_connection_by_instance($self, instance_index0, port_name0, instance_index1, "
     "port_name1)\n--\n\n"
     "Declare a connection between ports of two netlist instances (references expanded into "
     "their repetitions, in order). An index past the instances warns and adds nothing.\n\n"
     "Args:\n"
     "    instance_index0 (int): Netlist instance of the first port.\n"
     "    port_name0 (str): Name of the first port in that instance's component.\n"
     "    instance_index1 (int): Netlist instance of the second port.\n"
     "    port_name1 (str): Name of the second port in that instance's component.\n\n"
     "Returns:\n"
     "    This component."},
    {"remove_virtual_connection_by_instance",
     method_cast<component_object_remove_virtual_connection_by_instance>(),
     METH_VARARGS | METH_KEYWORDS,
     "remove_virtual_connection_by_instance($self, instance_index, port_name)\n--\n\n"
     "Remove the virtual connections with an end at this port of a netlist instance.\n\n"
     "Args:\n"
     "    instance_index (int): Netlist instance of the port.\n"
     "    port_name (str): Name of the port in that instance's component.\n\n"
     "Returns:\n"
     "    bool: Whether any connection was removed."},
    {"invalid_virtual_connections", method_cast<component_object_invalid_virtual_connections>(), METH_NOARGS,
     "invalid_virtual_connections($self)\n--\n\n"
     "Virtual connections whose ends are no instance of this component or no port of the "
     "instance, or join ports with different numbers of modes.\n\n"
     "Returns:\n"
     "    list: ((reference, port name, repetition index), (...)) tuples."},
    {"add_virtual_net", method_cast<component_object_add_virtual_net>(), METH_VARARGS,
     "add_virtual_net($self, terminals, /)\n--\n\n"
     "Declare a net joining two or more terminals.\n\n"
     "Args:\n"
     "    terminals: Members, each a ``(reference, terminal[, repetition_index])`` tuple or a "
     "string naming a terminal of this component; a terminal is a name or a ``(port_name, "
     "terminal_name)`` tuple; the reference ``None`` stands for this component.\n\n"
     "Returns:\n"
     "    This component."},
    {"remove_virtual_net", method_cast<component_object_remove_virtual_net>(),
     METH_VARARGS | METH_KEYWORDS,
     "remove_virtual_net($self, reference, terminal=None, repetition_index=0)\n--\n\n"
     "Remove the declared nets holding a terminal (a single string names a terminal of this "
     "component).\n\n"
     "Args:\n"
     "    reference (Reference | str | None): Reference of the terminal, or None for a terminal\n"
     "      of this component; a string alone names a terminal of this component.\n"
     "    terminal (str | tuple[str, str]): Terminal name, or (port name, terminal name) for a\n"
     "      terminal of a port.\n"
     "    repetition_index (int): Instance of 'reference' within its repetition.\n\n"
     "Returns:\n"
     "    bool: Whether any net was removed."},
    {"remove_virtual_net_member", method_cast<component_object_remove_virtual_net_member>(),
     METH_VARARGS | METH_KEYWORDS,
     "remove_virtual_net_member($self, reference, terminal=None, repetition_index=0)\n--\n\n"
     "Take a terminal out of the declared nets; nets left with fewer than two members are "
     "removed.\n\n"
     "Args:\n"
     "    reference (Reference | str | None): Reference of the terminal, or None for a terminal\n"
     "      of this component; a string alone names a terminal of this component.\n"
     "    terminal (str | tuple[str, str]): Terminal name, or (port name, terminal name) for a\n"
     "      terminal of a port.\n"
     "    repetition_index (int): Instance of 'reference' within its repetition.\n\n"
     "Returns:\n"
     "    bool: Whether the terminal was in any net."},
    {"remove_virtual_net_by_instance", method_cast<component_object_remove_virtual_net_by_instance>(),
     METH_VARARGS | METH_KEYWORDS,
     "remove_virtual_net_by_instance($self, instance_index, terminal)\n--\n\n"
     "Remove the declared nets holding a terminal of a netlist instance.\n\n"
     "Args:\n"
     "    instance_index (int): Netlist instance of the terminal.\n"
     "    terminal (str | tuple[str, str]): Terminal name, or (port name, terminal name) for a\n"
     "      terminal of a port.\n\n"
     "Returns:\n"
     "    bool: Whether any net was removed."},
    {nullptr, nullptr, 0, nullptr},
};

// Both attributes have null setters, which makes them read only.
PyGetSetDef component_net_getset[] = {
    {"virtual_connections_by_instance", component_get_virtual_connections_by_instance, nullptr,
     "list: Virtual connections as ((instance index, port name), (instance index, port name)) "
     "tuples (read only).",
     nullptr},
    {"virtual_nets", component_get_virtual_nets, nullptr,
     "list: Declared nets, each a list of (reference or None, terminal, repetition index) "
     "tuples (read only).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace veltrane
