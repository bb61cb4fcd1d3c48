// Module functions over sets of polygons: boolean, offset, heal and envelope.

#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/box.hpp"
#include "core/error_handler.hpp"
#include "geometry/boolean.hpp"
#include "geometry/convex_hull.hpp"
#include "geometry/offset.hpp"
#include "geometry/polygon.hpp"
#include "geometry/rectangle.hpp"
#include "geometry/rectangle_range.hpp"
#include "python/component_object.hpp"
#include "python/converters.hpp"
#include "python/interrupt_guard.hpp"
#include "python/object_lookup.hpp"
#include "python/polygon_object.hpp"
#include "python/py_ref.hpp"
#include "python/rectangle_object.hpp"
#include "python/reference_object.hpp"
#include "python/status.hpp"
#include "python/structure_methods.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

using SharedPolygons = std::vector<std::shared_ptr<ostra::Polygon>>;

// Appends the polygons of every layer of a reference (once per repetition instance) or a
// component, to unlimited depth, as fresh copies: the core work that follows shares nothing
// that Python code can change. False with the reported error.
template <class Core>
bool append_hierarchy_polygons(const Core& core, SharedPolygons& polygons) {
    // The query's problems are collected in `error`. When `status_to_python_error` raises, nothing
    // is appended, so `polygons` keeps only what earlier operands contributed.
    ostra::ErrorHandler error;
    std::vector<ostra::Polygon> found = core.get_polygons(false, ostra::Layer{}, -1, {}, error);
    if (status_to_python_error(error)) return false;
    polygons.reserve(polygons.size() + found.size());
    for (ostra::Polygon& polygon : found)
        polygons.push_back(std::make_shared<ostra::Polygon>(std::move(polygon)));
    return true;
}

// One operand item: a planar structure contributes its polygon, a reference or component every
// polygon it holds. False with TypeError for anything else.
bool parse_structure_item(PyObject* item, const char* name, SharedPolygons& polygons) {
    // Planar structures are tried first, since `structure_from_python` gives null for anything
    // else. Only then are the reference and component type checks made.
    if (std::shared_ptr<ostra::Structure> structure = structure_from_python(item)) {
        ostra::ErrorHandler error;
        // A structure is flattened to a single polygon, and its conversion errors raise through
        // `status_to_python_error`.
        ostra::Polygon polygon = structure->to_polygon(error);
        if (status_to_python_error(error)) return false;
        polygons.push_back(std::make_shared<ostra::Polygon>(std::move(polygon)));
        return true;
    }
    if (PyObject_TypeCheck(item, &reference_type)) {
        const ostra::Reference* reference = core_of<ReferenceObject>(item);
        // A null core ends the item with false, leaving the error that `core_of` reported.
        return reference && append_hierarchy_polygons(*reference, polygons);
    }
    if (PyObject_TypeCheck(item, &component_type)) {
        const ostra::Component* component = core_of<ComponentObject>(item);
        return component && append_hierarchy_polygons(*component, polygons);
    }
    PyErr_Format(PyExc_TypeError,
                 "'%s' must be an instance of Polygon, Path, Reference, Component, or an "
                 "iterable of those.",
                 name);
    return false;
}

// The operand converter: a structure, reference or component, or an iterable of them.
bool parse_structures(PyObject* object, const char* name, bool required, SharedPolygons& polygons) {
    // A null pointer and None are treated alike. A required operand raises TypeError, while an
    // optional one contributes no polygons and succeeds.
    if (!object || object == Py_None) {
        if (required) PyErr_Format(PyExc_TypeError, "'%s' cannot be 'None'.", name);
        return !required;
    }
    // Objects that cannot be iterated, such as a single Polygon whose type defines no iteration,
    // are parsed as one item after the iteration error is cleared.
    PyRef iterator(PyObject_GetIter(object));
    if (!iterator) {
        PyErr_Clear();
        return parse_structure_item(object, name, polygons);
    }
    // `PyIter_Next` returns null both at the end and on an iteration error, and the check after
    // the loop tells the two apart. On failure, polygons from earlier items stay in `polygons`,
    // and every caller discards them by returning.
    while (PyRef item{PyIter_Next(iterator.get())}) {
        // Ctrl-C while a long operand list is read (no Python code runs to notice it).
        if (!parse_structure_item(item.get(), name, polygons) || PyErr_CheckSignals() < 0)
            return false;
    }
    return !PyErr_Occurred();
}

// Bounding box of the polygons; false with the reported error.
bool polygons_bounds(const std::vector<ostra::Polygon>& polygons, ostra::Box& box) {
    // All bounds are joined first and the handler is checked once at the end, so an error from any
    // polygon fails the whole box.
    ostra::ErrorHandler error;
    for (const ostra::Polygon& p : polygons) box.join(p.bounds(error));
    return !status_to_python_error(error);
}

bool shared_polygons_bounds(const SharedPolygons& polygons, ostra::Box& box) {
    ostra::ErrorHandler error;
    for (const auto& p : polygons) box.join(p->bounds(error));
    return !status_to_python_error(error);
}

struct TrimFlags {
    // The flags are int, not bool, because the "p" format of PyArg_ParseTupleAndKeywords stores
    // into an int.
    int x_min = 0, x_max = 0, y_min = 0, y_max = 0;
    bool any() const { return x_min || x_max || y_min || y_max; }
};

// Moves the trimmed sides of the box inward by `distance`.
void trim_box(ostra::Box& box, const TrimFlags& trim, int64_t distance) {
    // This is used after an outward offset of `distance`, when the result's bounds sit `distance`
    // outside the original, so moving a side back restores the original edge. Example: x from 0 to
    // 100 offset by 10 spans -10 to 110, and with `x_max` trimmed the box becomes -10 to 100.
    if (trim.x_min) box.min.x() += distance;
    if (trim.x_max) box.max.x() -= distance;
    if (trim.y_min) box.min.y() += distance;
    if (trim.y_max) box.max.y() -= distance;
}

// Moves the sides of the box outward by `distance` except the trimmed ones; false with the
// coordinate range error when a side would leave the range.
bool grow_box(ostra::Box& box, const TrimFlags& trim, int64_t distance) {
    // Each builtin stores the wrapped value and returns whether it overflowed. The results are
    // or-ed so every side is tried before a single range error is raised. Example: x from 0 to 100
    // grown by 5 with `x_min` trimmed gives 0 to 105.
    bool overflow = false;
    if (!trim.x_min) overflow |= __builtin_sub_overflow(box.min.x(), distance, &box.min.x());
    if (!trim.x_max) overflow |= __builtin_add_overflow(box.max.x(), distance, &box.max.x());
    if (!trim.y_min) overflow |= __builtin_sub_overflow(box.min.y(), distance, &box.min.y());
    if (!trim.y_max) overflow |= __builtin_add_overflow(box.max.y(), distance, &box.max.y());
    if (overflow) refuse_coordinates();
    return !overflow;
}

// The polygons intersected with the unrotated rectangle of the box, computed without the
// interpreter lock; false with the error.
bool clip_to_box(const std::vector<ostra::Polygon>& polygons, const ostra::Box& box,
                 const ostra::ConfigSnapshot& snapshot, std::vector<ostra::Polygon>& result) {
    // The snapshot scope is held while the clip rectangle is built as well as during the
    // intersection.
    const ostra::ConfigSnapshotScope scope(snapshot);
    const ostra::Polygon clip = ostra::box_polygon(box);
    return call_core_interruptible(snapshot, ostra::engine_work_may_run_long(polygons), [&] {
        result = ostra::boolean_sets(polygons, {clip}, ostra::BooleanOperation::Intersection);
    });
}

}  // namespace

PyObject* boolean_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"operand1", "operand2", "operation", nullptr};
    PyObject* operand1 = nullptr;
    PyObject* operand2 = nullptr;
    const char* operation_text = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOs:boolean", const_cast<char**>(keywords),
                                     &operand1, &operand2, &operation_text)) {
        return nullptr;
    }
    // An operation's position in this string is its enum value: '+' 0, '*' 1, '-' 2, '^' 3.
    const char* operations = "+*-^";
    // An empty string is refused before `strchr`, which would otherwise match the terminating null
    // of `operations` at position 4. The second-character test rejects strings such as "+-".
    const char* found = operation_text[0] ? std::strchr(operations, operation_text[0]) : nullptr;
    if (!found || operation_text[1] != '\0') {
        PyErr_SetString(PyExc_ValueError,
                        "Argument 'operation' must be one of '+', '*', '-', or '^'.");
        return nullptr;
    }
    auto operation = static_cast<ostra::BooleanOperation>(found - operations);

    SharedPolygons first, second;
    // Both operands are collected before any core work, and a failure in the first returns before
    // the second is read.
    if (!parse_structures(operand1, "operand1", true, first)) return nullptr;
    if (!parse_structures(operand2, "operand2", true, second)) return nullptr;
    // Taken after the operands, whose iteration may run Python code that changes `config`.
    const ostra::ConfigSnapshot snapshot = config_snapshot();
    std::vector<ostra::Polygon> result;
    // The interruptible call receives the snapshot and a hint that `engine_work_may_run_long`
    // computes from both operand sets.
    if (!call_core_interruptible(
            snapshot, ostra::engine_work_may_run_long(first, second),
            [&] { result = ostra::boolean_shared_sets(first, second, operation); })) {
        return nullptr;
    }
    return polygons_to_list(std::move(result));
}

PyObject* offset_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"operand",    "distance",   "round_joins", "trim_x_min",
                                     "trim_x_max", "trim_y_min", "trim_y_max",  nullptr};
    PyObject* operand = nullptr;
    double distance = 0.0;
    int round_joins = 0;
    TrimFlags trim;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Od|ppppp:offset", const_cast<char**>(keywords),
                                     &operand, &distance, &round_joins, &trim.x_min, &trim.x_max,
                                     &trim.y_min, &trim.y_max)) {
        return nullptr;
    }
    // The distance is converted once, and a conversion that raises stops the call before any
    // operand is read.
    const int64_t d = to_database_units(distance);
    if (PyErr_Occurred()) return nullptr;
    SharedPolygons polygons;
    if (!parse_structures(operand, "operand", true, polygons)) return nullptr;
    // As in `boolean`, the snapshot is taken after the operand is read. It is reused for the
    // trimming clip, so both steps run under the same settings.
    const ostra::ConfigSnapshot snapshot = config_snapshot();
    std::vector<ostra::Polygon> result;
    if (!call_core_interruptible(snapshot, ostra::engine_work_may_run_long(polygons), [&] {
            result = ostra::offset_shared_sets(polygons, d, round_joins != 0);
        })) {
        return nullptr;
    }
    // Trimming applies only to an offset of at least one database unit, because a zero or negative
    // offset never grows past the original bounds. With no flags or an empty result there is
    // nothing to clip either.
    if (d < 1 || !trim.any() || result.empty()) return polygons_to_list(std::move(result));

    // The box is taken over the whole grown result, not over each polygon. It is pulled back by d
    // on the flagged sides, and every result polygon is intersected with it.
    ostra::Box box;
    if (!polygons_bounds(result, box)) return nullptr;
    trim_box(box, trim, d);
    std::vector<ostra::Polygon> trimmed;
    if (!clip_to_box(result, box, snapshot, trimmed)) return nullptr;
    return polygons_to_list(std::move(trimmed));
}

PyObject* heal_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"operand", "feature_size", nullptr};
    PyObject* operand = nullptr;
    double feature_size = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Od:heal", const_cast<char**>(keywords),
                                     &operand, &feature_size)) {
        return nullptr;
    }
    // Any feature size that converts to 0 database units selects the plain union below.
    const int64_t f = to_database_units(feature_size);
    if (PyErr_Occurred()) return nullptr;
    SharedPolygons polygons;
    if (!parse_structures(operand, "operand", true, polygons)) return nullptr;
    const ostra::ConfigSnapshot snapshot = config_snapshot();
    std::vector<ostra::Polygon> result;
    if (!call_core_interruptible(snapshot, ostra::engine_work_may_run_long(polygons), [&] {
            // With f equal to 0, a union with an empty second set merges overlapping operand
            // polygons without removing any feature.
            result = f != 0
                         ? ostra::heal_polygons(polygons, f)
                         : ostra::boolean_shared_sets(polygons, {}, ostra::BooleanOperation::Union);
        })) {
        return nullptr;
    }
    return polygons_to_list(std::move(result));
}

PyObject* envelope_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"operand",     "offset",     "trim_x_min",
                                     "trim_x_max",  "trim_y_min", "trim_y_max",
                                     "round_joins", "use_box",    nullptr};
    PyObject* operand = nullptr;
    double offset = 0.0;
    TrimFlags trim;
    int round_joins = 0;
    int use_box = 0;
    if (!PyArg_ParseTupleAndKeywords(
            args, kwargs, "O|dpppppp:envelope", const_cast<char**>(keywords), &operand, &offset,
            &trim.x_min, &trim.x_max, &trim.y_min, &trim.y_max, &round_joins, &use_box)) {
        return nullptr;
    }
    // The sign is checked on the float before conversion, so a negative offset never reaches the
    // core.
    if (offset < 0) {
        PyErr_SetString(PyExc_ValueError, "The envelope 'offset' cannot be negative.");
        return nullptr;
    }
    const int64_t o = to_database_units(offset);
    if (PyErr_Occurred()) return nullptr;
    SharedPolygons polygons;
    if (!parse_structures(operand, "operand", true, polygons)) return nullptr;
    const ostra::ConfigSnapshot snapshot = config_snapshot();
    // An operand such as an empty list parses successfully but yields no polygons, and there is
    // nothing to envelope.
    if (polygons.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "No valid operands found.");
        return nullptr;
    }

    // Without round joins a grown box stays a box. The result is therefore a Rectangle built from
    // the bounds grown on the untrimmed sides, and the range check below covers sizes the
    // rectangle cannot hold.
    if (use_box && !round_joins) {
        ostra::Box box;
        if (!shared_polygons_bounds(polygons, box) || !grow_box(box, trim, o)) return nullptr;
        std::shared_ptr<ostra::Rectangle> rectangle = ostra::make_rectangle(box, 0.0);
        // A size past 2^63 − 1 has no rectangle.
        if (!ostra::rectangle_in_range(*rectangle)) {
            refuse_coordinates();
            return nullptr;
        }
        return rectangle_to_python(rectangle);
    }

    ostra::Polygon envelope;
    // With round joins, the bounding box becomes a polygon so that the offset below can round its
    // corners. Otherwise the convex hull is computed unlocked under the snapshot.
    if (use_box) {
        ostra::Box box;
        if (!shared_polygons_bounds(polygons, box)) return nullptr;
        envelope = ostra::box_polygon(box);
    } else if (!call_core_unlocked(snapshot,
                                   [&] { envelope = ostra::convex_hull_polygon(polygons); })) {
        return nullptr;
    }
    // A zero offset returns the hull or box unchanged, so the trim flags only matter when o is
    // positive.
    if (o > 0) {
        std::vector<ostra::Polygon> grown;
        if (!call_core_unlocked(snapshot, [&] {
                grown =
                    ostra::offset_shared_sets({ostra::make_polygon(envelope)}, o, round_joins != 0);
            })) {
            return nullptr;
        }
        // Growing one envelope is expected to give exactly one polygon, and any other count raises
        // RuntimeError instead of returning a list.
        if (grown.size() != 1) {
            PyErr_SetString(PyExc_RuntimeError, "Invalid envelope offset result.");
            return nullptr;
        }
        envelope = std::move(grown[0]);
        if (trim.any()) {
            ostra::Box box;
            // Trimming works as in `offset`. Example: a hull spanning 0 to 50 in y grown by 4
            // spans -4 to 54, and with `y_min` trimmed it is clipped to 0 to 54.
            if (!polygons_bounds({envelope}, box)) return nullptr;
            trim_box(box, trim, o);
            std::vector<ostra::Polygon> trimmed;
            if (!clip_to_box({envelope}, box, snapshot, trimmed)) {
                return nullptr;
            }
            if (trimmed.size() != 1) {
                PyErr_SetString(PyExc_RuntimeError, "Invalid boolean result.");
                return nullptr;
            }
            envelope = std::move(trimmed[0]);
        }
    }
    return polygon_to_python(ostra::make_polygon(envelope));
}

// The text before "--" is the signature that Python reads into `__text_signature__` for help and
// inspect.
const char boolean_doc[] =
    "boolean(operand1, operand2, operation)\n--\n\n"
    "Boolean operation between two sets of structures.\n\n"
    "Args:\n"
    "    operand1: Structure, reference, component, or iterable of those.\n"
    "    operand2: Structure, reference, component, or iterable of those.\n"
    "    operation: One of '+' (union), '*' (intersection), '-' (difference) or '^' (symmetric\n"
    "      difference).\n\n"
    "Returns:\n"
    "    List of polygons.";

const char offset_doc[] =
    "offset(operand, distance, round_joins=False, trim_x_min=False, trim_x_max=False, "
    "trim_y_min=False, trim_y_max=False)\n--\n\n"
    "Dilate or erode polygons.\n\n"
    "Args:\n"
    "    operand: Structure, reference, component, or iterable of those.\n"
    "    distance: Offset distance; positive values dilate, negative ones erode.\n"
    "    round_joins: Round the convex corners instead of mitring them.\n"
    "    trim_x_min: Keep the result from growing past the original minimal x.\n"
    "    trim_x_max: Keep the result from growing past the original maximal x.\n"
    "    trim_y_min: Keep the result from growing past the original minimal y.\n"
    "    trim_y_max: Keep the result from growing past the original maximal y.\n\n"
    "Returns:\n"
    "    List of polygons.";

const char heal_doc[] =
    "heal(operand, feature_size)\n--\n\n"
    "Remove features smaller than a size and fill gaps narrower than it.\n\n"
    "Args:\n"
    "    operand: Structure, reference, component, or iterable of those.\n"
    "    feature_size: Features (and gaps) narrower than this are removed (filled). A negative\n"
    "      size fills gaps before removing features; 0 only merges the operand.\n\n"
    "Returns:\n"
    "    List of polygons.";

const char envelope_doc[] =
    "envelope(operand, offset=0, trim_x_min=False, trim_x_max=False, trim_y_min=False, "
    "trim_y_max=False, round_joins=False, use_box=False)\n--\n\n"
    "Convex hull or bounding box of structures, optionally grown by an offset.\n\n"
    "Args:\n"
    "    operand: Structure, reference, component, or iterable of those.\n"
    "    offset: Non-negative distance to grow the envelope by.\n"
    "    trim_x_min: Do not grow past the original minimal x.\n"
    "    trim_x_max: Do not grow past the original maximal x.\n"
    "    trim_y_min: Do not grow past the original minimal y.\n"
    "    trim_y_max: Do not grow past the original maximal y.\n"
    "    round_joins: Round the corners of the grown envelope.\n"
    "    use_box: Start from the bounding box instead of the convex hull.\n\n"
    "Returns:\n"
    "    Rectangle (bounding box without round joins) or Polygon.";

}  // namespace veltrane
