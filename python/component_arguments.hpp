#pragma once

// Argument and result helpers shared by the Component and Reference bindings.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "component/component.hpp"
#include "component/reference.hpp"
#include "core/box.hpp"
#include "core/vector.hpp"
#include "python/interrupt_guard.hpp"
#include "python/object_lookup.hpp"
#include "python/python_memo.hpp"
#include "python/status.hpp"

namespace veltrane {

// A `depth` argument of the hierarchy walks: -1 (no limit) for any negative value, at most the
// largest 32-bit depth.
int32_t clamp_depth(long long depth);

// Exactly two points (micrometres) as the box between their smaller and larger coordinates, in
// database units. False with the converter's error or TypeError "'bounds' must be a sequence of
// exactly 2 points, %zu found.".
bool parse_bounds_box(PyObject* object, ostra::Box& box);

// A new list of the components' Python objects, in order.
PyObject* components_to_list(const std::vector<std::shared_ptr<ostra::Component>>& components);

// The unique `Port` object of a core port (new reference).
PyObject* planar_port_to_python(const std::shared_ptr<ostra::Port>& port);

// The core port of a `Port` object (subtypes included); null without error for anything else,
// null with RuntimeError for an uninitialised one.
std::shared_ptr<ostra::Port> planar_port_from_python(PyObject* object);

// A new list of new `Port` objects, each owning its own copy of one port, in order.
PyObject* placed_ports_to_list(const std::vector<std::shared_ptr<ostra::Port>>& ports);

// The positional arguments of `query` (str patterns, an int index after a str, None for any
// depth) as query items; false with ValueError or TypeError, or with RuntimeError
// "operation interrupted" when Ctrl-C stopped the reading of a pattern (in an InterruptGuard).
bool parse_query_arguments(PyObject* args, std::vector<ostra::ReferenceSpecItem>& items);

// The result of a query or of indexing by name: one object alone, otherwise a list (planar
// ports, then 3D ports, then terminals), each item the object's own Python object.
PyObject* query_result_to_python(const std::vector<std::shared_ptr<ostra::Port>>& ports,
                                 const std::vector<std::shared_ptr<ostra::Port3D>>& ports3d,
                                 const std::vector<std::shared_ptr<ostra::Terminal>>& terminals);

// The "Args:" section of the `query` documentation that Component and Reference share.
#define QUERY_ARGUMENTS_DOC \
    "Args:\n" \
    "    *args: Name patterns of sub-components (each optionally followed by an instance " \
    "index), ending with the pattern of the port or terminal names; ``None`` matches any " \
    "depth. Patterns are regular expressions (ECMAScript grammar, lookahead and " \
    "back-references included) that must match whole names, character by character. A name " \
    "that is not valid UTF-8 (read from a file) is matched as Python decodes it with " \
    "``errors=\"replace\"``: each invalid byte sequence is one character U+FFFD. A match that " \
    "would take more than about a second of backtracking raises RuntimeError. See the examples " \
    "of :func:`Component.query`."

// `query(*args)` of Component and Reference: the core query of the record's object over the
// parsed arguments (nothing for no arguments), converted by `query_result_to_python`; Ctrl-C
// stops it within moments.
template <class Record>
PyObject* query_method(PyObject* self, PyObject* args) {
    auto* core = core_of<Record>(self);
    if (!core) return nullptr;
    std::vector<ostra::ReferenceSpecItem> items;
    InterruptGuard interrupt;  // reading a long pattern takes time too
    if (!parse_query_arguments(args, items)) {
        interrupt.finish();
        return nullptr;
    }
    std::vector<std::shared_ptr<ostra::Port>> ports;
    std::vector<std::shared_ptr<ostra::Port3D>> ports3d;
    std::vector<std::shared_ptr<ostra::Terminal>> terminals;
    ostra::ErrorHandler error;
    const bool completed = items.empty() || call_core([&] {
        core->query(items.data(), items.data() + items.size(), ports, ports3d, terminals, error);
    });
    if (interrupt.finish() || !completed) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return query_result_to_python(ports, ports3d, terminals);
}

// A new list of ((reference, port name, repetition index), (...)) tuples, in order.
PyObject* virtual_connections_to_list(
    const std::vector<ostra::VirtualConnection>& connections);

// Indexing by name: a component's own port and terminal of that name (component_terminals.cpp),
// and the ones a reference places (reference_terminals.cpp).
PyObject* component_item(const ostra::Component& component, const std::string& name);
PyObject* reference_item(const ostra::Reference& reference, const std::string& name);

}  // namespace veltrane
