/*
 * Bridges Python arguments and core values for component and reference queries. Inputs are read
 * here: a depth clamped to 32 bits, a two-point bounds box, and query tuples turned into
 * ReferenceSpecItem entries with compiled name patterns. Core results go back out as Python lists,
 * single objects or nested tuples. Lists under construction are held in PyRef and released only
 * when complete, and failures return false or nullptr. Ports are wrapped through PortRecord, which
 * shares the layout that core_to_python and core_of use.
 */
#include "python/component_arguments.hpp"

#include <algorithm>
#include <limits>

#include "core/units.hpp"
#include "python/component_object.hpp"
#include "python/converters.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/structure_methods.hpp"

namespace veltrane {

// Any negative depth becomes -1, and large values saturate: -7 gives -1, 3 gives 3, and
// 5,000,000,000 gives 2147483647.
int32_t clamp_depth(long long depth) {
    if (depth < 0) return -1;
    return static_cast<int32_t>(std::min<long long>(depth, std::numeric_limits<int32_t>::max()));
}

// Reads exactly two points in micrometres and scales them to integer database units. Each
// coordinate is then ordered, so scaled corners (3, 1) and (1, 4) give a box from (1, 1) to (3,
// 4).
bool parse_bounds_box(PyObject* object, ostra::Box& box) {
    const std::vector<DoublePair> points = parse_point_list(object, "bounds", true);
    if (PyErr_Occurred()) return false;
    if (points.size() != 2) {
        PyErr_Format(PyExc_TypeError, "'bounds' must be a sequence of exactly 2 points, %zu found.",
                     points.size());
        return false;
    }
    const std::vector<IntegerPair> corners =
        to_integer_points(points, ostra::database_units_per_micrometre);
    // Scaling can fail and reports only through the error indicator, so box is left untouched on
    // every failure path.
    if (PyErr_Occurred()) return false;
    box = ostra::Box({std::min(corners[0][0], corners[1][0]), std::min(corners[0][1], corners[1][1])},
                     {std::max(corners[0][0], corners[1][0]), std::max(corners[0][1], corners[1][1])});
    return true;
}

PyObject* components_to_list(const std::vector<std::shared_ptr<ostra::Component>>& components) {
    // The list is created at full length, and each slot is filled by PyList_SET_ITEM, which takes
    // over the item reference. On a failed wrap, the partly filled list is dropped with PyRef.
    PyRef result(PyList_New(static_cast<Py_ssize_t>(components.size())));
    if (!result) return nullptr;
    for (size_t i = 0; i < components.size(); ++i) {
        PyObject* item = component_to_python(components[i]);
        if (!item) return nullptr;
        PyList_SET_ITEM(result.get(), static_cast<Py_ssize_t>(i), item);
    }
    return result.release();
}

}  // namespace veltrane

#include "python/object_lookup.hpp"
#include "python/types.hpp"
#include "technology/port.hpp"

namespace veltrane {

namespace {

// The record every core-object type shares (see object_lookup.hpp), here for `Port`.
struct PortRecord {
    PyObject_HEAD
    std::shared_ptr<ostra::Port> core;
};

}  // namespace

PyObject* planar_port_to_python(const std::shared_ptr<ostra::Port>& port) {
    return core_to_python<PortRecord>(&port_type, port);
}

std::shared_ptr<ostra::Port> planar_port_from_python(PyObject* object) {
    // PyObject_TypeCheck accepts Port and its subclasses and sets no error; both refusals return
    // an empty pointer.
    if (!PyObject_TypeCheck(object, &port_type)) return nullptr;
    if (!core_of<PortRecord>(object)) return nullptr;
    return reinterpret_cast<PortRecord*>(object)->core;
}

PyObject* placed_ports_to_list(const std::vector<std::shared_ptr<ostra::Port>>& ports) {
    PyRef result(PyList_New(static_cast<Py_ssize_t>(ports.size())));
    if (!result) return nullptr;
    for (size_t i = 0; i < ports.size(); ++i) {
        PyObject* item = planar_port_to_python(ports[i]);
        if (!item) return nullptr;
        PyList_SET_ITEM(result.get(), static_cast<Py_ssize_t>(i), item);
    }
    return result.release();
}

}  // namespace veltrane

#include "python/port3d_object.hpp"
#include "python/reference_object.hpp"
#include "python/terminal_object.hpp"

namespace veltrane {

namespace {

// ValueError refusing a query pattern, naming the whole pattern with its NUL characters escaped,
// with the reason when it is not plain syntax; RuntimeError when Ctrl-C stopped its reading.
void refuse_pattern(PyObject* pattern, ostra::NamePattern::Fault fault) {
    // An interrupted compile is reported as RuntimeError, without the pattern text.
    if (fault == ostra::NamePattern::Fault::interrupted) {
        PyErr_SetString(PyExc_RuntimeError, ostra::interrupted_message);
        return;
    }
    PyRef nul(PyUnicode_FromStringAndSize("\0", 1));
    PyRef escaped(PyUnicode_FromString("\\x00"));
    // If the helper strings or the replacement cannot be built, that error stays set in place of
    // the ValueError.
    if (!nul || !escaped) return;
    PyRef text(PyUnicode_Replace(pattern, nul.get(), escaped.get(), -1));
    if (!text) return;
    // Too-large patterns also report the nesting and program-size limits.
    if (fault == ostra::NamePattern::Fault::too_large)
        PyErr_Format(PyExc_ValueError,
                     "'%U' is not a valid regular expression: it nests groups more than %d deep "
                     "or compiles to more than %zu instructions.",
                     text.get(), ostra::NamePattern::max_nesting,
                     ostra::NamePattern::max_program_size);
    else
        PyErr_Format(PyExc_ValueError, "'%U' is not a valid regular expression.", text.get());
}

}  // namespace

// Appends to items without clearing it, so after a failure items may hold entries from earlier
// arguments. Strings may each be followed by one integer index, and None means any depth; runs of
// None collapse. E.g. ("a", 2, None, None, "b") yields a with index 2, one any-depth item, then b.
bool parse_query_arguments(PyObject* args, std::vector<ostra::ReferenceSpecItem>& items) {
    bool after_string = false;
    bool after_none = false;
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* argument = PyTuple_GET_ITEM(args, i);
        if (argument == Py_None) {
            if (!after_none) {
                ostra::ReferenceSpecItem item;
                item.index = ostra::ReferenceSpecItem::any_depth_index;
                items.push_back(std::move(item));
            }
            after_none = true;
            after_string = false;
        } else if (PyUnicode_Check(argument)) {
            Py_ssize_t size = 0;
            const char* text = PyUnicode_AsUTF8AndSize(argument, &size);
            PyRef encoded;  // a pattern holding lone surrogates, which plain UTF-8 refuses
            if (!text) {
                // Only an encoding failure falls back to surrogatepass; any other error is passed
                // up.
                if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
                PyErr_Clear();
                encoded.reset(PyUnicode_AsEncodedString(argument, "utf-8", "surrogatepass"));
                if (!encoded) return false;
                // text points into encoded's buffer, so encoded must stay alive until compile
                // below has run.
                text = PyBytes_AS_STRING(encoded.get());
                size = PyBytes_GET_SIZE(encoded.get());
            }
            ostra::ReferenceSpecItem item;
            // The explicit size keeps embedded NUL characters part of the pattern.
            const auto fault = item.pattern.compile(std::string_view(text, static_cast<size_t>(size)));
            if (fault != ostra::NamePattern::Fault::none) {
                refuse_pattern(argument, fault);
                return false;
            }
            items.push_back(std::move(item));
            after_string = true;
            after_none = false;
        } else if (PyLong_Check(argument) && after_string) {
            const long long index = PyLong_AsLongLong(argument);
            if (index == -1 && PyErr_Occurred()) return false;
            // Every negative index is stored as -1.
            items.back().index = index < 0 ? -1 : index;
            after_string = false;
            after_none = false;
        } else {
            PyErr_Format(PyExc_TypeError,
                         "Argument %zd cannot be processed: expected a string%s, or 'None'.", i,
                         after_string ? ", an integer" : "");
            return false;
        }
    }
    return true;
}

PyObject* query_result_to_python(const std::vector<std::shared_ptr<ostra::Port>>& ports,
                                 const std::vector<std::shared_ptr<ostra::Port3D>>& ports3d,
                                 const std::vector<std::shared_ptr<ostra::Terminal>>& terminals) {
    // Exactly one result is returned bare, not in a list. Zero or several results give a list of
    // planar ports, then 3D ports, then terminals.
    if (ports.size() + ports3d.size() + terminals.size() == 1) {
        if (!ports.empty()) return planar_port_to_python(ports[0]);
        if (!ports3d.empty()) return port3d_to_python(ports3d[0]);
        return terminal_to_python(terminals[0]);
    }
    PyRef result(placed_ports_to_list(ports));
    if (!result) return nullptr;
    for (const auto& port : ports3d) {
        PyRef item(port3d_to_python(port));
        // PyList_Append adds its own reference, so PyRef drops the local one after each append.
        if (!item || PyList_Append(result.get(), item.get()) < 0) return nullptr;
    }
    for (const auto& terminal : terminals) {
        PyRef item(terminal_to_python(terminal));
        if (!item || PyList_Append(result.get(), item.get()) < 0) return nullptr;
    }
    return result.release();
}

PyObject* virtual_connections_to_list(
    const std::vector<ostra::VirtualConnection>& connections) {
    PyRef result(PyList_New(0));
    if (!result) return nullptr;
    for (const auto& c : connections) {
        PyRef first(reference_to_python(c.reference0));
        PyRef second(reference_to_python(c.reference1));
        if (!first || !second) return nullptr;
        // Each connection becomes ((reference0, port_name0, repetition_index0), (reference1,
        // port_name1, repetition_index1)). s# takes the names with explicit lengths, and O adds
        // its own reference, so PyRef still drops the local ones.
        PyRef item(Py_BuildValue("((Os#K)(Os#K))", first.get(), c.port_name0.data(),
                                 static_cast<Py_ssize_t>(c.port_name0.size()),
                                 static_cast<unsigned long long>(c.repetition_index0),
                                 second.get(), c.port_name1.data(),
                                 static_cast<Py_ssize_t>(c.port_name1.size()),
                                 static_cast<unsigned long long>(c.repetition_index1)));
        if (!item || PyList_Append(result.get(), item.get()) < 0) return nullptr;
    }
    return result.release();
}

}  // namespace veltrane
