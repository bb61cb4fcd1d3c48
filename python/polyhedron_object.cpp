// The Python type `Polyhedron`: closed triangle mesh with a medium.

#include <cmath>

#include "core/units.hpp"
#include "python/fathom_base_model.hpp"
#include "python/method_cast.hpp"
#include "python/numpy_api.hpp"
#include "python/object_lookup.hpp"
#include "python/py_ref.hpp"
#include "python/result_converters.hpp"
#include "python/solid_objects.hpp"
#include "python/status.hpp"
#include "python/types.hpp"

namespace veltrane {

namespace {

using Triangles = std::vector<ostra::Polyhedron::Triangle>;

// A sequence of items of three values each, read by `read_item` (false on failure). Errors:
// None, a non-sequence, and "Error parsing item '<name>[i]'." for an unreadable item.
template <class Item, class ReadItem>
bool parse_triples(PyObject* object, const char* name, std::vector<Item>& out, ReadItem read_item) {
    // A null value arrives when a setter's attribute is deleted, so `del obj.vertices` takes this
    // same branch; both null and None raise TypeError before any parsing.
    if (!object || object == Py_None) {
        PyErr_Format(PyExc_TypeError, "'%s' cannot be 'None'.", name);
        return false;
    }
    // PySequence_Fast is tried only on objects that pass PySequence_Check, and its own error is
    // cleared below so the caller always sees one TypeError naming the argument. The fast sequence
    // is a list or tuple, which is what the GET_SIZE and GET_ITEM macros below require.
    PyRef sequence(PySequence_Check(object) ? PySequence_Fast(object, "") : nullptr);
    if (!sequence) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "'%s' must be a sequence.", name);
        return false;
    }
    // `out` is cleared first so old and new entries never mix. On failure it still holds the items
    // read so far, which both callers here discard along with their local vector.
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
    out.clear();
    out.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        // Borrowed reference kept alive by `sequence` for the rest of the function.
        PyObject* item = PySequence_Fast_GET_ITEM(sequence.get(), i);
        // Value-initialized, so a pushed Item never carries indeterminate fields.
        Item value{};
        bool ok = false;
        // Strings are sequences too and are excluded here, so an item like "abc" is not taken as a
        // triple of characters.
        if (PySequence_Check(item) && !PyUnicode_Check(item)) {
            PyRef fields(PySequence_Fast(item, ""));
            // Exactly three fields are required: [1, 2] and [1, 2, 3, 4] both fail. The loop stops
            // at the first field `read_item` rejects.
            if (fields && PySequence_Fast_GET_SIZE(fields.get()) == 3) {
                ok = true;
                for (Py_ssize_t k = 0; ok && k < 3; ++k)
                    ok = read_item(PySequence_Fast_GET_ITEM(fields.get(), k), value[k]);
            }
        }
        // Any Python error left by `read_item`, such as TypeError or OverflowError, is cleared and
        // replaced by one RuntimeError carrying the index. A bad fifth triangle gives "Error
        // parsing item 'triangles[4]'.".
        if (!ok) {
            PyErr_Clear();
            PyErr_Format(PyExc_RuntimeError, "Error parsing item '%s[%zd]'.", name, i);
            return false;
        }
        out.push_back(value);
    }
    return true;
}

// Converts a length in micrometres into integer database units. It accepts whatever
// PyFloat_AsDouble accepts, including Python ints.
bool read_coordinate(PyObject* object, int64_t& value) {
    const double number = PyFloat_AsDouble(object);
    // -1.0 is itself a legal coordinate, so only a pending error marks failure.
    if (number == -1.0 && PyErr_Occurred()) return false;
    const double scaled = number * ostra::database_units_per_micrometre;
    // NaN, infinities and magnitudes of 9.2e18 or more are rejected, so the rounded result fits
    // into int64_t.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18) return false;
    // llround rounds halves away from zero: a scaled 2.5 becomes 3 and -2.5 becomes -3.
    value = static_cast<int64_t>(std::llround(scaled));
    return true;
}

// PyNumber_Index accepts ints and objects defining __index__ but rejects floats, so 1.0 is not a
// valid vertex index.
bool read_index(PyObject* object, uint64_t& value) {
    PyRef index(PyNumber_Index(object));
    if (!index) return false;
    const unsigned long long number = PyLong_AsUnsignedLongLong(index.get());
    // Negative numbers raise OverflowError inside the conversion. Because the all-ones return
    // value can also be a real result, the pending error decides.
    if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    value = number;
    return true;
}

// Supplies "vertices" as the name used in every error message.
bool parse_vertices(PyObject* object, std::vector<ostra::Vector3i>& vertices) {
    return parse_triples(object, "vertices", vertices, read_coordinate);
}

// Supplies "triangles" as the name used in every error message.
bool parse_triangles(PyObject* object, Triangles& triangles) {
    return parse_triples(object, "triangles", triangles, read_index);
}

// ------------------------------------------------------------------ init

int polyhedron_object_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // All three arguments are required and can be passed positionally or by keyword.
    static const char* keywords[] = {"medium", "vertices", "triangles", nullptr};
    PyObject* medium = nullptr;
    PyObject* vertices_object = nullptr;
    PyObject* triangles_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:Polyhedron", const_cast<char**>(keywords),
                                     &medium, &vertices_object, &triangles_object))
        return -1;
    std::vector<ostra::Vector3i> vertices;
    // Both lists are parsed before anything is constructed, so a malformed list raises without
    // touching self.
    if (!parse_vertices(vertices_object, vertices)) return -1;
    Triangles triangles;
    if (!parse_triangles(triangles_object, triangles)) return -1;
    auto polyhedron = std::make_shared<ostra::Polyhedron>(std::move(vertices), std::move(triangles),
                                                          make_fathom_medium(medium));
    // Validity is read before the shared pointer is moved into self, because `polyhedron` is empty
    // after the move.
    const bool valid = polyhedron->is_valid();
    // The mesh is stored even when invalid, so the object keeps it after the constructor raises.
    // Returning -1 from tp_init makes the construction call raise the error set below.
    set_core<PolyhedronObject>(self, std::move(polyhedron));
    if (!valid) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Created polyhedron is invalid. Make sure the mesh is closed and "
                        "non-overlapping.");
        return -1;
    }
    return 0;
}

// ------------------------------------------------------------------ methods

PyObject* polyhedron_object_write_ply(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"filename", nullptr};
    auto* polyhedron = core_of<PolyhedronObject>(self);
    if (!polyhedron) return nullptr;
    PyObject* path_bytes = nullptr;
    // "O&" with PyUnicode_FSConverter accepts str, bytes or os.PathLike and yields a new bytes
    // object in the filesystem encoding.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&:write_ply", const_cast<char**>(keywords),
                                     PyUnicode_FSConverter, &path_bytes))
        return nullptr;
    // The converter's bytes object is a new reference, and `owned` releases it on every return
    // path.
    PyRef owned(path_bytes);
    // Built with an explicit length so the whole byte string is copied.
    std::string filename(PyBytes_AS_STRING(path_bytes),
                         static_cast<std::size_t>(PyBytes_GET_SIZE(path_bytes)));
    bool written = false;
    std::string failure;
    // The core write runs inside call_core, and a false return from call_core ends the method with
    // nullptr. `failure` may receive a reason text.
    if (!call_core([&] { written = polyhedron->write_ply(filename, &failure); })) return nullptr;
    if (!written) {
        // For "out.ply" with reason "cannot open" the message is "Error writing 'out.ply': cannot
        // open."; with an empty reason it is "Error writing 'out.ply'.".
        const std::string message = "Error writing '" + filename + "'";
        set_core_error(PyExc_RuntimeError,
                       (failure.empty() ? message + "." : message + ": " + failure + ".").c_str());
        return nullptr;
    }
    // Returns self as a new reference, so calls can be chained.
    return Py_NewRef(self);
}

// ------------------------------------------------------------------ getset

PyObject* polyhedron_get_vertices(PyObject* self, void*) {
    auto* polyhedron = core_of<PolyhedronObject>(self);
    if (!polyhedron) return nullptr;
    // The array has shape (vertex count, 3); an empty mesh yields a (0, 3) array.
    npy_intp dims[2] = {static_cast<npy_intp>(polyhedron->vertices.size()), 3};
    PyObject* array = PyArray_SimpleNew(2, dims, NPY_FLOAT64);
    if (!array) return array_creation_error();
    // A newly created array is C-contiguous, so the running pointer fills it row by row: x, y, z
    // of vertex 0, then of vertex 1, and so on.
    auto* data = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
    for (const ostra::Vector3i& v : polyhedron->vertices)
        for (int k = 0; k < 3; ++k) *data++ = ostra::to_micrometres(v[k]);
    return array;
}

PyObject* polyhedron_get_triangles(PyObject* self, void*) {
    auto* polyhedron = core_of<PolyhedronObject>(self);
    if (!polyhedron) return nullptr;
    npy_intp dims[2] = {static_cast<npy_intp>(polyhedron->triangles.size()), 3};
    // Indices are exposed as signed int64, and each stored uint64_t is cast on the way out.
    PyObject* array = PyArray_SimpleNew(2, dims, NPY_INT64);
    if (!array) return array_creation_error();
    auto* data = static_cast<int64_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
    for (const auto& t : polyhedron->triangles)
        for (int k = 0; k < 3; ++k) *data++ = static_cast<int64_t>(t[k]);
    return array;
}

// Returns -1, the setter failure code, so setters can return its result directly.
int raise_invalid_mesh() {
    PyErr_SetString(PyExc_RuntimeError,
                    "Polyhedron is invalid. Make sure the mesh is closed and non-overlapping.");
    return -1;
}

int polyhedron_set_vertices(PyObject* self, PyObject* value, void*) {
    auto* polyhedron = core_of<PolyhedronObject>(self);
    if (!polyhedron) return -1;
    std::vector<ostra::Vector3i> vertices;
    if (!parse_vertices(value, vertices)) return -1;
    // The new vertices are assigned before validation, so after an invalid-mesh error the object
    // keeps them together with the old triangles. Each setter validates the combined mesh, so to
    // change both arrays, set the enlarged vertex list before triangles that index the new
    // vertices.
    polyhedron->vertices = std::move(vertices);
    return polyhedron->is_valid() ? 0 : raise_invalid_mesh();
}

int polyhedron_set_triangles(PyObject* self, PyObject* value, void*) {
    auto* polyhedron = core_of<PolyhedronObject>(self);
    if (!polyhedron) return -1;
    Triangles triangles;
    if (!parse_triangles(value, triangles)) return -1;
    // As with vertices, the triangles are assigned before validation and stay in place when it
    // fails.
    polyhedron->triangles = std::move(triangles);
    return polyhedron->is_valid() ? 0 : raise_invalid_mesh();
}

// ------------------------------------------------------------------ tables

PyMethodDef polyhedron_object_methods[] = {
    {"write_ply", method_cast<polyhedron_object_write_ply>(), METH_VARARGS | METH_KEYWORDS,
     "write_ply($self, filename)\n--\n\n"
     "Write this polyhedron to an ASCII PLY file.\n\nArgs:\n    filename "
     "(str | PathLike): Name of the output file.\n\nReturns:\n    Polyhedron: This object."},
    {"copy", method_cast<solid_shallow_copy>(), METH_NOARGS,
     "copy($self)\n--\n\nShallow copy of this polyhedron.\n\nReturns:\n    Polyhedron: Copy."},
    {"__copy__", method_cast<solid_shallow_copy>(), METH_NOARGS,
     "__copy__($self)\n--\n\nShallow copy."},
    {"to_fathom", method_cast<solid_to_fathom>(), METH_NOARGS,
     "to_fathom($self)\n--\n\n"
     "Fathom structure of this object.\n\nReturns:\n    Structure: Geometry "
     "and medium of this object."},
    {"__deepcopy__", method_cast<solid_deep_copy>(), METH_VARARGS | METH_KEYWORDS, "Deep copy."},
    {nullptr, nullptr, 0, nullptr},
};

// Combines the shared core-object entries and the solid medium accessors with the vertices and
// triangles pair above. Reading either array returns a new numpy array, so editing that array
// leaves the polyhedron unchanged.
PyGetSetDef polyhedron_object_getset[] = {
    CORE_OBJECT_GETSETS(PolyhedronObject),
    {"medium", solid_get_medium, solid_set_medium, "MediumType: Polyhedron medium.", nullptr},
    {"vertices", polyhedron_get_vertices, polyhedron_set_vertices,
     "ndarray: Vertices of the polyhedron.", nullptr},
    {"triangles", polyhedron_get_triangles, polyhedron_set_triangles,
     "ndarray: Indices of vertices for each triangle in the polyhedron surface.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ------------------------------------------------------------------ documentation

const char polyhedron_object_doc[] =
    "Polyhedron(medium, vertices, triangles)\n--\n\n"
    "Triangulated volumetric object.\n\n"
    "Args:\n"
    "    medium: Medium for the polyhedron.\n"
    "    vertices (Sequence[Sequence[float, float, float]]): Vertex coordinates.\n"
    "    triangles (Sequence[Sequence[int, int, int]]): Vertex indices of each surface triangle.\n"
    "      The order of the indices sets the outward normal by the counter-clockwise rule.";

}  // namespace

// ------------------------------------------------------------------ type object

PyTypeObject polyhedron_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "veltrane.Polyhedron",                      /* tp_name */
    sizeof(PolyhedronObject),                       /* tp_basicsize */
    0,                                      /* tp_itemsize */
    core_object_dealloc<PolyhedronObject>,          /* tp_dealloc */
    0,                                      /* tp_vectorcall_offset */
    nullptr,                                /* tp_getattr */
    nullptr,                                /* tp_setattr */
    nullptr,                                /* tp_as_async */
    guarded<solid_repr>,                             /* tp_repr */
    &solid_number_methods,                  /* tp_as_number */
    nullptr,                                /* tp_as_sequence */
    nullptr,                                /* tp_as_mapping */
    PyObject_HashNotImplemented,            /* tp_hash */
    nullptr,                                /* tp_call */
    guarded<solid_str>,                              /* tp_str */
    nullptr,                                /* tp_getattro */
    nullptr,                                /* tp_setattro */
    nullptr,                                /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT,                     /* tp_flags */
    polyhedron_object_doc,                                  /* tp_doc */
    nullptr,                                /* tp_traverse */
    nullptr,                                /* tp_clear */
    guarded<solid_richcompare>,                      /* tp_richcompare */
    0,                                      /* tp_weaklistoffset */
    nullptr,                                /* tp_iter */
    nullptr,                                /* tp_iternext */
    polyhedron_object_methods,                              /* tp_methods */
    nullptr,                                /* tp_members */
    polyhedron_object_getset,                               /* tp_getset */
    nullptr,                                /* tp_base */
    nullptr,                                /* tp_dict */
    nullptr,                                /* tp_descr_get */
    nullptr,                                /* tp_descr_set */
    0,                                      /* tp_dictoffset */
    guarded<polyhedron_object_init>,                                 /* tp_init */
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
