/*
 * Binds the core polygon to a Python `Polygon` type, where each object holds a shared pointer to
 * an `ostra::Polygon` that tp_init sets and every method and accessor reads through `core_of`.
 * Coordinates arrive as micrometre point lists and are fully parsed and converted to integer
 * database-unit rings before any core call. Core work runs inside `call_core`, and a false result
 * ends the call with -1 or null. Construction normalises the rings, while the setters also snap to
 * grid first; both raise RuntimeError when normalisation reports an invalid polygon.
 * `remove_collinear` and `fillet` change the polygon in place and return the same object, and
 * `polygons_to_list` wraps core results for module functions.
 */
#include "python/polygon_object.hpp"

#include <utility>

#include "core/units.hpp"
#include "python/converters.hpp"
#include "python/method_cast.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/status.hpp"
#include "python/structure_methods.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

// Scales micrometre points to integer database units through `to_integer_points`. Callers check
// PyErr_Occurred afterwards, because the returned ring alone does not show that a conversion
// failed.
ostra::Ring to_ring(const std::vector<DoublePair>& points) {
    ostra::Ring ring;
    ring.reserve(points.size());
    for (const IntegerPair& p : to_integer_points(points, ostra::database_units_per_micrometre))
        ring.push_back({p[0], p[1]});
    return ring;
}

// A sequence of point lists; None gives no rings unless required.
std::vector<ostra::Ring> parse_ring_list(PyObject* object, const char* name, bool required) {
    std::vector<ostra::Ring> rings;
    // A refused None is visible to the caller only through PyErr_Occurred, since the returned list
    // is empty either way.
    if (is_none_argument(object, name, required)) return rings;
    if (!PySequence_Check(object)) {
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence type object.", name);
        return rings;
    }
    const Py_ssize_t count = PySequence_Size(object);
    // A negative size means the sequence raised while reporting its length, and that error is left
    // set for the caller.
    if (count < 0) return rings;
    rings.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        // A null item means the sequence raised on indexing. It leaves `points` empty and is
        // caught by the PyErr_Occurred check below.
        PyRef item(PySequence_GetItem(object, i));
        std::vector<DoublePair> points;
        if (item) points = parse_point_list(item.get(), name, true);
        if (PyErr_Occurred()) {
            // The specific parse error is replaced by a RuntimeError naming the index, e.g. "Error
            // parsing item 'holes[2]'." for the third hole. Rings already parsed are dropped, so
            // the caller never sees a partial list.
            PyErr_Clear();
            PyErr_Format(PyExc_RuntimeError, "Error parsing item '%s[%zd]'.", name, i);
            rings.clear();
            return rings;
        }
        rings.push_back(to_ring(points));
        // `to_ring` can still fail on coordinates the database units cannot hold. That error is
        // kept exactly as raised, unlike the parse errors above.
        if (PyErr_Occurred()) {
            rings.clear();
            return rings;
        }
    }
    return rings;
}

const char invalid_polygon_message[] =
    "Polygon is invalid. Make sure the exterior boundary and holes are non-degenerate and that "
    "all holes are inside the exterior boundary.";

// ------------------------------------------------------------------ init

int polygon_object_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // With format "O|O:Polygon", `vertices` is required and `holes` is optional. An omitted
    // `holes` stays null, which `parse_ring_list` treats like None.
    static const char* keywords[] = {"vertices", "holes", nullptr};
    PyObject* vertices_object = nullptr;
    PyObject* holes_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:Polygon", const_cast<char**>(keywords),
                                     &vertices_object, &holes_object))
        return -1;
    // Every argument is parsed and converted before the core polygon exists, so a bad argument
    // raises without touching the object.
    const std::vector<DoublePair> vertices = parse_point_list(vertices_object, "vertices", true);
    if (PyErr_Occurred()) return -1;
    std::vector<ostra::Ring> holes = parse_ring_list(holes_object, "holes", false);
    if (PyErr_Occurred()) return -1;
    ostra::Ring outer = to_ring(vertices);
    if (PyErr_Occurred()) return -1;
    std::shared_ptr<ostra::Polygon> polygon;
    bool valid = false;
    // Creation and normalisation share one `call_core`, so a failure in either returns -1. Unlike
    // the setters, construction does not snap to grid before normalising.
    if (!call_core([&] {
            polygon = std::make_shared<ostra::Polygon>(std::move(outer), std::move(holes));
            valid = polygon->normalize();
        }))
        return -1;
    // The core is installed before the validity check. An invalid polygon therefore still becomes
    // the object's core even though init raises.
    set_core<PolygonObject>(self, std::move(polygon));
    if (!valid) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Created polygon is invalid. Make sure the exterior boundary and holes "
                        "are non-degenerate and that all holes are inside the exterior boundary.");
        return -1;
    }
    return 0;
}

// ------------------------------------------------------------------ methods

PyObject* polygon_object_remove_collinear(PyObject* self, PyObject*) {
    auto* polygon = core_of<PolygonObject>(self);
    // Null here means `core_of` found no usable core and has already reported it.
    if (!polygon) return nullptr;
    if (!call_core([&] { polygon->remove_collinear(); })) return nullptr;
    // Returns a new reference to the same object, so calls can be chained.
    return Py_NewRef(self);
}

PyObject* polygon_object_fillet(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"radius", nullptr};
    // Format "d" makes `radius` required. It is converted to database units inside the core call.
    double radius = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "d", const_cast<char**>(keywords), &radius))
        return nullptr;
    auto* polygon = core_of<PolygonObject>(self);
    if (!polygon) return nullptr;
    // The fillet reports problems through `error`, which `status_to_python_error` turns into a
    // Python exception when it returns true. Success leaves the polygon filleted in place.
    ostra::ErrorHandler error;
    if (!call_core([&] { polygon->fillet(to_database_units(radius), error); })) return nullptr;
    if (status_to_python_error(error)) return nullptr;
    return Py_NewRef(self);
}

// ------------------------------------------------------------------ getset

PyObject* polygon_get_vertices(PyObject* self, void*) {
    auto* polygon = core_of<PolygonObject>(self);
    return polygon ? points_to_array(polygon->vertices) : nullptr;
}

// Replaces a ring set of the polygon, then snaps, normalises and checks it; the new rings stay
// when the check fails.
int replace_and_check(ostra::Polygon& polygon, auto&& replace) {
    // `auto&& replace` makes this an abbreviated function template. Each setter's lambda therefore
    // runs inside the same `call_core` as the snap and normalise steps, so a failure in any of
    // them takes one path.
    bool valid = false;
    if (!call_core([&] {
            replace();
            polygon.snap_to_grid();
            valid = polygon.normalize();
        }))
        return -1;
    if (!valid) {
        PyErr_SetString(PyExc_RuntimeError, invalid_polygon_message);
        return -1;
    }
    return 0;
}

int polygon_set_vertices(PyObject* self, PyObject* value, void*) {
    // A null `value` is Python's `del polygon.vertices`, which is refused.
    if (!value) return raise_cannot_delete("vertices");
    auto* polygon = core_of<PolygonObject>(self);
    if (!polygon) return -1;
    // Parsing and conversion finish before the polygon changes, so a bad value leaves the old
    // vertices in place.
    const std::vector<DoublePair> vertices = parse_point_list(value, "vertices", true);
    if (PyErr_Occurred()) return -1;
    ostra::Ring ring = to_ring(vertices);
    if (PyErr_Occurred()) return -1;
    return replace_and_check(*polygon, [&] { polygon->vertices = std::move(ring); });
}

PyObject* polygon_get_holes(PyObject* self, void*) {
    auto* polygon = core_of<PolygonObject>(self);
    if (!polygon) return nullptr;
    // `PyTuple_New` fills its slots with null. Dropping the partly built tuple through `PyRef` on
    // an early return therefore releases only the arrays already stored.
    PyRef tuple(PyTuple_New(static_cast<Py_ssize_t>(polygon->holes.size())));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < polygon->holes.size(); ++i) {
        PyObject* array = points_to_array(polygon->holes[i]);
        if (!array) return nullptr;
        // `PyTuple_SET_ITEM` steals the array reference, so no separate release is needed.
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), array);
    }
    return tuple.release();
}

int polygon_set_holes(PyObject* self, PyObject* value, void*) {
    if (!value) return raise_cannot_delete("holes");
    auto* polygon = core_of<PolygonObject>(self);
    if (!polygon) return -1;
    // With `required` false, assigning None yields no rings and so removes every hole.
    std::vector<ostra::Ring> holes = parse_ring_list(value, "holes", false);
    if (PyErr_Occurred()) return -1;
    return replace_and_check(*polygon, [&] { polygon->holes = std::move(holes); });
}

// ------------------------------------------------------------------ tables

PyMethodDef polygon_object_methods[] = {
    STRUCTURE_METHODS,
    {"remove_collinear", method_cast<polygon_object_remove_collinear>(), METH_NOARGS,
     "remove_collinear($self)\n--\n\nRemove vertices that lie on the line between their "
     "neighbours.\n\nReturns:\n    Polygon: This polygon."},
    {"fillet", method_cast<polygon_object_fillet>(), METH_VARARGS | METH_KEYWORDS,
     "fillet($self, radius)\n--\n\nRound the corners of the polygon.\n\nArgs:\n    radius "
     "(float): Fillet radius; corners with short edges use half the shorter edge.\n\nReturns:\n"
     "    Polygon: This polygon."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef polygon_object_getset[] = {
    CORE_OBJECT_GETSETS(PolygonObject),
    STRUCTURE_BOUNDS_GETSETS,
    {"vertices", polygon_get_vertices, polygon_set_vertices,
     "ndarray: Vertices of the exterior boundary of the polygon (read-only).", nullptr},
    {"holes", polygon_get_holes, polygon_set_holes,
     "list[ndarray]: List of polygon holes (read-only).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ------------------------------------------------------------------ documentation

const char polygon_object_doc[] =
    "Polygon(vertices, holes=None)\n--\n\n"
    "Polygonal geometric object.\n\n"
    "Args:\n"
    "    vertices (Sequence[Sequence[float, float]]): Vertices of the exterior boundary.\n"
    "    holes (Sequence[Sequence[Sequence[float, float]]]): Vertices of each hole.";

}  // namespace

PyObject* polygon_to_python(const std::shared_ptr<ostra::Polygon>& polygon) {
    return core_to_python<PolygonObject>(&polygon_type, polygon);
}

PyObject* polygons_to_list(std::vector<ostra::Polygon> polygons) {
    PyRef list(PyList_New(static_cast<Py_ssize_t>(polygons.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        std::shared_ptr<ostra::Polygon> owned;
        // The shared pointer is allocated inside `call_core`. A failure there returns null, and
        // `PyRef` drops the list along with the objects made so far.
        if (!call_core([&] { owned = std::make_shared<ostra::Polygon>(std::move(polygons[i])); }))
            return nullptr;
        PyObject* item = polygon_to_python(owned);
        if (!item) return nullptr;
        // `PyList_SET_ITEM` steals `item`. Slots not yet filled stay null, which releasing the
        // list tolerates.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// ------------------------------------------------------------------ type object

PyTypeObject polygon_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.Polygon",                     /* tp_name */
    sizeof(PolygonObject),                   /* tp_basicsize */
    0,                                      /* tp_itemsize */
    core_object_dealloc<PolygonObject>,      /* tp_dealloc */
    0,                                      /* tp_vectorcall_offset */
    nullptr,                                /* tp_getattr */
    nullptr,                                /* tp_setattr */
    nullptr,                                /* tp_as_async */
    guarded<core_object_repr<PolygonObject>>,         /* tp_repr */
    nullptr,                                /* tp_as_number */
    nullptr,                                /* tp_as_sequence */
    nullptr,                                /* tp_as_mapping */
    PyObject_HashNotImplemented,            /* tp_hash */
    nullptr,                                /* tp_call */
    guarded<core_object_str<PolygonObject>>,          /* tp_str */
    nullptr,                                /* tp_getattro */
    nullptr,                                /* tp_setattro */
    nullptr,                                /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                     /* tp_flags */
    polygon_object_doc,                      /* tp_doc */
    nullptr,                                /* tp_traverse */
    nullptr,                                /* tp_clear */
    guarded<core_object_richcompare<PolygonObject, &polygon_type>>, /* tp_richcompare */
    0,                                      /* tp_weaklistoffset */
    nullptr,                                /* tp_iter */
    nullptr,                                /* tp_iternext */
    polygon_object_methods,                  /* tp_methods */
    nullptr,                                /* tp_members */
    polygon_object_getset,                   /* tp_getset */
    nullptr,                                /* tp_base */
    nullptr,                                /* tp_dict */
    nullptr,                                /* tp_descr_get */
    nullptr,                                /* tp_descr_set */
    0,                                      /* tp_dictoffset */
    guarded<polygon_object_init>,                     /* tp_init */
    nullptr,                                /* tp_alloc */
    PyType_GenericNew,                      /* tp_new */
    nullptr,                                /* tp_free */
    nullptr,                                /* tp_is_gc */
    nullptr,                                /* tp_bases */
    nullptr,                                /* tp_mro */
    nullptr,                                /* tp_cache */
    nullptr,                                /* tp_subclasses */
    nullptr,                                /* tp_weaklist */
    nullptr,                                /* tp_del */
    0,                                      /* tp_version_tag */
    nullptr,                                /* tp_finalize */
    nullptr,                                /* tp_vectorcall */
    0,                                      /* tp_watched */
#if PY_VERSION_HEX >= 0x030D0000
    0,                                      /* tp_versions_used */
#endif
};

}  // namespace veltrane
