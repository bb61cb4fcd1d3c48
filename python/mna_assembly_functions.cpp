// `_assemble_mna`, `_assemble_component_mna` and the PRBS step functions.

#include <vector>

#include "circuit/mna_assembly.hpp"
#include "component/component.hpp"
#include "component/reference.hpp"
#include "python/component_object.hpp"
#include "python/converters.hpp"
#include "python/py_ref.hpp"
#include "python/status.hpp"
#include "python/terminal_matrix_objects.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

// One member (index or None, terminal name) of a connection.
bool parse_member(PyObject* item, size_t instance_count, ostra::NetTerminal& member) {
    // Accepts exactly two-item sequences. A PySequence_Size error (-1) is cleared and replaced by
    // the TypeError, so a pair like ("a",) fails with the same message.
    if (!PySequence_Check(item) || PySequence_Size(item) != 2) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError,
                        "Each connection member must be a '(index, terminal_name)' sequence.");
        return false;
    }
    PyRef index(PySequence_GetItem(item, 0));
    // The name is fetched only after the index succeeded, so only one error can be set.
    PyRef name(index ? PySequence_GetItem(item, 1) : nullptr);
    if (!index || !name) return false;
    if (!PyUnicode_Check(name.get())) {
        PyErr_SetString(PyExc_TypeError, "Terminal names must be strings.");
        return false;
    }
    Py_ssize_t size = 0;
    // The explicit size keeps names that contain embedded NUL characters whole.
    const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (!text) return false;
    member.name.assign(text, static_cast<size_t>(size));
    // A None index marks a boundary node named by the terminal. Only boundary names are checked
    // for \x1d.
    if (index.get() == Py_None) {
        if (member.name.find('\x1d') != std::string::npos) {
            PyErr_SetString(PyExc_ValueError,
                            "A boundary terminal name may not contain the group separator control "
                            "character (\\x1d).");
            return false;
        }
        member.instance = ostra::NetTerminal::boundary;
        return true;
    }
    // Integers beyond Py_ssize_t raise OverflowError rather than being clamped, and non-integers
    // raise TypeError.
    Py_ssize_t value = PyNumber_AsSsize_t(index.get(), PyExc_OverflowError);
    if (value == -1 && PyErr_Occurred()) return false;
    // With three instances only 0, 1 and 2 are valid; -1 or 3 raise IndexError.
    if (value < 0 || static_cast<size_t>(value) >= instance_count) {
        PyErr_SetString(PyExc_IndexError, "Connection refers to an invalid instance.");
        return false;
    }
    member.instance = static_cast<uint64_t>(value);
    return true;
}

PyObject* node_map_to_dict(const ostra::NodeMap& node_map) {
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [member, node] : node_map) {
        // The boundary sentinel maps back to None, mirroring parse_member, so keys look like the
        // input pairs.
        PyRef index(member.instance == ostra::NetTerminal::boundary
                        ? Py_NewRef(Py_None)
                        : PyLong_FromUnsignedLongLong(member.instance));
        if (!index) return nullptr;
        PyRef key(Py_BuildValue("(Os#)", index.get(), member.name.data(),
                                static_cast<Py_ssize_t>(member.name.size())));
        // Strict UTF-8 decoding: a node name that is not valid UTF-8 makes the whole conversion
        // fail.
        PyRef value(PyUnicode_DecodeUTF8(node.data(), static_cast<Py_ssize_t>(node.size()),
                                         nullptr));
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0)
            return nullptr;
    }
    // release hands the dict's reference to the caller.
    return dict.release();
}

// The state after one step of a shift register of `width` bits whose feedback is the XOR of
// bits `a` and `b` (counted from 0).
PyObject* prbs_step(PyObject* args, unsigned width, unsigned a, unsigned b) {
    if (PyTuple_GET_SIZE(args) != 1) {
        PyErr_SetString(PyExc_RuntimeError, "Expected 1 positional argument.");
        return nullptr;
    }
    // Negative numbers raise OverflowError and non-integers raise TypeError.
    unsigned long long state = PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(args, 0));
    if (state == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
    // With width 7, a 6 and b 5, state 64 gives bit (1 ^ 2) & 1 = 1 and shifted part 128 & 127 =
    // 0, so the result is 1. State 0 maps to 0. Bits above the width are dropped by the mask.
    const unsigned long long mask = (1ULL << width) - 1;
    const unsigned long long bit = ((state >> a) ^ (state >> b)) & 1ULL;
    return PyLong_FromUnsignedLongLong(((state << 1) & mask) | bit);
}

}  // namespace

// sorted_terminal_names is taken per matrix in input order, so terminals[i] belongs to
// instances[i], the instance that connection index i names.
PyObject* assemble_mna_function(PyObject*, PyObject* args) {
    PyObject* matrices_object = nullptr;
    PyObject* connections_object = nullptr;
    if (!PyArg_ParseTuple(args, "OO:_assemble_mna", &matrices_object, &connections_object))
        return nullptr;
    // PySequence_Fast accepts any iterable here.
    PyRef matrices(PySequence_Fast(matrices_object, "Argument 'matrices' must be a sequence."));
    if (!matrices) return nullptr;
    std::vector<std::shared_ptr<ostra::MNAMatrix>> instances;
    std::vector<std::vector<std::string>> terminals;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(matrices.get()); ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(matrices.get(), i);
        std::shared_ptr<ostra::MNAMatrix> matrix = mna_matrix_from_python(item);
        // A null matrix with no error set gets the generic TypeError.
        if (!matrix) {
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_TypeError,
                                "Argument 'matrices' must contain 'MNAMatrix' items.");
            return nullptr;
        }
        terminals.push_back(matrix->sorted_terminal_names());
        instances.push_back(std::move(matrix));
    }
    PyRef connections(
        PySequence_Fast(connections_object, "Argument 'connections' must be a sequence."));
    if (!connections) return nullptr;
    ostra::NetTerminalNets nets;
    // Each connection becomes one net, and an empty connection gives an empty net. Connections are
    // parsed after all matrices so the instance count is known.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(connections.get()); ++i) {
        PyRef members(PySequence_Fast(PySequence_Fast_GET_ITEM(connections.get(), i),
                                      "Each connection must be a sequence."));
        if (!members) return nullptr;
        std::vector<ostra::NetTerminal> net;
        for (Py_ssize_t j = 0; j < PySequence_Fast_GET_SIZE(members.get()); ++j) {
            ostra::NetTerminal member;
            if (!parse_member(PySequence_Fast_GET_ITEM(members.get(), j), instances.size(),
                              member))
                return nullptr;
            net.push_back(std::move(member));
        }
        nets.push_back(std::move(net));
    }
    ostra::NodeMap node_map;
    ostra::AliasMap alias_map;
    ostra::ErrorHandler error;
    std::shared_ptr<ostra::MNAMatrix> result;
    if (!call_core([&] {
            // Assembly runs only when resolution succeeded. Otherwise result stays null and error
            // holds the status.
            if (ostra::resolve_net_terminals(nets, terminals, node_map, alias_map, error))
                result = ostra::assemble_mna(instances, node_map, alias_map, error);
        }))
        return nullptr;
    // A status is reported first; the generic RuntimeError covers a null result with no status.
    if (status_to_python_error(error)) return nullptr;
    if (!result) {
        PyErr_SetString(PyExc_RuntimeError, "Failed to assemble the MNA matrix.");
        return nullptr;
    }
    PyRef dict(node_map_to_dict(node_map));
    if (!dict) return nullptr;
    PyRef matrix(mna_matrix_to_python(result));
    if (!matrix) return nullptr;
    // PyTuple_Pack takes new references, so the PyRefs still release theirs.
    return PyTuple_Pack(2, matrix.get(), dict.get());
}

PyObject* assemble_component_mna_function(PyObject*, PyObject* args) {
    PyObject* component_object = nullptr;
    PyObject* frequency_object = nullptr;
    // Defaults to the borrowed None singleton when the optional third argument is absent.
    PyObject* kwargs = Py_None;
    if (!PyArg_ParseTuple(args, "OO|O:_assemble_component_mna", &component_object,
                          &frequency_object, &kwargs))
        return nullptr;
    std::shared_ptr<ostra::Component> component = component_from_python(component_object);
    if (!component) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError,
                            "Argument 'component' must be a 'Component' instance.");
        return nullptr;
    }
    // PyDict_CheckExact refuses dict subclasses as well as other mappings.
    if (kwargs != Py_None && !PyDict_CheckExact(kwargs)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'kwargs' must be a dict or None.");
        return nullptr;
    }
    std::vector<double> frequencies = parse_real_sequence(frequency_object, "frequencies", true);
    if (PyErr_Occurred()) return nullptr;
    // The referenced components reach their models' `start_mna` as Python objects.
    std::vector<PyRef> held;
    // held keeps each wrapper alive until this function returns, which covers the whole core call.
    // Null references and references without a component are skipped.
    for (const auto& reference : component->references) {
        if (!reference || !reference->component) continue;
        PyRef object(component_to_python(reference->component));
        if (!object) return nullptr;
        held.push_back(std::move(object));
    }
    ostra::ErrorHandler error;
    std::shared_ptr<ostra::MNAMatrix> result;
    if (!call_core([&] {
            result = ostra::assemble_component_mna(component, frequencies, false,
                                                   kwargs == Py_None ? nullptr : kwargs, error);
        }))
        return nullptr;
    if (status_to_python_error(error)) return nullptr;
    if (!result) {
        PyErr_SetString(PyExc_RuntimeError, "Failed to assemble the component MNA matrix.");
        return nullptr;
    }
    return mna_matrix_to_python(result);
}

// Register width and feedback taps for each function: for example, prbs31 uses 31 bits and XORs
// bits 30 and 27.
PyObject* prbs7_function(PyObject*, PyObject* args) { return prbs_step(args, 7, 6, 5); }
PyObject* prbs15_function(PyObject*, PyObject* args) { return prbs_step(args, 15, 14, 13); }
PyObject* prbs31_function(PyObject*, PyObject* args) { return prbs_step(args, 31, 30, 27); }

// Each docstring starts with a text signature, which CPython exposes as the function's signature.
const char assemble_mna_doc[] =
    "_assemble_mna(matrices, connections)\n--\n\n"
    "Internal use: stack instance MNA matrices on shared nodes.\n\n"
    "Args:\n"
    "    matrices (Sequence[MNAMatrix]): One stamp per instance.\n"
    "    connections (Sequence[Sequence[tuple[int | None, str]]]): Nets of (instance index, "
    "terminal name) members; None marks a named boundary node.\n\n"
    "Returns:\n"
    "    tuple[MNAMatrix, dict]: The assembled matrix and the node name of every member.";
const char assemble_component_mna_doc[] =
    "_assemble_component_mna(component, frequencies, kwargs=None)\n--\n\n"
    "Internal use: the MNA matrix of a component whose references carry lumped models.\n\n"
    "Args:\n"
    "    component (Component): The circuit.\n"
    "    frequencies (Sequence[float]): Frequencies in hertz.\n"
    "    kwargs (dict | None): Keyword arguments for the models' 'start_mna'.\n\n"
    "Returns:\n"
    "    MNAMatrix: The assembled matrix.";
const char prbs_doc[] = "_prbs(*args)\n--\n\nInternal use.";

}  // namespace veltrane
